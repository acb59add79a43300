/*
 * Translates guest rasterizer, depth, stencil and blend registers into the values a pipeline key
 * stores. `FillRenderState` resets each group of fields before filling it, so draws whose unused
 * registers differ can still share a key, and it handles alpha to coverage last because that step
 * edits the finished blend entries. The stencil reference is returned beside the key. `MotionKey`
 * then derives a second key from a completed one.
 */
#include "dudovu_z_orovorad/src/draw_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sdk/src/graphics/util/draw.h"

namespace dudovu_z_orovorad {

namespace {

namespace reg = rex::graphics::reg;

// Diligent's values as the key stores them.
constexpr uint8_t kCullNone = 1, kCullFront = 2, kCullBack = 3;
// Guest comparison codes run from 0 to 7 in the same order as Diligent's 1 to 8, so they are
// converted by adding one.
constexpr uint8_t kCompareAlways = 8;
constexpr uint8_t kFactorZero = 1, kFactorOne = 2, kFactorSourceAlpha = 5,
                  kFactorInverseSourceAlpha = 6;
constexpr uint8_t kOperationAdd = 1;
constexpr uint32_t kBlendControl[4] = {reg::RB_BLENDCONTROL0, reg::RB_BLENDCONTROL1,
                                       reg::RB_BLENDCONTROL2, reg::RB_BLENDCONTROL3};

uint32_t Bits(uint32_t value, uint32_t first, uint32_t count) {
  return (value >> first) & ((1u << count) - 1);
}

// Xenos blend factor codes to Diligent's; the alpha factors read the colour codes as alpha.
uint8_t Factor(uint32_t code, bool alpha) {
  switch (code) {
    case 1:
      return kFactorOne;
    case 4:
      return alpha ? 5 : 3;
    case 5:
      return alpha ? 6 : 4;
    case 6:
      return 5;
    case 7:
      return 6;
    case 8:
      return alpha ? 7 : 9;
    case 9:
      return alpha ? 8 : 10;
    case 10:
      return 7;
    case 11:
      return 8;
    case 12:
    case 14:
      return 12;
    case 13:
    case 15:
      return 13;
    case 16:
      return 11;
    // Code 0 and codes without a case of their own become zero.
    default:
      return kFactorZero;
  }
}

// The two enumerations order their operations differently, so a plain offset would not do. Unknown
// codes become add.
uint8_t Operation(uint32_t code) {
  switch (code) {
    case 1:
      return 2;  // subtract
    case 2:
      return 4;  // min
    case 3:
      return 5;  // max
    case 4:
      return 3;  // reverse subtract
    default:
      return kOperationAdd;
  }
}

// Must accept the same codes that `Operation` turns into add, or plain replacement would go
// unrecognised.
bool IsAdd(uint32_t code) { return code == 0 || code >= 5; }

// Each argument is the lowest bit of a three-bit field. Guest codes are one below Diligent's, so a
// field of 0, keep, becomes 1.
PipelineKey::Stencil StencilOf(uint32_t depth_control, uint32_t fail_bit, uint32_t depth_fail_bit,
                               uint32_t pass_bit, uint32_t function_bit) {
  return {static_cast<uint8_t>(Bits(depth_control, fail_bit, 3) + 1),
          static_cast<uint8_t>(Bits(depth_control, depth_fail_bit, 3) + 1),
          static_cast<uint8_t>(Bits(depth_control, pass_bit, 3) + 1),
          static_cast<uint8_t>(Bits(depth_control, function_bit, 3) + 1)};
}

int32_t SaturatedBias(double bias) {
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  // Only NaN differs from itself, and it gives no bias. The clamp must come before the cast, since
  // converting a double outside the integer's range is undefined.
  if (!(bias == bias)) return 0;
  return static_cast<int32_t>(std::clamp(bias, kMin, kMax));
}

}  // namespace

// Points, line lists, line strips, triangle lists and triangle strips have a Diligent topology.
// Everything else gives 0, the undefined one.
uint8_t TopologyOf(uint32_t host_primitive_type) {
  switch (host_primitive_type) {
    case 1:
      return 3;
    case 2:
      return 4;
    case 3:
      return 5;
    case 4:
      return 1;
    case 6:
      return 2;
    default:
      return 0;
  }
}

PipelineKey MotionKey(const PipelineKey& key, uint64_t motion_vertex_shader,
                      uint64_t motion_pixel_shader) {
  constexpr uint16_t kRG16Float = 34;
  constexpr uint8_t kCompareEqual = 3;
  // Starting from a copy keeps the culling, depth bias and topology of the original draw, which
  // the equal depth test relies on.
  PipelineKey m = key;
  m.vertex_shader = motion_vertex_shader;
  m.pixel_shader = motion_pixel_shader;
  m.color_formats = {kRG16Float, 0, 0, 0};
  m.color_target_count = 1;
  m.depth_write = 0;
  // Equality lets through only the surfaces the original draw left in the depth buffer, so the
  // motion shader has to produce the same depths. A draw without a depth test stays untested,
  // since `depth_enable` is copied.
  m.depth_function = kCompareEqual;
  m.stencil_enable = 0;
  m.stencil_read_mask = m.stencil_write_mask = 0;
  m.front_stencil = m.back_stencil = {};
  m.blend = {};
  // The target has two channels, so only red and green are written, without blending.
  m.blend[0].write_mask = 3;
  return m;
}

// Rounding the magnitude up and restoring the sign afterwards keeps any non-zero offset at one
// step or more in either direction. An offset of -1e-7 gives -2 for fixed-point depth and -8 for
// float depth.
int32_t DepthBias(float offset, bool float_depth) {
  const double magnitude = std::fabs(static_cast<double>(offset));
  const double sign = offset < 0 ? -1.0 : (offset > 0 ? 1.0 : 0.0);
  if (float_depth) return SaturatedBias(sign * 8.0 * std::ceil(magnitude * 2097152.0));
  return SaturatedBias(sign * std::ceil(magnitude * 16777215.0));
}

void FillRenderState(const RenderStateInputs& in, PipelineKey& key, RenderStateOutputs& out) {
  const rex::graphics::GpuRegisters& r = *in.registers;
  const uint32_t mode = r[reg::PA_SU_SC_MODE_CNTL];

  // Rasterizer.
  key.cull_mode = kCullNone;
  key.front_counter_clockwise = 0;
  key.wireframe = 0;
  if (in.polygonal) {
    const bool cull_front = Bits(mode, 0, 1), cull_back = Bits(mode, 1, 1);
    // The key holds a single mode, and the back bit takes precedence.
    if (cull_front || cull_back) key.cull_mode = cull_back ? kCullBack : kCullFront;
    key.front_counter_clockwise = Bits(mode, 2, 1) ? 0 : 1;
    if (Bits(mode, 3, 2) == 1) {
      // Dual polygon mode: 0 points, 1 lines, 2 triangles for each face.
      const uint32_t front = cull_front ? 2 : std::min<uint32_t>(Bits(mode, 5, 3), 2);
      const uint32_t back = cull_back ? front : std::min(Bits(mode, 8, 3), front);
      if (back != 2 && in.wireframe_supported) key.wireframe = 1;
    }
  }
  // Clipping stays on unless the guest turns it off and the device can clamp depth instead.
  key.depth_clip = Bits(r[reg::PA_CL_CLIP_CNTL], 16, 1) && in.depth_clamp_supported ? 0 : 1;

  // Depth and stencil.
  const uint32_t dc = in.effective_depth_control;
  key.depth_enable = key.depth_write = key.stencil_enable = 0;
  key.stencil_read_mask = key.stencil_write_mask = 0;
  key.front_stencil = key.back_stencil = {};
  // These defaults stand when there is no depth target, whatever the guest's depth registers hold.
  key.depth_function = kCompareAlways;
  key.depth_bias = 0;
  key.slope_scaled_depth_bias = 0;
  const bool back_face_stencil = in.polygonal && Bits(dc, 7, 1);
  // One register supplies the reference and masks for both faces. The back-face one is chosen when
  // two-sided stencil is on and front faces are culled, as only back faces can then be drawn.
  const uint32_t ref_mask_register =
      back_face_stencil && Bits(mode, 0, 1) ? reg::RB_STENCILREFMASK_BF : reg::RB_STENCILREFMASK;
  out.stencil_reference_mask = r[ref_mask_register];
  if (in.has_depth_target) {
    const bool depth = Bits(dc, 1, 1);
    key.depth_enable = depth;
    key.depth_write = depth && Bits(dc, 2, 1);
    // Less-or-equal, guest code 3, is stored as 4. A disabled test is stored as always, so its
    // leftover function cannot split keys.
    key.depth_function = depth ? static_cast<uint8_t>(Bits(dc, 4, 3) + 1) : kCompareAlways;
    if (Bits(dc, 0, 1)) {
      key.stencil_enable = 1;
      key.front_stencil = StencilOf(dc, 11, 17, 14, 8);
      // Without two-sided stencil, back faces follow the front-face state.
      key.back_stencil = back_face_stencil ? StencilOf(dc, 23, 29, 26, 20) : key.front_stencil;
      key.stencil_read_mask = static_cast<uint8_t>(Bits(out.stencil_reference_mask, 8, 8));
      key.stencil_write_mask = static_cast<uint8_t>(Bits(out.stencil_reference_mask, 16, 8));
    }
    float scale = 0, offset = 0;
    rex::graphics::draw_util::GetPolygonOffset(r, in.polygonal, scale, offset);
    key.depth_bias = DepthBias(offset, Bits(r[reg::RB_DEPTH_INFO], 16, 1));
    // Depth changes less per host pixel as the target grows, so the slope factor is multiplied by
    // the larger scale to compensate. A scale of 32 at twice the size gives 4.0.
    key.slope_scaled_depth_bias =
        scale * 0.0625f * std::max(in.target_scale[0], in.target_scale[1]);
  }

  // Blend.
  for (uint32_t i = 0; i < 4; ++i) {
    PipelineKey::Blend& b = key.blend[i];
    b = {};
    // Each target has four mask bits, so target 2 reads bits 8-11. Absent or masked targets keep
    // the empty entry.
    const uint32_t mask = Bits(in.color_write_mask, 4 * i, 4);
    if (i >= in.color_target_count || mask == 0) continue;
    b.write_mask = static_cast<uint8_t>(mask);
    const uint32_t control = r[kBlendControl[i]];
    const uint8_t source = Factor(Bits(control, 0, 5), false);
    const uint8_t destination = Factor(Bits(control, 8, 5), false);
    const uint8_t source_alpha = Factor(Bits(control, 16, 5), true);
    const uint8_t destination_alpha = Factor(Bits(control, 24, 5), true);
    const uint32_t operation = Bits(control, 5, 3), alpha_operation = Bits(control, 21, 3);
    // Source times one plus destination times zero is the source itself, so blending stays off and
    // only the write mask is set.
    if (source == kFactorOne && source_alpha == kFactorOne && destination == kFactorZero &&
        destination_alpha == kFactorZero && IsAdd(operation) && IsAdd(alpha_operation)) {
      continue;  // plain replacement: no blending
    }
    b.enable = 1;
    b.source = source;
    b.destination = destination;
    b.operation = Operation(operation);
    b.source_alpha = source_alpha;
    b.destination_alpha = destination_alpha;
    b.alpha_operation = Operation(alpha_operation);
  }

  // Alpha to coverage: without the console's samples, either the colour is blended by its alpha
  // or the translated shader dithers it.
  const bool msaa_surface = Bits(r[reg::RB_SURFACE_INFO], 16, 2) != 0;
  // Entry 0 is the choice for MSAA surfaces and entry 1 for single-sampled ones.
  const bool blend = in.alpha_to_coverage_blend[msaa_surface ? 0 : 1];
  out.alpha_to_coverage_blend = blend && in.has_pixel_shader && Bits(r[reg::RB_COLORCONTROL], 4, 1);
  if (out.alpha_to_coverage_blend) {
    for (uint32_t i = 0; i < 4 && i < in.color_target_count; ++i) {
      PipelineKey::Blend& b = key.blend[i];
      // A target that already blends keeps its own factors, and one that writes nothing is left
      // alone. Both checks need the results of the loop above.
      if (b.write_mask == 0 || b.enable) continue;
      // The values follow the member order of `Blend`, with the target's own write mask carried
      // over at the end.
      b = {1,
           kFactorSourceAlpha,
           kFactorInverseSourceAlpha,
           kOperationAdd,
           kFactorSourceAlpha,
           kFactorInverseSourceAlpha,
           kOperationAdd,
           b.write_mask};
    }
  }
}

}  // namespace dudovu_z_orovorad
