// The scaling's choices without a device: the filter texts, the step sizes, the NIS constant
// block and thread groups, and the passes' GLSL compiled and validated as SPIR-V.
#include <gtest/gtest.h>
#include <spirv-tools/libspirv.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dudovu_z_orovorad/src/glsl.h"
#include "dudovu_z_orovorad/src/scaling.h"
#include "tests/renderer/device_test_util.h"

namespace dzo = dudovu_z_orovorad;
using Scaling = dzo::Scaling;
using Size = Scaling::Size;

namespace present_test {
namespace {

// The validator reports through the diagnostic, which the caller owns and must destroy, like the
// context. An empty module counts as invalid without reaching the validator. A diagnostic adds a
// test failure with its text whatever the returned value is, so the reason stands in the log
// beside the caller's failed expectation.
bool ValidSpirv(const std::vector<uint32_t>& words) {
  spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
  spv_const_binary_t binary{words.data(), words.size()};
  spv_diagnostic diagnostic = nullptr;
  const bool ok = !words.empty() && spvValidate(context, &binary, &diagnostic) == SPV_SUCCESS;
  if (diagnostic) {
    ADD_FAILURE() << diagnostic->error;
    spvDiagnosticDestroy(diagnostic);
  }
  spvContextDestroy(context);
  return ok;
}

// Matching is case sensitive: "FSR" falls back to bilinear just as "lanczos" does, and the
// fallback must leave a warning that quotes the text it was given. The name functions are also
// asked for values they have no name for, where they must return a fixed text.
TEST(ScalingFilter, TextsAreExactAndUnknownOnesGiveBilinear) {
  struct Case {
    const char* text;
    Scaling::Filter filter;
    bool warned;
  } cases[] = {{"bilinear", Scaling::kBilinear, false}, {"fsr", Scaling::kFsr1, false},
               {"nis", Scaling::kNis, false},           {"FSR", Scaling::kBilinear, true},
               {"", Scaling::kBilinear, true},          {"lanczos", Scaling::kBilinear, true}};
  for (const Case& c : cases) {
    // Each case gets its own capture, so a warning logged for one text cannot satisfy or spoil the
    // check of the next.
    renderer_test::CapturedLog log;
    EXPECT_EQ(Scaling::ParseFilter(c.text), c.filter) << c.text;
    const std::string warning =
        std::string("[dudovu_z_orovorad] scaling \"") + c.text + "\" unknown: bilinear";
    EXPECT_EQ(log.Has(warning), c.warned) << c.text;
  }
  EXPECT_STREQ(Scaling::FilterName(Scaling::kFsr1), "AMD FSR 1");
  EXPECT_STREQ(Scaling::FilterName(Scaling::kNis), "NVIDIA Image Scaling");
  EXPECT_STREQ(Scaling::FilterName(static_cast<Scaling::Filter>(9)), "bilinear");
  EXPECT_STREQ(Scaling::PassName(Scaling::kFsr1Rcas), "FSR 1 RCAS");
  EXPECT_STREQ(Scaling::PassName(5), "?");
}

// The sharpness fields are set before anything is made, so a device-less start shows them.
TEST(ScalingFilter, SharpnessOfEachFilter) {
  // An expected -1 for RCAS or CAS means that this sharpening does not run. The FSR 1 rows fit
  // stops = 2 × (1 − option): 0.5 gives 1 stop and 1 gives 0, the sharpest. Options above 1 count
  // as 1, a negative one takes the default 0.2, and 0 switches RCAS off instead of giving 2 stops.
  // The NIS value follows the option up to 1 and is 0.5 by default and under the other filters.
  // Bilinear gets CAS only for an option above 0.
  struct Case {
    Scaling::Filter filter;
    float option;
    float rcas, nis, cas;
    bool on;
  } cases[] = {
      {Scaling::kFsr1, -1, 0.2f, 0.5f, -1, true},
      {Scaling::kFsr1, 0, -1, 0.5f, -1, true},
      {Scaling::kFsr1, 0.5f, 1.0f, 0.5f, -1, true},
      {Scaling::kFsr1, 1, 0, 0.5f, -1, true},
      {Scaling::kFsr1, 2, 0, 0.5f, -1, true},
      {Scaling::kNis, -1, -1, 0.5f, -1, true},
      {Scaling::kNis, 0.25f, -1, 0.25f, -1, true},
      {Scaling::kNis, 2, -1, 1.0f, -1, true},
      {Scaling::kBilinear, -1, -1, 0.5f, -1, false},
      {Scaling::kBilinear, 0, -1, 0.5f, -1, false},
      {Scaling::kBilinear, 0.5f, -1, 0.5f, 0.5f, true},
      {Scaling::kBilinear, 3, -1, 0.5f, 1, true},
  };
  for (const Case& c : cases) {
    Scaling scaling;
    scaling.Initialize(nullptr, c.filter, c.option);
    EXPECT_FLOAT_EQ(scaling.rcas_stops(), c.rcas) << c.filter << " " << c.option;
    EXPECT_FLOAT_EQ(scaling.nis_sharpness(), c.nis) << c.filter << " " << c.option;
    EXPECT_FLOAT_EQ(scaling.cas_sharpness(), c.cas) << c.filter << " " << c.option;
    // Without a device only bilinear without sharpening is ready (it needs nothing).
    EXPECT_FALSE(scaling.on()) << c.filter << " " << c.option;
  }
}

TEST(ScalingSteps, EachStepAtMostTwicePerAxis) {
  struct Case {
    Size in, out;
    std::vector<Size> steps;
  } cases[] = {
      {{1280, 720}, {2560, 1440}, {{2560, 1440}}},
      {{1280, 720}, {1920, 1080}, {{1920, 1080}}},
      {{1280, 720}, {3840, 2160}, {{2217, 1247}, {3840, 2160}}},
      {{640, 360}, {3840, 2160}, {{1163, 654}, {2113, 1189}, {3840, 2160}}},
      {{640, 360}, {2560, 1440}, {{1280, 720}, {2560, 1440}}},  // a power of two: no extra step
      {{1280, 720}, {1280, 720}, {}},
      {{1280, 720}, {1279, 1440}, {}},
      {{1280, 720}, {2560, 700}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<Size> steps = Scaling::PlanSteps(c.in, c.out);
    // The sizes must agree before the loop, which indexes the expected list by the returned one's
    // length.
    ASSERT_EQ(steps.size(), c.steps.size())
        << c.in.width << "x" << c.in.height << " to " << c.out.width << "x" << c.out.height;
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].width, c.steps[i].width) << i;
      EXPECT_EQ(steps[i].height, c.steps[i].height) << i;
    }
  }
}

// The strength and limit columns are not linear in the sharpness: the smallest strength goes 0,
// 0.4, 1.15, where a straight line would pass 0.575 in the middle. Both ends and the middle are
// therefore checked. The row for -3 repeats the row for 0, as the sharpness is clamped from below.
TEST(NisConstants, BlockAgainstTheTableForThreeSharpnessesAndTheScalerSizes) {
  struct Case {
    float sharpness;
    float strength_min, strength_scale, limit_min, limit_scale;
  } cases[] = {{0.0f, 0.0f, 0.025f, 0.1f, 0.1f},
               {0.5f, 0.4f, 1.2f, 0.14f, 0.36f},
               {1.0f, 1.15f, 1.575f, 0.34f, 0.535f},
               {-3.0f, 0.0f, 0.025f, 0.1f, 0.1f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sharpness);
    const Scaling::NisConstants k =
        Scaling::MakeNisConstants(c.sharpness, {1280, 720}, {1280, 720}, {2560, 1440});
    // The detection and contrast values are the same for every sharpness; only the strength and
    // limit pairs below vary.
    EXPECT_FLOAT_EQ(k.kDetectRatio, 2.201171875f);
    EXPECT_FLOAT_EQ(k.kDetectThres, 0.0625f);
    EXPECT_FLOAT_EQ(k.kMinContrastRatio, 2.0f);
    EXPECT_FLOAT_EQ(k.kRatioNorm, 0.125f);
    EXPECT_FLOAT_EQ(k.kContrastBoost, 1.0f);
    EXPECT_FLOAT_EQ(k.kEps, 1.0f / 255);
    EXPECT_FLOAT_EQ(k.kSharpStartY, 0.45f);
    EXPECT_FLOAT_EQ(k.kSharpScaleY, 1.0f / 0.45f);
    EXPECT_NEAR(k.kSharpStrengthMin, c.strength_min, 1e-6);
    EXPECT_NEAR(k.kSharpStrengthScale, c.strength_scale, 1e-6);
    EXPECT_NEAR(k.kSharpLimitMin, c.limit_min, 1e-6);
    EXPECT_NEAR(k.kSharpLimitScale, c.limit_scale, 1e-6);
  }
  // The scaler's sizes, written at their offsets, and zeros after.
  const Scaling::NisConstants k =
      Scaling::MakeNisConstants(0.5f, {1280, 720}, {1920, 1080}, {2560, 1440});
  uint8_t bytes[256];
  // The block is read as raw bytes because the shader sees offsets, not field names. The struct
  // must be at least 256 bytes long, or this copy would read past its end.
  std::memcpy(bytes, &k, sizeof(bytes));
  auto f = [&](size_t at) {
    float v;
    std::memcpy(&v, bytes + at, 4);
    return v;
  };
  auto u = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes + at, 4);
    return v;
  };
  EXPECT_FLOAT_EQ(f(48), 0.5f);
  EXPECT_FLOAT_EQ(f(52), 0.5f);
  EXPECT_FLOAT_EQ(f(56), 1.0f / 2560);
  EXPECT_FLOAT_EQ(f(60), 1.0f / 1440);
  EXPECT_FLOAT_EQ(f(64), 1.0f / 1920);
  EXPECT_FLOAT_EQ(f(68), 1.0f / 1080);
  EXPECT_EQ(u(72), 0u);
  EXPECT_EQ(u(76), 0u);
  EXPECT_EQ(u(80), 1280u);
  EXPECT_EQ(u(84), 720u);
  EXPECT_EQ(u(88), 0u);
  EXPECT_EQ(u(92), 0u);
  EXPECT_EQ(u(96), 2560u);
  EXPECT_EQ(u(100), 1440u);
  // The rest of the block must be zero byte for byte, so leftover memory never reaches the
  // constant buffer.
  for (size_t at = 104; at < 256; ++at) ASSERT_EQ(bytes[at], 0) << at;
  // The sharpener: scale 1, its normalisation from the input texture, its output the input.
  const Scaling::NisConstants s = Scaling::MakeNisConstants(0.5f, {1280, 720}, {0, 0}, {1280, 720});
  // The texture size passed here is {0, 0}, yet the normalisation must come out as 1 / 720 and not
  // as a division by zero.
  EXPECT_FLOAT_EQ(s.kScaleX, 1.0f);
  EXPECT_FLOAT_EQ(s.kScaleY, 1.0f);
  EXPECT_FLOAT_EQ(s.kDstNormX, 1.0f / 1280);
  EXPECT_FLOAT_EQ(s.kSrcNormY, 1.0f / 720);
  EXPECT_EQ(s.kOutputViewportWidth, 1280u);
  EXPECT_EQ(s.kOutputViewportHeight, 720u);
}

// A group covers 32x24 pixels in the scaler and 32x32 in the sharpener, and partial blocks count
// as whole ones. 2560x1440 therefore gives 80x60 groups, and 33x25, one pixel over a block on both
// axes, gives 2x2. These heights must match the NIS_BLOCK_HEIGHT that the shader source defines,
// or rows would be left out or written twice.
TEST(NisDispatch, ThreadGroupsAndGroupSizes) {
  const Size scaler = Scaling::NisGroups(Scaling::kNisScaler, {2560, 1440});
  EXPECT_EQ(scaler.width, 80u);
  EXPECT_EQ(scaler.height, 60u);
  const Size sharpen = Scaling::NisGroups(Scaling::kNisSharpen, {1280, 720});
  EXPECT_EQ(sharpen.width, 40u);
  EXPECT_EQ(sharpen.height, 23u);  // 720 / 32, rounded up
  const Size odd = Scaling::NisGroups(Scaling::kNisScaler, {33, 25});
  EXPECT_EQ(odd.width, 2u);
  EXPECT_EQ(odd.height, 2u);
  EXPECT_EQ(Scaling::NisThreadGroupSize(0x1002), 256u);   // AMD
  EXPECT_EQ(Scaling::NisThreadGroupSize(0x8086), 256u);   // Intel
  EXPECT_EQ(Scaling::NisThreadGroupSize(0x10DE), 128u);   // NVIDIA
  // This vendor id needs more than 16 bits, so it must be compared whole; an id that is not listed
  // gets 128.
  EXPECT_EQ(Scaling::NisThreadGroupSize(0x10005), 128u);  // the software driver
}

// The first argument of CompileGlsl chooses the stage: 0 for the vertex shader, 1 for the passes
// drawn as pixels and 2 for the NIS compute passes.
TEST(ScalingShaders, EveryPassCompilesToValidSpirv) {
  EXPECT_TRUE(ValidSpirv(dzo::CompileGlsl(0, Scaling::VertexShaderSource(), "scaling VS")));
  for (Scaling::Pass pass : {Scaling::kFsr1Easu, Scaling::kFsr1Rcas, Scaling::kCas}) {
    EXPECT_TRUE(
        ValidSpirv(dzo::CompileGlsl(1, Scaling::ShaderSource(pass, 128), Scaling::PassName(pass))))
        << Scaling::PassName(pass);
  }
  // Both sizes that NisThreadGroupSize can give here are compiled, since the size is written into
  // the source as a define and each makes a different shader.
  for (uint32_t group : {128u, 256u}) {
    for (Scaling::Pass pass : {Scaling::kNisScaler, Scaling::kNisSharpen}) {
      const std::string source = Scaling::ShaderSource(pass, group);
      EXPECT_NE(source.find("#define NIS_THREAD_GROUP_SIZE " + std::to_string(group) + "\n"),
                std::string::npos);
      EXPECT_NE(source.find(pass == Scaling::kNisScaler ? "#define NIS_BLOCK_HEIGHT 24\n"
                                                        : "#define NIS_BLOCK_HEIGHT 32\n"),
                std::string::npos);
      EXPECT_TRUE(ValidSpirv(dzo::CompileGlsl(2, source, Scaling::PassName(pass))))
          << Scaling::PassName(pass) << " " << group;
    }
  }
}

// Each phase of the scaler's taps sums to 1 and the sharpening's to 0, so a flat image stays
// flat; the taps move toward the next texel as the phase grows.
TEST(NisTables, PhasesAreNormalisedAndMove) {
  const auto& scaler = Scaling::NisScalerCoefficients();
  const auto& sharpen = Scaling::NisSharpenCoefficients();
  for (int p = 0; p < 64; ++p) {
    double s = 0, u = 0;
    for (int i = 0; i < 8; ++i) {
      s += scaler[p][i];
      u += sharpen[p][i];
    }
    EXPECT_NEAR(s, 1.0, 1e-5) << p;
    EXPECT_NEAR(u, 0.0, 1e-5) << p;
    // The outer two of the eight taps are zero in each phase, so the scaler's kernel really spans
    // six texels.
    EXPECT_EQ(scaler[p][0], 0.0f);
    EXPECT_EQ(scaler[p][7], 0.0f);
  }
  EXPECT_NEAR(scaler[0][3], 1.0f, 1e-6);  // phase 0 is the texel itself
  // There are 64 phases per texel, so 16 and 48 are a quarter and three quarters of the way from
  // tap 3 to tap 4.
  EXPECT_GT(scaler[48][4], scaler[16][4]);
  EXPECT_LT(scaler[48][3], scaler[16][3]);
}

}  // namespace
}  // namespace present_test
