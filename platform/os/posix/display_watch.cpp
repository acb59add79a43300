#include "platform/os/display_watch.h"

#include <SDL3/SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

namespace larkmoor::os {
namespace {

// Xlib's handler takes no user data: the process's one handler lives here.
std::function<void(std::string_view)>& Handler() {
  static std::function<void(std::string_view)> handler;
  return handler;
}

int OnIoError(Display*) {
  if (const auto& handler = Handler()) handler("the connection to the X server was lost");
  std::_Exit(1);
}

// The watched window and the X windows the server has said are gone; set by the UI thread,
// added to by the X calls' error handler and SDL's event hook.
struct WindowWatch {
  std::function<void(std::string_view)> on_error;
  std::atomic<SDL_WindowID> window{0};
  std::atomic<bool> ended{false};
  std::mutex mutex;
  std::deque<unsigned long> gone;    // the newest few, under the mutex
  XErrorHandler previous = nullptr;  // Xlib's own handler, given back when the watch ends
  bool installed = false;
};

WindowWatch& TheWatch() {
  static WindowWatch watch;
  return watch;
}

void NoteGone(unsigned long x_window) {
  constexpr size_t kKept = 32;
  WindowWatch& watch = TheWatch();
  std::lock_guard lock(watch.mutex);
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

// In place of Xlib's default, which prints the error and calls exit(): the error is told and
// the program goes on.
int OnError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) {
    NoteGone(error->resourceid);
  }
  if (const auto& on_error = TheWatch().on_error) {
    char text[320];
    DescribeError(display, *error, text, sizeof text);
    on_error(text);
  }
  return 0;
}

// SDL passes on every X event, the server's DestroyNotify among them. Which window it was is
// told by WatchedWindowEnded: SDL destroys X windows of its own too (one it makes anew for a
// renderer, while it may still name the old one).
bool SDLCALL OnXEvent(void*, XEvent* event) {
  if (event->type == DestroyNotify) NoteGone(event->xdestroywindow.window);
  return true;
}

}  // namespace

void OnDisplayConnectionLost(std::function<void(std::string_view reason)> handler) {
  Handler() = std::move(handler);
  XSetIOErrorHandler(Handler() ? &OnIoError : nullptr);
}

void WatchWindowEnd(SDL_Window* window, std::function<void(std::string_view error)> on_error) {
  WindowWatch& watch = TheWatch();
  watch.on_error = std::move(on_error);
  watch.ended.store(false);
  {
    std::lock_guard lock(watch.mutex);
    watch.gone.clear();
  }
  watch.window.store(window ? SDL_GetWindowID(window) : 0);
  if (window && !watch.installed) {
    watch.previous = XSetErrorHandler(&OnError);
    SDL_SetX11EventHook(&OnXEvent, nullptr);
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
  std::lock_guard lock(watch.mutex);
  if (std::find(watch.gone.begin(), watch.gone.end(), x_window) == watch.gone.end()) return false;
  watch.ended.store(true);
  return true;
}

}  // namespace larkmoor::os
