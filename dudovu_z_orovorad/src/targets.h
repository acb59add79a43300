#pragma once
// Host textures for the guest's EDRAM surfaces: one HostTarget per distinct surface description
// and variant, made on first use at the variant's scale, with the single-sample and colour twins
// that alias the same EDRAM tiles, and freed after a minute unused.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "dudovu_z_orovorad/src/guest_memory.h"
#include "dudovu_z_orovorad/src/renderer.h"
#include "platform/gfx/device.h"
#include "platform/gfx/resources.h"

namespace dudovu_z_orovorad {

enum TargetVariant : uint8_t {
  kTargetNormal = 0,
  kTargetReduced = 1,
  kTargetShadow = 2,
  kTargetNative = 3,
};

// A colour format as targets use it: 10 counts as 2 and 12 as 3.
uint32_t NormalizedTargetFormat(const GuestSurface& surface);
inline uint32_t SurfacePitch(const GuestSurface& s) { return s.surface_info & 0x3FFF; }
inline uint32_t SurfaceMsaa(const GuestSurface& s) { return (s.surface_info >> 16) & 3; }
inline uint32_t SurfaceBase(const GuestSurface& s) { return s.target_info & 0xFFF; }

struct TargetKey {
  uint8_t variant = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  uint32_t format = 0;
  uint32_t msaa = 0;
  uint32_t pitch = 0;
  uint32_t base = 0;
  uint8_t is_depth = 0;
  // By is_depth, base, pitch, msaa, format, height, width, variant.
  bool operator<(const TargetKey& o) const;
};

struct SurfaceKey {
  uint32_t height = 0;
  uint32_t width = 0;
  uint32_t format = 0;
  uint32_t msaa = 0;
  uint32_t pitch = 0;
  uint32_t base = 0;
  uint8_t is_depth = 0;
  auto operator<=>(const SurfaceKey&) const = default;
};
SurfaceKey MakeSurfaceKey(const GuestSurface& surface);

struct HostTarget {
  std::shared_ptr<gfx::Texture> texture;
  gfx::TextureView* target_view = nullptr;
  gfx::TextureView* shader_view = nullptr;
  std::shared_ptr<gfx::TextureView> stencil_view;
  uint32_t host_width = 0, host_height = 0;
  uint32_t sample_count = 0;
  uint32_t guest_width = 0, guest_height = 0;
  uint16_t host_format = 0;
  bool is_depth = false;
  bool float24 = false;
  bool reduced = false, shadow = false, native = false;
  float scale_x = 0, scale_y = 0;
  uint64_t last_used = 0;
  uint64_t last_write = 0;
  uint32_t last_draw_frame = 0;
  uint32_t steady_frames = 0;
  uint32_t sampled_resolve = 0;
  uint64_t sampled_generation = 0;
};

// The bytes a host texture takes: its levels, times the layers of an array or cube, times the
// samples.
uint64_t TextureBytes(const gfx::TextureDesc& desc);

struct Released {
  uint32_t count = 0;
  uint64_t bytes = 0;
};

class RenderTargets {
 public:
  static constexpr uint64_t kAgeingPeriod = 600;  // frame ends between walks of the map

  void Initialize(gfx::RenderDevice* render_device, float scale_x, float scale_y);
  // The surface's host target in that variant, made when first asked for; null for no surface,
  // an unsupported format or a texture that could not be made (reported once).
  HostTarget* Get(const GuestSurface& surface, uint8_t variant);
  // The newest single-sampled target holding a multisampled surface's tiles one host pixel per
  // sample; the factors say how many samples lie side by side on each axis.
  HostTarget* FindSampleTarget(const GuestSurface& surface, uint32_t* factor_x, uint32_t* factor_y);
  // The newest 8_8_8_8 colour target of the variant on a depth surface's base and pitch, written
  // after `after`.
  HostTarget* FindColorAlias(const GuestSurface& surface, uint8_t variant, uint64_t after);
  Released ReleaseUnused(uint64_t frames);
  uint64_t Bytes() const;

  bool has_d24s8() const { return has_d24s8_; }
  uint64_t frame() const { return frame_; }
  size_t size() const { return targets_.size(); }
  void set_reduced_scale(float x, float y) { reduced_scale_[0] = x, reduced_scale_[1] = y; }
  void set_shadow_scale(float x, float y) { shadow_scale_[0] = x, shadow_scale_[1] = y; }

 private:
  gfx::RenderDevice* render_device_ = nullptr;
  bool has_d24s8_ = false;
  float render_scale_[2] = {1, 1};
  float reduced_scale_[2] = {1, 1};
  float shadow_scale_[2] = {1, 1};
  std::map<TargetKey, HostTarget> targets_;
  uint64_t frame_ = 0;
};

// --- Resolved textures: resolve destinations kept as host textures ---

struct ResolvedKey {
  uint8_t native = 0;
  uint8_t shadow = 0;
  uint8_t cube = 0;
  uint32_t layers = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  uint32_t format = 0;
  uint32_t address = 0;
  // By address, format, width, height, layers, cube, shadow, native.
  bool operator<(const ResolvedKey& o) const;
};

struct ResolvedTexture {
  std::shared_ptr<gfx::Texture> texture;
  gfx::TextureView* view_2d = nullptr;
  uint32_t host_width = 0, host_height = 0;
  uint32_t layers = 0;
  uint32_t guest_width = 0, guest_height = 0;
  uint32_t format = 0;
  float scale_x = 0, scale_y = 0;
  bool shadow = false, native = false;
  uint16_t host_format = 0;
  bool cube = false;
  uint32_t address = 0;
  uint32_t length = 0;
  bool invalidated = false;
  bool watched = false;
  uint64_t generation = 0;
  uint64_t last_used = 0;
  uint64_t last_resolve = 0;
  uint64_t content_hash = 0;
  bool packed_wanted = false;
  bool packed_valid = false;
  gfx::TextureView* view = nullptr;
  std::shared_ptr<gfx::TextureView> view_2d_ref;
  std::vector<std::shared_ptr<gfx::TextureView>> slice_targets;
  std::shared_ptr<gfx::Texture> packed_texture;
  gfx::TextureView* packed_view = nullptr;
  std::vector<std::shared_ptr<gfx::TextureView>> packed_targets;

  gfx::TextureView* SliceTarget(uint32_t layer);
  gfx::TextureView* PackedSliceTarget(gfx::RenderDevice* render_device, uint32_t layer);
};

// Whether the Xenos format's blocks are one texel high.
bool HasOneTexelHighBlocks(uint32_t format);

class ResolvedTextures {
 public:
  struct Forgotten {
    uint32_t guest_width = 0, guest_height = 0;
    uint32_t format = 0;
    uint64_t last_resolve = 0;
    uint64_t forgotten_at = 0;
    bool freed = false;
    bool reported = false;
  };
  struct PendingRange {
    uint32_t first = 0;
    uint32_t last = 0;  // inclusive
    bool cpu_write = false;
  };

  ResolvedTextures() = default;
  ~ResolvedTextures();
  ResolvedTextures(const ResolvedTextures&) = delete;
  ResolvedTextures& operator=(const ResolvedTextures&) = delete;

  void Initialize(gfx::RenderDevice* render_device, float scale_x, float scale_y);
  void set_shadow_scale(float x, float y) { shadow_scale_[0] = x, shadow_scale_[1] = y; }
  void Attach(GuestMemory* guest_memory);
  static std::pair<uint32_t, uint32_t> InvalidationCallback(void* context, uint32_t start,
                                                            uint32_t length, bool exact);
  void ApplyInvalidations();
  ResolvedTexture* GetOrCreate(uint32_t address, uint32_t format, uint32_t width, uint32_t height,
                               uint32_t layers, bool cube, bool shadow, bool native);
  ResolvedTexture* Find(uint32_t address, uint32_t format, uint32_t width, uint32_t height,
                        uint32_t layers, bool cube, bool shadow, bool native);
  void NoteResolve(ResolvedTexture& texture, uint32_t length);
  ResolvedTexture* FindNewest(uint32_t address);
  ResolvedTexture* FindNewestOfKind(uint32_t address, bool cube);
  void NoteGuestRead(uint32_t address);
  Released ReleaseUnused(uint64_t frames, uint64_t budget);
  uint64_t Bytes() const;

  uint64_t version() const { return version_; }
  uint64_t frame() const { return frame_; }
  uint32_t invalidations() const { return invalidations_; }
  uint32_t kept() const { return kept_; }
  uint32_t forgotten_reads() const { return forgotten_reads_; }
  size_t size() const { return textures_.size(); }
  // The report's counters: read, then zeroed.
  uint32_t TakeInvalidations() { return std::exchange(invalidations_, 0); }
  uint32_t TakeKept() { return std::exchange(kept_, 0); }
  uint32_t TakeForgottenReads() { return std::exchange(forgotten_reads_, 0); }
  const std::map<uint32_t, Forgotten>& forgotten() const { return forgotten_; }
  std::vector<PendingRange> PendingForTesting();

 private:
  ResolvedKey MakeKey(uint32_t address, uint32_t format, uint32_t width, uint32_t height,
                      uint32_t layers, bool cube, bool shadow, bool native) const;
  // The content hash of the guest bytes behind a texture (0 without a host view).
  uint64_t HashGuestBytes(uint32_t address, uint32_t length) const;
  ResolvedTexture* Newest(uint32_t address, int cube);

  gfx::RenderDevice* render_device_ = nullptr;
  float render_scale_[2] = {1, 1};
  float shadow_scale_[2] = {1, 1};
  std::map<ResolvedKey, ResolvedTexture> textures_;
  uint64_t generation_ = 0;
  uint64_t version_ = 1;
  uint64_t frame_ = 0;
  GuestMemory* guest_memory_ = nullptr;
  void* callback_handle_ = nullptr;
  std::mutex mutex_;
  std::vector<PendingRange> pending_;
  std::vector<PendingRange> drained_;
  std::atomic<bool> pending_flag_{false};
  uint32_t invalidations_ = 0;
  uint32_t invalidated_reports_ = 0;
  uint32_t kept_ = 0;
  uint32_t kept_reports_ = 0;
  std::map<uint32_t, Forgotten> forgotten_;
  uint32_t forgotten_reads_ = 0;
  uint32_t forgotten_reports_ = 0;
};

}  // namespace dudovu_z_orovorad
