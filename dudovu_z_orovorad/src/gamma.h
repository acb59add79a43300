#pragma once
// The title's display gamma ramp applied to the presented front buffer: the ramp the graphics
// system reports is kept in a small texture (row 0 the 256-entry table, rows 1 to 3 the
// piecewise-linear red, green and blue values) and each present draws the front buffer
// through it into an RGBA16F image, which the present step then scales into the window.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "platform/runtime/gamma_ramp.h"

namespace rex::system {
class IGraphicsSystem;
}

namespace dudovu_z_orovorad {

class Blitter;

class DisplayGamma {
 public:
  using Ramp = rex::system::GammaRamp;

  // The 256 x 4 texels of the ramp texture for a ramp.
  static void RampTexels(const Ramp& ramp, uint32_t (&texels)[4][256]);
  // The six red values of the log line: table and piecewise linear at levels 0, 32, 64, 128,
  // 192 and 255, each " n".
  static std::string TableReds(const Ramp& ramp);
  static std::string PiecewiseLinearReds(const Ramp& ramp);

  // False (with one warning) when the graphics system reports no ramp: presents go out
  // without it.
  bool Initialize(gfx::RenderDevice* render_device, rex::system::IGraphicsSystem* graphics);
  // Takes a new ramp from the graphics system and uploads it when its contents changed.
  void Update(gfx::DeviceContext* context);
  // The front buffer drawn through the ramp, or null when no ramp applies.
  gfx::TextureView* Apply(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* source,
                          uint32_t width, uint32_t height, uint32_t format, uint32_t swizzle);

  gfx::Texture* ramp_texture() const { return ramp_texture_.get(); }
  gfx::Texture* output_texture() const { return output_.get(); }

 private:
  gfx::RenderDevice* render_device_ = nullptr;
  rex::system::IGraphicsSystem* graphics_ = nullptr;
  Ramp ramp_{};
  uint64_t version_ = 0;
  bool taken_ = false;
  uint32_t logged_format_ = 0;
  bool format_logged_ = false;
  std::shared_ptr<gfx::Texture> ramp_texture_;
  std::shared_ptr<gfx::Texture> output_;
};

}  // namespace dudovu_z_orovorad
