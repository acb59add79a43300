// The content page: the left panel with its help, drop zone and buttons, the right panel with
// the installed packages and their Remove buttons, and a removal's follow-up.
#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>

#include "launcher/app/text_format.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_strings.h"
#include "launcher/app/ui_text.h"
#include "launcher/install/draw_helpers.h"
#include "launcher/install/installation.h"
#include "launcher/install/user_data.h"

namespace launcher {

namespace {

using namespace install_draw;
using ui::TextStyle;

constexpr std::uint32_t kPanelFill = Hex(0x14110F, 237);
constexpr char kNoteIcon[] =
    "<path d='M9 18V5l11-2v13'/><circle cx='6' cy='18' r='3'/><circle cx='17' cy='16' r='3'/>";

// Whose drop zone state the page shows, first match wins.
enum class Zone {
  // Tested before everything else, because a running install outranks the results of an earlier
  // search or run.
  kInstalling,
  kSearching,
  kInstalled,
  // The last search returned no package. It is tested after kInstalled, so the success message of
  // a finished run stays even when the found list is empty.
  kNothingFound,
  // A search found packages but no run is installing or finished.
  kNothingToInstall,
  // A run finished with an installed count of 0, whether packages failed or not.
  kNoneInstalled,
  kWaiting
};

}  // namespace

// Writes sizes in binary units: whole MB below 1 GiB, from there GB with one decimal. Anything
// that would round below 1 MB is raised to it, so 0 bytes reads "1 MB". 1,610,612,736 bytes give
// "1.5 GB", or "1,5 GB" where the interface text supplies a comma.
std::string Installation::SizeText(std::uint64_t bytes) const {
  char buffer[32];
  if (bytes < (1ull << 30)) {
    std::snprintf(buffer, sizeof buffer, "%.0f MB",
                  std::max(static_cast<double>(bytes) / 1048576.0, 1.0));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f GB", static_cast<double>(bytes) / 1073741824.0);
  }
  std::string text = buffer;
  const std::string_view mark = Ui(kDecimalMarkEntry);
  // Only the first byte of the entry is used, so the decimal mark has to be a single-byte
  // character. An empty entry keeps the point that snprintf wrote.
  if (!mark.empty()) std::replace(text.begin(), text.end(), '.', mark.front());
  return text;
}

// Draws the page and handles its input in the same pass, once per frame. All sizes are multiplied
// by the interface scale `s`. The left panel comes first, then the installed list, and a confirmed
// removal is carried out only after the list has been drawn. With no installed package the method
// returns early, before the scroll area.
void Installation::DlcPage(const ImRect& area) {
  const float s = ui::Scale();
  const float x0 = area.Min.x, y0 = area.Min.y, x1 = area.Max.x, y1 = area.Max.y;
  // The flag keeps the page from starting another folder listing on every frame.
  if (!dlc_listing_requested) RefreshInstalledDlc();

  ui::DrawText({6, 40, 0}, {x0 + 40 * s, y0 + 24 * s}, kText, ui::ToUpperUtf8(Ui(304)), 40 * s);
  const TextStyle subtitle_style{0, 15, 0};
  const float subtitle_y = y0 + 24 * s + 40 * s + 8 * s;
  ui::DrawText(subtitle_style, {x0 + 40 * s, subtitle_y}, kSoftText, Ui(305));

  const float panel_top = subtitle_y + ui::LineHeight(subtitle_style) + 18 * s;
  const float panel_bottom = y1 - 20 * s;
  const ImRect left(x0 + 40 * s, panel_top, x0 + 40 * s + 520 * s, panel_bottom);
  const ImRect right(left.Max.x + 20 * s, panel_top, x1 - 40 * s, panel_bottom);

  // The status is taken once, so the zone, the progress bar and the buttons of one frame agree
  // with each other while the worker goes on.
  const DlcInstallStatus st = dlc_worker->Status();
  const bool installing = st.state == DlcInstallStatus::Installing;
  const bool finished = st.state == DlcInstallStatus::Finished;
  // Either kind of background work shows the spinner and locks out choosing another folder, both
  // by the button and by the A shortcut.
  const bool busy = installing || dlc_search.valid();
  Zone zone_state = Zone::kWaiting;
  // The order decides the message. For example, a finished run with 0 installed and 2 failed,
  // after a search that found packages, falls through the kInstalled and kNothingFound tests, is
  // kept out of kNothingToInstall by `finished`, and ends as kNoneInstalled.
  if (installing) {
    zone_state = Zone::kInstalling;
  } else if (dlc_search.valid()) {
    zone_state = Zone::kSearching;
  } else if (finished && st.installed > 0) {
    zone_state = Zone::kInstalled;
  } else if (dlc_found && dlc_found->empty()) {
    zone_state = Zone::kNothingFound;
  } else if (dlc_found && !finished) {
    zone_state = Zone::kNothingToInstall;
  } else if (finished) {
    zone_state = Zone::kNoneInstalled;
  }

  // The left panel.
  ui::FillRect(left, kPanelFill, 14);
  ui::StrokeRect(left, Rgba(255, 255, 255, 26), 14, 1);
  const float L = left.Min.x, T = left.Min.y;
  const ImRect icon_box(L + 24 * s, T + 24 * s, L + 76 * s, T + 76 * s);
  ui::FillRect(icon_box, Hex(0x2E1A0E), 12);
  ui::DrawIcon(28, {icon_box.Min.x + 13 * s, icon_box.Min.y + 13 * s}, 26, kAccent, 1.8f);
  ui::DrawText({6, 24, 0}, {icon_box.Max.x + 14 * s, icon_box.Min.y}, kText,
               ui::ToUpperUtf8(Ui(306)), 52 * s);
  const float help_y = icon_box.Max.y + 16 * s;
  // WrapText both draws the help and returns its height, and the drop zone starts below that
  // height.
  const float help_height = ui::WrapText({0, 15, 0}, {L + 24 * s, help_y}, left.GetWidth() - 48 * s,
                                         1.55f, kSoftText, Ui(307), true);
  // The button row is anchored to the bottom of the panel. The drop zone gets what remains between
  // help and row, so a longer translation of the help makes the zone shorter.
  const float row_top = left.Max.y - 24 * s - 52 * s;
  const ImRect zone(L + 24 * s, help_y + help_height + 16 * s, left.Max.x - 24 * s,
                    row_top - 16 * s);

  // The drop zone.
  std::string failure_line;
  // Collected for every finished run, because a run can install some packages and fail on others.
  // The line later takes the place of the state's own second line.
  if (finished && !st.failed.empty()) {
    std::string names;
    for (const std::string& name : st.failed) names += (names.empty() ? "" : ", ") + name;
    failure_line = FormatString(Ui(310), names);
  }
  std::uint32_t symbol_colour = kDimText;
  int icon = 20;
  std::string title, second;
  bool tinted = true;
  switch (zone_state) {
    case Zone::kInstalling:
      // `index` counts from 0, so the first of three packages is passed as 1 and 3.
      title = FormatText(
          Ui(414),
          {st.current, static_cast<long long>(st.index + 1), static_cast<long long>(st.total)},
          511);
      second = dlc_folder;
      symbol_colour = kAccent;
      break;
    case Zone::kSearching:
      title = Ui(413), second = dlc_folder, symbol_colour = kAccent;
      break;
    case Zone::kInstalled:
      // A partly failed run still counts as installed here, but its symbol turns red.
      icon = st.failed.empty() ? 9 : 21;
      symbol_colour = st.failed.empty() ? kGreen : kRed;
      title = st.installed == 1 ? std::string(Ui(415))
                                : FormatText(Ui(416), {static_cast<long long>(st.installed)}, 95);
      second = Ui(417);
      break;
    case Zone::kNothingFound:
      icon = 21, title = Ui(418), second = dlc_folder, tinted = false;
      break;
    case Zone::kNothingToInstall:
      icon = 9, symbol_colour = kGreen, title = Ui(419), second = dlc_folder;
      break;
    case Zone::kNoneInstalled:
      // A finished run without installs and without failures shares the waiting texts and differs
      // from kWaiting by its green symbol and tint.
      icon = st.failed.empty() ? 9 : 21;
      symbol_colour = st.failed.empty() ? kGreen : kRed;
      title = Ui(411), second = Ui(412);
      break;
    case Zone::kWaiting:
      title = Ui(411), second = Ui(412), tinted = false;
      break;
  }
  const bool failure_shown = !failure_line.empty();
  if (failure_shown) second = failure_line;
  // A tinted zone takes 60% and 8% of the symbol colour for outline and fill. Otherwise both are
  // faint white, with alpha 51 of 255 (20%) and 8 of 255 (about 3%).
  const std::uint32_t outline =
      tinted ? ui::ScaleAlpha(symbol_colour, 0.6f) : Rgba(255, 255, 255, 51);
  const std::uint32_t fill = tinted ? ui::ScaleAlpha(symbol_colour, 0.08f) : Rgba(255, 255, 255, 8);
  ui::FillRect(zone, fill, 12);
  ui::DrawDashedRect(zone, outline, 12, 6, 4);
  // A second outline one scaled unit further in, with the radius reduced from 12 to 11 to stay
  // concentric, thickens the dashed line.
  ui::DrawDashedRect(ImRect(zone.Min.x + s, zone.Min.y + s, zone.Max.x - s, zone.Max.y - s),
                     outline, 11, 6, 4);
  const TextStyle title_style{3, 15, 0};
  const TextStyle second_style{0, 13, 0};
  // Height of symbol, title and second line with their gaps, used to centre the three as one
  // block. The 40 in the text positions below is the symbol's 30 plus the first gap of 10, so
  // these numbers must change together.
  const float block =
      30 * s + 10 * s + ui::LineHeight(title_style) + 10 * s + ui::LineHeight(second_style);
  const float cx = (zone.Min.x + zone.Max.x) / 2;
  const float top = zone.Min.y + (zone.GetHeight() - block) / 2;
  if (busy) {
    const float t = static_cast<float>(ImGui::GetTime());
    // The start angle advances by 5 radians a second, one turn in about 1.26 seconds, while the
    // arc keeps a length of 4.7 radians, roughly three quarters of a circle. Its centre is the
    // middle of the 30-unit symbol slot.
    Arc({cx, top + 15 * s}, 11 * s, 5 * t, 5 * t + 4.7f, 32, kAccent, 2.4f * s);
  } else {
    ui::DrawIcon(icon, {cx - 15 * s, top}, 30, symbol_colour, icon == 9 ? 2.6f : 1.6f);
  }
  const float text_width = zone.GetWidth() - 32 * s;
  // The text is cut before it is measured, so that the shortened line is the one being centred.
  const std::string title_cut = ui::Ellipsize(title_style, title, text_width);
  ui::DrawText(title_style, {cx - ui::MeasureText(title_style, title_cut).x / 2, top + 40 * s},
               kText, title_cut);
  const std::string second_cut = ui::Ellipsize(second_style, second, text_width);
  ui::DrawText(second_style,
               {cx - ui::MeasureText(second_style, second_cut).x / 2,
                top + 40 * s + ui::LineHeight(title_style) + 10 * s},
               failure_shown ? kRed : kDimText, second_cut);
  // The total can still be 0 while installing; the test avoids dividing by it.
  if (installing && st.bytes_total != 0) {
    ui::DrawProgressBar(
        ImRect(zone.Min.x + 24 * s, zone.Max.y - 20 * s, zone.Max.x - 24 * s, zone.Max.y - 14 * s),
        static_cast<float>(static_cast<double>(st.bytes_done) / st.bytes_total),
        Rgba(255, 255, 255, 31), kAccent);
  }

  // The choose button.
  const TextStyle choose_style{6, 18, 0.05f};
  const std::string choose_label = ui::ToUpperUtf8(Ui(308));
  const float choose_width = 22 * s + ui::GlyphWidth(ui::Confirm, 24) + 10 * s +
                             ui::MeasureText(choose_style, choose_label).x + 22 * s;
  const ImRect choose(L + 24 * s, row_top, L + 24 * s + choose_width, row_top + 52 * s);
  const ui::ItemState choose_state = ui::Interact("##dlc_choose", choose, !busy);
  std::uint32_t choose_fill = choose_state.hovered ? ui::Lighten(kAccent) : kAccent;
  if (busy) choose_fill = ui::ScaleAlpha(choose_fill, 0.6f);
  ui::FillRect(choose, choose_fill, 10);
  const float chip_x = choose.Min.x + 22 * s;
  ui::DrawGlyph(ui::Confirm, {chip_x, row_top + 26 * s - 12 * s}, 24, true);
  ui::DrawText(choose_style, {chip_x + ui::GlyphWidth(ui::Confirm, 24) + 10 * s, row_top},
               kOnAccent, choose_label, 52 * s);
  if (choose_state.focused) ui::DrawFocusRing(choose, 10);
  // GetItemID returns the item submitted last, so this has to stand after the choose button's
  // Interact and before that of the open button.
  if (host_.page_focus_item) *host_.page_focus_item = ImGui::GetItemID();
  if (choose_state.pressed) ChooseDlcFolder();

  // The open button.
  const TextStyle open_style{3, 15, 0};
  const std::string_view open_label = Ui(309);
  const float open_width =
      18 * s + ui::MeasureText(open_style, open_label).x + 8 * s + 16 * s + 18 * s;
  const ImRect open(choose.Max.x + 12 * s, row_top, choose.Max.x + 12 * s + open_width,
                    row_top + 52 * s);
  const ui::ItemState open_state = ui::Interact("##dlc_open", open, true);
  const std::uint32_t open_fill = Hex(0x0B0908, 179);
  ui::FillRect(open, open_state.hovered ? ui::Lighten(open_fill) : open_fill, 10);
  ui::StrokeRect(open, Rgba(255, 255, 255, 46), 10, 1);
  ui::DrawText(open_style, {open.Min.x + 18 * s, row_top}, kText, open_label, 52 * s);
  ui::DrawIcon(10, {open.Max.x - 18 * s - 16 * s, row_top + 26 * s - 8 * s}, 16, kText, 2.2f);
  if (open_state.focused) ui::DrawFocusRing(open, 10);
  if (open_state.pressed) {
    const std::filesystem::path folder = InstalledContentFolder(host_.game_folder);
    // The folder may not exist before the first install, so it is created first. With the
    // error_code overload a failure does not throw, and the folder is handed to the host either
    // way.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (host_.open_folder) host_.open_folder(folder);
  }

  // A: choose a folder from anywhere on the page while nothing holds the focus.
  if (!choose_state.focused && !open_state.focused && !busy &&
      !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId) && ImGui::GetFocusID() == 0 &&
      ImGui::IsKeyPressed(ImGuiKey_GamepadFaceDown, false)) {
    // A focused button is left to answer A itself, and an open popup keeps the press for itself.
    // The `false` in the key test turns off key repeat, so holding A does not choose again and
    // again.
    ChooseDlcFolder();
  }

  // The right panel.
  ui::FillRect(right, kPanelFill, 14);
  ui::StrokeRect(right, Rgba(255, 255, 255, 20), 14, 1);
  const float R = right.Min.x, RT = right.Min.y;
  const TextStyle heading_style{6, 24, 0};
  ui::DrawText(heading_style, {R + 24 * s, RT + 24 * s}, kText, ui::ToUpperUtf8(Ui(311)));
  // Before the first listing has arrived there is no list, which counts as 0 packages.
  const size_t count = dlc_installed ? dlc_installed->size() : 0;
  const std::string count_text =
      count == 1 ? std::string(Ui(421)) : FormatText(Ui(422), {static_cast<long long>(count)}, 63);
  const TextStyle count_style{0, 14, 0};
  ui::DrawText(count_style,
               {right.Max.x - 24 * s - ui::MeasureText(count_style, count_text).x,
                RT + 24 * s + 24 * s * 1.193f - 14 * s * 1.024f},
               kDimText, count_text);
  const ImRect list_area(R + 24 * s, RT + 24 * s + ui::LineHeight(heading_style) + 14 * s,
                         right.Max.x - 24 * s, right.Max.y - 24 * s);

  if (count == 0) {
    const TextStyle first_style{3, 16, 0};
    const bool listing = dlc_listing.valid();
    const std::string first = listing ? std::string("\xE2\x80\xA6") : std::string(Ui(423));
    // The height of both lines is reserved even while only the ellipsis is shown, so the first
    // line does not jump when the listing ends.
    const float block_height = ui::LineHeight(first_style) + 6 * s + ui::LineHeight(count_style);
    const float by = list_area.Min.y + (list_area.GetHeight() - block_height) / 2;
    const float lcx = (list_area.Min.x + list_area.Max.x) / 2;
    ui::DrawText(first_style, {lcx - ui::MeasureText(first_style, first).x / 2, by}, kSoftText,
                 first);
    if (!listing) {
      const std::string_view line = Ui(424);
      ui::DrawText(count_style,
                   {lcx - ui::MeasureText(count_style, line).x / 2,
                    by + ui::LineHeight(first_style) + 6 * s},
                   kDimText, line);
    }
    return;
  }

  // Filled by a confirmed press inside the loop and acted on after it: the loop holds references
  // into `dlc_installed`, which a refresh may replace.
  std::string to_remove;
  ui::BeginScrollArea("##dlc_installed", list_area);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  // With a scroll bar showing, the rows give up 12 units so that their Remove buttons do not lie
  // beneath it.
  const bool scrolling = ImGui::GetCurrentWindow()->ScrollbarY;
  const float w = list_area.GetWidth() - (scrolling ? 12 * s : 0);
  float y = p0.y;
  // Only a running install blocks removal; a running search does not.
  const bool remove_enabled = !installing;
  const TextStyle remove_style{3, 14, 0};
  const TextStyle name_style{3, 16, 0};
  const TextStyle size_style{0, 13, 0};
  const TextStyle badge_style{3, 11, 0.06f};
  for (size_t i = 0; i < dlc_installed->size(); ++i) {
    const InstalledDlc& package = (*dlc_installed)[i];
    const bool is_new = dlc_new.count(package.folder_name) != 0;
    // Removal takes two presses: the first arms the row, the second confirms. One name is
    // remembered, so arming another row disarms the previous one. Using the folder name instead of
    // the row index keeps the right package armed when the list is refreshed.
    const bool armed = dlc_remove_armed == package.folder_name;
    const ImRect row(p0.x, y, p0.x + w, y + 68 * s);
    ui::FillRect(row, is_new ? ui::ScaleAlpha(kAccent, 0.08f) : Rgba(255, 255, 255, 10), 10);
    ui::StrokeRect(row, Rgba(255, 255, 255, 20), 10, 1);
    const ImRect note_box(row.Min.x + 14 * s, row.Min.y + 12 * s, row.Min.x + 58 * s,
                          row.Max.y - 12 * s);
    ui::FillRect(note_box, Hex(0x2E1A0E), 8);
    ui::DrawPathIcon("note", kNoteIcon, {note_box.Min.x + 11 * s, note_box.Min.y + 11 * s}, 22,
                     kAccent, 1.8f);

    const std::string_view label = armed ? Ui(313) : Ui(312);
    // The armed and unarmed labels differ in width, so the button is measured for each row and
    // grows leftwards from a fixed right edge.
    const float bw = 14 * s + 16 * s + 8 * s + ui::MeasureText(remove_style, label).x + 14 * s;
    const float bx = row.Max.x - 12 * s - bw;
    const float bcy = (row.Min.y + row.Max.y) / 2;
    const ImRect button(bx, bcy - 20 * s, bx + bw, bcy + 20 * s);
    // The rows share the label "##remove"; the pushed index gives each button an ImGui id of its
    // own.
    ImGui::PushID(static_cast<int>(i));
    const ui::ItemState state = ui::Interact("##remove", button, remove_enabled);
    ImGui::PopID();
    const std::uint32_t base = armed ? kAccent : Hex(0x0B0908, 179);
    ui::FillRect(button, state.hovered ? ui::Lighten(base) : base, 8);
    ui::StrokeRect(button, armed ? kAccent : Rgba(255, 255, 255, 41), 8, 1);
    const std::uint32_t content = armed ? kOnAccent : kText;
    ui::DrawIcon(29, {button.Min.x + 14 * s, bcy - 8 * s}, 16, content, 2);
    ui::DrawText(remove_style, {button.Min.x + 38 * s, button.Min.y}, content, label, 40 * s);
    if (state.focused) ui::DrawFocusRing(button, 8);
    if (state.pressed) {
      if (armed) {
        to_remove = package.folder_name;
      } else {
        dlc_remove_armed = package.folder_name;
      }
    }

    // Right edge left for the package name. A badge moves it further left, and the name is then
    // shortened to the space between `tx` and this edge.
    float limit = button.Min.x - 14 * s;
    if (is_new) {
      const std::string badge = ui::ToUpperUtf8(Ui(420));
      const float badge_width = ui::MeasureText(badge_style, badge).x + 16 * s;
      const ImRect badge_box(limit - badge_width, bcy - 10 * s, limit, bcy + 10 * s);
      ui::FillRect(badge_box, kAccent, 4);
      ui::DrawText(badge_style, {badge_box.Min.x + 8 * s, badge_box.Min.y}, kOnAccent, badge,
                   20 * s);
      limit = badge_box.Min.x - 14 * s;
    }
    const float tx = note_box.Max.x + 14 * s;
    const float text_block = ui::LineHeight(name_style) + 2 * s + ui::LineHeight(size_style);
    const float ty = row.Min.y + (row.GetHeight() - text_block) / 2;
    ui::DrawText(name_style, {tx, ty}, kText,
                 ui::Ellipsize(name_style, package.display_name, limit - tx));
    ui::DrawText(size_style, {tx, ty + ui::LineHeight(name_style) + 2 * s}, kDimText,
                 SizeText(package.size));
    y += 68 * s + 8 * s;
  }
  // The rows were placed by absolute coordinates, so one item covering them all tells ImGui how
  // tall the content is. Three rows at scale 1 give 3 * (68 + 8) = 228 units.
  ImGui::SetCursorScreenPos(p0);
  ImGui::Dummy({w, y - p0.y});
  ui::EndScrollArea();

  if (!to_remove.empty()) {
    // The removal comes before the refresh so that the new listing reads the folder afterwards.
    // The armed and new marks go too, or a package later installed under the same folder name
    // would inherit them.
    RemoveInstalledDlc(host_.game_folder, to_remove);
    dlc_remove_armed.clear();
    dlc_new.erase(to_remove);
    RefreshInstalledDlc();
    if (dlc_found) {
      // Found packages carry their installed flag from the search, so it is corrected here. The
      // loop does not stop at the first match, because several found files in different folders
      // can share one name.
      for (DlcPackage& package : *dlc_found) {
        if (package.file_name == to_remove) package.installed = false;
      }
    }
  }
}

}  // namespace launcher
