/*
 * Turns a stored key name such as "Ctrl+Shift+A" into what the user sees. The modifier prefixes
 * are written first, then the base name goes through a chain of tests and the first match returns.
 * The order matters: names with a translation, an icon or a fixed form are caught before the
 * general lookup, which asks SDL for the name in the current keyboard layout. A name that nothing
 * matches is shown as it stands.
 */
#include "launcher/controls/key_labels.h"

#include <SDL3/SDL_keyboard.h>

#include <array>
#include <utility>

#include "launcher/app/text_format.h"
#include "launcher/controls/text_rules.h"
#include "platform/os/key_names.h"

namespace launcher {

// The key-name table both programs share.
using namespace larkmoor::os;

namespace {

// The localised name of a modifier bit: UI strings 177 Shift, 178 Ctrl, 179 Alt.
std::string_view ModifierName(std::span<const char* const> strings, int bit) {
  return UiText(strings, bit == kModifierShift ? 177 : bit == kModifierCtrl ? 178 : 179);
}

}  // namespace

KeyLabel DescribeKey(std::string_view name, std::span<const char* const> strings) {
  KeyLabel label;
  const StrippedKey stripped = StripKeyModifiers(name);
  // Prefixes in the order they are written, each as its localised name and " + ".
  std::string_view rest = name;
  // Runs until only the base is left, so the base must be the tail of name and each prefix must
  // end in "+". For "Ctrl+Shift+A" with base "A", rest becomes "Shift+A", then "A", and the text
  // is "Ctrl + Shift + " in the UI language. A word other than Alt or Shift counts as Ctrl.
  while (rest.size() > stripped.base.size()) {
    // Starting at 1 keeps a leading "+" from being taken as the end of an empty word.
    const size_t plus = rest.find('+', 1);
    const std::string_view word = rest.substr(0, plus);
    const int bit = word == "Alt" ? kModifierAlt : word == "Shift" ? kModifierShift : kModifierCtrl;
    label.text.append(ModifierName(strings, bit)).append(" + ");
    rest.remove_prefix(plus + 1);
  }
  const std::string_view base = stripped.base;

  // Pairs of key name and UI string number, compared with exact case. The array size must equal
  // the number of rows: a spare row would be an empty name with string 0 and would match an empty
  // base.
  static constexpr std::array<std::pair<std::string_view, int>, 17> kNamed = {{
      {"Space", 162},
      {"Return", 163},
      {"Backspace", 164},
      {"Delete", 165},
      {"Insert", 166},
      {"Home", 167},
      {"End", 168},
      {"PageUp", 169},
      {"PageDown", 170},
      {"CapsLock", 171},
      {"NumLock", 172},
      {"ScrollLock", 173},
      {"PrintScreen", 174},
      {"Pause", 175},
      {"LMB", 182},
      {"RMB", 183},
      {"MMB", 184},
  }};
  for (const auto& [key, index] : kNamed) {
    if (base == key) {
      label.text.append(UiText(strings, index));
      return label;
    }
  }
  if (const auto modifier = FindModifierKey(base)) {
    const std::string_view bit_name = ModifierName(strings, modifier->bit);
    // A modifier bound as the key itself. Side below 0 takes string 180 as the pattern, above 0
    // string 181, and 0 shows the bare name.
    const std::string_view pattern = modifier->side < 0   ? UiText(strings, 180)
                                     : modifier->side > 0 ? UiText(strings, 181)
                                                          : std::string_view("%s");
    label.text.append(FormatText(pattern, {bit_name}, 63));
    return label;
  }
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 4> kArrows = {
      {{"Up", 12}, {"Down", 13}, {"Left", 11}, {"Right", 10}}};
  for (const auto& [key, icon] : kArrows) {
    if (base == key) {
      // Prefixes already in the text stay, so "Shift+Up" gives the text "Shift + " together with
      // icon 12.
      label.icon = icon;
      return label;
    }
  }
  if (base == "Tab") {
    label.text.append("Tab");
    return label;
  }
  if (base == "Escape") {
    label.text.append("Esc");
    return label;
  }
  if (base.starts_with("Numpad")) {
    const std::string_view key = base.substr(6);
    label.text.append(UiText(strings, 176)).append(" ");
    if (key == "Plus")
      label.text.append("+");
    else if (key == "Star")
      label.text.append("*");
    else if (key == "Enter")
      label.text.append(UiText(strings, 163));
    else if (key == "Minus")
      label.text.append("-");
    else if (key == "Slash")
      label.text.append("/");
    else
      label.text.append(key);
    return label;
  }
  // The digit test lets "F5" and "F12" through, while the letter "F" goes on to the layout lookup.
  if (base.size() >= 2 && base[0] == 'F' && base[1] >= '0' && base[1] <= '9') {
    label.text.append(base);
    return label;
  }
  for (const auto& [scancode, key] : KeyNames()) {
    if (key != base) continue;
    // A scancode is a position on the keyboard. If the table pairs "Z" with SDL's Z scancode, a
    // German layout shows "Y". SDL returns an empty name for a key it cannot name, and then the
    // table's own name is used.
    const char* layout_name = SDL_GetKeyName(
        SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode), SDL_KMOD_NONE, false));
    label.text.append(layout_name != nullptr && *layout_name != '\0' ? layout_name : key);
    return label;
  }
  label.text.append(base);
  return label;
}

}  // namespace launcher
