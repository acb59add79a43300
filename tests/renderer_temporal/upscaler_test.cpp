// The upscaler's arithmetic before any GPU work: the input size and jitter phases of each mode,
// the jitter sequence, the camera-cut test of a reprojection, and the mode names; and frame
// generation's provider texts and formats.

#include "dudovu_z_orovorad/src/upscaler.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "dudovu_z_orovorad/src/framegen.h"
#include "dudovu_z_orovorad/src/fsr.h"

namespace dudovu_z_orovorad {
namespace {

// Checks fixed inputs against worked-out answers for Fsr, Upscaler and FrameGeneration, with no
// device behind any of them. The table tests call static functions, while the jitter and frame
// generation tests build an object and read its state back after each call. In the first test the
// width from RenderSize goes straight into JitterPhaseCount, as the two must agree for the jitter
// to cover a pixel evenly. Several outputs start at a wrong value, so a function that forgets to
// write them fails.
TEST(Fsr, RenderSizeAndJitterPhasesOfEachModeFor1080p) {
  struct Case {
    int32_t mode;
    uint32_t width, height, phases;
  };
  // Phases are 8 x (output width / input width) squared, cut to a whole number: in mode 2, 1920 /
  // 1129 squared is 2.89, times 8 is 23.1, so 23. Modes outside 0 to 4 take the nearer end: -3
  // matches mode 0, and 9 matches mode 4.
  const Case cases[] = {{0, 1920, 1080, 8}, {1, 1280, 720, 18}, {2, 1129, 635, 23},
                        {3, 960, 540, 32},  {4, 640, 360, 72},  {-3, 1920, 1080, 8},
                        {9, 640, 360, 72}};
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0;
    Fsr::RenderSize(1920, 1080, c.mode, &w, &h);
    EXPECT_EQ(w, c.width) << c.mode;
    EXPECT_EQ(h, c.height) << c.mode;
    EXPECT_EQ(Fsr::JitterPhaseCount(w, 1920), c.phases) << c.mode;
  }
}

TEST(Fsr, ATinyOutputKeepsOnePixelAndOnePhase) {
  // Mode 4 divides each side by 3, so an output of 1 would truncate to 0; the result is held at 1
  // instead.
  for (int32_t mode = 0; mode <= 4; ++mode) {
    uint32_t w = 0, h = 0;
    Fsr::RenderSize(1, 1, mode, &w, &h);
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 1u);
  }
  // An output width of 0 makes the formula give 0 phases, which could not serve as the length of a
  // cycle, so 1 is the floor.
  EXPECT_EQ(Fsr::JitterPhaseCount(0, 0), 1u);
  EXPECT_EQ(Fsr::JitterPhaseCount(0, 1), 8u);  // an input width of 0 counts as 1
}

TEST(Fsr, SurfaceFormatsOfTheTableAndNoneElse) {
  struct Case {
    gfx::TextureFormat format;
    uint32_t surface;
  };
  // 0 is the answer for a format without an entry, as in the last two rows. The sRGB variants have
  // numbers of their own, so they can't share the entry of their UNORM form.
  const Case cases[] = {
      {gfx::TEX_FORMAT_RGBA32_FLOAT, 3},   {gfx::TEX_FORMAT_RGBA16_FLOAT, 4},
      {gfx::TEX_FORMAT_RGB10A2_UNORM, 17}, {gfx::TEX_FORMAT_R11G11B10_FLOAT, 16},
      {gfx::TEX_FORMAT_RGBA8_UNORM, 10},   {gfx::TEX_FORMAT_RGBA8_UNORM_SRGB, 12},
      {gfx::TEX_FORMAT_RG16_FLOAT, 18},    {gfx::TEX_FORMAT_R32_FLOAT, 28},
      {gfx::TEX_FORMAT_BGRA8_UNORM, 14},   {gfx::TEX_FORMAT_BGRA8_UNORM_SRGB, 15},
      {gfx::TEX_FORMAT_D32_FLOAT, 0},      {gfx::TEX_FORMAT_RGBA16_UNORM, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Fsr::SurfaceFormat(c.format), c.surface) << c.format;
}

TEST(Upscaler, DlssPhasesAreAtLeast64) {
  // Here the ratio is by area: (1920 x 1080) / (1280 x 720) x 8 = 18, raised to 64. For 333 x 200
  // it is 249.1, which becomes 250, where the FSR count would cut it down.
  EXPECT_EQ(Upscaler::DlssJitterPhases(1920, 1080, 1280, 720), 64u);  // 18 by the ratio
  EXPECT_EQ(Upscaler::DlssJitterPhases(1920, 1080, 640, 360), 72u);
  EXPECT_EQ(Upscaler::DlssJitterPhases(1920, 1080, 333, 200), 250u);  // rounded up
}

TEST(Upscaler, TheJitterFollowsTheHaltonSequence) {
  Upscaler u;
  u.NextJitter();  // as Initialize leaves it: frame 1, index 2
  EXPECT_FLOAT_EQ(u.jitter[0], -0.25f);
  EXPECT_NEAR(u.jitter[1], 1.0f / 6.0f, 1e-6f);
  // NextJitter steps the counter before using it, so 63 becomes 64. The index is the frame modulo
  // the phases, plus 1: 64 wraps to index 1, whose Halton values 1/2 and 1/3 less 0.5 give 0 and
  // -1/6.
  u.frame_counter = 63;
  u.NextJitter();  // frame 64 of 64 phases: index 1
  EXPECT_FLOAT_EQ(u.jitter[0], 0.0f);
  EXPECT_NEAR(u.jitter[1], -1.0f / 6.0f, 1e-6f);
  // Frames 65 to 264 run through more than three rounds of 64. Index 0 would give exactly -0.5,
  // which the strict bounds refuse.
  for (int i = 0; i < 200; ++i) {
    u.NextJitter();
    EXPECT_GT(u.jitter[0], -0.5f);
    EXPECT_LT(u.jitter[0], 0.5f);
    EXPECT_GT(u.jitter[1], -0.5f);
    EXPECT_LT(u.jitter[1], 0.5f);
  }
}

TEST(Upscaler, ACameraCutOrAPointBehindGivesTheIdentityAndAReset) {
  struct Case {
    const char* name;
    double x_shift;  // clip x added per unit of w
    double w;        // bottom-right element
    bool reset;
  };
  // The accepted shift ends somewhere between 0.5 and 0.9. A w of 1e-7 is positive but too close
  // to zero to divide by, so it counts like a point behind the camera.
  const Case cases[] = {{"Still", 0, 1, false},
                        {"SmallPan", 0.5, 1, false},
                        {"Cut", 0.9, 1, true},
                        {"Behind", 0, -1, true},
                        {"NearlyAtW0", 0, 1e-7, true}};
  for (const Case& c : cases) {
    Matrix4 m = IdentityMatrix();
    m[3] = c.x_shift;
    m[15] = c.w;
    // Starts as the opposite of the expected answer, so both true and false must really be
    // written.
    bool reset = !c.reset;
    const Matrix4 chosen = Upscaler::CheckedReprojection(&m, &reset);
    EXPECT_EQ(reset, c.reset) << c.name;
    EXPECT_EQ(chosen, c.reset ? IdentityMatrix() : m) << c.name;
  }
  bool reset = false;
  EXPECT_EQ(Upscaler::CheckedReprojection(nullptr, &reset), IdentityMatrix());
  EXPECT_TRUE(reset);
}

TEST(Upscaler, ModeNames) {
  EXPECT_EQ(Upscaler::ModeName(Upscaler::kFsr3, 0), "FSR 3.1 Native AA");
  EXPECT_EQ(Upscaler::ModeName(Upscaler::kFsr3, 4), "FSR 3.1 Ultra Performance");
  EXPECT_EQ(Upscaler::ModeName(Upscaler::kDlss, 0), "DLAA");
  EXPECT_EQ(Upscaler::ModeName(Upscaler::kDlss, 2), "DLSS Balanced");
  // A mode without a name leaves just the product's name; it is not clamped as RenderSize does.
  EXPECT_EQ(Upscaler::ModeName(Upscaler::kDlss, 5), "DLSS");
  EXPECT_EQ(Upscaler::ModeName(Upscaler::kFsr3, 7), "FSR 3.1");
}

TEST(Upscaler, ApplyBeforeInitializeDoesNothing) {
  Upscaler u;
  EXPECT_FALSE(u.Apply(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1, {}, nullptr));
  // A refused call before Initialize is not recorded as a failure, so the two states can be told
  // apart.
  EXPECT_FALSE(u.failed());
  EXPECT_EQ(u.TakeApplications(), 0u);
}

TEST(FrameGeneration, ParsesWholeWordsInAnyCase) {
  using P = FrameGeneration::Provider;
  struct Case {
    const char* text;
    bool ok;
    P provider;
  };
  const Case cases[] = {
      {"", true, P::kAuto},         {"auto", true, P::kAuto},    {"AuTo", true, P::kAuto},
      {"nvidia", true, P::kNvidia}, {"DLSSG", true, P::kNvidia}, {"dlss", true, P::kNvidia},
      {"amd", true, P::kAmd},       {"Fsr3", true, P::kAmd},     {"FSR", true, P::kAmd},
      {"fsr31", false, P::kOff},    {"amd ", false, P::kOff},    {"off", false, P::kOff},
      {"nv", false, P::kOff},
  };
  for (const Case& c : cases) {
    P provider = P::kOff;
    EXPECT_EQ(FrameGeneration::ParseProvider(c.text, &provider), c.ok) << c.text;
    EXPECT_EQ(provider, c.provider) << c.text;
  }
}

TEST(FrameGeneration, NothingLoadedIsOff) {
  FrameGeneration f;
  EXPECT_STREQ(f.ProviderName(), "off");
  // Asking for kOff is not a successful load, yet it is kept as the request.
  EXPECT_FALSE(f.Load(nullptr, FrameGeneration::kOff));
  EXPECT_EQ(f.requested(), FrameGeneration::kOff);
  // Without a prepared frame nothing is generated, and the frame counts as one without.
  const uint32_t rect[4] = {0, 0, 16, 16};
  EXPECT_FALSE(f.Generate(nullptr, nullptr, nullptr, rect));
  uint32_t generated = 9, without = 9;
  f.TakeCounts(&generated, &without);
  EXPECT_EQ(generated, 0u);
  EXPECT_EQ(without, 1u);
  f.EndFrame();
  EXPECT_EQ(f.frame_id(), 1u);
}

TEST(FrameGeneration, FormatTables) {
  EXPECT_EQ(FrameGeneration::SurfaceFormat(gfx::TEX_FORMAT_RGBA8_UNORM), 10u);
  EXPECT_EQ(FrameGeneration::SurfaceFormat(gfx::TEX_FORMAT_BGRA8_UNORM), 14u);
  EXPECT_EQ(FrameGeneration::SurfaceFormat(gfx::TEX_FORMAT_RG16_FLOAT), 18u);
  EXPECT_EQ(FrameGeneration::SurfaceFormat(gfx::TEX_FORMAT_R32_FLOAT), 28u);
  // This table is narrower than Fsr::SurfaceFormat, which answers 4 for the same format.
  EXPECT_EQ(FrameGeneration::SurfaceFormat(gfx::TEX_FORMAT_RGBA16_FLOAT), 0u);
  EXPECT_EQ(FrameGeneration::VulkanFormat(gfx::TEX_FORMAT_RGBA16_FLOAT), 97u);
  EXPECT_EQ(FrameGeneration::VulkanFormat(gfx::TEX_FORMAT_BGRA8_UNORM_SRGB), 50u);
  EXPECT_EQ(FrameGeneration::VulkanFormat(gfx::TEX_FORMAT_RGB10A2_UNORM), 0u);
}

}  // namespace
}  // namespace dudovu_z_orovorad
