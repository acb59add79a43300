// The antialiasing choices without a device: the mode texts, the set-up failure, the edge areas
// and the lookup textures, and every stage's GLSL compiled and validated as SPIR-V.
#include <gtest/gtest.h>
#include <spirv-tools/libspirv.h>

#include <string>

#include "dudovu_z_orovorad/src/aa.h"
#include "dudovu_z_orovorad/src/glsl.h"
#include "tests/renderer/device_test_util.h"

namespace dzo = dudovu_z_orovorad;
using Antialiasing = dzo::Antialiasing;

namespace present_test {
namespace {

TEST(AntialiasingMode, TextsAreExactAndUnknownOnesGiveSmaa) {
  struct Case {
    const char* text;
    Antialiasing::Mode mode;
    bool warned;
  } cases[] = {{"off", Antialiasing::kOff, false},   {"fxaa", Antialiasing::kFxaa, false},
               {"smaa", Antialiasing::kSmaa, false}, {"FXAA", Antialiasing::kSmaa, true},
               {"", Antialiasing::kSmaa, true},      {"msaa", Antialiasing::kSmaa, true}};
  for (const Case& c : cases) {
    renderer_test::CapturedLog log;
    EXPECT_EQ(Antialiasing::ParseMode(c.text), c.mode) << c.text;
    EXPECT_EQ(
        log.Has(std::string("[dudovu_z_orovorad] antialiasing \"") + c.text + "\" unknown: SMAA"),
        c.warned)
        << c.text;
  }
  EXPECT_STREQ(Antialiasing::ModeName(Antialiasing::kFxaa), "FXAA");
  EXPECT_STREQ(Antialiasing::ModeName(Antialiasing::kSmaa), "SMAA");
  EXPECT_STREQ(Antialiasing::ModeName(static_cast<Antialiasing::Mode>(7)), "off");
}

TEST(AntialiasingMode, FailedSetUpTurnsItOff) {
  renderer_test::CapturedLog log;
  Antialiasing aa;
  EXPECT_FALSE(aa.Initialize(nullptr, Antialiasing::kSmaa));
  EXPECT_EQ(aa.mode(), Antialiasing::kOff);
  EXPECT_TRUE(
      log.Has("[dudovu_z_orovorad] antialiasing (SMAA) could not be set up: the image is "
              "not antialiased"));
  Antialiasing off;
  EXPECT_TRUE(off.Initialize(nullptr, Antialiasing::kOff));
}

// The areas a pixel and the one across its edge exchange, by the line's shape.
TEST(AntialiasingAreas, ShapesOfTheEdgeLine) {
  // No shape at either end, or the same open end: nothing to blend.
  EXPECT_EQ(Antialiasing::EdgeArea(0, 3, 0, 3), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(Antialiasing::EdgeArea(3, 0, 3, 0), std::make_pair(0.0f, 0.0f));
  // A one-pixel step from one side to the other: a triangle each way.
  auto [mine, theirs] = Antialiasing::EdgeArea(1, 0, 2, 0);
  EXPECT_NEAR(mine, 0.125f, 1e-3);
  EXPECT_NEAR(theirs, 0.125f, 1e-3);
  // A long step: most at its ends, little at its middle, the two sides mirrored.
  const auto first = Antialiasing::EdgeArea(1, 0, 2, 7);
  const auto middle = Antialiasing::EdgeArea(1, 3, 2, 4);
  const auto last = Antialiasing::EdgeArea(1, 7, 2, 0);
  EXPECT_GT(first.first, middle.first);
  EXPECT_EQ(first.second, 0.0f);
  EXPECT_GT(last.second, middle.second);
  EXPECT_NEAR(first.first, last.second, 1e-6);
  // An L: one end shaped, the area falls to nothing at the line's middle.
  const auto l_end = Antialiasing::EdgeArea(2, 0, 0, 5);
  const auto l_far = Antialiasing::EdgeArea(2, 5, 0, 0);
  EXPECT_GT(l_end.second, 0.3f);
  EXPECT_EQ(l_far.first + l_far.second, 0.0f);
}

TEST(AntialiasingAreas, LookupTexturesHaveTheirSizesAndHoldTheAreas) {
  const std::vector<uint8_t>& area = Antialiasing::AreaTexture();
  ASSERT_EQ(area.size(), 160u * 560 * 2);
  EXPECT_EQ(Antialiasing::SearchTexture().size(), 64u * 16);
  const auto [mine, theirs] = Antialiasing::EdgeArea(1, 2, 2, 5);
  const size_t at = (size_t(2 * 16 + 5) * 160 + 1 * 16 + 2) * 2;
  EXPECT_NEAR(area[at] / 255.0, mine, 0.5 / 255);
  EXPECT_NEAR(area[at + 1] / 255.0, theirs, 0.5 / 255);
  for (uint32_t flags = 0; flags < 4; ++flags) {
    EXPECT_EQ(Antialiasing::SearchTexture()[flags], flags * 64) << flags;
  }
}

TEST(AntialiasingShaders, EveryStageCompilesToValidSpirv) {
  for (const char* pass : {"edges", "weights", "blending", "fxaa"}) {
    for (bool vertex : {true, false}) {
      const std::vector<uint32_t> words =
          dzo::CompileGlsl(vertex ? 0 : 1, Antialiasing::ShaderSource(pass, vertex), pass);
      ASSERT_FALSE(words.empty()) << pass << (vertex ? " VS" : " PS");
      spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
      spv_const_binary_t binary{words.data(), words.size()};
      spv_diagnostic diagnostic = nullptr;
      EXPECT_EQ(spvValidate(context, &binary, &diagnostic), SPV_SUCCESS)
          << pass << ": " << (diagnostic ? diagnostic->error : "");
      spvDiagnosticDestroy(diagnostic);
      spvContextDestroy(context);
    }
  }
}

}  // namespace
}  // namespace present_test
