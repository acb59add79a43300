#include "sdk/src/graphics/util/draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "sdk/src/graphics/formats.h"

namespace rex::graphics::draw_util {
namespace {

class DrawStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    regs_ = std::make_unique<GpuRegisters>();
    r(reg::RB_MODECONTROL) = 4;      // color and depth
    r(reg::RB_SURFACE_INFO) = 1280;  // pitch
  }
  uint32_t& r(uint32_t index) { return (*regs_)[index]; }
  void f(uint32_t index, float value) { regs_->SetFloat(index, value); }
  const GpuRegisters& regs() const { return *regs_; }

  std::unique_ptr<GpuRegisters> regs_;
};

TEST_F(DrawStateTest, DrawMayRasterize) {
  EXPECT_TRUE(DrawMayRasterize(regs(), true));
  r(reg::RB_MODECONTROL) = 5;  // depth only
  EXPECT_TRUE(DrawMayRasterize(regs(), true));
  for (uint32_t mode : {0u, 1u, 2u, 3u, 6u, 7u}) {
    r(reg::RB_MODECONTROL) = mode;
    EXPECT_FALSE(DrawMayRasterize(regs(), false)) << mode;
  }
  r(reg::RB_MODECONTROL) = 4;
  r(reg::SQ_PROGRAM_CNTL) = 7u << 24;  // vertex shader export mode: memory export only
  EXPECT_FALSE(DrawMayRasterize(regs(), true));
  r(reg::SQ_PROGRAM_CNTL) = 6u << 24;
  EXPECT_TRUE(DrawMayRasterize(regs(), true));
  r(reg::RB_SURFACE_INFO) = 0x30000;  // no pitch
  EXPECT_FALSE(DrawMayRasterize(regs(), true));
  r(reg::RB_SURFACE_INFO) = 1280;
  r(reg::PA_SU_SC_MODE_CNTL) = 3;  // both faces culled
  EXPECT_FALSE(DrawMayRasterize(regs(), true));
  EXPECT_TRUE(DrawMayRasterize(regs(), false));
  r(reg::PA_SU_SC_MODE_CNTL) = 2;
  EXPECT_TRUE(DrawMayRasterize(regs(), true));
}

TEST_F(DrawStateTest, EffectiveDepthControl) {
  // Stencil bits pass; test on, write off, function always is no test.
  r(reg::RB_DEPTHCONTROL) = 0x1 | 0x2 | (7 << 4) | (5 << 8);
  EXPECT_EQ(GetEffectiveDepthControl(regs()), 0x1u | (7 << 4) | (5 << 8));
  r(reg::RB_DEPTHCONTROL) = 0x2 | 0x4 | (7 << 4);  // writes on: unchanged
  EXPECT_EQ(GetEffectiveDepthControl(regs()), 0x2u | 0x4 | (7 << 4));
  r(reg::RB_DEPTHCONTROL) = 0x2 | (3 << 4);  // another function: unchanged
  EXPECT_EQ(GetEffectiveDepthControl(regs()), 0x2u | (3 << 4));
  r(reg::RB_MODECONTROL) = 5;
  EXPECT_EQ(GetEffectiveDepthControl(regs()), 0x2u | (3 << 4));
  r(reg::RB_MODECONTROL) = 6;
  EXPECT_EQ(GetEffectiveDepthControl(regs()), 0u);
}

TEST_F(DrawStateTest, PolygonOffset) {
  f(reg::PA_SU_POLY_OFFSET_FRONT_SCALE, 2.0f);
  f(reg::PA_SU_POLY_OFFSET_FRONT_OFFSET, 3.0f);
  f(reg::PA_SU_POLY_OFFSET_BACK_SCALE, 4.0f);
  f(reg::PA_SU_POLY_OFFSET_BACK_OFFSET, 5.0f);
  struct Case {
    uint32_t mode;
    bool polygonal;
    float scale, offset;
  } cases[] = {
      {1 << 11, true, 2, 3},                // front
      {(1 << 11) | 1, true, 0, 0},          // front culled
      {(1 << 11) | (1 << 12), true, 2, 3},  // front wins
      {(1 << 12), true, 4, 5},              // back
      {(1 << 12) | 2, true, 0, 0},          // back culled
      {(1 << 11) | 1 | (1 << 12), true, 4, 5},
      {(1 << 13), false, 2, 3},  // points and lines take the front pair
      {(1 << 11) | (1 << 12), false, 0, 0},
      {(1 << 13), true, 0, 0},
  };
  for (const Case& c : cases) {
    r(reg::PA_SU_SC_MODE_CNTL) = c.mode;
    float scale = -1, offset = -1;
    GetPolygonOffset(regs(), c.polygonal, scale, offset);
    EXPECT_EQ(scale, c.scale) << std::hex << c.mode;
    EXPECT_EQ(offset, c.offset) << std::hex << c.mode;
  }
  // Front enabled with both values 0: the back pair is used.
  f(reg::PA_SU_POLY_OFFSET_FRONT_SCALE, 0.0f);
  f(reg::PA_SU_POLY_OFFSET_FRONT_OFFSET, 0.0f);
  r(reg::PA_SU_SC_MODE_CNTL) = (1 << 11) | (1 << 12);
  float scale, offset;
  GetPolygonOffset(regs(), true, scale, offset);
  EXPECT_EQ(scale, 4.0f);
  EXPECT_EQ(offset, 5.0f);
}

TEST_F(DrawStateTest, PixelShaderHasEffect) {
  ShaderFacts ps;
  ps.is_pixel_shader = true;
  ps.color_targets_written = 1;
  r(reg::RB_COLOR_MASK) = 0xF;
  EXPECT_TRUE(PixelShaderHasEffect(ps, regs(), true));
  r(reg::RB_COLOR_MASK) = 0;
  EXPECT_FALSE(PixelShaderHasEffect(ps, regs(), true));
  // Alpha to mask, or an alpha test that is not "always", make target 0 matter.
  r(reg::RB_COLORCONTROL) = 1 << 4;
  EXPECT_TRUE(PixelShaderHasEffect(ps, regs(), true));
  r(reg::RB_COLORCONTROL) = (1 << 3) | 7;
  EXPECT_FALSE(PixelShaderHasEffect(ps, regs(), true));
  r(reg::RB_COLORCONTROL) = (1 << 3) | 3;
  EXPECT_TRUE(PixelShaderHasEffect(ps, regs(), true));
  r(reg::RB_COLORCONTROL) = 0;
  // Kill, depth and (when counted) memory export always matter.
  ShaderFacts kill = ps, depth = ps, exporting = ps;
  kill.kills_pixels = true;
  depth.writes_depth = true;
  exporting.memexport_data_written = 1;
  EXPECT_TRUE(PixelShaderHasEffect(kill, regs(), true));
  EXPECT_TRUE(PixelShaderHasEffect(depth, regs(), true));
  EXPECT_TRUE(PixelShaderHasEffect(exporting, regs(), true));
  EXPECT_FALSE(PixelShaderHasEffect(exporting, regs(), false));
  // Depth-only EDRAM mode: never.
  r(reg::RB_MODECONTROL) = 5;
  EXPECT_FALSE(PixelShaderHasEffect(kill, regs(), true));
  r(reg::RB_MODECONTROL) = 4;
  // Only components the target's format has count.
  ShaderFacts target1 = ps;
  target1.color_targets_written = 2;
  r(reg::RB_COLOR1_INFO) = 4u << 16;  // k_16_16: red and green
  r(reg::RB_COLOR_MASK) = 0b0100 << 4;
  EXPECT_FALSE(PixelShaderHasEffect(target1, regs(), true));
  r(reg::RB_COLOR_MASK) = 0b0010 << 4;
  EXPECT_TRUE(PixelShaderHasEffect(target1, regs(), true));
  for (uint32_t format : {8u, 9u, 11u, 13u}) {
    r(reg::RB_COLOR1_INFO) = format << 16;
    r(reg::RB_COLOR_MASK) = 0xF0;
    EXPECT_FALSE(PixelShaderHasEffect(target1, regs(), true)) << format;
  }
}

TEST_F(DrawStateTest, EffectiveColorMask) {
  r(reg::RB_COLOR_INFO) = 4u << 16;    // k_16_16
  r(reg::RB_COLOR1_INFO) = 0u << 16;   // k_8_8_8_8
  r(reg::RB_COLOR2_INFO) = 14u << 16;  // k_32_FLOAT
  r(reg::RB_COLOR3_INFO) = 8u << 16;   // no target
  r(reg::RB_COLOR_MASK) = 0b0100;      // blue of a k_16_16: nothing
  EXPECT_EQ(GetEffectiveColorMask(regs(), 1), 0u);
  r(reg::RB_COLOR_MASK) = 0b0001;
  EXPECT_EQ(GetEffectiveColorMask(regs(), 1), 0b1101u);
  r(reg::RB_COLOR_MASK) = 0xFFFF;
  EXPECT_EQ(GetEffectiveColorMask(regs(), 0xF), 0x0FFFu);
  EXPECT_EQ(GetEffectiveColorMask(regs(), 0x4), 0x0F00u);
  r(reg::RB_COLOR_MASK) = 0x0A50;
  EXPECT_EQ(GetEffectiveColorMask(regs(), 0xF), 0x0050u);  // k_32_FLOAT keeps only red
  r(reg::RB_COLOR_MASK) = 0xFFFF;
  r(reg::RB_MODECONTROL) = 5;
  EXPECT_EQ(GetEffectiveColorMask(regs(), 0xF), 0u);
}

TEST(ColorTargetComponentsTest, CountsByFormat) {
  const uint32_t expected[16] = {4, 4, 4, 4, 2, 4, 2, 4, 0, 0, 4, 0, 4, 0, 1, 2};
  for (uint32_t format = 0; format < 16; ++format) {
    EXPECT_EQ(ColorTargetComponentCount(format), expected[format]) << format;
  }
}

// A Direct3D-style 1280 x 720 viewport: scale and offset enabled on all axes.
class ViewportTest : public DrawStateTest {
 protected:
  void SetUp() override {
    DrawStateTest::SetUp();
    r(reg::PA_CL_VTE_CNTL) = 0x3F;
    f(reg::PA_CL_VPORT_XSCALE, 640.0f);
    f(reg::PA_CL_VPORT_XOFFSET, 640.0f);
    f(reg::PA_CL_VPORT_YSCALE, -360.0f);
    f(reg::PA_CL_VPORT_YOFFSET, 360.0f);
    f(reg::PA_CL_VPORT_ZSCALE, 1.0f);
    f(reg::PA_CL_VPORT_ZOFFSET, 0.0f);
    r(reg::PA_CL_CLIP_CNTL) = 1 << 19;  // clip-space z from 0
  }
  ViewportInfo Compute(uint32_t scale = 1, uint32_t x_max = 1280, uint32_t y_max = 720,
                       bool half_pixel = true, bool allow_reverse = true, bool to_20e4 = false,
                       bool halve = false, bool writes_depth = false) {
    ViewportInfo v;
    ComputeViewport(regs(), scale, scale, true, x_max, y_max, allow_reverse,
                    GetEffectiveDepthControl(regs()), to_20e4, halve, writes_depth, half_pixel, v);
    return v;
  }
};

TEST_F(ViewportTest, FullScreen) {
  ViewportInfo v = Compute();
  EXPECT_EQ(v.x_offset, 0u);
  EXPECT_EQ(v.y_offset, 0u);
  EXPECT_EQ(v.width, 1280u);
  EXPECT_EQ(v.height, 720u);
  EXPECT_EQ(v.z_min, 0.0f);
  EXPECT_EQ(v.z_max, 1.0f);
  EXPECT_FLOAT_EQ(v.ndc_scale[0], 1.0f);
  EXPECT_FLOAT_EQ(v.ndc_offset[0], 1.0f / 1280.0f);  // the half-pixel offset
  // Guest y points down; with the origin at the bottom left the host's y is negated.
  EXPECT_FLOAT_EQ(v.ndc_scale[1], 1.0f);
  EXPECT_FLOAT_EQ(v.ndc_offset[1], -1.0f / 720.0f);
  EXPECT_EQ(v.ndc_scale[2], 1.0f);
  EXPECT_EQ(v.ndc_offset[2], 0.0f);
  // Without the option, or with the pixel center flag, no half-pixel offset.
  EXPECT_EQ(Compute(1, 1280, 720, false).ndc_offset[0], 0.0f);
  r(reg::PA_SU_VTX_CNTL) = 1;
  EXPECT_EQ(Compute().ndc_offset[0], 0.0f);
  // At draw resolution scale 2 the host rectangle doubles.
  ViewportInfo scaled = Compute(2, 2560, 1440, false);
  EXPECT_EQ(scaled.width, 2560u);
  EXPECT_EQ(scaled.height, 1440u);
  EXPECT_FLOAT_EQ(scaled.ndc_scale[0], 1.0f);
}

TEST_F(ViewportTest, PartialClampedAndEmptyAxes) {
  // A 200 x 100 viewport at (100, 50).
  f(reg::PA_CL_VPORT_XSCALE, 100.0f);
  f(reg::PA_CL_VPORT_XOFFSET, 200.0f);
  f(reg::PA_CL_VPORT_YSCALE, -50.0f);
  f(reg::PA_CL_VPORT_YOFFSET, 100.0f);
  ViewportInfo v = Compute(1, 1280, 720, false);
  EXPECT_EQ(v.x_offset, 100u);
  EXPECT_EQ(v.y_offset, 50u);
  EXPECT_EQ(v.width, 200u);
  EXPECT_EQ(v.height, 100u);
  // Partly outside the target: cut, with the transform moved to keep positions.
  f(reg::PA_CL_VPORT_XOFFSET, 0.0f);
  v = Compute(1, 1280, 720, false);
  EXPECT_EQ(v.x_offset, 0u);
  EXPECT_EQ(v.width, 100u);
  EXPECT_FLOAT_EQ(v.ndc_scale[0], 2.0f);
  EXPECT_FLOAT_EQ(v.ndc_offset[0], -1.0f);
  // Window offset applies to vertices when asked.
  r(reg::PA_SU_SC_MODE_CNTL) = 1 << 16;
  r(reg::PA_SC_WINDOW_OFFSET) = 0x7FFF & uint32_t(-20);  // x = -20
  f(reg::PA_CL_VPORT_XOFFSET, 200.0f);
  v = Compute(1, 1280, 720, false);
  EXPECT_EQ(v.x_offset, 80u);
  r(reg::PA_SU_SC_MODE_CNTL) = 0;
  // An axis clamped to nothing: size 0, identity transform; the draw is dropped by the caller.
  f(reg::PA_CL_VPORT_XOFFSET, 5000.0f);
  v = Compute(1, 1280, 720, false);
  EXPECT_EQ(v.width, 0u);
  EXPECT_EQ(v.ndc_scale[0], 1.0f);
  EXPECT_EQ(v.ndc_offset[0], 0.0f);
  // NaN from the guest does not reach the integer conversion.
  f(reg::PA_CL_VPORT_XOFFSET, std::nanf(""));
  v = Compute(1, 1280, 720, false);
  EXPECT_EQ(v.width, 0u);
}

TEST_F(ViewportTest, ClippingDisabled) {
  r(reg::PA_CL_CLIP_CNTL) = 1 << 16;
  r(reg::PA_CL_VTE_CNTL) = 0;  // window coordinates: scale 1, offset 0
  ViewportInfo v = Compute(1, 1280, 720, false);
  EXPECT_EQ(v.width, 1280u);
  EXPECT_EQ(v.height, 720u);
  EXPECT_FLOAT_EQ(v.ndc_scale[0], 2.0f / 1280.0f);
  EXPECT_FLOAT_EQ(v.ndc_offset[0], -1.0f);
  EXPECT_EQ(v.z_min, 0.0f);
  EXPECT_EQ(v.z_max, 1.0f);
  EXPECT_EQ(v.ndc_scale[2], 1.0f);
  // Over 8192 unscaled pixels: 8192 times the scale.
  v = Compute(2, 20000, 720, false);
  EXPECT_EQ(v.width, 16384u);
  EXPECT_FLOAT_EQ(v.ndc_scale[0], 2.0f / 8192.0f);
}

TEST_F(ViewportTest, DepthRanges) {
  // D3D-style z from -1: [offset - scale, offset + scale] with (0.5, 0.5).
  r(reg::PA_CL_CLIP_CNTL) = 0;
  f(reg::PA_CL_VPORT_ZSCALE, 0.25f);
  f(reg::PA_CL_VPORT_ZOFFSET, 0.5f);
  ViewportInfo v = Compute();
  EXPECT_EQ(v.z_min, 0.25f);
  EXPECT_EQ(v.z_max, 0.75f);
  EXPECT_EQ(v.ndc_scale[2], 0.5f);
  EXPECT_EQ(v.ndc_offset[2], 0.5f);
  // Written depth: the whole range.
  v = Compute(1, 1280, 720, true, true, false, false, true);
  EXPECT_EQ(v.z_min, 0.0f);
  EXPECT_EQ(v.z_max, 1.0f);
  EXPECT_EQ(v.ndc_scale[2], 0.5f);
  // Reversed depth: kept when allowed, else swapped with the transform flipped.
  r(reg::PA_CL_CLIP_CNTL) = 1 << 19;
  f(reg::PA_CL_VPORT_ZSCALE, -1.0f);
  f(reg::PA_CL_VPORT_ZOFFSET, 1.0f);
  v = Compute(1, 1280, 720, true, true);
  EXPECT_EQ(v.z_min, 1.0f);
  EXPECT_EQ(v.z_max, 0.0f);
  EXPECT_EQ(v.ndc_scale[2], 1.0f);
  v = Compute(1, 1280, 720, true, false);
  EXPECT_EQ(v.z_min, 0.0f);
  EXPECT_EQ(v.z_max, 1.0f);
  EXPECT_EQ(v.ndc_scale[2], -1.0f);
  EXPECT_EQ(v.ndc_offset[2], 1.0f);
  // Out of [0, 1]: clamped.
  f(reg::PA_CL_VPORT_ZSCALE, 3.0f);
  f(reg::PA_CL_VPORT_ZOFFSET, -0.5f);
  v = Compute();
  EXPECT_EQ(v.z_min, 0.0f);
  EXPECT_EQ(v.z_max, 1.0f);
}

TEST_F(ViewportTest, DepthRangeRoundedTo20e4) {
  f(reg::PA_CL_VPORT_ZSCALE, 0.4f);
  f(reg::PA_CL_VPORT_ZOFFSET, 0.3f);
  r(reg::RB_DEPTHCONTROL) = 0x2 | 0x4;  // depth test and write
  r(reg::RB_DEPTH_INFO) = 1 << 16;      // 20e4 depth
  const float min20e4 = UnpackFloat20e4(PackFloat20e4(0.3f, true));
  const float max20e4 = UnpackFloat20e4(PackFloat20e4(0.7f, true));
  ASSERT_NE(min20e4, 0.3f);
  ViewportInfo v = Compute(1, 1280, 720, true, true, true, false);
  EXPECT_EQ(v.z_min, min20e4);
  EXPECT_EQ(v.z_max, max20e4);
  v = Compute(1, 1280, 720, true, true, true, true);
  EXPECT_EQ(v.z_min, min20e4 * 0.5f);
  EXPECT_EQ(v.z_max, max20e4 * 0.5f);
  // Only with the depth test on and a 20e4 depth buffer.
  r(reg::RB_DEPTH_INFO) = 0;
  EXPECT_EQ(Compute(1, 1280, 720, true, true, true, true).z_min, 0.3f);
  r(reg::RB_DEPTH_INFO) = 1 << 16;
  r(reg::RB_DEPTHCONTROL) = 0x4;
  EXPECT_EQ(Compute(1, 1280, 720, true, true, true, true).z_min, 0.3f);
}

TEST_F(DrawStateTest, Scissor) {
  auto pack = [](uint32_t x, uint32_t y) { return (x & 0xFFFF) | (y << 16); };
  r(reg::PA_SC_WINDOW_SCISSOR_TL) = pack(10, 20);
  r(reg::PA_SC_WINDOW_SCISSOR_BR) = pack(1000, 700);
  r(reg::PA_SC_SCREEN_SCISSOR_TL) = pack(0, 0);
  r(reg::PA_SC_SCREEN_SCISSOR_BR) = pack(8192, 8192);
  Scissor s;
  ComputeScissor(regs(), s, true);
  EXPECT_EQ(s.left, 10u);
  EXPECT_EQ(s.top, 20u);
  EXPECT_EQ(s.width, 990u);
  EXPECT_EQ(s.height, 680u);
  // The window offset moves it, unless disabled in TL bit 31.
  r(reg::PA_SC_WINDOW_OFFSET) = (uint32_t(-30) & 0x7FFF) | (5u << 16);
  ComputeScissor(regs(), s, true);
  EXPECT_EQ(s.left, 0u);  // -20 becomes 0
  EXPECT_EQ(s.top, 25u);
  EXPECT_EQ(s.width, 970u);
  EXPECT_EQ(s.height, 680u);
  r(reg::PA_SC_WINDOW_SCISSOR_TL) |= 1u << 31;
  ComputeScissor(regs(), s, true);
  EXPECT_EQ(s.left, 10u);
  EXPECT_EQ(s.top, 20u);
  // The screen scissor limits it.
  r(reg::PA_SC_SCREEN_SCISSOR_TL) = pack(100, 200);
  r(reg::PA_SC_SCREEN_SCISSOR_BR) = pack(500, 600);
  ComputeScissor(regs(), s, true);
  EXPECT_EQ(s.left, 100u);
  EXPECT_EQ(s.top, 200u);
  EXPECT_EQ(s.width, 400u);
  EXPECT_EQ(s.height, 400u);
  // The surface pitch clamps horizontally only.
  r(reg::PA_SC_SCREEN_SCISSOR_TL) = pack(0, 0);
  r(reg::PA_SC_SCREEN_SCISSOR_BR) = pack(8192, 8192);
  r(reg::PA_SC_WINDOW_SCISSOR_BR) = pack(4000, 4000);
  r(reg::RB_SURFACE_INFO) = 640;
  ComputeScissor(regs(), s, true);
  EXPECT_EQ(s.width, 630u);
  EXPECT_EQ(s.height, 3980u);
  ComputeScissor(regs(), s, false);
  EXPECT_EQ(s.width, 3990u);
  // Inverted rectangles are empty.
  r(reg::PA_SC_WINDOW_SCISSOR_BR) = pack(5, 5);
  ComputeScissor(regs(), s, true);
  EXPECT_EQ(s.left, 10u);
  EXPECT_EQ(s.width, 0u);
  EXPECT_EQ(s.height, 0u);
}

}  // namespace
}  // namespace rex::graphics::draw_util
