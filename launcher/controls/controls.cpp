/*
 * Carries out what the captures of the controls page decide and words its summaries. SDL events go
 * through a filter that only returns a step; the handlers here then store the key or button in the
 * options, end the capture and save. The rest reads the options and SDL's device list to build
 * texts for the page, using one cached key per joystick id to find a controller's own settings.
 * The capture state, notice and panel rows are shared with the page, which draws from them in the
 * same thread.
 */
#include "launcher/controls/controls.h"

#include <SDL3/SDL.h>

#include "launcher/app/text_format.h"
#include "launcher/controls/device_keys.h"
#include "launcher/controls/gamepads.h"
#include "launcher/controls/key_labels.h"
#include "launcher/controls/mapping.h"
#include "launcher/controls/text_rules.h"
#include "launcher/options/options.h"
#include "platform/os/key_names.h"

namespace launcher {

// The key-name table both programs share.
using namespace larkmoor::os;

namespace {

// Six seconds, in the nanoseconds of the host's steady clock.
constexpr std::int64_t kNoticeNs = 6'000'000'000;

}  // namespace

std::string_view Controls::Ui(int n) const { return UiText(host_.strings, static_cast<size_t>(n)); }

std::string_view Controls::Extra(int n) const {
  return UiText(host_.extra_strings, static_cast<size_t>(n));
}

void Controls::AddPanelRow(ImGuiID left, ImGuiID right) {
  // Id 0 stands for no item yet. ControlsPage clears both members before a panel is drawn, so the
  // first row added in a frame sets where focus enters the panel.
  if (panel_first_item == 0) panel_first_item = left;
  panel_rows.emplace_back(left, right);
}

// --- Key capture -----------------------------------------------------------------------------

bool Controls::HandleKeyCapture(const SDL_Event& event) {
  if (capture.keybind_action < 0) return false;
  const KeyCaptureStep step = FilterKeyCaptureEvent(capture, event);
  // AssignKey ends the capture itself, so a stop is handled only when no key came with the step.
  if (step.assign) {
    AssignKey(*step.assign);
  } else if (step.stop) {
    StopAssigning();
  }
  return step.consumed;
}

void Controls::AssignKey(std::string_view name) {
  const int action = capture.keybind_action;
  // An action outside the table changes nothing and leaves the capture as it is.
  if (action < 0 || action >= kKeybindCount) return;
  std::string& value = options().keybinds[static_cast<size_t>(action)];
  // The slot is read here, before StopAssigning ends the capture it belongs to.
  value = SetKeyInList(value, capture.keybind_slot, name);
  StopAssigning();
  Save();
  // Worked out after the store, so the notice judges the list with the new key in it. An empty
  // notice leaves an earlier one showing until its own time runs out.
  std::string notice =
      KeyAssignmentNotice(name, options().keybinds, options().debug_hotkeys, host_.strings);
  if (!notice.empty()) {
    key_notice = std::move(notice);
    key_notice_until = Now() + kNoticeNs;
  }
}

// The action names are consecutive UI strings in action order: action 3 is string 134.
std::string Controls::KeybindActionName(int action) const { return std::string(Ui(131 + action)); }

std::string Controls::DebugKeysInKeybinds() const {
  if (!options().mnk_mode) return {};
  std::string result;
  for (int action = 0; action < kKeybindCount; ++action) {
    for (const std::string& key : SplitKeyList(options().keybinds[static_cast<size_t>(action)])) {
      // Modifiers are dropped before the comparison, so a combination with F3 counts as F3. A key
      // bound to two actions is listed twice, each time with its action's name.
      const std::string_view base = StripKeyModifiers(key).base;
      if (base != "Backtick" && base != "F3" && base != "F4") continue;
      if (!result.empty()) result += ", ";
      result += DescribeKey(base, host_.strings).text;
      result += " (";
      result += KeybindActionName(action);
      result += ")";
    }
  }
  return result;
}

// --- Controller capture ----------------------------------------------------------------------

bool Controls::HandleAssignmentEvent(const SDL_Event& event) {
  const AssignmentStep step =
      FilterAssignmentEvent(capture, event, assign_device, assign_trigger_ready);
  if (step.release_pending) gamepad_release_pending = true;
  if (step.assign_button) {
    AssignButton(*step.assign_button);
  } else if (step.stop) {
    StopAssigning();
  }
  return step.consumed;
}

void Controls::AssignButton(int button) {
  const int function = capture.assign_function;
  // A function out of range skips the remap, but the capture still ends and the release is still
  // awaited below.
  if (function >= 0 && function < kFunctionCount) {
    const std::string type_name = GamepadTypeName(SDL_GetGamepadTypeForID(assign_device));
    const std::string key = DeviceKey(assign_device);
    // Both lists are read, yet only the per-controller list is replaced. No result means nothing
    // to store, and then the options file is not written.
    if (auto remap = AssignButtonRemap(options().gamepad_remap, options().gamepad_device_remap,
                                       type_name, key, function, button)) {
      options().gamepad_device_remap = std::move(*remap);
      Save();
    }
  }
  StopAssigning();
  gamepad_release_pending = true;
}

// --- Controller keys and the singer ----------------------------------------------------------

const std::string& Controls::DeviceKey(SDL_JoystickID id) {
  // The key is worked out once per id and then kept, even when the gamepad could not be opened and
  // the serial stayed empty. The returned reference survives later insertions, since a std::map
  // does not move its entries.
  if (auto it = device_keys.find(id); it != device_keys.end()) return it->second;
  std::string serial;
  // Opened only to read the serial; the close below balances this open and leaves other handles to
  // the same gamepad working.
  if (SDL_Gamepad* gamepad = SDL_OpenGamepad(id)) {
    if (const char* text = SDL_GetGamepadSerial(gamepad)) serial = text;
    SDL_CloseGamepad(gamepad);
  }
  return device_keys.emplace(id, ControllerKeyFrom(serial, JoystickGuidText(id))).first->second;
}

bool Controls::IsSinger(std::string_view key) const {
  return SubtypeIsSinger(options().gamepad_device_subtypes, key);
}

std::string Controls::SingersSummary() {
  std::string names;
  auto add = [&](std::string_view name) {
    if (!names.empty()) names += ", ";
    names += name;
  };
  for (const ConnectedGamepad& g : ListConnectedGamepads()) {
    // Guitars and drum kits are left out even if their key is marked as a singer.
    if (g.joystick_type == kJoystickGuitar || g.joystick_type == kJoystickDrumKit) continue;
    if (!IsSinger(DeviceKey(g.id))) continue;
    add(g.name.empty() ? Ui(200) : std::string_view(g.name));
  }
  // The keyboard counts only while keyboard play is on. With no name collected the summary is a
  // fixed text instead of an empty list.
  if (options().mnk_mode && IsSinger(kKeyboardKey)) add(Ui(376));
  if (names.empty()) return std::string(Ui(522));
  return FormatText(Ui(521), {names}, 511);
}

std::string Controls::MicrophoneSummary(std::uint32_t* colour) {
  const std::string& device = options().usb_microphones[0];
  // The order matters: with no device chosen the audio subsystem is not asked for at all. A failed
  // audio start reads the same as no microphone.
  if (device.empty() || !EnsureAudioSubsystem()) {
    *colour = 0x8A847D;
    return std::string(Ui(511));
  }
  const std::string name = device == "default" ? std::string(Ui(516)) : device;
  // The colours written here are plain 0xRRGGBB values without alpha, which the page passes
  // through Rgb. A chosen device that is not found keeps its name inside the message.
  if (FindRecordingDevice(device) != 0) {
    *colour = 0x5BC489;
    return name;
  }
  *colour = 0xF07B6B;
  return FormatText(Ui(517), {name}, 511);
}

// --- Microphone meter ------------------------------------------------------------------------

void Controls::UpdateMicrophoneMeter() {
  // Only the first microphone's settings feed the meter. MeterDrawnThisFrame later compares the
  // meter's frame with this same ImGui counter.
  meter.Update({options().usb_microphones[0], options().usb_microphone_channels[0],
                options().usb_microphone_gains[0]},
               ImGui::GetFrameCount(), Now());
}

}  // namespace launcher
