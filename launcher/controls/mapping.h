// The four controller mapping values of the options file: remaps for every controller or for a
// controller type (`gamepad_remap`), remaps of single controllers (`gamepad_device_remap`) and
// the whammy-bar and tilt calibrations (`gamepad_whammy_calibration`,
// `gamepad_tilt_calibration`). Reading and writing them never fails: malformed parts are
// skipped and the rest of a value still applies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// The game's 13 buttons besides its D-pad and sticks, by function index.
inline constexpr int kFunctionCount = 13;
inline constexpr std::array<std::string_view, kFunctionCount> FunctionNames = {
    "a", "b", "x", "y", "lb", "rb", "lt", "rt", "ls", "rs", "start", "back", "guide"};

// A physical button: SDL gamepad button 0..25, or the analog triggers as 32 and 33.
struct ButtonName {
  int bit;
  std::string_view name;
};
// In the order in which names are written.
inline constexpr std::array<ButtonName, 28> ButtonNames = {{
    {0, "south"},     {1, "east"},     {2, "west"},     {3, "north"},    {4, "back"},
    {5, "guide"},     {6, "start"},    {7, "ls"},       {8, "rs"},       {9, "lb"},
    {10, "rb"},       {11, "dpup"},    {12, "dpdown"},  {13, "dpleft"},  {14, "dpright"},
    {15, "misc1"},    {16, "paddle1"}, {17, "paddle2"}, {18, "paddle3"}, {19, "paddle4"},
    {20, "touchpad"}, {21, "misc2"},   {22, "misc3"},   {23, "misc4"},   {24, "misc5"},
    {25, "misc6"},    {32, "lt"},      {33, "rt"},
}};

// A set of physical buttons, bit n for button n.
using ButtonMask = std::uint64_t;
// The physical buttons assigned to each function.
using RemapMasks = std::array<ButtonMask, kFunctionCount>;

// The masks of a controller no value changes.
RemapMasks DefaultRemapMasks();

// The nine inputs a whammy or tilt calibration can use: the sticks' axes, the triggers and the
// accelerometer (m/s² times 1000).
inline constexpr std::array<std::string_view, 9> CalibrationChannels = {
    "lx", "ly", "rx", "ry", "lt", "rt", "ax", "ay", "az"};

// SDL's name of a gamepad type (SDL_GamepadType as an int); "standard" when SDL has none.
std::string GamepadTypeName(int sdl_gamepad_type);

// The lowest button of the mask among 0..25, 32 and 33; -1 when none of them is set.
int PrimaryButton(ButtonMask mask);

// Applies the pairs FUNCTION=BUTTON|BUTTON,... to `masks`: a named function gets exactly the
// buttons of its pair.
void ParseButtonRemap(std::string_view pairs, RemapMasks& masks);

// The masks in force for every controller of a type, before its own entries: the defaults, then
// the "*" entries of `gamepad_remap`, then (with `with_type`) the entries of that type.
void TypeRemapMasks(RemapMasks& masks, std::string_view gamepad_remap, std::string_view type_name,
                    bool with_type);

// Whether one trimmed `gamepad_device_remap` entry belongs to the controller key.
bool DeviceEntryMatches(std::string_view entry, std::string_view key);

// The masks in force for one controller.
void DeviceRemapMasks(RemapMasks& masks, std::string_view gamepad_remap,
                      std::string_view gamepad_device_remap, std::string_view type_name,
                      std::string_view key);

// The `gamepad_device_remap` value holding this controller's differences from `reference`, its
// entry moved to the end (or dropped when there is no difference).
void BuildDeviceRemap(std::string& out, std::string_view gamepad_device_remap, std::string_view key,
                      const RemapMasks& masks, const RemapMasks& reference);

// The calibration list with the controller's entry replaced by `record` (removed when empty).
void SetListEntry(std::string& out, std::string_view list, std::string_view key,
                  std::string_view record);

struct Calibration {
  int channel = -1;  // index into CalibrationChannels
  int rest = 0;
  int full = 0;
};
// The controller's calibration in a list: the last entry of the key whose record reads, names
// a channel and has differing rest and full values.
std::optional<Calibration> ReadCalibration(std::string_view list, std::string_view key);

}  // namespace launcher
