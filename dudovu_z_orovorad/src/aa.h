#pragma once
// Anti-aliasing of the finished scene (FXAA or SMAA) at the title's scene resolve. The mode is
// parsed and kept; this build has no anti-aliasing passes yet, so Apply changes nothing and only
// counts its applications for the report.

#include <cstdint>
#include <string_view>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"

namespace dudovu_z_orovorad {

class Antialiasing {
 public:
  enum Mode : uint8_t { kOff = 0, kFxaa = 1, kSmaa = 2 };

  // "off", "fxaa" or "smaa"; anything else is warned about and gives SMAA.
  static Mode ParseMode(std::string_view text);
  static const char* ModeName(Mode mode);

  void Initialize(gfx::RenderDevice* render_device, Mode mode) {
    (void)render_device;
    mode_ = mode;
  }
  void Apply(gfx::DeviceContext* context, gfx::Texture* texture, gfx::TextureView* view) {
    (void)context, (void)texture, (void)view;
    ++applications_;
  }
  Mode mode() const { return mode_; }
  uint32_t TakeApplications() {
    const uint32_t n = applications_;
    applications_ = 0;
    return n;
  }

 private:
  Mode mode_ = kOff;
  uint32_t applications_ = 0;
};

}  // namespace dudovu_z_orovorad
