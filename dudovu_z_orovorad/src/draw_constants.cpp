/*
 * Turns one draw's guest registers, processed index data and host viewport facts into the uniform
 * block its shaders read. Flags are gathered in a local and stored once, because the primitive
 * reset index depends on them, and the alpha test is settled early so that its function goes into
 * the flags and its reference into a field of its own. Point sizes, the index load address and
 * texture entries are written only for draws that use them, so the same block must be passed from
 * draw to draw.
 */
#include "dudovu_z_orovorad/src/draw_constants.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace dudovu_z_orovorad {

namespace {

namespace reg = rex::graphics::reg;
using Processor = rex::graphics::PrimitiveProcessor;
using IndexKind = Processor::IndexBufferKind;

constexpr uint32_t kFlagIndexed = 1u << 1;
constexpr uint32_t kFlagIndices32 = 1u << 2;
constexpr uint32_t kFlagPrimitiveReset = 1u << 3;
constexpr uint32_t kFlagPolygonal = 1u << 11;
constexpr uint32_t kFlagLineLike = 1u << 12;
constexpr uint32_t kFlagDepthFloat24 = 1u << 15;
// The alpha function takes bits 16-18 and the gamma flags bits 19-22, one per colour target, so a
// new flag must stay clear of 16-22.
constexpr uint32_t kAlphaFunctionShift = 16;
constexpr uint32_t kGammaShift = 19;

constexpr uint32_t kAlphaAlways = 7;
constexpr uint32_t kAlphaGreater = 4;
constexpr uint32_t kAlphaGreaterEqual = 6;

constexpr uint32_t kColorInfo[4] = {reg::RB_COLOR_INFO, reg::RB_COLOR1_INFO, reg::RB_COLOR2_INFO,
                                    reg::RB_COLOR3_INFO};

// Extracts `count` bits starting at `first`: Bits(0x1234, 4, 8) is 0x23. `count` must stay below
// 32, as a 32-bit shift of the mask is undefined.
uint32_t Bits(uint32_t value, uint32_t first, uint32_t count) {
  return (value >> first) & ((1u << count) - 1);
}

// Whether the guest draws lines (or the tessellated form of them) with this primitive type.
bool LineLike(uint32_t primitive, uint32_t output_path) {
  switch (primitive) {
    case 2:
    case 3:
    case 12:
    case 21:
      return true;
    // Type 16 counts as lines only while the low two bits of the output path are 1.
    case 16:
      return Bits(output_path, 0, 2) == 1;
    default:
      return false;
  }
}

}  // namespace

void FillSystemConstants(const DrawConstantsInputs& in, XeSystemConstants& c) {
  const rex::graphics::GpuRegisters& r = *in.registers;
  const Processor::ProcessedDraw& p = *in.processed;

  // Index fetch.
  uint32_t flags = 0;
  const bool indexed = p.index_buffer_type == IndexKind::kGuest ||
                       p.index_buffer_type == IndexKind::kConverted ||
                       p.index_buffer_type == IndexKind::kBuiltinGuest;
  if (indexed) {
    flags |= kFlagIndexed;
    if (Bits(r[reg::VGT_DRAW_INITIATOR], 11, 1)) flags |= kFlagIndices32;
    // Two of the strip expansions leave the flag clear even with host reset enabled, which also
    // forces `vertex_index_reset` to 0 below.
    if (p.host_primitive_reset_enabled &&
        p.host_vertex_shader_type != Processor::kVertexShaderPointListAsStrips &&
        p.host_vertex_shader_type != Processor::kVertexShaderRectangleListAsStrips) {
      flags |= kFlagPrimitiveReset;
    }
    c.vertex_index_load_address = p.guest_index_base;
  }
  // Register bits 8-10 keep their positions in the flags, so masking is enough.
  flags |= r[reg::PA_CL_VTE_CNTL] & (7u << 8);
  if (in.polygonal) flags |= kFlagPolygonal;
  if (LineLike(p.guest_primitive_type, r[reg::VGT_OUTPUT_PATH_CNTL])) flags |= kFlagLineLike;
  flags |= Bits(r[reg::RB_SURFACE_INFO], 16, 2) << 13;
  if (Bits(r[reg::RB_DEPTH_INFO], 16, 1)) flags |= kFlagDepthFloat24;

  const uint32_t color_control = r[reg::RB_COLORCONTROL];
  // A disabled test is stored as "always", so no separate enable bit is needed: control 0xC gives
  // 4, while 0x4 gives 7.
  uint32_t alpha_function = Bits(color_control, 3, 1) ? Bits(color_control, 0, 3) : kAlphaAlways;
  float alpha_reference = r.GetFloat(reg::RB_ALPHA_REF);
  // Alpha to coverage by blending keeps depth where alpha is at least one half, as the
  // console's coverage of 2 and more samples out of 4 would.
  if (in.alpha_to_coverage_blend && in.writes_depth) {
    // With no test of its own the draw gains "alpha >= 0.5". A greater-than test keeps the
    // stricter limit: a reference of 0.3 rises to 0.5 and 0.8 stays. Other functions keep their
    // reference.
    if (alpha_function == kAlphaAlways) {
      alpha_function = kAlphaGreaterEqual;
      alpha_reference = 0.5f;
    } else if (alpha_function == kAlphaGreater || alpha_function == kAlphaGreaterEqual) {
      alpha_reference = std::max(0.5f, alpha_reference);
    }
  }
  flags |= alpha_function << kAlphaFunctionShift;
  for (uint32_t i = 0; i < 4; ++i) {
    if (Bits(r[kColorInfo[i]], 16, 4) == 1) flags |= 1u << (kGammaShift + i);
  }
  c.flags = flags;

  c.vertex_index_reset =
      (flags & kFlagPrimitiveReset) ? Bits(r[reg::VGT_MULTI_PRIM_IB_RESET_INDX], 0, 24) : 0;
  c.compute_memexport_vertex_count = 0;
  c.vertex_index_endian = p.host_index_endian;
  c.line_loop_closing_index = p.line_loop_closing_index;
  // The offset is reinterpreted as signed, so 0xFFFFFFFF means a base of -1.
  c.vertex_base_index = static_cast<int32_t>(r[reg::VGT_INDX_OFFSET]);
  c.vertex_index_min = r[reg::VGT_MIN_VTX_INDX];
  c.vertex_index_max = r[reg::VGT_MAX_VTX_INDX];

  for (int i = 0; i < 3; ++i) {
    c.ndc_scale[i] = in.ndc_scale[i];
    c.ndc_offset[i] = in.ndc_offset[i];
  }

  if (p.guest_primitive_type == Processor::kPointList) {
    const uint32_t minmax = r[reg::PA_SU_POINT_MINMAX];
    const uint32_t size = r[reg::PA_SU_POINT_SIZE];
    // Sizes are stored in eighths: a raw 8 gives a diameter of 1.0.
    c.point_vertex_diameter_min = static_cast<float>(Bits(minmax, 0, 16)) * 0.125f;
    c.point_vertex_diameter_max = static_cast<float>(Bits(minmax, 16, 16)) * 0.125f;
    // The first element comes from the upper half of the register and the second from the lower.
    c.point_constant_diameter[0] = static_cast<float>(Bits(size, 16, 16)) * 0.125f;
    c.point_constant_diameter[1] = static_cast<float>(Bits(size, 0, 16)) * 0.125f;
    // NDC spans 2 units across the viewport, so a diameter of d pixels has a radius of d / width:
    // 64 pixels of 1280 give 0.05. The maximum with 1 avoids dividing by zero for an empty
    // viewport.
    c.point_screen_diameter_to_ndc_radius[0] =
        1.0f / static_cast<float>(std::max<uint32_t>(in.viewport_width, 1));
    c.point_screen_diameter_to_ndc_radius[1] =
        1.0f / static_cast<float>(std::max<uint32_t>(in.viewport_height, 1));
  }

  // Texture swizzles and signs of the slots the shaders use; other slots keep theirs.
  const bool scaled = in.render_scale[0] != 1.0f || in.render_scale[1] != 1.0f;
  // Cleared for every draw, so a slot that stops reading a resolved texture loses its bit.
  c.textures_resolution_scaled = 0;
  if (in.textures) {
    for (uint32_t mask = in.used_texture_mask; mask; mask &= mask - 1) {
      const uint32_t s = static_cast<uint32_t>(std::countr_zero(mask));
      const uint32_t* fetch = &r.values[reg::FetchConstant(s, 0)];
      uint32_t swizzle = 0;
      uint8_t signs = 0;
      in.textures->SwizzleFor(s, fetch, swizzle, signs);
      c.texture_swizzled_signs[s] = signs;
      // Two slots share a word, the even one in bits 0-11 and the odd one in bits 12-23. Slot 5
      // goes to word 2 at shift 12, and the masking preserves slot 4.
      const uint32_t shift = (s & 1) * 12;
      uint32_t& word = c.texture_swizzles[s / 2];
      word = (word & ~(0xFFFu << shift)) | ((swizzle & 0xFFF) << shift);
      if (scaled && in.textures->ReadsResolvedTexture(s, fetch)) {
        c.textures_resolution_scaled |= 1u << s;
      }
    }
  }

  c.texture_resolution_scale[0] = in.render_scale[0];
  c.texture_resolution_scale[1] = in.render_scale[1];
  c.texture_resolution_scale[2] = 1.0f / in.render_scale[0];
  c.texture_resolution_scale[3] = 1.0f / in.render_scale[1];
  c.pixel_position_scale_reciprocal[0] = 1.0f / in.target_scale[0];
  c.pixel_position_scale_reciprocal[1] = 1.0f / in.target_scale[1];

  c.alpha_test_reference = alpha_reference;
  // Bit 8 marks the feature as on, so an offset byte of 0 still differs from off: it is stored as
  // 0x100.
  c.alpha_to_mask = (Bits(color_control, 4, 1) && !in.alpha_to_coverage_blend)
                        ? (Bits(color_control, 24, 8) | 0x100)
                        : 0;
  for (uint32_t i = 0; i < 4; ++i) {
    // A signed 6-bit exponent.
    const int bias = static_cast<int>(Bits(r[kColorInfo[i]], 20, 6) << 26) >> 26;
    c.color_exp_bias[i] = std::ldexp(1.0f, bias);
  }
}

}  // namespace dudovu_z_orovorad
