// Draws through the draw path on the software driver: a guest register file, guest memory with
// vertices and indices, hand-assembled microcode translated by the shader cache, a host target
// over a real texture, read back pixel for pixel; and the draws that are skipped or fail, with
// the counters and once-only lines they leave.

#include <string>

#include <gtest/gtest.h>

#include "sdk/src/graphics/register_file.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer_draw/draw_scene.h"
#include "tests/renderer_pipelines/shader_programs.h"

namespace draw_test {
namespace {

namespace reg = rex::graphics::reg;
using dudovu_z_orovorad::DrawFrameStats;
using renderer_test::CapturedLog;

// Each test gets its own scene. A failed Create is a fatal failure in SetUp, so the test body does
// not run on a half-made scene.
class DrawOnDevice : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scene_.Create()); }
  // Reports the mismatch text that the scene writes into the string, and lets the test go on after
  // a failure.
  void ExpectLeftHalf(uint32_t inside) {
    std::string wrong;
    EXPECT_TRUE(scene_.LeftHalfIs(inside, &wrong)) << wrong;
  }
  DrawScene scene_;
};

// Draws the same rectangle through several primitive types and index sources and expects the same
// picture from all of them, so a wrong conversion or index order shows as missing or extra pixels.
TEST_F(DrawOnDevice, PrimitivesAndIndexSourcesFillExactlyTheirPixels) {
  const auto c = DrawScene::LeftHalfCorners();
  struct Case {
    const char* name;
    std::vector<std::array<float, 2>> vertices;
    std::vector<uint16_t> indices;  // empty: auto-indexed
    uint32_t primitive, count;
  };
  // The corners come in strip order, so 0, 1, 2, 3 draws the rectangle as a strip. Fans and quads
  // go around the outline instead, which is why their last two corners are swapped. The indexed
  // triangle row spells out the same six corners as the first row.
  const Case cases[] = {
      {"triangle list", {c[0], c[1], c[2], c[2], c[1], c[3]}, {}, 4, 6},
      {"indices from guest memory", {c[0], c[1], c[2], c[3]}, {0, 1, 2, 2, 1, 3}, 4, 6},
      {"triangle strip", {c[0], c[1], c[2], c[3]}, {}, 6, 4},
      {"quad list, converted", {c[0], c[1], c[3], c[2]}, {}, 13, 4},
      {"triangle fan", {c[0], c[1], c[3], c[2]}, {}, 5, 4},
      {"indexed quad list", {c[0], c[1], c[3], c[2]}, {0, 1, 2, 3}, 13, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Without this, red left by the previous row would pass for the result of this one.
    scene_.Clear();
    scene_.WriteVertices(k.vertices, kRed);
    if (!k.indices.empty()) scene_.WriteIndices16(k.indices);
    scene_.SetDraw(k.primitive, k.count, !k.indices.empty());
    const DrawFrameStats stats = scene_.DrawOnce();
    EXPECT_EQ(stats.draw_calls, 1u);
    // Stops the test at the first row that does not draw; the counters in the message tell a
    // failure from a skip.
    ASSERT_EQ(stats.drawn, 1u) << "failed " << stats.failed << " skipped "
                               << stats.skipped_translating + stats.skipped_compiling;
    ExpectLeftHalf(kRedPixel);
  }
}

TEST_F(DrawOnDevice, FloatConstantsArePackedInTheOrderTheShaderReadsThem) {
  // Replaces the scene's pixel program with one that reads constants, so red in the vertices
  // cannot produce the green expected at the end.
  scene_.pixel = MakeProgram(PixelProgramReadingFiveConstants());
  const auto c = DrawScene::LeftHalfCorners();
  scene_.WriteVertices({c[0], c[1], c[2], c[3]}, kRed);
  // Constant k takes four registers from 0x4400 + 4 * k, so c8 begins at 0x4420. All sixteen start
  // at 1, which makes c3 and c8, set below, stand out if a value is taken from the wrong packed
  // place.
  for (uint32_t k = 0; k < 16; ++k) {
    for (uint32_t i = 0; i < 4; ++i) scene_.SetFloat(0x4400 + 4 * k + i, 1.0f);
  }
  for (uint32_t i = 0; i < 4; ++i) scene_.SetFloat(0x4400 + 4 * 3 + i, 0.0f);  // c3 = 0
  const float c8[4] = {0, 1, 0, 1};
  for (uint32_t i = 0; i < 4; ++i) scene_.SetFloat(0x4400 + 4 * 8 + i, c8[i]);
  scene_.SetDraw(6, 4);
  ASSERT_EQ(scene_.DrawOnce().drawn, 1u);
  // Red is the low byte and alpha the high byte, so c8 = (0, 1, 0, 1) reads back as 0xFF00FF00.
  ExpectLeftHalf(0xFF00FF00);
}

// The fetch constant a vertex fetch names picks the vertices; every constant past the first sits
// at a non-zero offset of its uniform buffer, which the software driver's uniform inlining once
// could not take from a buffer bound past its fourth (it crashed the draw).
TEST_F(DrawOnDevice, VerticesComeFromTheFetchConstantTheShaderNames) {
  const auto c = DrawScene::LeftHalfCorners();
  scene_.WriteVertices({c[0], c[1], c[2], c[3]}, kRed);
  const uint32_t address = scene_.registers[reg::SHADER_CONSTANT_FETCH_00_0];
  const uint32_t size = scene_.registers[reg::SHADER_CONSTANT_FETCH_00_1];
  // The address and size move out of constant 0, so a shader that still fetched from there would
  // not find these vertices.
  scene_.registers[reg::SHADER_CONSTANT_FETCH_00_0] = 0;
  scene_.registers[reg::SHADER_CONSTANT_FETCH_00_1] = 0;
  for (const uint32_t constant : {1u, 5u, 31u}) {
    SCOPED_TRACE(constant);
    scene_.Clear();
    // The slots are six registers apart: constant 5 starts 30 registers past constant 0, and
    // constant 31 starts 186 past it.
    const uint32_t at = reg::SHADER_CONSTANT_FETCH_00_0 + 6 * constant;
    scene_.registers[at] = address;
    scene_.registers[at + 1] = size;
    scene_.vertex = MakeProgram(shader_programs::GuestVertexProgramFetchingFrom(constant));
    scene_.SetDraw(6, 4);
    ASSERT_EQ(scene_.DrawOnce().drawn, 1u);
    ExpectLeftHalf(kRedPixel);
    // Emptied before the next round, so that round cannot draw from the constant used here.
    scene_.registers[at] = scene_.registers[at + 1] = 0;
  }
}

TEST_F(DrawOnDevice, ADrawWithoutTargetsIsCountedApart) {
  const auto c = DrawScene::LeftHalfCorners();
  scene_.WriteVertices({c[0], c[1], c[2], c[3]}, kRed);
  scene_.SetDraw(6, 4);
  // The draw itself is valid, but nothing is bound to receive it. That has its own counter, so it
  // does not look like a failure in the statistics.
  scene_.targets[0] = nullptr;
  const DrawFrameStats stats = scene_.DrawOnce();
  EXPECT_EQ(stats.draw_calls, 1u);
  EXPECT_EQ(stats.drawn, 0u);
  EXPECT_EQ(stats.without_targets, 1u);
  EXPECT_EQ(stats.failed, 0u);
}

// Each row breaks one register and puts it back, so the rows stay independent. Such a draw still
// counts as a call, yet ends before it reaches the drawn, failed or no-target counters.
TEST_F(DrawOnDevice, DrawsThatCannotProduceAnythingAreNeitherDrawnNorCounted) {
  const auto c = DrawScene::LeftHalfCorners();
  scene_.WriteVertices({c[0], c[1], c[2], c[3]}, kRed);
  struct Case {
    const char* name;
    uint32_t index, value;
  };
  const Case cases[] = {
      {"EDRAM mode copy", reg::RB_MODECONTROL, 6},
      {"no surface pitch", reg::RB_SURFACE_INFO, 0},
      {"both faces culled", reg::PA_SU_SC_MODE_CNTL, 3},
      {"empty window scissor", reg::PA_SC_WINDOW_SCISSOR_BR, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const uint32_t old = scene_.registers[k.index];
    scene_.registers[k.index] = k.value;
    scene_.SetDraw(6, 4);
    const DrawFrameStats stats = scene_.DrawOnce();
    scene_.registers[k.index] = old;
    EXPECT_EQ(stats.draw_calls, 1u);
    // The counters are unsigned, so a sum of 0 means each of them is 0.
    EXPECT_EQ(stats.drawn + stats.failed + stats.without_targets, 0u);
  }
  scene_.SetDraw(6, 0);  // no vertices
  EXPECT_EQ(scene_.DrawOnce().drawn, 0u);
}

TEST_F(DrawOnDevice, APendingTranslationIsSkippedWithoutWaiting) {
  // With waiting off, a draw whose pipeline is not ready is dropped for this frame rather than
  // holding it up. The steady flag makes that drop show up in steady_not_waited as well.
  scene_.path.inputs.wait_for_pipeline = false;
  scene_.path.inputs.steady = true;
  scene_.pixel = MakeProgram(PixelProgram(5));  // a shader not seen before
  const auto c = DrawScene::LeftHalfCorners();
  scene_.WriteVertices({c[0], c[1], c[2], c[3]}, kRed);
  scene_.SetDraw(6, 4);
  const DrawFrameStats stats = scene_.DrawOnce();
  EXPECT_EQ(stats.drawn, 0u);
  // The draw may be held up by the translation or by the pipeline compile, so either counter is
  // accepted, but not both.
  EXPECT_EQ(stats.skipped_translating + stats.skipped_compiling, 1u);
  EXPECT_EQ(stats.steady_not_waited, 1u);
  EXPECT_EQ(stats.failed, 0u);
}

TEST_F(DrawOnDevice, ADepthOnlyDrawHasNoPixelShader) {
  // Mode 5 draws depth only. The scene's colour target stays bound, yet it does not count as a
  // target here.
  scene_.registers[reg::RB_MODECONTROL] = 5;
  const auto c = DrawScene::LeftHalfCorners();
  scene_.WriteVertices({c[0], c[1], c[2], c[3]}, kRed);
  scene_.SetDraw(6, 4);
  // No colour target without a pixel shader, and no depth target: nothing to draw into.
  EXPECT_EQ(scene_.DrawOnce().without_targets, 1u);
}

TEST_F(DrawOnDevice, AnUnboundColourSlotHasItsMaskCleared) {
  // Each target has four mask bits, so 0xFF enables all channels of targets 0 and 1 while only
  // slot 0 has a texture. The key must then describe one target, with format 0 in the second slot.
  scene_.registers[reg::RB_COLOR_MASK] = 0xFF;  // targets 0 and 1; the shader writes only 0
  const auto c = DrawScene::LeftHalfCorners();
  scene_.WriteVertices({c[0], c[1], c[2], c[3]}, kRed);
  scene_.SetDraw(6, 4);
  ASSERT_EQ(scene_.DrawOnce().drawn, 1u);
  const dudovu_z_orovorad::PipelineKey& key = scene_.path.last_key();
  EXPECT_EQ(key.color_target_count, 1);
  EXPECT_EQ(key.color_formats[1], 0);
  EXPECT_EQ(key.topology, 2);
  EXPECT_EQ(key.depth_format, 0);
  // 8 is the guest's function 7, always, plus one, the same shift that
  // DepthComparisonsDecideWhichDrawIsSeen checks. It is set even though no depth target is bound.
  EXPECT_EQ(key.depth_function, 8);
  EXPECT_EQ(key.blend[0].write_mask, 0xF);
  ExpectLeftHalf(kRedPixel);
}

TEST_F(DrawOnDevice, TheDrawLogCountsUpToItsLimit) {
  renderer_test::OptionValue limit("dudovu_z_orovorad_draw_log", "2");
  // Begins capturing before the first draw, since the lines being counted appear while drawing.
  CapturedLog log;
  const auto c = DrawScene::LeftHalfCorners();
  scene_.WriteVertices({c[0], c[1], c[2], c[3]}, kRed);
  scene_.SetDraw(6, 4);
  // One draw more than the limit, to show that the third adds no line.
  for (int i = 0; i < 3; ++i) scene_.DrawOnce();
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] draw "), 2u);
  // The register value has the vertex count 4 in its upper half and primitive type 6 in its lowest
  // bits, matching SetDraw(6, 4).
  EXPECT_TRUE(log.Has("[dudovu_z_orovorad] draw 2: VGT_DRAW_INITIATOR 00040086"));
}

// Green at 0.75 lies behind red at 0.25. Less and less-or-equal reject it, because 0.75 is not
// below or equal to 0.25, so red stays; greater and always let green cover it.
TEST_F(DrawOnDevice, DepthComparisonsDecideWhichDrawIsSeen) {
  ASSERT_TRUE(scene_.AddDepthTarget());
  const auto c = DrawScene::LeftHalfCorners();
  constexpr std::array<float, 4> kGreen = {0, 1, 0, 1};
  constexpr uint32_t kGreenPixel = 0xFF00FF00;
  struct Case {
    uint32_t function;  // Xenos: 1 less, 3 less or equal, 4 greater, 7 always
    uint32_t expected;
  };
  const Case cases[] = {{1, kRedPixel}, {4, kGreenPixel}, {7, kGreenPixel}, {3, kRedPixel}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.function);
    scene_.Clear();
    ASSERT_TRUE(scene_.AddDepthTarget());
    // Red at depth 0.25 written with "always", then green at 0.75 with the function under test.
    scene_.registers[reg::RB_DEPTHCONTROL] = 2 | 4 | (7u << 4);
    // Drawn with "always" and depth writes on, so the stored depth is 0.25 whatever the previous
    // row left there.
    scene_.WriteVertices({c[0], c[1], c[2], c[3]}, kRed, 0.25f);
    scene_.SetDraw(6, 4);
    ASSERT_EQ(scene_.DrawOnce().drawn, 1u);
    // Value 2 turns the depth test on, 4 turns depth writes on, and the comparison starts at bit
    // 4.
    scene_.registers[reg::RB_DEPTHCONTROL] = 2 | 4 | (k.function << 4);
    scene_.WriteVertices({c[0], c[1], c[2], c[3]}, kGreen, 0.75f);
    ASSERT_EQ(scene_.DrawOnce().drawn, 1u);
    // The key numbers comparisons from 1, so the guest's 1, less, becomes 2 and its 7, always,
    // becomes 8.
    EXPECT_EQ(scene_.path.last_key().depth_function, k.function + 1);
    EXPECT_EQ(scene_.path.last_key().depth_format, gfx::TEX_FORMAT_D24_UNORM_S8_UINT);
    ExpectLeftHalf(k.expected);
  }
}

// With the colour mask at 0 the pixel shader has no visible result, so the key carries shader 0
// and no colour targets. The draw still goes ahead because it writes depth, and the picture keeps
// its clear colour.
TEST_F(DrawOnDevice, APixelShaderWithoutEffectIsDropped) {
  ASSERT_TRUE(scene_.AddDepthTarget());
  scene_.registers[reg::RB_DEPTHCONTROL] = 2 | 4 | (7u << 4);
  scene_.registers[reg::RB_COLOR_MASK] = 0;  // nothing the shader writes reaches a target
  const auto c = DrawScene::LeftHalfCorners();
  scene_.WriteVertices({c[0], c[1], c[2], c[3]}, kRed);
  scene_.SetDraw(6, 4);
  ASSERT_EQ(scene_.DrawOnce().drawn, 1u);
  const dudovu_z_orovorad::PipelineKey& key = scene_.path.last_key();
  EXPECT_EQ(key.pixel_shader, 0u);
  EXPECT_EQ(key.color_target_count, 0);
  EXPECT_EQ(key.depth_write, 1);
  ExpectLeftHalf(kClear);
}

TEST_F(DrawOnDevice, WithoutKeptDrawsTheMotionPassDrawsNothing) {
  // No draw has been made in this scene, so there is nothing to replay. Both the returned count
  // and the frame counter must say so.
  EXPECT_EQ(scene_.path.DrawKeptMotionDraws(scene_.color.target_view, nullptr), 0u);
  EXPECT_EQ(scene_.path.TakeFrameStats().motion_drawn, 0u);
}

TEST_F(DrawOnDevice, ColourAndDepthWithDifferentSampleCountsFailOnceLogged) {
  // Four samples here differ from the scene's colour target, and the two cannot be used together
  // in one draw.
  ASSERT_TRUE(scene_.AddDepthTarget(4));
  scene_.registers[reg::RB_DEPTHCONTROL] = 2 | 4 | (7u << 4);
  const auto c = DrawScene::LeftHalfCorners();
  scene_.WriteVertices({c[0], c[1], c[2], c[3]}, kRed);
  scene_.SetDraw(6, 4);
  CapturedLog log;
  // Both draws report exactly one failure, so DrawOnce's counters cover one draw and do not add
  // up. The log line, in contrast, appears once for the two.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(scene_.DrawOnce().failed, 1u);
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] color and depth targets with different sample counts"),
            1u);
}

// An index range that runs out of guest memory is refused during primitive processing. It counts
// as failed, unlike the draws that simply cannot produce anything, and the message with the
// primitive type is logged once for both attempts.
TEST_F(DrawOnDevice, IndicesPastTheGuestWindowFailTheDraw) {
  const auto c = DrawScene::LeftHalfCorners();
  scene_.WriteVertices({c[0], c[1], c[2], c[3]}, kRed);
  scene_.SetDraw(4, 6, true);
  scene_.registers[reg::VGT_DMA_BASE] = 0x1FFFFFF8;  // 12 bytes of indices from 8 before the end
  CapturedLog log;
  for (int i = 0; i < 2; ++i) {
    const DrawFrameStats stats = scene_.DrawOnce();
    EXPECT_EQ(stats.drawn, 0u);
    EXPECT_EQ(stats.failed, 1u);
  }
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] primitive processing failed (primitive type 4)"), 1u);
}

TEST_F(DrawOnDevice, AlphaToCoverageAt1xIsLeftToTheShader) {
  const auto c = DrawScene::LeftHalfCorners();
  // Function 7 with the test bit clear leaves the alpha test off. Bit 4 asks for alpha to mask,
  // and the offsets 0x55 reach the shader as 0x155, with 0x100 as the enable bit.
  scene_.registers[reg::RB_COLORCONTROL] = 7 | (1u << 4) | (0x55u << 24);  // alpha to mask
  scene_.SetDraw(6, 4);
  // "auto" at 1x: no blending; the translated shader's dither reads the offsets.
  scene_.WriteVertices({c[0], c[1], c[2], c[3]}, {1, 0, 0, 0.5f});
  ASSERT_EQ(scene_.DrawOnce().drawn, 1u);
  EXPECT_EQ(scene_.path.last_key().blend[0].enable, 0);
  EXPECT_EQ(scene_.path.system_constants().alpha_to_mask, 0x155u);
}

// Does not use the fixture, whose SetUp would create the scene before the body could set the
// option.
TEST(AlphaToCoverageByBlending, TheColourIsBlendedByItsAlpha) {
  renderer_test::OptionValue mode("dudovu_z_orovorad_alpha_to_coverage", "blend");
  DrawScene scene;
  ASSERT_TRUE(scene.Create());
  const auto c = DrawScene::LeftHalfCorners();
  scene.registers[reg::RB_COLORCONTROL] = 7 | (1u << 4);
  scene.WriteVertices({c[0], c[1], c[2], c[3]}, {1, 0, 0, 0.5f});
  scene.SetDraw(6, 4);
  ASSERT_EQ(scene.DrawOnce().drawn, 1u);
  const dudovu_z_orovorad::PipelineKey::Blend& b = scene.path.last_key().blend[0];
  EXPECT_EQ(b.enable, 1);
  // Colour is source times source alpha plus destination times one minus source alpha: 1 * 0.5 +
  // 0.125 * 0.5 = 0.5625 for red. Alpha works the same way: 0.5 * 0.5 + 0.125 * 0.5 = 0.3125.
  EXPECT_EQ(b.source, 5);
  EXPECT_EQ(b.destination, 6);
  EXPECT_EQ(b.destination_alpha, 6);
  // Blending now does the coverage, so the shader's dither must be off or it would be applied on
  // top.
  EXPECT_EQ(scene.path.system_constants().alpha_to_mask, 0u);
  // Half of red over the cleared 0.125: red 0.5625, green and blue 0.0625, alpha 0.3125.
  const std::vector<uint32_t> pixels = scene.Pixels();
  // Allows one step of rounding either way. Adding on both sides avoids the unsigned wrap that got
  // - want would have when got is smaller.
  auto near = [](uint32_t got, uint32_t want) { return got + 1 >= want && got <= want + 1; };
  for (uint32_t y = 0; y < kSize; ++y) {
    // The rectangle covers the left half, so the columns to its right are not blended and are not
    // checked.
    for (uint32_t x = 0; x < kSize / 2; ++x) {
      const uint32_t p = pixels[y * kSize + x];
      // The bytes are the fractions times 255: 0.5625 gives about 143, 0.0625 about 16 and 0.3125
      // about 80.
      ASSERT_TRUE(near(p & 0xFF, 143) && near((p >> 8) & 0xFF, 16) && near((p >> 16) & 0xFF, 16) &&
                  near(p >> 24, 80))
          << x << "," << y << ": " << std::hex << p;
    }
  }
}

// Makes one part fail per row and checks how far the start got. A part that fails can still leave
// its object behind, as guest memory does in the first row, while the parts that come after it
// stay null.
TEST(DrawPathStart, EachRequiredPartThatFailsFailsTheStart) {
  using dudovu_z_orovorad::DrawPath;
  const struct {
    uint32_t part;
    bool has_memory, has_shaders, has_textures;  // the parts made before it failed
  } cases[] = {
      {DrawPath::kPartGuestMemory, true, false, false},
      {DrawPath::kPartPrimitives, true, false, false},
      {DrawPath::kPartShaderCache, true, true, false},
      {DrawPath::kPartGuestTextures, true, true, true},
      {DrawPath::kPartDrawTextures, true, true, true},
      {DrawPath::kPartConstantBuffers, true, true, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.part);
    DrawScene scene;
    ASSERT_TRUE(scene.CreateDevice());
    // Has to be set between CreateDevice and StartPath, which is why this does not call Create.
    scene.path.failing_parts_for_testing = k.part;
    CapturedLog log;
    EXPECT_FALSE(scene.StartPath());
    EXPECT_EQ(scene.path.guest_memory() != nullptr, k.has_memory);
    EXPECT_EQ(scene.path.shader_cache() != nullptr, k.has_shaders);
    EXPECT_EQ(scene.path.guest_textures() != nullptr, k.has_textures);
    // Null in all rows, even when the constant buffers fail, so a start that fails leaves no
    // pipeline cache to draw with.
    EXPECT_EQ(scene.path.pipeline_cache(), nullptr);
    // The message belongs to the primitives part alone; the other rows must not blame it.
    EXPECT_EQ(log.Count("[dudovu_z_orovorad] could not initialize primitive processing"),
              k.part == DrawPath::kPartPrimitives ? 1u : 0u);
  }
}

// The option text is case-sensitive: "Blend" is not taken as "blend" and gets the line about
// blending on MSAA surfaces only.
TEST(DrawPathStart, AlphaToCoverageIsLoggedAsTheOptionAsks) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"Blend", "blended by alpha on surfaces with MSAA in the game (D69)"},
      {"blend", "blended by alpha, depth where alpha >= 0.5 (D69)"},
      {"dither", "the shader's 2x2 dither, as at 1x on the console"},
  };
  for (const auto& k : cases) {
    renderer_test::OptionValue mode("dudovu_z_orovorad_alpha_to_coverage", k.text);
    DrawScene scene;
    ASSERT_TRUE(scene.CreateDevice());
    // The line is written during StartPath, so both the option and the capture have to be in place
    // before it.
    CapturedLog log;
    ASSERT_TRUE(scene.StartPath());
    EXPECT_TRUE(log.Has(std::string("[dudovu_z_orovorad] alpha to coverage: ") + k.line)) << k.text;
  }
}

}  // namespace
}  // namespace draw_test
