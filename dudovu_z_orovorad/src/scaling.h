#pragma once
// The scaling of the image into the window (bilinear, FSR 1, NIS) with sharpening. The filter
// is parsed and kept; this build has no scaling passes, so Apply answers false and the plain
// scaled blit draws the image.

#include <cstdint>
#include <string_view>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"

namespace dudovu_z_orovorad {

class Blitter;

class Scaling {
 public:
  enum Filter : uint8_t { kBilinear = 0, kFsr = 1, kNis = 2 };

  // "bilinear", "fsr" or "nis"; anything else is warned about and gives bilinear.
  static Filter ParseFilter(std::string_view text);

  void Initialize(gfx::RenderDevice* render_device, Filter filter, float sharpness) {
    (void)render_device;
    filter_ = filter;
    sharpness_ = sharpness;
  }
  bool Apply(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* source,
             uint32_t width, uint32_t height, gfx::TextureView* target, const int32_t* rect) {
    (void)context, (void)blitter, (void)source, (void)width, (void)height, (void)target;
    (void)rect;
    return false;
  }
  // Whether a pass of its own scales into the window.
  bool on() const { return false; }
  Filter filter() const { return filter_; }
  float sharpness() const { return sharpness_; }
  uint32_t TakeApplications() { return 0; }

 private:
  Filter filter_ = kBilinear;
  float sharpness_ = -1;
};

}  // namespace dudovu_z_orovorad
