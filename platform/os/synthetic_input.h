// Stands in for SendInput as tests drive a program's window with keys: the XTest extension on
// Linux; both send to the window that has the keyboard focus.
#pragma once

namespace larkmoor::os {

enum class SyntheticKey { kEnter, kEscape, kF11 };

// Presses and releases `key` (with Alt held when `with_alt`). False when the input cannot be
// sent (no X display, no XTest).
bool PressSyntheticKey(SyntheticKey key, bool with_alt = false);

// Moves the pointer to (x, y) on the screen.
bool MoveSyntheticPointer(int x, int y);

}  // namespace larkmoor::os
