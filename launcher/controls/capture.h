// The controls page's captures, which take the player's next input: the key capture of keyboard
// play and the controller capture (a button assignment or a whammy-bar or tilt calibration). At
// most one runs at a time. These are the decisions of their event filters, kept apart from the
// App so that they run on plain values and real SDL events.
#pragma once

#include <SDL3/SDL_events.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launcher/controls/mapping.h"

namespace launcher {

// The members of `launcher::App` that say whether and where a capture runs.
struct ControlsCapture {
  int assign_function = -1;          // function index being assigned, -1 none
  int calibration_stage = 0;         // 0 none, 1 full position, 2 release, 3 done, 4 failed
  std::int32_t keybind_action = -1;  // keybind action index being captured, -1 none
  std::int32_t keybind_slot = 0;     // 0 left, 1 right (kept when the capture ends)
  std::uint8_t held_modifiers = 0;
  bool lone_modifier = false;
  std::int32_t first_modifier = 0;  // scancode of the modifier pressed while none was held

  bool Running() const {
    return keybind_action >= 0 || assign_function >= 0 || calibration_stage == 1 ||
           calibration_stage == 2;
  }
  // Ends every capture; a calibration's shown result (stages 3 and 4) stays.
  void StopAssigning();
};

// What the key capture's filter made of one event.
struct KeyCaptureStep {
  bool consumed = false;
  bool stop = false;                  // the App runs StopAssigning
  std::optional<std::string> assign;  // the App stores this key name (AssignKey)
};
// The key capture's filter: acts only while `keybind_action` is 0 or more.
KeyCaptureStep FilterKeyCaptureEvent(ControlsCapture& capture, const SDL_Event& event);

// A keybind value with key `slot` set to `name`: empty keys are added up to the slot, the list is
// joined without its empty keys.
std::string SetKeyInList(std::string_view value, int slot, std::string_view name);

// The notice after `name` was bound (empty for none): a lone modifier key while some binding
// uses that modifier as a prefix, a debug key while debug hotkeys are on, or the achievements
// key. `keybinds` holds the 24 actions' values as stored; `strings` the UI string table.
std::string KeyAssignmentNotice(std::string_view name, std::span<const std::string> keybinds,
                                bool debug_hotkeys, std::span<const char* const> strings);

// What the controller capture's filter made of one event.
struct AssignmentStep {
  bool consumed = false;
  bool stop = false;                 // the App runs StopAssigning
  bool release_pending = false;      // gamepad navigation waits until every button is up
  std::optional<int> assign_button;  // the App runs AssignButton with it
};
// `assign_device` is the joystick id of the controller being assigned; `trigger_ready` whether
// its left and right trigger were at rest when the assignment began.
AssignmentStep FilterAssignmentEvent(ControlsCapture& capture, const SDL_Event& event,
                                     SDL_JoystickID assign_device,
                                     std::array<bool, 2> trigger_ready);

// The `gamepad_device_remap` value after `button` was taken for `function` by the controller
// (key, type name): the function gets the button alone, the function that had it gets the
// first's primary button, functions back on their usual button get their extra defaults back.
// None when the function already has exactly that button (nothing is written).
std::optional<std::string> AssignButtonRemap(std::string_view gamepad_remap,
                                             std::string_view gamepad_device_remap,
                                             std::string_view type_name, std::string_view key,
                                             int function, int button);

}  // namespace launcher
