// The antialiasing choices without a device: the mode texts, the set-up failure, the lookup
// textures against SMAA's published arrays, and every stage's GLSL compiled and validated as
// SPIR-V.
#include <gtest/gtest.h>
#include <spirv-tools/libspirv.h>

#include <cstring>
#include <string>

// SMAA's published area and search textures.
#include <AreaTex.h>
#include <SearchTex.h>

#include "dudovu_z_orovorad/src/aa.h"
#include "dudovu_z_orovorad/src/glsl.h"
#include "tests/renderer/device_test_util.h"

namespace dzo = dudovu_z_orovorad;
using Antialiasing = dzo::Antialiasing;

namespace present_test {
namespace {

// Matching is by exact case, so "FXAA" is as unknown as "msaa". An unknown text, the empty one
// included, still yields a usable mode, and the warning is the only sign that the setting was not
// understood.
TEST(AntialiasingMode, TextsAreExactAndUnknownOnesGiveSmaa) {
  struct Case {
    const char* text;
    Antialiasing::Mode mode;
    bool warned;
  } cases[] = {{"off", Antialiasing::kOff, false},   {"fxaa", Antialiasing::kFxaa, false},
               {"smaa", Antialiasing::kSmaa, false}, {"FXAA", Antialiasing::kSmaa, true},
               {"", Antialiasing::kSmaa, true},      {"msaa", Antialiasing::kSmaa, true}};
  for (const Case& c : cases) {
    // A fresh log for each case keeps one text's warning from counting for the next.
    renderer_test::CapturedLog log;
    EXPECT_EQ(Antialiasing::ParseMode(c.text), c.mode) << c.text;
    // Comparing against the flag checks both directions: a known text that warns fails just like
    // an unknown one that stays silent.
    EXPECT_EQ(
        log.Has(std::string("[dudovu_z_orovorad] antialiasing \"") + c.text + "\" unknown: SMAA"),
        c.warned)
        << c.text;
  }
  EXPECT_STREQ(Antialiasing::ModeName(Antialiasing::kFxaa), "FXAA");
  EXPECT_STREQ(Antialiasing::ModeName(Antialiasing::kSmaa), "SMAA");
  // 7 is none of the modes used above; the name falls back to "off".
  EXPECT_STREQ(Antialiasing::ModeName(static_cast<Antialiasing::Mode>(7)), "off");
}

// A null device makes the SMAA set-up fail. The object then reports kOff, so mode() tells what is
// in effect and not what was asked for.
TEST(AntialiasingMode, FailedSetUpTurnsItOff) {
  renderer_test::CapturedLog log;
  Antialiasing aa;
  EXPECT_FALSE(aa.Initialize(nullptr, Antialiasing::kSmaa));
  EXPECT_EQ(aa.mode(), Antialiasing::kOff);
  EXPECT_TRUE(
      log.Has("[dudovu_z_orovorad] antialiasing (SMAA) could not be set up: the image is "
              "not antialiased"));
  // Off needs no device, so it succeeds even with null: false means a failed set-up, not merely
  // that antialiasing is off.
  Antialiasing off;
  EXPECT_TRUE(off.Initialize(nullptr, Antialiasing::kOff));
}

// The lookup textures are SMAA's published arrays, byte for byte, at their published sizes.
TEST(AntialiasingLookups, AreaAndSearchTexturesAreThePublishedBytes) {
  // The byte comparison below sees one flat run and would not notice width and height swapped, so
  // the dimensions are checked separately at compile time.
  static_assert(Antialiasing::kAreaWidth == AREATEX_WIDTH &&
                Antialiasing::kAreaHeight == AREATEX_HEIGHT);
  static_assert(Antialiasing::kSearchWidth == SEARCHTEX_WIDTH &&
                Antialiasing::kSearchHeight == SEARCHTEX_HEIGHT);
  const std::vector<uint8_t>& area = Antialiasing::AreaTexture();
  // This has to be an ASSERT, because memcmp reads AREATEX_SIZE bytes and would run past the end
  // of a shorter vector.
  ASSERT_EQ(area.size(), size_t(AREATEX_SIZE));
  EXPECT_EQ(0, std::memcmp(area.data(), areaTexBytes, AREATEX_SIZE));
  const std::vector<uint8_t>& search = Antialiasing::SearchTexture();
  ASSERT_EQ(search.size(), size_t(SEARCHTEX_SIZE));
  EXPECT_EQ(0, std::memcmp(search.data(), searchTexBytes, SEARCHTEX_SIZE));
}

// The SMAA stages are the reference shader with the high preset; nothing of our own stands in.
TEST(AntialiasingShaders, SmaaStagesCarryThePublishedShaderAndThePreset) {
  for (const char* pass : {"edges", "weights", "blending"}) {
    for (bool vertex : {true, false}) {
      const std::string source = Antialiasing::ShaderSource(pass, vertex);
      EXPECT_NE(source.find("Copyright (C) 2013 Jorge Jimenez"), std::string::npos) << pass;
      EXPECT_NE(source.find("#define SMAA_PRESET_HIGH"), std::string::npos) << pass;
      // Each stage switches off the other stage's half: the vertex source sets SMAA_INCLUDE_PS to
      // 0, the pixel source SMAA_INCLUDE_VS.
      EXPECT_NE(source.find(vertex ? "#define SMAA_INCLUDE_PS 0" : "#define SMAA_INCLUDE_VS 0"),
                std::string::npos)
          << pass;
    }
  }
}

TEST(AntialiasingShaders, EveryStageCompilesToValidSpirv) {
  for (const char* pass : {"edges", "weights", "blending", "fxaa"}) {
    for (bool vertex : {true, false}) {
      const std::vector<uint32_t> words =
          dzo::CompileGlsl(vertex ? 0 : 1, Antialiasing::ShaderSource(pass, vertex), pass);
      // No words means the GLSL did not compile; stopping here keeps an empty module from the
      // validator.
      ASSERT_FALSE(words.empty()) << pass << (vertex ? " VS" : " PS");
      spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
      // The binary only points into words, which must therefore stay alive and unchanged until
      // spvValidate returns.
      spv_const_binary_t binary{words.data(), words.size()};
      // Starts as null so that the failure message can test it, and destroying a null diagnostic
      // does nothing.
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
