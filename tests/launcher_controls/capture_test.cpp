#include "launcher/controls/capture.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace launcher {
namespace {

SDL_Event Key(SDL_EventType type, int scancode, bool repeat = false) {
  SDL_Event event{};
  event.type = type;
  event.key.scancode = static_cast<SDL_Scancode>(scancode);
  event.key.repeat = repeat;
  return event;
}
SDL_Event Down(int scancode, bool repeat = false) {
  return Key(SDL_EVENT_KEY_DOWN, scancode, repeat);
}
SDL_Event Up(int scancode) { return Key(SDL_EVENT_KEY_UP, scancode); }
SDL_Event Click(int button) {
  SDL_Event event{};
  event.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  event.button.button = static_cast<Uint8>(button);
  return event;
}
SDL_Event PadButton(SDL_JoystickID which, int button, bool down = true) {
  SDL_Event event{};
  event.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
  event.gbutton.which = which;
  event.gbutton.button = static_cast<Uint8>(button);
  return event;
}
SDL_Event PadAxis(SDL_JoystickID which, SDL_GamepadAxis axis, int value) {
  SDL_Event event{};
  event.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
  event.gaxis.which = which;
  event.gaxis.axis = static_cast<Uint8>(axis);
  event.gaxis.value = static_cast<Sint16>(value);
  return event;
}

enum : int { kA = 4, kLCtrl = 224, kLShift = 225, kRShift = 229, kLGui = 227, kKpPeriod = 99 };

// Runs events through a fresh key capture; gives what the last event assigned, or "<stop>".
std::string Capture(const std::vector<SDL_Event>& events, ControlsCapture* out = nullptr) {
  ControlsCapture capture;
  capture.keybind_action = 5;
  std::string result;
  for (const SDL_Event& event : events) {
    const KeyCaptureStep step = FilterKeyCaptureEvent(capture, event);
    EXPECT_TRUE(step.consumed) << event.type;
    if (step.assign) result = *step.assign;
    if (step.stop) result = "<stop>";
  }
  if (out) *out = capture;
  return result;
}

TEST(KeyCapture, EventsToKeyNames) {
  EXPECT_EQ(Capture({Down(kLCtrl), Down(kA)}), "Ctrl+A");
  EXPECT_EQ(Capture({Down(kLShift), Up(kLShift)}), "LShift");
  EXPECT_EQ(Capture({Down(kLCtrl), Down(kLShift), Up(kLShift), Up(kLCtrl)}), "LCtrl");
  // Left and right share one bit: RShift released while LShift is held counts as released.
  EXPECT_EQ(Capture({Down(kLShift), Down(kRShift), Up(kRShift)}), "LShift");
  EXPECT_EQ(Capture({Down(kLShift), Down(kLCtrl), Click(1)}), "Shift+Ctrl+LMB");
  EXPECT_EQ(Capture({Click(3)}), "RMB");
  EXPECT_EQ(Capture({Down(41)}), "<stop>");
  EXPECT_EQ(Capture({PadButton(7, 1)}), "<stop>");
}

TEST(KeyCapture, IgnoredInputKeepsTheCaptureRunning) {
  ControlsCapture capture;
  EXPECT_EQ(
      Capture({Down(kLGui), Down(kKpPeriod), Down(kA, true), Click(4), PadButton(7, 0), Up(kLGui)},
              &capture),
      "");
  EXPECT_EQ(capture.keybind_action, 5);
  // A GUI key-up does not end a lone modifier either.
  EXPECT_EQ(Capture({Down(kLShift), Up(kLGui), Up(kLShift)}), "LShift");

  // With no capture running nothing is consumed.
  ControlsCapture idle;
  EXPECT_FALSE(FilterKeyCaptureEvent(idle, Down(kA)).consumed);
  // Other events pass through a running capture.
  SDL_Event motion{};
  motion.type = SDL_EVENT_MOUSE_MOTION;
  capture.keybind_action = 1;
  EXPECT_FALSE(FilterKeyCaptureEvent(capture, motion).consumed);
}

TEST(KeyCapture, StoringIntoSlots) {
  EXPECT_EQ(SetKeyInList("", 1, "Q"), "Q");
  EXPECT_EQ(SetKeyInList("A,B,C", 0, "Ctrl+A"), "Ctrl+A,B,C");
  EXPECT_EQ(SetKeyInList("A", 1, "B"), "A,B");
  EXPECT_EQ(SetKeyInList(" A , ,C", 1, "X"), "A,X,C");
}

std::array<const char*, 537> Strings() {
  std::array<const char*, 537> strings{};
  strings[157] = "%s is a button now. Combinations with %s work with the key on the other side.";
  strings[158] = "%s is a debug key: here it only presses this control.";
  strings[159] = "%s shows the achievements: here it only presses this control.";
  strings[177] = "Shift";
  strings[178] = "Ctrl";
  strings[179] = "Alt";
  strings[180] = "Left %s";
  strings[181] = "Right %s";
  return strings;
}

TEST(KeyCapture, Notices) {
  const auto strings = Strings();
  std::array<std::string, 24> keybinds{};
  keybinds[18] = "Shift+Up";
  keybinds[3] = "LShift";
  EXPECT_EQ(KeyAssignmentNotice("LShift", keybinds, false, strings),
            "Left Shift is a button now. Combinations with Shift work with the key on the other "
            "side.");
  keybinds[18] = "Up";
  EXPECT_EQ(KeyAssignmentNotice("LShift", keybinds, true, strings), "");
  EXPECT_EQ(KeyAssignmentNotice("Shift+F3", keybinds, true, strings),
            "F3 is a debug key: here it only presses this control.");
  EXPECT_EQ(KeyAssignmentNotice("Shift+F3", keybinds, false, strings), "");
  for (bool debug : {false, true}) {
    EXPECT_EQ(KeyAssignmentNotice("F7", keybinds, debug, strings),
              "F7 shows the achievements: here it only presses this control.");
  }
  // A notice longer than its 320-byte buffer is cut, never inside a character.
  std::array<const char*, 537> long_strings = strings;
  const std::string fits = std::string(317, 'x') + "\xC3\xA9%s";
  long_strings[159] = fits.c_str();
  EXPECT_EQ(KeyAssignmentNotice("F7", keybinds, false, long_strings),
            std::string(317, 'x') + "\xC3\xA9");
  const std::string straddles = std::string(318, 'x') + "\xC3\xA9%s";
  long_strings[159] = straddles.c_str();
  EXPECT_EQ(KeyAssignmentNotice("F7", keybinds, false, long_strings), std::string(318, 'x'));
}

TEST(ControllerCapture, StopAssigningKeepsShownResults) {
  for (const auto& [stage, after] : {std::pair{1, 0}, {2, 0}, {3, 3}, {4, 4}, {0, 0}}) {
    ControlsCapture capture;
    capture.calibration_stage = stage;
    capture.keybind_action = 3;
    capture.keybind_slot = 1;
    capture.assign_function = 2;
    capture.held_modifiers = 3;
    capture.StopAssigning();
    EXPECT_EQ(capture.calibration_stage, after) << stage;
    EXPECT_FALSE(capture.Running());
    EXPECT_EQ(capture.keybind_slot, 1);
    EXPECT_EQ(capture.held_modifiers, 0);
  }
}

TEST(ControllerCapture, AssignmentEvents) {
  constexpr SDL_JoystickID kPad = 3, kOther = 4;
  constexpr std::array<bool, 2> kBoth{true, true}, kNone{false, false};
  ControlsCapture capture;
  capture.assign_function = 0;
  // Another controller's press is swallowed; the assigned controller's B is taken.
  AssignmentStep step = FilterAssignmentEvent(capture, PadButton(kOther, 2), kPad, kBoth);
  EXPECT_TRUE(step.consumed);
  EXPECT_FALSE(step.assign_button);
  step = FilterAssignmentEvent(capture, PadButton(kPad, 1), kPad, kBoth);
  EXPECT_EQ(step.assign_button, 1);
  // A trigger is taken past 29,491, only when it was at rest at the start.
  EXPECT_FALSE(FilterAssignmentEvent(capture, PadAxis(kPad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 29491),
                                     kPad, kBoth)
                   .assign_button);
  EXPECT_EQ(FilterAssignmentEvent(capture, PadAxis(kPad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 29492),
                                  kPad, kBoth)
                .assign_button,
            33);
  EXPECT_FALSE(FilterAssignmentEvent(capture, PadAxis(kPad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767),
                                     kPad, kNone)
                   .assign_button);
  // Each trigger by its own flag: the left one held at the start, the right one at rest.
  EXPECT_FALSE(FilterAssignmentEvent(capture, PadAxis(kPad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767),
                                     kPad, {false, true})
                   .assign_button);
  EXPECT_EQ(FilterAssignmentEvent(capture, PadAxis(kPad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767),
                                  kPad, {false, true})
                .assign_button,
            33);
  EXPECT_TRUE(FilterAssignmentEvent(capture, Down(41), kPad, kBoth).stop);
  EXPECT_TRUE(FilterAssignmentEvent(capture, Click(2), kPad, kBoth).stop);

  // A calibration: B on any controller cancels and holds gamepad navigation back; axis motion
  // still reaches the UI.
  ControlsCapture calibration;
  calibration.calibration_stage = 1;
  EXPECT_FALSE(
      FilterAssignmentEvent(calibration, PadAxis(kPad, SDL_GAMEPAD_AXIS_RIGHTX, 100), kPad, kBoth)
          .consumed);
  step = FilterAssignmentEvent(calibration, PadButton(kOther, 1), kPad, kBoth);
  EXPECT_TRUE(step.consumed);
  EXPECT_TRUE(step.release_pending);
  EXPECT_EQ(calibration.calibration_stage, 0);
  // Neither capture: nothing consumed.
  EXPECT_FALSE(FilterAssignmentEvent(calibration, Down(41), kPad, kBoth).consumed);
}

TEST(ControllerCapture, AssigningButtonsSwapsAndRestores) {
  // East for a on a default controller: b takes south, keeping paddle2.
  const auto east = AssignButtonRemap("", "", "xbox360", "K", 0, 1);
  ASSERT_TRUE(east);
  EXPECT_EQ(*east, "K:a=east,b=south|paddle2");
  // South back to a restores every default and removes the entry.
  const auto south = AssignButtonRemap("", "other:x=north;" + *east, "xbox360", "K", 0, 0);
  ASSERT_TRUE(south);
  EXPECT_EQ(*south, "other:x=north");
  // The single button a function already has: nothing is written.
  EXPECT_FALSE(AssignButtonRemap("", *east, "xbox360", "K", 0, 1));
  // A type entry is the reference: a device matching it has no entry.
  EXPECT_EQ(AssignButtonRemap("xbox360:a=east,b=south", "", "xbox360", "K", 1, 0), std::nullopt);
  const auto trigger = AssignButtonRemap("", "", "ps4", "K", 10, 32);
  ASSERT_TRUE(trigger);
  EXPECT_EQ(*trigger, "K:lt=start,start=lt");
}

}  // namespace
}  // namespace launcher
