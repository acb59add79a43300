// The render state of a draw: the pipeline key's topology, rasterizer, depth-stencil and blend
// fields from the guest registers, and alpha to coverage by blending.

#include "dudovu_z_orovorad/src/draw_state.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace dudovu_z_orovorad {
namespace {

namespace reg = rex::graphics::reg;

constexpr uint32_t kModeColorDepth = 4;
// Source one, destination zero, add, for colour and alpha: no blending.
constexpr uint32_t kReplace = 1 | (1u << 16);

class RenderState : public ::testing::Test {
 protected:
  RenderState() {
    R()[reg::RB_MODECONTROL] = kModeColorDepth;
    in_.registers = regs_.get();
    in_.polygonal = true;
    in_.has_depth_target = true;
    in_.color_write_mask = 0xF;
    in_.color_target_count = 1;
    in_.has_pixel_shader = true;
  }
  rex::graphics::GpuRegisters& R() { return *regs_; }
  const PipelineKey& Fill() {
    key_ = PipelineKey{};
    FillRenderState(in_, key_, out_);
    return key_;
  }

  std::unique_ptr<rex::graphics::GpuRegisters> regs_ =
      std::make_unique<rex::graphics::GpuRegisters>();
  RenderStateInputs in_;
  PipelineKey key_;
  RenderStateOutputs out_;
};

TEST(Topology, HostPrimitiveTypesMapToDiligentsTopologies) {
  const std::pair<uint32_t, uint8_t> cases[] = {{1, 3}, {2, 4}, {3, 5}, {4, 1},
                                                {5, 0}, {6, 2}, {8, 0}, {13, 0}};
  for (const auto& [host, topology] : cases) EXPECT_EQ(TopologyOf(host), topology) << host;
}

TEST_F(RenderState, CullFrontFaceAndWireframe) {
  struct Case {
    bool polygonal;
    uint32_t mode;
    bool wireframe_supported;
    uint8_t cull, ccw, wireframe;
  };
  const Case cases[] = {
      {true, 0, true, 1, 1, 0},
      {true, 1, true, 2, 1, 0},                            // front culled
      {true, 2 | 4, true, 3, 0, 0},                        // back culled, clockwise front
      {true, 8 | (1 << 5) | (1 << 8), true, 1, 1, 1},      // dual mode, both faces lines
      {true, 8 | (1 << 5) | (1 << 8), false, 1, 1, 0},     // ... without wireframe support
      {true, 8 | (2 << 5) | (2 << 8), true, 1, 1, 0},      // both faces triangles
      {true, 8 | (7 << 5) | (5 << 8), true, 1, 1, 0},      // types above 2 count as 2
      {true, 8 | (2 << 5) | (0 << 8), true, 1, 1, 1},      // back faces as points
      {true, 8 | 2 | (0 << 5) | (2 << 8), true, 3, 1, 1},  // back culled: the front decides
      {true, 8 | 1 | (2 << 5) | (0 << 8), true, 2, 1, 1},  // front culled counts as triangles
      {true, 8 | 1 | (1 << 5) | (2 << 8), true, 2, 1, 0},
      {true, 16 | (1 << 5) | (1 << 8), true, 1, 1, 0},  // not the dual polygon mode
      {false, 2 | 8 | (1 << 5), true, 1, 0, 0},         // lines never cull
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.polygonal << " mode " << k.mode);
    in_.polygonal = k.polygonal;
    in_.wireframe_supported = k.wireframe_supported;
    R()[reg::PA_SU_SC_MODE_CNTL] = k.mode;
    const PipelineKey& key = Fill();
    EXPECT_EQ(key.cull_mode, k.cull);
    EXPECT_EQ(key.front_counter_clockwise, k.ccw);
    EXPECT_EQ(key.wireframe, k.wireframe);
  }
}

TEST_F(RenderState, DepthClipOffOnlyWithClippingDisabledAndDepthClamp) {
  const struct {
    uint32_t clip;
    bool clamp;
    uint8_t expected;
  } cases[] = {{0, true, 1}, {1u << 16, false, 1}, {1u << 16, true, 0}, {0xFFFEFFFF, true, 1}};
  for (const auto& k : cases) {
    R()[reg::PA_CL_CLIP_CNTL] = k.clip;
    in_.depth_clamp_supported = k.clamp;
    EXPECT_EQ(Fill().depth_clip, k.expected) << k.clip;
  }
}

TEST_F(RenderState, DepthComparisonCodesAddOne) {
  for (uint32_t f = 0; f < 8; ++f) {
    in_.effective_depth_control = (f << 4) | 2 | 4;
    const PipelineKey& key = Fill();
    EXPECT_EQ(key.depth_enable, 1);
    EXPECT_EQ(key.depth_write, 1);
    EXPECT_EQ(key.depth_function, f + 1);
  }
  in_.effective_depth_control = 4 | (3 << 4);  // write without the test
  EXPECT_EQ(Fill().depth_write, 0);
  EXPECT_EQ(key_.depth_enable, 0);
  EXPECT_EQ(key_.depth_function, 8);
}

TEST_F(RenderState, StencilOnWithDepthOffKeepsDepthAlways) {
  R()[reg::RB_STENCILREFMASK] = 0x00C3A5 | (0x5Au << 16);
  in_.effective_depth_control = 1 | (2u << 8) | (3u << 11) | (4u << 14) | (5u << 17);
  const PipelineKey& key = Fill();
  EXPECT_EQ(key.stencil_enable, 1);
  EXPECT_EQ(key.depth_enable, 0);
  EXPECT_EQ(key.depth_function, 8);
  EXPECT_EQ(key.front_stencil.function, 3);
  EXPECT_EQ(key.front_stencil.fail, 4);
  EXPECT_EQ(key.front_stencil.pass, 5);
  EXPECT_EQ(key.front_stencil.depth_fail, 6);
  // Back-face stencil is off: the back face takes the front's.
  EXPECT_EQ(key.back_stencil.function, 3);
  EXPECT_EQ(key.back_stencil.depth_fail, 6);
  EXPECT_EQ(key.stencil_read_mask, 0xC3);
  EXPECT_EQ(key.stencil_write_mask, 0x5A);
  EXPECT_EQ(out_.stencil_reference_mask & 0xFF, 0xA5u);
}

TEST_F(RenderState, BackFaceStencilAndItsReferenceRegister) {
  R()[reg::RB_STENCILREFMASK] = 0x111111;
  R()[reg::RB_STENCILREFMASK_BF] = 0x222222;
  const uint32_t dc = 1 | (1u << 7) | (7u << 20) | (6u << 23) | (5u << 26) | (4u << 29);
  struct Case {
    bool polygonal;
    uint32_t mode;
    uint32_t register_value;
    uint8_t back_function;
  };
  const Case cases[] = {
      {true, 1, 0x222222, 8},   // front culled: the back face's register
      {true, 0, 0x111111, 8},   // both faces drawn: the front's
      {false, 1, 0x111111, 1},  // not polygonal: no back face at all
  };
  for (const Case& k : cases) {
    in_.polygonal = k.polygonal;
    in_.effective_depth_control = dc;
    R()[reg::PA_SU_SC_MODE_CNTL] = k.mode;
    const PipelineKey& key = Fill();
    EXPECT_EQ(out_.stencil_reference_mask, k.register_value);
    EXPECT_EQ(key.stencil_read_mask, k.register_value == 0x222222 ? 0x22 : 0x11);
    EXPECT_EQ(key.back_stencil.function, k.back_function);
    if (k.polygonal) {
      EXPECT_EQ(key.back_stencil.fail, 7);
      EXPECT_EQ(key.back_stencil.pass, 6);
      EXPECT_EQ(key.back_stencil.depth_fail, 5);
    }
  }
}

TEST(DepthBiasOf, FixedAndFloatDepth) {
  EXPECT_EQ(DepthBias(-0.5f, false), -8388608);
  EXPECT_EQ(DepthBias(0.0f, false), 0);
  EXPECT_EQ(DepthBias(0.0f, true), 0);
  EXPECT_EQ(DepthBias(0.25f, false), 4194304);  // the ceiling of 4194303.75
  EXPECT_EQ(DepthBias(0.5f, true), 8 * 1048576);
  EXPECT_EQ(DepthBias(-1e30f, false), INT32_MIN);  // saturated, not undefined
}

TEST_F(RenderState, PolygonOffsetBecomesDepthBias) {
  R()[reg::PA_SU_SC_MODE_CNTL] = 1u << 11;  // front offset for polygons
  R().SetFloat(reg::PA_SU_POLY_OFFSET_FRONT_OFFSET, -0.5f);
  R().SetFloat(reg::PA_SU_POLY_OFFSET_FRONT_SCALE, 4.0f);
  in_.target_scale[0] = 1.0f, in_.target_scale[1] = 2.0f;
  const PipelineKey& key = Fill();
  EXPECT_EQ(key.depth_bias, -8388608);
  EXPECT_EQ(key.slope_scaled_depth_bias, 0.5f);
  in_.has_depth_target = false;
  EXPECT_EQ(Fill().depth_bias, 0);
  EXPECT_EQ(key_.depth_function, 8);
}

TEST_F(RenderState, BlendFactorsAndOperations) {
  struct Case {
    uint32_t source, destination, operation;
    PipelineKey::Blend colour;  // the record with colour and alpha codes equal
  };
  // factor(x) for the colour and the alpha side (they differ for colour codes).
  const Case cases[] = {
      {1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xF}},  // one, zero, add: disabled
      {1, 0, 5, {0, 0, 0, 0, 0, 0, 0, 0xF}},  // codes 5-7 are add too
      {1, 0, 7, {0, 0, 0, 0, 0, 0, 0, 0xF}},
      {1, 0, 1, {1, 2, 1, 2, 2, 1, 2, 0xF}},    // subtract is a blend
      {6, 7, 0, {1, 5, 6, 1, 5, 6, 1, 0xF}},    // source alpha, one minus source alpha
      {4, 5, 2, {1, 3, 4, 4, 5, 6, 4, 0xF}},    // source colour reads as alpha for alpha
      {8, 9, 3, {1, 9, 10, 5, 7, 8, 5, 0xF}},   // destination colour
      {10, 11, 4, {1, 7, 8, 3, 7, 8, 3, 0xF}},  // destination alpha, reverse subtract
      {12, 13, 6, {1, 12, 13, 1, 12, 13, 1, 0xF}},
      {14, 15, 0, {1, 12, 13, 1, 12, 13, 1, 0xF}},
      {16, 2, 0, {1, 11, 1, 1, 11, 1, 1, 0xF}},  // saturate; unknown codes are zero
      {0, 31, 0, {1, 1, 1, 1, 1, 1, 1, 0xF}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.source << " " << k.destination << " " << k.operation);
    R()
    [reg::RB_BLENDCONTROL0] = k.source | (k.operation << 5) | (k.destination << 8) |
                              (k.source << 16) | (k.operation << 21) | (k.destination << 24);
    const PipelineKey::Blend b = Fill().blend[0];
    const PipelineKey::Blend& e = k.colour;
    EXPECT_EQ(b.enable, e.enable);
    EXPECT_EQ(b.source, e.source);
    EXPECT_EQ(b.destination, e.destination);
    EXPECT_EQ(b.operation, e.operation);
    EXPECT_EQ(b.source_alpha, e.source_alpha);
    EXPECT_EQ(b.destination_alpha, e.destination_alpha);
    EXPECT_EQ(b.alpha_operation, e.alpha_operation);
    EXPECT_EQ(b.write_mask, e.write_mask);
  }
}

TEST_F(RenderState, EachSlotReadsItsOwnControlAndMask) {
  R()[reg::RB_BLENDCONTROL0] = kReplace;
  R()[reg::RB_BLENDCONTROL1] = 6 | (7 << 8);  // colour blended, alpha one/zero
  R()[reg::RB_BLENDCONTROL2] = 6 | (7 << 8);  // masked out below
  R()[reg::RB_BLENDCONTROL3] = 1 | (1 << 8) | (1 << 16) | (1 << 24);
  in_.color_write_mask = 0x3 | (0x8 << 4) | (0x7 << 12);  // slot 2 has no mask
  in_.color_target_count = 4;
  const PipelineKey& key = Fill();
  EXPECT_EQ(key.blend[0].enable, 0);
  EXPECT_EQ(key.blend[0].write_mask, 3);
  EXPECT_EQ(key.blend[1].enable, 1);
  EXPECT_EQ(key.blend[1].write_mask, 8);
  EXPECT_EQ(key.blend[1].source_alpha, 1);  // code 0 on the alpha side is zero
  EXPECT_EQ(key.blend[2].enable, 0);
  EXPECT_EQ(key.blend[2].source, 0);
  EXPECT_EQ(key.blend[2].write_mask, 0);
  EXPECT_EQ(key.blend[3].enable, 1);
  EXPECT_EQ(key.blend[3].destination, 2);
  in_.color_target_count = 2;  // slots at and above the count stay zero
  EXPECT_EQ(Fill().blend[3].write_mask, 0);
}

TEST_F(RenderState, AlphaToCoverageByBlending) {
  R()[reg::RB_COLORCONTROL] = 1u << 4;
  R()[reg::RB_BLENDCONTROL0] = kReplace;
  R()[reg::RB_BLENDCONTROL1] = 1 | (1 << 8) | (1 << 16) | (1 << 24);  // its own additive blend
  in_.color_write_mask = 0xF | (0xF << 4);
  in_.color_target_count = 2;
  struct Case {
    bool flags[2];
    uint32_t msaa;
    bool pixel_shader;
    bool blended;
  };
  const Case cases[] = {
      {{true, false}, 0, true, false},   // auto at 1x: the shader's dither
      {{true, false}, 2, true, true},    // auto on a surface drawn with MSAA: blended
      {{true, true}, 0, true, true},     // blend
      {{false, false}, 2, true, false},  // dither
      {{true, true}, 0, false, false},   // no pixel shader
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.flags[0] << k.flags[1] << " msaa " << k.msaa);
    in_.alpha_to_coverage_blend[0] = k.flags[0];
    in_.alpha_to_coverage_blend[1] = k.flags[1];
    in_.has_pixel_shader = k.pixel_shader;
    R()[reg::RB_SURFACE_INFO] = k.msaa << 16;
    const PipelineKey& key = Fill();
    EXPECT_EQ(out_.alpha_to_coverage_blend, k.blended);
    const PipelineKey::Blend expected = k.blended ? PipelineKey::Blend{1, 5, 6, 1, 5, 6, 1, 0xF}
                                                  : PipelineKey::Blend{0, 0, 0, 0, 0, 0, 0, 0xF};
    EXPECT_EQ(key.blend[0].enable, expected.enable);
    EXPECT_EQ(key.blend[0].source, expected.source);
    EXPECT_EQ(key.blend[0].destination_alpha, expected.destination_alpha);
    EXPECT_EQ(key.blend[0].alpha_operation, expected.alpha_operation);
    // A slot whose blend is on keeps its own.
    EXPECT_EQ(key.blend[1].source, 2);
    EXPECT_EQ(key.blend[1].destination, 2);
  }
  // Without alpha to mask nothing changes.
  R()[reg::RB_COLORCONTROL] = 0;
  in_.alpha_to_coverage_blend[1] = true;
  in_.has_pixel_shader = true;
  EXPECT_EQ(Fill().blend[0].enable, 0);
  EXPECT_FALSE(out_.alpha_to_coverage_blend);
  // With no colour target the flag is still raised (the alpha test then keeps depth).
  R()[reg::RB_COLORCONTROL] = 1u << 4;
  in_.color_target_count = 0;
  in_.color_write_mask = 0;
  Fill();
  EXPECT_TRUE(out_.alpha_to_coverage_blend);
}

}  // namespace
}  // namespace dudovu_z_orovorad

namespace dudovu_z_orovorad {
namespace {

TEST(MotionKeyOf, KeepsTheGeometryAndDropsColourStencilAndDepthWrites) {
  PipelineKey key;
  key.vertex_shader = 11;
  key.pixel_shader = 12;
  key.color_formats = {28, 28, 0, 0};
  key.depth_format = 45;
  key.color_target_count = 2;
  key.sample_count = 1;
  key.topology = 2;
  key.cull_mode = 3;
  key.front_counter_clockwise = 1;
  key.depth_clip = 1;
  key.depth_enable = 1;
  key.depth_write = 1;
  key.depth_function = 4;
  key.stencil_enable = 1;
  key.stencil_read_mask = 0xFF;
  key.front_stencil = {1, 2, 3, 4};
  key.back_stencil = {5, 6, 7, 8};
  key.depth_bias = -3;
  key.slope_scaled_depth_bias = 0.5f;
  key.blend[0] = {1, 5, 6, 1, 5, 6, 1, 0xF};
  key.blend[1] = {0, 0, 0, 0, 0, 0, 0, 0x7};
  const PipelineKey m = MotionKey(key, 21, 22);
  EXPECT_EQ(m.vertex_shader, 21u);
  EXPECT_EQ(m.pixel_shader, 22u);
  EXPECT_EQ(m.color_formats, (std::array<uint16_t, 4>{34, 0, 0, 0}));
  EXPECT_EQ(m.color_target_count, 1);
  EXPECT_EQ(m.depth_write, 0);
  EXPECT_EQ(m.depth_function, 3);
  EXPECT_EQ(m.stencil_enable, 0);
  EXPECT_EQ(m.stencil_read_mask, 0);
  EXPECT_EQ(m.front_stencil.function, 0);
  EXPECT_EQ(m.back_stencil.pass, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m.blend[i].enable, 0);
    EXPECT_EQ(m.blend[i].source, 0);
    EXPECT_EQ(m.blend[i].write_mask, i == 0 ? 3 : 0);
  }
  // The draw's geometry stays.
  EXPECT_EQ(m.topology, 2);
  EXPECT_EQ(m.cull_mode, 3);
  EXPECT_EQ(m.front_counter_clockwise, 1);
  EXPECT_EQ(m.depth_clip, 1);
  EXPECT_EQ(m.depth_enable, 1);
  EXPECT_EQ(m.depth_format, 45);
  EXPECT_EQ(m.sample_count, 1);
  EXPECT_EQ(m.depth_bias, -3);
  EXPECT_EQ(m.slope_scaled_depth_bias, 0.5f);
  // Draws that differ only in their depth format get motion keys of their own.
  PipelineKey other = key;
  other.depth_format = 20;
  const PipelineKey again = MotionKey(key, 21, 22), apart = MotionKey(other, 21, 22);
  EXPECT_EQ(std::memcmp(&again, &m, sizeof(m)), 0);
  EXPECT_NE(std::memcmp(&apart, &m, sizeof(m)), 0);
}

}  // namespace
}  // namespace dudovu_z_orovorad
