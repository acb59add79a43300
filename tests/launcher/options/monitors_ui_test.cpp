// The monitors of a real screen (the test runs under Xvfb, 1920 x 1080): the system's list and
// the launcher's, with the window sizes and settings built from them.

#include <gtest/gtest.h>

#include "launcher/options/options.h"

namespace launcher {
namespace {

TEST(ScreenMonitors, OnePrimaryOfTheScreensSize) {
  const std::vector<Monitor> found = larkmoor::os::QueryMonitors();
  ASSERT_EQ(found.size(), 1u);
  const std::vector<Monitor> monitors = EnumerateMonitors();
  ASSERT_EQ(monitors.size(), 1u);
  const Monitor& m = monitors[0];
  EXPECT_TRUE(m.primary);
  EXPECT_EQ(m.size, (Size{1920, 1080}));
  EXPECT_GE(m.dpi, 1);
  EXPECT_GE(m.refresh_rate, 1);
  EXPECT_GT(m.work_area.right - m.work_area.left, 0);
  EXPECT_LE(m.work_area.right - m.work_area.left, 1920);
  EXPECT_EQ(larkmoor::os::PrimaryScreenSize(), (Size{1920, 1080}));
  // The screen's own mode is among its sizes, and 1280 x 720 is always offered.
  EXPECT_NE(std::find(m.display_modes.begin(), m.display_modes.end(), m.size),
            m.display_modes.end());
  const std::vector<Size> sizes = WindowSizeChoices(m, {0, 0});
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), Size{1280, 720}), sizes.end());
  // A second query gives the same list: the video subsystem was left as it was found.
  EXPECT_EQ(EnumerateMonitors(), monitors);
}

TEST(ScreenMonitors, LoadingUsesThem) {
  LoadEnvironment environment;
  environment.probe_vulkan = [] { return false; };
  const Settings s = LoadOptions("no such folder", environment);
  ASSERT_EQ(s.monitors.size(), 1u);
  EXPECT_EQ(s.dpi, s.monitors[0].dpi);
  EXPECT_EQ(s.OutputSize(), (Size{1920, 1080}));
}

}  // namespace
}  // namespace launcher
