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
struct BlitOptions;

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
  // Apply's drawing, with the ramp Update took.
  gfx::TextureView* Draw(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* source,
                         uint32_t width, uint32_t height, uint32_t format, uint32_t swizzle);
  // Whether DrawInto gives the window the same pixels as Draw and a copy of its image: the
  // ramp taken is the identity and the front buffer holds exactly the levels its form looks
  // up (8-bit texels for the table, 10-bit for the piecewise-linear form), into 8 bits.
  bool JoinsInto(gfx::TextureView* source, uint32_t format, gfx::TextureView* target) const;
  // The front buffer through the ramp straight into `rect` of `target`, a rectangle of the
  // image's own size: one pass where Draw and a copy of its image are two.
  void DrawInto(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* source,
                uint32_t width, uint32_t height, uint32_t format, uint32_t swizzle,
                gfx::TextureView* target, const int32_t* rect);
  // Whether a ramp applies at all (the graphics system reports one).
  bool active() const { return graphics_ != nullptr; }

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
  bool identity_ = false;  // the uploaded ramp is the identity in both forms

  static bool PiecewiseLinear(uint32_t format);
  // Logs a new front-buffer format and gives the blit parameters of the ramp for it.
  BlitOptions ModeFor(uint32_t width, uint32_t height, uint32_t format, uint32_t swizzle);
};

}  // namespace dudovu_z_orovorad
