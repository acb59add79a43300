#pragma once
// The overlay of the runtime's dialogs drawn over the presented image. This build has no
// overlay pipeline: Initialize answers false and the renderer warns that dialogs are not drawn.

#include <cstdint>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "platform/gfx/types.h"

namespace rex::ui {
class Window;
}

namespace dudovu_z_orovorad {

class Overlay {
 public:
  bool Initialize(gfx::RenderDevice* render_device, gfx::TextureFormat format) {
    (void)render_device, (void)format;
    return false;
  }
  void Present(gfx::DeviceContext* context, gfx::Texture* target, uint32_t width, uint32_t height,
               rex::ui::Window* window) {
    (void)context, (void)target, (void)width, (void)height, (void)window;
  }
};

}  // namespace dudovu_z_orovorad
