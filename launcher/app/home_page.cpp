/*
 * Draws the home page from a HomeView and writes what the user pressed back into the same
 * HomeView. DrawHomePage is the entry: it stacks the right column's cards from the top, then draws
 * the one notice that applies, then lays out title and buttons from the bottom. What to say is
 * decided in functions that draw nothing, such as SettingsChips, ChooseHomeNotice and
 * DecideHomeUpdateTexts, and the drawing functions only place the result. Translated texts are
 * looked up by index through Entry, and layout lengths are design units multiplied by ui::Scale().
 */
#include "launcher/app/home_page.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"
#include "launcher/app/versions.h"

namespace launcher {

// Interaction comes before drawing because the fill colour depends on the hover state. A card that
// is not interactive keeps the default state and gets no arrow icon beside its title.
bool HomeCard(const char* id, const ImRect& rect, const char* title, bool interactive) {
  ui::ItemState state;
  if (interactive) state = ui::Interact(id, rect, true);
  const uint32_t fill = state.hovered ? ui::Lighten(0xED0F1114) : 0xED0F1114;
  ui::FillRect(rect, fill, 12);
  ui::StrokeRect(rect, 0x14FFFFFF, 12, 1);
  if (title) {
    const float s = ui::Scale();
    const ui::TextStyle style{3, 12, 0.12f};
    ui::DrawText(style, {rect.Min.x + 20 * s, rect.Min.y + 18 * s}, 0xFFA6ACB2, title);
    if (interactive) {
      const float line = ui::LineHeight(style);
      // The icon is 16 units high, so half of what the title line has left over centres it on that
      // line.
      ui::DrawIcon(41, {rect.Max.x - 20 * s - 16 * s, rect.Min.y + 18 * s + (line - 16 * s) / 2},
                   16, 0xFFA6ACB2, 2, false);
    }
  }
  // Drawn last so that the fill and border do not cover it.
  if (state.focused) ui::DrawFocusRing(rect, 12);
  return state.pressed;
}

std::vector<std::string> SettingsChips(const Options& options, Size output,
                                       const std::array<std::string_view, 3>& display_modes) {
  std::vector<std::string> chips;
  chips.push_back(std::to_string(output.width) + " \xC3\x97 " + std::to_string(output.height));
  // The test also keeps the index inside the three labels; any other mode simply gets no chip.
  if (options.display_mode >= 0 && options.display_mode <= 2) {
    chips.emplace_back(display_modes[static_cast<size_t>(options.display_mode)]);
  }
  chips.emplace_back(options.dudovu_z_orovorad ? "DudovuZOrovorad" : "Xenos");
  // The choices are searched because the chip shows the choice's own number, not the stored
  // frame_rate. A rate that is not among the choices gets no chip.
  for (const FrameRateChoice& choice : FrameRateChoices(Monitor{}, true)) {
    if (choice.frame_rate == options.frame_rate) {
      chips.push_back(std::to_string(choice.shown) + " FPS");
      break;
    }
  }
  // Scaling and antialiasing chips appear only with this renderer; with the other one the list
  // ends at the frame rate.
  if (options.dudovu_z_orovorad) {
    switch (options.scaling) {
      case kFsr3:
        chips.emplace_back("FSR 3.1");
        break;
      case kDlss:
        chips.emplace_back(options.upscaling_quality == 0 ? "DLAA" : "DLSS");
        break;
      case kFsr1:
        chips.emplace_back("FSR 1");
        break;
      case kNis:
        chips.emplace_back("NIS");
        break;
      default:
        break;
    }
    // Antialiasing is named only beside these three scalings. With kFsr1 and antialiasing 0 the
    // chips end in "FSR 1", "SMAA"; with kBilinear the antialiasing chip stands alone, and with
    // kFsr3 or kDlss there is none.
    if (options.scaling == kBilinear || options.scaling == kFsr1 || options.scaling == kNis) {
      if (options.antialiasing == 0) chips.emplace_back("SMAA");
      if (options.antialiasing == 1) chips.emplace_back("FXAA");
    }
  }
  return chips;
}

// With left 0, right 100, height 20 and gap 6, widths 40, 50 and 30 give x ranges 0-40 and 46-96.
// The third would reach 132, so it goes to x 0, y 26.
std::vector<ImRect> FlowChips(std::span<const float> widths, float left, float right, float height,
                              float gap) {
  std::vector<ImRect> rects;
  float x = left, y = 0;
  // True only for the very first chip, since a wrap places its chip in the same pass. Without it a
  // first chip wider than the row would leave an empty row above itself.
  bool first_of_row = true;
  for (float w : widths) {
    if (!first_of_row && x + w > right) {
      x = left;
      y += height + gap;
    }
    rects.emplace_back(x, y, x + w, y + height);
    x += w + gap;
    first_of_row = false;
  }
  return rects;
}

std::string_view ReleaseVersionText(std::string_view tag) {
  // "v1.2" becomes "1.2", while a lone "v" stays as it is. The result is a view into the caller's
  // text, which must outlive it.
  if (tag.size() >= 2 && (tag[0] == 'v' || tag[0] == 'V')) tag.remove_prefix(1);
  return tag;
}

std::string ExitCodeText(uint32_t code) {
  // The longest result is "0xFFFFFFFF", ten characters and the terminator.
  char text[16];
  if (code < 0x10000) {
    std::snprintf(text, sizeof text, "%u", code);
  } else {
    std::snprintf(text, sizeof text, "0x%08X", code);
  }
  return text;
}

// The order is the priority: a nonzero exit code hides a store notice, which in turn hides the
// update notice.
HomeNoticeKind ChooseHomeNotice(uint32_t last_exit_code, std::string_view store_notice,
                                std::string_view updated_from) {
  if (last_exit_code != 0) return HomeNoticeKind::kGameError;
  if (!store_notice.empty()) return HomeNoticeKind::kStoreNotice;
  if (!updated_from.empty()) return HomeNoticeKind::kUpdated;
  return HomeNoticeKind::kNone;
}

}  // namespace launcher

namespace launcher {
namespace {

// An index outside the table or a null entry gives "", so callers can measure, draw or convert the
// result without a check.
const char* Entry(const HomeView& view, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= view.strings.size()) return "";
  const char* text = view.strings[static_cast<size_t>(index)];
  return text ? text : "";
}

// The format with its "%s" placeholders filled in order, cut at a character boundary.
std::string Fill(std::string_view format, std::initializer_list<std::string_view> values,
                 size_t max_bytes) {
  std::string out;
  auto value = values.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      // A placeholder without a value vanishes and surplus values are ignored: "%s of %s" with
      // only "3" gives "3 of ". Inserted values are not scanned again, so a "%s" inside a release
      // tag stays plain text.
      if (value != values.end()) out += *value++;
      ++i;
    } else {
      out += format[i];
    }
  }
  if (out.size() > max_bytes) {
    // out[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut
    // moves back, so no character is split: "abc×" is five bytes, and a limit of 4 falls inside
    // the "×" and leaves "abc".
    size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

// The height is summed before anything is drawn, because HomeCard needs the whole rectangle first.
// It is the same whether or not there are achievements to show, so the cards below do not move
// when they are read.
float AchievementsCard(HomeView& view, float left, float right, float top) {
  const float s = ui::Scale();
  const ui::TextStyle title{3, 12, 0.12f};
  const ui::TextStyle big{6, 30, 0};
  const float height =
      18 * s + ui::LineHeight(title) + 10 * s + ui::LineHeight(big) + 10 * s + 8 * s + 18 * s;
  const ImRect rect(left, top, right, top + height);
  if (HomeCard("##achievements", rect, Entry(view, 19), true)) view.go_to_page = 2;
  const float q = top + 18 * s + ui::LineHeight(title) + 10 * s;
  const float x0 = left + 20 * s, x1 = right - 20 * s;
  // The count test also protects the division for the progress bar.
  if (view.achievements_read && view.achievement_count > 0) {
    const std::string count =
        std::to_string(view.unlocked) + " / " + std::to_string(view.achievement_count);
    ui::DrawText(big, {x0, q}, 0xFFEAEDEF, count);
    const ui::TextStyle score_style{3, 14, 0};
    const std::string score =
        std::to_string(view.earned_score) + " / " + std::to_string(view.total_score) + " G";
    const float score_width = ui::MeasureText(score_style, score).x;
    // The score is set flush right by subtracting its measured width. At scale 1 it starts about
    // 21.5 units below the top of the large count.
    ui::DrawText(score_style, {x1 - score_width, q + 30 * s * 1.193f - 14 * s * 1.024f}, 0xFF1B6AF2,
                 score);
    const float bar_top = q + ui::LineHeight(big) + 10 * s;
    ui::DrawProgressBar(
        {x0, bar_top, x1, bar_top + 8 * s},
        static_cast<float>(view.unlocked) / static_cast<float>(view.achievement_count), 0x1FFFFFFF,
        0xFF1B6AF2);
  } else {
    // Covers both achievements not read yet and a count of zero.
    ui::WrapText({0, 14, 0}, {x0, q}, x1 - x0, 1.4f, 0xFFA6ACB2, Entry(view, 21), true);
  }
  return height;
}

// The chips are flowed first, from y 0, because the card's height depends on how many rows they
// fill. Then the card is drawn, and last the chips on top of it, moved down by rows_top.
float SettingsCard(HomeView& view, float left, float right, float top) {
  const float s = ui::Scale();
  const ui::TextStyle title{3, 12, 0.12f};
  const ui::TextStyle chip_style{2, 13, 0};
  const std::vector<std::string> chips =
      SettingsChips(view.options, view.output, {Entry(view, 27), Entry(view, 28), Entry(view, 29)});
  std::vector<float> widths;
  for (const std::string& chip : chips)
    widths.push_back(ui::MeasureText(chip_style, chip).x + 20 * s);
  const float chip_height = ui::LineHeight(chip_style) + 10 * s;
  const std::vector<ImRect> places =
      FlowChips(widths, left + 20 * s, right - 20 * s, chip_height, 6 * s);
  // Rows only go downwards, so the last chip's bottom edge is the height of all rows. The test
  // keeps back() from being called on an empty list.
  const float rows_bottom = places.empty() ? 0 : places.back().Max.y;
  const float rows_top = top + 18 * s + ui::LineHeight(title) + 12 * s;
  const float height = 18 * s + ui::LineHeight(title) + 12 * s + rows_bottom + 18 * s;
  if (HomeCard("##settings", {left, top, right, top + height}, Entry(view, 380), true)) {
    view.go_to_page = 4;
  }
  for (size_t i = 0; i < chips.size(); ++i) {
    // chips, widths and places share one order and length, so i names the same chip in each.
    const ImRect chip(places[i].Min.x, rows_top + places[i].Min.y, places[i].Max.x,
                      rows_top + places[i].Max.y);
    ui::FillRect(chip, 0x1AFFFFFF, 4);
    ui::DrawText(chip_style, {chip.Min.x + 10 * s, chip.Min.y}, 0xFFEAEDEF, chips[i],
                 chip.GetHeight());
  }
  return height;
}

}  // namespace

// The checks run by priority. A newer release wins over any check state, a missing release list
// comes next, and only then does update_state decide. The number given to each Fill is a limit in
// bytes, not characters.
HomeUpdateTexts DecideHomeUpdateTexts(const HomeView& view) {
  const std::string checked = Fill(Entry(view, 382), {kProductVersion, view.last_check_text}, 191);
  const std::string version = Fill(Entry(view, 9), {kProductVersion}, 63);
  if (view.newer_release) {
    return {Fill(Entry(view, 233), {ReleaseVersionText(view.newer_tag)}, 127), checked, 0xFF1B6AF2};
  }
  if (!view.has_release_list) return {version, Fill(Entry(view, 217), {}, 191), 0xFF89C45B};
  switch (view.update_state) {
    case HomeUpdateState::kChecking:
      return {Fill(Entry(view, 426), {}, 127), checked, 0xFF1B6AF2};
    case HomeUpdateState::kFailed:
      // The reason is passed on whole, without Fill and its limit; HomeUpdateLines shortens it
      // when it is drawn.
      return {Fill(Entry(view, 428), {}, 127), view.update_failure, 0xFF6B7BF0};
    case HomeUpdateState::kUpToDate:
      return {Fill(Entry(view, 381), {}, 127), checked, 0xFF89C45B};
    default: {
      // The heading names the version already: the line only says when the last check was.
      const std::string last =
          Fill(Entry(view, 285), {Entry(view, 429), view.last_check_text}, 191);
      return {version, last, 0xFF8F969C};
    }
  }
}

// The wrapped pieces are views into the text, and the returned strings are copies that do not
// depend on it.
std::vector<std::string> HomeUpdateLines(const ui::TextStyle& style, std::string_view line,
                                         float width) {
  std::vector<std::string> lines;
  const std::vector<std::string_view> wrapped = ui::WrapLines(style, line, width);
  for (size_t i = 0; i < wrapped.size() && i < kHomeUpdateLines; ++i) {
    if (i + 1 == kHomeUpdateLines && wrapped.size() > kHomeUpdateLines) {
      // The pointer difference is the byte offset at which this row starts in the text. Everything
      // from there on goes to Ellipsize, not just the wrapped piece, which may fit by itself and
      // would then show no sign that text is missing.
      lines.push_back(ui::Ellipsize(
          style, line.substr(static_cast<size_t>(wrapped[i].data() - line.data())), width));
    } else {
      lines.emplace_back(wrapped[i]);
    }
  }
  return lines;
}

namespace {

void UpdatesCard(HomeView& view, float left, float right, float top) {
  const float s = ui::Scale();
  const ui::TextStyle title{2, 15, 0};
  const ui::TextStyle line{0, 13, 0};
  const HomeUpdateTexts texts = DecideHomeUpdateTexts(view);
  const float x = left + 44 * s;
  const float width = right - 20 * s - x;
  // A second line that does not fit goes on below rather than being cut: the card grows.
  std::vector<std::string> lines = HomeUpdateLines(line, texts.line, width);
  // An empty text still takes up one row, so the card keeps its one-line height.
  if (lines.empty()) lines.emplace_back();
  const float lines_height = ui::LineHeight(line) * static_cast<float>(lines.size());
  const float height = 16 * s + ui::LineHeight(title) + 2 * s + lines_height + 16 * s;
  const ImRect rect(left, top, right, top + height);
  ui::ItemState state;
  // Without a release list the card is drawn but is no item: it cannot be hovered, focused or
  // pressed.
  if (view.has_release_list) state = ui::Interact("##updates", rect, true);
  ui::FillRect(rect, state.hovered ? ui::Lighten(0xED0F1114) : 0xED0F1114, 12);
  ui::StrokeRect(rect, 0x14FFFFFF, 12, 1);
  const float cy = (rect.Min.y + rect.Max.y) / 2;
  // A square of 10 units with a corner radius of 5 comes out as a round dot, centred on the card's
  // height.
  ui::FillRect({left + 20 * s, cy - 5 * s, left + 30 * s, cy + 5 * s}, texts.dot, 5);
  ui::DrawText(title, {x, top + 16 * s}, 0xFFEAEDEF, ui::Ellipsize(title, texts.heading, width));
  float y = top + 16 * s + ui::LineHeight(title) + 2 * s;
  for (const std::string& text : lines) {
    ui::DrawText(line, {x, y}, 0xFFA6ACB2, text);
    y += ui::LineHeight(line);
  }
  if (state.focused) ui::DrawFocusRing(rect, 12);
  if (state.pressed) view.go_to_page = 7;
}

}  // namespace

void DrawHomeNotice(HomeView& view, const ImRect& rect, bool error, std::string_view text,
                    std::string_view link_label, int32_t target) {
  const float s = ui::Scale();
  const uint32_t accent = error ? 0xFF6B7BF0 : 0xFF89C45B;
  ui::FillRect(rect, error ? 0xFF1C1F3A : 0xFF101C2A, 10);
  ui::StrokeRect(rect, ui::ScaleAlpha(accent, 0.55f), 10, 1);
  const float cy = (rect.Min.y + rect.Max.y) / 2;
  ui::DrawIcon(error ? 21 : 9, {rect.Min.x + 16 * s, cy - 10 * s}, 20, accent, 2, false);
  const ui::TextStyle style{1, 14, 0};
  const float text_x = rect.Min.x + 48 * s;
  ui::DrawText(style, {text_x, rect.Min.y}, 0xFFEAEDEF, text, rect.GetHeight());
  // The store notice passes no label, so its target is not read.
  if (link_label.empty()) return;
  const float label_width = ui::MeasureText({2, 14, 0}, link_label).x;
  const float text_end = text_x + ui::MeasureText(style, text).x;
  // The link sits at the right edge unless the text comes too close. At scale 1 with the right
  // edge at 676 and a label 100 wide it starts at 540; a text ending at 530 pushes it to 554,
  // keeping the gap of 24.
  const float x = std::max(rect.Max.x - 16 * s - (20 * s + label_width), text_end + 24 * s);
  const float y = cy - 14 * s * 1.424f / 2;
  if (ui::Link("notice", {x, y}, link_label, 14)) {
    if (target == 12) {
      view.open_logs = true;
    } else {
      view.go_to_page = target;
    }
  }
}

// Requests in the view are only set here, not cleared, so the caller must hand in their default
// values for each frame.
void DrawHomePage(HomeView& view, const ImRect& page) {
  const float s = ui::Scale();
  const float x0 = page.Min.x, y0 = page.Min.y, x1 = page.Max.x, y1 = page.Max.y;

  // The right column's cards.
  const float cr = x1 - 32 * s;
  const float cl = cr - 340 * s;
  float y = y0 + 28 * s;
  // Each of these two cards returns its height, from which the next one's top follows.
  y += AchievementsCard(view, cl, cr, y) + 12 * s;
  y += SettingsCard(view, cl, cr, y) + 12 * s;
  UpdatesCard(view, cl, cr, y);

  // The notice.
  const float xl = x0 + 56 * s;
  const ImRect notice(xl, y0 + 28 * s, xl + 620 * s, y0 + 80 * s);
  switch (ChooseHomeNotice(view.last_exit_code, view.store_notice, view.updated_from)) {
    case HomeNoticeKind::kGameError:
      DrawHomeNotice(view, notice, true,
                     Fill(Entry(view, 299), {ExitCodeText(view.last_exit_code)}, 319),
                     Entry(view, 300), 12);
      break;
    case HomeNoticeKind::kStoreNotice:
      DrawHomeNotice(view, notice, view.store_notice_error, view.store_notice, {}, 0);
      break;
    case HomeNoticeKind::kUpdated:
      DrawHomeNotice(view, notice, false, Fill(Entry(view, 232), {kProductVersion}, 319),
                     Entry(view, 234), 7);
      break;
    case HomeNoticeKind::kNone:
      break;
  }

  // Title, Play and Quit, laid out upwards from the bottom.
  const ui::TextStyle small{0, 13, 0};
  const ui::TextStyle subtitle{0, 16, 0};
  const ui::TextStyle eyebrow{3, 14, 0.24f};
  const ui::TextStyle title{6, 96, 0.01f};
  // Each top edge is computed from the one below it: last-played line, buttons, subtitle, title,
  // eyebrow. A change to one height therefore moves everything above it and leaves the bottom
  // margin of 44 units alone.
  const float ls = y1 - 44 * s - ui::LineHeight(small);
  const float pt = ls - 18 * s - 68 * s;
  const float st = pt - 28 * s - ui::LineHeight(subtitle);
  const float tt = st - 14 * s - 0.95f * 96 * s;
  const float et = tt - 4 * s - ui::LineHeight(eyebrow);
  ui::DrawText(eyebrow, {xl, et}, 0xFF1B6AF2, "BRENNICK");
  ui::DrawText(title, {xl, tt}, 0xFFEAEDEF, ui::ToUpperUtf8("Larkmoor"), 0.95f * 96 * s);
  ui::DrawText(subtitle, {xl, st}, 0xFFC5CBD0, Entry(view, 16));

  const ui::TextStyle play_style{6, 30, 0.06f};
  const std::string play_label = ui::ToUpperUtf8(Entry(view, 18));
  const float glyph = ui::GlyphWidth(ui::Confirm, 30);
  // The width follows the measured label, so a longer translation widens the button, and Quit,
  // placed from play.Max.x, moves along with it.
  const float play_width =
      44 * s + glyph + 14 * s + ui::MeasureText(play_style, play_label).x + 44 * s;
  const ImRect play(xl, pt, xl + play_width, pt + 68 * s);
  // The id is computed separately because the view needs it as well. ImGui::GetID depends on the
  // current id stack, so this must run inside the page's window.
  const ImGuiID play_id = ImGui::GetID("##play");
  // Must stay directly before SetItemDefaultFocus, which applies to the item submitted last.
  const ui::ItemState play_state = ui::InteractId(play_id, play, true);
  ImGui::SetItemDefaultFocus();  // the window's default focus: the gamepad lands on Play
  view.first_focusable = play_id;
  ui::FillRect(play, play_state.hovered ? ui::Lighten(0xFF1B6AF2) : 0xFF1B6AF2, 10);
  const float play_cy = pt + 34 * s;
  ui::DrawGlyph(ui::Confirm, {xl + 44 * s, play_cy - 15 * s}, 30, true);
  ui::DrawText(play_style, {xl + 44 * s + glyph + 14 * s, pt}, 0xFF020B1A, play_label, 68 * s);
  if (play_state.focused) ui::DrawFocusRing(play, 10);
  if (play_state.pressed) view.action = 1;

  const ui::TextStyle quit_style{2, 16, 0};
  const char* quit_label = Entry(view, 17);
  const float quit_x = play.Max.x + 14 * s;
  const ImRect quit(quit_x, pt,
                    quit_x + 26 * s + ui::MeasureText(quit_style, quit_label).x + 26 * s,
                    pt + 68 * s);
  const ui::ItemState quit_state = ui::Interact("##quit", quit, true);
  ui::FillRect(quit, quit_state.hovered ? ui::Lighten(0xB308090B) : 0xB308090B, 10);
  ui::StrokeRect(quit, 0x2EFFFFFF, 10, 1);
  ui::DrawText(quit_style, {quit_x + 26 * s, pt}, 0xFFEAEDEF, quit_label, 68 * s);
  if (quit_state.focused) ui::DrawFocusRing(quit, 10);
  // Tested after Play, so if both were pressed in one frame, closing wins.
  if (quit_state.pressed) view.action = 2;

  // An empty last_played means never played with this profile, and a fixed text replaces the date
  // and play time.
  const std::string last = view.last_played.empty()
                               ? std::string(Entry(view, 384))
                               : Fill(Entry(view, 383), {view.last_played, view.play_time}, 159);
  ui::DrawText(small, {xl, ls}, 0xFFA6ACB2, last);
}

}  // namespace launcher
