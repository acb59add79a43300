#pragma once
// The screen of two monitors of different sizes that scripts/test.sh starts for the tests that
// need one: a 1920 x 1080 primary and a 1280 x 1024 at its right, at 120 DPI. Its display is in
// LARKMOOR_TWO_MONITOR_DISPLAY. On Linux the test moves itself there before SDL starts (and its
// children inherit it); under Wine the wrapper has started the program there already, since a
// Windows program cannot choose its X display.

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/os/launcher_window.h"
#include "platform/os/monitors.h"

namespace larkmoor_test {

inline constexpr int kTwoMonitorDpi = 120;
inline constexpr larkmoor::os::DisplayRect kFirstMonitor{0, 0, 1920, 1080};
inline constexpr larkmoor::os::DisplayRect kSecondMonitor{1920, 0, 3200, 1024};

// False when no two-monitor screen was started (the test was not run by scripts/test.sh).
inline bool UseTwoMonitorScreen() {
  const char* display = std::getenv("LARKMOOR_TWO_MONITOR_DISPLAY");
  if (!display || !*display) return false;
#if !defined(_WIN32)
  setenv("DISPLAY", display, 1);
#endif
  return true;
}

// Moves `window` to `x`, `y`, shows it and brings it to the front; true once the system says it
// is the foreground window (within 10 s).
inline bool ShowInFrontAt(SDL_Window* window, int x, int y) {
  SDL_SetWindowPosition(window, x, y);
  SDL_ShowWindow(window);
  SDL_SyncWindow(window);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    larkmoor::os::BringWindowToFront(window);
    SDL_PumpEvents();
    if (larkmoor::os::IsForegroundWindow(window)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace larkmoor_test
