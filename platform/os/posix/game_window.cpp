/*
 * Asks the X server whether a process shows a main window and which window is active. Each query
 * opens its own connection to the server named by DISPLAY, swaps in an error handler that ignores
 * errors, reads window properties, then syncs and puts the old handler back. An unset or empty
 * DISPLAY, or a failed connection, gives the same answer as finding no window.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/os/game_window.h"

namespace larkmoor::os {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// Xlib's default handler ends the process on a protocol error such as BadWindow, so it must not be
// in place during the queries.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }  // a window may vanish while we look

// The 32-bit items of a window's property, or none.
std::unique_ptr<unsigned long[], int (*)(void*)> Property(Display* display, Window window,
                                                          Atom name, Atom type,
                                                          unsigned long* count) {
  Atom actual_type = None;
  int format = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  *count = 0;
  // The length 64 counts 32-bit units, so at most 64 items come back. Xlib stores each format-32
  // item in an unsigned long, even where that is 64 bits wide, which is why the result is cast to
  // that type.
  if (XGetWindowProperty(display, window, name, 0, 64, False, type, &actual_type, &format, count,
                         &after, &data) != Success ||
      actual_type != type || format != 32) {
    if (data) XFree(data);
    *count = 0;
    // Callers index by the count, so a property of the wrong type or format must leave both the
    // count and the pointer empty; unique_ptr does not call XFree on null.
    data = nullptr;
  }
  return {reinterpret_cast<unsigned long*>(data), XFree};
}

// Passes a window only if it carries the process id, is viewable, is not owned by another window
// and is not typed as a utility or toolbar. A window without a type property passes the last test,
// as its count is 0.
bool CountsAsMainWindow(Display* display, Window window, std::uint32_t process_id) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  unsigned long count = 0;
  auto pid = Property(display, window, pid_atom, XA_CARDINAL, &count);
  if (count < 1 || pid[0] != process_id) return false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return false;
  }
  // Transient for another window means owned; transient for the root (as SDL marks every
  // window) means only "of this application".
  Window owner = None;
  if (XGetTransientForHint(display, window, &owner) && owner != None && owner != attributes.root) {
    return false;
  }
  const Atom type_atom = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  const Atom utility = XInternAtom(display, "_NET_WM_WINDOW_TYPE_UTILITY", False);
  const Atom toolbar = XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLBAR", False);
  auto types = Property(display, window, type_atom, XA_ATOM, &count);
  for (unsigned long i = 0; i < count; ++i) {
    if (types[i] == utility || types[i] == toolbar) return false;
  }
  return true;
}

// The top-level windows: the root's children and, under a reparenting window manager, the
// children of its frames.
bool Search(Display* display, Window parent, std::uint32_t process_id, int depth) {
  Window root = None, up = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return false;
  bool found = false;
  for (unsigned int i = 0; i < count && !found; ++i) {
    // Starting from the root with depth 1, this tests the root's children and their children, then
    // stops. The first match ends the loop, and the child list is freed either way.
    found = CountsAsMainWindow(display, children[i], process_id) ||
            (depth > 0 && Search(display, children[i], process_id, depth - 1));
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

bool ProcessShowsMainWindow(std::uint32_t process_id) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
  if (!display) return false;
  // Xlib keeps one error handler for the whole process, so the earlier one is saved here and
  // restored before returning.
  auto* previous = XSetErrorHandler(IgnoreErrors);
  const bool found = Search(display.get(), DefaultRootWindow(display.get()), process_id, 1);
  // Errors can arrive later than the request that caused them. The sync brings in those still
  // pending while IgnoreErrors is installed.
  XSync(display.get(), False);
  XSetErrorHandler(previous);
  return found;
}

void AllowAnyProcessForeground() {}

std::string ForegroundWindowText() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return "no window";
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
  if (!display) return "no window";
  auto* previous = XSetErrorHandler(IgnoreErrors);
  Display* d = display.get();
  unsigned long count = 0;
  auto active = Property(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False),
                         XA_WINDOW, &count);
  std::string text = "no window";
  // The property may exist and hold None when no window is active.
  if (count >= 1 && active[0] != None) {
    const Window window = active[0];
    std::string image = "?";
    auto pid = Property(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, &count);
    if (count >= 1) {
      // The process name comes from /proc; when the window has no process id or the file cannot be
      // read, the name stays "?".
      std::ifstream comm("/proc/" + std::to_string(pid[0]) + "/comm");
      std::string line;
      if (std::getline(comm, line) && !line.empty()) image = line;
    }
    std::string window_class;
    XClassHint hint{};
    if (XGetClassHint(d, window, &hint)) {
      if (hint.res_class) window_class = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    // A process "game" with class "Game" gives "game (Game)"; with neither known the text is "?
    // ()".
    text = image + " (" + window_class + ")";
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  return text;
}

}  // namespace larkmoor::os
