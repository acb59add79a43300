#pragma once
// Host textures for the guest's EDRAM surfaces: one HostTarget per distinct surface description
// and variant, made on first use at the variant's scale, with the single-sample and colour twins
// that alias the same EDRAM tiles, and freed after a minute unused.

#include <cstdint>
#include <map>
#include <memory>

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

}  // namespace dudovu_z_orovorad
