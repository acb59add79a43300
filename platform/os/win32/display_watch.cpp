#include "platform/os/display_watch.h"

namespace larkmoor::os {

// A window on Windows goes only through its own messages (WM_CLOSE, WM_DESTROY), which SDL
// turns into events; there is no connection to lose.
void OnDisplayConnectionLost(std::function<void(std::string_view reason)>) {}

// Only the window's own thread can destroy it (DestroyWindow refuses another thread's window),
// so no one else ends it.
void WatchWindowEnd(SDL_Window*, std::function<void(std::string_view error)>) {}

bool WatchedWindowEnded() { return false; }

bool WatchesWindow(SDL_Window*) { return false; }

}  // namespace larkmoor::os
