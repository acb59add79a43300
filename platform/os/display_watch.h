// Stands in for nothing on Windows, where a program's window is not taken away from outside: it
// goes only through its own thread (DestroyWindow refuses another thread's window), and its
// messages (WM_CLOSE, WM_DESTROY) reach SDL as events. On Linux another X client can take the
// window away, and Xlib would then end the process inside whatever X call saw it, with its
// threads still running: its I/O error handler when the connection breaks (the server gone, or
// the window's client killed with XKillClient, as `xdotool windowkill` does), its error handler
// when a request names a window that is gone (another client's XDestroyWindow).
#pragma once

#include <functional>
#include <string_view>

struct SDL_Window;

namespace larkmoor::os {

// `handler` runs on the thread whose X call found the connection broken, with the reason, and
// ends the process itself; when it returns, the process ends at once with exit code 1. The one
// handler of the process; a later call replaces it, an empty one removes it. A call waits for a
// handler that runs meanwhile, so none runs after the call (it ends the process, or returns and
// the process ends). Another thread that finds the connection broken meanwhile waits for it.
void OnDisplayConnectionLost(std::function<void(std::string_view reason)> handler);

// Watches `window` (made by SDL; SDL's video must be started) for its end by someone else. From
// here on an X error no longer ends the process: it goes to `on_error` with its text, on the
// thread whose call it failed, one call at a time, and the failed request did nothing. The
// window counts as ended when the server tells its destruction or a request for it fails for
// want of the window (BadWindow, BadDrawable). When the server tells a window's destruction, an
// SDL event of the watch's own is pushed, so that a loop waiting for events wakes and can ask
// WatchedWindowEnded. A later call replaces the watch; a null window ends it and gives the
// process's earlier error handler back. A call waits for an `on_error` that runs meanwhile.
// Windows: nothing.
void WatchWindowEnd(SDL_Window* window, std::function<void(std::string_view error)> on_error);

// True once the watched window was destroyed from outside (never on Windows).
bool WatchedWindowEnded();

// True when `window` is the one watched now (never on Windows).
bool WatchesWindow(SDL_Window* window);

}  // namespace larkmoor::os
