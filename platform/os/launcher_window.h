// Stands in for the Windows calls around the launcher's own window: the process's DPI awareness
// (SetProcessDpiAwarenessContext), the monitor it opens on (MonitorFromWindow of the foreground
// window, GetMonitorInfoW, GetDpiForSystem and GetDpiForMonitor), the wait while it is hidden
// behind the game (MsgWaitForMultipleObjects on the game's process) and its return to the front
// (AttachThreadInput, BringWindowToTop, SetForegroundWindow, GetForegroundWindow). On Linux the
// same steps go through SDL3: its primary display, its event wait and its raise and focus.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/os/monitors.h"

struct SDL_Window;

namespace larkmoor::os {

class ChildProcess;

// Windows: SetProcessDpiAwarenessContext with DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, the
// first call of the process. True when the process is per-monitor aware afterwards (also when it
// already was). Nothing on Linux (true).
bool MakeProcessDpiAware();

// The monitor a new window opens on.
struct StartMonitor {
  DisplayRect work_area;  // without taskbars
  int32_t dpi = 96;       // effective DPI
};
// Windows: the monitor of the foreground window (the primary one when there is none), its work
// area, and GetDpiForSystem replaced by GetDpiForMonitor's effective DPI when that answers.
// Linux: SDL's primary display, its usable bounds and its content scale times 96 (SDL must be
// initialised).
StartMonitor QueryStartMonitor();

// How the wait while hidden ended.
enum class HiddenWaitEnd { kProcessEnded, kInputOrMessage, kTimeout, kFailed };
// Sleeps until `game` ends, input or a message arrives for the calling thread, or `timeout`
// passes. Windows: MsgWaitForMultipleObjects on the process alone with QS_ALLINPUT, QS_TOUCH and
// QS_POINTER. Linux: SDL's event wait for at most 1 s (the end of the game is seen by the
// caller's next test); kInputOrMessage when an event came.
HiddenWaitEnd WaitWhileHidden(const ChildProcess& game, std::chrono::milliseconds timeout);

// Brings the window to the front after the game. Windows: BringWindowToTop and
// SetForegroundWindow; when another thread's window has the foreground, with this thread's input
// attached to that thread for the two calls (the system lets the foreground go only to a thread
// that shares its input). Linux: SDL_RaiseWindow.
void BringWindowToFront(SDL_Window* window);

// Whether the window is the one in the foreground (GetForegroundWindow); Linux: whether it has
// SDL's keyboard focus.
bool IsForegroundWindow(SDL_Window* window);

}  // namespace larkmoor::os
