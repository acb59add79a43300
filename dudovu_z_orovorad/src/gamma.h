#pragma once
// The title's display gamma ramp applied to the presented image. This build makes no ramp
// resources, so Apply gives no intermediate image and the frame is scaled from its source.

#include <cstdint>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"

namespace rex::system {
class IGraphicsSystem;
}

namespace dudovu_z_orovorad {

class Blitter;

class DisplayGamma {
 public:
  void Initialize(gfx::RenderDevice* render_device, rex::system::IGraphicsSystem* graphics) {
    (void)render_device, (void)graphics;
  }
  gfx::TextureView* Apply(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* source,
                          uint32_t width, uint32_t height, uint32_t format, uint32_t swizzle) {
    (void)context, (void)blitter, (void)source, (void)width, (void)height, (void)format;
    (void)swizzle;
    return nullptr;
  }
};

}  // namespace dudovu_z_orovorad
