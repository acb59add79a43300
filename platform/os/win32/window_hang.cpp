#include "platform/os/window_hang.h"

#include <windows.h>

namespace larkmoor::os {

// Windows watches the window's message queue itself.
void NoteWindowEventsTaken() {}
void NoteWindowEventWait(bool) {}

bool IsWindowHung(void* window) {
  return window != nullptr && IsHungAppWindow(static_cast<HWND>(window)) != FALSE;
}

}  // namespace larkmoor::os
