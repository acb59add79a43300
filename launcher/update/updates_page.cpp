/*
 * Decides what the updates page says and draws it, one frame at a time, from a read-only view of
 * the last check, the update's status and the settings. The helpers and the Decide functions turn
 * that view into plain values without drawing. DrawUpdatesPage looks up the newer release once,
 * passes it to both Decide calls, measures the status card and then paints from top to bottom. It
 * starts no check or update itself: a press comes back in UpdatesPageActions for the caller to
 * carry out. Texts come from the view's numbered strings and from LauncherTexts.
 */
#include "launcher/update/updates_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "launcher/app/text_format.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_strings.h"
#include "launcher/app/ui_text.h"
#include "launcher/profiles/achievements.h"
#include "launcher/update/release_notes_draw.h"
#include "platform/os/local_time.h"

namespace launcher {
namespace {

// Colours are 0xRRGGBB without alpha; ui::Rgb takes the alpha as a second value, so a tile alpha
// of 41 out of 255 is a faint tint and 255 is solid.
constexpr std::uint32_t kAccent = 0xF26A1B;
constexpr std::uint32_t kGreen = 0x5BC489;
constexpr std::uint32_t kRed = 0xF07B6B;
constexpr std::uint32_t kOnAccent = 0x1A0B02;
constexpr std::uint32_t kText = 0xEFEDEA;
constexpr std::uint32_t kDim = 0xB2ACA6;
// 1970-01-01 as a Windows FILETIME, which counts 100-nanosecond ticks from 1601-01-01: 11644473600
// seconds times 10000000.
constexpr std::int64_t kFileTimeOf1970 = 116444736000000000;

// The second number is the text size. The layout below repeats some of these sizes, such as S(26 *
// 1.1f) for kCardTitle, so a size changed here must be changed there too.
constexpr ui::TextStyle kPageTitle{6, 40, 0};
constexpr ui::TextStyle kCardTitle{6, 26, 0};
constexpr ui::TextStyle kCardLine{0, 14, 0};
constexpr ui::TextStyle kInfoLabel{3, 12, 0.1f};
constexpr ui::TextStyle kInfoValue{5, 20, 0};
constexpr ui::TextStyle kSmall{0, 13, 0};
constexpr ui::TextStyle kButton{6, 20, 0.05f};
constexpr ui::TextStyle kRowTitle{3, 15, 0};
constexpr ui::TextStyle kLink{3, 14, 0};
constexpr ui::TextStyle kNotesHeading{6, 24, 0};
constexpr ui::TextStyle kNotesText{0, 15, 0};

// An index outside the table or a null entry gives an empty text, so a short string table leaves
// gaps on the page instead of being read past its end.
std::string_view Ui(std::span<const char* const> strings, int n) {
  return n >= 0 && static_cast<size_t>(n) < strings.size() && strings[n] ? strings[n] : "";
}

float S(float length) { return length * ui::Scale(); }

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so the leap day is the last day of a year and needs no special case;
  // January and February belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down; yoe then
  // stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0 and February month 11; the unsigned sum with -3 wraps round to the right
  // value. For 2024-03-01, doy is 0, yoe 24 and doe 8766, and the result is 5 * 146097 + 8766 -
  // 719468 = 19783 days.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string DateOfUnixSeconds(std::int64_t seconds, int language) {
  // Dates before 1970 give an empty text, which also keeps a negative count out of the unsigned
  // tick value. One day, 86400 seconds, becomes 116445600000000000 ticks.
  if (seconds < 0) return {};
  return DateText(static_cast<std::uint64_t>(seconds * 10000000 + kFileTimeOf1970), language);
}

}  // namespace

std::string MegabytesText(std::uint64_t bytes) {
  char text[64];
  // Divides by 1024 * 1024 and keeps one decimal: 1572864 bytes read "1.5".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

std::string ReleaseTagText(std::string_view tag) {
  // The prefix goes only when something follows it: "v1.2.0" becomes "1.2.0", while a lone "v"
  // stays as it is.
  if (tag.size() >= 2 && (tag[0] == 'v' || tag[0] == 'V')) tag.remove_prefix(1);
  return std::string(tag);
}

std::string ReleaseDateText(std::string_view published_at, int language) {
  const std::string text(published_at);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // All six numbers must be read and the month must fit the day formula; what follows the seconds,
  // such as a "Z", is ignored. "2024-03-01T12:00:00Z" gives 19783 * 86400 + 43200 = 1709294400.
  // Any other text falls through to its first ten characters, or all of it when shorter.
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute,
                  &second) == 6 &&
      month >= 1 && month <= 12) {
    const std::int64_t seconds =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(std::max(day, 0))) *
            86400 +
        hour * 3600 + minute * 60 + second;
    return DateOfUnixSeconds(seconds, language);
  }
  return std::string(published_at.substr(0, 10));
}

std::string LastCheckText(std::int64_t stamp, int language, std::span<const char* const> strings) {
  // The stamp is in Unix seconds; zero or less shows string 22 in place of a date.
  if (stamp <= 0) return std::string(Ui(strings, 22));
  std::string text = DateOfUnixSeconds(stamp, language);
  std::tm local{};
  // When the local time cannot be had, the date stands without hours and minutes.
  if (larkmoor::os::LocalTimeOf(stamp, local)) {
    char time[16];
    std::snprintf(time, sizeof time, " %02d:%02d", local.tm_hour, local.tm_min);
    text += time;
  }
  return text;
}

std::string CheckFailureReason(const UpdateCheck& check, int language) {
  const LauncherTextTable& texts = LauncherTexts(language);
  // The rate limit is tested ahead of the failure kind, so it wins whatever `failure` holds.
  if (check.rate_limited) return texts[kTextCheckRateLimited];
  switch (check.failure) {
    case CheckFailure::kServerNotFound:
      return texts[kTextCheckServerNotFound];
    case CheckFailure::kCannotConnect:
      return texts[kTextCheckCannotConnect];
    case CheckFailure::kTimedOut:
      return texts[kTextCheckTimedOut];
    case CheckFailure::kSecureConnection:
      return texts[kTextCheckSecureConnection];
    case CheckFailure::kConnectionLost:
      return texts[kTextCheckConnectionLost];
    case CheckFailure::kRefused:
      return FormatText(texts[kTextCheckRefused], {std::to_string(check.status)}, 383);
    case CheckFailure::kUnreadableAnswer:
      return texts[kTextCheckUnreadableAnswer];
    default:
      return texts[kTextCheckFailed];
  }
}

std::string CheckFailedText(const UpdateCheck& check, std::span<const char* const> strings,
                            int language) {
  // The rate limit has a whole text of its own in string 225; for other failures the reason is set
  // into string 224.
  return check.rate_limited
             ? std::string(Ui(strings, 225))
             : FormatText(Ui(strings, 224), {CheckFailureReason(check, language)}, 511);
}

std::string CheckFailureSentence(const UpdateCheck& check, int language) {
  const std::string reason = CheckFailureReason(check, language);
  // The first letter alone, with the UTF-8 bytes that belong to it.
  size_t first = reason.empty() ? 0 : 1;
  // Bytes of the form 10xxxxxx continue a UTF-8 character. For a reason starting with "é" (C3 A9)
  // `first` grows from 1 to 2, so the character is not cut in half before it is put in upper case.
  // An empty reason stays empty.
  while (first < reason.size() && (static_cast<unsigned char>(reason[first]) & 0xC0) == 0x80) {
    ++first;
  }
  return ui::ToUpperUtf8(reason.substr(0, first)) + reason.substr(first);
}

UpdatesCard DecideUpdatesCard(const UpdatesPageView& view, const UpdateRelease* newer) {
  const auto& s = view.strings;
  UpdatesCard card;
  // The order of the tests is the order of precedence: a missing address hides all else, a running
  // check hides the previous result, and a newer release is shown before the failed and up-to-date
  // cases are looked at. Only the failed card gives a last value, the colour of its line; the
  // others keep the default.
  if (view.update_address.empty()) {
    card = {UpdatesCardCase::kNoAddress,
            kGreen,
            41,
            9,
            kGreen,
            FormatText(Ui(s, 9), {kProductVersion}, 63),
            std::string(Ui(s, 217))};
  } else if (view.checking) {
    // Icon 0 is not drawn: for this kind the page paints a turning arc in the tile.
    card = {UpdatesCardCase::kChecking, kAccent, 36, 0, kAccent, std::string(Ui(s, 426)),
            std::string(Ui(s, 427))};
  } else if (newer) {
    card = {UpdatesCardCase::kNewer,
            kAccent,
            255,
            13,
            kOnAccent,
            FormatText(Ui(s, 233), {ReleaseTagText(newer->tag_name)}, 95),
            FormatText(Ui(s, 226),
                       {ReleaseDateText(newer->published_at, view.language),
                        MegabytesText(newer->archive_size)},
                       159)};
  } else if (view.last_check && !view.last_check->ok) {
    card = {UpdatesCardCase::kCheckFailed,
            kRed,
            41,
            21,
            kRed,
            std::string(Ui(s, 428)),
            CheckFailedText(*view.last_check, s, view.language),
            kRed};
  } else if (view.last_check) {
    card = {UpdatesCardCase::kUpToDate, kGreen, 41, 9, kGreen, std::string(Ui(s, 381)),
            std::string(Ui(s, 214))};
  } else {
    card = {UpdatesCardCase::kNoResult,
            kAccent,
            36,
            5,
            kAccent,
            FormatText(Ui(s, 9), {kProductVersion}, 63),
            std::string(Ui(s, 219))};
  }
  return card;
}

UpdatesButton DecideUpdatesButton(const UpdatesPageView& view, const UpdateRelease* newer) {
  const auto& s = view.strings;
  UpdatesButton button;
  // The newer release is tested before the running check, unlike in the card. During a new check
  // the button can therefore keep the install label, but it is disabled below.
  if (newer) {
    button.label = Ui(s, 227);
  } else if (view.checking) {
    button.label = Ui(s, 426);
  } else if (view.last_check) {
    button.label = Ui(s, 432);
  } else {
    button.label = Ui(s, 213);
  }
  const int phase = view.status.phase;
  // Relies on the numbering of Update::Phase: Downloading to Done, 1 to 4, disable the button,
  // while Failed and Cancelled enable it again for another try.
  button.enabled = !view.checking && !(phase >= Update::Downloading && phase <= Update::Done);
  return button;
}

std::string UpdateStatusLine(const UpdateStatus& status, std::span<const char* const> strings) {
  switch (status.phase) {
    case Update::Downloading:
      return FormatText(Ui(strings, 228),
                        {MegabytesText(status.bytes_done), MegabytesText(status.bytes_total)}, 511);
    case Update::Verifying:
      return std::string(Ui(strings, 229));
    case Update::Installing:
    case Update::Done:
      return std::string(Ui(strings, 230));
    case Update::Failed: {
      std::string reason;
      // Three kinds have a text in the strings table, FileInUse with the file's name set in; any
      // other kind shows the run's own error text as it is.
      switch (status.error_kind) {
        case Update::NoDigest:
          reason = Ui(strings, 236);
          break;
        case Update::DigestMismatch:
          reason = Ui(strings, 237);
          break;
        case Update::FileInUse:
          reason = FormatText(Ui(strings, 238), {status.detail}, 383);
          break;
        default:
          reason = status.error;
      }
      return FormatText(Ui(strings, 231), {FormatText("%s", {reason}, 383)}, 511);
    }
    default:
      return {};
  }
}

std::string KeptSwapLine(const UpdatesPageView& view) {
  const int phase = view.status.phase;
  // Phases from Downloading to Failed have a status line of their own, which takes this line's
  // place. After Idle or Cancelled the kept record is reported again.
  if (!view.swap_kept || view.update_address.empty() ||
      (phase >= Update::Downloading && phase <= Update::Failed)) {
    return {};
  }
  return LauncherTexts(view.language)[kTextUpdateSwapKept];
}

float UpdateProgressFraction(const UpdateStatus& status) {
  // -1 means no bar at all, as opposed to 0, an empty one.
  if (status.phase < Update::Downloading || status.phase > Update::Done) return -1;
  // With a known total, 3 of 12 MB gives 0.25, and the cap holds the bar at full if more bytes
  // arrive than were announced. An unknown total skips the division and, like the later phases,
  // shows a full bar.
  if (status.phase == Update::Downloading && status.bytes_total != 0) {
    return static_cast<float>(std::min(
        1.0, static_cast<double>(status.bytes_done) / static_cast<double>(status.bytes_total)));
  }
  return 1;
}

std::vector<const UpdateRelease*> ReleasesWithNotes(const UpdatesPageView& view) {
  std::vector<const UpdateRelease*> list;
  // The pointers in the list lead into last_check->releases, so they hold only as long as that
  // result is neither replaced nor changed.
  if (!view.last_check || !view.last_check->ok) return list;
  const Version installed = Update::ParseVersion(kProductVersion);
  for (const UpdateRelease& release : view.last_check->releases) {
    if (IsOlder(installed, release.version)) list.push_back(&release);
  }
  // With nothing newer, the notes of the installed version are shown if the check lists it;
  // otherwise the list stays empty and the panel shows a plain text.
  if (list.empty()) {
    if (const UpdateRelease* own = view.last_check->FindRelease(installed)) list.push_back(own);
  }
  return list;
}

// Returns an index into the view's strings, not a text. The page asks for it only when
// ReleasesWithNotes found nothing, so notes from an earlier good check stay visible while a new
// one runs.
int NotesPanelText(const UpdatesPageView& view) {
  if (view.update_address.empty()) return 217;
  if (view.checking) return 223;
  // After a good check there is nothing to check for: it found no notes to show.
  if (view.last_check && view.last_check->ok) return 214;
  return 221;
}

UpdatesPageActions DrawUpdatesPage(const UpdatesPageView& view, const ImRect& area) {
  UpdatesPageActions actions;
  const auto& s = view.strings;
  const Version installed = Update::ParseVersion(kProductVersion);
  const UpdateRelease* newer = view.last_check ? view.last_check->NewerRelease(installed) : nullptr;
  const UpdatesCard card = DecideUpdatesCard(view, newer);
  const bool has_address = !view.update_address.empty();
  const int phase = view.status.phase;
  const std::string kept_line = KeptSwapLine(view);
  // Decides both the height reserved in the card and whether the status line is drawn, so the two
  // cannot disagree.
  const bool status_shown =
      has_address &&
      ((phase >= Update::Downloading && phase <= Update::Failed) || !kept_line.empty());

  const float x = area.Min.x + S(40);
  const float w = S(520);
  const float ix = x + S(24);
  const float iw = w - S(48);

  // 1. Page title.
  ui::DrawText(kPageTitle, ImVec2(x, area.Min.y + S(24)), ui::Rgb(kText),
               ui::ToUpperUtf8(Ui(s, 212)), S(40));

  // 2. Status card.
  const float top = area.Min.y + S(80);
  const float k = top + S(24);
  // With false as its last argument WrapText only measures. Width, line spacing and text must
  // match the drawing call in step 4, or the card's height will not fit its text.
  const float line_h = ui::WrapText(kCardLine, ImVec2(0, 0), S(400), 1.35f, 0, card.line, false);
  // The taller of icon tile and text block sets the height. At scale 1 a line_h of 20 makes 28.6 +
  // 4 + 20 = 52.6, so the tile's 56 wins; a line_h of 40 makes 72.6 and the text wins.
  const float header = std::max(S(56), S(26 * 1.1f) + S(4) + line_h);
  const float info_h =
      S(12) + ui::LineHeight(kInfoLabel) + S(4) + ui::LineHeight(kInfoValue) + S(12);
  float bottom = top + S(24) + header + S(18) + info_h + S(24);
  // The background is painted before its contents, so the height has to be known here. These sums
  // repeat the gaps and sizes used in steps 6 and 7 and must change along with them.
  if (has_address) bottom += S(18) + S(56);
  if (status_shown) bottom += S(14) + ui::LineHeight(kSmall) + S(8) + S(6);
  const ImRect status_card(x, top, x + w, bottom);
  ui::FillRect(status_card, ui::Rgb(0x14110F, 237), 14);
  ui::StrokeRect(status_card, ui::Rgb(0xFFFFFF, 26), 14, 1);

  // 3. Icon tile.
  const ImRect tile(ix, k + (header - S(56)) / 2, ix + S(56), k + (header - S(56)) / 2 + S(56));
  ui::FillRect(tile, ui::Rgb(card.tile, card.tile_alpha), 12);
  if (card.kind == UpdatesCardCase::kChecking) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float t = static_cast<float>(ImGui::GetTime());
    // The start angle grows by 5 radians a second, about 1.26 seconds a turn, and the arc spans
    // 4.7 of the circle's 6.28 radians, so the gap is seen to move.
    draw->PathArcTo(tile.GetCenter(), S(10.5f), 5 * t, 5 * t + 4.7f, 32);
    draw->PathStroke(ui::Rgb(kAccent), 0, S(2.4f));
  } else {
    ui::DrawIcon(card.icon, ImVec2(tile.Min.x + S(14), tile.Min.y + S(14)), 28,
                 ui::Rgb(card.icon_colour), 2.4f, false);
  }

  // 4. Title and line.
  const float tx = ix + S(56) + S(16);
  // At scale 1 both values are 400: the card's 520, less 24 on the right and the 96 to the left of
  // the text.
  const float text_width = std::min(S(400), status_card.Max.x - S(24) - tx);
  const float title_top = k + (header - (S(26 * 1.1f) + S(4) + line_h)) / 2;
  ui::DrawText(kCardTitle, ImVec2(tx, title_top), ui::Rgb(kText),
               ui::Ellipsize(kCardTitle, card.title, text_width), S(26 * 1.1f));
  ui::WrapText(kCardLine, ImVec2(tx, title_top + S(26 * 1.1f) + S(4)), S(400), 1.35f,
               ui::Rgb(card.line_colour), card.line, true);

  // 5. Info boxes.
  const float r = k + header + S(18);
  const float box_w = (iw - S(10)) / 2;
  const std::string last_check = LastCheckText(view.last_check_stamp, view.language, s);
  for (int i = 0; i < 2; ++i) {
    const ImRect box(ix + i * (box_w + S(10)), r, ix + i * (box_w + S(10)) + box_w, r + info_h);
    ui::FillRect(box, ui::Rgb(0xFFFFFF, 13), 8);
    const ImVec2 label_at(box.Min.x + S(14), r + S(12));
    ui::DrawText(
        kInfoLabel, label_at, ui::Rgb(0x9C968F),
        ui::Ellipsize(kInfoLabel, ui::ToUpperUtf8(Ui(s, i == 0 ? 430 : 429)), box_w - S(28)));
    const ImVec2 value_at(label_at.x, label_at.y + ui::LineHeight(kInfoLabel) + S(4));
    const std::string value = i == 0 ? std::string(kProductVersion) : last_check;
    ui::DrawText(kInfoValue, value_at, ui::Rgb(kText),
                 ui::Ellipsize(kInfoValue, value, box_w - S(28)));
    // The launcher's version goes beside the product version only if it fits in the box in full;
    // otherwise it is left out rather than shortened.
    if (i == 0) {
      const std::string launcher = FormatText(Ui(s, 10), {kLauncherVersion}, 63);
      const float lx = value_at.x + ui::MeasureText(kInfoValue, value).x + S(10);
      if (lx + ui::MeasureText(kSmall, launcher).x < box.Max.x - S(12)) {
        // 20 and 13 are the sizes of kInfoValue and kSmall. The difference moves the smaller text
        // down by about 10.5 at scale 1, to sit level with the foot of the larger one.
        ui::DrawText(kSmall, ImVec2(lx, value_at.y + S(20 * 1.193f) - S(13 * 1.024f)),
                     ui::Rgb(kDim), launcher);
      }
    }
  }

  float after_card = bottom;
  if (has_address) {
    // 6. Action button.
    const UpdatesButton button = DecideUpdatesButton(view, newer);
    const ImRect rect(ix, r + info_h + S(18), ix + iw, r + info_h + S(18) + S(56));
    // The button keeps the focus while it waits (a check running): it stays the page's item
    // that Enter acts on, and the focus never falls to the switch below it.
    const ui::ItemState state = ui::Interact("##update_button", rect, true);
    // ImGui reports the item submitted last, so this must directly follow Interact, before another
    // item is added.
    actions.focus_item = ImGui::GetItemID();
    std::uint32_t fill = ui::Rgb(kAccent);
    if (state.hovered && button.enabled) fill = ui::Lighten(fill);
    if (!button.enabled) fill = ui::ScaleAlpha(fill, 0.6f);
    ui::FillRect(rect, fill, 10);
    const std::string label = ui::ToUpperUtf8(button.label);
    const float glyph = ui::GlyphWidth(ui::Confirm, 26);
    const float label_w = ui::MeasureText(kButton, label).x;
    const float start = rect.GetCenter().x - (glyph + S(12) + label_w) / 2;
    ui::DrawGlyph(ui::Confirm, ImVec2(start, rect.GetCenter().y - S(13)), 26, true);
    ui::DrawText(kButton, ImVec2(start + glyph + S(12), rect.Min.y), ui::Rgb(kOnAccent), label,
                 rect.GetHeight());
    if (state.focused) ui::DrawFocusRing(rect, 10);
    // The item still takes presses while it looks disabled, so `enabled` has to be tested here as
    // well. The release handed back is a pointer into view.last_check.
    if (state.pressed && button.enabled) {
      if (newer) {
        actions.start_update = newer;
      } else {
        actions.check_now = true;
      }
    }

    // 7. Status line and progress bar.
    if (status_shown) {
      const float line_top = rect.Max.y + S(14);
      // A kept line exists only outside the phases that have a status line, so it never hides one;
      // it is drawn in red like a failure.
      const bool failed = phase == Update::Failed || !kept_line.empty();
      const std::string line = kept_line.empty() ? UpdateStatusLine(view.status, s) : kept_line;
      ui::DrawText(kSmall, ImVec2(ix, line_top), ui::Rgb(failed ? kRed : 0xD0CBC5),
                   ui::Ellipsize(kSmall, line, iw));
      const float fraction = UpdateProgressFraction(view.status);
      // A failed run and a kept swap have no bar, though the card keeps the room for it.
      if (fraction >= 0) {
        const float bar_top = line_top + ui::LineHeight(kSmall) + S(8);
        ui::DrawProgressBar(ImRect(ix, bar_top, ix + iw, bar_top + S(6)), fraction,
                            ui::Rgb(0xFFFFFF, 31), ui::Rgb(kAccent));
      }
    }

    // 8. Check-on-start card.
    const float b = bottom + S(16);
    const float row_h = ui::LineHeight(kRowTitle) + S(2) + ui::LineHeight(kSmall);
    const ImRect start_card(x, b, x + w, b + S(18) + row_h + S(14) + ui::LineHeight(kLink) + S(18));
    ui::FillRect(start_card, ui::Rgb(0x14110F, 237), 14);
    ui::StrokeRect(start_card, ui::Rgb(0xFFFFFF, 20), 14, 1);
    const ImRect row(x + S(20), b + S(18), x + w - S(20), b + S(18) + row_h);
    // The whole row reacts, not just the box at its right end. The tick follows
    // view.check_updates, so a press shows only once the caller has changed the setting.
    const ui::ItemState toggle = ui::Interact("##check_on_start", row, true);
    ui::DrawText(kRowTitle, row.Min, ui::Rgb(kText), Ui(s, 218));
    ui::DrawText(kSmall, ImVec2(row.Min.x, row.Min.y + ui::LineHeight(kRowTitle) + S(2)),
                 ui::Rgb(kDim), Ui(s, 219));
    const ImRect check(row.Max.x - S(22), row.GetCenter().y - S(11), row.Max.x,
                       row.GetCenter().y + S(11));
    if (view.check_updates) {
      ui::FillRect(check, ui::Rgb(kAccent), 4);
      ui::DrawIcon(9, ImVec2(check.Min.x + S(3), check.Min.y + S(3)), 16, ui::Rgb(kOnAccent), 3);
    } else {
      ui::FillRect(check, ui::Rgb(0x0B0908, 179), 4);
      ui::StrokeRect(check, ui::Rgb(0xFFFFFF, 90), 4, 1.5f);
    }
    if (toggle.focused) ui::DrawFocusRing(row, 6);
    if (toggle.pressed) actions.toggle_check_updates = true;
    if (ui::Link("##history", ImVec2(x + S(20), row.Max.y + S(14)), Ui(s, 239), 14)) {
      actions.open_history = true;
    }
    after_card = start_card.Max.y;
  }
  (void)after_card;

  // Release notes panel.
  const ImRect panel(x + w + S(24), area.Min.y + S(24), area.Max.x - S(40), area.Max.y - S(20));
  ui::FillRect(panel, ui::Rgb(0x14110F, 237), 14);
  ui::StrokeRect(panel, ui::Rgb(0xFFFFFF, 20), 14, 1);
  const ImVec2 heading_at(panel.Min.x + S(24), panel.Min.y + S(24));
  ui::DrawText(kNotesHeading, heading_at, ui::Rgb(kText), ui::ToUpperUtf8(Ui(s, 431)));
  const std::vector<const UpdateRelease*> releases = ReleasesWithNotes(view);
  if (!releases.empty()) {
    // Names the first release of the list, in the order the check gave them, and is measured first
    // so that it can end at the right margin.
    const std::string label = releases[0]->tag_name + " \u00B7 " +
                              ReleaseDateText(releases[0]->published_at, view.language);
    const float lw = ui::MeasureText(kSmall, label).x;
    ui::DrawText(
        kSmall,
        ImVec2(panel.Max.x - S(24) - lw, panel.Min.y + S(24) + S(24 * 1.193f) - S(13 * 1.024f)),
        ui::Rgb(kDim), label);
  }
  const ImRect notes(panel.Min.x + S(24),
                     panel.Min.y + S(24) + ui::LineHeight(kNotesHeading) + S(16),
                     panel.Max.x - S(16), panel.Max.y - S(24));
  if (!releases.empty()) {
    ui::BeginScrollArea("##notes", notes);
    // Read after the scroll area has begun, so the position belongs to its contents and moves with
    // the scrolling.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float nw = ImGui::GetContentRegionAvail().x - S(16);
    float y = origin.y;
    for (const UpdateRelease* release : releases) {
      // A single release is already named at the top of the panel; headings are needed only to
      // tell several apart, with a gap before each but the first.
      if (releases.size() >= 2) {
        if (y > origin.y) y += S(18);
        ui::DrawText(kInfoLabel, ImVec2(origin.x, y), ui::Rgb(0x9C968F),
                     FormatText(Ui(s, 222), {release->tag_name}, 95));
        y += ui::LineHeight(kInfoLabel) + S(12);
      }
      y += DrawReleaseNotes(release->body, ImVec2(origin.x, y), nw, true);
    }
    // Adds one item as tall as all the notes together, which gives the scroll area the height it
    // can scroll through.
    ImGui::Dummy(ImVec2(nw, y - origin.y));
    ui::EndScrollArea();
  } else {
    ui::WrapText(kNotesText, notes.Min, panel.GetWidth() - S(48), 1.5f, ui::Rgb(0xD0CBC5),
                 Ui(s, NotesPanelText(view)), true);
  }
  return actions;
}

}  // namespace launcher
