#pragma once
// Guest textures on the host: the texture cache over the GPU model's base, which turns the
// textures a draw's shaders fetch into host textures loaded from the guest memory mirror by the
// texture load programs (again only when their guest bytes changed), and the draw's texture and
// sampler bindings, which choose for each fetch a resolved texture, a guest texture or a
// placeholder, with its swizzle and a shared sampler.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "sdk/src/graphics/pipeline/texture/cache.h"
#include "sdk/src/graphics/pipeline/texture/layout.h"
#include "sdk/src/graphics/register_file.h"
#include "sdk/src/graphics/shared_memory.h"

namespace dudovu_z_orovorad {

class ResolvedTextures;
struct ResolvedTexture;

// What guest textures need of the guest memory mirror. The draw path stands its mirror behind
// it; tests put plain bytes there.
class TextureMemory {
 public:
  virtual ~TextureMemory() = default;
  // The page bookkeeping the texture cache uploads ranges and watches textures through.
  virtual rex::graphics::SharedMemory& shared_memory() = 0;
  // The guest bytes [address, address + length) at the host address of guest physical memory;
  // asked only for ranges inside the 512 MiB window. Null when they cannot be read.
  virtual const uint8_t* PhysicalBytes(uint32_t address, uint32_t length) const = 0;
  // The GPU buffer in which byte N holds guest physical byte N.
  virtual gfx::Buffer* buffer() const = 0;
  // Puts the buffer in the state draws and loads read it in, once after uploads.
  virtual void TransitionForReading(gfx::DeviceContext* context) = 0;
  // While the nesting counter is above 0, the pages requested stay watched for writes.
  virtual void RaiseNestingCounter() = 0;
  virtual void LowerNestingCounter() = 0;
};

class GuestTextures : public rex::graphics::TextureCache {
 public:
  static constexpr uint32_t kWindowEnd = 0x20000000;
  static constexpr uint32_t kMinLoadBufferSize = 0x400000;

  // How textures of one guest format live on the host.
  struct HostFormat {
    gfx::TextureFormat format = gfx::TEX_FORMAT_UNKNOWN;  // unknown: never created
    uint32_t load_program = 37;                           // 37: none
    bool native_block = false;  // block-compressed host format with the guest's blocks
    uint32_t swizzle = 0;       // four 3-bit selectors: 0-3 a component, 4 zero, 5 one
    gfx::TextureFormat signed_format = gfx::TEX_FORMAT_UNKNOWN;
  };

  // The row of a guest format (0-63), and the row that decompresses a block format.
  static const HostFormat& FormatRow(uint32_t guest_format);
  static const HostFormat* DecompressionRow(uint32_t guest_format);

  class HostTexture : public Texture {
   public:
    HostTexture(GuestTextures& cache, const TextureKey& key, std::shared_ptr<gfx::Texture> texture,
                uint64_t host_bytes, gfx::TextureFormat signed_format);
    ~HostTexture() override;

    gfx::Texture* texture() const { return texture_.get(); }
    gfx::TextureView* unsigned_view() const { return unsigned_view_; }
    gfx::TextureView* signed_view() const { return signed_view_.get(); }

   private:
    friend class GuestTextures;
    GuestTextures& owner_;
    std::shared_ptr<gfx::Texture> texture_;
    gfx::TextureView* unsigned_view_ = nullptr;
    std::shared_ptr<gfx::TextureView> signed_view_;
    uint64_t host_bytes_ = 0;
    uint64_t base_hash_ = 0, mips_hash_ = 0;
    bool base_hash_stored_ = false, mips_hash_stored_ = false;
  };

  GuestTextures(const rex::graphics::GpuRegisters& register_file, TextureMemory& memory,
                ResolvedTextures* resolved, gfx::RenderDevice* render_device,
                gfx::DeviceContext* context);
  ~GuestTextures() override;

  // Creates the load programs' pipelines (a program that fails is logged and left out).
  bool Initialize();

  // Compares the used slots' fetch constants with the copies kept, then prepares the textures
  // with the guest memory's pages held watched.
  void PrepareTextures(uint32_t used_texture_mask) override;

  HostFormat HostFormatFor(const TextureKey& key) const;
  // The view of a slot's guest texture for a shader of `shader_dimension` (0 1D, 1 2D, 2 3D,
  // 3 cube); null without a texture, or (with *dimension_mismatch set) when the binding's
  // dimension does not fit the shader's.
  gfx::TextureView* BindingView(uint32_t slot, uint32_t shader_dimension, bool is_signed,
                                bool* dimension_mismatch);
  // The frame's start: evicts what the limits ask, starts the submission and empties bindings.
  void NextFrame(uint64_t submission, uint64_t completed_submission);

  uint64_t bindings_epoch() const { return bindings_epoch_; }
  uint64_t loads() const { return loads_; }
  uint64_t loaded_bytes() const { return loaded_bytes_; }
  uint64_t loads_skipped() const { return loads_skipped_; }
  uint64_t textures_not_created() const { return textures_not_created_; }
  uint64_t host_textures() const { return host_textures_; }
  uint64_t host_texture_bytes() const { return host_texture_bytes_; }
  uint64_t load_buffer_size() const { return load_buffer_size_; }
  bool block_formats_enabled() const { return block_formats_enabled_; }
  bool HasLoader(uint32_t load_program) const;
  // Dispatches recorded since creation (for tests and statistics).
  uint64_t dispatches() const { return dispatches_; }

 protected:
  uint32_t HostSwizzleForKey(const TextureKey& key) const override;
  uint32_t MaxHostWidthHeight(uint32_t dimension) const override;
  uint32_t MaxHostDepthOrLayers(uint32_t dimension) const override;
  std::unique_ptr<Texture> CreateTexture(const TextureKey& key) override;
  bool LoadFromResolveCopy(Texture& texture, bool load_base, bool load_mips) override;
  // Loads the parts whose guest bytes hash differently from their last load.
  bool LoadGuestData(Texture& texture, bool load_base, bool load_mips) override;
  void OnBindingsChanged(uint32_t changed_mask) override;

  bool LoadLevels(HostTexture& texture, bool load_base, bool load_mips);

 private:
  struct Loader {
    std::shared_ptr<gfx::PipelineState> pipeline;
    std::shared_ptr<gfx::ShaderResourceBinding> binding;
    gfx::ShaderResourceVariable* dest = nullptr;
    gfx::ShaderResourceVariable* source = nullptr;
    gfx::ShaderResourceVariable* constants = nullptr;
  };
  bool EnsureLoadBuffer(uint64_t bytes);

  TextureMemory& memory_;
  ResolvedTextures* resolved_;
  gfx::RenderDevice* render_device_;
  gfx::DeviceContext* context_;
  std::array<Loader, 37> loaders_{};
  std::shared_ptr<gfx::Buffer> load_buffer_;
  uint64_t load_buffer_size_ = 0;
  bool block_formats_enabled_ = false;
  std::array<rex::graphics::TextureFetchConstant, kFetchSlotCount> fetch_constants_{};
  uint32_t cached_fetch_mask_ = 0;
  uint64_t bindings_epoch_ = 1;
  uint64_t loads_ = 0, loaded_bytes_ = 0, loads_skipped_ = 0, textures_not_created_ = 0;
  uint64_t host_textures_ = 0, host_texture_bytes_ = 0;
  uint64_t dispatches_ = 0;
  bool window_warned_ = false;
};

// The textures and samplers a draw binds, cached per fetch slot until the resolved textures,
// the texture bindings or the frame change.
class DrawTextures {
 public:
  using FetchConstant = rex::graphics::TextureFetchConstant;

  // Where a binding's view came from.
  enum Kind : uint8_t { kResolved = 0, kGuest = 1, kPlaceholder = 2, kMismatch = 3 };

  struct Counters {
    int32_t resolved = 0, guest = 0, placeholder = 0, mismatch = 0;
  };

  DrawTextures() = default;
  ~DrawTextures();
  DrawTextures(const DrawTextures&) = delete;
  DrawTextures& operator=(const DrawTextures&) = delete;

  // True when the four placeholders exist; the draw path does not draw otherwise.
  bool Initialize(gfx::RenderDevice* render_device, ResolvedTextures* resolved,
                  GuestTextures* guest_textures);

  // The view for a texture binding of a shader (slot, dimension 0-3 and signedness from the
  // translated shader's binding word).
  gfx::TextureView* TextureFor(uint32_t slot, const FetchConstant& fetch, uint32_t shader_dimension,
                               bool is_signed);
  // The sampler for a sampler binding word; null when it could not be created (the draw must
  // then not be issued).
  gfx::Sampler* SamplerFor(const FetchConstant& fetch, uint32_t sampler_word, float lod_bias);
  void SwizzleFor(uint32_t slot, const FetchConstant& fetch, uint32_t* swizzle, uint8_t* signs);
  bool ReadsResolvedTexture(uint32_t slot, const FetchConstant& fetch);
  ResolvedTexture* ResolvedTextureFor(const FetchConstant& fetch);
  bool SamplesDepthAsColor(uint32_t slot, const FetchConstant& fetch);

  // The frame's end: nothing cached before is used again.
  void AdvanceGeneration() { ++generation_; }
  uint64_t generation() const { return generation_; }
  // The guest address of the last depth resolve a draw sampled as colour (0: none), then 0.
  uint32_t TakeSampledResolve() { return std::exchange(sampled_resolve_, 0); }
  Counters TakeCounters() { return std::exchange(counters_, Counters{}); }
  const Counters& counters() const { return counters_; }
  size_t sampler_count() const { return samplers_.size(); }

  // The 64-bit key samplers are shared under.
  static uint64_t SamplerKey(uint32_t clamp_x, uint32_t clamp_y, uint32_t clamp_z, uint32_t mag,
                             uint32_t min, uint32_t mip, uint32_t anisotropy_level,
                             uint32_t border_color, uint32_t lowest_mip, float lod_bias);
  // Stands in for the adapter's maximum sampler anisotropy (tests).
  void SetMaxAnisotropyForTesting(float max_anisotropy) { max_anisotropy_ = max_anisotropy; }

 private:
  struct TextureEntry {
    FetchConstant fetch;
    uint64_t generation = 0;
    gfx::TextureView* view = nullptr;
    uint8_t kind = kPlaceholder;
    bool reads_guest_memory = false;
    uint32_t sampled_resolve = 0;
  };
  struct SwizzleEntry {
    FetchConstant fetch;
    uint64_t generation = 0;
    uint32_t swizzle = 0;
    uint8_t signs = 0;
  };
  struct AnswerEntry {
    FetchConstant fetch;
    uint64_t generation = 0;
    bool answer = false;
  };
  // The 36 bytes a sampler bucket compares.
  struct SamplerCacheKey {
    FetchConstant fetch;
    uint32_t key_word = 0;
    float lod_bias = 0;
    uint32_t anisotropy_override = 0;
  };
  struct SamplerBucket {
    SamplerCacheKey key;
    gfx::Sampler* sampler = nullptr;
    bool filled = false;
  };

  void RefreshGeneration();
  bool Hit(const FetchConstant& stored, uint64_t stored_generation,
           const FetchConstant& fetch) const;
  void ResolveTexture(const FetchConstant& fetch, uint32_t slot, uint32_t shader_dimension,
                      bool is_signed, TextureEntry& entry);
  gfx::TextureView* PlaceholderView(uint32_t shader_dimension) const;
  gfx::Sampler* MakeSampler(const FetchConstant& fetch, uint32_t sampler_word, float lod_bias,
                            bool depth_as_color, uint32_t anisotropy_override);

  gfx::RenderDevice* render_device_ = nullptr;
  ResolvedTextures* resolved_ = nullptr;
  GuestTextures* guest_textures_ = nullptr;
  uint64_t generation_ = 1;
  uint64_t last_resolved_version_ = 0;
  uint64_t last_bindings_epoch_ = 0;
  uint32_t sampled_resolve_ = 0;
  float max_anisotropy_ = 0;
  std::array<TextureEntry, 192> textures_{};
  std::array<SwizzleEntry, 32> swizzles_{};
  std::array<AnswerEntry, 32> reads_resolved_{};
  std::array<AnswerEntry, 32> depth_as_color_{};
  std::array<SamplerBucket, 128> sampler_buckets_{};
  std::unordered_map<uint64_t, std::shared_ptr<gfx::Sampler>> samplers_;
  std::shared_ptr<gfx::Texture> placeholder_2d_, placeholder_3d_, placeholder_cube_,
      placeholder_packed_;
  gfx::TextureView* placeholder_2d_view_ = nullptr;
  gfx::TextureView* placeholder_3d_view_ = nullptr;
  gfx::TextureView* placeholder_cube_view_ = nullptr;
  Counters counters_;
};

}  // namespace dudovu_z_orovorad
