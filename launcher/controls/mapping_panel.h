// The controller mapping panel: its function rows and the names of the physical buttons in the
// controller's own family of labels (Xbox, PlayStation or Nintendo).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace launcher {

// One of the panel's 14 rows: the function it assigns (-1 for the D-pad, which shows a fixed
// part), its label's UI string and its dot colour (0 for none, else 0xRRGGBB).
struct FunctionRow {
  int function;
  int label;
  std::uint32_t dot;
};
inline constexpr std::array<FunctionRow, 14> kFunctionRows = {{
    {0, 185, 0x5BC489},
    {1, 186, 0xF07B6B},
    {2, 187, 0x6AA6F2},
    {3, 188, 0xE8C547},
    {4, 189, 0},
    {5, 190, 0},
    {6, 191, 0},
    {7, 192, 0},
    {8, 193, 0},
    {9, 194, 0},
    {10, 195, 0},
    {11, 196, 0},
    {-1, 197, 0},
    {12, 198, 0},
}};

enum class ButtonFamily { kXbox, kPlayStation, kNintendo };
// Nintendo for SDL's gamepad types 7 to 10, PlayStation for 4 to 6, Xbox for the others.
ButtonFamily FamilyOfGamepadType(int gamepad_type);

// How a chip names a physical button: a text, or a kit icon in its own colour (0xRRGGBB; 0 for
// the chip's default icon colour).
struct ButtonLabel {
  std::string_view text;
  int icon = 0;
  std::uint32_t icon_colour = 0;
};
// The label of physical button `button` (as in ButtonNames) on a controller of SDL gamepad
// type `gamepad_type`; an empty text and no icon for a button without a label.
ButtonLabel LabelOfButton(int button, int gamepad_type);

}  // namespace launcher
