// The display arithmetic: sizes, line counts, qualities and labels from an output size and an
// aspect ratio, with the exact numbers the Video page and the options file show.

#include <gtest/gtest.h>

#include <vector>

#include "launcher/options/display.h"
#include "launcher/options/options.h"
#include "platform/os/monitors.h"

namespace launcher {
namespace {

using Lines = std::vector<int32_t>;

TEST(DisplayArithmetic, SixteenByNineOutputs) {
  const Size hd{1920, 1080};
  const double a = EffectiveAspect(hd, 0.0);
  EXPECT_EQ(ResolutionLineChoices(hd, a, 0), (Lines{0, 900, 720}));
  EXPECT_EQ(QualityChoices(kFsr1, hd, a), (Lines{1, 2}));
  EXPECT_EQ(QualityChoices(kNis, hd, a), (Lines{1, 2}));
  EXPECT_EQ(UpscaleInputSize(kDlss, hd, a, 3), (Size{1114, 626}));
  EXPECT_EQ(RenderSize(hd, a, 0), hd);

  const Size qhd{2560, 1440};
  const double b = EffectiveAspect(qhd, 0.0);
  EXPECT_EQ(ResolutionLineChoices(qhd, b, 0), (Lines{0, 1080, 900, 720}));
  Lines quality_lines;
  for (int32_t q = 0; q <= 5; ++q) quality_lines.push_back(QualityLines(qhd, b, q));
  EXPECT_EQ(quality_lines, (Lines{1440, 1108, 960, 847, 720, 720}));
  EXPECT_EQ(UpscaleInputSize(kFsr3, qhd, b, 2), (Size{1707, 960}));
  EXPECT_EQ(UpscaleInputSize(kDlss, qhd, b, 3), (Size{1485, 835}));
  // Out-of-range qualities are clamped.
  EXPECT_EQ(QualityLines(qhd, b, -3), 1440);
  EXPECT_EQ(QualityLines(qhd, b, 9), 720);
}

TEST(DisplayArithmetic, OtherAspects) {
  const Size ultrawide{3440, 1440};
  const double a = EffectiveAspect(ultrawide, 0.0);
  EXPECT_EQ(RenderSize(ultrawide, a, 0), ultrawide);
  EXPECT_EQ(AspectName(a), "21:9");

  const Size xga{1024, 768};
  const double b = EffectiveAspect(xga, 0.0);
  EXPECT_EQ(RenderSize(xga, b, 0), (Size{1280, 960}));
  EXPECT_EQ(ResolutionLineChoices(xga, b, 0), (Lines{0}));
  EXPECT_EQ(QualityChoices(kFsr1, xga, b), (Lines{1}));
  EXPECT_EQ(QualityChoices(kNis, xga, b), (Lines{1}));

  // Within 1 % of 16:9 counts as 16:9.
  const Size wxga{1366, 768};
  EXPECT_EQ(RenderSize(wxga, EffectiveAspect(wxga, 0.0), 0), (Size{1365, 768}));

  // A stored aspect wins over the output's; lines above 0 choose the scale.
  EXPECT_EQ(RenderSize({1920, 1080}, kAspect16By9, 1440), (Size{2560, 1440}));
  // The current line count is kept among the choices when it lies in range.
  EXPECT_EQ(ResolutionLineChoices({2560, 1440}, kAspect16By9, 1000),
            (Lines{0, 1080, 1000, 900, 720}));
}

TEST(DisplayArithmetic, AspectNames) {
  struct Case {
    double aspect;
    const char* name;
  };
  const Case cases[] = {{4.0 / 3.0, "4:3"},   {1.25, "5:4"},        {1.5, "3:2"},
                        {1.6, "16:10"},       {16.0 / 9.0, "16:9"}, {1.78, "16:9"},
                        {2.3889, "21:9"},     {21.0 / 9.0, "21:9"}, {3.2, "32:10"},
                        {32.0 / 9.0, "32:9"}, {2.0, "2.00:1"},      {2.2, "2.20:1"},
                        {1.0, "1.00:1"},      {5.0, "5.00:1"}};
  for (const Case& c : cases) EXPECT_EQ(AspectName(c.aspect), c.name) << c.aspect;
}

TEST(DisplayArithmetic, AutoDrawScale) {
  struct Case {
    Size size;
    DrawScaleXY scale;
  };
  const Case cases[] = {{{1920, 1080}, {2, 2}}, {{2560, 1080}, {2, 2}}, {{1440, 900}, {2, 2}},
                        {{1366, 768}, {1, 1}},  {{3840, 2160}, {3, 3}}, {{1280, 720}, {1, 1}},
                        {{2560, 1440}, {2, 2}}, {{7680, 4320}, {3, 3}}, {{0, 0}, {1, 1}}};
  for (const Case& c : cases) {
    EXPECT_EQ(AutoDrawScale(c.size), c.scale) << c.size.width << "x" << c.size.height;
  }
}

TEST(DisplayArithmetic, EffectiveQuality) {
  const Size hd{1920, 1080};
  const double a = kAspect16By9;
  EXPECT_EQ(EffectiveQuality(kDlss, 1, hd, a), 0);  // no ultra quality: native
  EXPECT_EQ(EffectiveQuality(kFsr3, 1, hd, a), 0);
  EXPECT_EQ(EffectiveQuality(kFsr1, 4, hd, a), 2);  // performance: the last offered
  EXPECT_EQ(EffectiveQuality(kFsr1, 0, hd, a), 1);  // native is no FSR 1 quality
  EXPECT_EQ(EffectiveQuality(kNis, 2, hd, a), 2);
  EXPECT_EQ(EffectiveQuality(kDlss, 3, hd, a), 3);
  EXPECT_EQ(EffectiveQuality(kBilinear, 4, hd, a), 4);  // bilinear keeps any quality
  EXPECT_EQ(EffectiveQuality(kDlss, 9, hd, a), 5);
  EXPECT_EQ(QualityChoices(kDlss, hd, a), (Lines{0, 2, 3, 4, 5}));
  EXPECT_TRUE(QualityChoices(kBilinear, hd, a).empty());
}

TEST(DisplayArithmetic, SmallPredicates) {
  EXPECT_TRUE(Is16By9({1920, 1080}));
  EXPECT_TRUE(Is16By9({1366, 768}));
  EXPECT_FALSE(Is16By9({1280, 1024}));
  EXPECT_FALSE(Is16By9({1000, 600}));
  EXPECT_TRUE(Is16By9({2000000000, 1125000000}));  // no 32-bit overflow
  EXPECT_TRUE(SameAspect(1.78, kAspect16By9));
  EXPECT_FALSE(SameAspect(0.0, kAspect16By9));
  EXPECT_FALSE(SameAspect(1.6, kAspect16By9));
  EXPECT_DOUBLE_EQ(EffectiveAspect({1920, 1200}, 0.0), 1.6);
  EXPECT_DOUBLE_EQ(EffectiveAspect({1920, 0}, 0.0), kAspect16By9);
  EXPECT_DOUBLE_EQ(EffectiveAspect({1920, 1200}, 2.0), 2.0);
  EXPECT_DOUBLE_EQ(SharpnessValue(kFsr1, 2), 0.9);
  EXPECT_DOUBLE_EQ(SharpnessValue(kNis, 1), 0.25);
  EXPECT_DOUBLE_EQ(SharpnessValue(kDlss, 7), 1.0);
  EXPECT_DOUBLE_EQ(SharpnessValue(kBilinear, -1), 0.0);
}

Monitor MakeMonitor(Size size, std::vector<Size> modes, bool primary = true) {
  Monitor m;
  m.primary = primary;
  m.size = size;
  m.work_area = {0, 0, size.width, size.height - 40};
  m.display_modes = std::move(modes);
  return m;
}

TEST(MonitorList, WindowSizeChoices) {
  const Monitor m = MakeMonitor(
      {1920, 1080}, {{1920, 1080}, {1680, 1050}, {1600, 900}, {1280, 960}, {1024, 768}});
  // The work area is 1920 x 1040 less the window frame (none on Linux, some tens of pixels on
  // Windows): 1920 x 1080 and 1680 x 1050 do not fit, 1024 x 768 is too small; 1280 x 720
  // always comes, and so does the extra size.
  const auto frame = larkmoor::os::WindowFrameSize(m.dpi);
  ASSERT_LT(frame.height, 80);
  EXPECT_EQ(WindowSizeChoices(m, {0, 0}),
            (std::vector<Size>{{1600, 900}, {1280, 960}, {1280, 720}}));
  EXPECT_EQ(WindowSizeChoices(m, {1000, 600}),
            (std::vector<Size>{{1600, 900}, {1280, 960}, {1280, 720}, {1000, 600}}));
  EXPECT_EQ(WindowSizeChoices(m, {1600, 900}).size(), 3u);
  // A mode that fits the work area only without the frame is left out where there is one.
  const Monitor tight = MakeMonitor({1920, 1080}, {{1600, 1040}});
  EXPECT_EQ(WindowSizeChoices(tight, {0, 0}).size(), frame.height > 0 ? 1u : 2u);
  // Without display modes (and even on a screen too small for it) 1280 x 720 is offered.
  EXPECT_EQ(WindowSizeChoices(MakeMonitor({1024, 768}, {}), {0, 0}),
            (std::vector<Size>{{1280, 720}}));
}

TEST(MonitorList, PrimaryFirstAndFallback) {
  std::vector<Monitor> found = {MakeMonitor({1280, 1024}, {}, false),
                                MakeMonitor({2560, 1440}, {}, true),
                                MakeMonitor({1024, 768}, {}, false)};
  found[0].name = "left";
  found[2].name = "right";
  const std::vector<Monitor> list = CompleteMonitorList(found, {1, 1});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].primary);
  EXPECT_EQ(list[1].name, "left");
  EXPECT_EQ(list[2].name, "right");

  // Every query failed: one primary monitor of the screen's size, 96 DPI, 60 Hz.
  const std::vector<Monitor> fallback = CompleteMonitorList({}, {1600, 900});
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_TRUE(fallback[0].primary);
  EXPECT_EQ(fallback[0].size, (Size{1600, 900}));
  EXPECT_EQ(fallback[0].work_area, (Rect{0, 0, 1600, 900}));
  EXPECT_EQ(fallback[0].dpi, 96);
  EXPECT_EQ(fallback[0].refresh_rate, 60);
  EXPECT_TRUE(fallback[0].display_modes.empty());
  EXPECT_EQ(CompleteMonitorList({}, {0, 0})[0].size, (Size{1280, 720}));
}

TEST(MonitorList, ChosenMonitorAndOutputSize) {
  Settings s;
  s.monitors = {MakeMonitor({1920, 1080}, {}), MakeMonitor({2560, 1440}, {}, false)};
  for (const auto& [number, width] : std::vector<std::pair<int32_t, int32_t>>{
           {0, 1920}, {-5, 1920}, {1, 1920}, {2, 2560}, {7, 2560}}) {
    s.options.monitor = number;
    EXPECT_EQ(s.ChosenMonitor().size.width, width) << number;
    EXPECT_EQ(s.OutputSize().width, width);
  }
  s.options.display_mode = kWindowed;
  s.options.window_width = 1600;
  s.options.window_height = 900;
  EXPECT_EQ(s.OutputSize(), (Size{1600, 900}));
  EXPECT_EQ(s.DrawScale(), (DrawScaleXY{2, 2}));  // 1.25 is more than a tenth above 1
  s.options.render_scale = 3;
  EXPECT_EQ(s.DrawScale(), (DrawScaleXY{3, 3}));
}

}  // namespace
}  // namespace launcher
