/*
 * Lays the parsed blocks out from top to bottom, with y as the running position, and returns the
 * height they take. Measuring and drawing share one path: each step that moves y runs whatever
 * `draw` says, so a measured height matches the drawn one. Sizes in the code are unscaled and
 * multiplied by ui::Scale(). The notes are parsed anew on each call.
 */
#include "launcher/update/release_notes_draw.h"

#include <imgui_internal.h>

#include <algorithm>

#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_text.h"
#include "launcher/update/release_notes.h"

namespace launcher {
namespace {

constexpr ui::TextStyle kBody{0, 15, 0};
constexpr ui::TextStyle kHeading{3, 12, 0.08f};
constexpr float kLineSpacing = 1.45f;
constexpr uint32_t kQuoteBar = 0x2E2A26;

// 0xRRGGBB as ImGui's packed colour, opaque.
uint32_t Packed(uint32_t rgb) {
  return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
}

}  // namespace

float DrawReleaseNotes(std::string_view notes, ImVec2 position, float width, bool draw) {
  const float s = ui::Scale();
  float y = position.y;
  bool drawn = false;
  for (const NotesBlock& block : ParseReleaseNotes(notes)) {
    if (block.kind == NotesBlock::kHeading) {
      const std::string text = ui::ToUpperUtf8(block.text);
      // The extra gap above a heading is left out at the very top.
      if (drawn) y += 10 * s;
      // The 18 is 9 of padding on each side. A heading too long for the width gets a chip of full
      // width and is shortened to fit inside.
      const float chip_width = std::min(width, ui::MeasureText(kHeading, text).x + 18 * s);
      const float chip_height = ui::LineHeight(kHeading) + 6 * s;
      if (draw) {
        const uint32_t accent = Packed(block.colour);
        ui::FillRect(ImRect(position.x, y, position.x + chip_width, y + chip_height),
                     ui::ScaleAlpha(accent, 0.16f), 4 * s);
        ui::DrawText(kHeading, ImVec2(position.x + 9 * s, y), accent,
                     ui::Ellipsize(kHeading, text, chip_width - 18 * s), chip_height);
      }
      y += chip_height + 10 * s;
      drawn = true;
      continue;
    }
    float indent = 0;
    // Level 0 is indented by 18 and level 2 by 54, which leaves room for the bullet on the left.
    if (block.kind == NotesBlock::kListItem) indent = static_cast<float>(block.level + 1) * 18 * s;
    if (block.kind == NotesBlock::kQuote) indent = 14 * s;
    const float h = ui::WrapText(kBody, ImVec2(position.x + indent, y), width - indent,
                                 kLineSpacing, Packed(kNotesTextColour), block.text, draw);
    if (draw && block.kind == NotesBlock::kListItem) {
      // The 15 repeats the one in kBody and must change with it: 15 * 1.45 / 2 puts the bullet's
      // centre 10.875 below the top, halfway down the first line.
      ImGui::GetWindowDrawList()->AddCircleFilled(
          ImVec2(position.x + indent - 10 * s, y + 15 * kLineSpacing / 2 * s), 2.5f * s,
          Packed(block.colour));
    }
    if (draw && block.kind == NotesBlock::kQuote) {
      // The bar needs the wrapped text's height, so it follows WrapText.
      ui::FillRect(ImRect(position.x, y + 2 * s, position.x + 3 * s, y + h - 2 * s),
                   Packed(kQuoteBar), 1.5f * s);
    }
    y += h + 8 * s;
    drawn = true;
  }
  // The gap after the last block is included; empty notes give 0.
  return y - position.y;
}

}  // namespace launcher
