/*
 * Sends fake key presses and pointer moves to the X server named by DISPLAY, using the XTest
 * extension.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <mutex>

#include "platform/os/synthetic_input.h"

namespace larkmoor::os {

bool PressSyntheticKey(SyntheticKey key, bool with_alt) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  Display* display = XOpenDisplay(name);
  if (!display) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    return false;
  }
  const KeySym symbol = key == SyntheticKey::kEnter    ? XK_Return
                        : key == SyntheticKey::kEscape ? XK_Escape
                                                       : XK_F11;
  // XTest takes keycodes, which depend on the server's keyboard mapping, so the symbols are
  // translated for this connection.
  const KeyCode code = XKeysymToKeycode(display, symbol);
  const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
  // Alt goes down before the key and comes up after it, so the key's press and release both happen
  // with Alt held.
  if (with_alt) XTestFakeKeyEvent(display, alt, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (with_alt) XTestFakeKeyEvent(display, alt, False, CurrentTime);
  // Xlib buffers requests; this sends them and waits until the server has processed them before
  // the connection closes.
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

bool MoveSyntheticPointer(int x, int y) {
  // Moves come many to the second: one connection serves them all, instead of a connection
  // (and its slot in the server) per move.
  static std::mutex mutex;
  static Display* display = nullptr;
  // The lock covers opening the connection and using it, so two threads cannot both open one. A
  // failed open leaves display null, and the next call tries again.
  std::lock_guard lock(mutex);
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return false;
    display = XOpenDisplay(name);
    if (!display) return false;
  }
  // Screen -1 means the screen the pointer is on now.
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
  return true;
}

}  // namespace larkmoor::os
