// Stands in for the Windows monitor calls the launcher makes (EnumDisplayMonitors,
// GetMonitorInfoW, QueryDisplayConfig with DisplayConfigGetDeviceInfo, EnumDisplaySettingsW,
// GetDpiForMonitor, GetSystemMetrics, AdjustWindowRectExForDpi); on Linux SDL3's displays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace larkmoor::os {

// A size in pixels {width, height}.
struct DisplaySize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const DisplaySize&) const = default;
};

// A rectangle in desktop coordinates.
struct DisplayRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const DisplayRect&) const = default;
};

// One monitor as the launcher knows it.
struct Monitor {
  std::string name;  // friendly name (UTF-8); empty when the system gives none
  bool primary = false;
  DisplaySize size;                        // desktop size: the current display mode's
  DisplayRect work_area;                   // without taskbars
  int32_t dpi = 96;                        // effective DPI
  std::vector<DisplaySize> display_modes;  // distinct sizes of the 32-bit modes, largest first
  int32_t refresh_rate = 60;               // of the current mode, in hertz
  bool operator==(const Monitor&) const = default;
};

// Every monitor whose information could be read, in the system's order; may be empty. Nothing
// is logged: what a query cannot tell keeps 96 DPI and 60 Hz. On Linux this starts and quits
// SDL's video subsystem itself (reference counted, so it may run before or after SDL_Init).
std::vector<Monitor> QueryMonitors();

// The primary screen's size (SM_CXSCREEN, SM_CYSCREEN); {0, 0} when it cannot be told.
DisplaySize PrimaryScreenSize();

// What the frame of a WS_OVERLAPPEDWINDOW window without a menu adds to its client size at
// `dpi` (AdjustWindowRectExForDpi); {0, 0} on Linux, where the window manager draws frames.
DisplaySize WindowFrameSize(int32_t dpi);

}  // namespace larkmoor::os
