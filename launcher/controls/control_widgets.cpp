/*
 * Turns rectangles and style records into the row labels, chips and reset button of the controls
 * page, drawing at once into the current ImGui window. The reset button is split in two steps:
 * LayoutResetButton measures and places glyph and text without drawing, and DrawResetButtonContent
 * draws from that result alone, so both see the same boxes. A chip takes its input first and then
 * picks its colours, and the state it returns is what ChipClearRequested expects in the same
 * frame. Positions here are scaled through S, while sizes, roundings and stroke widths given to
 * the ui calls stay in design pixels.
 */
#include "launcher/controls/control_widgets.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"

namespace launcher {
namespace {

constexpr ui::TextStyle kRowLabelStyle{2, 15, 0};
constexpr ui::TextStyle kChipStyle{3, 14, 0};

float S(float length) { return length * ui::Scale(); }

constexpr float kResetPadding = 14;
constexpr float kResetGlyphSize = 24;
constexpr float kResetGap = 10;
constexpr float kResetLinePitch = 1.2f;  // lines of a wrapped label, times the text size

}  // namespace

ResetButtonLayout LayoutResetButton(const ImRect& button, std::string_view label) {
  ResetButtonLayout layout;
  layout.button = button;
  const float glyph = ui::GlyphWidth(ui::HintY, kResetGlyphSize);
  // Width left for text after both end paddings, the glyph and the gap. At scale 1 a button 276
  // wide with a glyph 24 wide leaves 276 - 28 - 24 - 10 = 214.
  const float room = button.GetWidth() - 2 * S(kResetPadding) - glyph - S(kResetGap);
  const float middle = button.GetCenter().y;
  float pitch = button.GetHeight();  // one line keeps the button's height as its box
  if (ui::MeasureText(kResetLabelStyle, label).x <= room) {
    layout.lines.emplace_back(label);
  } else {
    pitch = S(kResetLabelStyle.size * kResetLinePitch);
    // Lines that fit with 8 pixels of height held back, and at least one however low the button
    // is. At scale 1 a height of 46 and a pitch of 15 * 1.2 = 18 give floor(38 / 18) = 2.
    const size_t most =
        static_cast<size_t>(std::max(1.0f, std::floor((button.GetHeight() - S(8)) / pitch)));
    const std::vector<std::string_view> lines = ui::WrapLines(kResetLabelStyle, label, room);
    for (size_t i = 0; i < lines.size() && i < most; ++i) {
      // When more lines remain than fit, the last one takes all the text from its own start to the
      // end of the label, so Ellipsize has something to cut. The offset is a pointer difference,
      // which holds only because the wrapped lines are views into `label`.
      if (i + 1 == most && lines.size() > most) {
        const std::string_view rest =
            label.substr(static_cast<size_t>(lines[i].data() - label.data()));
        layout.lines.push_back(ui::Ellipsize(kResetLabelStyle, rest, room));
      } else {
        layout.lines.emplace_back(lines[i]);
      }
    }
  }
  float widest = 0;
  for (const std::string& line : layout.lines) {
    widest = std::max(widest, ui::MeasureText(kResetLabelStyle, line).x);
  }
  // Glyph, gap and the widest line are centred as one block. Shorter lines start at the same x, so
  // wrapped text is left-aligned beside the glyph.
  const float start = button.GetCenter().x - (glyph + S(kResetGap) + widest) / 2;
  const float half = S(kResetGlyphSize) / 2;
  layout.glyph = ImRect(start, middle - half, start + glyph, middle + half);
  const float x = start + glyph + S(kResetGap);
  // The stack of lines is centred on the button's middle: with the middle at 23 and two lines of
  // 18, the boxes run from 5 to 23 and from 23 to 41.
  float top = middle - pitch * static_cast<float>(layout.lines.size()) / 2;
  for (const std::string& line : layout.lines) {
    layout.line_boxes.emplace_back(x, top, x + ui::MeasureText(kResetLabelStyle, line).x,
                                   top + pitch);
    top += pitch;
  }
  return layout;
}

void DrawResetButtonContent(const ResetButtonLayout& layout) {
  ui::DrawGlyph(ui::HintY, layout.glyph.Min, kResetGlyphSize, false);
  for (size_t i = 0; i < layout.lines.size(); ++i) {
    ui::DrawText(kResetLabelStyle, layout.line_boxes[i].Min, kControlsText, layout.lines[i],
                 layout.line_boxes[i].GetHeight());
  }
}

float CapturePulse(double t) {
  // The cosine swings by 0.275 around 0.725: 1 at t = 0, 0.725 at 0.25 and 0.45 at 0.5. The sum
  // stays in double until the end, so a long running time does not make the pulse coarse.
  return static_cast<float>(std::cos(t * 2 * std::numbers::pi) * 0.275 + 0.725);
}

void ControlRowLabel(const ImRect& row, std::uint32_t dot_colour, std::string_view label,
                     float right_limit, bool selected) {
  ui::FillRect(row, selected ? ui::ScaleAlpha(kControlsAccent, 0.12f) : Rgb(0xFFFFFF, 0x08), 8);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre(row.Min.x + S(21), (row.Min.y + row.Max.y) * 0.5f);
  if (dot_colour != 0) {
    draw->AddCircleFilled(centre, S(7), dot_colour, 24);
  } else {
    // Radius 6 with a stroke of 2 puts the ring's outer edge at about 7, the radius of the filled
    // dot, so both kinds of row look equally large.
    draw->AddCircle(centre, S(6), Rgb(0xFFFFFF, 0x2E), 24, S(2));
  }
  const float x = row.Min.x + S(42);
  // `right_limit` is a screen x, not a width, so the label's own start is taken off it.
  const std::string text = ui::Ellipsize(kRowLabelStyle, label, right_limit - x);
  ui::DrawText(kRowLabelStyle, ImVec2(x, row.Min.y), kControlsText, text, row.GetHeight());
}

ui::ItemState ControlChip(const char* id, const ImRect& rect, const ChipStyle& style) {
  const ui::ItemState state = ui::Interact(id, rect, style.enabled);
  const float rounding = 6;  // the kit scales roundings itself
  std::uint32_t text_colour;
  // The order of these cases is a priority: a chip that is both capturing and a placeholder
  // pulses, and a placeholder keeps its dashed look whether enabled or not.
  if (style.capturing) {
    const float t = CapturePulse(ImGui::GetTime());
    ui::FillRect(rect, ui::ScaleAlpha(kControlsAccent, t), rounding);
    text_colour = ui::ScaleAlpha(Rgb(0x1A0B02), t);
  } else if (style.placeholder) {
    ui::DrawDashedRect(rect, Rgb(0xFFFFFF, state.hovered ? 0x66 : 0x40), rounding, 4, 3);
    text_colour = Rgb(0x9C968F);
  } else if (style.enabled) {
    const std::uint32_t fill = Rgb(0xFFFFFF, 0x1A);
    ui::FillRect(rect, state.hovered ? ui::Lighten(fill) : fill, rounding);
    ui::StrokeRect(rect, Rgb(0xFFFFFF, 0x1F), rounding, 1);
    text_colour = kControlsText;
  } else {
    ui::StrokeRect(rect, Rgb(0xFFFFFF, 0x14), rounding, 1);
    text_colour = Rgb(0xB2ACA6);
  }

  const float icon_width = style.icon ? S(16) : 0;
  const float gap = style.icon && !style.text.empty() ? S(4) : 0;
  // 28 is 14 of padding at each end. A 120 wide chip with icon and text leaves 120 - 28 - 16 - 4 =
  // 72 for the text at scale 1; without an icon it leaves 92.
  const std::string text =
      ui::Ellipsize(kChipStyle, style.text, rect.GetWidth() - S(28) - icon_width - gap);
  const float text_width = text.empty() ? 0 : ui::MeasureText(kChipStyle, text).x;
  const float centre_x = (rect.Min.x + rect.Max.x) * 0.5f;
  const float x = centre_x - (text_width + gap + icon_width) * 0.5f;
  if (!text.empty()) {
    ui::DrawText(kChipStyle, ImVec2(x, rect.Min.y), text_colour, text, rect.GetHeight());
  }
  if (style.icon) {
    // On a capturing or disabled chip the icon takes the text's colour, so it pulses or dims with
    // it.
    const bool own_colour = style.enabled && !style.capturing;
    const float middle = (rect.Min.y + rect.Max.y) * 0.5f;
    ui::DrawIcon(style.icon, ImVec2(x + text_width + gap, middle - S(8)), 16,
                 own_colour ? style.icon_colour : text_colour, 2.2f, false);
  }
  if (state.focused) ui::DrawFocusRing(rect, rounding);
  return state;
}

bool ChipClearRequested(const ui::ItemState& state) {
  // Holding Delete or Backspace reports again at the key repeat rate, so a caller must accept a
  // clear of an already empty value. The right click reports once per press.
  if (state.focused &&
      (ImGui::IsKeyPressed(ImGuiKey_Delete, true) ||
       ImGui::IsKeyPressed(ImGuiKey_Backspace, true) || ui::HintPressed(ui::HintX))) {
    return true;
  }
  return state.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right, false);
}

}  // namespace launcher
