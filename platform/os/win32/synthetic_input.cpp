/*
 * Injects key presses and pointer moves through SendInput, and reports success only when every
 * event was inserted.
 */
#include <windows.h>

#include "platform/os/synthetic_input.h"

namespace larkmoor::os {

bool PressSyntheticKey(SyntheticKey key, bool with_alt) {
  const WORD virtual_key = key == SyntheticKey::kEnter    ? VK_RETURN
                           : key == SyntheticKey::kEscape ? VK_ESCAPE
                                                          : VK_F11;
  INPUT inputs[4] = {};
  UINT count = 0;
  auto add = [&](WORD vk, bool up) {
    inputs[count].type = INPUT_KEYBOARD;
    inputs[count].ki.wVk = vk;
    inputs[count].ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    ++count;
  };
  // Alt goes down first and up last so that it is held for the whole key press: four events with
  // it, two without.
  if (with_alt) add(VK_MENU, false);
  add(virtual_key, false);
  add(virtual_key, true);
  if (with_alt) add(VK_MENU, true);
  return SendInput(count, inputs, sizeof(INPUT)) == count;
}

bool MoveSyntheticPointer(int x, int y) {
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  // A size of 1 would make the divisors below zero.
  if (width <= 1 || height <= 1) return false;
  INPUT input = {};
  input.type = INPUT_MOUSE;
  // Absolute coordinates span 0 to 65535 across the primary screen: at width 1920, x 1919 gives
  // 65535 and x 960 gives 32784.
  input.mi.dx = x * 65535 / (width - 1);
  input.mi.dy = y * 65535 / (height - 1);
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  return SendInput(1, &input, sizeof(INPUT)) == 1;
}

}  // namespace larkmoor::os
