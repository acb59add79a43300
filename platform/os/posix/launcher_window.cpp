/*
 * Answers the launcher's questions about its start monitor, waiting and window focus through SDL,
 * whose video subsystem must already be running.
 */
#include "platform/os/launcher_window.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>

namespace larkmoor::os {

bool MakeProcessDpiAware() { return true; }

StartMonitor QueryStartMonitor() {
  StartMonitor result;
  const SDL_DisplayID display = SDL_GetPrimaryDisplay();
  SDL_Rect usable{0, 0, 1280, 720};
  SDL_GetDisplayUsableBounds(display, &usable);
  // The work area holds edges, not a size: y 32 with height 1048 gives a bottom of 1080.
  result.work_area = {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
  const float scale = SDL_GetDisplayContentScale(display);
  // A scale of 1.5 gives 144 dpi; a failed query returns 0 and leaves the default.
  if (scale > 0) result.dpi = static_cast<int32_t>(std::lround(scale * 96.0f));
  return result;
}

HiddenWaitEnd WaitWhileHidden(const ChildProcess&, std::chrono::milliseconds timeout) {
  // The child is not watched here, so the one-second cap bounds how long its end can go unnoticed.
  const auto wait = std::clamp<long long>(timeout.count(), 0, 1000);
  // The null event pointer leaves the event in the queue for the normal loop.
  return SDL_WaitEventTimeout(nullptr, static_cast<Sint32>(wait)) ? HiddenWaitEnd::kInputOrMessage
                                                                  : HiddenWaitEnd::kTimeout;
}

void BringWindowToFront(SDL_Window* window) {
  if (window) SDL_RaiseWindow(window);
}

bool IsForegroundWindow(SDL_Window* window) {
  return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

}  // namespace larkmoor::os
