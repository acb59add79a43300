#pragma once

// The texture cache's base: the 16-byte key that identifies a guest texture, its decoding from a
// texture fetch constant, the per-slot bindings, one host texture per key with its loading and
// its watches on the shared memory mirror, and eviction of the least recently used textures
// beyond the memory limits. Creating, uploading and describing host textures is left to a
// derived class.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sdk/src/graphics/pipeline/texture/layout.h"
#include "sdk/src/graphics/register_file.h"
#include "sdk/src/graphics/shared_memory.h"

namespace rex::graphics {

class TextureCache {
 public:
  static constexpr uint32_t kFetchSlotCount = 32;
  // Four selectors of 4: every component reads constant 0.
  static constexpr uint32_t kEmptyHostSwizzle = 0x924;

  // Four words compared and hashed as a whole; an all-zero key is the empty key.
  //   word 0: base page 0-16, dimension 17-18, width - 1 19-31
  //   word 1: height - 1 0-12, tiled 13, packed mips 14, mip page 15-31
  //   word 2: depth - 1 0-9, pitch 10-18, mip max level 19-22, format 23-28, endianness 29-30,
  //           signed form 31
  //   word 3: scaled 0, valid 1
  struct TextureKey {
    uint32_t words[4] = {};

    uint32_t base_page() const { return words[0] & 0x1FFFF; }
    uint32_t dimension() const { return (words[0] >> 17) & 0x3; }
    uint32_t width_minus_1() const { return words[0] >> 19; }
    uint32_t height_minus_1() const { return words[1] & 0x1FFF; }
    bool tiled() const { return (words[1] >> 13) & 1; }
    bool packed_mips() const { return (words[1] >> 14) & 1; }
    uint32_t mip_page() const { return words[1] >> 15; }
    uint32_t depth_or_layers_minus_1() const { return words[2] & 0x3FF; }
    uint32_t pitch() const { return (words[2] >> 10) & 0x1FF; }  // units of 32 texels
    uint32_t mip_max_level() const { return (words[2] >> 19) & 0xF; }
    uint32_t format() const { return (words[2] >> 23) & 0x3F; }
    uint32_t endianness() const { return (words[2] >> 29) & 0x3; }
    bool signed_separate() const { return words[2] >> 31; }
    bool scaled_resolve() const { return words[3] & 1; }
    bool is_valid() const { return (words[3] >> 1) & 1; }

    void set_base_page(uint32_t v) { Set(0, 0, 17, v); }
    void set_dimension(uint32_t v) { Set(0, 17, 2, v); }
    void set_width_minus_1(uint32_t v) { Set(0, 19, 13, v); }
    void set_height_minus_1(uint32_t v) { Set(1, 0, 13, v); }
    void set_tiled(bool v) { Set(1, 13, 1, v); }
    void set_packed_mips(bool v) { Set(1, 14, 1, v); }
    void set_mip_page(uint32_t v) { Set(1, 15, 17, v); }
    void set_depth_or_layers_minus_1(uint32_t v) { Set(2, 0, 10, v); }
    void set_pitch(uint32_t v) { Set(2, 10, 9, v); }
    void set_mip_max_level(uint32_t v) { Set(2, 19, 4, v); }
    void set_format(uint32_t v) { Set(2, 23, 6, v); }
    void set_endianness(uint32_t v) { Set(2, 29, 2, v); }
    void set_valid(bool v) { Set(3, 1, 1, v); }

    uint32_t width() const { return width_minus_1() + 1; }
    uint32_t height() const { return height_minus_1() + 1; }
    uint32_t depth_or_layers() const { return depth_or_layers_minus_1() + 1; }
    uint32_t base_address() const { return base_page() << 12; }
    uint32_t mip_address() const { return mip_page() << 12; }
    uint32_t pitch_texels() const { return pitch() * 32; }
    uint32_t mip_level_count() const { return mip_max_level() + 1; }

    void MakeEmpty() { *this = TextureKey(); }
    // XXH3 64-bit of the 16 bytes.
    uint64_t Hash() const;
    bool operator==(const TextureKey& other) const {
      return std::memcmp(words, other.words, sizeof(words)) == 0;
    }
    struct Hasher {
      size_t operator()(const TextureKey& key) const { return size_t(key.Hash()); }
    };

    // Trace line of the "gpu" category describing the key after an action ("Created", ...).
    void LogAction(std::string_view action) const;

   private:
    void Set(uint32_t word, uint32_t shift, uint32_t bits, uint32_t value) {
      const uint32_t mask = ((bits == 32 ? 0u : 1u << bits) - 1) << shift;
      words[word] = (words[word] & ~mask) | ((value << shift) & mask);
    }
  };
  static_assert(sizeof(TextureKey) == 16);

  class Texture;

  struct TextureBinding {
    TextureKey key;
    // Selectors at bits 0-2 X, 3-5 Y, 6-8 Z, 9-11 W: 0-3 a host component, 4 zero, 5 one.
    uint32_t host_swizzle = kEmptyHostSwizzle;
    // AnalyzeFetchSigns of the fetch constant; 0x55 = all four signed.
    uint8_t swizzled_signs = 0;
    Texture* texture = nullptr;         // owned by the cache's map
    Texture* texture_signed = nullptr;  // separate signed form; never made in this system

    void Reset() { *this = TextureBinding(); }
  };

  // Decodes the key of a fetch constant; a rejected constant leaves the empty key (after a log
  // line). Type 0 constants are decoded only when allow_invalid_fetch_constants is set (the
  // option gpu_allow_invalid_fetch_constants).
  static void BindingInfoFromFetchConstant(const TextureFetchConstant& fetch,
                                           bool allow_invalid_fetch_constants, TextureKey& key_out,
                                           uint8_t* swizzled_signs_out);
  // The same with the thread's cached gpu_allow_invalid_fetch_constants.
  static void BindingInfoFromFetchConstant(const TextureFetchConstant& fetch, TextureKey& key_out,
                                           uint8_t* swizzled_signs_out);

  // Guest swizzle (fetch constant word 3 bits 1-12) through a host format swizzle.
  static uint32_t ComposeSwizzle(uint32_t guest_swizzle, uint32_t host_format_swizzle);

  // One host texture per key. A derived texture's constructor runs this one with track true
  // and reports its host size through set_host_memory_usage once it knows it.
  class Texture {
   public:
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    virtual ~Texture();

    TextureCache& texture_cache() const { return texture_cache_; }
    const TextureKey& key() const { return key_; }
    const texture_layout::GuestLayout& guest_layout() const { return guest_layout_; }
    uint32_t GetGuestBaseSize() const { return guest_layout_.base.level_data_extent_bytes; }
    uint32_t GetGuestMipsSize() const { return guest_layout_.mips_total_extent_bytes; }
    uint64_t host_memory_usage() const { return host_memory_usage_; }
    uint64_t last_usage_submission_index() const { return last_usage_submission_index_; }
    uint64_t last_usage_time() const { return last_usage_time_; }
    // Bit 0 base, bit 1 mips: the parts that must be loaded again.
    uint32_t outdated_bits() const { return outdated_bits_.load(std::memory_order_acquire); }

    // Stamps the texture with the current submission (once per submission) and makes it the
    // most recently used.
    void MarkUsed();
    // Arms a watch on each part that was outdated, which is then current.
    void WatchLoadedParts();
    // The same for the parts named only (those of a load request), before their guest data is
    // read: a write that lands during the read then makes the part outdated again.
    void WatchParts(bool base, bool mips);
    // Makes the parts named outdated again, dropping their watches (a load that failed).
    void MarkPartsOutdated(bool base, bool mips);
    void LogAction(std::string_view action) const;

    static void WatchCallbackThunk(SharedMemory::GlobalLock& global_lock, void* context, void* data,
                                   uint64_t argument, bool invalidated_by_gpu);

   protected:
    Texture(TextureCache& texture_cache, const TextureKey& key, bool track_usage);
    // Updates the cache's total and the texture's own figure.
    void set_host_memory_usage(uint64_t bytes);

   private:
    friend class TextureCache;
    void WatchCallback(bool mips);

    TextureCache& texture_cache_;
    TextureKey key_;
    texture_layout::GuestLayout guest_layout_;
    uint64_t host_memory_usage_ = 0;
    uint64_t last_usage_submission_index_;
    uint64_t last_usage_time_;
    Texture* used_previous_ = nullptr;
    Texture* used_next_ = nullptr;
    bool tracked_;
    // Guarded by the global critical region.
    bool base_outdated_;
    bool mips_outdated_;
    std::atomic<uint32_t> outdated_bits_;
    SharedMemory::WatchHandle base_watch_ = nullptr;
    SharedMemory::WatchHandle mips_watch_ = nullptr;
  };

  struct LoadRequest {
    Texture* texture;
    bool load_base;
    bool load_mips;
  };

  TextureCache(const GpuRegisters& register_file, SharedMemory& shared_memory,
               uint32_t draw_resolution_scale_x, uint32_t draw_resolution_scale_y);
  // Destroys the textures; a derived class whose textures reach back into it drops them in its
  // own destructor first (DestroyAllTextures (true)). The shared memory must outlive the cache.
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;
  virtual ~TextureCache();

  virtual void DropAllTextures() { DestroyAllTextures(false); }
  // Evicts least recently used textures the GPU is done with while over the memory limits.
  virtual void TrimToMemoryLimits(uint64_t completed_submission_index);
  virtual void StartSubmission(uint64_t submission_index);
  virtual void ResetBindings() { ResetTextureBindings(false); }
  virtual bool ScaledRangeReady(uint32_t start, uint32_t length, uint32_t alignment_log2) {
    (void)start, (void)length, (void)alignment_log2;
    return false;
  }
  // Decodes the used slots whose fetch constant changed and makes their textures ready.
  virtual void PrepareTextures(uint32_t used_texture_mask);
  virtual bool HasSeparateSignedTexture(const TextureKey& key) const {
    (void)key;
    return false;
  }
  virtual bool AllowsScaledKey(const TextureKey& key) const {
    (void)key;
    return false;
  }

  const TextureBinding& GetBinding(uint32_t slot) const { return bindings_[slot]; }
  uint32_t bindings_in_sync() const { return texture_bindings_in_sync_; }
  // The derived class calls this for fetch constants it saw change.
  void MarkBindingsOutOfSync(uint32_t mask) { texture_bindings_in_sync_ &= ~mask; }

  void AdjustHostMemoryUsage(uint64_t new_bytes, uint64_t old_bytes) {
    total_host_memory_usage_ += new_bytes - old_bytes;
  }
  uint64_t total_host_memory_usage() const { return total_host_memory_usage_; }
  uint64_t current_submission_index() const { return current_submission_index_; }
  uint64_t current_submission_time() const { return current_submission_time_; }
  size_t texture_count() const { return textures_.size(); }
  const GpuRegisters& register_file() const { return register_file_; }
  SharedMemory& shared_memory() const { return shared_memory_; }

  // Host uptime in milliseconds; tests put a clock of their own here.
  using UptimeSource = uint64_t (*)();
  void SetUptimeSource(UptimeSource source) { uptime_source_ = source; }

 protected:
  virtual uint32_t HostSwizzleForKey(const TextureKey& key) const = 0;
  virtual uint32_t MaxHostWidthHeight(uint32_t dimension) const = 0;
  virtual uint32_t MaxHostDepthOrLayers(uint32_t dimension) const = 0;
  virtual std::unique_ptr<Texture> CreateTexture(const TextureKey& key) = 0;
  virtual bool LoadFromResolveCopy(Texture& texture, bool load_base, bool load_mips) {
    (void)texture, (void)load_base, (void)load_mips;
    return false;
  }
  virtual bool LoadGuestData(Texture& texture, bool load_base, bool load_mips) = 0;
  virtual void OnBindingsChanged(uint32_t changed_mask) { (void)changed_mask; }

  void DestroyAllTextures(bool from_destructor);
  void ResetTextureBindings(bool from_destructor);
  Texture* FindOrCreateTexture(TextureKey key);

 private:
  void QueueTextureLoad(Texture* texture);
  // Appends up to two upload ranges; false when nothing is outdated.
  bool GetLoadRequest(Texture& texture, LoadRequest& request,
                      std::vector<SharedMemory::Range>* ranges);
  // Loads the request's parts, whose watches the caller armed before their upload.
  bool LoadTextureAndWatch(const LoadRequest& request);
  bool LoadTextureAlone(Texture& texture);

  void UnlinkUsed(Texture& texture);
  void AppendUsed(Texture& texture);

  const GpuRegisters& register_file_;
  SharedMemory& shared_memory_;
  uint32_t draw_resolution_scale_x_;
  uint32_t draw_resolution_scale_y_;
  uint64_t current_submission_index_ = 0;
  uint64_t current_submission_time_ = 0;
  std::unordered_map<TextureKey, std::unique_ptr<Texture>, TextureKey::Hasher> textures_;
  uint64_t total_host_memory_usage_ = 0;
  Texture* texture_used_first_ = nullptr;
  Texture* texture_used_last_ = nullptr;
  std::atomic<bool> texture_became_outdated_{false};
  TextureBinding bindings_[kFetchSlotCount];
  uint32_t texture_bindings_in_sync_ = 0;
  UptimeSource uptime_source_;
  // Scratch of PrepareTextures, kept for its capacity.
  std::vector<LoadRequest> load_requests_;
  std::vector<SharedMemory::Range> load_ranges_;
};

}  // namespace rex::graphics
