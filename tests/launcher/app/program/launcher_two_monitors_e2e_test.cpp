// The built launcher on a screen of two monitors of different sizes at 125 %: it sizes its
// window for the monitor it opens on, which on Windows is the monitor of the window in front
// (here a window of the test's own on the smaller, second monitor) and on Linux the primary one.
#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "launcher_run_fixture.h"
#include "tests/support/two_monitor_screen.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using launcher_test::LauncherRunTest;

class LauncherTwoMonitorsTest : public LauncherRunTest {
 protected:
  void SetUp() override {
    if (!larkmoor_test::UseTwoMonitorScreen()) {
      GTEST_SKIP() << "no two-monitor screen: scripts/test.sh starts one";
    }
    LauncherRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    sdl_ = true;
    // A window, not fullscreen, so its place shows.
    launcher_test::WriteFile(install_ / "larkmoor_options.toml",
                             "launcher_ui_fullscreen = false\n");
  }
  void TearDown() override {
    LauncherRunTest::TearDown();
    if (window_) SDL_DestroyWindow(window_);
    if (sdl_) SDL_Quit();
  }

  bool sdl_ = false;
  SDL_Window* window_ = nullptr;
};

TEST_F(LauncherTwoMonitorsTest, TheWindowIsSizedForTheMonitorItOpensOn) {
  // The test's window in front on the second monitor.
  window_ = SDL_CreateWindow("in front", 320, 240, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window_, nullptr) << SDL_GetError();
  ASSERT_TRUE(larkmoor_test::ShowInFrontAt(window_, 2300, 300));

  auto launcher = StartLauncher({{"SteamDeck", ""}, {"SteamGamepadUI", ""}}, {});
  ASSERT_NE(launcher, nullptr);
  ASSERT_TRUE(WaitForLine("page: Play")) << ::testing::PrintToString(Lines());
#if defined(_WIN32)
  const std::string work_area = "on a 1280x1024 work area at 125 %";
#else
  const std::string work_area = "on a 1920x1080 work area at 125 %";
#endif
  // A window there, not forced fullscreen: the monitor is large enough at 125 %.
  const auto lines = Lines();
  const auto line = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.rfind("window ", 0) == 0; });
  ASSERT_NE(line, lines.end()) << ::testing::PrintToString(lines);
  EXPECT_THAT(*line, ::testing::EndsWith(work_area));
#if defined(_WIN32)
  // And the window lies on that monitor.
  HWND window = FindWindowW(nullptr, L"Larkmoor Launcher");
  ASSERT_NE(window, nullptr);
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(window, &rect));
  SCOPED_TRACE(*line);
  EXPECT_GE(rect.left, larkmoor_test::kSecondMonitor.left);
  EXPECT_LE(rect.right, larkmoor_test::kSecondMonitor.right);
  EXPECT_GE(rect.top, larkmoor_test::kSecondMonitor.top);
  EXPECT_LE(rect.bottom, larkmoor_test::kSecondMonitor.bottom);
#endif
  launcher->Terminate(0);
  EXPECT_TRUE(launcher->Wait(std::chrono::seconds(10)));
}

}  // namespace
