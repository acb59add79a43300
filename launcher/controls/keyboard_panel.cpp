/*
 * Pure helpers for the values behind the keyboard-and-mouse settings: a row's colour, the text
 * shown during capture, the emptying of a slot, and the sensitivity's step and text. They take the
 * current value and return the new one, so storing it is up to the caller.
 */
#include "launcher/controls/keyboard_panel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "launcher/controls/text_rules.h"
#include "platform/os/key_names.h"

namespace launcher {

// The key-name table both programs share.
using namespace larkmoor::os;

std::uint32_t ActionLabelColour(int action) {
  switch (action) {
    case 10:
      return 0x5BC489;
    case 11:
      return 0xF07B6B;
    case 12:
      return 0x6AA6F2;
    case 13:
      return 0xE8C547;
    default:
      return 0;
  }
}

std::string CaptureSlotText(std::uint8_t held_modifiers, std::span<const char* const> strings) {
  std::string text;
  const std::pair<int, int> names[] = {
      {kModifierShift, 177}, {kModifierCtrl, 178}, {kModifierAlt, 179}};
  // The fixed order here decides the text, not the order of pressing: Alt then Ctrl still shows
  // Ctrl first.
  for (const auto& [bit, string] : names) {
    if (held_modifiers & bit) {
      text += UiText(strings, string);
      text += " + ";
    }
  }
  if (text.empty()) return std::string(UiText(strings, 156));
  return text + "\u2026";
}

std::string ClearKeySlot(std::string_view value, int slot) {
  std::vector<std::string> keys = SplitKeyList(value);
  if (keys.size() < 2) keys.resize(2);
  // The sign is tested before the cast, since a negative slot would become a huge index. A slot
  // outside the list clears nothing, but the value is still split and rejoined.
  if (slot >= 0 && static_cast<size_t>(slot) < keys.size()) keys[static_cast<size_t>(slot)].clear();
  return JoinKeyList(keys);
}

float StepSensitivity(float value, float step) {
  // Rounding to whole tenths stops float errors from adding up over many steps. From 5.0, a step
  // of 0.1 gives 51 tenths, or 5.1, which the clamp returns to 5.0.
  const double tenths = std::round((static_cast<double>(value) + step) * 10.0);
  return static_cast<float>(std::clamp(tenths / 10.0, 0.1, 5.0));
}

std::string SensitivityText(float value) {
  return fmt::format("{:.1f}\u00D7", static_cast<double>(value));
}

}  // namespace launcher
