// The first-run wizard's frame and its four steps on a card over the backdrop: Welcome, the
// disc image step, the extraction's progress and Ready.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "launcher/app/text_format.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"
#include "launcher/install/draw_helpers.h"
#include "launcher/install/installation.h"
#include "launcher/install/path_text.h"

namespace launcher {

namespace {

using namespace install_draw;
using ui::GlyphButtonStyle;
using ui::TextStyle;

// Brace initialisers fill the style by position, so the order of the values matters. Steps that
// need a variant copy this style and change single fields, as the disc step does with padding and
// ReadyStep with text and padding.
GlyphButtonStyle PrimaryStyle() { return {0, 'A', {6, 22, 0.06f}, 60, 34, 10, 28, 12}; }
GlyphButtonStyle SecondaryStyle() { return {1, 0, {2, 16, 0}, 60, 24, 10, 24, 10}; }

constexpr std::uint32_t kTitleColour = Rgba(239, 237, 234);
constexpr std::uint32_t kRowFill = Rgba(255, 255, 255, 13);

// Eight upper-case hexadecimal digits.
std::string HexText(std::uint32_t value) {
  // Eight digits and the terminator need 9 of the 16 bytes. The width pads small values with
  // zeros, so 0x1A2B gives "00001A2B".
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08X", value);
  return buffer;
}

}  // namespace

// Picks the texts of the rejection card: title, explanation and what was detected, in the order
// IsoFileStep unpacks them. It takes the string table as an argument and needs no Installation, so
// the lookup below has to guard the table itself.
VerdictTexts IsoVerdictTexts(const IsoCheck& check, std::span<const char* const> strings) {
  const auto ui = [&](int n) -> std::string_view {
    // An index past the table or a null entry gives an empty text. The cast turns a negative index
    // into a huge one, so the same bounds test rejects it, and that test must come before
    // strings[n] is read.
    return static_cast<size_t>(n) < strings.size() && strings[n] ? strings[n] : "";
  };
  const std::string wrong = FormatString(ui(263), kGameTitle);
  switch (check.verdict) {
    case IsoCheck::NotXbox360Disc:
      return {std::string(ui(262)), wrong, std::string(ui(270))};
    case IsoCheck::NoDefaultXex:
      return {std::string(ui(262)), wrong, std::string(ui(271))};
    case IsoCheck::WrongGame:
      return {std::string(ui(262)), wrong, "Title ID " + HexText(check.title_id)};
    case IsoCheck::UnsupportedVersion:
      return {std::string(ui(264)), FormatString(ui(265), kGameTitle, "USA"),
              FormatString("%s (CRC %s)", kGameTitle, HexText(check.crc))};
    // Takes each verdict without a case of its own. IsoFileStep calls this for rejected images
    // only, so Valid does not arrive here from the wizard.
    default:
      return {std::string(ui(266)), std::string(ui(267)), std::string(ui(270))};
  }
}

// Gives the focus to the item submitted last, so it must be called directly after the button it is
// meant for and before another item is drawn. The default focus only counts while the window is
// appearing; wizard_focus covers a step change inside the open window and is cleared by the first
// call that uses it.
void Installation::FocusRule() {
  ImGui::SetItemDefaultFocus();
  if (wizard_focus) {
    ui::RequestFocus(ImGui::GetItemID(), true);
    wizard_focus = false;
  }
}

// Draws label, title and subtitle from *y downwards and leaves *y at the subtitle's lower edge,
// where the step goes on. Label and title are upper-cased here, so callers pass them as written.
// title_size and gap are design units: gap is multiplied by the UI scale here, so a caller must
// not scale it first. The result is the height used.
float Installation::Heading(float x, float* y, float width, std::string_view label,
                            std::string_view title, std::string_view subtitle, float title_size,
                            std::uint32_t title_colour, float gap) {
  const float s = ui::Scale();
  const float top = *y;
  const TextStyle label_style{3, 13, 0.22f};
  ui::DrawText(label_style, {x, *y}, kAccent, ui::ToUpperUtf8(label));
  *y += ui::LineHeight(label_style) + 8 * s;
  *y += ui::WrapText({6, title_size, 0}, {x, *y}, width, 1.0f, title_colour, ui::ToUpperUtf8(title),
                     true);
  *y += gap * s;
  *y += ui::WrapText({0, 16, 0}, {x, *y}, width, 1.55f, Rgba(208, 203, 197), subtitle, true);
  return *y - top;
}

// Draws one frame of the wizard: background tasks are polled first, then the card is laid out and
// the current step fills it. A step that calls SetStep still finishes its own frame, because the
// switch below has already chosen.
void Installation::FirstRunWizard(ImVec2 size) {
  PollWizardTasks();
  const float s = ui::Scale();
  if (host_.draw_backdrop) host_.draw_backdrop(size, wizard_step == Ready ? 0.0f : 0.55f);

  const ImVec2 p = ImGui::GetMainViewport()->Pos;
  const float left = p.x + 56 * s;
  // The scaled 72 and, at the bottom edge, the scaled 52 are rounded to whole pixels before the
  // 32-unit margin is added. At scale 1.1, 79.2 becomes 79 and 57.2 becomes 57.
  const float top = p.y + std::floor(72 * s + 0.5f) + 32 * s;
  // The card is 600 units wide at most and otherwise leaves 56 units free on both sides. At scale
  // 1 a width of 1280 gives 600, and a width of 640 gives 528.
  const float right = left + std::min(size.x - 112 * s, 600 * s);
  const float bottom = p.y + size.y - std::floor(52 * s + 0.5f) - 32 * s;
  const ImRect card(left, top, right, bottom);
  ui::FillRect(card, Rgba(20, 17, 15, 237), 16);
  ui::StrokeRect(card, Rgba(255, 255, 255, 26), 16, 1);
  const float x = left + 36 * s;
  const float width = card.GetWidth() - 72 * s;
  float y = top + 32 * s;
  // The button row is placed from the card's bottom edge, 32 units of padding and 60 of button
  // height, and not from the text. It therefore stays put between steps, and a step can compare
  // its content with this line.
  const float buttons_y = bottom - 32 * s - 60 * s;

  // Both hints are reset each frame and read only while no popup is open, so a press meant for a
  // popup does not also move the wizard behind it. The steps use the two members later in this
  // same frame, so this must come before the switch.
  hint_back_ = hint_x_ = false;
  if (!ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId)) {
    hint_back_ = ui::HintPressed(ui::Back);
    hint_x_ = ui::HintPressed(ui::HintX);
    if (ui::HintPressed(ui::HintY) && host_.open_donation_page) host_.open_donation_page();
  }

  switch (wizard_step) {
    case Welcome:
      WelcomeStep(x, &y, width, buttons_y);
      break;
    case IsoFile:
      IsoFileStep(x, &y, width, buttons_y);
      break;
    case InstallationStep:
      InstallingStep(x, &y, width, buttons_y);
      break;
    default:
      ReadyStep(x, &y, width, buttons_y);
      break;
  }

  if (host_.draw_header_and_footer) host_.draw_header_and_footer(size);
}

// Measures the three rows and the note first, chooses normal or compact spacing from the result,
// and only then draws.
void Installation::WelcomeStep(float x, float* y, float width, float buttons_y) {
  const float s = ui::Scale();
  Heading(x, y, width, Ui(473), Extra(0, 244), Extra(1, 245), 52, kTitleColour, 16);

  // Read once, so that the amount shown and the warning colour agree. Too little space only
  // colours the row's detail; the start button stays usable.
  const std::uint64_t free = FreeSpace();
  struct Row {
    int icon;
    std::string title, detail;
    std::uint32_t detail_colour;
  };
  const Row rows[3] = {
      {17, std::string(Ui(246)), FormatString(Ui(247), kGameTitle), kDimText},
      {18, std::string(Ui(248)), FormatString(Ui(249), kMainProgramName), kDimText},
      {19, std::string(Ui(250)),
       FormatString(Ui(251), GigabytesText(kInstallSpaceEstimate), GigabytesText(free)),
       free < kInstallSpaceEstimate ? Rgba(240, 123, 107) : kDimText},
  };
  const TextStyle title_style{3, 15, 0};
  const TextStyle detail_style{0, 14, 0};
  const TextStyle note_style{0, 13, 0};
  const float lines = ui::LineHeight(title_style) + 2 * s + ui::LineHeight(detail_style);
  // A row is at least as tall as its 40-unit icon chip, even when the two text lines are shorter.
  const float content = std::max(lines, 40 * s);
  const std::string_view note = Ui(252);
  // A measuring pass: the last argument turns drawing off, so position and colour do not matter.
  // Width and line height must match the drawing call below, or the reserved height would be
  // wrong.
  const float note_height = ui::WrapText(note_style, {x, 0}, width, 1.4f, 0, note, false);
  // The height below the heading with normal spacing, which must be kept in step with the drawing
  // below. At scale 1 with content 40 and a note of 36 it is 24 + 3 * 64 + 30 + 6 + 36 + 16 = 304.
  const float normal = 24 * s + 3 * (content + 24 * s) + 30 * s + 6 * s + note_height + 16 * s;
  const bool compact = *y + normal > buttons_y;
  // Compact spacing saves 56 units: 8 before the rows, 6 above and below the content of each of
  // the three rows, and 4 after each row.
  const float before = compact ? 16 * s : 24 * s;
  const float padding = compact ? 6 * s : 12 * s;
  const float between = compact ? 6 * s : 10 * s;

  *y += before;
  for (const Row& row : rows) {
    const float height = 2 * padding + content;
    const ImRect box(x, *y, x + width, *y + height);
    ui::FillRect(box, kRowFill, 10);
    const float chip_x = x + 14 * s;
    const float chip_y = *y + (height - 40 * s) / 2;
    ui::FillRect(ImRect(chip_x, chip_y, chip_x + 40 * s, chip_y + 40 * s), Rgba(46, 26, 14), 8);
    ui::DrawIcon(row.icon, {chip_x + 9 * s, chip_y + 9 * s}, 22, kAccent, 1.8f);
    const float text_x = chip_x + 40 * s + 14 * s;
    const float text_width = box.Max.x - 14 * s - text_x;
    const float text_y = *y + (height - lines) / 2;
    ui::DrawText(title_style, {text_x, text_y}, kTitleColour,
                 ui::Ellipsize(title_style, row.title, text_width));
    ui::DrawText(detail_style, {text_x, text_y + ui::LineHeight(title_style) + 2 * s},
                 row.detail_colour, ui::Ellipsize(detail_style, row.detail, text_width));
    *y += height + between;
  }
  *y += 6 * s;
  ui::WrapText(note_style, {x, *y}, width, 1.4f, Rgba(156, 150, 143), note, true);

  const GlyphButtonStyle primary = PrimaryStyle();
  const std::string start = ui::ToUpperUtf8(Ui(253));
  // A press moves on: the focus request is the next step's, not this button's.
  if (ui::GlyphButton("##start", {x, buttons_y}, primary, start).pressed) {
    SetStep(IsoFile);
  } else {
    FocusRule();
  }
  // The second button starts 14 units after the first one's measured width, so a longer
  // translation pushes it along instead of overlapping it.
  const float quit_x = x + ui::GlyphButtonWidth(primary, start) + 14 * ui::Scale();
  if (ui::GlyphButton("##quit", {quit_x, buttons_y}, SecondaryStyle(), Ui(17)).pressed ||
      hint_back_) {
    SetAction(kPendingClose);
  }
}

// Shows either the rejection card or the drop zone, the latter with a row for an image being
// checked or accepted. Extraction can start only from a valid result.
void Installation::IsoFileStep(float x, float* y, float width, float buttons_y) {
  const float s = ui::Scale();
  Heading(x, y, width, FormatText(Ui(474), {2, 4}), Ui(254), FormatString(Ui(255), kGameTitle), 52,
          kTitleColour, 14);
  *y += 22 * s;

  // While a check is pending, valid and rejected are both false, so an earlier image's verdict is
  // neither shown nor used. With no check and no result all three are false and just the drop zone
  // appears.
  const bool checking = IsoPending();
  const bool valid = !checking && iso_result && iso_result->verdict == IsoCheck::Valid;
  const bool rejected = !checking && iso_result && !valid;
  // The X hint and the buttons in both branches only set this flag. The dialog is opened in one
  // place further down, so a hint and a click in the same frame open it once.
  bool open_dialog = hint_x_;
  const TextStyle name_style{3, 15, 0};
  const TextStyle small_style{0, 14, 0};

  if (rejected) {
    const IsoCheck& check = *iso_result;
    const auto [title, subtitle, detection] = IsoVerdictTexts(check, host_.strings);
    const float column_x = x + 74 * s;
    const float column_width = x + width - 20 * s - column_x;
    const TextStyle title_style{6, 22, 0};
    const TextStyle subtitle_style{0, 15, 0};
    const TextStyle value_style{3, 14, 0};
    const std::string upper = ui::ToUpperUtf8(title);
    // The box is painted before its texts and so needs their height in advance. These two calls
    // must use the same styles, width and line heights as the drawing calls below.
    const float title_height =
        ui::WrapText(title_style, {column_x, 0}, column_width, 1.2f, 0, upper, false);
    const float subtitle_height =
        ui::WrapText(subtitle_style, {column_x, 0}, column_width, 1.45f, 0, subtitle, false);
    const float row_height = ui::LineHeight(value_style);
    const float height =
        18 * s + title_height + 4 * s + subtitle_height + 14 * s + 2 * row_height + 6 * s + 18 * s;
    const ImRect box(x, *y, x + width, *y + height);
    ui::FillRect(box, ui::ScaleAlpha(Rgba(184, 51, 43), 0.16f), 12);
    ui::StrokeRect(box, ui::ScaleAlpha(Rgba(240, 123, 107), 0.55f), 12, 1);
    const ImVec2 mark(x + 40 * s, *y + 38 * s);
    ImGui::GetWindowDrawList()->AddCircleFilled(mark, 20 * s, Rgba(184, 51, 43), 32);
    ui::DrawIcon(33, {mark.x - 10 * s, mark.y - 10 * s}, 20, Rgba(255, 255, 255), 2.6f);
    // Walks down by the same amounts that were summed into height. The facts loop also adds 6
    // units after its second row; that last gap is not part of the box, and *y is set from height
    // instead.
    float ty = *y + 18 * s;
    ty += ui::WrapText(title_style, {column_x, ty}, column_width, 1.2f, kTitleColour, upper, true);
    ty += 4 * s;
    ty += ui::WrapText(subtitle_style, {column_x, ty}, column_width, 1.45f, Rgba(227, 201, 196),
                       subtitle, true);
    ty += 14 * s;
    const std::string file = PathToUtf8(check.path.filename());
    const std::pair<std::string_view, std::string> facts[2] = {{Ui(268), file},
                                                               {Ui(269), detection}};
    for (const auto& [label, value] : facts) {
      ui::DrawText(small_style, {column_x, ty}, kDimText, label);
      // Values start at a fixed column 142 units after the labels, so both line up; a long file
      // name is shortened to what is left of the row.
      const float value_x = column_x + 130 * s + 12 * s;
      ui::DrawText(value_style, {value_x, ty}, kTitleColour,
                   ui::Ellipsize(value_style, value, column_x + column_width - value_x));
      ty += row_height + 6 * s;
    }
    *y += height + 14 * s;
    const GlyphButtonStyle other{1, 'X', {3, 15, 0}, 44, 18, 8, 22, 8};
    const std::string_view other_label = Ui(272);
    if (ui::GlyphButton("##other", {x, *y}, other, other_label).pressed) open_dialog = true;
    FocusRule();
    const float note_x = x + ui::GlyphButtonWidth(other, other_label) + 12 * s;
    ui::DrawText(small_style, {note_x, *y}, kDimText, Ui(273), 44 * s);
  } else {
    const ImRect zone(x, *y, x + width, *y + 150 * s);
    ui::FillRect(zone, Rgba(255, 255, 255, 8), 12);
    ui::DrawDashedRect(zone, Rgba(255, 255, 255, 51), 12, 6, 4);
    const GlyphButtonStyle browse{1, 'X', {3, 14, 0}, 40, 16, 8, 22, 8};
    const std::string_view drag = Ui(256);
    const std::string_view browse_label = Ui(476);
    // The height of icon, text and button with their gaps, used to centre the group in the
    // 150-unit zone. With a text line of 20 at scale 1 it is 110, leaving 20 above and below.
    const float group = 30 * s + 10 * s + ui::LineHeight(name_style) + 10 * s + 40 * s;
    float gy = zone.Min.y + (zone.GetHeight() - group) / 2;
    const float cx = (zone.Min.x + zone.Max.x) / 2;
    ui::DrawIcon(20, {cx - 15 * s, gy}, 30, kDimText, 1.6f);
    gy += 30 * s + 10 * s;
    ui::DrawText(name_style, {cx - ui::MeasureText(name_style, drag).x / 2, gy}, kTitleColour,
                 drag);
    gy += ui::LineHeight(name_style) + 10 * s;
    const float bw = ui::GlyphButtonWidth(browse, browse_label);
    if (ui::GlyphButton("##browse", {cx - bw / 2, gy}, browse, browse_label).pressed) {
      open_dialog = true;
    }
    // With a result at hand the focus belongs to the extract button further down. FocusRule clears
    // the request, so calling it here as well would take the focus away from that button.
    if (!iso_result) FocusRule();
    *y = zone.Max.y;

    if (checking || valid) {
      *y += 12 * s;
      const TextStyle detail_style{0, 13, 0};
      const TextStyle word_style{3, 14, 0};
      const float lines = valid ? ui::LineHeight(name_style) + 2 * s + ui::LineHeight(detail_style)
                                : ui::LineHeight(name_style);
      // Always reserves two text lines, although a pending check shows one, so the box keeps its
      // size when the check ends with a valid image. lines is used only to centre the text.
      const float height =
          2 * 14 * s +
          std::max(ui::LineHeight(name_style) + 2 * s + ui::LineHeight(detail_style), 42 * s);
      const ImRect box(x, *y, x + width, *y + height);
      ui::FillRect(box, kRowFill, 10);
      ui::StrokeRect(box, valid ? ui::ScaleAlpha(kGreen, 0.45f) : Rgba(255, 255, 255, 20), 10, 1);
      const float chip_x = x + 16 * s;
      const float chip_y = *y + (height - 42 * s) / 2;
      ui::FillRect(ImRect(chip_x, chip_y, chip_x + 42 * s, chip_y + 42 * s),
                   Rgba(255, 255, 255, 20), 8);
      ui::DrawIcon(17, {chip_x + 10 * s, chip_y + 10 * s}, 22, Rgba(208, 203, 197), 1.8f);
      const std::string_view word = checking ? Ui(257) : Ui(258);
      const float word_width = ui::MeasureText(word_style, word).x;
      const float word_x = box.Max.x - 16 * s - word_width;
      const float word_y = *y + (height - ui::LineHeight(word_style)) / 2;
      float word_left = word_x;
      if (checking) {
        ui::DrawText(word_style, {word_x, word_y}, Rgba(255, 155, 77), word);
      } else {
        ui::DrawText(word_style, {word_x, word_y}, kGreen, word);
        // Makes room for the 16-unit tick and a 6-unit gap before the word. word_left also limits
        // the file name's width, so the name ends before the tick.
        word_left = word_x - 22 * s;
        ui::DrawIcon(9, {word_left, *y + (height - 16 * s) / 2}, 16, kGreen, 2.6f);
      }
      const float text_x = chip_x + 42 * s + 14 * s;
      const float text_width = word_left - 14 * s - text_x;
      float text_y = *y + (height - lines) / 2;
      if (checking) {
        ui::DrawText(name_style, {text_x, text_y}, kTitleColour,
                     ui::Ellipsize(name_style, iso_name, text_width));
      } else {
        const IsoCheck& check = *iso_result;
        ui::DrawText(name_style, {text_x, text_y}, kTitleColour,
                     ui::Ellipsize(name_style, PathToUtf8(check.path.filename()), text_width));
        text_y += ui::LineHeight(name_style) + 2 * s;
        // The escaped bytes are a middle dot in UTF-8. A size that is not positive is shown as 0,
        // since a negative one cast to unsigned would become an enormous number.
        const std::string detail =
            FormatString(Ui(259), kGameTitle, "USA") + " \xC2\xB7 " +
            GigabytesText(check.size > 0 ? static_cast<std::uint64_t>(check.size) : 0) + " GB";
        ui::DrawText(detail_style, {text_x, text_y}, kDimText,
                     ui::Ellipsize(detail_style, detail, text_width));
      }
      *y = box.Max.y;
    }
    if (!wizard_error.empty()) {
      *y += 12 * s;
      *y +=
          ui::WrapText(small_style, {x, *y}, width, 1.4f, Rgba(240, 123, 107), wizard_error, true);
    }
  }

  // Runs after both branches have drawn, when the references into iso_result are no longer needed.
  // The buttons below work with the valid flag taken at the top.
  if (open_dialog) OpenIsoDialog();

  GlyphButtonStyle extract = PrimaryStyle();
  extract.padding = 30;
  const std::string extract_label = ui::ToUpperUtf8(Ui(261));
  const bool pressed =
      ui::GlyphButton("##extract", {x, buttons_y}, extract, extract_label, valid).pressed;
  // Must stay ahead of the back button, which would otherwise be the last item and get the focus.
  // On a press the request is left for the next step.
  if (valid && !pressed) FocusRule();
  const float back_x = x + ui::GlyphButtonWidth(extract, extract_label) + 14 * s;
  const bool back =
      ui::GlyphButton("##back", {back_x, buttons_y}, SecondaryStyle(), Ui(260)).pressed ||
      hint_back_;
  // Tests valid again, so that starting does not rest on how the button treats its enabled
  // argument. If both actions arrive in one frame, extraction wins over going back.
  if (pressed && valid) {
    StartExtraction();
  } else if (back) {
    SetStep(Welcome);
  }
}

// Draws running, finished and failed extractions with one layout; a state other than Done or
// Failed is shown as running. iso_extraction must exist by the time this step is entered.
void Installation::InstallingStep(float x, float* y, float width, float buttons_y) {
  const float s = ui::Scale();
  // One copy taken under the extraction's lock serves the whole frame, so percentage, file and
  // state belong together even while the worker moves on.
  const InstallStatus st = iso_extraction->Progress();
  const bool done = st.state == InstallStatus::Done;
  const bool failed = st.state == InstallStatus::Failed;
  const std::string label = FormatText(Ui(474), {3, 4});
  if (done) {
    Heading(x, y, width, label, Ui(277), Ui(278), 52, kTitleColour, 14);
  } else if (failed) {
    Heading(x, y, width, label, Ui(284), FormatString(Ui(285), st.error_path, st.error), 52,
            Rgba(240, 123, 107), 14);
  } else {
    Heading(x, y, width, label, Extra(7, 275), Extra(8, 276), 52, kTitleColour, 14);
  }

  *y += 28 * s;
  // A total of 0 counts as no progress instead of dividing by zero.
  const double f = st.total == 0 ? 0.0 : static_cast<double>(st.done) / st.total;
  // 100 is reserved for Done: after the last byte is counted, the worker still has to close the
  // file and move it into place. Until then 99.8 is cut to 99, and so is a full 100. A failed run
  // keeps the value it stopped at.
  const int percent = done ? 100 : std::min(static_cast<int>(100 * f), 99);
  const TextStyle percent_style{6, 88, 0};
  const float box = 0.9f * 88 * s;
  const std::uint32_t accent = failed ? Rgba(240, 123, 107) : kAccent;
  ui::DrawText(percent_style, {x, *y}, accent, FormatText("%d%%", {percent}), box);

  std::string time_text = "\xE2\x80\x94";
  // Without a usable rate the dash above stays. Requiring total to exceed done also keeps the
  // unsigned subtraction from wrapping round.
  if (rate > 1 && st.total > st.done) {
    // Rounded to the nearest second: 3,000,000,000 bytes left at a rate of 40,000,000 give 75,
    // shown as "01:15". Hours are not split off, so 3700 seconds read "61:40".
    const auto secs = static_cast<long long>(static_cast<double>(st.total - st.done) / rate + 0.5);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", secs / 60, secs % 60);
    time_text = buffer;
  }
  const TextStyle time_style{0, 14, 0};
  const std::string line = done ? std::string(Ui(477)) : FormatString(Ui(279), time_text);
  // Both baselines on one line: the percentage's within its box, the time's below its top.
  const float percent_baseline =
      *y + (box - ui::LineHeight(percent_style)) / 2 + 88 * s * ui::BaselineFactor(6);
  const float time_y = percent_baseline - 14 * s * ui::BaselineFactor(0);
  ui::DrawText(time_style, {x + width - ui::MeasureText(time_style, line).x, time_y}, kDimText,
               line);

  *y += box + 14 * s;
  ui::DrawProgressBar(ImRect(x, *y, x + width, *y + 14 * s), done ? 1.0f : static_cast<float>(f),
                      Rgba(255, 255, 255, 26), accent);
  *y += 14 * s + 18 * s;

  const TextStyle file_label_style{3, 12, 0.1f};
  const TextStyle file_style{0, 14, 0};
  const float file_height =
      12 * s + ui::LineHeight(file_label_style) + 3 * s + ui::LineHeight(file_style) + 12 * s;
  const ImRect file_box(x, *y, x + width, *y + file_height);
  ui::FillRect(file_box, kRowFill, 10);
  ui::DrawText(file_label_style, {x + 14 * s, *y + 12 * s}, Rgba(156, 150, 143),
               ui::ToUpperUtf8(Ui(280)));
  // The file name is also empty at the start of a run, before the worker reaches its first file;
  // the dash keeps the row from looking blank.
  const std::string file = done || st.file.empty() ? std::string("\xE2\x80\x94") : st.file;
  ui::DrawText(file_style, {x + 14 * s, *y + 12 * s + ui::LineHeight(file_label_style) + 3 * s},
               Rgba(208, 203, 197), ui::Ellipsize(file_style, file, width - 28 * s));
  *y = file_box.Max.y + 14 * s;
  ui::DrawIcon(9, {x, *y}, 16, kGreen, 2.6f);
  ui::DrawText(time_style, {x + 24 * s, *y}, kDimText, FormatString(Ui(281), kGameTitle), 16 * s);

  if (done) {
    const GlyphButtonStyle primary = PrimaryStyle();
    if (ui::GlyphButton("##continue", {x, buttons_y}, primary, ui::ToUpperUtf8(Ui(283))).pressed) {
      SetStep(Ready);
    } else {
      FocusRule();
    }
    // Reached in each frame that shows the finished state, so the load is requested only as long
    // as the host says it has not been. Both callbacks are optional and must be set for this to
    // happen.
    if (host_.achievements_requested && host_.load_achievements &&
        !host_.achievements_requested()) {
      host_.load_achievements();
    }
  } else if (failed) {
    // The worker records the failure before it undoes its files, so it may still be busy while
    // this is shown. A new Start on the same object joins it first, so a quick retry waits for the
    // undo.
    GlyphButtonStyle back = SecondaryStyle();
    back.glyph = 'B';
    const bool pressed = ui::GlyphButton("##back", {x, buttons_y}, back, Ui(260)).pressed;
    FocusRule();
    if (pressed || hint_back_) SetStep(IsoFile);
  } else {
    // FocusRule is not called while the extraction runs, so a focus request still open is kept for
    // the button of the finished or failed state.
    const GlyphButtonStyle cancel{2, 'B', {3, 16, 0}, 60, 24, 10, 24, 10};
    const bool pressed = ui::GlyphButton("##cancel", {x, buttons_y}, cancel, Ui(282)).pressed;
    if (pressed || hint_back_) {
      // Joins the worker on the UI thread: this frame lasts until the current block and the undo
      // are through, and only then does the step change.
      iso_extraction->Cancel();
      SetStep(IsoFile);
    }
  }
}

// The last step offers playing or the video settings, and it does not react to the back hint.
void Installation::ReadyStep(float x, float* y, float width, float buttons_y) {
  const float s = ui::Scale();
  const ImVec2 centre(x + 32 * s, *y + 32 * s);
  ImGui::GetWindowDrawList()->AddCircleFilled(centre, 32 * s, kAccent, 48);
  ui::DrawIcon(9, {centre.x - 16 * s, centre.y - 16 * s}, 32, Rgba(26, 11, 2), 2.8f);
  *y += 64 * s + 22 * s;
  Heading(x, y, width, Ui(475), Extra(4, 286), Extra(5, 287), 56, kTitleColour, 16);
  *y += 16 * s;
  const TextStyle note_style{0, 14, 0};
  const std::string_view note = Ui(288);
  // Measured with the box's inner width, 14 units less on each side, exactly as it is drawn below.
  // The box then adds 12 units above and 12 below.
  const float note_height = ui::WrapText(note_style, {0, 0}, width - 28 * s, 1.45f, 0, note, false);
  ui::FillRect(ImRect(x, *y, x + width, *y + note_height + 24 * s), kRowFill, 10);
  ui::WrapText(note_style, {x + 14 * s, *y + 12 * s}, width - 28 * s, 1.45f, kDimText, note, true);

  GlyphButtonStyle play = PrimaryStyle();
  play.text = {6, 24, 0.06f};
  play.padding = 40;
  const std::string play_label = ui::ToUpperUtf8(Ui(18));
  if (ui::GlyphButton("##play", {x, buttons_y}, play, play_label).pressed) {
    // Play is requested only when the host reports a current profile. Without one, or without the
    // callback, the press just closes the wizard.
    if (host_.has_current_profile && host_.has_current_profile()) {
      SetAction(kPendingPlay);
    } else {
      wizard_open = false;
    }
  }
  // Has to run before the review button is submitted, so that the focus lands on play.
  FocusRule();
  GlyphButtonStyle review = SecondaryStyle();
  review.glyph = 'X';
  review.padding = 22;
  const float review_x = x + ui::GlyphButtonWidth(play, play_label) + 14 * s;
  if (ui::GlyphButton("##review", {review_x, buttons_y}, review, Ui(289)).pressed || hint_x_) {
    // Closed whether or not the host can change pages; without go_to_page this button simply
    // leaves the wizard.
    wizard_open = false;
    if (host_.go_to_page) host_.go_to_page(kVideoSettingsPage, false);
  }
}

}  // namespace launcher
