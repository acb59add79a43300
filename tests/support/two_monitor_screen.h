#pragma once
// The screen of two monitors of different sizes that scripts/test.sh starts for the tests that
// need one: a 1920 x 1080 primary and a 1280 x 1024 at its right, at 120 DPI. Its display is in
// LARKMOOR_TWO_MONITOR_DISPLAY. On Linux the test moves itself there before SDL starts (and its
// children inherit it); under Wine the wrapper has started the program there already, since a
// Windows program cannot choose its X display.

#include <cstdlib>
#include <string>

namespace larkmoor_test {

inline constexpr int kTwoMonitorDpi = 120;

// False when no two-monitor screen was started (the test was not run by scripts/test.sh).
inline bool UseTwoMonitorScreen() {
  const char* display = std::getenv("LARKMOOR_TWO_MONITOR_DISPLAY");
  if (!display || !*display) return false;
#if !defined(_WIN32)
  setenv("DISPLAY", display, 1);
#endif
  return true;
}

}  // namespace larkmoor_test
