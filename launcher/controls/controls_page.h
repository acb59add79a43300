// The controls page's decisions that need no drawing: the connected gamepads, their titles, the
// device the page shows, and what the reset button does to the shown device's options.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct Options;

// One gamepad SDL lists now.
struct ConnectedGamepad {
  std::uint32_t id = 0;   // joystick instance id
  std::string name;       // SDL's name, empty when it has none
  int gamepad_type = 0;   // SDL_GamepadType
  int joystick_type = 0;  // SDL_JoystickType: 6 guitar, 7 drum kit
};

inline constexpr int kJoystickGuitar = 6;
inline constexpr int kJoystickDrumKit = 7;

// The gamepads SDL lists, in its order.
std::vector<ConnectedGamepad> ListConnectedGamepads();

// "Xbox 360", ..., "Joy-Con" for the gamepad types 2 to 10; empty for the others.
std::string_view GamepadModelName(int gamepad_type);

// The gamepad's name, else its model name, else `controller_text` (UI string 200).
std::string DeviceTitle(const ConnectedGamepad& gamepad, std::string_view controller_text);

// The page's selection, kept for the launcher's run.
struct ControlsSelection {
  std::uint32_t selected_device = 0;
  bool keyboard_selected = false;
  bool microphone_selected = false;
  int shown_gamepad_type = 0;
  bool focus_panel_pending = false;
};

enum class ShownKind { kGamepad, kKeyboard, kMicrophone };
struct ShownDevice {
  ShownKind kind = ShownKind::kKeyboard;
  const ConnectedGamepad* gamepad = nullptr;  // for kGamepad, into the list
  int gamepad_type() const { return gamepad ? gamepad->gamepad_type : 0; }
};

// The microphone when chosen; the keyboard when chosen or no gamepad is connected; else the
// chosen gamepad, or while it is away the first guitar, drum kit or gamepad, in that order.
ShownDevice DecideShownDevice(const ControlsSelection& selection,
                              std::span<const ConnectedGamepad> gamepads);

// Reset to defaults of the shown device, without saving: the microphones' options, the keyboard
// and mouse options, or the gamepad's calibrations and its own button entries (`key` is its
// controller key).
void ResetMicrophones(Options& options);
void ResetGamepad(Options& options, std::string_view key, int gamepad_type);

}  // namespace launcher
