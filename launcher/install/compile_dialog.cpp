// The Compiling shaders dialog shown while Play prepares the pipelines: the run's progress (a
// bar once the work is counted, a spinner before) and Skip.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "launcher/app/text_format.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_text.h"
#include "launcher/install/draw_helpers.h"
#include "launcher/install/installation.h"

namespace launcher {

using namespace install_draw;

// Draws one frame of the dialog. The open flag is read after the poll, so a dialog closed by it is
// not drawn again, and `preparation` must be set while the flag is true.
void Installation::CompileShadersDialog(ImVec2 size) {
  PollPipelinePreparation();
  if (!compile_dialog_open) return;
  const float s = ui::Scale();
  const PipelinePreparationStatus st = preparation->Progress();
  if (host_.draw_backdrop) host_.draw_backdrop(size, 0.55f);

  // At scale 1, a width of 1280 gives a 640 box and a width of 700 gives 588, leaving 56 on each
  // side.
  const float w = std::min(size.x - 112 * s, 640 * s);
  const float h = std::min(size.y - 64 * s, 330 * s);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Adding 0.5 before floor rounds the edges to whole pixels, which keeps the border sharp.
  const float left = std::floor(viewport->Pos.x + (viewport->Size.x - w) / 2 + 0.5f);
  const float top = std::floor(viewport->Pos.y + (viewport->Size.y - h) / 2 + 0.5f);
  const ImRect box(left, top, std::floor(left + w + 0.5f), std::floor(top + h + 0.5f));
  ui::FillRect(box, Hex(0x14110F, 0xED), 16);
  ui::StrokeRect(box, Hex(0xFFFFFF, 0x1A), 16, 1);
  const float x = box.Min.x + 36 * s;
  const float wrap = box.GetWidth() - 72 * s;

  const ui::TextStyle title_style{3, 13, 0.22f};
  // y runs down the box: each text block adds its own measured height, so a translation that wraps
  // to more lines pushes the progress part down.
  float y = box.Min.y + 32 * s;
  ui::DrawText(title_style, {x, y}, kAccent, ui::ToUpperUtf8(kGameTitle));
  y += ui::LineHeight(title_style) + 8 * s;
  y += ui::WrapText({6, 40, 0}, {x, y}, wrap, 1.0f, kText, ui::ToUpperUtf8(Ui(294)), true);
  y += 14 * s;
  y += ui::WrapText({0, 16, 0}, {x, y}, wrap, 1.55f, kSoftText, Ui(295), true);
  y += 22 * s;
  // A zero total means the work is not counted yet; the test also keeps the division below
  // defined. 30 of 120 fills a quarter.
  if (st.total != 0) {
    ui::DrawProgressBar(ImRect(x, y, x + wrap, y + 8 * s),
                        static_cast<float>(static_cast<double>(st.done) / st.total),
                        Hex(0xFFFFFF, 0x1F), kAccent);
    ui::DrawText(
        {2, 15, 0}, {x, y + 8 * s + 10 * s}, kSoftText,
        FormatText(Ui(296), {static_cast<long long>(st.done), static_cast<long long>(st.total)}));
  } else {
    // The centre lies one radius in from x and y, so the ring lines up with the text's left edge.
    const ImVec2 centre(x + 10 * s, y + 10 * s);
    const float t = static_cast<float>(ImGui::GetTime());
    Arc(centre, 10 * s, 0, 2 * std::numbers::pi_v<float>, 32, Hex(0x2A2723), 2.5f * s);
    // The start angle grows by 5 radians a second, one turn in about 1.26 s.
    Arc(centre, 10 * s, 5 * t, 5 * t + 1.9f, 16, kAccent, 2.5f * s);
  }

  const ui::GlyphButtonStyle skip{1, 'B', {2, 16, 0}, 52, 24, 10, 24, 10};
  // Placed from the box's bottom edge, so the height of the text above does not move the button.
  const ImVec2 at(x, box.Max.y - 32 * s - 52 * s);
  const std::string_view label = Ui(297);
  const bool pressed = ui::GlyphButton("##skip_compiling", at, skip, label).pressed;
  // This acts on the last item submitted, so it has to follow the button directly.
  ImGui::SetItemDefaultFocus();
  if (pressed || ui::HintPressed(ui::Back) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
    // This asks the run to stop and leaves the dialog open; closing is left to a later poll.
    preparation->RequestStop();
  }
  // The note starts after the button's measured width, so a longer label narrows the note instead
  // of running under it.
  const float note_x = at.x + ui::GlyphButtonWidth(skip, label) + 16 * s;
  ui::WrapText({0, 14, 0}, {note_x, at.y + 8 * s}, box.Max.x - 36 * s - note_x, 1.4f, kDimText,
               Ui(298), true);
}

}  // namespace launcher
