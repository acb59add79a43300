/*
 * Turns the guest's texture fetch constants into host textures, keeps those textures current as
 * guest memory changes, and frees them when host memory runs short. Each draw's path runs through
 * PrepareTextures: a slot's constant is decoded to a key, the key finds or creates a texture in
 * the map that owns it, and outdated parts are queued, uploaded together and loaded. Memory
 * watches close the loop: a write marks a part outdated and raises one shared flag, which makes
 * the next pass decode the slots again. A second, non-owning list orders tracked textures from
 * oldest to newest use for trimming. StartSubmission has to run before a submission's textures are
 * marked used, since it supplies the index and time they are stamped with.
 */
#include "sdk/src/graphics/pipeline/texture/cache.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <utility>

#include "platform/runtime/clock.h"
#include "platform/runtime/critical_region.h"
#include "sdk/src/graphics/flags.h"
#include "sdk/src/graphics/formats.h"
#include "sdk/src/graphics/gpu_log.h"

namespace rex::graphics {
namespace {

// Any value beyond the three named ones prints as cube, so the log helpers need no check of their
// own.
const char* DimensionName(uint32_t dimension) {
  switch (dimension) {
    case texture_layout::kDimension1D:
      return "1D";
    case texture_layout::kDimension2D:
      return "2D";
    case texture_layout::kDimension3D:
      return "3D";
    default:
      return "cube";
  }
}

// Formats that only reinterpret storage are keyed by the format they read.
uint32_t KeyFormat(uint32_t format) {
  // Without this folding, the same memory fetched once as k_DXT1 and once as k_DXT1_AS_16_16_16_16
  // would get two keys, and so two textures loaded from the same data.
  switch (TextureFormat(format)) {
    case TextureFormat::k_16_EXPAND:
      return uint32_t(TextureFormat::k_16_FLOAT);
    case TextureFormat::k_16_16_EXPAND:
      return uint32_t(TextureFormat::k_16_16_FLOAT);
    case TextureFormat::k_16_16_16_16_EXPAND:
      return uint32_t(TextureFormat::k_16_16_16_16_FLOAT);
    case TextureFormat::k_8_8_8_8_AS_16_16_16_16:
    case TextureFormat::k_8_8_8_8_GAMMA_EDRAM:
      return uint32_t(TextureFormat::k_8_8_8_8);
    case TextureFormat::k_DXT1_AS_16_16_16_16:
      return uint32_t(TextureFormat::k_DXT1);
    case TextureFormat::k_DXT2_3_AS_16_16_16_16:
      return uint32_t(TextureFormat::k_DXT2_3);
    case TextureFormat::k_DXT4_5_AS_16_16_16_16:
      return uint32_t(TextureFormat::k_DXT4_5);
    case TextureFormat::k_2_10_10_10_AS_16_16_16_16:
      return uint32_t(TextureFormat::k_2_10_10_10);
    case TextureFormat::k_10_11_11_AS_16_16_16_16:
      return uint32_t(TextureFormat::k_10_11_11);
    case TextureFormat::k_11_11_10_AS_16_16_16_16:
      return uint32_t(TextureFormat::k_11_11_10);
    default:
      return format;
  }
}

// Two bits per component; 1 is signed (the other values are unsigned forms).
bool AnyComponentSigned(uint8_t swizzled_signs) {
  // Keeps the low bit of each pair where the high bit is clear. 0x03 holds one component of value
  // 3: shifted right it is 1, which masks the low bit out, so the result is 0. 0x04 holds one
  // component of value 1 and stays 4.
  return (swizzled_signs & ~(swizzled_signs >> 1) & 0x55) != 0;
}

}  // namespace

// Works on the raw words, so any bit stored in them feeds the hash, whether or not an accessor
// reads it.
uint64_t TextureCache::TextureKey::Hash() const { return XXH3_64bits(words, sizeof(words)); }

// Used when there is no texture to ask, as after a failed creation, so it prints no guest sizes.
// The level check comes first to spare the formatting work when tracing is off.
void TextureCache::TextureKey::LogAction(std::string_view action) const {
  spdlog::logger& logger = GpuLogger();
  if (!logger.should_log(spdlog::level::trace)) return;
  logger.trace(
      "{} {} {}{}x{}x{} {} {} texture with {} {}packed mip level{}, base at 0x{:08X} (pitch {}), "
      "mips at 0x{:08X}",
      action, tiled() ? "tiled" : "linear", scaled_resolve() ? "scaled " : "", width(), height(),
      depth_or_layers(), DimensionName(dimension()), GetTextureFormatInfo(format())->name,
      mip_level_count(), packed_mips() ? "" : "un", mip_max_level() ? "s" : "", base_address(),
      pitch_texels(), mip_address());
}

// The outputs are cleared before anything is checked, so every early return leaves an empty key
// and zero signs. The valid bit is set last, and callers test it instead of a return value.
void TextureCache::BindingInfoFromFetchConstant(const TextureFetchConstant& fetch,
                                                bool allow_invalid_fetch_constants,
                                                TextureKey& key_out, uint8_t* swizzled_signs_out) {
  key_out.MakeEmpty();
  if (swizzled_signs_out) *swizzled_signs_out = 0;
  const uint32_t* w = fetch.words;
  switch (fetch.type()) {
    // Type 2 is accepted as it is. Type 0 is decoded in the same way, but only when the caller
    // allows invalid constants; the remaining types are refused whatever the setting.
    case 2:
      break;
    case 0:
      if (allow_invalid_fetch_constants) break;
      GpuLogger().warn(
          "Texture fetch constant ({:08X} {:08X} {:08X} {:08X} {:08X} {:08X}) has \"invalid\" "
          "type! This is incorrect behavior, but you can try bypassing this by launching "
          "Lumetra with --gpu_allow_invalid_fetch_constants=true.",
          w[0], w[1], w[2], w[3], w[4], w[5]);
      return;
    default:
      GpuLogger().warn(
          "Texture fetch constant ({:08X} {:08X} {:08X} {:08X} {:08X} {:08X}) is completely "
          "invalid!",
          w[0], w[1], w[2], w[3], w[4], w[5]);
      return;
  }

  uint32_t width_minus_1, height_minus_1, depth_minus_1, base_page, mip_page, last_level;
  texture_layout::DecodeFetchSizeAndMips(fetch, &width_minus_1, &height_minus_1, &depth_minus_1,
                                         &base_page, &mip_page, nullptr, &last_level);
  if (!base_page && !mip_page) return;  // no memory to read

  // The checks don't stop at the first problem, so one constant can log several messages before it
  // is refused. The limit is on width minus 1: a width of 8192 passes as 8191, and 8193 is
  // refused.
  if (fetch.dimension() == texture_layout::kDimension1D) {
    const bool too_wide = width_minus_1 >= 8192;
    if (too_wide) {
      GpuLogger().error(
          "1D texture is too wide ({}) - ignoring! Report the game to Lumetra "
          "developers",
          width_minus_1 + 1);
    }
    if (fetch.tiled()) {
      GpuLogger().error(
          "1D texture has tiling enabled in the fetch constant, but this appears to be "
          "completely wrong - ignoring! Report the game to Lumetra developers");
    }
    if (fetch.packed_mips()) {
      GpuLogger().error(
          "1D texture has packed mips enabled in the fetch constant, but this appears to be "
          "completely wrong - ignoring! Report the game to Lumetra developers");
      return;
    }
    if (too_wide || fetch.tiled()) return;
  }

  // Only what identifies the stored image goes into the key. The swizzle stays out and is kept in
  // the binding, so constants that differ in swizzle alone share one texture.
  key_out.set_base_page(base_page);
  key_out.set_dimension(fetch.dimension());
  key_out.set_width_minus_1(width_minus_1);
  key_out.set_height_minus_1(height_minus_1);
  key_out.set_mip_page(mip_page);
  key_out.set_depth_or_layers_minus_1(depth_minus_1);
  key_out.set_pitch(fetch.pitch());
  key_out.set_mip_max_level(last_level);
  key_out.set_format(KeyFormat(fetch.format()));
  key_out.set_endianness(fetch.endianness());
  key_out.set_tiled(fetch.tiled());
  key_out.set_packed_mips(fetch.packed_mips());
  key_out.set_valid(true);

  // The signs are likewise handed back beside the key, so signed and unsigned views of the same
  // memory resolve to the same key.
  if (swizzled_signs_out) *swizzled_signs_out = texture_layout::AnalyzeFetchSigns(fetch);
}

// Chains two swizzles of 3 bits per component: the guest selector picks an entry of the host
// format's swizzle. If the host format swaps the first and third components (0x60A), the identity
// guest swizzle 0x688 yields 0x60A.
uint32_t TextureCache::ComposeSwizzle(uint32_t guest_swizzle, uint32_t host_format_swizzle) {
  uint32_t result = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    uint32_t selector = (guest_swizzle >> (3 * c)) & 7;
    // A selector with bit 2 set names no component, so it bypasses the host swizzle. Clearing bit
    // 1 folds 6 into 4 and 7 into 5.
    uint32_t host = selector & 4 ? selector & ~2u : (host_format_swizzle >> (3 * selector)) & 7;
    result |= host << (3 * c);
  }
  return result;
}

void TextureCache::BindingInfoFromFetchConstant(const TextureFetchConstant& fetch,
                                                TextureKey& key_out, uint8_t* swizzled_signs_out) {
  BindingInfoFromFetchConstant(fetch, QueryAllowInvalidFetchConstants(), key_out,
                               swizzled_signs_out);
}

// ---------------------------------------------------------------------------------------------
// Textures

TextureCache::Texture::Texture(TextureCache& texture_cache, const TextureKey& key, bool track_usage)
    : texture_cache_(texture_cache),
      key_(key),
      last_usage_submission_index_(texture_cache.current_submission_index_),
      last_usage_time_(texture_cache.current_submission_time_),
      tracked_(track_usage) {
  // A base page of 0 means that only mips are in memory, and the layout is told so.
  texture_layout::ComputeGuestLayout(guest_layout_, key.dimension(), key.pitch(), key.width(),
                                     key.height(), key.depth_or_layers(), key.tiled(), key.format(),
                                     key.packed_mips(), key.base_page() != 0, key.mip_max_level());
  if (tracked_) texture_cache_.AppendUsed(*this);
  // Both parts start outdated so that the first load request picks them up. A part of size 0 never
  // becomes outdated, and so is never watched or loaded.
  base_outdated_ = GetGuestBaseSize() != 0;
  mips_outdated_ = GetGuestMipsSize() != 0;
  // Bit 0 mirrors the base flag and bit 1 the mips flag, letting GetLoadRequest test them without
  // the lock. Relaxed order is enough here because no watch points at this texture yet.
  outdated_bits_.store(uint32_t(base_outdated_) | (uint32_t(mips_outdated_) << 1),
                       std::memory_order_relaxed);
}

TextureCache::Texture::~Texture() {
  {
    // The watches carry a raw pointer to this texture, so they have to go before it does. The lock
    // keeps a callback from running in between; one that ran earlier has already nulled its
    // handle, so no watch is removed twice.
    auto lock = rex::thread::global_critical_region::Acquire();
    SharedMemory& shared_memory = texture_cache_.shared_memory_;
    if (mips_watch_) {
      shared_memory.RemoveRangeWatch(mips_watch_);
      mips_watch_ = nullptr;
    }
    if (base_watch_) {
      shared_memory.RemoveRangeWatch(base_watch_);
      base_watch_ = nullptr;
    }
  }
  if (tracked_) texture_cache_.UnlinkUsed(*this);
  // Takes back exactly what set_host_memory_usage last added, which is how trimming sees its
  // progress.
  texture_cache_.total_host_memory_usage_ -= host_memory_usage_;
}

void TextureCache::Texture::set_host_memory_usage(uint64_t bytes) {
  // Passes both the new and the old figure, so it has to run before the member is overwritten.
  texture_cache_.AdjustHostMemoryUsage(bytes, host_memory_usage_);
  host_memory_usage_ = bytes;
}

// Moves the texture to the new end of the usage list at most once per submission; later calls in
// the same submission return at the first test. This keeps the list sorted by last use, which
// TrimToMemoryLimits relies on to stop early.
void TextureCache::Texture::MarkUsed() {
  TextureCache& cache = texture_cache_;
  if (!tracked_ || last_usage_submission_index_ >= cache.current_submission_index_) return;
  last_usage_submission_index_ = cache.current_submission_index_;
  last_usage_time_ = cache.current_submission_time_;
  if (cache.texture_used_last_ == this) return;
  cache.UnlinkUsed(*this);
  cache.AppendUsed(*this);
}

// Asking for both parts is harmless: WatchParts skips a part that is not outdated, so a watch
// already armed is kept.
void TextureCache::Texture::WatchLoadedParts() { WatchParts(true, true); }

// Treats the chosen parts as current from here on and arms a watch on each. Callers whose load
// then fails have to undo this with MarkPartsOutdated. The last argument of AddRangeWatch, 0 for
// the base and 1 for the mips, comes back to the thunk and tells the callback which part was
// written.
void TextureCache::Texture::WatchParts(bool base, bool mips) {
  auto lock = rex::thread::global_critical_region::Acquire();
  SharedMemory& shared_memory = texture_cache_.shared_memory_;
  if (base && base_outdated_) {
    base_outdated_ = false;
    base_watch_ = shared_memory.AddRangeWatch(key_.base_address(), GetGuestBaseSize(),
                                              &WatchCallbackThunk, this, nullptr, 0);
    outdated_bits_.fetch_and(~1u, std::memory_order_acq_rel);
  }
  if (mips && mips_outdated_) {
    mips_outdated_ = false;
    mips_watch_ = shared_memory.AddRangeWatch(key_.mip_address(), GetGuestMipsSize(),
                                              &WatchCallbackThunk, this, nullptr, 1);
    outdated_bits_.fetch_and(~2u, std::memory_order_acq_rel);
  }
}

// The reverse of WatchParts, for a load that failed: the watch is dropped and the part becomes
// eligible for loading again. A part with no guest data stays current, since there is nothing to
// retry.
void TextureCache::Texture::MarkPartsOutdated(bool base, bool mips) {
  auto lock = rex::thread::global_critical_region::Acquire();
  SharedMemory& shared_memory = texture_cache_.shared_memory_;
  if (base) {
    if (base_watch_) shared_memory.RemoveRangeWatch(std::exchange(base_watch_, nullptr));
    base_outdated_ = GetGuestBaseSize() != 0;
    if (base_outdated_) outdated_bits_.fetch_or(1, std::memory_order_acq_rel);
  }
  if (mips) {
    if (mips_watch_) shared_memory.RemoveRangeWatch(std::exchange(mips_watch_, nullptr));
    mips_outdated_ = GetGuestMipsSize() != 0;
    if (mips_outdated_) outdated_bits_.fetch_or(2, std::memory_order_acq_rel);
  }
}

void TextureCache::Texture::WatchCallbackThunk(SharedMemory::GlobalLock& global_lock, void* context,
                                               void* data, uint64_t argument,
                                               bool invalidated_by_gpu) {
  (void)global_lock, (void)data, (void)invalidated_by_gpu;
  // The argument is the one WatchParts registered: 0 for the base, 1 for the mips.
  static_cast<Texture*>(context)->WatchCallback(argument != 0);
}

// Only records the write. Reloading is left to PrepareTextures, so the work done while the lock is
// held stays small.
void TextureCache::Texture::WatchCallback(bool mips) {
  // The global critical region is held; the mirror has dropped the watch already.
  if (mips) {
    mips_outdated_ = true;
    mips_watch_ = nullptr;
    outdated_bits_.fetch_or(2, std::memory_order_acq_rel);
  } else {
    base_outdated_ = true;
    base_watch_ = nullptr;
    outdated_bits_.fetch_or(1, std::memory_order_acq_rel);
  }
  // Set after the texture's own bits and with release order, so a thread that takes the flag with
  // acquire order also sees which part is outdated. One flag for the whole cache saves scanning
  // every texture on each draw.
  texture_cache_.texture_became_outdated_.store(true, std::memory_order_release);
}

void TextureCache::Texture::LogAction(std::string_view action) const {
  spdlog::logger& logger = GpuLogger();
  if (!logger.should_log(spdlog::level::trace)) return;
  const TextureKey& k = key_;
  logger.trace(
      "{} {} {}{}x{}x{} {} {} texture with {} {}packed mip level{}, base at 0x{:08X} (pitch {}, "
      "size 0x{:08X}), mips at 0x{:08X} (size 0x{:08X})",
      action, k.tiled() ? "tiled" : "linear", k.scaled_resolve() ? "scaled " : "", k.width(),
      k.height(), k.depth_or_layers(), DimensionName(k.dimension()),
      GetTextureFormatInfo(k.format())->name, k.mip_level_count(), k.packed_mips() ? "" : "un",
      k.mip_max_level() ? "s" : "", k.base_address(), k.pitch_texels(), GetGuestBaseSize(),
      k.mip_address(), GetGuestMipsSize());
}

// ---------------------------------------------------------------------------------------------
// The cache

TextureCache::TextureCache(const GpuRegisters& register_file, SharedMemory& shared_memory,
                           uint32_t draw_resolution_scale_x, uint32_t draw_resolution_scale_y)
    : register_file_(register_file),
      shared_memory_(shared_memory),
      draw_resolution_scale_x_(draw_resolution_scale_x),
      draw_resolution_scale_y_(draw_resolution_scale_y),
      uptime_source_(&rex::chrono::Clock::QueryHostUptimeMillis) {}

// The textures are destroyed in the body, not left to member destruction, because their
// destructors still use the cache's list, memory total and shared memory reference. Passing true
// keeps OnBindingsChanged from being called.
TextureCache::~TextureCache() { DestroyAllTextures(true); }

// The tail is the most recently used texture. The links own nothing; ownership stays with the map.
void TextureCache::AppendUsed(Texture& texture) {
  texture.used_previous_ = texture_used_last_;
  texture.used_next_ = nullptr;
  if (texture_used_last_) {
    texture_used_last_->used_next_ = &texture;
  } else {
    texture_used_first_ = &texture;
  }
  texture_used_last_ = &texture;
}

// A missing neighbour means the texture is at that end of the list, so the list's own end pointer
// moves instead. The links are cleared so that the texture can be appended again.
void TextureCache::UnlinkUsed(Texture& texture) {
  if (texture.used_previous_) {
    texture.used_previous_->used_next_ = texture.used_next_;
  } else {
    texture_used_first_ = texture.used_next_;
  }
  if (texture.used_next_) {
    texture.used_next_->used_previous_ = texture.used_previous_;
  } else {
    texture_used_last_ = texture.used_previous_;
  }
  texture.used_previous_ = nullptr;
  texture.used_next_ = nullptr;
}

// The time is read once here and copied into every texture used in the submission. Indices have to
// rise from call to call, as MarkUsed ignores a texture whose stamp is not below the current one.
void TextureCache::StartSubmission(uint64_t submission_index) {
  current_submission_index_ = submission_index;
  current_submission_time_ = uptime_source_();
}

// Forgets the decoded slots so that PrepareTextures starts afresh on them. Emptying the key
// matters as much as clearing the sync bit: a texture is looked up and queued for loading only
// when the decoded key differs from the stored one. Slots whose key is already invalid are left in
// sync.
void TextureCache::ResetTextureBindings(bool from_destructor) {
  uint32_t reset_mask = 0;
  for (uint32_t i = 0; i < kFetchSlotCount; ++i) {
    TextureBinding& binding = bindings_[i];
    if (!binding.key.is_valid()) continue;
    binding.Reset();
    reset_mask |= 1u << i;
  }
  texture_bindings_in_sync_ &= ~reset_mask;
  if (!from_destructor && reset_mask) OnBindingsChanged(reset_mask);
}

void TextureCache::DestroyAllTextures(bool from_destructor) {
  // The bindings hold raw pointers into the map, so they are reset before it is emptied.
  ResetTextureBindings(from_destructor);
  textures_.clear();
}

// Destroys textures from the least recently used end. Up to the soft limit nothing is freed,
// between the limits only textures idle for the lifetime are, and above the hard limit age no
// longer counts.
void TextureCache::TrimToMemoryLimits(uint64_t completed_submission_index) {
  const uint64_t now = uptime_source_();
  const uint32_t limit_render_to_texture = uint32_t(QueryTextureCacheMemoryLimitRenderToTexture());
  const uint32_t limit_soft = uint32_t(QueryTextureCacheMemoryLimitSoft());
  const uint32_t limit_hard = uint32_t(QueryTextureCacheMemoryLimitHard());
  const uint32_t lifetime_seconds = uint32_t(QueryTextureCacheMemoryLimitSoftLifetime());
  if (!texture_used_first_) return;

  // Room for scaled textures, added to both limits. At scale 2x2 with a render-to-texture limit of
  // 24 this is 24 * 3 = 72; at 1x1 it is 0.
  const uint32_t extra =
      limit_render_to_texture * (draw_resolution_scale_x_ * draw_resolution_scale_y_ - 1);
  const uint32_t soft_limit = limit_soft + extra;
  const uint32_t hard_limit = limit_hard + extra;
  const uint64_t lifetime_ms = uint64_t{lifetime_seconds} * 1000;
  bool destroyed_any = false;
  while (Texture* texture = texture_used_first_) {
    // Rounded up to whole megabytes, so a single byte counts as 1.
    const uint64_t usage_mb = (total_host_memory_usage_ + 0xFFFFF) >> 20;
    if (usage_mb <= soft_limit && usage_mb <= hard_limit) break;
    // The GPU may still read it.
    if (texture->last_usage_submission_index_ > completed_submission_index) break;
    if (usage_mb <= hard_limit && texture->last_usage_time_ + lifetime_ms > now) break;
    // Bindings may point at what is about to go, so they are reset once, and only when something
    // really is destroyed.
    if (!destroyed_any) {
      destroyed_any = true;
      ResetTextureBindings(false);
    }
    auto it = textures_.find(texture->key_);
    if (it == textures_.end() || it->second.get() != texture) {
      // Not owned by the map (never the case for textures the cache created): stop rather
      // than loop on it.
      break;
    }
    // Destroying the texture unlinks it and lowers the memory total, so the next round sees a new
    // list head and a new usage figure.
    textures_.erase(it);
  }
}

// Returns the map's texture for the key, creating it if needed, or null when it can't be made. The
// pointer is non-owning and stays good until the map entry is erased. An oversized key is first
// rewritten so that its first mip level becomes the base.
TextureCache::Texture* TextureCache::FindOrCreateTexture(TextureKey key) {
  uint32_t width = key.width(), height = key.height(), depth = key.depth_or_layers();
  const uint32_t dimension = key.dimension();
  const bool is_3d = dimension == texture_layout::kDimension3D;
  while (width > MaxHostWidthHeight(dimension) || height > MaxHostWidthHeight(dimension) ||
         depth > MaxHostDepthOrLayers(dimension)) {
    // Too large for the host: fall back to the first mip level.
    const bool size_fits =
        width <= MaxHostWidthHeight(dimension) && height <= MaxHostWidthHeight(dimension);
    // If width and height fit and the texture is not 3D, only the layer count is too large, and a
    // mip level has just as many layers. Without mips there is no smaller level to use.
    if ((size_fits && !is_3d) || !key.mip_page() || !key.mip_max_level()) return nullptr;
    const uint32_t new_width = std::max(width / 2, 1u);
    const uint32_t new_height = std::max(height / 2, 1u);
    const uint32_t new_depth = is_3d ? std::max(depth / 2, 1u) : depth;
    // Halving has nothing left to shrink, so another round would loop forever.
    if (new_width == width && new_height == height && new_depth == depth) return nullptr;

    const TextureFormatInfo* info = GetTextureFormatInfo(key.format());
    const uint32_t block_width = info->block_width;
    // Half the power of two at or above the old width: the row of the first mip level.
    uint32_t pitch = width == 1 ? 1 : std::bit_ceil(width) / 2;
    pitch = (pitch + block_width - 1) / block_width * block_width;
    pitch = (pitch + 31) & ~31u;
    // Linear rows are padded to 256 bytes. At 2 bytes per one-texel block, a pitch of 32 takes 64
    // bytes, is padded to 256 and becomes 128 texels.
    if (!key.tiled()) {
      const uint32_t bytes_per_block = info->BytesPerBlock();
      const uint32_t blocks = pitch / block_width;
      pitch = block_width * (((blocks * bytes_per_block + 255) & ~255u) / bytes_per_block);
    }
    const uint32_t pitch_field = std::max(pitch / 32, 1u);
    if (pitch_field > 511) return nullptr;

    // The mip address becomes the base address. The mip page, last level and packed flag are not
    // carried over, so the replacement stands for that single level.
    TextureKey shrunk;
    shrunk.set_dimension(dimension);
    shrunk.set_format(key.format());
    shrunk.set_endianness(key.endianness());
    shrunk.set_tiled(key.tiled());
    shrunk.set_base_page(key.mip_page());
    shrunk.set_width_minus_1(new_width - 1);
    shrunk.set_height_minus_1(new_height - 1);
    shrunk.set_depth_or_layers_minus_1(new_depth - 1);
    shrunk.set_pitch(pitch_field);
    shrunk.set_valid(true);
    key = shrunk;
    width = new_width;
    height = new_height;
    depth = new_depth;
  }

  // Searching after the rewrite lets an oversized texture share the entry of a texture that was
  // described by the smaller key from the start.
  auto found = textures_.find(key);
  if (found != textures_.end()) return found->second.get();
  std::unique_ptr<Texture> texture = CreateTexture(key);
  // A failure is not stored in the map, so a later lookup of the same key tries to create it
  // again.
  if (!texture) {
    key.LogAction("Failed to create");
    return nullptr;
  }
  Texture* result = texture.get();
  textures_.emplace(key, std::move(texture));
  result->LogAction("Created");
  return result;
}

// Reports which parts need loading, and returns false if none do. When ranges is given, the guest
// memory to upload is appended to it, not assigned, so that several textures can gather in one
// list.
bool TextureCache::GetLoadRequest(Texture& texture, LoadRequest& request,
                                  std::vector<SharedMemory::Range>* ranges) {
  request = {&texture, false, false};
  // The atomic bits answer the common case, nothing outdated, without taking the lock. The flags
  // themselves are then read under it, since a watch callback may change them.
  const uint32_t outdated = texture.outdated_bits_.load(std::memory_order_acquire);
  if (!outdated) return false;
  {
    auto lock = rex::thread::global_critical_region::Acquire();
    request.load_base = texture.base_outdated_ && (outdated & 1);
    request.load_mips = texture.mips_outdated_ && (outdated & 2);
  }
  if (!request.load_base && !request.load_mips) return false;
  if (ranges) {
    if (request.load_base) {
      // Sizes are rounded up to 16 bytes: 100 becomes 112.
      ranges->push_back({texture.key_.base_address(), (texture.GetGuestBaseSize() + 15) & ~15u});
    }
    if (request.load_mips) {
      ranges->push_back({texture.key_.mip_address(), (texture.GetGuestMipsSize() + 15) & ~15u});
    }
  }
  return true;
}

void TextureCache::QueueTextureLoad(Texture* texture) {
  if (!texture) return;
  for (const LoadRequest& queued : load_requests_) {
    // Two slots with the same key share one texture, which needs loading only once per pass.
    if (queued.texture == texture) return;
  }
  LoadRequest request;
  const size_t ranges_before = load_ranges_.size();
  if (!GetLoadRequest(*texture, request, &load_ranges_)) return;
  // A host copy makes the guest upload needless, so the ranges just appended are cut off again.
  // The watches are still armed, because a later guest write has to replace the copy.
  if (LoadFromResolveCopy(*texture, request.load_base, request.load_mips)) {
    load_ranges_.resize(ranges_before);
    texture->WatchLoadedParts();
    texture->LogAction("Loaded from a host resolve copy");
    return;
  }
  load_requests_.push_back(request);
}

// The caller arms the request's watches before the guest data is uploaded and read, never
// after: a CPU write that lands in between fires the watch and leaves the part outdated (loaded
// again next time), where a watch armed after the read would miss it and leave the texture
// stale, with the written pages no longer protected, so that later writes were missed too.
bool TextureCache::LoadTextureAndWatch(const LoadRequest& request) {
  // An empty request counts as success, leaving false to mean only that a load failed.
  if (!request.texture || (!request.load_base && !request.load_mips)) return true;
  if (!LoadGuestData(*request.texture, request.load_base, request.load_mips)) {
    request.texture->MarkPartsOutdated(request.load_base, request.load_mips);
    return false;
  }
  request.texture->LogAction("Loaded");
  return true;
}

// The unbatched form of the same sequence: watch, upload, load. It returns true if nothing was
// outdated, and after a failure the parts are left outdated for a later attempt.
bool TextureCache::LoadTextureAlone(Texture& texture) {
  LoadRequest request;
  std::vector<SharedMemory::Range> ranges;
  if (!GetLoadRequest(texture, request, &ranges)) return true;
  if (LoadFromResolveCopy(texture, request.load_base, request.load_mips)) {
    texture.WatchLoadedParts();
    texture.LogAction("Loaded from a host resolve copy");
    return true;
  }
  texture.WatchParts(request.load_base, request.load_mips);
  if (!shared_memory_.EnsureRangesUploaded(ranges.data(), uint32_t(ranges.size()))) {
    texture.MarkPartsOutdated(request.load_base, request.load_mips);
    return false;
  }
  return LoadTextureAndWatch(request);
}

void TextureCache::PrepareTextures(uint32_t used_texture_mask) {
  // Guest writes recorded by the fault handler fire their textures' watches first.
  if (rex::memory::Memory* memory = shared_memory_.memory()) memory->DeliverWriteFaults();
  // The flag is read and cleared in one step ahead of the decoding, so a write that lands during
  // this pass raises it again for the next one.
  if (texture_became_outdated_.exchange(false, std::memory_order_acq_rel)) {
    // Some texture's memory was written: decode every binding again so that its texture is
    // found and reloaded.
    ResetTextureBindings(false);
  }
  // A slot that is in sync keeps its binding untouched, which makes a repeated draw with unchanged
  // constants cheap.
  uint32_t to_update = used_texture_mask & ~texture_bindings_in_sync_;
  uint32_t changed_mask = 0;
  load_requests_.clear();
  load_ranges_.clear();
  while (to_update) {
    // Visits the set bits from the lowest up. A mask of 10 gives slot 1, then 10 & 9 = 8 gives
    // slot 3.
    const uint32_t i = uint32_t(std::countr_zero(to_update));
    to_update &= to_update - 1;
    TextureBinding& binding = bindings_[i];
    // Decoding overwrites the binding in place, so the old key and signs are saved for the
    // comparison below.
    const TextureKey old_key = binding.key;
    const uint8_t old_signs = binding.swizzled_signs;
    const TextureFetchConstant fetch = TextureFetchConstant::FromRegisters(register_file_, i);
    BindingInfoFromFetchConstant(fetch, binding.key, &binding.swizzled_signs);
    // Set even when the constant proves invalid, so that a bad constant is not decoded and logged
    // again on each draw.
    texture_bindings_in_sync_ |= 1u << i;
    if (!binding.key.is_valid()) {
      // Going from one invalid constant to another changes nothing for the host and is not
      // reported.
      if (old_key.is_valid()) changed_mask |= 1u << i;
      binding.Reset();
      continue;
    }
    const uint32_t old_swizzle = binding.host_swizzle;
    binding.host_swizzle = ComposeSwizzle(fetch.swizzle(), HostSwizzleForKey(binding.key));
    const bool key_changed = !(binding.key == old_key);
    // Of the signs, only two facts count: whether all four components are signed (0x55) and
    // whether any is. Going from 0x01 to 0x04 is therefore no change by itself.
    if (binding.host_swizzle != old_swizzle || key_changed ||
        (binding.swizzled_signs == 0x55) != (old_signs == 0x55) ||
        AnyComponentSigned(binding.swizzled_signs) != AnyComponentSigned(old_signs)) {
      changed_mask |= 1u << i;
    }
    HasSeparateSignedTexture(binding.key);
    binding.texture_signed = nullptr;
    // With an unchanged key the texture pointer still holds. A written texture doesn't slip
    // through here, since the reset above emptied its key.
    if (key_changed) {
      binding.texture = FindOrCreateTexture(binding.key);
      QueueTextureLoad(binding.texture);
    }
  }

  if (!load_ranges_.empty()) {
    // All watches are armed before the one shared upload, in the order LoadTextureAndWatch
    // requires.
    for (const LoadRequest& request : load_requests_) {
      request.texture->WatchParts(request.load_base, request.load_mips);
    }
    if (shared_memory_.EnsureRangesUploaded(load_ranges_.data(), uint32_t(load_ranges_.size()))) {
      for (const LoadRequest& request : load_requests_) LoadTextureAndWatch(request);
    } else {
      // One bad range fails the whole batch, so each texture is retried by itself. Marking its
      // parts outdated first is essential: WatchParts has made them current, and LoadTextureAlone
      // would otherwise find nothing to load.
      for (const LoadRequest& request : load_requests_) {
        request.texture->MarkPartsOutdated(request.load_base, request.load_mips);
        LoadTextureAlone(*request.texture);
      }
    }
  } else {
    for (const LoadRequest& request : load_requests_) {
      request.texture->WatchParts(request.load_base, request.load_mips);
      LoadTextureAndWatch(request);
    }
  }

  // Called once, after the loads, with every slot that changed in this pass.
  if (changed_mask) OnBindingsChanged(changed_mask);
}

}  // namespace rex::graphics
