/*
 * Decides what one SDL event means to a running capture, and works out the settings text that
 * results. The two filters update the modifier and calibration state in ControlsCapture
 * themselves, but return a stop or an assignment as a step for the caller to carry out. Modifier
 * state lasts from event to event, so key presses and releases must reach the key filter in order.
 * SetKeyInList, KeyAssignmentNotice and AssignButtonRemap work on values passed in and store
 * nothing.
 */
#include "launcher/controls/capture.h"

#include <vector>

#include "launcher/app/text_format.h"
#include "launcher/controls/key_labels.h"
#include "launcher/controls/text_rules.h"
#include "platform/os/key_names.h"

namespace launcher {

// The key-name table both programs share.
using namespace larkmoor::os;

namespace {

constexpr int kScancodeEscape = 41;
constexpr int kGamepadEast = 1;
// About 90% of a trigger's travel (32,767 at full); lighter pulls are swallowed without being
// assigned.
constexpr int kTriggerTaken = 29491;

// The modifier bit of a left or right Ctrl, Shift or Alt key; 0 for other scancodes (the GUI
// keys 227 and 231 have none).
int ModifierBitOf(int scancode) {
  switch (scancode) {
    case 224:
    case 228:
      return kModifierCtrl;
    case 225:
    case 229:
      return kModifierShift;
    case 226:
    case 230:
      return kModifierAlt;
    default:
      return 0;
  }
}

}  // namespace

void ControlsCapture::StopAssigning() {
  keybind_action = -1;
  assign_function = -1;
  if (calibration_stage == 1 || calibration_stage == 2) calibration_stage = 0;
  // Releases after the capture has ended do not reach the key filter's bookkeeping, so a modifier
  // left set here would become a prefix in the next capture.
  held_modifiers = 0;
  lone_modifier = false;
  first_modifier = 0;
}

KeyCaptureStep FilterKeyCaptureEvent(ControlsCapture& capture, const SDL_Event& event) {
  KeyCaptureStep step;
  if (capture.keybind_action < 0) return step;
  // Taken before this event changes the modifiers, so it names only those already held.
  const std::string prefix = HeldModifierPrefix(capture.held_modifiers);
  switch (event.type) {
    case SDL_EVENT_KEY_DOWN: {
      step.consumed = true;
      // Auto-repeat is swallowed but changes nothing, so a key still held from before the capture
      // is not bound by its repeats.
      if (event.key.repeat) break;
      const int scancode = static_cast<int>(event.key.scancode);
      // A modifier is not bound on its press, since it may turn out to be the prefix of the next
      // key; the release decides.
      if (const int bit = ModifierBitOf(scancode)) {
        if (capture.held_modifiers == 0) capture.first_modifier = scancode;
        capture.held_modifiers |= bit;
        capture.lone_modifier = true;
      } else if (scancode == kScancodeEscape) {
        // Tested before the name table, so Escape ends the capture and cannot be bound, even with
        // a modifier held.
        step.stop = true;
      } else if (const auto name = KeyNames().find(scancode); name != KeyNames().end()) {
        // A key without an entry in the table is swallowed and the capture goes on.
        step.assign = prefix + name->second;
      }
      break;
    }
    case SDL_EVENT_KEY_UP: {
      step.consumed = true;
      const int bit = ModifierBitOf(static_cast<int>(event.key.scancode));
      if (bit == 0) break;
      capture.held_modifiers &= ~bit;
      // Waits until no modifier is held. Left Ctrl pressed, Shift added and both released asks for
      // the lone name of left Ctrl, the first one pressed.
      if (capture.held_modifiers == 0 && capture.lone_modifier) {
        capture.lone_modifier = false;
        const std::string_view lone = LoneModifierName(capture.first_modifier);
        if (!lone.empty()) step.assign = std::string(lone);
      }
      break;
    }
    case SDL_EVENT_MOUSE_BUTTON_DOWN: {
      step.consumed = true;
      // SDL numbers the buttons 1 left, 2 middle, 3 right, hence the index minus 1; further
      // buttons are swallowed without being bound.
      static constexpr const char* kButtons[] = {"LMB", "MMB", "RMB"};
      if (event.button.button >= 1 && event.button.button <= 3) {
        step.assign = prefix + kButtons[event.button.button - 1];
      }
      break;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
      step.consumed = true;
      // Every gamepad button is swallowed during a key capture, and the east button ends it.
      step.stop = event.gbutton.button == kGamepadEast;
      break;
    // Swallowed so that the text or release belonging to a captured press does not act on the
    // page.
    case SDL_EVENT_TEXT_INPUT:
    case SDL_EVENT_MOUSE_BUTTON_UP:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
      step.consumed = true;
      break;
    default:
      break;
  }
  return step;
}

// Since empty keys are dropped on joining, an empty name removes the slot's key, and a key set in
// slot 1 of an empty value ends up as the first key. A negative slot counts as 0.
std::string SetKeyInList(std::string_view value, int slot, std::string_view name) {
  std::vector<std::string> keys = SplitKeyList(value);
  if (slot < 0) slot = 0;
  while (keys.size() <= static_cast<size_t>(slot)) keys.emplace_back();
  keys[slot] = std::string(name);
  return JoinKeyList(keys);
}

std::string KeyAssignmentNotice(std::string_view name, std::span<const std::string> keybinds,
                                bool debug_hotkeys, std::span<const char* const> strings) {
  constexpr size_t kNoticeBuffer = 320;
  // The tests below look at the key without its prefix, so F7 bound with a modifier gets the same
  // notice as plain F7.
  const std::string_view base = StripKeyModifiers(name).base;
  const std::string shown = DescribeKey(base, strings).text;
  // A modifier key is settled inside this branch, with or without a notice; the key tests further
  // down are for other keys.
  if (const auto modifier = FindModifierKey(base)) {
    for (const std::string& value : keybinds) {
      for (const std::string& key : SplitKeyList(value)) {
        // The first binding that uses the modifier as a prefix is enough; the notice names the key
        // and the modifier, not the binding.
        if ((StripKeyModifiers(key).modifiers & modifier->bit) == 0) continue;
        const size_t bit_name = modifier->bit == kModifierShift  ? 177
                                : modifier->bit == kModifierCtrl ? 178
                                                                 : 179;
        return FormatText(UiText(strings, 157), {shown, UiText(strings, bit_name)},
                          kNoticeBuffer - 1);
      }
    }
    return {};
  }
  if (debug_hotkeys && (base == "Backtick" || base == "F3" || base == "F4")) {
    return FormatText(UiText(strings, 158), {shown}, kNoticeBuffer - 1);
  }
  if (base == "F7") return FormatText(UiText(strings, 159), {shown}, kNoticeBuffer - 1);
  return {};
}

AssignmentStep FilterAssignmentEvent(ControlsCapture& capture, const SDL_Event& event,
                                     SDL_JoystickID assign_device,
                                     std::array<bool, 2> trigger_ready) {
  AssignmentStep step;
  // Stages 3 and 4 only show a result, so on their own they let events through.
  const bool calibrating = capture.calibration_stage == 1 || capture.calibration_stage == 2;
  if (!calibrating && capture.assign_function < 0) return step;
  switch (event.type) {
    case SDL_EVENT_KEY_DOWN:
      step.consumed = true;
      if (event.key.scancode == kScancodeEscape) {
        // A calibration is cancelled right here by its stage, while an assignment is ended by the
        // caller through `stop`. Mouse clicks below follow the same split.
        if (calibrating)
          capture.calibration_stage = 0;
        else
          step.stop = true;
      }
      break;
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_TEXT_INPUT:
    case SDL_EVENT_MOUSE_BUTTON_UP:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
      step.consumed = true;
      break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
      step.consumed = true;
      if (calibrating)
        capture.calibration_stage = 0;
      else
        step.stop = true;
      break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
      step.consumed = true;
      if (calibrating) {
        // The east button cancels a calibration whichever controller it comes from. During an
        // assignment it is an ordinary button that can be taken.
        if (event.gbutton.button == kGamepadEast) {
          capture.calibration_stage = 0;
          step.release_pending = true;
        }
      } else if (event.gbutton.which == assign_device) {
        step.assign_button = event.gbutton.button;
      }
      break;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      // Axis motion reaches the UI during a calibration; an assignment swallows it.
      if (calibrating) break;
      step.consumed = true;
      if (event.gaxis.which == assign_device && event.gaxis.value > kTriggerTaken) {
        const bool left = event.gaxis.axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER;
        const bool right = event.gaxis.axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER;
        // A trigger already pulled when the assignment began is not ready and cannot be taken by
        // accident.
        if ((left && trigger_ready[0]) || (right && trigger_ready[1])) {
          // The triggers use 32 and 33 in the same numbering as the buttons, so AssignButtonRemap
          // handles them as mask bits like the rest.
          step.assign_button = left ? 32 : 33;
        }
      }
      break;
    default:
      break;
  }
  return step;
}

std::optional<std::string> AssignButtonRemap(std::string_view gamepad_remap,
                                             std::string_view gamepad_device_remap,
                                             std::string_view type_name, std::string_view key,
                                             int function, int button) {
  // Each button is one bit of a mask, so 63 is the highest number accepted; the check must come
  // before the shift and the array access.
  if (function < 0 || function >= kFunctionCount || button < 0 || button > 63) return std::nullopt;
  const ButtonMask bit = ButtonMask{1} << button;
  RemapMasks masks{};
  DeviceRemapMasks(masks, gamepad_remap, gamepad_device_remap, type_name, key);
  // Only an exact match ends here. A function holding this button together with others goes on.
  if (masks[function] == bit) return std::nullopt;

  // The function that had the button takes this one's primary button: the two swap.
  const int old = PrimaryButton(masks[function]);
  // If a function on button 0 takes button 3, the function that had 3 loses bit 3 and gets bit 0.
  // If the taker had no button, or already had this one as its primary, the others just lose the
  // bit.
  for (int i = 0; i < kFunctionCount; ++i) {
    if (i == function || (masks[i] & bit) == 0) continue;
    masks[i] &= ~bit;
    if (old >= 0 && old != button) masks[i] |= ButtonMask{1} << old;
  }
  // Written after the loop and replacing the whole mask, so the function's other buttons go.
  masks[function] = bit;

  // A function back on its usual button gets its extra default buttons back.
  RemapMasks base{};
  TypeRemapMasks(base, gamepad_remap, type_name, false);
  for (int i = 0; i < kFunctionCount; ++i) {
    // Runs over all functions, not only the two that swapped. It compares primary buttons only, so
    // a mask reduced to its usual primary button becomes the full usual mask again.
    if (PrimaryButton(masks[i]) == PrimaryButton(base[i])) masks[i] = base[i];
  }
  RemapMasks reference{};
  // A second set of type masks, built with the last argument true, serves as the reference for
  // BuildDeviceRemap; `base` above serves only to restore the extras.
  TypeRemapMasks(reference, gamepad_remap, type_name, true);
  std::string result;
  BuildDeviceRemap(result, gamepad_device_remap, key, masks, reference);
  return result;
}

}  // namespace launcher
