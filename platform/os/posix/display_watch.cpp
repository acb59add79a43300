#include "platform/os/display_watch.h"

#include <SDL3/SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

namespace larkmoor::os {
namespace {

// Xlib's handlers take no user data: the process's one connection-lost handler lives here. The
// handler runs under the mutex, so a replacement waits for one that runs, and a second thread
// that finds the connection broken waits while the first ends the process.
struct ConnectionWatch {
  std::mutex mutex;
  std::function<void(std::string_view)> handler;
};

ConnectionWatch& TheConnectionWatch() {
  static ConnectionWatch watch;
  return watch;
}

// Set on the thread that runs the handler: an X call of the handler's own that finds the
// connection broken again cannot wait for itself.
thread_local bool t_in_connection_handler = false;

int OnIoError(Display*) {
  if (t_in_connection_handler) std::_Exit(1);
  ConnectionWatch& watch = TheConnectionWatch();
  std::lock_guard lock(watch.mutex);
  t_in_connection_handler = true;
  if (watch.handler) watch.handler("the connection to the X server was lost");
  std::_Exit(1);
}

// The watched window and the X windows the server has said are gone. The error callback and
// the handler's installation are under `callback_mutex` (recursive: a callback whose own call
// fails comes back on its thread); the gone windows are under `gone_mutex`, which guards nothing
// else and is never held across a call out.
struct WindowWatch {
  std::recursive_mutex callback_mutex;
  std::function<void(std::string_view)> on_error;
  XErrorHandler previous = nullptr;  // the handler before the watch's, given back at its end
  bool installed = false;
  uint32_t wake_event = 0;  // the SDL event pushed when the server tells a destruction

  std::atomic<SDL_WindowID> window{0};
  std::atomic<bool> ended{false};
  std::mutex gone_mutex;
  std::deque<unsigned long> gone;  // the newest few
};

WindowWatch& TheWatch() {
  static WindowWatch watch;
  return watch;
}

void NoteGone(unsigned long x_window) {
  constexpr size_t kKept = 32;
  WindowWatch& watch = TheWatch();
  std::lock_guard lock(watch.gone_mutex);
  watch.gone.push_back(x_window);
  if (watch.gone.size() > kKept) watch.gone.pop_front();
}

// "BadWindow (invalid Window parameter) in request 18.0 (X_ChangeProperty) for 0x400005": only
// local look-ups, since an error handler must send nothing to the server.
void DescribeError(Display* display, const XErrorEvent& error, char* text, size_t size) {
  char what[160] = "";
  XGetErrorText(display, error.error_code, what, sizeof what);
  char request[80] = "";
  if (error.request_code < 128) {  // core requests have names; extensions' are numbers only
    char number[16];
    std::snprintf(number, sizeof number, "%d", error.request_code);
    XGetErrorDatabaseText(display, "XRequest", number, "", request, sizeof request);
  }
  std::snprintf(text, size, "%s in request %d.%d%s%s%s for 0x%lx", what, error.request_code,
                error.minor_code, request[0] ? " (" : "", request, request[0] ? ")" : "",
                error.resourceid);
}

// In place of Xlib's default, which prints the error and calls exit() (and of SDL's, which
// ends in Xlib's): a request that failed for want of its window notes the window as gone; every
// error is told and the program goes on.
int OnError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) {
    NoteGone(error->resourceid);
  }
  WindowWatch& watch = TheWatch();
  std::lock_guard lock(watch.callback_mutex);
  if (watch.on_error) {
    char text[320];
    DescribeError(display, *error, text, sizeof text);
    watch.on_error(text);
  }
  return 0;
}

// SDL passes on every X event, the server's DestroyNotify among them, on the thread that takes
// the events. Which window it was is told by WatchedWindowEnded: SDL destroys X windows of its
// own too (one it makes anew for a renderer, while it may still name the old one). The pushed
// event wakes a loop that waits: SDL makes none for the destruction itself (a shown window is
// unmapped first, which SDL tells; a hidden or iconified one has nothing before it).
bool SDLCALL OnXEvent(void* wake_event, XEvent* event) {
  if (event->type == DestroyNotify) {
    NoteGone(event->xdestroywindow.window);
    SDL_Event wake{};
    wake.type = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(wake_event));
    if (wake.type != 0) SDL_PushEvent(&wake);
  }
  return true;
}

}  // namespace

void OnDisplayConnectionLost(std::function<void(std::string_view reason)> handler) {
  ConnectionWatch& watch = TheConnectionWatch();
  std::lock_guard lock(watch.mutex);
  watch.handler = std::move(handler);
  XSetIOErrorHandler(watch.handler ? &OnIoError : nullptr);
}

void WatchWindowEnd(SDL_Window* window, std::function<void(std::string_view error)> on_error) {
  WindowWatch& watch = TheWatch();
  std::lock_guard lock(watch.callback_mutex);
  watch.on_error = std::move(on_error);
  watch.ended.store(false);
  {
    std::lock_guard gone_lock(watch.gone_mutex);
    watch.gone.clear();
  }
  watch.window.store(window ? SDL_GetWindowID(window) : 0);
  if (window && !watch.installed) {
    if (watch.wake_event == 0) watch.wake_event = SDL_RegisterEvents(1);
    watch.previous = XSetErrorHandler(&OnError);
    SDL_SetX11EventHook(&OnXEvent, reinterpret_cast<void*>(uintptr_t{watch.wake_event}));
    watch.installed = true;
  } else if (!window && watch.installed) {
    SDL_SetX11EventHook(nullptr, nullptr);
    XSetErrorHandler(watch.previous);
    watch.installed = false;
  }
}

bool WatchedWindowEnded() {
  WindowWatch& watch = TheWatch();
  if (watch.ended.load()) return true;
  // Gone when the X window SDL holds for it now is one the server has said is gone (SDL has
  // none when it destroyed the window itself).
  SDL_Window* window = SDL_GetWindowFromID(watch.window.load());
  const auto x_window =
      window ? static_cast<unsigned long>(SDL_GetNumberProperty(
                   SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0))
             : 0;
  if (x_window == 0) return false;
  std::lock_guard lock(watch.gone_mutex);
  if (std::find(watch.gone.begin(), watch.gone.end(), x_window) == watch.gone.end()) return false;
  watch.ended.store(true);
  return true;
}

bool WatchesWindow(SDL_Window* window) {
  const SDL_WindowID watched = TheWatch().window.load();
  return window && watched != 0 && SDL_GetWindowID(window) == watched;
}

}  // namespace larkmoor::os
