// The monitor calls on a screen of two monitors of different sizes at 120 DPI: the list of
// monitors with their sizes and DPI, and the monitor the launcher's window opens on, which on
// Windows is the one of the window in front and on Linux the primary display.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "platform/os/launcher_window.h"
#include "platform/os/monitors.h"
#include "tests/support/two_monitor_screen.h"

namespace larkmoor::os {
void PrintTo(const DisplayRect& r, std::ostream* out) {
  *out << "(" << r.left << ", " << r.top << ") to (" << r.right << ", " << r.bottom << ")";
}
}  // namespace larkmoor::os

namespace {

using larkmoor::os::DisplayRect;
using larkmoor::os::DisplaySize;
using larkmoor::os::Monitor;
using larkmoor_test::kTwoMonitorDpi;

using larkmoor_test::kFirstMonitor;
using larkmoor_test::kSecondMonitor;

class TwoMonitorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!larkmoor_test::UseTwoMonitorScreen()) {
      GTEST_SKIP() << "no two-monitor screen: scripts/test.sh starts one";
    }
    // Before SDL, as the launcher does.
    EXPECT_TRUE(larkmoor::os::MakeProcessDpiAware());
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    started_ = true;
  }
  void TearDown() override {
    if (window_) SDL_DestroyWindow(window_);
    if (started_) SDL_Quit();
  }

  // A window of this thread at `x`, `y`, shown and brought to the front.
  bool WindowInFrontAt(int x, int y) {
    if (!window_) window_ = SDL_CreateWindow("two monitors", 320, 240, SDL_WINDOW_HIDDEN);
    if (!window_) {
      ADD_FAILURE() << SDL_GetError();
      return false;
    }
    return larkmoor_test::ShowInFrontAt(window_, x, y);
  }

  bool started_ = false;
  SDL_Window* window_ = nullptr;
};

TEST_F(TwoMonitorsTest, BothMonitorsAreListedWithTheirSizesAndDpi) {
  std::vector<Monitor> monitors = larkmoor::os::QueryMonitors();
  ASSERT_EQ(monitors.size(), 2u);
  std::sort(monitors.begin(), monitors.end(),
            [](const Monitor& a, const Monitor& b) { return a.work_area.left < b.work_area.left; });
  struct Expected {
    bool primary;
    DisplaySize size;
    DisplayRect bounds;
  };
  const Expected expected[2] = {{true, {1920, 1080}, kFirstMonitor},
                                {false, {1280, 1024}, kSecondMonitor}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Monitor& m = monitors[i];
    EXPECT_EQ(m.primary, expected[i].primary);
    EXPECT_EQ(m.size, expected[i].size);
    // No taskbar on the test screen: the work area is the whole monitor.
    EXPECT_EQ(m.work_area, expected[i].bounds);
    EXPECT_EQ(m.dpi, kTwoMonitorDpi);
    EXPECT_NE(std::find(m.display_modes.begin(), m.display_modes.end(), m.size),
              m.display_modes.end());
  }
  EXPECT_EQ(larkmoor::os::PrimaryScreenSize(), (DisplaySize{1920, 1080}));
}

TEST_F(TwoMonitorsTest, TheStartMonitorFollowsTheWindowInFront) {
  struct Case {
    const char* where;
    int x, y;
    DisplayRect expected;
  };
#if defined(_WIN32)
  // The monitor of the foreground window, whichever it is, with its DPI.
  const Case cases[] = {{"second monitor", 2200, 300, kSecondMonitor},
                        {"first monitor", 200, 300, kFirstMonitor},
                        {"second monitor again", 2500, 600, kSecondMonitor}};
#else
  // SDL's primary display, wherever the window in front is.
  const Case cases[] = {{"second monitor", 2200, 300, kFirstMonitor},
                        {"first monitor", 200, 300, kFirstMonitor}};
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    ASSERT_TRUE(WindowInFrontAt(c.x, c.y));
    const larkmoor::os::StartMonitor monitor = larkmoor::os::QueryStartMonitor();
    EXPECT_EQ(monitor.work_area, c.expected);
    EXPECT_EQ(monitor.dpi, kTwoMonitorDpi);
  }
}

}  // namespace
