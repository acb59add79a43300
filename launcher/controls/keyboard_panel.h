// The keyboard-and-mouse panel's values: its groups of actions, the texts of a slot being
// captured, clearing a slot and stepping the mouse sensitivity.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace launcher {

// A titled group of keybind actions (indices of the 24 actions).
struct KeyGroup {
  int title;  // UI string
  int first_action;
  int last_action;
};
inline constexpr std::array<KeyGroup, 4> kKeyGroups = {{
    {126, 0, 4},
    {127, 5, 9},
    {128, 10, 17},
    {129, 18, 23},
}};

// The label colour of an action row, 0xRRGGBB, or 0 for none (the face buttons A, B, X, Y).
std::uint32_t ActionLabelColour(int action);

// The text of a slot being captured: the held modifiers' names (UI strings 177, 178, 179) each
// followed by " + " and then "…", or "Press a key…" (UI string 156) when none is held.
std::string CaptureSlotText(std::uint8_t held_modifiers, std::span<const char* const> strings);

// The keybind value with slot `slot` emptied: the list is made two entries long and joined
// back, so the other slot's key moves forward when slot 0 was cleared.
std::string ClearKeySlot(std::string_view value, int slot);

// The sensitivity after a step of -0.1 or +0.1: to one decimal (halves away from zero), then
// clamped to 0.1 to 5.0.
float StepSensitivity(float value, float step);
// "1.0×".
std::string SensitivityText(float value);

}  // namespace launcher
