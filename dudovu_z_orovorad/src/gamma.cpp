/*
 * Presents the guest's front buffer through its display gamma ramp. Initialize creates a small
 * integer texture for the ramp, Update refills it when the ramp's contents change, and the draws
 * hand it to the blitter. Apply updates and draws into an image owned here; where JoinsInto
 * agrees, DrawInto writes straight to the final target instead. DrawInto neither updates nor
 * checks, so Update and JoinsInto must come first. A null graphics_ means the feature is off.
 */
#include "dudovu_z_orovorad/src/gamma.h"

#include <algorithm>
#include <cstring>

#include "dudovu_z_orovorad/src/blit.h"
#include "platform/runtime/gamma_ramp.h"
#include "platform/runtime/graphics_system.h"
#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {
namespace {

// Sample points for the log line in Update, as 8-bit levels.
constexpr uint32_t kLevels[6] = {0, 32, 64, 128, 192, 255};
// Guest formats whose front buffer goes through the piecewise-linear form.
constexpr uint32_t k_2_10_10_10 = 7;
constexpr uint32_t k_2_10_10_10_AS_16_16_16_16 = 54;

// A view may leave its format unknown, in which case the texture's own format applies.
gfx::TextureFormat Format(gfx::TextureView* view) {
  const gfx::TextureFormat format = view->GetDesc().format;
  return format != gfx::TEX_FORMAT_UNKNOWN ? format : view->GetTexture()->GetDesc().format;
}

// The sRGB variants are not included, since their conversion on read or write would change the
// values.
bool EightBit(gfx::TextureView* view) {
  const gfx::TextureFormat format = Format(view);
  return format == gfx::TEX_FORMAT_RGBA8_UNORM || format == gfx::TEX_FORMAT_BGRA8_UNORM;
}

}  // namespace

// Row 0 holds the 256-entry table; rows 1 to 3 hold the piecewise-linear entries of one channel
// each, in the first 128 texels, with the rest zero.
void DisplayGamma::RampTexels(const Ramp& ramp, uint32_t (&texels)[4][256]) {
  std::memset(texels, 0, sizeof(texels));
  std::memcpy(texels[0], ramp.table, sizeof(ramp.table));
  for (uint32_t k = 0; k < 128; ++k) {
    for (uint32_t c = 0; c < 3; ++c) texels[1 + c][k] = ramp.pwl[k][c];
  }
}

// Red sits in bits 20 to 29 of a table entry.
std::string DisplayGamma::TableReds(const Ramp& ramp) {
  std::string out;
  for (uint32_t level : kLevels) out += " " + std::to_string((ramp.table[level] >> 20) & 0x3FF);
  return out;
}

std::string DisplayGamma::PiecewiseLinearReds(const Ramp& ramp) {
  std::string out;
  for (uint32_t level : kLevels) {
    // Rescales the level to 10 bits with rounding. Level 128 becomes 514, which selects entry 64
    // (514 / 8) with remainder 2, so the result is the base plus two eighths of the delta.
    const uint32_t v = (level * 1023 + 127) / 255;
    const uint32_t value = ramp.pwl[v / 8][0];
    const double base = value & 0xFFFF;
    const double delta = value >> 16;
    // The low half of an entry is the base and the high half the rise to the next. 65472 is 1023 *
    // 64, a 10-bit maximum held in the upper bits of 16, and the result is capped at 1.
    const double linear = std::min(1.0, (base + (v % 8) * delta * 0.125) / 65472.0);
    out += " " + std::to_string(static_cast<uint32_t>(linear * 1023.0 + 0.5));
  }
  return out;
}

// On failure graphics_ is cleared, which makes Apply, Draw, Update and JoinsInto do nothing;
// callers then present without the ramp.
bool DisplayGamma::Initialize(gfx::RenderDevice* render_device,
                              rex::system::IGraphicsSystem* graphics) {
  render_device_ = render_device;
  graphics_ = graphics;
  if (!graphics_ || !graphics_->QueryGammaRamp(&ramp_)) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] the graphics system does not report the display gamma ramp "
                 "(SDK patch 0004 missing): presenting without it");
    graphics_ = nullptr;
    return false;
  }
  gfx::TextureDesc desc;
  desc.name = "DudovuZOrovorad display gamma ramp";
  desc.width = 256;
  desc.height = 4;
  // An integer format hands the packed 10-bit and 16-bit fields to the shader bit for bit, with no
  // conversion or filtering.
  desc.format = gfx::TEX_FORMAT_R32_UINT;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
  ramp_texture_ = render_device_ ? render_device_->CreateTexture(desc) : nullptr;
  if (!ramp_texture_) {
    graphics_ = nullptr;
    return false;
  }
  return true;
}

void DisplayGamma::Update(gfx::DeviceContext* context) {
  Ramp latest;
  if (!graphics_ || !graphics_->QueryGammaRamp(&latest)) return;
  // taken_ forces the first upload even if the reported version equals the initial version_;
  // Initialize has read the ramp by then but not uploaded it.
  if (taken_ && latest.version == version_) return;
  // The version can move while the contents stay the same. Only the number is recorded then,
  // saving the upload and the log line.
  if (taken_ && std::memcmp(latest.table, ramp_.table, sizeof(ramp_.table)) == 0 &&
      std::memcmp(latest.pwl, ramp_.pwl, sizeof(ramp_.pwl)) == 0) {
    ramp_ = latest;
    version_ = latest.version;
    return;
  }
  ramp_ = latest;
  version_ = latest.version;
  taken_ = true;
  const Ramp identity = rex::system::DefaultGammaRamp();
  // Both forms must equal the default ramp, because the front buffer format that picks one of them
  // may change later. JoinsInto depends on this flag.
  identity_ = std::memcmp(ramp_.table, identity.table, sizeof(ramp_.table)) == 0 &&
              std::memcmp(ramp_.pwl, identity.pwl, sizeof(ramp_.pwl)) == 0;
  uint32_t texels[4][256];
  RampTexels(ramp_, texels);
  gfx::Box box;
  box.max_x = 256;
  box.max_y = 4;
  gfx::TextureSubResData data;
  data.data = texels;
  data.stride = 256 * sizeof(uint32_t);
  context->UpdateTexture(ramp_texture_.get(), 0, 0, box, data,
                         gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                         gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] display gamma ramp {} (version {}); red at 0, 32, 64, 128, "
               "192, 255 of 255, out of 1023: table{}, piecewise linear{}",
               version_ != 0 ? "written by the guest" : "at its default", version_,
               TableReds(ramp_), PiecewiseLinearReds(ramp_));
}

bool DisplayGamma::PiecewiseLinear(uint32_t format) {
  return format == k_2_10_10_10 || format == k_2_10_10_10_AS_16_16_16_16;
}

// Needs a successful Initialize, since it uses the ramp texture unchecked. The format is logged on
// first use and on each change, not per frame.
BlitOptions DisplayGamma::ModeFor(uint32_t width, uint32_t height, uint32_t format,
                                  uint32_t swizzle) {
  const bool piecewise_linear = PiecewiseLinear(format);
  if (!format_logged_ || format != logged_format_) {
    format_logged_ = true;
    logged_format_ = format;
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] front buffer format {} ({}x{}): presented through the {}",
                 format, width, height,
                 piecewise_linear ? "piecewise linear gamma ramp" : "256-entry gamma table");
  }
  BlitOptions options;
  options.swizzle = static_cast<int32_t>(swizzle);
  options.ramp = ramp_texture_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
  options.gamma_mode = piecewise_linear ? 1 : 0;
  return options;
}

gfx::TextureView* DisplayGamma::Apply(gfx::DeviceContext* context, Blitter& blitter,
                                      gfx::TextureView* source, uint32_t width, uint32_t height,
                                      uint32_t format, uint32_t swizzle) {
  // Checked before Update as well as in Draw, so a rejected frame uploads nothing.
  if (width == 0 || height == 0 || !source || !graphics_) return nullptr;
  Update(context);
  return Draw(context, blitter, source, width, height, format, swizzle);
}

// The returned view belongs to output_: the next draw overwrites its contents, and a draw of
// another size replaces the texture.
gfx::TextureView* DisplayGamma::Draw(gfx::DeviceContext* context, Blitter& blitter,
                                     gfx::TextureView* source, uint32_t width, uint32_t height,
                                     uint32_t format, uint32_t swizzle) {
  if (width == 0 || height == 0 || !source || !graphics_) return nullptr;
  if (!output_ || output_->GetDesc().width != width || output_->GetDesc().height != height) {
    // The old image is released before its successor is created. If creation fails, output_ stays
    // null and the next call tries again.
    output_.reset();
    gfx::TextureDesc desc;
    desc.name = "DudovuZOrovorad front buffer after the gamma ramp";
    desc.width = width;
    desc.height = height;
    desc.format = gfx::TEX_FORMAT_RGBA16_FLOAT;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    output_ = render_device_->CreateTexture(desc);
    if (!output_) return nullptr;
  }
  const BlitOptions options = ModeFor(width, height, format, swizzle);
  // The same rectangle serves as source and destination, so the image is drawn at its own size.
  const int32_t rect[4] = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  blitter.Blit(context, source, Blitter::kGamma, rect,
               output_->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET), rect, options);
  return output_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
}

// Tells whether the intermediate image can be skipped. That takes a default ramp, an 8-bit target
// and a source whose format suits the guest format: RGB10A2 for the piecewise-linear form, 8-bit
// for the table. It is false until Update has found the default ramp.
bool DisplayGamma::JoinsInto(gfx::TextureView* source, uint32_t format,
                             gfx::TextureView* target) const {
  if (!graphics_ || !identity_ || !source || !target || !EightBit(target)) return false;
  return PiecewiseLinear(format) ? Format(source) == gfx::TEX_FORMAT_RGB10A2_UNORM
                                 : EightBit(source);
}

void DisplayGamma::DrawInto(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* source,
                            uint32_t width, uint32_t height, uint32_t format, uint32_t swizzle,
                            gfx::TextureView* target, const int32_t* rect) {
  BlitOptions options = ModeFor(width, height, format, swizzle);
  // The identity table gives back, within half a 10-bit step, the 8-bit level it looks up:
  // from 8-bit texels into an 8-bit target the lookups change no pixel. The piecewise-linear
  // form keeps them, rounded as the RGBA16F image would hold them.
  if (!PiecewiseLinear(format)) options.gamma_mode = 2;
  options.gamma_to_half = true;
  // The source is the whole front buffer while the target rectangle is the caller's, so the two
  // may differ in size.
  const int32_t from[4] = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  blitter.Blit(context, source, Blitter::kGamma, from, target, rect, options);
}

}  // namespace dudovu_z_orovorad
