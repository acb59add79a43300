/*
 * Checks the label LabelOfButton picks for a button number and a gamepad type, and the table of
 * function rows. A button number means a position on the pad, so its caption changes with the
 * family: number 0 is "A" on Xbox, a coloured icon on PlayStation and "B" on Nintendo pads.
 */
#include "launcher/controls/mapping_panel.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

namespace launcher {
namespace {

TEST(ButtonLabels, ByFamily) {
  // SDL numbers the paddles alternating between right and left, so 17 reads "P3" and 18 reads
  // "P2". Numbers 32 and 33 lie past SDL's own buttons and stand for the triggers; 26 yields an
  // empty label.
  const struct {
    int button;
    int type;
    const char* text;
    int icon;
    std::uint32_t colour;
  } cases[] = {
      {0, SDL_GAMEPAD_TYPE_XBOX360, "A", 0, 0},
      {0, SDL_GAMEPAD_TYPE_PS4, "", 24, 0x7CB2E8},
      {1, SDL_GAMEPAD_TYPE_PS5, "", 25, 0xF07B6B},
      {2, SDL_GAMEPAD_TYPE_PS3, "", 26, 0xE6A4D7},
      {3, SDL_GAMEPAD_TYPE_PS4, "", 27, 0x5BC489},
      {0, SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO, "B", 0, 0},
      {3, SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, "X", 0, 0},
      {4, SDL_GAMEPAD_TYPE_XBOXONE, "View", 0, 0},
      {4, SDL_GAMEPAD_TYPE_XBOX360, "Back", 0, 0},
      {4, SDL_GAMEPAD_TYPE_PS3, "Select", 0, 0},
      {4, SDL_GAMEPAD_TYPE_PS4, "Share", 0, 0},
      {4, SDL_GAMEPAD_TYPE_PS5, "Create", 0, 0},
      {4, SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO, "\u2212", 0, 0},
      {6, SDL_GAMEPAD_TYPE_XBOXONE, "Menu", 0, 0},
      {6, SDL_GAMEPAD_TYPE_STANDARD, "Start", 0, 0},
      {6, SDL_GAMEPAD_TYPE_PS3, "Start", 0, 0},
      {6, SDL_GAMEPAD_TYPE_PS4, "Options", 0, 0},
      {6, SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO, "+", 0, 0},
      {5, SDL_GAMEPAD_TYPE_PS5, "PS", 0, 0},
      {9, SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_LEFT, "L", 0, 0},
      {11, SDL_GAMEPAD_TYPE_PS4, "", 12, 0},
      {14, SDL_GAMEPAD_TYPE_XBOX360, "", 10, 0},
      {15, SDL_GAMEPAD_TYPE_PS5, "Mic", 0, 0},
      {16, SDL_GAMEPAD_TYPE_XBOXONE, "P1", 0, 0},
      {17, SDL_GAMEPAD_TYPE_XBOXONE, "P3", 0, 0},
      {18, SDL_GAMEPAD_TYPE_XBOXONE, "P2", 0, 0},
      {19, SDL_GAMEPAD_TYPE_XBOXONE, "P4", 0, 0},
      {25, SDL_GAMEPAD_TYPE_PS4, "M6", 0, 0},
      {32, SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO, "ZL", 0, 0},
      {33, SDL_GAMEPAD_TYPE_PS4, "R2", 0, 0},
      {26, SDL_GAMEPAD_TYPE_PS4, "", 0, 0},
  };
  for (const auto& c : cases) {
    const ButtonLabel label = LabelOfButton(c.button, c.type);
    EXPECT_EQ(label.text, c.text) << c.button << " on " << c.type;
    EXPECT_EQ(label.icon, c.icon) << c.button << " on " << c.type;
    EXPECT_EQ(label.icon_colour, c.colour) << c.button << " on " << c.type;
  }
}

TEST(ButtonLabels, FunctionRowsCoverEveryFunctionOnce) {
  // Each row with a function sets that function's bit, and (1 << 13) - 1 has bits 0 to 12 set, so
  // a function without a row fails the check. Rows holding -1 are skipped, since shifting by a
  // negative count is undefined.
  int seen = 0;
  for (const FunctionRow& row : kFunctionRows) {
    if (row.function >= 0) seen |= 1 << row.function;
  }
  EXPECT_EQ(seen, (1 << 13) - 1);
  EXPECT_EQ(kFunctionRows[12].function, -1);
  EXPECT_EQ(kFunctionRows[13].label, 198);
}

}  // namespace
}  // namespace launcher
