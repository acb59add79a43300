// The panels of the controls page: the instrument row, the whammy and tilt calibration rows,
// the controller mapping panel, the keyboard-and-mouse panel and the microphone panel.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "launcher/app/text_format.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"
#include "launcher/controls/control_widgets.h"
#include "launcher/controls/controls.h"
#include "launcher/controls/device_keys.h"
#include "launcher/controls/gamepads.h"
#include "launcher/controls/key_labels.h"
#include "launcher/controls/keyboard_panel.h"
#include "launcher/controls/mapping.h"
#include "launcher/controls/mapping_panel.h"
#include "launcher/controls/microphone.h"
#include "launcher/controls/text_rules.h"
#include "launcher/options/options.h"
#include "platform/os/key_names.h"

namespace launcher {

// The key-name table both programs share.
using namespace larkmoor::os;

namespace {

constexpr int kIconMicrophone = 43;
constexpr int kIconChevronRight = 41;
constexpr int kIconChevronLeft = 42;
// About a tenth of SDL's 32767 full trigger travel. ControllerMappingPanel compares both triggers
// with it at the moment an assignment starts.
constexpr int kTriggerAtRest = 3277;
constexpr std::int64_t kResultShownNs = 2'500'000'000;
constexpr ui::TextStyle kGroupHeaderStyle{3, 12, 0.14f};

// Sizes in this file are written unscaled and pass through here once, so at a scale of 1.5 the
// 44-unit row becomes 66 pixels.
float S(float length) { return length * ui::Scale(); }

// A 44-pixel row from `y` over the panel's width.
ImRect Row(float x, float y, float width) { return ImRect(x, y, x + width, y + S(44)); }

// The chip at a row's right end: `w` wide, 6 inside the row's right edge, 4 in from its top and
// bottom.
ImRect RowChip(const ImRect& row, float w) {
  // `w` is unscaled, so callers must not pass S(w). At scale 1, a row from x 0 to 500 with `w` 190
  // gives a chip from 304 to 494, 36 high.
  return ImRect(row.Max.x - S(6) - S(w), row.Min.y + S(4), row.Max.x - S(6), row.Max.y - S(4));
}

// The nine calibration channels of an open gamepad; the accelerometer only on the tilt row.
CalibrationValues ReadChannels(SDL_JoystickID id, bool with_accelerometer) {
  // Starts at zero, so a gamepad that isn't open, or one without an accelerometer, yields zeros in
  // the channels that can't be read.
  CalibrationValues values{};
  SDL_Gamepad* gamepad = SDL_GetGamepadFromID(id);
  if (!gamepad) return values;
  // SDL numbers its gamepad axes 0 to 5: the two sticks, then the two triggers. They fill the
  // first six channels.
  for (int axis = 0; axis < 6; ++axis) {
    values[static_cast<size_t>(axis)] =
        SDL_GetGamepadAxis(gamepad, static_cast<SDL_GamepadAxis>(axis));
  }
  if (with_accelerometer && SDL_GamepadHasSensor(gamepad, SDL_SENSOR_ACCEL)) {
    // SDL leaves sensors off until they are enabled, so this must come before the read below.
    SDL_SetGamepadSensorEnabled(gamepad, SDL_SENSOR_ACCEL, true);
    float data[3] = {};
    if (SDL_GetGamepadSensorData(gamepad, SDL_SENSOR_ACCEL, data, 3)) {
      // SDL reports acceleration in metres per second squared as floats. Thousandths keep the
      // precision in whole numbers: 9.81 becomes 9810. The three axes go to channels 6 to 8.
      for (int i = 0; i < 3; ++i) values[static_cast<size_t>(6 + i)] = std::lroundf(data[i] * 1000);
    }
  }
  return values;
}

}  // namespace

// --- Instrument row --------------------------------------------------------------------------

float Controls::InstrumentRow(ImVec2 position, float width, const std::string& key) {
  const ImRect row = Row(position.x, position.y, width);
  const ImRect chip = RowChip(row, 190);
  ControlRowLabel(row, 0, Ui(523), chip.Min.x - S(14), false);
  const bool singer = IsSinger(key);
  ChipStyle style;
  // An Extra string is preferred when it has text; otherwise the numbered UI string stands in.
  style.text = std::string(singer ? (Extra(12).empty() ? Ui(525) : Extra(12))
                                  : (Extra(11).empty() ? Ui(524) : Extra(11)));
  if (singer) {
    style.icon = kIconMicrophone;
    style.icon_colour = kControlsAccent;
  }
  // Chips here share the label "##chip", so the pushed scope is what keeps their ImGui ids apart.
  // The id has to be read straight after the chip, while it is still the last item.
  ImGui::PushID("part");
  const ui::ItemState state = ControlChip("##chip", chip, style);
  const ImGuiID id = ImGui::GetItemID();
  ImGui::PopID();
  // A panel row is registered with two item ids. The key rows pass their two slots; a row with a
  // single control passes the same id twice.
  AddPanelRow(id, id);
  if (state.pressed) {
    StopAssigning();
    options().gamepad_device_subtypes = ToggleSingerSubtype(options().gamepad_device_subtypes, key);
    Save();
  }
  // The height comes without the gap below the row, so callers add S(6) themselves.
  // AxisAssignmentRow includes its gap.
  return S(44);
}

// --- Calibration rows ------------------------------------------------------------------------

float Controls::AxisAssignmentRow(ImVec2 position, float width, SDL_JoystickID id,
                                  int joystick_type, CalibrationTarget target) {
  const std::int64_t now = Now();
  const bool whammy = target == CalibrationTarget::kWhammy;
  const std::string key = DeviceKey(id);
  const CalibrationValues values = ReadChannels(id, !whammy);
  // A reference to the option for this target, so the code below serves the whammy and tilt rows
  // alike and writes straight into the options.
  std::string& list =
      whammy ? options().gamepad_whammy_calibration : options().gamepad_tilt_calibration;

  // One stage serves both rows and all gamepads, so a row may advance it only when the stored
  // device and target are its own. Without that check, the other row would feed its readings into
  // the running calibration.
  int& stage = capture.calibration_stage;
  const bool active = stage != 0 && calibration_device == id && calibration_target == target;
  if (active) {
    const CalibrationFrame frame = StepCalibration(
        stage, calibration, target, SDL_GetGamepadFromID(id) != nullptr, values, key, now);
    if (!frame.record.empty()) {
      // The new list is built in a separate string because `list` is itself an argument of the
      // call, then moved into the option before saving.
      std::string updated;
      SetListEntry(updated, list, key, frame.record);
      list = std::move(updated);
    }
    if (!frame.log_line.empty()) Log(frame.log_line);
    if (!frame.record.empty()) Save();
  }
  // Worked out again rather than reusing `active`, because StepCalibration is handed the stage and
  // may have moved it. The label and chip then match the new stage in the same frame.
  const bool row_active = stage != 0 && calibration_device == id && calibration_target == target;
  const bool capturing = row_active && (stage == 1 || stage == 2);

  // Read after the step above, so a calibration recorded in this frame already shows in the label,
  // chip and level.
  const std::optional<Calibration> calibrated = ReadCalibration(list, key);
  // Kept per joystick id across frames, so the rest state of one gamepad doesn't mix with
  // another's.
  WhammyRest& rest = whammy_rest[id];
  const float level = CalibrationRowLevel(target, calibrated, whammy && IsPs3Guitar(id),
                                          joystick_type, values, rest, now);

  const ImRect row = Row(position.x, position.y, width);
  const ImRect chip = RowChip(row, 190);
  const float middle = (row.Min.y + row.Max.y) * 0.5f;
  // The meter is 120 wide and 8 high, 14 to the left of the chip. At scale 1, in a row from 0 to
  // 500, the chip starts at 304, the meter spans 170 to 290 and the label must end by 156.
  const ImRect meter(chip.Min.x - S(14) - S(120), middle - S(4), chip.Min.x - S(14), middle + S(4));

  std::string label;
  bool highlighted = false;
  if (row_active && stage == 1) {
    label = Ui(whammy ? 460 : 464);
    highlighted = true;
  } else if (row_active && stage == 2) {
    label = Ui(whammy ? 461 : 465);
    highlighted = true;
  } else if (row_active && stage == 4) {
    label = Ui(462);
  } else {
    // Outside the special stages the label is the row's name, a middle dot and its state. A
    // calibrated row adds the channel's name in capitals, looked up by the stored channel index.
    label = std::string(Ui(whammy ? 455 : 463)) + " \u00B7 ";
    if (calibrated) {
      label += std::string(Ui(459)) + " (" +
               ui::ToUpperUtf8(CalibrationChannels[static_cast<size_t>(calibrated->channel)]) + ")";
    } else {
      label += Ui(458);
    }
  }
  ControlRowLabel(row, 0, label, meter.Min.x - S(14), highlighted);

  ui::FillRect(meter, Rgb(0xFFFFFF, 0x1A), 4);
  // The level is a fraction of the meter's width: 0.25 fills 30 of the 120 units. It isn't clamped
  // here, so it has to arrive no greater than 1.
  if (level > 0) {
    ui::FillRect(ImRect(meter.Min, ImVec2(meter.Min.x + level * S(120), meter.Max.y)),
                 kControlsAccent, 4);
  }

  ChipStyle style;
  if (capturing) {
    style.text = "...";
    style.capturing = true;
  } else {
    style.text = std::string(Ui(calibrated ? 457 : 456));
  }
  ImGui::PushID(whammy ? "whammy" : "tilt");
  const ui::ItemState state = ControlChip("##chip", chip, style);
  const ImGuiID item = ImGui::GetItemID();
  ImGui::PopID();
  AddPanelRow(item, item);

  // While stage 1 or 2 runs on this row, presses and clear requests on its chip have no effect.
  if (!capturing) {
    if (state.pressed) {
      // Any assignment in progress ends before the new one is set up, as the stage lives in the
      // same capture state. The row's next call finds itself active and takes the first step.
      StopAssigning();
      stage = 1;
      calibration_device = id;
      calibration_target = target;
      calibration.Start(values, now);
    } else if (calibrated && ChipClearRequested(state)) {
      std::string updated;
      // Clearing stores an empty record under this device's key, leaving other devices'
      // calibrations to SetListEntry's list handling.
      SetListEntry(updated, list, key, "");
      list = std::move(updated);
      Save();
    }
  }
  return S(44) + S(6);
}

// --- Controller mapping panel ----------------------------------------------------------------

float Controls::ControllerMappingPanel(ImVec2 position, float width, SDL_JoystickID id,
                                       int gamepad_type, int joystick_type,
                                       bool with_instrument_row) {
  const float x = position.x;
  float y = position.y;
  const std::string type_name = GamepadTypeName(gamepad_type);
  const std::string key = DeviceKey(id);
  // One button mask per function, indexed by function number, built from the type's mapping
  // together with this device's own.
  RemapMasks masks{};
  DeviceRemapMasks(masks, options().gamepad_remap, options().gamepad_device_remap, type_name, key);
  // True for a device that is neither a guitar nor a drum kit. Only such devices get the
  // instrument row and the tap switch.
  const bool instrument = joystick_type != kJoystickGuitar && joystick_type != kJoystickDrumKit;

  if (with_instrument_row && instrument) {
    y += InstrumentRow(ImVec2(x, y), width, key);
    // Asked after the row is drawn, because a press there may just have toggled the singer
    // subtype. For a singer the panel ends here, with no calibration or button rows.
    if (IsSinger(key)) return y - position.y;
    y += S(6);
  }
  if (instrument && !Extra(9).empty()) {
    const ImRect row = Row(x, y, width);
    const ImVec2 toggle(row.Max.x - S(58), (row.Min.y + row.Max.y) * 0.5f - S(15));
    ControlRowLabel(row, 0, Extra(9), toggle.x - S(14), false);
    ImGui::PushID("gamepad_tap");
    if (ui::Toggle("##toggle", toggle, &options().gamepad_tap_target, true)) Save();
    const ImGuiID item = ImGui::GetItemID();
    ImGui::PopID();
    AddPanelRow(item, item);
    y += S(44) + S(6);
  }
  if (joystick_type != kJoystickDrumKit) {
    y += AxisAssignmentRow(ImVec2(x, y), width, id, joystick_type, CalibrationTarget::kWhammy);
    y += AxisAssignmentRow(ImVec2(x, y), width, id, joystick_type, CalibrationTarget::kTilt);
  }

  // A row with a negative function has no mask and can't be assigned; its chip is disabled and
  // stays out of the panel's row list.
  for (size_t r = 0; r < kFunctionRows.size(); ++r) {
    const FunctionRow& function_row = kFunctionRows[r];
    const int f = function_row.function;
    const ImRect row = Row(x, y, width);
    const ImRect chip(row.Max.x - S(196), row.Min.y + S(4), row.Max.x - S(6), row.Min.y + S(40));
    const bool selected = f >= 0 && f == capture.assign_function;
    ControlRowLabel(row, function_row.dot ? Rgb(function_row.dot) : 0, Ui(function_row.label),
                    chip.Min.x - S(14), selected);
    ChipStyle style;
    // Stays -1 unless the row has an assigned button and isn't being assigned. The clear branch
    // below relies on that.
    int primary = -1;
    if (selected) {
      style.text = std::string(Ui(199));
      style.capturing = true;
    } else if (f < 0) {
      style.text = std::string(Ui(197));
      // The assignment inside the condition is intended: it looks up the button to show, and a
      // negative result means the function has none.
      style.enabled = false;
    } else if (primary = PrimaryButton(masks[static_cast<size_t>(f)]); primary < 0) {
      style.text = std::string(Ui(155));
      style.placeholder = true;
    } else {
      const ButtonLabel label = LabelOfButton(primary, gamepad_type);
      style.text = std::string(label.text);
      style.icon = label.icon;
      if (label.icon_colour) style.icon_colour = Rgb(label.icon_colour);
    }
    // The row index is the scope, as it is unique even when several rows have a negative function.
    ImGui::PushID(static_cast<int>(r));
    const ui::ItemState state = ControlChip("##chip", chip, style);
    const ImGuiID item = ImGui::GetItemID();
    ImGui::PopID();
    if (style.enabled) AddPanelRow(item, item);

    if (state.pressed) {
      // Pressing the row that is already being assigned only stops it. `selected` was read before
      // this call, so it still tells the two cases apart.
      StopAssigning();
      if (!selected && f >= 0) {
        capture.assign_function = f;
        assign_device = id;
        // Each flag records whether its trigger was at rest when the assignment began: a reading
        // of 0 gives true, 20000 gives false. Both stay false when the gamepad isn't open.
        assign_trigger_ready = {false, false};
        if (SDL_Gamepad* gamepad = SDL_GetGamepadFromID(id)) {
          assign_trigger_ready = {
              SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) < kTriggerAtRest,
              SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) < kTriggerAtRest};
        }
      }
    } else if (f >= 0 && primary >= 0 && !selected && ChipClearRequested(state)) {
      // Clears the whole mask, so a function bound to several buttons loses them all, not just the
      // one on the chip.
      masks[static_cast<size_t>(f)] = 0;
      RemapMasks reference{};
      // The type's mapping is only the reference for building this device's entries. The result
      // goes to gamepad_device_remap, and gamepad_remap stays as it was.
      TypeRemapMasks(reference, options().gamepad_remap, type_name, true);
      std::string updated;
      BuildDeviceRemap(updated, options().gamepad_device_remap, key, masks, reference);
      options().gamepad_device_remap = std::move(updated);
      Save();
    }
    y += S(44) + S(6);
  }
  // Takes back the gap after the last row. Three rows alone would give 3 × 50 - 6 = 144 at scale
  // 1.
  y -= S(6);
  return y - position.y;
}

// --- Keyboard and mouse panel ----------------------------------------------------------------

float Controls::KeyboardMousePanel(ImVec2 position, float width) {
  const float x = position.x;
  float y = position.y;
  // Collects the edits made directly in this panel, so they are saved once at the end.
  // InstrumentRow saves its own change.
  bool changed = false;
  Options& o = options();

  // Draws at the current `y` and moves it on, so the order of the calls is the order on screen.
  // The `|=` still runs the toggle when an earlier row has changed something.
  auto switch_row = [&](const char* id, std::string_view label, bool* value) {
    const ImRect row = Row(x, y, width);
    const ImVec2 toggle(row.Max.x - S(58), (row.Min.y + row.Max.y) * 0.5f - S(15));
    ControlRowLabel(row, 0, label, toggle.x - S(14), false);
    ImGui::PushID(id);
    changed |= ui::Toggle("##toggle", toggle, value, true);
    const ImGuiID item = ImGui::GetItemID();
    ImGui::PopID();
    AddPanelRow(item, item);
    y += S(44) + S(6);
  };
  auto group_header = [&](std::string_view title) {
    y += S(10);
    ui::DrawText(kGroupHeaderStyle, ImVec2(x + S(14), y), kControlsAccent, ui::ToUpperUtf8(title));
    y += ui::LineHeight(kGroupHeaderStyle) + S(8);
  };

  switch_row("mnk", Ui(124), &o.mnk_mode);
  if (!Extra(9).empty()) switch_row("tap", Extra(9), &o.mnk_tap_target);
  // The keyboard uses the same instrument row as the gamepads, under its own fixed key.
  y += InstrumentRow(ImVec2(x, y), width, std::string(kKeyboardKey)) + S(6);

  for (const KeyGroup& group : kKeyGroups) {
    group_header(Ui(group.title));
    // Both ends are included, and each action is also the index of its key list in `keybinds`.
    for (int action = group.first_action; action <= group.last_action; ++action) {
      const ImRect row = Row(x, y, width);
      // Two slots of 150 with a gap of 6, laid out from the right. At scale 1, in a row from 0 to
      // 500, the second slot spans 344 to 494 and the first 188 to 338.
      const ImRect slot1(row.Max.x - S(6) - S(150), row.Min.y + S(4), row.Max.x - S(6),
                         row.Max.y - S(4));
      const ImRect slot0(slot1.Min.x - S(6) - S(150), slot1.Min.y, slot1.Min.x - S(6), slot1.Max.y);
      const std::uint32_t colour = ActionLabelColour(action);
      ControlRowLabel(row, colour ? Rgb(colour) : 0, KeybindActionName(action), slot0.Min.x - S(14),
                      capture.keybind_action == action);
      std::string& value = o.keybinds[static_cast<size_t>(action)];
      // Split once before either slot is drawn, so both show the same list even if one is cleared
      // in this frame. A slot past the end of the list counts as empty.
      const std::vector<std::string> keys = SplitKeyList(value);
      ImGuiID ids[2] = {0, 0};
      for (int g = 0; g < 2; ++g) {
        const std::string k =
            static_cast<size_t>(g) < keys.size() ? keys[static_cast<size_t>(g)] : std::string();
        const bool capturing = capture.keybind_action == action && capture.keybind_slot == g;
        ChipStyle style;
        if (capturing) {
          style.capturing = true;
          style.text = CaptureSlotText(capture.held_modifiers, host_.strings);
        } else if (!k.empty()) {
          const KeyLabel label = DescribeKey(k, host_.strings);
          style.text = label.text;
          style.icon = static_cast<int>(label.icon);
        } else {
          style.text = std::string(Ui(155));
          style.placeholder = true;
        }
        // Gives each slot its own number: action 5 uses 10 and 11, action 6 uses 12 and 13.
        ImGui::PushID(action * 2 + g);
        const ui::ItemState state = ControlChip("##slot", g == 0 ? slot0 : slot1, style);
        ids[g] = ImGui::GetItemID();
        ImGui::PopID();
        if (state.pressed) {
          // Pressing the capturing slot cancels the capture; pressing another moves it there. The
          // modifier fields are reset so that nothing held during an earlier capture carries over.
          if (capturing) {
            StopAssigning();
          } else {
            StopAssigning();
            capture.keybind_action = action;
            capture.keybind_slot = g;
            capture.held_modifiers = 0;
            capture.lone_modifier = false;
            capture.first_modifier = 0;
          }
        } else if (!k.empty() && !capturing && ChipClearRequested(state)) {
          value = ClearKeySlot(value, g);
          changed = true;
        }
      }
      AddPanelRow(ids[0], ids[1]);
      y += S(44) + S(6);
    }
  }

  group_header(Ui(130));
  switch_row("mouse", Ui(160), &o.mnk_mouse);

  const ImRect row = Row(x, y, width);
  const ImRect chip = RowChip(row, 190);
  ControlRowLabel(row, 0, Ui(161), chip.Min.x - S(14), false);
  ChipStyle style;
  style.text = SensitivityText(o.mnk_sensitivity);
  style.enabled = o.mnk_mouse;
  const ui::ItemState state = ControlChip("##sensitivity", chip, style);
  const ImGuiID item = ImGui::GetItemID();
  float step = 0;
  if (o.mnk_mouse && item != 0) {
    AddPanelRow(item, item);
    ImGuiContext& g = *GImGui;
    // Left or right on the focused chip changes the value instead of moving the focus. Cancelling
    // the move request keeps ImGui from also leaving the chip.
    if (g.NavId == item && g.NavMoveSubmitted &&
        (g.NavMoveDir == ImGuiDir_Left || g.NavMoveDir == ImGuiDir_Right)) {
      step = g.NavMoveDir == ImGuiDir_Left ? -0.1f : 0.1f;
      ImGui::NavMoveRequestCancel();
    }
  }
  if (state.pressed) {
    // A press from the keyboard or gamepad has no position, so it steps up. A mouse press goes by
    // the chip's half: on a chip from 304 to 494 the middle is 399, so a click at 350 lowers the
    // value by 0.1.
    if (ui::MouseNotPressed()) {
      step = 0.1f;
    } else {
      step = ImGui::GetIO().MousePos.x < (chip.Min.x + chip.Max.x) * 0.5f ? -0.1f : 0.1f;
    }
  }
  if (step != 0) {
    o.mnk_sensitivity = StepSensitivity(o.mnk_sensitivity, step);
    changed = true;
  }
  const std::uint32_t chevrons = o.mnk_mouse ? Rgb(0xD0CBC5) : Rgb(0x8A847D);
  const float chip_middle = (chip.Min.y + chip.Max.y) * 0.5f;
  // Drawn after the chip so that the chevrons lie on top of it. The right one starts 24 from the
  // edge: its own 16 plus the same margin of 8.
  ui::DrawIcon(kIconChevronLeft, ImVec2(chip.Min.x + S(8), chip_middle - S(8)), 16, chevrons, 2.2f);
  ui::DrawIcon(kIconChevronRight, ImVec2(chip.Max.x - S(24), chip_middle - S(8)), 16, chevrons,
               2.2f);
  y += S(44);

  if (changed) Save();
  return y - position.y;
}

// --- Microphone panel ------------------------------------------------------------------------

float Controls::MicrophonePanel(ImVec2 position, float width) {
  // Without the audio subsystem the panel draws nothing and reports no height.
  if (!EnsureAudioSubsystem()) return 0;
  UpdateMicrophoneMeter();
  const std::vector<RecordingChoice> choices = RecordingChoices();
  Options& o = options();
  // These are references into the first microphone's options, so assigning to them edits the
  // options directly. The panel touches no other microphone entry.
  std::string& device = o.usb_microphones[0];
  int& channel = o.usb_microphone_channels[0];
  int& gain = o.usb_microphone_gains[0];

  // Six tenths of the panel, at most 320: at scale 1, a width of 400 gives 240, and 600 gives 320
  // rather than 360.
  const float control_width = std::min(0.6f * width, S(320));
  float y = position.y;
  // With a null style the row gets only its label, and the caller draws in the returned rectangle,
  // as the level bar does. When a style is given, `state` must point to a valid object.
  auto next_row = [&](const char* scope, std::string_view label, const ChipStyle* style,
                      ui::ItemState* state) {
    const ImRect row = Row(position.x, y, width);
    const ImRect control(row.Max.x - S(6) - control_width, row.Min.y + S(4), row.Max.x - S(6),
                         row.Max.y - S(4));
    ControlRowLabel(row, 0, label, control.Min.x - S(14), false);
    if (style) {
      ImGui::PushID(scope);
      *state = ControlChip("##chip", control, *style);
      const ImGuiID item = ImGui::GetItemID();
      ImGui::PopID();
      if (style->enabled) AddPanelRow(item, item);
    }
    y += S(44) + S(6);
    return control;
  };

  // Device.
  const RecordingChoice* found = nullptr;
  // If nothing matches, `found` stays null: the stored device isn't listed at the moment. It is
  // kept in the options and shown with a different text and icon colour.
  for (const RecordingChoice& c : choices) {
    if (c.value == device) {
      found = &c;
      break;
    }
  }
  ChipStyle device_style;
  if (device.empty()) {
    device_style.text = std::string(Ui(515));
    device_style.placeholder = true;
  } else {
    const std::string name = device == "default" ? std::string(Ui(516)) : device;
    device_style.text = found ? name : FormatText(Ui(517), {name}, 511);
    device_style.icon = kIconMicrophone;
    device_style.icon_colour = found ? kControlsAccent : Rgb(0xF07B6B);
  }
  ui::ItemState device_state;
  next_row("mic_device", Ui(512), &device_style, &device_state);
  if (device_state.pressed) {
    std::vector<std::string> values;
    for (const RecordingChoice& c : choices) values.push_back(c.value);
    device = NextMicDevice(device, values);
    // The channel number belonged to the previous device, so it goes back to 0. The channel row
    // below already works with the new device in this frame.
    channel = 0;
    Save();
  } else if (!device.empty() && ChipClearRequested(device_state)) {
    device.clear();
    channel = 0;
    Save();
  }

  // Channel.
  int n = 0;
  // `n` stays 0 when no device is chosen or a named one isn't listed. The default device isn't
  // looked up in the list; its channels are asked for directly.
  if (!device.empty()) {
    if (device == "default") {
      n = RecordingChannels(SDL_AUDIO_DEVICE_DEFAULT_RECORDING);
    } else {
      for (const RecordingChoice& c : choices) {
        if (c.value == device) n = c.channels;
      }
    }
  }
  ChipStyle channel_style;
  // With two channels, a stored 2 shows as a number, while 0 or an out-of-range 3 shows the
  // general text. With fewer than two there is nothing to choose, so the chip is disabled.
  if (n > 1) {
    channel_style.text =
        channel >= 1 && channel <= n ? FormatText(Ui(519), {channel}, 63) : std::string(Ui(518));
  } else {
    channel_style.text = n == 1 ? std::string(Ui(520)) : std::string("\u2014");
    channel_style.enabled = false;
  }
  ui::ItemState channel_state;
  next_row("mic_channel", Ui(513), &channel_style, &channel_state);
  if (n > 1 && channel_state.pressed) {
    channel = NextMicChannel(channel, n);
    Save();
  } else if (n > 1 && channel != 0 && ChipClearRequested(channel_state)) {
    channel = 0;
    Save();
  }

  // Gain.
  ChipStyle gain_style;
  gain_style.text = MicGainText(gain);
  gain_style.enabled = !device.empty();
  ui::ItemState gain_state;
  next_row("mic_gain", Ui(533), &gain_style, &gain_state);
  if (gain_style.enabled && gain_state.pressed) {
    gain = NextMicGain(gain);
    // -12 is the value a clear returns to, so a clear request when the gain is already there saves
    // nothing.
    Save();
  } else if (gain_style.enabled && gain != -12 && ChipClearRequested(gain_state)) {
    gain = -12;
    Save();
  }

  // Level.
  const ImRect control = next_row("mic_level", Ui(514), nullptr, nullptr);
  const float middle = (control.Min.y + control.Max.y) * 0.5f;
  const ImRect bar(control.Min.x, middle - S(5), control.Max.x, middle + S(5));
  ui::FillRect(bar, Rgb(0xFFFFFF, 0x1F), 5);
  const float fill = MicBarFraction(meter.level());
  const struct {
    float from, to;
    std::uint32_t colour;
  } zones[] = {{0, kMicGreenEnd, Rgb(0x5BC489)},
               {kMicGreenEnd, kMicYellowEnd, Rgb(0xE8C547)},
               {kMicYellowEnd, 1, Rgb(0xF07B6B)}};
  // The zones must stay in ascending order, because the loop stops at the first one the level
  // doesn't reach. If they ended at 0.5 and 0.8, a fill of 0.7 would draw green up to 0.5, yellow
  // from 0.5 to 0.7 and no red.
  for (const auto& zone : zones) {
    if (fill <= zone.from) break;
    const float end = std::min(fill, zone.to);
    ui::FillRect(ImRect(bar.Min.x + zone.from * bar.GetWidth(), bar.Min.y,
                        bar.Min.x + end * bar.GetWidth(), bar.Max.y),
                 zone.colour, 5);
  }
  // Four rows with three gaps between them, 194 at scale 1. `y` isn't used because next_row has
  // also added a gap after the last row.
  return 4 * S(44) + 3 * S(6);
}

}  // namespace launcher
