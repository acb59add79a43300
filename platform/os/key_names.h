#pragma once
// The names of keyboard keys and mouse buttons in the `keybind_*` options: the launcher writes
// them and the main program reads them, both through this one table, so a key bound in the
// launcher presses its control in the game. Plain text rules over SDL scancode numbers: no
// platform call.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkmoor::os {

// Modifier bits of a key name's prefixes.
inline constexpr int kModifierShift = 1;
inline constexpr int kModifierCtrl = 2;
inline constexpr int kModifierAlt = 4;

// The 105 base names of keys, by SDL scancode.
const std::map<int, std::string>& KeyNames();

// The scancode of a base name of the table, or of a modifier key taken alone ("LShift");
// none for mouse buttons and unknown names.
std::optional<int> ScancodeOfKeyName(std::string_view base);

// A modifier key by name: its bit and side (-1 left, +1 right, 0 either).
struct ModifierKey {
  std::string_view name;
  int bit;
  int side;
};
std::optional<ModifierKey> FindModifierKey(std::string_view base);

// The name of a modifier key pressed alone ("LCtrl" for 224 ...); empty for other scancodes.
std::string_view LoneModifierName(int scancode);

// "Shift+", "Ctrl+", "Alt+" for the bits held, in that order.
std::string HeldModifierPrefix(int modifiers);

struct StrippedKey {
  std::string_view base;  // a view into the name
  int modifiers = 0;
};
// Takes the "Shift+", "Ctrl+", "Control+" and "Alt+" prefixes off a key name.
StrippedKey StripKeyModifiers(std::string_view name);

// A keybind value's keys: cut at every comma, spaces trimmed; empty keys stay.
std::vector<std::string> SplitKeyList(std::string_view value);
// The non-empty keys joined with ",".
std::string JoinKeyList(const std::vector<std::string>& keys);

}  // namespace larkmoor::os
