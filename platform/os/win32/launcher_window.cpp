/*
 * Supports a launcher around a child process: it sets DPI awareness, picks the monitor to start
 * on, waits for the child or for window messages, and manages the foreground window.
 * MakeProcessDpiAware belongs before any window or monitor query, because Windows scales the
 * coordinates it reports to an unaware process.
 */
#include "platform/os/launcher_window.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>
// windows.h first: the headers below build on its types.
#include <SDL3/SDL.h>
#include <shellscalingapi.h>

#include "platform/os/child_process.h"

namespace larkmoor::os {
namespace {

HWND WindowHandle(SDL_Window* window) {
  if (!window) return nullptr;
  return static_cast<HWND>(SDL_GetPointerProperty(SDL_GetWindowProperties(window),
                                                  SDL_PROP_WINDOW_WIN32_HWND_POINTER, nullptr));
}

}  // namespace

bool MakeProcessDpiAware() {
  if (SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return true;
  // Refused when the awareness was set before (a manifest, an earlier call): then say whether
  // the process is per-monitor aware all the same.
  return GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()) ==
         DPI_AWARENESS_PER_MONITOR_AWARE;
}

// Picks the monitor of the foreground window, or the primary one when there is none. The work area
// holds edges, not a width and height. DPI falls back from the monitor to the system value and
// then to 96, which is 100% scaling.
StartMonitor QueryStartMonitor() {
  StartMonitor result;
  HMONITOR monitor = MonitorFromWindow(GetForegroundWindow(), MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor && GetMonitorInfoW(monitor, &info)) {
    result.work_area = {
        static_cast<int32_t>(info.rcWork.left), static_cast<int32_t>(info.rcWork.top),
        static_cast<int32_t>(info.rcWork.right), static_cast<int32_t>(info.rcWork.bottom)};
  } else {
    result.work_area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  result.dpi = static_cast<int32_t>(GetDpiForSystem());
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  if (monitor && GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y) == S_OK &&
      dpi_x > 0) {
    result.dpi = static_cast<int32_t>(dpi_x);
  }
  if (result.dpi <= 0) result.dpi = 96;
  return result;
}

// Waits on the calling thread's message queue, so call it from the thread that owns the window.
// Messages are not removed here; the caller has to pump them after kInputOrMessage.
HiddenWaitEnd WaitWhileHidden(const ChildProcess& game, std::chrono::milliseconds timeout) {
  HANDLE process = static_cast<HANDLE>(game.native_handle());
  if (!process) return HiddenWaitEnd::kFailed;
  const auto count = timeout.count();
  // Zero or less polls without waiting. Very long timeouts stop at INFINITE - 1 milliseconds,
  // about 49.7 days, because INFINITE itself would never time out.
  const DWORD wait = count <= 0                                  ? 0
                     : count >= static_cast<long long>(INFINITE) ? INFINITE - 1
                                                                 : static_cast<DWORD>(count);
  switch (
      MsgWaitForMultipleObjects(1, &process, FALSE, wait, QS_ALLINPUT | QS_TOUCH | QS_POINTER)) {
    case WAIT_OBJECT_0:
      return HiddenWaitEnd::kProcessEnded;
    case WAIT_OBJECT_0 + 1:
      return HiddenWaitEnd::kInputOrMessage;
    case WAIT_TIMEOUT:
      return HiddenWaitEnd::kTimeout;
    default:
      return HiddenWaitEnd::kFailed;
  }
}

void BringWindowToFront(SDL_Window* window) {
  HWND hwnd = WindowHandle(window);
  if (!hwnd) return;
  HWND foreground = GetForegroundWindow();
  const DWORD foreground_thread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
  const DWORD own_thread = GetCurrentThreadId();
  if (foreground_thread == 0 || foreground_thread == own_thread) {
    BringWindowToTop(hwnd);
    SetForegroundWindow(hwnd);
    return;
  }
  // Windows limits which threads may take the foreground. Sharing input state with the thread that
  // holds it lets the request through, and it must be undone afterwards or the two threads would
  // go on sharing focus and key state. Success is not reported; IsForegroundWindow can tell.
  const bool attached = AttachThreadInput(foreground_thread, own_thread, TRUE) != FALSE;
  BringWindowToTop(hwnd);
  SetForegroundWindow(hwnd);
  if (attached) AttachThreadInput(foreground_thread, own_thread, FALSE);
}

bool IsForegroundWindow(SDL_Window* window) {
  HWND hwnd = WindowHandle(window);
  return hwnd && GetForegroundWindow() == hwnd;
}

}  // namespace larkmoor::os
