#pragma once
// Test support for the present's image passes: textures made from texels, their pixels read
// back as floats (RGBA8 and RGBA16F), and a graphics system that keeps a gamma ramp.

#include <cstdint>
#include <memory>
#include <vector>

#include "dudovu_z_orovorad/src/device.h"
#include "platform/gfx/resources.h"
#include "platform/runtime/graphics_system.h"

namespace present_test {

float HalfToFloat(uint16_t h);

// A 2D texture of one mip with the given texels (none: uninitialised).
std::shared_ptr<gfx::Texture> MakeTexture(dudovu_z_orovorad::Device& device,
                                          gfx::TextureFormat format, uint32_t width,
                                          uint32_t height, const void* texels,
                                          uint32_t bytes_per_texel,
                                          gfx::BindFlags binds = gfx::BIND_RENDER_TARGET |
                                                                 gfx::BIND_SHADER_RESOURCE);
gfx::TextureView* Srv(gfx::Texture* texture);
gfx::TextureView* Rtv(gfx::Texture* texture);

// RGBA floats of every pixel, row by row (RGBA8 UNORM/BGRA8 as RGBA, or RGBA16F).
std::vector<float> ReadPixels(dudovu_z_orovorad::Device& device, gfx::Texture* texture);

// RGBA8 texels from RGBA floats (0..1).
std::vector<uint8_t> ToRgba8(const std::vector<float>& rgba);

// A graphics system that reports (or does not report) a ramp, counting its queries.
class RampSystem final : public rex::system::IGraphicsSystem {
 public:
  uint32_t SetupPresentation(rex::ui::WindowedAppContext&) override { return 0; }
  rex::ui::GraphicsProvider* provider() const override { return nullptr; }
  rex::ui::Presenter* presenter() const override { return nullptr; }
  bool QueryGammaRamp(rex::system::GammaRamp* ramp) override {
    ++queries;
    if (!reports) return false;
    *ramp = current;
    return true;
  }

  bool reports = true;
  int queries = 0;
  rex::system::GammaRamp current = rex::system::DefaultGammaRamp();
};

}  // namespace present_test
