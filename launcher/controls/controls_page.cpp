#include "launcher/controls/controls_page.h"

#include <array>

#include <SDL3/SDL.h>

#include "launcher/controls/mapping.h"
#include "launcher/options/options.h"

namespace launcher {

std::vector<ConnectedGamepad> ListConnectedGamepads() {
  std::vector<ConnectedGamepad> list;
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  if (!ids) return list;
  for (int i = 0; i < count; ++i) {
    ConnectedGamepad g;
    g.id = ids[i];
    if (const char* name = SDL_GetGamepadNameForID(ids[i])) g.name = name;
    g.gamepad_type = SDL_GetGamepadTypeForID(ids[i]);
    g.joystick_type = SDL_GetJoystickTypeForID(ids[i]);
    list.push_back(std::move(g));
  }
  SDL_free(ids);
  return list;
}

std::string_view GamepadModelName(int gamepad_type) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "Xbox 360",      "Xbox One / Series", "PlayStation 3",
      "PlayStation 4", "PlayStation 5",     "Nintendo Switch Pro",
      "Joy-Con",       "Joy-Con",           "Joy-Con"};
  if (gamepad_type < 2 || gamepad_type > 10) return {};
  return kNames[static_cast<size_t>(gamepad_type - 2)];
}

std::string DeviceTitle(const ConnectedGamepad& gamepad, std::string_view controller_text) {
  if (!gamepad.name.empty()) return gamepad.name;
  if (const std::string_view model = GamepadModelName(gamepad.gamepad_type); !model.empty()) {
    return std::string(model);
  }
  return std::string(controller_text);
}

ShownDevice DecideShownDevice(const ControlsSelection& selection,
                              std::span<const ConnectedGamepad> gamepads) {
  if (selection.microphone_selected) return {ShownKind::kMicrophone, nullptr};
  if (gamepads.empty() || selection.keyboard_selected) return {ShownKind::kKeyboard, nullptr};
  for (const ConnectedGamepad& g : gamepads) {
    if (g.id == selection.selected_device) return {ShownKind::kGamepad, &g};
  }
  for (int type : {kJoystickGuitar, kJoystickDrumKit}) {
    for (const ConnectedGamepad& g : gamepads) {
      if (g.joystick_type == type) return {ShownKind::kGamepad, &g};
    }
  }
  return {ShownKind::kGamepad, &gamepads.front()};
}

void ResetMicrophones(Options& options) {
  const Options fresh;
  options.usb_microphones = fresh.usb_microphones;
  options.usb_microphone_channels = fresh.usb_microphone_channels;
  options.usb_microphone_gains = fresh.usb_microphone_gains;
}

void ResetGamepad(Options& options, std::string_view key, int gamepad_type) {
  std::string list;
  SetListEntry(list, options.gamepad_whammy_calibration, key, "");
  options.gamepad_whammy_calibration = list;
  list.clear();
  SetListEntry(list, options.gamepad_tilt_calibration, key, "");
  options.gamepad_tilt_calibration = list;

  // The controller's own entries become the differences between the "*" entries alone and the
  // type's entries, so its masks end as the defaults with only the "*" entries applied.
  const std::string type_name = GamepadTypeName(gamepad_type);
  RemapMasks reference{};
  TypeRemapMasks(reference, options.gamepad_remap, type_name, true);
  RemapMasks masks{};
  TypeRemapMasks(masks, options.gamepad_remap, type_name, false);
  std::string remap;
  BuildDeviceRemap(remap, options.gamepad_device_remap, key, masks, reference);
  options.gamepad_device_remap = remap;
}

}  // namespace launcher
