/*
 * Covers the helpers behind the keyboard bindings: how actions split into groups, what a slot
 * shows while a key is captured, how clearing a slot edits the comma-separated value, and how
 * sensitivity is stepped and printed. The tests pass plain values and a sparse string table to
 * free functions.
 */
#include "launcher/controls/keyboard_panel.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/os/key_names.h"

namespace launcher {
namespace {

using larkmoor::os::kModifierAlt;
using larkmoor::os::kModifierCtrl;
using larkmoor::os::kModifierShift;

std::vector<const char*> Strings() {
  std::vector<const char*> s(537, nullptr);
  s[156] = "Press a key\u2026";
  s[177] = "Shift";
  s[178] = "Ctrl";
  s[179] = "Alt";
  return s;
}

TEST(KeyboardPanel, GroupsCoverTheActionsInOrder) {
  // A group has to start one past the previous group's last action, so a gap or overlap fails;
  // ending at 24 shows that actions 0 to 23 are covered.
  int next = 0;
  for (const KeyGroup& g : kKeyGroups) {
    EXPECT_EQ(g.first_action, next);
    next = g.last_action + 1;
  }
  EXPECT_EQ(next, 24);
  EXPECT_EQ(ActionLabelColour(10), 0x5BC489u);
  EXPECT_EQ(ActionLabelColour(13), 0xE8C547u);
  EXPECT_EQ(ActionLabelColour(14), 0u);
}

TEST(KeyboardPanel, CaptureSlotTexts) {
  const auto s = Strings();
  EXPECT_EQ(CaptureSlotText(0, s), "Press a key\u2026");
  EXPECT_EQ(CaptureSlotText(kModifierShift, s), "Shift + \u2026");
  // OR-ing the flags loses their order, so the function itself fixes the order of the text.
  EXPECT_EQ(CaptureSlotText(kModifierAlt | kModifierShift | kModifierCtrl, s),
            "Shift + Ctrl + Alt + \u2026");
}

TEST(KeyboardPanel, ClearingSlots) {
  const struct {
    const char* value;
    int slot;
    const char* result;
  } cases[] = {
      {"Semicolon,Space", 0, "Space"},
      {"Semicolon,Space", 1, "Semicolon"},
      {"A,B,C", 1, "A,C"},
      {"A", 0, ""},
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClearKeySlot(c.value, c.slot), c.result) << c.value << " slot " << c.slot;
  }
}

TEST(KeyboardPanel, SensitivitySteps) {
  // Results stay within 0.1 to 5.0 and land on a tenth: 7.3 - 0.1 gives 5.0, and 0.25 + 0.1 = 0.35
  // gives 0.4.
  const struct {
    float value, step, result;
  } cases[] = {
      {1.0f, -0.1f, 0.9f}, {1.0f, 0.1f, 1.1f},  {5.0f, 0.1f, 5.0f},
      {0.1f, -0.1f, 0.1f}, {7.3f, -0.1f, 5.0f}, {0.25f, 0.1f, 0.4f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(StepSensitivity(c.value, c.step), c.result) << c.value << " " << c.step;
  }
  EXPECT_EQ(SensitivityText(1.0f), "1.0\u00D7");
  EXPECT_EQ(SensitivityText(0.25f), "0.2\u00D7");
}

}  // namespace
}  // namespace launcher
