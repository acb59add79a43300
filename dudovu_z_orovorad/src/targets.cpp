/*
 * Keeps the host textures that stand in for the guest's render targets and for the textures its
 * resolves write. RenderTargets maps a guest surface plus a variant to a texture, creates it on
 * first use and offers lookups for surfaces that alias the same base. ResolvedTextures is keyed by
 * guest address and shape: a resolve takes a texture from GetOrCreate and then calls NoteResolve,
 * which stamps a generation and watches the guest memory behind it. The memory callback only
 * queues ranges under a mutex, and the lookups drain that queue through ApplyInvalidations before
 * they answer. Both classes count frames in ReleaseUnused and free idle textures every
 * kAgeingPeriod calls.
 */
#include "dudovu_z_orovorad/src/targets.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include <xxhash.h>

#include "platform/runtime/logging.h"
#include "sdk/src/graphics/formats.h"

namespace dudovu_z_orovorad {

// Reads the format from bits 16 to 19 and folds two color formats into their equivalents, so one
// surface seen under either number finds the same target. For example, target_info 0x000A0000
// gives 10, which becomes 2. Depth formats pass through unchanged, since the numbers mean
// something else there.
uint32_t NormalizedTargetFormat(const GuestSurface& surface) {
  const uint32_t format = (surface.target_info >> 16) & 0xF;
  if (surface.is_depth) return format;
  if (format == 10) return 2;
  if (format == 12) return 3;
  return format;
}

// The field order matters: FindColorAlias starts at a lower bound and stops at the first mismatch,
// which works only while depth flag, base, pitch, msaa and format sort ahead of size and variant.
bool TargetKey::operator<(const TargetKey& o) const {
  return std::tie(is_depth, base, pitch, msaa, format, height, width, variant) <
         std::tie(o.is_depth, o.base, o.pitch, o.msaa, o.format, o.height, o.width, o.variant);
}

// Uses the same normalized fields as the key in RenderTargets::Get, without the variant, so
// surfaces that differ only in color format 2 against 10 get equal keys.
SurfaceKey MakeSurfaceKey(const GuestSurface& s) {
  SurfaceKey key;
  key.height = s.height;
  key.width = s.width;
  key.format = NormalizedTargetFormat(s);
  key.msaa = SurfaceMsaa(s);
  key.pitch = SurfacePitch(s);
  key.base = SurfaceBase(s);
  key.is_depth = s.is_depth ? 1 : 0;
  return key;
}

// Adds up the mips, then multiplies by layers and samples. A mip, layer or sample count of zero is
// taken as one. Layers count only for 2D arrays and cubes, because the same field holds the depth
// of a 3D texture.
uint64_t TextureBytes(const gfx::TextureDesc& desc) {
  uint64_t bytes = 0;
  for (uint32_t mip = 0; mip < std::max(desc.mip_levels, 1u); ++mip) {
    bytes += gfx::GetMipLevelProperties(desc, mip).mip_size;
  }
  const bool layered =
      desc.type == gfx::RESOURCE_DIM_TEX_2D_ARRAY || desc.type == gfx::RESOURCE_DIM_TEX_CUBE;
  if (layered) bytes *= std::max(desc.array_size_or_depth, 1u);
  return bytes * std::max(desc.sample_count, 1u);
}

namespace {

// Expects a format already passed through NormalizedTargetFormat, which is why 10 and 12 have no
// case here. UNKNOWN makes Get refuse the surface.
gfx::TextureFormat ColorHostFormat(uint32_t format) {
  switch (format) {
    case 0:
    case 1:
    case 2:
      return gfx::TEX_FORMAT_RGBA8_UNORM;
    case 3:
    case 7:
      return gfx::TEX_FORMAT_RGBA16_FLOAT;
    case 4:
      return gfx::TEX_FORMAT_RG16_SNORM;
    case 5:
      return gfx::TEX_FORMAT_RGBA16_SNORM;
    case 6:
      return gfx::TEX_FORMAT_RG16_FLOAT;
    case 14:
      return gfx::TEX_FORMAT_R32_FLOAT;
    case 15:
      return gfx::TEX_FORMAT_RG32_FLOAT;
    default:
      return gfx::TEX_FORMAT_UNKNOWN;
  }
}

// Rounds half up and never returns zero, since a texture needs at least one texel. With scale 0.5,
// a guest size of 5 gives 2.5 + 0.5 = 3, and a guest size of 0 gives 1.
uint32_t HostSize(float scale, uint32_t guest) {
  return static_cast<uint32_t>(
      std::max(1.0, std::floor(static_cast<double>(scale) * static_cast<double>(guest) + 0.5)));
}

}  // namespace

// All three scales start out equal, so the reduced and shadow variants match the normal one until
// something sets them apart.
void RenderTargets::Initialize(gfx::RenderDevice* render_device, float scale_x, float scale_y) {
  render_device_ = render_device;
  render_scale_[0] = reduced_scale_[0] = shadow_scale_[0] = scale_x;
  render_scale_[1] = reduced_scale_[1] = shadow_scale_[1] = scale_y;
  const gfx::TextureFormatInfoExt info =
      render_device->GetTextureFormatInfoExt(gfx::TEX_FORMAT_D24_UNORM_S8_UINT);
  // Depth targets are also sampled through shader_view, so the format has to support both
  // bindings. Support for depth output alone is not enough.
  const uint32_t needed = gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE;
  has_d24s8_ = info.supported && (static_cast<uint32_t>(info.bind_flags) & needed) == needed;
  if (!has_d24s8_) {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] the device has no D24_UNORM_S8_UINT depth targets: the "
                 "guest's D24S8 depth is D32_FLOAT_S8X24_UINT (D103)");
  }
}

// Finds or creates the target for a surface and variant, and marks it used in this frame. The
// pointer refers to the entry inside targets_, so it must not be kept past a ReleaseUnused that
// may erase it.
HostTarget* RenderTargets::Get(const GuestSurface& surface, uint8_t variant) {
  if (surface.address == 0 || !render_device_) return nullptr;
  TargetKey key;
  key.variant = variant;
  key.height = surface.height;
  key.width = surface.width;
  key.format = NormalizedTargetFormat(surface);
  key.msaa = SurfaceMsaa(surface);
  key.pitch = SurfacePitch(surface);
  key.base = SurfaceBase(surface);
  key.is_depth = surface.is_depth ? 1 : 0;
  // The entry goes in before anything can fail. If the format is unsupported or creation fails, it
  // stays without a texture, so later calls return null at once instead of trying and logging on
  // each draw.
  auto [it, inserted] = targets_.try_emplace(key);
  HostTarget& t = it->second;
  if (!inserted) {
    t.last_used = frame_;
    return t.texture ? &t : nullptr;
  }
  t.last_used = frame_;

  gfx::TextureFormat format;
  gfx::TextureFormat stencil_format = gfx::TEX_FORMAT_UNKNOWN;
  if (surface.is_depth) {
    // Only guest depth format 0 can use D24S8. Format 1, flagged as float24 below, takes the
    // 32-bit float format on every device.
    const bool d24 = key.format == 0 && has_d24s8_;
    format = d24 ? gfx::TEX_FORMAT_D24_UNORM_S8_UINT : gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT;
    stencil_format =
        d24 ? gfx::TEX_FORMAT_X24_TYPELESS_G8_UINT : gfx::TEX_FORMAT_X32_TYPELESS_G8X24_UINT;
  } else {
    format = ColorHostFormat(key.format);
    if (format == gfx::TEX_FORMAT_UNKNOWN) {
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] render target format {} not supported", key.format);
      return nullptr;
    }
  }

  // The native variant has no scale array and falls through to 1.0, which keeps its host size
  // equal to the guest size.
  const float* scale = variant == kTargetReduced  ? reduced_scale_
                       : variant == kTargetShadow ? shadow_scale_
                       : variant == kTargetNative ? nullptr
                                                  : render_scale_;
  const float sx = scale ? scale[0] : 1.0f;
  const float sy = scale ? scale[1] : 1.0f;
  static const char* const kSuffix[4] = {"", " reduced", " shadow", " native"};
  // The mask keeps the index inside the four suffixes whatever the variant's value.
  const std::string name =
      std::string(surface.is_depth ? "DudovuZOrovorad depth " : "DudovuZOrovorad color ") +
      std::to_string(surface.width) + "x" + std::to_string(surface.height) + " base " +
      std::to_string(key.base) + kSuffix[variant & 3];

  gfx::TextureDesc desc;
  desc.name = name;
  desc.type = gfx::RESOURCE_DIM_TEX_2D;
  desc.width = HostSize(sx, surface.width);
  desc.height = HostSize(sy, surface.height);
  desc.format = format;
  desc.mip_levels = 1;
  // Guest multisampling is not reproduced on the host: it stays in the key and in the log line,
  // while the texture has one sample per texel.
  desc.sample_count = 1;
  desc.array_size_or_depth = 1;
  desc.bind_flags = surface.is_depth ? gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE
                                     : gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
  desc.usage = gfx::USAGE_DEFAULT;
  desc.clear_format = format;
  desc.clear_depth = 1.0f;
  std::shared_ptr<gfx::Texture> texture = render_device_->CreateTexture(desc);
  if (!texture) {
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] could not create the render target {}", name);
    return nullptr;
  }
  t.target_view = texture->GetDefaultView(surface.is_depth ? gfx::TEXTURE_VIEW_DEPTH_STENCIL
                                                           : gfx::TEXTURE_VIEW_RENDER_TARGET);
  t.shader_view = texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
  if (surface.is_depth) {
    // Stencil is read through a second view, in the stencil-plane format paired above with the
    // chosen depth format.
    gfx::TextureViewDesc view;
    view.view_type = gfx::TEXTURE_VIEW_SHADER_RESOURCE;
    view.format = stencil_format;
    t.stencil_view = texture->CreateView(view);
  }
  // A set texture is what marks an entry as usable to the other methods, so it is stored only
  // after the failure exits have passed.
  t.texture = std::move(texture);
  t.host_width = desc.width;
  t.host_height = desc.height;
  t.sample_count = 1;
  t.guest_width = surface.width;
  t.guest_height = surface.height;
  t.host_format = static_cast<uint16_t>(format);
  t.is_depth = surface.is_depth;
  t.float24 = surface.is_depth && key.format == 1;
  t.reduced = variant == kTargetReduced;
  t.shadow = variant == kTargetShadow;
  t.native = variant == kTargetNative;
  t.scale_x = sx;
  t.scale_y = sy;
  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] new render target: {} (pitch {}, {}x MSAA in the guest, guest "
               "format {}; {}x{} on the host)",
               name, key.pitch, 1u << key.msaa, key.format, t.host_width, t.host_height);
  return &t;
}

// Looks for a single-sampled target that covers a multisampled surface with one texel per sample.
// At msaa 1 the factors are 1x2, at msaa 2 they are 2x2, so a surface of pitch 640 at msaa 2
// matches a target of pitch 1280. The factors are written even when no target matches, but not
// when the surface has no address or no multisampling. Sizes are not compared.
HostTarget* RenderTargets::FindSampleTarget(const GuestSurface& surface, uint32_t* factor_x,
                                            uint32_t* factor_y) {
  const uint32_t msaa = SurfaceMsaa(surface);
  if (surface.address == 0 || msaa == 0) return nullptr;
  const uint32_t fx = msaa == 1 ? 1 : 2;
  const uint32_t fy = 2;
  if (factor_x) *factor_x = fx;
  if (factor_y) *factor_y = fy;
  const uint8_t is_depth = surface.is_depth ? 1 : 0;
  const uint32_t base = SurfaceBase(surface);
  const uint32_t format = NormalizedTargetFormat(surface);
  const uint32_t pitch = SurfacePitch(surface) * fx;
  HostTarget* best = nullptr;
  for (auto& [key, t] : targets_) {
    if (key.variant == kTargetShadow || !t.texture) continue;
    if (key.is_depth != is_depth || key.base != base || key.format != format || key.msaa != 0 ||
        key.pitch != pitch) {
      continue;
    }
    // Several sizes and variants can share base and pitch. The one written last holds the current
    // contents.
    if (!best || t.last_write > best->last_write) best = &t;
  }
  if (best) best->last_used = frame_;
  return best;
}

// Finds the color target of format 0 that shares base and pitch with a single-sampled depth
// surface and was written later than `after`. A write exactly at `after` does not count. The
// lookup leaves last_used alone, so it does not keep the target from ageing.
HostTarget* RenderTargets::FindColorAlias(const GuestSurface& surface, uint8_t variant,
                                          uint64_t after) {
  if (surface.address == 0 || !surface.is_depth || SurfaceMsaa(surface) != 0) return nullptr;
  const uint32_t base = SurfaceBase(surface);
  const uint32_t pitch = SurfacePitch(surface);
  TargetKey first;
  first.is_depth = 0;
  first.base = base;
  first.pitch = pitch;
  HostTarget* best = nullptr;
  // Candidates are neighbours in key order, so the first key that differs in these fields ends the
  // search. Variant sorts after the size, so a wrong variant is skipped rather than ending it.
  for (auto it = targets_.lower_bound(first); it != targets_.end(); ++it) {
    const TargetKey& key = it->first;
    if (key.is_depth || key.base != base || key.pitch != pitch || key.msaa != 0 ||
        key.format != 0) {
      break;
    }
    HostTarget& t = it->second;
    if (key.variant != variant || !t.texture || t.last_write <= after) continue;
    if (!best || t.last_write > best->last_write) best = &t;
  }
  return best;
}

// Must be called once per frame, because it advances the frame counter that last_used is measured
// against. The scan itself runs only every kAgeingPeriod frames.
Released RenderTargets::ReleaseUnused(uint64_t frames) {
  Released released;
  ++frame_;
  if (frame_ % kAgeingPeriod != 0) return released;
  for (auto it = targets_.begin(); it != targets_.end();) {
    HostTarget& t = it->second;
    // With frames = 600, a target last used in frame 1000 can go from frame 1601 on, at the next
    // scan. Entries without a texture stay, which preserves the record of failed creations.
    if (t.texture && t.last_used + frames < frame_) {
      ++released.count;
      released.bytes += TextureBytes(t.texture->GetDesc());
      it = targets_.erase(it);
    } else {
      ++it;
    }
  }
  return released;
}

uint64_t RenderTargets::Bytes() const {
  uint64_t bytes = 0;
  for (const auto& [key, t] : targets_) {
    if (t.texture) bytes += TextureBytes(t.texture->GetDesc());
  }
  return bytes;
}

}  // namespace dudovu_z_orovorad

// --- Resolved textures ---

namespace dudovu_z_orovorad {

namespace {

// Has to remain a power of two, because addresses are reduced to offsets with a mask of this size
// minus one.
constexpr uint32_t kPhysicalSize = 0x20000000;  // 512 MiB of guest physical memory
constexpr uint32_t kReportLimit = 32;

// Several guest formats share a host format, but ResolvedKey holds the guest number, so they still
// get separate textures. UNKNOWN makes GetOrCreate refuse the resolve.
gfx::TextureFormat ResolveHostFormat(uint32_t format) {
  switch (format) {
    case 2:
      return gfx::TEX_FORMAT_R8_UNORM;
    case 3:
    case 4:
    case 6:
    case 15:
    case 50:
      return gfx::TEX_FORMAT_RGBA8_UNORM;
    case 7:
    case 54:
      return gfx::TEX_FORMAT_RGB10A2_UNORM;
    case 10:
      return gfx::TEX_FORMAT_RG8_UNORM;
    case 16:
    case 17:
      return gfx::TEX_FORMAT_R11G11B10_FLOAT;
    case 22:
    case 23:
    case 36:
      return gfx::TEX_FORMAT_R32_FLOAT;
    case 24:
      return gfx::TEX_FORMAT_R16_UNORM;
    case 25:
      return gfx::TEX_FORMAT_RG16_UNORM;
    case 26:
      return gfx::TEX_FORMAT_RGBA16_UNORM;
    case 27:
    case 30:
      return gfx::TEX_FORMAT_R16_FLOAT;
    case 28:
    case 31:
      return gfx::TEX_FORMAT_RG16_FLOAT;
    case 29:
    case 32:
      return gfx::TEX_FORMAT_RGBA16_FLOAT;
    case 37:
      return gfx::TEX_FORMAT_RG32_FLOAT;
    case 38:
      return gfx::TEX_FORMAT_RGBA32_FLOAT;
    default:
      return gfx::TEX_FORMAT_UNKNOWN;
  }
}

// The part of a destination that lies in physical memory: a layout length may run past its end.
uint32_t BoundedLength(uint32_t address, uint32_t length) {
  // For address 0x1FFFF000 and length 0x2000 the offset leaves 0x1000 bytes, so 0x1000 is
  // returned.
  const uint32_t offset = address & (kPhysicalSize - 1);
  return std::min(length, kPhysicalSize - offset);
}

// Call it after raising the counter: the suffix then appears on the 32nd message, the last one let
// through.
const char* NotLoggedAgain(uint32_t reports) {
  return reports == kReportLimit ? " (not logged again)" : "";
}

// Makes a render target view of exactly one layer. Cubes go through the same path, with each face
// addressed as an array layer.
std::shared_ptr<gfx::TextureView> LayerTarget(gfx::Texture* texture, uint32_t layer) {
  gfx::TextureViewDesc desc;
  desc.view_type = gfx::TEXTURE_VIEW_RENDER_TARGET;
  desc.texture_dim = gfx::RESOURCE_DIM_TEX_2D_ARRAY;
  desc.first_slice = layer;
  desc.slice_count = 1;
  return texture->CreateView(desc);
}

}  // namespace

// The address must stay the first field: Newest walks the entries of one address as a contiguous
// run.
bool ResolvedKey::operator<(const ResolvedKey& o) const {
  return std::tie(address, format, width, height, layers, cube, shadow, native) <
         std::tie(o.address, o.format, o.width, o.height, o.layers, o.cube, o.shadow, o.native);
}

// A format without an info record counts as not having such blocks.
bool HasOneTexelHighBlocks(uint32_t format) {
  const rex::graphics::TextureFormatInfo* info = rex::graphics::GetTextureFormatInfo(format);
  return info && info->block_height == 1;
}

// Views are made on first request and owned by slice_targets, so the returned pointer lives no
// longer than this entry. A failed creation leaves the slot empty and is tried again on the next
// call.
gfx::TextureView* ResolvedTexture::SliceTarget(uint32_t layer) {
  if (!texture || layer >= layers) return nullptr;
  if (slice_targets.size() < layers) slice_targets.resize(layers);
  if (!slice_targets[layer]) slice_targets[layer] = LayerTarget(texture.get(), layer);
  return slice_targets[layer].get();
}

// Returns the target for one layer of a second RGBA8 array with the same host size and layer count
// as the main texture. The array is created on the first request, and cubes have none.
// render_device is needed only for that first request.
gfx::TextureView* ResolvedTexture::PackedSliceTarget(gfx::RenderDevice* render_device,
                                                     uint32_t layer) {
  if (!texture || cube || layer >= layers) return nullptr;
  if (!packed_texture) {
    if (!render_device) return nullptr;
    gfx::TextureDesc desc;
    desc.name = "DudovuZOrovorad resolve packed " + std::to_string(guest_width) + "x" +
                std::to_string(guest_height) + "x" + std::to_string(layers);
    desc.type = gfx::RESOURCE_DIM_TEX_2D_ARRAY;
    desc.width = host_width;
    desc.height = host_height;
    desc.array_size_or_depth = layers;
    desc.format = gfx::TEX_FORMAT_RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    packed_texture = render_device->CreateTexture(desc);
    if (!packed_texture) return nullptr;
    packed_view = packed_texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    // One slot per layer is set up together with the texture, so a set packed_texture means that
    // indexing by any layer checked above is in range.
    packed_targets.assign(layers, nullptr);
  }
  if (!packed_targets[layer]) packed_targets[layer] = LayerTarget(packed_texture.get(), layer);
  return packed_targets[layer].get();
}

// The registered callback holds a pointer to this object, so it has to be removed before the
// object goes away.
ResolvedTextures::~ResolvedTextures() { Attach(nullptr); }

void ResolvedTextures::Initialize(gfx::RenderDevice* render_device, float scale_x, float scale_y) {
  render_device_ = render_device;
  render_scale_[0] = shadow_scale_[0] = scale_x;
  render_scale_[1] = shadow_scale_[1] = scale_y;
}

// Moves the callback from the old guest memory to the new one; null only detaches. The old
// registration is removed first, while guest_memory_ still points at the memory that issued the
// handle.
void ResolvedTextures::Attach(GuestMemory* guest_memory) {
  if (guest_memory_ && callback_handle_ && guest_memory_->memory()) {
    guest_memory_->memory()->UnregisterPhysicalMemoryInvalidationCallback(callback_handle_);
  }
  callback_handle_ = nullptr;
  guest_memory_ = guest_memory;
  if (guest_memory_ && guest_memory_->memory()) {
    callback_handle_ = guest_memory_->memory()->RegisterPhysicalMemoryInvalidationCallback(
        &ResolvedTextures::InvalidationCallback, this);
  }
}

// Only queues the range. textures_ has no lock of its own, so it is left to ApplyInvalidations,
// and every path returns the same pair whatever was hit.
std::pair<uint32_t, uint32_t> ResolvedTextures::InvalidationCallback(void* context, uint32_t start,
                                                                     uint32_t length, bool exact) {
  auto* self = static_cast<ResolvedTextures*>(context);
  if (length == 0) return {0, 0xFFFFFFFFu};
  const uint32_t last = start + length - 1;
  // An inexact report is treated as a CPU write, which drops a target without looking at its data.
  // An exact one leads to a hash comparison first.
  const bool cpu_write = !exact;
  std::lock_guard lock(self->mutex_);
  std::vector<PendingRange>& pending = self->pending_;
  if (!pending.empty()) {
    PendingRange& back = pending.back();
    // Extends the newest range if the new one overlaps or touches it: 0x1000-0x1FFF followed by
    // 0x2000 with length 0x1000 becomes 0x1000-0x2FFF. Ranges of different kinds stay apart, or an
    // allocation could be taken for a CPU write. The sums are done in 64 bits so that they cannot
    // wrap at the top of the address space.
    if (back.cpu_write == cpu_write && uint64_t{back.last} + 1 >= start &&
        uint64_t{start} + length >= back.first) {
      back.first = std::min(back.first, start);
      back.last = std::max(back.last, last);
      self->pending_flag_.store(true, std::memory_order_release);
      return {0, 0xFFFFFFFFu};
    }
  }
  pending.push_back({start, last, cpu_write});
  self->pending_flag_.store(true, std::memory_order_release);
  return {0, 0xFFFFFFFFu};
}

std::vector<ResolvedTextures::PendingRange> ResolvedTextures::PendingForTesting() {
  std::lock_guard lock(mutex_);
  return pending_;
}

// Returns 0 when guest memory is not mapped. Only the part inside physical memory is hashed, so a
// layout length that runs past the end is not read.
uint64_t ResolvedTextures::HashGuestBytes(uint32_t address, uint32_t length) const {
  if (!guest_memory_ || !guest_memory_->memory() || !guest_memory_->memory()->physical_membase()) {
    return 0;
  }
  const uint8_t* bytes =
      guest_memory_->memory()->physical_membase() + (address & (kPhysicalSize - 1));
  return XXH3_64bits(bytes, BoundedLength(address, length));
}

// Matches the queued ranges against the resolved textures and marks those whose guest data has
// changed. The textures stay in the map; only their state changes, so pointers to them remain
// valid.
void ResolvedTextures::ApplyInvalidations() {
  // Guest writes recorded by the fault handler reach the callback (and the queue) first.
  if (guest_memory_ && guest_memory_->memory()) guest_memory_->memory()->DeliverWriteFaults();
  // Spares the lock on the common path where nothing is queued, as this runs on each lookup.
  if (!pending_flag_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard lock(mutex_);
    // drained_ was cleared at the end of the last pass, so the swap hands the callback an empty
    // queue and keeps the lock short. The flag is cleared under the same lock, so a range queued
    // afterwards sets it again.
    std::swap(pending_, drained_);
    pending_flag_.store(false, std::memory_order_relaxed);
  }
  for (auto& [key, t] : textures_) {
    // Length 0 means there is no guest range to compare, and the last address computed below would
    // fall before the first.
    if (!t.texture || t.invalidated || t.length == 0) continue;
    const uint32_t first = t.address;
    const uint32_t last = t.address + t.length - 1;
    const PendingRange* hit = nullptr;
    bool cpu_write = false;
    for (const PendingRange& r : drained_) {
      if (r.last < first || r.first > last) continue;
      hit = &r;
      // A CPU write settles the matter. Any other hit keeps the loop going, since a CPU write may
      // follow later in the list.
      if (r.cpu_write) {
        cpu_write = true;
        break;
      }
    }
    if (!hit) continue;
    bool unchanged = false;
    if (!cpu_write) {
      const bool view =
          guest_memory_ && guest_memory_->memory() && guest_memory_->memory()->physical_membase();
      // Without a mapping HashGuestBytes gives 0, so a target whose stored hash is also 0 counts
      // as unchanged.
      unchanged =
          view ? HashGuestBytes(t.address, t.length) == t.content_hash : t.content_hash == 0;
    }
    if (unchanged) {
      ++kept_;
      if (guest_memory_) {
        // The watch has fired, so a kept target needs it armed again, or a later CPU write would
        // go unnoticed.
        guest_memory_->InvalidateRange(t.address, BoundedLength(t.address, t.length));
        t.watched = true;
      }
      if (kept_reports_ < kReportLimit) {
        ++kept_reports_;
        rex::LogInfo(rex::CoreLogCategory(),
                     "[dudovu_z_orovorad] resolve target {:#x} {}x{}x{} guest format {} kept: "
                     "guest memory {:#x}-{:#x} allocated, released or reprotected with its data "
                     "unchanged, {} frames after its last resolve{}",
                     t.address, t.guest_width, t.guest_height, t.layers, t.format, hit->first,
                     hit->last, frame_ - t.last_resolve, NotLoggedAgain(kept_reports_));
      }
      continue;
    }
    t.invalidated = true;
    // The watch fired and is gone: the next resolve of any length arms it again.
    t.watched = false;
    // version_ also rises on insertion, resolve and release, the other events that can change what
    // a lookup returns.
    ++version_;
    ++invalidations_;
    // Remembers what was lost at this address so that NoteGuestRead can report a draw that still
    // reads it. A later loss at the same address replaces the record.
    forgotten_[t.address] = {t.guest_width, t.guest_height, t.format, t.last_resolve,
                             frame_,        false,          false};
    if (invalidated_reports_ < kReportLimit) {
      ++invalidated_reports_;
      rex::LogInfo(
          rex::CoreLogCategory(),
          "[dudovu_z_orovorad] resolve target {:#x} {}x{}x{} guest format {} "
          "invalidated: guest memory {:#x}-{:#x} {}, {} frames after its last resolve{}",
          t.address, t.guest_width, t.guest_height, t.layers, t.format, hit->first, hit->last,
          cpu_write ? "written by the CPU" : "allocated, released or read into with new data",
          frame_ - t.last_resolve, NotLoggedAgain(invalidated_reports_));
    }
  }
  drained_.clear();
}

ResolvedKey ResolvedTextures::MakeKey(uint32_t address, uint32_t format, uint32_t width,
                                      uint32_t height, uint32_t layers, bool cube, bool shadow,
                                      bool native) const {
  ResolvedKey key;
  key.native = native;
  key.shadow = shadow;
  key.cube = cube;
  // A cube has six faces whatever layer count the caller passes, so differing counts cannot split
  // it into several entries.
  key.layers = cube ? 6 : layers;
  key.height = height;
  key.width = width;
  key.format = format;
  key.address = address;
  return key;
}

// Returns the existing texture even if it is invalidated, because a resolve is about to overwrite
// it and NoteResolve then clears the mark. A failed creation leaves an entry without a texture, so
// it is not tried again.
ResolvedTexture* ResolvedTextures::GetOrCreate(uint32_t address, uint32_t format, uint32_t width,
                                               uint32_t height, uint32_t layers, bool cube,
                                               bool shadow, bool native) {
  ApplyInvalidations();
  const ResolvedKey key = MakeKey(address, format, width, height, layers, cube, shadow, native);
  auto [it, inserted] = textures_.try_emplace(key);
  ResolvedTexture& t = it->second;
  if (!inserted) return t.texture ? &t : nullptr;
  ++version_;
  t.last_used = frame_;
  const gfx::TextureFormat host_format = ResolveHostFormat(format);
  if (host_format == gfx::TEX_FORMAT_UNKNOWN || !render_device_) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] resolve to texture format {} not supported", format);
    return nullptr;
  }
  // Native is tested before shadow, so a key with both flags set is created at guest size.
  const float sx = native ? 1.0f : shadow ? shadow_scale_[0] : render_scale_[0];
  const float sy = native ? 1.0f : shadow ? shadow_scale_[1] : render_scale_[1];
  gfx::TextureDesc desc;
  desc.name = std::string(cube ? "DudovuZOrovorad resolve cube " : "DudovuZOrovorad resolve ") +
              std::to_string(width) + "x" + std::to_string(height) + "x" +
              std::to_string(key.layers) + " at " + std::to_string(address) +
              (shadow   ? " shadow"
               : native ? " native"
                        : "");
  desc.type = cube ? gfx::RESOURCE_DIM_TEX_CUBE : gfx::RESOURCE_DIM_TEX_2D_ARRAY;
  desc.width = HostSize(sx, width);
  desc.height = HostSize(sy, height);
  desc.array_size_or_depth = key.layers;
  desc.format = host_format;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
  std::shared_ptr<gfx::Texture> texture = render_device_->CreateTexture(desc);
  if (!texture) return nullptr;
  t.view = texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
  // Besides the array view, a non-cube texture gets a plain 2D view of its first layer.
  // view_2d_ref owns it and view_2d is the bare pointer to it.
  if (!cube) {
    gfx::TextureViewDesc view;
    view.view_type = gfx::TEXTURE_VIEW_SHADER_RESOURCE;
    view.texture_dim = gfx::RESOURCE_DIM_TEX_2D;
    view.first_slice = 0;
    view.slice_count = 1;
    t.view_2d_ref = texture->CreateView(view);
    t.view_2d = t.view_2d_ref.get();
  }
  t.texture = std::move(texture);
  t.host_width = desc.width;
  t.host_height = desc.height;
  t.layers = key.layers;
  t.guest_width = width;
  t.guest_height = height;
  t.format = format;
  t.host_format = static_cast<uint16_t>(host_format);
  t.scale_x = sx;
  t.scale_y = sy;
  t.shadow = shadow;
  t.native = native;
  t.cube = cube;
  t.address = address;
  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] new resolve target: {:#x} {}x{}x{}{}{} guest format {} ({}x{} "
               "on the host)",
               address, width, height, key.layers, cube ? " cube" : "",
               shadow   ? " (shadow map)"
               : native ? " (native: a reduced copy of the screen, D127)"
                        : "",
               format, t.host_width, t.host_height);
  return &t;
}

// Never creates anything. It also returns invalidated textures, unlike Newest, so a caller that
// cares has to look at the flag.
ResolvedTexture* ResolvedTextures::Find(uint32_t address, uint32_t format, uint32_t width,
                                        uint32_t height, uint32_t layers, bool cube, bool shadow,
                                        bool native) {
  ApplyInvalidations();
  auto it = textures_.find(MakeKey(address, format, width, height, layers, cube, shadow, native));
  return it != textures_.end() && it->second.texture ? &it->second : nullptr;
}

// Records that a resolve has just filled this texture. Queued ranges are applied first: they
// predate the new contents, and left in the queue they would invalidate it at the next lookup.
void ResolvedTextures::NoteResolve(ResolvedTexture& t, uint32_t length) {
  ApplyInvalidations();
  t.generation = ++generation_;
  ++version_;
  t.last_used = t.last_resolve = frame_;
  t.invalidated = false;
  forgotten_.erase(t.address);
  // With the watch still armed over the same length, the stored hash remains good, because a
  // change would have cleared `watched` in the call above. A different length needs a new watch
  // and a new hash.
  if (t.watched && t.length == length) return;
  t.length = length;
  t.watched = guest_memory_ != nullptr && length != 0;
  if (t.watched) {
    guest_memory_->InvalidateRange(t.address, BoundedLength(t.address, length));
    // The watch is armed before hashing, so a write that lands during or after the hash is still
    // reported.
    t.content_hash = HashGuestBytes(t.address, length);
  }
}

// Picks the latest resolve at an address over all formats and sizes; cube is -1 for either kind, 0
// for arrays and 1 for cubes. If that one is invalidated the result is null, with no fallback to
// an older texture: with generation 7 invalidated and 5 intact, 5 is not returned, as its contents
// are out of date.
ResolvedTexture* ResolvedTextures::Newest(uint32_t address, int cube) {
  ApplyInvalidations();
  ResolvedKey first;
  first.address = address;
  ResolvedTexture* best = nullptr;
  for (auto it = textures_.lower_bound(first);
       it != textures_.end() && it->first.address == address; ++it) {
    ResolvedTexture& t = it->second;
    if (!t.texture || (cube >= 0 && t.cube != (cube == 1))) continue;
    if (!best || t.generation > best->generation) best = &t;
  }
  return best && !best->invalidated ? best : nullptr;
}

ResolvedTexture* ResolvedTextures::FindNewest(uint32_t address) { return Newest(address, -1); }

ResolvedTexture* ResolvedTextures::FindNewestOfKind(uint32_t address, bool cube) {
  return Newest(address, cube ? 1 : 0);
}

// Counts each read of an address whose resolve was lost, but logs an address once per loss and 32
// times in total. NoteResolve removes the record, so reads after a new resolve are not counted.
void ResolvedTextures::NoteGuestRead(uint32_t address) {
  auto it = forgotten_.find(address);
  if (it == forgotten_.end()) return;
  ++forgotten_reads_;
  Forgotten& f = it->second;
  if (f.reported || forgotten_reports_ >= kReportLimit) return;
  f.reported = true;
  ++forgotten_reports_;
  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] a draw reads guest memory at {:#x}, where a resolve wrote a "
               "{}x{} texture of guest format {}: {} {} frames ago, {} frames after its last "
               "resolve; it reads what guest memory holds there instead{}",
               address, f.guest_width, f.guest_height, f.format,
               f.freed ? "freed unused" : "invalidated", frame_ - f.forgotten_at,
               f.forgotten_at - f.last_resolve, NotLoggedAgain(forgotten_reports_));
}

// Frees idle textures in two classes: invalidated ones regardless of the budget, the others oldest
// first and only while the total exceeds it. With a budget of 100 MiB, 130 MiB in use and three
// idle valid textures of 20 MiB, the two oldest go (110, then 90) and the third stays.
Released ResolvedTextures::ReleaseUnused(uint64_t frames, uint64_t budget) {
  Released released;
  ++frame_;
  if (frame_ % RenderTargets::kAgeingPeriod != 0) return released;
  uint64_t total = Bytes();
  std::vector<std::map<ResolvedKey, ResolvedTexture>::iterator> candidates;
  for (auto it = textures_.begin(); it != textures_.end(); ++it) {
    if (it->second.texture && it->second.last_used + frames < frame_) candidates.push_back(it);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](auto a, auto b) {
    if (a->second.invalidated != b->second.invalidated) return a->second.invalidated;
    return a->second.last_used < b->second.last_used;
  });
  for (auto it : candidates) {
    ResolvedTexture& t = it->second;
    // Invalidated candidates sort first, so from here on the rest are all valid and the loop can
    // end.
    if (!t.invalidated && total <= budget) break;
    if (t.last_resolve != 0) {
      // The record is copied out before the erase below, which destroys t.
      forgotten_[t.address] = {t.guest_width, t.guest_height, t.format, t.last_resolve,
                               frame_,        true,           false};
    }
    const uint64_t bytes = TextureBytes(t.texture->GetDesc());
    const uint64_t packed = t.packed_texture ? TextureBytes(t.packed_texture->GetDesc()) : 0;
    ++released.count;
    released.bytes += bytes;
    // Bytes() includes the packed copy, so both sizes come off. The minimum keeps the unsigned
    // total from wrapping below zero.
    total -= std::min(total, bytes + packed);
    // Erasing from a std::map leaves the other iterators valid, so the remaining candidates can
    // still be used.
    textures_.erase(it);
  }
  if (released.count) ++version_;
  return released;
}

uint64_t ResolvedTextures::Bytes() const {
  uint64_t bytes = 0;
  for (const auto& [key, t] : textures_) {
    if (t.texture) bytes += TextureBytes(t.texture->GetDesc());
    if (t.packed_texture) bytes += TextureBytes(t.packed_texture->GetDesc());
  }
  return bytes;
}

}  // namespace dudovu_z_orovorad
