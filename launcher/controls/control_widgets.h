// The two widgets every panel of the controls page is made of: the row label at the left of a
// 44-pixel row and the chip at its right that shows a value and starts an action, with the
// chip's clear request. Immediate-mode drawing, UI thread only, inside an ImGui frame; lengths
// are design pixels times the UI scale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_text.h"

namespace launcher {

using ui::Rgb;

inline constexpr std::uint32_t kControlsAccent = Rgb(0xF26A1B);
inline constexpr std::uint32_t kControlsText = Rgb(0xEFEDEA);

struct ChipStyle {
  std::string text;
  int icon = 0;  // kit icon, 0 for none
  std::uint32_t icon_colour = kControlsText;
  bool capturing = false;    // pulses: a capture runs on it
  bool placeholder = false;  // dashed outline and dim text: nothing is set
  bool enabled = true;       // can take the keyboard and gamepad focus
};

// A row's background, its dot (`dot_colour` 0 draws an empty ring) and its label, ellipsized
// to end at `right_limit`.
void ControlRowLabel(const ImRect& row, std::uint32_t dot_colour, std::string_view label,
                     float right_limit, bool selected);

// The chip over `rect` under the ImGui id `id`; its interaction state of this frame.
ui::ItemState ControlChip(const char* id, const ImRect& rect, const ChipStyle& style);

// Delete, Backspace or the X hint on the focused chip, or a right click on the hovered one.
bool ChipClearRequested(const ui::ItemState& state);

// The reset button's content inside `button`: the Y hint's glyph, a gap of 10 and the label,
// centred together. A label too wide for one line between the button's inner edges (14 in
// from each end) is wrapped, its lines stacked on the button's middle; one that needs more
// lines than the button holds ends its last line with "…".
struct ResetButtonLayout {
  ImRect button;
  ImRect glyph;
  std::vector<std::string> lines;  // the label, top to bottom
  std::vector<ImRect> line_boxes;  // each line's box: its measured width, the line pitch high
};
inline constexpr ui::TextStyle kResetLabelStyle{3, 15, 0};
ResetButtonLayout LayoutResetButton(const ImRect& button, std::string_view label);
void DrawResetButtonContent(const ResetButtonLayout& layout);

// The alpha factor of a capturing chip at ImGui time `t`: between 0.45 and 1, once a second.
float CapturePulse(double t);

}  // namespace launcher
