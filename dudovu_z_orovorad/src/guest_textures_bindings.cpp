// The draw's texture and sampler bindings (DrawTextures).
#include <cmath>
#include <cstring>

#include "dudovu_z_orovorad/src/guest_textures.h"
#include "dudovu_z_orovorad/src/targets.h"
#include "sdk/src/graphics/flags.h"
#include "sdk/src/graphics/formats.h"

namespace dudovu_z_orovorad {
namespace {

namespace layout = rex::graphics::texture_layout;
using rex::graphics::TextureFormat;

// Answers, for each draw, which view, swizzle, sign flags and sampler a fetch constant leads to.
// The queries go through RefreshGeneration, then most look in a per-slot cache whose entries count
// only while their generation and fetch words still match. On a miss, a resolved texture at the
// fetch's base address is preferred, then the guest texture bound to the slot, then a placeholder.
// Samplers pass through a small bucket table and then a map that owns them. Initialize must run
// before any of these calls.
constexpr uint32_t kFetchTypeTexture = 2;

bool IsDepthFormat(uint32_t format) {
  return format == uint32_t(TextureFormat::k_24_8) ||
         format == uint32_t(TextureFormat::k_24_8_FLOAT);
}

uint32_t FetchDimension(const DrawTextures::FetchConstant& fetch) { return fetch.dimension(); }

// Whether a fetch may be served by a resolved texture at all.
bool MayReadResolve(const DrawTextures::FetchConstant& fetch, uint32_t dimension) {
  return dimension != layout::kDimension3D && fetch.type() == kFetchTypeTexture &&
         HasOneTexelHighBlocks(fetch.format());
}

// Clears the low 12 bits, which are not part of the address, so a word of 0x1A2B3C86 gives
// 0x1A2B3000. Lookups of resolves and notes of guest reads both use this form.
uint32_t BaseAddress(const DrawTextures::FetchConstant& fetch) { return fetch.words[1] & ~0xFFFu; }

// Selectors are read from the lowest three bits up: 0x248 is 0, 1, 1, 1 (the second component
// repeated), 0x0 repeats the first component four times, and 0x688 is 0, 1, 2, 3, the identity.
uint32_t SwizzleOfHostFormat(uint16_t host_format) {
  switch (host_format) {
    case gfx::TEX_FORMAT_RG32_FLOAT:
    case gfx::TEX_FORMAT_RG16_FLOAT:
    case gfx::TEX_FORMAT_RG16_UNORM:
    case gfx::TEX_FORMAT_RG8_UNORM:
      return 0x248;
    case gfx::TEX_FORMAT_R32_FLOAT:
    case gfx::TEX_FORMAT_R16_FLOAT:
    case gfx::TEX_FORMAT_R16_UNORM:
    case gfx::TEX_FORMAT_R8_UNORM:
      return 0x0;
    default:
      return 0x688;
  }
}

// Modes 2 and 4 both become CLAMP, and every value without a case becomes MIRROR. SamplerKey keeps
// the undecoded mode, so modes 2 and 4 still make separate samplers.
gfx::TextureAddressMode AddressMode(uint32_t clamp) {
  switch (clamp) {
    case 0:
      return gfx::TEXTURE_ADDRESS_WRAP;
    case 2:
    case 4:
      return gfx::TEXTURE_ADDRESS_CLAMP;
    case 6:
      return gfx::TEXTURE_ADDRESS_BORDER;
    default:
      return gfx::TEXTURE_ADDRESS_MIRROR;
  }
}

// Makes a 1x1 immutable texture of one RGBA8 texel. A cube needs six subresources, and all of them
// point at the same four bytes of `fill`, which live until CreateTexture returns.
std::shared_ptr<gfx::Texture> MakePlaceholder(gfx::RenderDevice* device, const char* name,
                                              gfx::ResourceDimension type, uint32_t fill) {
  static_assert(sizeof(fill) == 4);
  gfx::TextureDesc desc;
  desc.name = name;
  desc.type = type;
  desc.width = desc.height = 1;
  desc.array_size_or_depth = type == gfx::RESOURCE_DIM_TEX_CUBE ? 6 : 1;
  desc.format = gfx::TEX_FORMAT_RGBA8_UNORM;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
  desc.usage = gfx::USAGE_IMMUTABLE;
  gfx::TextureData data;
  data.subresources.assign(desc.array_size_or_depth, gfx::TextureSubResData{&fill, 4, 4});
  return device->CreateTexture(desc, &data);
}

}  // namespace

DrawTextures::~DrawTextures() = default;

// Keeps plain pointers without owning them, so the objects must outlive their use here. `resolved`
// and `guest_textures` may be null, and later calls then skip that source; `render_device` is used
// at once and must not be null.
bool DrawTextures::Initialize(gfx::RenderDevice* render_device, ResolvedTextures* resolved,
                              GuestTextures* guest_textures) {
  render_device_ = render_device;
  resolved_ = resolved;
  guest_textures_ = guest_textures;
  // Overwrites whatever SetMaxAnisotropyForTesting stored, so a test has to call that after
  // Initialize.
  max_anisotropy_ = render_device_->GetAdapterInfo().max_anisotropy;
  placeholder_2d_ = MakePlaceholder(render_device_, "DudovuZOrovorad placeholder 2D",
                                    gfx::RESOURCE_DIM_TEX_2D_ARRAY, 0xFFFFFFFFu);
  placeholder_3d_ = MakePlaceholder(render_device_, "DudovuZOrovorad placeholder 3D",
                                    gfx::RESOURCE_DIM_TEX_3D, 0xFFFFFFFFu);
  placeholder_cube_ = MakePlaceholder(render_device_, "DudovuZOrovorad placeholder cube",
                                      gfx::RESOURCE_DIM_TEX_CUBE, 0xFFFFFFFFu);
  // Filled with zero, unlike the white ones: it stands in for a depth resolve read as colour while
  // its packed copy is not ready.
  placeholder_packed_ = MakePlaceholder(render_device_, "DudovuZOrovorad placeholder packed",
                                        gfx::RESOURCE_DIM_TEX_2D_ARRAY, 0);
  auto view = [](const std::shared_ptr<gfx::Texture>& t) {
    return t ? t->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE) : nullptr;
  };
  placeholder_2d_view_ = view(placeholder_2d_);
  placeholder_3d_view_ = view(placeholder_3d_);
  placeholder_cube_view_ = view(placeholder_cube_);
  return placeholder_2d_ && placeholder_3d_ && placeholder_cube_ && placeholder_packed_;
}

// Moves the generation when either source changed, which drops all the slot caches at once. Both
// sources are compared together, so a change in both costs a single step.
void DrawTextures::RefreshGeneration() {
  uint64_t resolved_version = 0;
  if (resolved_) {
    // Pending invalidations are applied before the version is read; in the other order, a change
    // they cause would go unnoticed until the next call.
    resolved_->ApplyInvalidations();
    resolved_version = resolved_->version();
  }
  const uint64_t epoch = guest_textures_ ? guest_textures_->bindings_epoch() : 0;
  if (resolved_version != last_resolved_version_ || epoch != last_bindings_epoch_) {
    last_resolved_version_ = resolved_version;
    last_bindings_epoch_ = epoch;
    ++generation_;
  }
}

// Generations start at 1 and only grow, while empty entries hold 0, so an untouched entry cannot
// match even a fetch constant of all zero words.
bool DrawTextures::Hit(const FetchConstant& stored, uint64_t stored_generation,
                       const FetchConstant& fetch) const {
  return stored_generation == generation_ &&
         std::memcmp(stored.words, fetch.words, sizeof(fetch.words)) == 0;
}

gfx::TextureView* DrawTextures::PlaceholderView(uint32_t shader_dimension) const {
  if (shader_dimension == layout::kDimension3D) return placeholder_3d_view_;
  if (shader_dimension == layout::kDimensionCube) return placeholder_cube_view_;
  return placeholder_2d_view_;
}

gfx::TextureView* DrawTextures::TextureFor(uint32_t slot, const FetchConstant& fetch,
                                           uint32_t shader_dimension, bool is_signed) {
  RefreshGeneration();
  slot &= 31;
  const uint32_t kind = shader_dimension == layout::kDimension3D     ? 1
                        : shader_dimension == layout::kDimensionCube ? 2
                                                                     : 0;
  // Each slot has six entries: three view kinds, each unsigned and signed. Slot 5 with a signed
  // cube gives (5 * 3 + 2) * 2 + 1 = 35, and slot 31 ends at 191, the last of the 192.
  TextureEntry& entry = textures_[(slot * 3 + kind) * 2 + (is_signed ? 1 : 0)];
  if (Hit(entry.fetch, entry.generation, fetch)) {
    // A hit skips ResolveTexture, which reported the guest read the first time, so the report is
    // repeated here for every later draw.
    if (entry.reads_guest_memory && resolved_) resolved_->NoteGuestRead(BaseAddress(fetch));
  } else {
    // Resets the entry first, because ResolveTexture sets only the fields its chosen path needs;
    // an old `sampled_resolve` or `reads_guest_memory` would otherwise survive.
    entry = TextureEntry{};
    ResolveTexture(fetch, slot, shader_dimension, is_signed, entry);
    entry.fetch = fetch;
    entry.generation = generation_;
  }
  // Written only when nonzero, so an ordinary texture bound afterwards does not erase the address
  // before TakeSampledResolve collects it.
  if (entry.sampled_resolve) sampled_resolve_ = entry.sampled_resolve;
  // Counts requests, not distinct textures: cache hits are counted too.
  switch (entry.kind) {
    case kResolved:
      ++counters_.resolved;
      break;
    case kGuest:
      ++counters_.guest;
      break;
    case kPlaceholder:
      ++counters_.placeholder;
      break;
    default:
      ++counters_.mismatch;
      break;
  }
  return entry.view;
}

// Fills the view, the kind and the flags of an entry that TextureFor has just reset; TextureFor
// then adds the fetch words and the generation that make it valid.
void DrawTextures::ResolveTexture(const FetchConstant& fetch, uint32_t slot,
                                  uint32_t shader_dimension, bool is_signed, TextureEntry& entry) {
  const bool cube = shader_dimension == layout::kDimensionCube;
  if (resolved_ && MayReadResolve(fetch, shader_dimension)) {
    const uint32_t address = BaseAddress(fetch);
    ResolvedTexture* resolve = resolved_->FindNewestOfKind(address, cube);
    if (!resolve) {
      // With no resolve at this address the data comes from guest memory. The read is reported
      // now, and the flag makes TextureFor report it again on hits.
      resolved_->NoteGuestRead(address);
      entry.reads_guest_memory = true;
    } else if (!cube && fetch.format() == uint32_t(TextureFormat::k_8_8_8_8) &&
               IsDepthFormat(resolve->format)) {
      // A depth resolve read as packed colour.
      resolve->packed_wanted = true;
      // Hits do not touch this stamp, but AdvanceGeneration at the frame's end forces a miss, so a
      // resolve is stamped again on its first use in the next frame.
      resolve->last_used = resolved_->frame();
      // The packed copy was requested just above and may not exist yet. Until then the zero
      // placeholder is bound, and guest memory is not consulted. The entry is cached like any
      // other, so a finished copy is picked up once the generation moves.
      if (resolve->packed_valid && resolve->packed_view) {
        entry.view = resolve->packed_view;
        entry.kind = kResolved;
        entry.sampled_resolve = resolve->address;
      } else {
        entry.view = placeholder_packed_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
        entry.kind = kPlaceholder;
      }
      return;
    } else if (resolve->cube == cube && resolve->view) {
      resolve->last_used = resolved_->frame();
      entry.view = resolve->view;
      entry.kind = kResolved;
      return;
    }
  }
  // Reached when no resolve could serve the fetch. BindingView sets `mismatch` if the bound
  // texture's dimension does not fit the shader's, which changes only the kind counted, not the
  // placeholder used.
  bool mismatch = false;
  gfx::TextureView* view =
      guest_textures_ ? guest_textures_->BindingView(slot, shader_dimension, is_signed, &mismatch)
                      : nullptr;
  if (view) {
    entry.view = view;
    entry.kind = kGuest;
    return;
  }
  entry.view = PlaceholderView(shader_dimension);
  entry.kind = mismatch ? kMismatch : kPlaceholder;
}

// Follows the same order of choice as ResolveTexture, so that the swizzle fits the view bound. The
// dimension comes from the fetch constant here, since no shader dimension is passed in.
void DrawTextures::SwizzleFor(uint32_t slot, const FetchConstant& fetch, uint32_t* swizzle,
                              uint8_t* signs) {
  RefreshGeneration();
  slot &= 31;
  SwizzleEntry& entry = swizzles_[slot];
  if (!Hit(entry.fetch, entry.generation, fetch)) {
    entry = SwizzleEntry{};
    entry.fetch = fetch;
    entry.generation = generation_;
    const uint32_t dimension = FetchDimension(fetch);
    const bool cube = dimension == layout::kDimensionCube;
    bool done = false;
    if (resolved_ && MayReadResolve(fetch, dimension)) {
      if (ResolvedTexture* resolve = resolved_->FindNewestOfKind(BaseAddress(fetch), cube)) {
        uint32_t host = 0;
        bool found = false;
        if (!cube && fetch.format() == uint32_t(TextureFormat::k_8_8_8_8) &&
            IsDepthFormat(resolve->format)) {
          // The view bound for this case is the packed colour copy, not the depth texture, so the
          // identity is used whatever the resolve's own host format is.
          host = 0x688;
          found = true;
        } else if (resolve->cube == cube && resolve->view) {
          host = SwizzleOfHostFormat(resolve->host_format);
          found = true;
        }
        if (found) {
          entry.swizzle = rex::graphics::TextureCache::ComposeSwizzle(fetch.swizzle(), host);
          entry.signs = layout::AnalyzeFetchSigns(fetch);
          done = true;
        }
      }
    }
    // A guest binding already carries its finished swizzle and signs, so they are copied without
    // composing again. An invalid key means the slot has no texture.
    if (!done) {
      const auto* binding = guest_textures_ ? &guest_textures_->GetBinding(slot) : nullptr;
      if (binding && binding->key.is_valid()) {
        entry.swizzle = binding->host_swizzle;
        entry.signs = binding->swizzled_signs;
      } else {
        entry.swizzle = rex::graphics::TextureCache::kEmptyHostSwizzle;
        entry.signs = 0;
      }
    }
  }
  // Either output may be null when the caller needs just the other.
  if (swizzle) *swizzle = entry.swizzle;
  if (signs) *signs = entry.signs;
}

// Tests that depend on the fetch alone come first and return without touching the cache. A resolve
// marked `native` answers false here, although ResolvedTextureFor still returns it.
bool DrawTextures::ReadsResolvedTexture(uint32_t slot, const FetchConstant& fetch) {
  const uint32_t dimension = FetchDimension(fetch);
  if (dimension == layout::kDimension3D || dimension == layout::kDimensionCube ||
      fetch.type() != kFetchTypeTexture || !HasOneTexelHighBlocks(fetch.format())) {
    return false;
  }
  RefreshGeneration();
  AnswerEntry& entry = reads_resolved_[slot & 31];
  if (!Hit(entry.fetch, entry.generation, fetch)) {
    entry.fetch = fetch;
    entry.generation = generation_;
    ResolvedTexture* resolve =
        resolved_ ? resolved_->FindNewestOfKind(BaseAddress(fetch), false) : nullptr;
    entry.answer = resolve && !resolve->cube && resolve->view && !resolve->native;
  }
  return entry.answer;
}

// Looks the resolve up on every call instead of caching it, after the refresh has applied pending
// invalidations.
ResolvedTexture* DrawTextures::ResolvedTextureFor(const FetchConstant& fetch) {
  RefreshGeneration();
  const uint32_t dimension = FetchDimension(fetch);
  if (!resolved_ || dimension == layout::kDimension3D || dimension == layout::kDimensionCube ||
      fetch.type() != kFetchTypeTexture || !HasOneTexelHighBlocks(fetch.format())) {
    return nullptr;
  }
  ResolvedTexture* resolve = resolved_->FindNewestOfKind(BaseAddress(fetch), false);
  return resolve && !resolve->cube && resolve->view ? resolve : nullptr;
}

// Depends on the resolve's format alone, not on whether its packed copy is ready, so the sampler
// choice does not change when that copy arrives.
bool DrawTextures::SamplesDepthAsColor(uint32_t slot, const FetchConstant& fetch) {
  RefreshGeneration();
  AnswerEntry& entry = depth_as_color_[slot & 31];
  if (!Hit(entry.fetch, entry.generation, fetch)) {
    entry.fetch = fetch;
    entry.generation = generation_;
    entry.answer = false;
    if (resolved_ && fetch.format() == uint32_t(TextureFormat::k_8_8_8_8) &&
        FetchDimension(fetch) == layout::kDimension2D && fetch.type() == kFetchTypeTexture) {
      ResolvedTexture* resolve = resolved_->FindNewestOfKind(BaseAddress(fetch), false);
      entry.answer = resolve && IsDepthFormat(resolve->format);
    }
  }
  return entry.answer;
}

// Packs the fields from bit 0 up: clamps in 0-8, filters in 9-14, anisotropy in 15-17, border in
// 18-19, lowest mip in 20-23 and bias in 24-39. Wrapping on all axes with linear filters (1, 1,
// 1), a bias of -0.5 and the rest zero gives 0xFF80002A00.
uint64_t DrawTextures::SamplerKey(uint32_t clamp_x, uint32_t clamp_y, uint32_t clamp_z,
                                  uint32_t mag, uint32_t min, uint32_t mip,
                                  uint32_t anisotropy_level, uint32_t border_color,
                                  uint32_t lowest_mip, float lod_bias) {
  // The bias is stored in steps of 1/256: -0.5 becomes -128, or 0xFF80. The cast to 16 unsigned
  // bits keeps a negative value from extending its sign over the upper bits. Biases that round to
  // the same step share one sampler.
  const uint64_t bias = uint16_t(int16_t(std::lroundf(lod_bias * 256.0f)));
  return uint64_t(clamp_x & 7) | (uint64_t(clamp_y & 7) << 3) | (uint64_t(clamp_z & 7) << 6) |
         (uint64_t(mag & 3) << 9) | (uint64_t(min & 3) << 11) | (uint64_t(mip & 3) << 13) |
         (uint64_t(anisotropy_level & 7) << 15) | (uint64_t(border_color & 3) << 18) |
         (uint64_t(lowest_mip & 15) << 20) | (bias << 24);
}

gfx::Sampler* DrawTextures::SamplerFor(const FetchConstant& fetch, uint32_t sampler_word,
                                       float lod_bias) {
  const bool depth_as_color = SamplesDepthAsColor(sampler_word & 31, fetch);
  SamplerCacheKey key;
  key.fetch = fetch;
  // The low 14 bits hold the slot (0-4), mag (5-6), min (7-8), mip (9-10) and anisotropy (11-13).
  // Bit 14 adds the depth answer, which can change while the fetch and the word stay the same.
  key.key_word = (sampler_word & 0x3FFF) | (uint32_t(depth_as_color) << 14);
  key.lod_bias = lod_bias;
  key.anisotropy_override = uint32_t(rex::graphics::QueryAnisotropicOverride());
  // The key is compared with memcmp, so it must have no padding: 24 bytes of fetch words and three
  // 4-byte fields make 36.
  static_assert(sizeof(SamplerCacheKey) == 36);
  // The shift leaves the top 7 bits of the product, an index from 0 to 127. Keys that collide
  // replace each other, which costs only a new MakeSampler call, since `samplers_` keeps the
  // sampler alive.
  SamplerBucket& bucket = sampler_buckets_[(key.key_word * 0x9E3779B1u) >> 25];
  if (bucket.filled && std::memcmp(&bucket.key, &key, sizeof(key)) == 0) return bucket.sampler;
  gfx::Sampler* sampler =
      MakeSampler(fetch, sampler_word, lod_bias, depth_as_color, key.anisotropy_override);
  bucket.key = key;
  bucket.sampler = sampler;
  // Needed apart from the pointer, because a null sampler is a stored answer too.
  bucket.filled = true;
  return sampler;
}

gfx::Sampler* DrawTextures::MakeSampler(const FetchConstant& fetch, uint32_t sampler_word,
                                        float lod_bias, bool depth_as_color,
                                        uint32_t anisotropy_override) {
  uint32_t clamp_x = 0, clamp_y = 0, clamp_z = 0;
  layout::DecodeFetchClampModes(fetch, &clamp_x, &clamp_y, &clamp_z);
  const uint32_t w3 = fetch.words[3];
  // The highest value of a field (3 for filters, 7 for anisotropy) means "take it from the fetch
  // constant". A mag field of 3 with 1 in the fetch gives 1; a mag field of 0 stays 0.
  auto pick = [](uint32_t own, uint32_t fetched, uint32_t from_fetch) {
    return own == from_fetch ? fetched : own;
  };
  uint32_t mag = pick((sampler_word >> 5) & 3, (w3 >> 19) & 3, 3);
  uint32_t min = pick((sampler_word >> 7) & 3, (w3 >> 21) & 3, 3);
  uint32_t mip = pick((sampler_word >> 9) & 3, (w3 >> 23) & 3, 3);
  uint32_t aniso = pick((sampler_word >> 11) & 7, (w3 >> 25) & 7, 7);
  // Packed depth spreads one number over several colour channels, and blending those channels
  // between texels would give a wrong depth. Zeroing the filters also keeps the override below
  // from applying.
  if (depth_as_color) mag = min = mip = aniso = 0;
  uint32_t lowest = 0, highest = 0;
  layout::DecodeFetchSizeAndMips(fetch, nullptr, nullptr, nullptr, nullptr, nullptr, &lowest,
                                 &highest);
  // The override replaces the level only for textures with more than one mip and linear mag and
  // min filters. Values above 5 leave the decoded level alone, and 0 turns anisotropy off.
  if (anisotropy_override <= 5 && highest > lowest && mag == 1 && min == 1 && mip < 2) {
    aniso = anisotropy_override;
  }
  uint32_t level = 0;
  if (aniso == 1) {
    level = 1;
  } else if (aniso > 1) {
    const float max_anisotropy = max_anisotropy_ > 0 ? max_anisotropy_ : 1.0f;
    level = 1;
    // Steps down to the highest level the adapter allows, where level l means 2^(l-1) samples. A
    // request of 5 (16x) on an adapter limited to 8 fails at 16 and stops at level 4; if nothing
    // from 2 up fits, level 1 remains.
    for (uint32_t l = std::min(aniso, 5u); l >= 2; --l) {
      if (float(1u << (l - 1)) <= max_anisotropy) {
        level = l;
        break;
      }
    }
  }
  const uint32_t border = fetch.words[5] & 3;
  // Uses the level after limiting, so requests that the adapter reduces to the same level share a
  // sampler.
  const uint64_t sampler_key =
      SamplerKey(clamp_x, clamp_y, clamp_z, mag, min, mip, level, border, lowest, lod_bias);
  auto found = samplers_.find(sampler_key);
  if (found != samplers_.end()) return found->second.get();

  gfx::SamplerDesc desc;
  desc.name = "DudovuZOrovorad sampler";
  // Any level above 0 replaces all three filters, including the mip filter; the separate choices
  // matter only at level 0.
  if (level > 0) {
    desc.min_filter = desc.mag_filter = desc.mip_filter = gfx::FILTER_TYPE_ANISOTROPIC;
    desc.max_anisotropy = 1u << (level - 1);
  } else {
    desc.min_filter = min == 1 ? gfx::FILTER_TYPE_LINEAR : gfx::FILTER_TYPE_POINT;
    desc.mag_filter = mag == 1 ? gfx::FILTER_TYPE_LINEAR : gfx::FILTER_TYPE_POINT;
    desc.mip_filter = mip == 1 ? gfx::FILTER_TYPE_LINEAR : gfx::FILTER_TYPE_POINT;
    desc.max_anisotropy = 0;
  }
  desc.address_u = AddressMode(clamp_x);
  desc.address_v = AddressMode(clamp_y);
  desc.address_w = AddressMode(clamp_z);
  // Border value 1 gives ones in all four components, alpha included; the other values give zeros.
  const float border_value = border == 1 ? 1.0f : 0.0f;
  for (float& c : desc.border_color) c = border_value;
  desc.mip_lod_bias = lod_bias;
  desc.min_lod = float(lowest);
  // Mip mode 2 holds sampling at the lowest level: with lowest 2 and point filtering, the range
  // 2.0 to 2.25 selects level 2. Otherwise 1000 leaves the upper end open.
  desc.max_lod = mip == 2 ? float(lowest) + 0.25f : 1000.0f;
  desc.comparison_func = gfx::COMPARISON_FUNC_NEVER;
  std::shared_ptr<gfx::Sampler> sampler = render_device_->CreateSampler(desc);
  // The raw pointer is taken before the move empties `sampler`. The map then owns the object, and
  // nothing here erases entries, so pointers held in the buckets stay valid.
  gfx::Sampler* result = sampler.get();
  samplers_.emplace(sampler_key, std::move(sampler));
  return result;
}

}  // namespace dudovu_z_orovorad
