// The launcher's window calls on a real screen: the DPI awareness and the monitor the window
// opens on, the wait while hidden behind the game (it ends when the game's process ends, and on
// a message), and the return to the front from behind another thread's window.
#include "platform/os/launcher_window.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "helper_program_fixture.h"
#include "platform/os/child_process.h"

#if defined(_WIN32)
#include <windows.h>
// windows.h first: the header below builds on its types.
#include <shellscalingapi.h>
#endif

namespace {

using larkmoor::os::HiddenWaitEnd;
using namespace std::chrono_literals;

class LauncherWindowTest : public HelperProgramTest {
 protected:
  LauncherWindowTest() : HelperProgramTest("larkmoor_launcher_window_") {}
  void SetUp() override {
    // Before SDL, as the launcher does: SDL sets an awareness of its own when nothing did.
    dpi_aware_ = larkmoor::os::MakeProcessDpiAware();
    HelperProgramTest::SetUp();
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  }
  void TearDown() override {
    SDL_Quit();
    HelperProgramTest::TearDown();
  }
  std::unique_ptr<larkmoor::os::ChildProcess> StartSleeper(int milliseconds) {
    std::string error;
    auto child = larkmoor::os::ChildProcess::Start(
        helper_, std::vector<std::string>{"sleep", std::to_string(milliseconds)}, {}, &error);
    EXPECT_NE(child, nullptr) << error;
    return child;
  }
  bool dpi_aware_ = false;
};

TEST_F(LauncherWindowTest, TheStartMonitorIsTheScreensWithItsDpi) {
  EXPECT_TRUE(dpi_aware_);
  EXPECT_TRUE(larkmoor::os::MakeProcessDpiAware());  // a second call: already aware
  const larkmoor::os::StartMonitor monitor = larkmoor::os::QueryStartMonitor();
  // The test screen is one monitor: the work area lies within it and is not empty.
  SDL_Rect bounds{};
  ASSERT_TRUE(SDL_GetDisplayBounds(SDL_GetPrimaryDisplay(), &bounds)) << SDL_GetError();
  EXPECT_GT(monitor.work_area.right, monitor.work_area.left);
  EXPECT_GT(monitor.work_area.bottom, monitor.work_area.top);
  EXPECT_GE(monitor.work_area.left, bounds.x);
  EXPECT_LE(monitor.work_area.right, bounds.x + bounds.w);
  EXPECT_LE(monitor.work_area.bottom, bounds.y + bounds.h);
#if defined(_WIN32)
  // Per-monitor aware (Wine 8 does not tell version 2 from version 1 in what it reads back; on
  // Windows AreDpiAwarenessContextsEqual with ..._V2 would), and the DPI read back is the system's
  // answer for the monitor.
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
            DPI_AWARENESS_PER_MONITOR_AWARE);
  HMONITOR primary = MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
  UINT dpi_x = 0, dpi_y = 0;
  ASSERT_EQ(GetDpiForMonitor(primary, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y), S_OK);
  EXPECT_EQ(monitor.dpi, static_cast<int32_t>(dpi_x));
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(primary, &info));
  EXPECT_EQ(monitor.work_area.right - monitor.work_area.left, info.rcWork.right - info.rcWork.left);
  EXPECT_EQ(monitor.work_area.bottom - monitor.work_area.top, info.rcWork.bottom - info.rcWork.top);
#else
  EXPECT_EQ(monitor.dpi,
            static_cast<int32_t>(SDL_GetDisplayContentScale(SDL_GetPrimaryDisplay()) * 96 + 0.5f));
#endif
}

#if defined(_WIN32)
TEST_F(LauncherWindowTest, TheHiddenWaitEndsWhenTheGameEnds) {
  auto game = StartSleeper(400);
  ASSERT_NE(game, nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(larkmoor::os::WaitWhileHidden(*game, 60s), HiddenWaitEnd::kProcessEnded);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 30s);  // far below the 60 s limit: the process's end woke it
  EXPECT_TRUE(game->Wait(0ms));
  // An ended game ends the wait at once.
  EXPECT_EQ(larkmoor::os::WaitWhileHidden(*game, 60s), HiddenWaitEnd::kProcessEnded);
}

TEST_F(LauncherWindowTest, AMessageWakesTheHiddenWaitAndTheTimeoutEndsIt) {
  auto game = StartSleeper(60'000);
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(larkmoor::os::WaitWhileHidden(*game, 50ms), HiddenWaitEnd::kTimeout);
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // this thread gets its message queue
  const DWORD waiting_thread = GetCurrentThreadId();
  std::thread poster([waiting_thread] {
    std::this_thread::sleep_for(100ms);
    PostThreadMessageW(waiting_thread, WM_APP, 0, 0);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(larkmoor::os::WaitWhileHidden(*game, 60s), HiddenWaitEnd::kInputOrMessage);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  poster.join();
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
  game->Terminate(1);
  game->Wait(10s);
}

// A window of another thread has the foreground, as the game's had: the launcher's window comes
// back to the front through the attached input, and the foreground window says so.
TEST_F(LauncherWindowTest, TheWindowComesBackInFrontOfAnotherThreadsWindow) {
  SDL_Window* window = SDL_CreateWindow("launcher", 320, 200, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_ShowWindow(window);
  SDL_SyncWindow(window);
  std::atomic<HWND> other{nullptr};
  std::atomic<bool> done{false};
  std::thread owner([&] {
    HWND hwnd = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                                200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(hwnd);
    other = hwnd;
    while (!done) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      std::this_thread::sleep_for(5ms);
    }
    DestroyWindow(hwnd);
  });
  while (!other) std::this_thread::sleep_for(5ms);
  for (int i = 0; i < 200 && GetForegroundWindow() != other; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(GetForegroundWindow(), other.load());
  EXPECT_FALSE(larkmoor::os::IsForegroundWindow(window));

  larkmoor::os::BringWindowToFront(window);
  bool in_front = false;
  for (int i = 0; i < 200 && !in_front; ++i) {
    SDL_PumpEvents();
    in_front = larkmoor::os::IsForegroundWindow(window);
    if (!in_front) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(in_front);
  done = true;
  owner.join();
  SDL_DestroyWindow(window);
}
#else
TEST_F(LauncherWindowTest, TheHiddenWaitIsSdlsEventWaitOfAtMostASecond) {
  auto game = StartSleeper(60'000);
  ASSERT_NE(game, nullptr);
  SDL_FlushEvents(0, 0xFFFFFFFF);
  const auto start = std::chrono::steady_clock::now();
  const HiddenWaitEnd end = larkmoor::os::WaitWhileHidden(*game, 60s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_NE(end, HiddenWaitEnd::kFailed);
  SDL_Event event{};
  event.type = SDL_EVENT_USER;
  ASSERT_TRUE(SDL_PushEvent(&event));
  EXPECT_EQ(larkmoor::os::WaitWhileHidden(*game, 60s), HiddenWaitEnd::kInputOrMessage);
  game->Terminate(1);
  game->Wait(10s);
}
#endif

}  // namespace
