/*
 * Translates guest register words into host draw state: viewport, scissor, depth and colour masks,
 * memory export ranges and the parameters of resolves from EDRAM to guest memory. The functions
 * keep no state between calls and read what they need from the register file. For a resolve,
 * GetResolveInfo must succeed first; it uses ComputeScissor and packs a ResolveInfo, from which
 * GetCopyShader picks the compute shader, its constants and the group counts. The two overloads at
 * the end read the current settings and forward to the versions that take them as arguments.
 */
#include "sdk/src/graphics/util/draw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "sdk/src/graphics/flags.h"
#include "sdk/src/graphics/formats.h"
#include "sdk/src/graphics/gpu_log.h"
#include "sdk/src/graphics/pipeline/texture/layout.h"

namespace rex::graphics::draw_util {
namespace {

// RB_MODECONTROL bits 0-2.
constexpr uint32_t kEdramModeColorDepth = 4;

uint32_t EdramMode(const GpuRegisters& regs) { return regs[reg::RB_MODECONTROL] & 0x7; }
// Modes 4 (color and depth) and 5 (depth only).
bool EdramModeHasDepth(const GpuRegisters& regs) {
  return ((regs[reg::RB_MODECONTROL] >> 1) & 0x3) == 2;
}

// Moves bit 14 up to the sign bit and shifts back arithmetically: 0x7FFF becomes -1 and 0x4000
// becomes -16384.
int32_t SignExtend15(uint32_t value) { return int32_t(value << 17) >> 17; }
int32_t WindowOffsetX(const GpuRegisters& regs) {
  return SignExtend15(regs[reg::PA_SC_WINDOW_OFFSET] & 0x7FFF);
}
int32_t WindowOffsetY(const GpuRegisters& regs) {
  return SignExtend15((regs[reg::PA_SC_WINDOW_OFFSET] >> 16) & 0x7FFF);
}

// Clamps to [0, max]; a NaN from guest registers becomes 0.
float ClampNonNegative(float value, float max) {
  // The negated comparison is also true for NaN, so NaN and negative values share this exit.
  // Positive infinity ends at max.
  if (!(value > 0.0f)) return 0.0f;
  return value < max ? value : max;
}

constexpr uint32_t kColorInfoRegisters[4] = {reg::RB_COLOR_INFO, reg::RB_COLOR1_INFO,
                                             reg::RB_COLOR2_INFO, reg::RB_COLOR3_INFO};

// A zero entry makes the component mask (1 << 0) - 1 = 0, so a target with such a format counts as
// not written.
constexpr uint32_t kColorComponentCounts[16] = {4, 4, 4, 4, 2, 4, 2, 4, 0, 0, 4, 0, 4, 0, 1, 2};

uint32_t ColorTargetFormat(const GpuRegisters& regs, uint32_t target) {
  return (regs[kColorInfoRegisters[target]] >> 16) & 0xF;
}

// These formats take twice the EDRAM tiles of the others, which is why GetResolveInfo doubles the
// pitch and the tile offset for them.
bool IsColorFormat64bpp(uint32_t format) { return format == 5 || format == 7 || format == 15; }

// Float to 16.8 fixed point by the Direct3D 11 conversion rules: NaN gives 0, values beyond the
// range saturate, everything else rounds to nearest with ties to even.
int32_t FloatToD3D11Fixed16p8(float value) {
  if (std::isnan(value)) return 0;
  constexpr int32_t kMax = (1 << 23) - 1, kMin = -(1 << 23);
  double scaled = double(value) * 256.0;  // exact
  // The limits are tested in double before the conversion, because converting an out-of-range or
  // infinite value to int32_t is undefined.
  if (scaled >= double(kMax)) return kMax;
  if (scaled <= double(kMin)) return kMin;
  // Floor also works for negative input. A scaled 128.5 stays at the even 128 and 129.5 becomes
  // 130; -0.5 has floor -1 and fraction 0.5, and as -1 is odd it goes up to 0.
  double floor = std::floor(scaled);
  double fraction = scaled - floor;
  int32_t result = int32_t(floor);
  if (fraction > 0.5 || (fraction == 0.5 && (result & 1))) ++result;
  return result;
}

// For 0x11223344, mode 1 gives 0x22114433, mode 2 gives 0x44332211 and mode 3 gives 0x33441122.
uint32_t GpuSwap32(uint32_t value, uint32_t endian) {
  switch (endian) {
    case 1:  // bytes within 16-bit halves
      return ((value & 0x00FF00FF) << 8) | ((value >> 8) & 0x00FF00FF);
    case 2:  // all four bytes
      return ((value & 0xFF) << 24) | ((value & 0xFF00) << 8) | ((value >> 8) & 0xFF00) |
             (value >> 24);
    case 3:  // 16-bit halves exchanged
      return (value << 16) | (value >> 16);
    default:
      return value;
  }
}

// Indexed by the value of ResolveCopyShader, so the order must match that enum. The first four
// entries also follow the formula in GetCopyShader: twice the 64bpp flag plus the 4x MSAA flag.
constexpr ResolveCopyShaderInfo kCopyShaders[9] = {
    {"Resolve Copy Fast 32bpp 1x/2xMSAA", {0, 4, 4}, 6, 3},
    {"Resolve Copy Fast 32bpp 4xMSAA", {0, 4, 4}, 6, 3},
    {"Resolve Copy Fast 64bpp 1x/2xMSAA", {0, 4, 4}, 5, 3},
    {"Resolve Copy Fast 64bpp 4xMSAA", {0, 3, 4}, 5, 3},
    {"Resolve Copy Full 8bpp", {1, 2, 3}, 6, 3},
    {"Resolve Copy Full 16bpp", {1, 2, 3}, 5, 3},
    {"Resolve Copy Full 32bpp", {1, 2, 4}, 5, 3},
    {"Resolve Copy Full 64bpp", {1, 2, 4}, 5, 3},
    {"Resolve Copy Full 128bpp", {1, 2, 4}, 4, 3},
};

}  // namespace

// The mask keeps the index inside the 16 entries whatever the caller passes.
uint32_t ColorTargetComponentCount(uint32_t color_format) {
  return kColorComponentCounts[color_format & 0xF];
}

// False means that no pixel can come out of the draw. True only means that none of these tests
// ruled it out.
bool DrawMayRasterize(const GpuRegisters& regs, bool primitive_polygonal) {
  if (!EdramModeHasDepth(regs)) return false;
  if (((regs[reg::SQ_PROGRAM_CNTL] >> 24) & 0x7) == 0x7) return false;  // vertex export mode
  if (!(regs[reg::RB_SURFACE_INFO] & 0x3FFF)) return false;
  // With both faces culled no polygon is left. Other primitives have no faces to cull, so the test
  // is limited to polygons.
  if (primitive_polygonal && (regs[reg::PA_SU_SC_MODE_CNTL] & 0x3) == 0x3) return false;
  return true;
}

uint32_t GetEffectiveDepthControl(const GpuRegisters& regs) {
  if (!EdramModeHasDepth(regs)) return 0;
  // Bit 1 is the test enable, bit 2 the write enable and bits 4-6 the function. A value of 0x72
  // therefore becomes 0x70, while 0x76, which also writes, stays as it is.
  uint32_t depth_control = regs[reg::RB_DEPTHCONTROL];
  // Test on, write off, function always: the test has no effect.
  if ((depth_control & 0x76) == 0x72) depth_control &= ~0x6u;
  return depth_control;
}

// Reduces the separate front and back offsets to one pair. The front pair wins when it is enabled
// and front faces are not culled.
void GetPolygonOffset(const GpuRegisters& regs, bool primitive_polygonal, float& scale_out,
                      float& offset_out) {
  const uint32_t mode = regs[reg::PA_SU_SC_MODE_CNTL];
  float scale = 0.0f, offset = 0.0f;
  if (primitive_polygonal) {
    if ((mode & (1 << 11)) && !(mode & 1)) {
      scale = regs.GetFloat(reg::PA_SU_POLY_OFFSET_FRONT_SCALE);
      offset = regs.GetFloat(reg::PA_SU_POLY_OFFSET_FRONT_OFFSET);
    }
    // The back pair is used only while both values are still zero, so it never replaces a front
    // offset that has an effect.
    if ((mode & (1 << 12)) && !(mode & 2) && scale == 0.0f && offset == 0.0f) {
      scale = regs.GetFloat(reg::PA_SU_POLY_OFFSET_BACK_SCALE);
      offset = regs.GetFloat(reg::PA_SU_POLY_OFFSET_BACK_OFFSET);
    }
  } else if (mode & (1 << 13)) {
    // Primitives that are not polygons have their own enable bit but share the front registers.
    scale = regs.GetFloat(reg::PA_SU_POLY_OFFSET_FRONT_SCALE);
    offset = regs.GetFloat(reg::PA_SU_POLY_OFFSET_FRONT_OFFSET);
  }
  scale_out = scale;
  offset_out = offset;
}

bool PixelShaderHasEffect(const ShaderFacts& pixel_shader, const GpuRegisters& regs,
                          bool count_memexport_as_effect) {
  // Outside color-and-depth mode the answer is no, even for a shader that kills pixels or exports
  // memory.
  if (EdramMode(regs) != kEdramModeColorDepth) return false;
  if (pixel_shader.kills_pixels || pixel_shader.writes_depth ||
      (count_memexport_as_effect && pixel_shader.memexport_data_written)) {
    return true;
  }
  const uint32_t written = pixel_shader.color_targets_written & 0xF;
  const uint32_t color_control = regs[reg::RB_COLORCONTROL];
  // Both alpha features use the output to target 0, so they matter only when the shader writes it.
  // Function 7 always passes and does not count as a test.
  if ((written & 1) &&
      ((color_control & (1 << 4)) || ((color_control & (1 << 3)) && (color_control & 7) != 7))) {
    return true;  // alpha to mask or an alpha test
  }
  const uint32_t color_mask = regs[reg::RB_COLOR_MASK];
  for (uint32_t i = 0; i < 4; ++i) {
    if (!(written & (1u << i))) continue;
    uint32_t components = ColorTargetComponentCount(ColorTargetFormat(regs, i));
    // Mask bits for components the format lacks are ignored: with a two-component format the
    // present bits are 0x3, so a nibble of 0xC writes nothing.
    if ((color_mask >> (4 * i)) & ((1u << components) - 1)) return true;
  }
  return false;
}

// Produces a host rectangle plus an NDC scale and offset that carry guest positions onto it. The
// rectangle is clamped and whole-pixel, so the NDC pair makes up for what the guest viewport loses
// there. Both resolution scales must be non-zero, as they are divisors.
void ComputeViewport(const GpuRegisters& regs, uint32_t draw_resolution_scale_x,
                     uint32_t draw_resolution_scale_y, bool origin_bottom_left, uint32_t x_max,
                     uint32_t y_max, bool allow_reverse_z, uint32_t effective_depth_control,
                     bool convert_z_to_float24, bool halve_z_range, bool pixel_shader_writes_depth,
                     bool half_pixel_offset, ViewportInfo& viewport_out) {
  const uint32_t vte = regs[reg::PA_CL_VTE_CNTL];
  const bool scale_enabled[3] = {bool(vte & 1), bool(vte & 4), bool(vte & 16)};
  // A disabled scale reads as 1 and a disabled offset as 0, so the later formulas need no special
  // case for them.
  const float guest_scale[3] = {scale_enabled[0] ? regs.GetFloat(reg::PA_CL_VPORT_XSCALE) : 1.0f,
                                scale_enabled[1] ? regs.GetFloat(reg::PA_CL_VPORT_YSCALE) : 1.0f,
                                scale_enabled[2] ? regs.GetFloat(reg::PA_CL_VPORT_ZSCALE) : 1.0f};
  const float guest_offset[3] = {(vte & 2) ? regs.GetFloat(reg::PA_CL_VPORT_XOFFSET) : 0.0f,
                                 (vte & 8) ? regs.GetFloat(reg::PA_CL_VPORT_YOFFSET) : 0.0f,
                                 (vte & 32) ? regs.GetFloat(reg::PA_CL_VPORT_ZOFFSET) : 0.0f};

  float added_offset[2] = {0.0f, 0.0f};
  if (regs[reg::PA_SU_SC_MODE_CNTL] & (1 << 16)) {
    added_offset[0] += float(WindowOffsetX(regs));
    added_offset[1] += float(WindowOffsetY(regs));
  }
  // The shift is applied only when the caller asks for it and bit 0 of PA_SU_VTX_CNTL is clear.
  if (half_pixel_offset && !(regs[reg::PA_SU_VTX_CNTL] & 1)) {
    added_offset[0] += 0.5f;
    added_offset[1] += 0.5f;
  }

  const uint32_t scale[2] = {draw_resolution_scale_x, draw_resolution_scale_y};
  // The limits arrive in host pixels. The work is done in guest pixels and multiplied at the end,
  // so the rectangle always starts and ends on a multiple of the resolution scale.
  const uint32_t unscaled_max[2] = {x_max / draw_resolution_scale_x,
                                    y_max / draw_resolution_scale_y};
  uint32_t host_offset[2], host_size[2];
  float ndc_scale[3], ndc_offset[3];
  float z_min, z_max;
  const uint32_t clip_control = regs[reg::PA_CL_CLIP_CNTL];
  const bool clip_space_z_from_0 = clip_control & (1 << 19);

  if (clip_control & (1 << 16)) {
    // Clipping disabled: positions are in window coordinates already.
    for (uint32_t i = 0; i < 2; ++i) {
      const uint32_t extent = std::min(unscaled_max[i], 8192u);
      host_offset[i] = 0;
      host_size[i] = extent * scale[i];
      // With extent 8192, guest scale 1 and no offsets, x = 0 maps to -1 and x = 4096 maps to 0.
      const float inv_half_extent = 2.0f / float(extent);
      ndc_scale[i] = guest_scale[i] * inv_half_extent;
      ndc_offset[i] = (guest_offset[i] - float(extent) * 0.5f + added_offset[i]) * inv_half_extent;
    }
    ndc_scale[2] = guest_scale[2];
    ndc_offset[2] = guest_offset[2];
    z_min = 0.0f;
    z_max = 1.0f;
  } else {
    for (uint32_t i = 0; i < 2; ++i) {
      const float center = guest_offset[i] + added_offset[i];
      // A negative guest scale mirrors the axis but still spans a positive size. Its sign is kept
      // in ndc_scale further down.
      const float half_size = scale_enabled[i] ? std::abs(guest_scale[i]) : 1.0f;
      const float max = float(unscaled_max[i]);
      // Both edges are clamped and then cut to whole pixels. For center 100.5 and half size 50
      // they are 50 and 150, and ndc_offset becomes 2 * (100.5 - 100) / 100 = 0.01 to restore the
      // lost half pixel.
      const uint32_t low = uint32_t(ClampNonNegative(center - half_size, max));
      const uint32_t high = uint32_t(ClampNonNegative(center + half_size, max));
      host_offset[i] = low * scale[i];
      host_size[i] = (high - low) * scale[i];
      // An empty axis gets size 0 and a neutral transform, since the formulas below would divide
      // by zero.
      if (high == low) {
        ndc_scale[i] = 1.0f;
        ndc_offset[i] = 0.0f;
      } else {
        const float w = float(high - low);
        ndc_scale[i] = 2.0f * guest_scale[i] / w;
        ndc_offset[i] = 2.0f * (center - (float(low) + w * 0.5f)) / w;
      }
    }
    // Depth written by the pixel shader does not come from the viewport transform, so the range is
    // left fully open and the guest z scale and offset are not used.
    if (pixel_shader_writes_depth) {
      z_min = 0.0f;
      z_max = 1.0f;
      ndc_scale[2] = clip_space_z_from_0 ? 1.0f : 0.5f;
      ndc_offset[2] = clip_space_z_from_0 ? 0.0f : 0.5f;
    } else {
      if (clip_space_z_from_0) {
        z_min = guest_offset[2];
        z_max = guest_offset[2] + guest_scale[2];
        ndc_scale[2] = 1.0f;
        ndc_offset[2] = 0.0f;
      } else {
        // With clip z from -1 to 1 the ends are the offset minus and plus the scale, so 0.5 and
        // 0.5 give 0 to 1. The NDC pair then maps -1..1 to 0..1.
        z_min = guest_offset[2] - guest_scale[2];
        z_max = guest_offset[2] + guest_scale[2];
        ndc_scale[2] = 0.5f;
        ndc_offset[2] = 0.5f;
      }
      z_min = ClampNonNegative(z_min, 1.0f);
      z_max = ClampNonNegative(z_max, 1.0f);
      // For hosts that need z_min <= z_max the ends are swapped and z is replaced by 1 - z. The
      // pair 0.5, 0.5 becomes -0.5, 0.5, so -1 now maps to 1 and 1 maps to 0, and the resulting
      // depth is unchanged.
      if (z_min > z_max && !allow_reverse_z) {
        std::swap(z_min, z_max);
        ndc_scale[2] = -ndc_scale[2];
        ndc_offset[2] = 1.0f - ndc_offset[2];
      }
    }
  }

  // Applies only with the depth test on and bit 16 of RB_DEPTH_INFO selecting float depth.
  // Rounding comes before halving because it works on guest depth values.
  if ((effective_depth_control & 2) && (regs[reg::RB_DEPTH_INFO] & (1 << 16))) {
    // 20e4 depth: the range ends the host can represent exactly.
    if (convert_z_to_float24) {
      z_min = UnpackFloat20e4(PackFloat20e4(z_min, true));
      z_max = UnpackFloat20e4(PackFloat20e4(z_max, true));
    }
    if (halve_z_range) {
      z_min *= 0.5f;
      z_max *= 0.5f;
    }
  }

  // Only the NDC mapping is mirrored; y_offset keeps the value computed above.
  if (origin_bottom_left) {
    ndc_scale[1] = -ndc_scale[1];
    ndc_offset[1] = -ndc_offset[1];
  }

  viewport_out.x_offset = host_offset[0];
  viewport_out.y_offset = host_offset[1];
  viewport_out.width = host_size[0];
  viewport_out.height = host_size[1];
  viewport_out.z_min = z_min;
  viewport_out.z_max = z_max;
  for (uint32_t i = 0; i < 3; ++i) {
    viewport_out.ndc_scale[i] = ndc_scale[i];
    viewport_out.ndc_offset[i] = ndc_offset[i];
  }
}

// Intersects the window scissor with the screen scissor. The result is never negative in position
// or size; scissors that do not meet give a zero size.
void ComputeScissor(const GpuRegisters& regs, Scissor& scissor_out, bool clamp_to_surface_pitch) {
  const uint32_t tl = regs[reg::PA_SC_WINDOW_SCISSOR_TL];
  const uint32_t br = regs[reg::PA_SC_WINDOW_SCISSOR_BR];
  int32_t left = int32_t(tl & 0x3FFF), top = int32_t((tl >> 16) & 0x3FFF);
  int32_t right = int32_t(br & 0x3FFF), bottom = int32_t((br >> 16) & 0x3FFF);
  // Bit 31 of the top-left word switches the window offset off. The screen scissor below is not
  // moved by it in either case.
  if (!(tl & (1u << 31))) {
    const int32_t x = WindowOffsetX(regs), y = WindowOffsetY(regs);
    left += x;
    right += x;
    top += y;
    bottom += y;
  }
  const uint32_t screen_tl = regs[reg::PA_SC_SCREEN_SCISSOR_TL];
  const uint32_t screen_br = regs[reg::PA_SC_SCREEN_SCISSOR_BR];
  left = std::max(left, SignExtend15(screen_tl & 0x7FFF));
  top = std::max(top, SignExtend15((screen_tl >> 16) & 0x7FFF));
  right = std::min(right, SignExtend15(screen_br & 0x7FFF));
  bottom = std::min(bottom, SignExtend15((screen_br >> 16) & 0x7FFF));
  if (clamp_to_surface_pitch) {
    // Limits x to the surface pitch on request. GetResolveInfo passes false because it compares
    // with the pitch itself and logs the excess.
    const int32_t pitch = int32_t(regs[reg::RB_SURFACE_INFO] & 0x3FFF);
    left = std::min(left, pitch);
    right = std::min(right, pitch);
  }
  left = std::max(left, 0);
  top = std::max(top, 0);
  // Comes after left and top have been raised to 0, so the unsigned sizes cannot wrap: left 100
  // and right 40 give width 0.
  right = std::max(right, left);
  bottom = std::max(bottom, top);
  scissor_out.left = uint32_t(left);
  scissor_out.top = uint32_t(top);
  scissor_out.width = uint32_t(right - left);
  scissor_out.height = uint32_t(bottom - top);
}

uint32_t GetEffectiveColorMask(const GpuRegisters& regs, uint32_t pixel_shader_color_targets) {
  if (EdramMode(regs) != kEdramModeColorDepth) return 0;
  const uint32_t color_mask = regs[reg::RB_COLOR_MASK];
  uint32_t result = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (!(pixel_shader_color_targets & (1u << i))) continue;
    const uint32_t components = ColorTargetComponentCount(ColorTargetFormat(regs, i));
    // For a two-component format present is 0x3. A guest nibble of 0x1 becomes 0x1 | 0xC = 0xD,
    // while a nibble with no present bits stays 0 and leaves the target out.
    const uint32_t present = (1u << components) - 1;
    const uint32_t mask = (color_mask >> (4 * i)) & present;
    // Components the format lacks are written too, so the host may use a full write mask.
    if (mask) result |= (mask | (0xF & ~present)) << (4 * i);
  }
  return result;
}

// There is no range check, so the value must name a table entry. GetCopyShader returns before this
// lookup when it has no shader.
const ResolveCopyShaderInfo& GetResolveCopyShaderInfo(ResolveCopyShader shader) {
  return kCopyShaders[uint32_t(shader)];
}

// Works in stages: read the rectangle from guest memory, clip and align it, normalise the sample
// choice, locate the destination, then pack the EDRAM side. On false the other fields of info_out
// are not all filled and must not be used.
bool GetResolveInfo(const GpuRegisters& regs, std::span<const uint8_t> physical_memory,
                    uint32_t draw_resolution_scale_x, uint32_t draw_resolution_scale_y,
                    const ResolveOptions& options, ResolveInfo& info_out) {
  spdlog::logger& log = GpuLogger();
  // Cleared before the first check, so a failed call leaves an empty area.
  info_out.area.value = 0;
  info_out.height_div_8 = 0;
  const uint32_t copy_control = regs[reg::RB_COPY_CONTROL];
  info_out.copy_control = copy_control;
  const uint32_t copy_command = (copy_control >> 20) & 0x3;
  if (copy_command == 2 || copy_command == 3) {
    log.error("Unsupported resolve copy command {}. Report the game to Lumetra developers",
              copy_command);
    return false;
  }

  // The rectangle: three vertices in the first vertex fetch constant's buffer.
  const uint32_t fetch0 = regs[reg::SHADER_CONSTANT_FETCH_00_0];
  const uint32_t fetch1 = regs[reg::SHADER_CONSTANT_FETCH_00_1];
  // The size must be six words, which is three vertices of two floats or 24 bytes.
  if ((fetch0 & 0x3) != 3 || ((fetch1 >> 2) & 0xFFFFFF) != 6) {
    log.error("Unsupported resolve vertex buffer format");
    return false;
  }
  const uint32_t vertex_address = fetch0 & 0x1FFFFFFC;
  // The size is compared first so that subtracting 24 cannot wrap. The last word read then still
  // lies inside the span.
  if (physical_memory.size() < 24 || vertex_address > physical_memory.size() - 24) {
    log.error("Resolve vertex buffer at 0x{:08X} is outside guest memory", vertex_address);
    return false;
  }
  const bool half_pixel_in_vertices = !(regs[reg::PA_SU_VTX_CNTL] & 1);
  int32_t fixed[6];
  for (uint32_t i = 0; i < 6; ++i) {
    uint32_t word;
    std::memcpy(&word, physical_memory.data() + vertex_address + 4 * i, sizeof(word));
    float coordinate = std::bit_cast<float>(GpuSwap32(word, fetch1 & 0x3));
    // Depends only on the guest register and not on options.half_pixel_offset, because the covered
    // area has to be the guest's.
    if (half_pixel_in_vertices) coordinate += 0.5f;
    fixed[i] = FloatToD3D11Fixed16p8(coordinate);
  }
  // Rounds to the nearest pixel with exact halves going down: 10.5 is 2688 and gives 10, while
  // 2689 gives 11. A left edge on the center of pixel 10 thus still includes that pixel.
  auto to_pixels = [](int32_t v) { return (v + 127) >> 8; };
  // Three corners fix the rectangle, and taking the minimum and maximum makes the vertex order
  // irrelevant.
  int32_t left = to_pixels(std::min({fixed[0], fixed[2], fixed[4]}));
  int32_t right = to_pixels(std::max({fixed[0], fixed[2], fixed[4]}));
  int32_t top = to_pixels(std::min({fixed[1], fixed[3], fixed[5]}));
  int32_t bottom = to_pixels(std::max({fixed[1], fixed[3], fixed[5]}));
  if (regs[reg::PA_SU_SC_MODE_CNTL] & (1 << 16)) {
    const int32_t x = WindowOffsetX(regs), y = WindowOffsetY(regs);
    left += x;
    right += x;
    top += y;
    bottom += y;
  }
  Scissor scissor;
  ComputeScissor(regs, scissor, false);
  const int32_t scissor_left = int32_t(scissor.left), scissor_top = int32_t(scissor.top);
  const int32_t scissor_right = int32_t(scissor.left + scissor.width);
  const int32_t scissor_bottom = int32_t(scissor.top + scissor.height);
  // std::clamp needs its lower bound not above its upper one, which ComputeScissor guarantees by
  // never returning a negative size.
  left = std::clamp(left, scissor_left, scissor_right);
  right = std::clamp(right, scissor_left, scissor_right);
  top = std::clamp(top, scissor_top, scissor_bottom);
  bottom = std::clamp(bottom, scissor_top, scissor_bottom);
  // Grows the area outward to multiples of 8, because the packed fields count in units of 8
  // pixels: 13 to 27 becomes 8 to 32.
  left &= ~7;
  top &= ~7;
  right = (right + 7) & ~7;
  bottom = (bottom + 7) & ~7;

  const uint32_t surface_info = regs[reg::RB_SURFACE_INFO];
  const uint32_t msaa = (surface_info >> 16) & 0x3;
  if (msaa == 3) {
    log.error("{}x MSAA requested by the guest in a resolve, Xenos only supports up to 4x", 8);
    return false;
  }
  // Dropping the low three bits keeps a clipped edge on a multiple of 8; a pitch of 1284 clips at
  // 1280.
  const int32_t surface_pitch = int32_t(surface_info & 0x3FF8);
  if (right > surface_pitch) {
    log.error("Resolve region {} <= x < {} is outside the surface pitch {}", left, right,
              surface_pitch);
    // A region that is too wide is cut rather than refused. One that starts beyond the pitch
    // becomes empty and fails below.
    left = std::min(left, surface_pitch);
    right = std::min(right, surface_pitch);
  }
  // The limit is 2047 * 8, so a cut bottom edge stays aligned to 8 relative to top.
  constexpr int32_t kMaxHeight = 16376;
  if (bottom - top > kMaxHeight) {
    log.error("Resolve region {} <= y < {} is taller than {}", top, bottom, kMaxHeight);
    bottom = top + kMaxHeight;
  }
  if (right <= left || bottom <= top) {
    log.error("Resolve region is empty");
    return false;
  }
  const uint32_t width = uint32_t(right - left), height = uint32_t(bottom - top);
  info_out.height_div_8 = height >> 3;

  // Sample selection, normalised for the sample count and the source.
  const bool is_depth = copy_control & (1 << 2);
  const uint32_t sample_select = (copy_control >> 4) & 0x7;
  uint32_t sample_select_used = sample_select;
  if (msaa == 0) {
    sample_select_used = 0;
  } else if (msaa == 1) {
    // With two samples, 2 and 3 repeat 0 and 1, and everything from 4 up is treated as 4. Depth
    // does not keep 4 and falls back to sample 0.
    if (sample_select_used == 2) {
      sample_select_used = 0;
    } else if (sample_select_used == 3) {
      sample_select_used = 1;
    } else if (sample_select_used >= 4) {
      sample_select_used = 4;
    }
    if (is_depth && sample_select_used == 4) sample_select_used = 0;
  } else {
    sample_select_used = std::min(sample_select_used, 6u);
    // Depth with four samples has to end at a single sample: 5 becomes 2, and 4 or 6 becomes 0.
    if (is_depth && sample_select_used >= 4) sample_select_used = sample_select_used == 5 ? 2 : 0;
  }
  // An odd selection is only reported; the resolve goes on with the normalised value.
  if (sample_select_used != sample_select) {
    log.warn("Incorrect resolve sample selected for {}-sample {}: {}, treating like {}", 1u << msaa,
             is_depth ? "depth" : "color", sample_select, sample_select_used);
  }

  const uint32_t copy_dest_info = regs[reg::RB_COPY_DEST_INFO];
  const uint32_t depth_info = regs[reg::RB_DEPTH_INFO];
  uint32_t dest_format;
  if (is_depth) {
    // For depth the destination format follows the depth buffer's own format, and the format field
    // of RB_COPY_DEST_INFO is not consulted.
    dest_format =
        uint32_t((depth_info >> 16) & 1 ? TextureFormat::k_24_8_FLOAT : TextureFormat::k_24_8);
  } else {
    dest_format = (copy_dest_info >> 7) & 0x3F;
    uint32_t substitute = 0xFFFFFFFF;
    if (dest_format == uint32_t(TextureFormat::k_8_A) ||
        dest_format == uint32_t(TextureFormat::k_8_B)) {
      substitute = uint32_t(TextureFormat::k_8);
    } else if (dest_format == uint32_t(TextureFormat::k_8_8_8_8_A)) {
      substitute = uint32_t(TextureFormat::k_8_8_8_8);
    }
    if (substitute != 0xFFFFFFFF) {
      log.warn(
          "Resolving to format {}, which is untested - treating like {}. Report the game to "
          "Lumetra developers!",
          GetTextureFormatInfo(dest_format)->name, GetTextureFormatInfo(substitute)->name);
    }
  }

  const uint32_t dest_pitch = regs[reg::RB_COPY_DEST_PITCH] & 0x3FFF;
  const uint32_t dest_height = (regs[reg::RB_COPY_DEST_PITCH] >> 16) & 0x3FFF;
  // Pitch and height are stored in units of 32 texels, rounded up: 1280 by 720 gives 40 and 23,
  // with the height starting at bit 10.
  uint32_t layout = ((dest_pitch + 31) >> 5) | (((dest_height + 31) >> 5) << 10);

  const uint32_t copy_dest_base = regs[reg::RB_COPY_DEST_BASE];
  const TextureFormatInfo& dest_format_info = *GetTextureFormatInfo(dest_format);
  // This does not fail the call. The zero extent length says that no guest memory is written, and
  // the remaining fields are still filled in.
  if (!is_depth && dest_format_info.kind != TextureFormatKind::kPlain) {
    log.error("Tried to resolve to format {}, which is not a ColorFormat", dest_format_info.name);
    info_out.dest_base = copy_dest_base;
    info_out.copy_dest_extent_start = copy_dest_base;
    info_out.copy_dest_extent_length = 0;
  } else {
    // 32 bits per texel is 4 bytes, whose bit width is 3, giving 2.
    const uint32_t bpp_log2 = uint32_t(std::bit_width(dest_format_info.bits_per_texel >> 3)) - 1;
    const uint32_t is_3d = (copy_dest_info >> 3) & 1;
    // In 2D the x alignment is 128 for 1-byte texels, 64 for 2-byte ones and 32 from 4 bytes up.
    const uint32_t x_align = 1u << (7 - std::min(bpp_log2 + is_3d, 2u));
    const uint32_t y_align = is_3d ? 32u : 1u << (7 - std::min(bpp_log2, 2u));
    const uint32_t ul = uint32_t(left), ut = uint32_t(top);
    // The part of the origin below the alignment is kept in units of 8 pixels: left 40 with an
    // alignment of 32 stores 1. The largest alignment, 128, gives at most 15, which fits in four
    // bits.
    layout |= ((ul & (x_align - 1)) >> 3) << 20;
    layout |= ((ut & (y_align - 1)) >> 3) << 24;
    // dest_base addresses this aligned origin, so it and the remainder stored in the layout belong
    // together.
    const int32_t aligned_x = int32_t(ul & ~(x_align - 1)),
                  aligned_y = int32_t(ut & ~(y_align - 1));
    const int32_t start_x = int32_t(ul & ~31u), start_y = int32_t(ut & ~31u);
    uint32_t start, end;
    if (is_3d) {
      const uint32_t slice = (copy_dest_info >> 4) & 0x7;
      // The base is taken at slice 0. The slice number itself stays in bits 4-6 of dest_info,
      // which are carried over below.
      info_out.dest_base =
          copy_dest_base + texture_layout::TiledByteOffset3D(aligned_x, aligned_y, 0, dest_pitch,
                                                             dest_height, bpp_log2);
      start =
          copy_dest_base + texture_layout::TiledByteOffset3D(start_x, start_y, int32_t(slice & 3),
                                                             dest_pitch, dest_height, bpp_log2);
      end = copy_dest_base + texture_layout::TiledExtentBound3D(uint32_t(right), uint32_t(bottom),
                                                                slice + 1, dest_pitch, dest_height,
                                                                bpp_log2);
    } else {
      info_out.dest_base = copy_dest_base + texture_layout::TiledByteOffset2D(aligned_x, aligned_y,
                                                                              dest_pitch, bpp_log2);
      start = copy_dest_base +
              texture_layout::TiledByteOffset2D(start_x, start_y, dest_pitch, bpp_log2);
      end = copy_dest_base + texture_layout::TiledExtentBound2D(uint32_t(right), uint32_t(bottom),
                                                                dest_pitch, bpp_log2);
    }
    info_out.copy_dest_extent_start = start;
    // The extent begins at the 32-texel block holding the origin and ends at the bound for right
    // and bottom, so it can cover more bytes than the copy changes.
    info_out.copy_dest_extent_length = end - start;
  }
  layout |= sample_select_used << 28;
  info_out.dest_layout.value = layout;

  // The origin's place in EDRAM.
  const uint32_t x_samples = uint32_t(left) << (msaa == 2 ? 1 : 0);
  const uint32_t y_samples = uint32_t(top) << (msaa >= 1 ? 1 : 0);
  // An EDRAM tile is 80 samples wide here, and this is the origin's place within it in units of 8
  // pixels. Left 88 without MSAA is sample 88: unit 1 of tile column 1. With 4x it is sample 176:
  // unit 1 of column 2.
  uint32_t area = ((x_samples % 80) >> (msaa == 2 ? 4 : 3)) & 0xF;
  // Tiles are 16 samples high, so one bit is enough. With MSAA, y_samples is a multiple of 16 and
  // the bit is 0.
  area |= (((y_samples % 16) >> (msaa >= 1 ? 4 : 3)) & 1) << 4;
  area |= (width >> 3) << 5;
  area |= (draw_resolution_scale_x & 0x7) << 16;
  area |= (draw_resolution_scale_y & 0x7) << 19;
  info_out.area.value = area;
  // Tiles per row, rounded up: a pitch of 1280 gives 16, or 32 with 4x MSAA, and 1284 gives 17.
  const uint32_t pitch_tiles = ((surface_info & 0x3FFF) << (msaa == 2 ? 1 : 0)) / 80 +
                               (((surface_info & 0x3FFF) << (msaa == 2 ? 1 : 0)) % 80 ? 1 : 0);
  // Whole tiles from the surface base to the tile holding the origin. The position inside that
  // tile is already in area.
  const uint32_t offset_tiles = (y_samples / 16) * pitch_tiles + x_samples / 80;

  // The flag is set only when all of these hold: upscaling on some axis, both options on, and
  // guest vertices that carry the half-pixel shift.
  const uint32_t duplicate_second_pixel =
      (draw_resolution_scale_x >= 2 || draw_resolution_scale_y >= 2) &&
              options.resolve_resolution_scale_fill_half_pixel_offset &&
              options.half_pixel_offset && half_pixel_in_vertices
          ? 1u << 29
          : 0u;

  // The depth side is also filled for a color copy when bit 9 is set, so both EDRAM descriptions
  // can be present at once.
  if (copy_control & ((1 << 2) | (1 << 9))) {
    // The tile base is masked to 11 bits after the addition, so it wraps at 2048 tiles.
    // depth_base_tiles keeps the surface base without the origin's offset.
    info_out.depth_edram_info.value = (pitch_tiles & 0x3FF) | (msaa << 10) | (1u << 12) |
                                      ((((depth_info & 0xFFF) + offset_tiles) & 0x7FF) << 13) |
                                      (((depth_info >> 16) & 1) << 24) | duplicate_second_pixel;
    info_out.depth_base_tiles = depth_info & 0x7FF;
  } else {
    info_out.depth_edram_info.value = 0;
    info_out.depth_base_tiles = 0;
  }

  int32_t exp_bias = 0;
  uint32_t source_format_for_log;
  if (!is_depth) {
    const uint32_t color_info = regs[kColorInfoRegisters[copy_control & 0x3]];
    const uint32_t color_format = (color_info >> 16) & 0xF;
    const bool is_64bpp = IsColorFormat64bpp(color_format);
    // A 64bpp pixel row needs twice the tiles, so the pitch and the offset are doubled. The base
    // from the register already counts tiles and is not.
    const uint32_t shift_64bpp = is_64bpp ? 1 : 0;
    info_out.color_edram_info.value =
        ((pitch_tiles << shift_64bpp) & 0x3FF) | (msaa << 10) |
        ((((color_info & 0x7FF) + (offset_tiles << shift_64bpp)) & 0x7FF) << 13) |
        (color_format << 24) | (uint32_t(is_64bpp) << 28) | duplicate_second_pixel;
    info_out.color_base_tiles = color_info & 0x7FF;
    // Moves bit 21 to the sign position and shifts back, so a field of 63 reads as -1.
    exp_bias = int32_t(copy_dest_info << 10) >> 26;  // bits 16-21, signed
    // The cap of 26 keeps the sum at or below 31, the largest value the signed 6-bit field can
    // hold.
    if ((color_format == 4 && options.fixed_rg16_truncated) ||
        (color_format == 5 && options.fixed_rgba16_truncated)) {
      // The host keeps these in [-32, 32]: scale the result down to the guest's [-1, 1].
      exp_bias = std::min(exp_bias, 26) + 5;
    }
    source_format_for_log = color_format;
  } else {
    info_out.color_edram_info.value = 0;
    info_out.color_base_tiles = 0;
    source_format_for_log = (depth_info >> 16) & 1;
  }

  // Only the format and exponent fields are replaced by the values worked out above; the guest's
  // other destination bits pass through, except bit 24 for depth.
  uint32_t dest_info = copy_dest_info & ~((0x3Fu << 7) | (0x3Fu << 16));
  dest_info |= dest_format << 7;
  dest_info |= (uint32_t(exp_bias) & 0x3F) << 16;
  if (is_depth) dest_info &= ~(1u << 24);
  info_out.dest_info = dest_info;
  info_out.rb_depth_clear = regs[reg::RB_DEPTH_CLEAR];
  info_out.rb_color_clear = regs[reg::RB_COLOR_CLEAR];
  info_out.rb_color_clear_lo = regs[reg::RB_COLOR_CLEAR_LO];

  // The level is tested first so that the format names are not looked up when tracing is off.
  if (log.should_log(spdlog::level::trace)) {
    log.trace(
        "Resolve: {},{} <= x,y < {},{}, {} -> {} at 0x{:08X} (potentially modified memory range "
        "0x{:08X} to 0x{:08X})",
        left, top, right, bottom,
        is_depth ? DepthTargetFormatName(source_format_for_log)
                 : ColorTargetFormatName(source_format_for_log),
        dest_format_info.name, copy_dest_base, info_out.copy_dest_extent_start,
        info_out.copy_dest_extent_start + info_out.copy_dest_extent_length);
  }
  return true;
}

ResolveCopyShader ResolveInfo::GetCopyShader(uint32_t draw_resolution_scale_x,
                                             uint32_t draw_resolution_scale_y,
                                             ResolveCopyShaderConstants& constants_out,
                                             uint32_t& group_count_x_out,
                                             uint32_t& group_count_y_out) const {
  const bool is_depth = IsCopyingDepth();
  const EdramRegionInfo region = is_depth ? depth_edram_info : color_edram_info;
  const uint32_t dest_format = (dest_info >> 7) & 0x3F;
  // A depth copy always qualifies, because GetResolveInfo chose a destination format that matches
  // the depth buffer.
  bool fast = is_depth;
  // A color copy is fast only if the bits can move unchanged: no exponent bias, a sample selection
  // below 4, and a destination format listed for the source format.
  if (!is_depth && !((dest_info >> 16) & 0x3F) && dest_layout.sample_select() < 4) {
    switch (region.format()) {
      case 0:
      case 1:
        fast = dest_format == 6 || dest_format == 14 || dest_format == 50;
        break;
      case 2:
      case 10:
        fast = dest_format == 7 || dest_format == 54;
        break;
      case 6:
        fast = dest_format == 31;
        break;
      case 7:
        fast = dest_format == 32;
        break;
      case 14:
        fast = dest_format == 36;
        break;
      case 15:
        fast = dest_format == 37;
        break;
      default:
        break;
    }
  }
  ResolveCopyShader shader;
  if (fast) {
    // A 64bpp color source with 4x MSAA gives 2 * 1 + 1 = 3, the fourth table entry. Depth never
    // adds the 2.
    shader = ResolveCopyShader(2 * uint32_t(!is_depth && region.format_is_64bpp()) +
                               uint32_t(region.msaa_samples() == 2));
  } else {
    switch (GetTextureFormatInfo(dest_format)->bits_per_texel) {
      case 8:
        shader = ResolveCopyShader::kFull8bpp;
        break;
      case 16:
        shader = ResolveCopyShader::kFull16bpp;
        break;
      case 32:
        shader = ResolveCopyShader::kFull32bpp;
        break;
      case 64:
        shader = ResolveCopyShader::kFull64bpp;
        break;
      case 128:
        shader = ResolveCopyShader::kFull128bpp;
        break;
      default:
        shader = ResolveCopyShader::kNone;
        break;
    }
  }

  // The constants are written even when no shader was found; the caller has to go by the returned
  // value or the zero group counts.
  constants_out.edram_region = region.value;
  constants_out.area = area.value;
  constants_out.dest_info = dest_info;
  constants_out.dest_layout = dest_layout.value;
  constants_out.dest_base = dest_base;

  if (shader == ResolveCopyShader::kNone) {
    GpuLogger().error("No resolve copy compute shader for the provided configuration");
    group_count_x_out = 0;
    group_count_y_out = 0;
    return shader;
  }
  const uint32_t w = GetResolveCopyShaderInfo(shader).group_width_log2;
  // Rounds up so that the last partial group still runs: a width of 1288 at scale 1 with w = 6
  // gives (1288 + 63) >> 6 = 21.
  group_count_x_out = (area.width_div_8() * 8 * draw_resolution_scale_x + (1u << w) - 1) >> w;
  // Each group covers 8 rows, and the height is a whole number of such units, so no rounding is
  // needed.
  group_count_y_out = (height_div_8 * draw_resolution_scale_y) & 0x1FFFFFFF;
  return shader;
}

// Gives the block of EDRAM tiles that a resolve touches: its first tile, tiles per row and number
// of rows. Consecutive rows are region.pitch_tiles() apart.
uint32_t ComputeEdramTileSpan(EdramRegionInfo region, ResolveAreaInfo area, uint32_t height_div_8,
                              uint32_t& first_tile_out, uint32_t& row_length_tiles_out,
                              uint32_t& rows_out) {
  // One unit of 8 pixels is 8 samples wide. Four samples per pixel double that, and so does a
  // 64bpp format.
  const uint32_t s = 3 + uint32_t(region.msaa_samples() == 2) + uint32_t(region.format_is_64bpp());
  const uint32_t t = 3 + uint32_t(region.msaa_samples() != 0);
  const uint32_t first_column = (area.x_div_8() << s) / 80;
  // The end is rounded up: x unit 1 and width 20 with s = 3 end at 168 samples, so columns 0 to 2
  // are touched and the row length is 3.
  const uint32_t end_column = (((area.width_div_8() + area.x_div_8()) << s) + 79) / 80;
  const uint32_t first_row = (area.y_div_8() << t) / 16;
  const uint32_t end_row = (((area.y_div_8() + height_div_8) << t) + 15) / 16;
  first_tile_out = region.base_tiles() + region.pitch_tiles() * first_row + first_column;
  row_length_tiles_out = end_column - first_column;
  rows_out = end_row - first_row;
  return first_tile_out;
}

// Adds to ranges_out without clearing it, so one list can gather the exports of several shaders.
void AddMemExportRanges(const GpuRegisters& regs, const ShaderFacts& shader,
                        std::vector<ExportRange>& ranges_out) {
  if (!shader.memexport_data_written || !shader.memexport_stream_constants) return;
  const uint32_t constant_base =
      regs[shader.is_pixel_shader ? reg::SQ_PS_CONST : reg::SQ_VS_CONST] & 0x1FF;
  for (uint32_t constant : *shader.memexport_stream_constants) {
    // The shader numbers its constants from a base register, and an index whose four words would
    // not fit in the register file is skipped.
    const uint32_t index = reg::ShaderConstant(constant_base + constant, 0);
    if (index + 3 >= GpuRegisters::kRegisterCount) continue;
    const uint32_t w0 = regs[index], w2 = regs[index + 2], w3 = regs[index + 3];
    const uint32_t element_count = w3 & 0x7FFFFF;
    // Only words with these fixed bit patterns and a non-zero count are taken as a stream
    // description; anything else is passed over without a message.
    if ((w0 >> 30) != 1 || (w2 >> 20) != 0x4B0 || (w3 >> 23) != 0x096 || !element_count) {
      continue;
    }
    const uint32_t format = (w2 >> 8) & 0x3F;
    const TextureFormatInfo& info = *GetTextureFormatInfo(format);
    if (info.kind != TextureFormatKind::kPlain) {
      GpuLogger().error("Unsupported memexport format {}", info.name);
      continue;
    }
    if (format == uint32_t(TextureFormat::k_8_A) || format == uint32_t(TextureFormat::k_8_B) ||
        format == uint32_t(TextureFormat::k_8_8_8_8_A)) {
      GpuLogger().warn(
          "Memexport done to an unresearched format {}, report the game to Lumetra developers!",
          info.name);
    }
    // The count has 23 bits, so even 16-byte elements stay below 2^27 bytes and the product cannot
    // overflow.
    const uint32_t size = element_count * (info.bits_per_texel >> 3);
    const uint32_t base = w0 & 0x3FFFFFFF;
    auto same_base =
        std::find_if(ranges_out.begin(), ranges_out.end(),
                     [base](const ExportRange& r) { return r.base_address_dwords == base; });
    // Ranges with the same base keep the larger size. Ranges that overlap from different bases
    // remain separate entries. The base counts dwords while the size counts bytes.
    if (same_base != ranges_out.end()) {
      same_base->size_bytes = std::max(same_base->size_bytes, size);
    } else {
      ranges_out.push_back({base, size});
    }
  }
}

// Asks for the half-pixel setting on each call, so a changed setting applies from the next draw.
void ComputeViewport(const GpuRegisters& regs, uint32_t draw_resolution_scale_x,
                     uint32_t draw_resolution_scale_y, bool origin_bottom_left, uint32_t x_max,
                     uint32_t y_max, bool allow_reverse_z, uint32_t effective_depth_control,
                     bool convert_z_to_float24, bool halve_z_range, bool pixel_shader_writes_depth,
                     ViewportInfo& viewport_out) {
  ComputeViewport(regs, draw_resolution_scale_x, draw_resolution_scale_y, origin_bottom_left, x_max,
                  y_max, allow_reverse_z, effective_depth_control, convert_z_to_float24,
                  halve_z_range, pixel_shader_writes_depth, QueryHalfPixelOffset(), viewport_out);
}

// Wraps the whole physical memory in a span, against whose size the vertex address is then
// checked, and gathers the settings into ResolveOptions.
bool GetResolveInfo(const GpuRegisters& regs, const rex::memory::Memory& memory,
                    uint32_t draw_resolution_scale_x, uint32_t draw_resolution_scale_y,
                    bool fixed_rg16_truncated, bool fixed_rgba16_truncated, ResolveInfo& info_out) {
  ResolveOptions options;
  options.fixed_rg16_truncated = fixed_rg16_truncated;
  options.fixed_rgba16_truncated = fixed_rgba16_truncated;
  options.half_pixel_offset = QueryHalfPixelOffset();
  options.resolve_resolution_scale_fill_half_pixel_offset =
      QueryResolveResolutionScaleFillHalfPixelOffset();
  const std::span<const uint8_t> physical_memory(memory.physical_membase(),
                                                 rex::memory::kPhysicalMemorySize);
  return GetResolveInfo(regs, physical_memory, draw_resolution_scale_x, draw_resolution_scale_y,
                        options, info_out);
}

}  // namespace rex::graphics::draw_util
