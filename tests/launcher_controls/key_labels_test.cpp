/*
 * Checks how a key binding's name becomes the text and icon a user sees. The tests hand
 * DescribeKey a sparse table of English strings, which supplies the words for modifiers, mouse
 * buttons and left or right forms, then compare the KeyLabel it returns. Letters and punctuation
 * are checked apart, with SDL running, because their labels depend on the keyboard layout.
 */
#include "launcher/controls/key_labels.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <array>

namespace launcher {
namespace {

// The English UI strings the display form uses; the others stay null.
std::array<const char*, 537> EnglishStrings() {
  std::array<const char*, 537> strings{};
  strings[162] = "Space";
  strings[163] = "Enter";
  strings[164] = "Backspace";
  strings[176] = "Num";
  strings[177] = "Shift";
  strings[178] = "Ctrl";
  strings[179] = "Alt";
  strings[180] = "Left %s";
  strings[181] = "Right %s";
  strings[182] = "Left click";
  strings[183] = "Right click";
  strings[184] = "Middle click";
  return strings;
}

TEST(KeyLabels, DisplayForms) {
  const auto strings = EnglishStrings();
  // An arrow key becomes the icon and the text keeps only the prefix, so "Shift+Up" gives "Shift +
  // " with icon 12. A combination with an unknown part, "Foo+X", comes back unchanged, without
  // blanks around the plus.
  const struct {
    const char* name;
    const char* text;
    std::uint32_t icon;
  } cases[] = {
      {"Shift+Up", "Shift + ", 12},
      {"Ctrl+Alt+Down", "Ctrl + Alt + ", 13},
      {"Left", "", 11},
      {"Right", "", 10},
      {"NumpadEnter", "Num Enter", 0},
      {"Numpad5", "Num 5", 0},
      {"NumpadStar", "Num *", 0},
      {"Escape", "Esc", 0},
      {"Tab", "Tab", 0},
      {"RCtrl", "Right Ctrl", 0},
      {"LShift", "Left Shift", 0},
      {"Control", "Ctrl", 0},
      {"Control+RMB", "Ctrl + Right click", 0},
      {"Return", "Enter", 0},
      {"F13", "F13", 0},
      {"Foo+X", "Foo+X", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    const KeyLabel label = DescribeKey(c.name, strings);
    EXPECT_EQ(label.text, c.text) << c.name;
    EXPECT_EQ(label.icon, c.icon) << c.name;
  }
}

// Names of the key table are shown as the keyboard layout names them (US here).
TEST(KeyLabels, LayoutNames) {
  ASSERT_TRUE(SDL_Init(0));
  const auto strings = EnglishStrings();
  EXPECT_EQ(DescribeKey("A", strings).text, "A");
  EXPECT_EQ(DescribeKey("Shift+Backtick", strings).text, "Shift + `");
  EXPECT_EQ(DescribeKey("LBracket", strings).text, "[");
  SDL_Quit();
}

}  // namespace
}  // namespace launcher
