/*
 * Draws a profile's figures as a row of tiles above three panels, placed side by side by
 * DrawProfileSummary. The tiles and the week's bars read totals and play statistics already held
 * by ProfileGames, while the two achievement panels walk its game list. RecentUnlocks passes on
 * positions in that list rather than copies, so the list has to stay unchanged while the rows are
 * drawn. Panels call DrawTitledPanel first, since its fill would cover anything drawn earlier, and
 * then start their content below the title with the same 22-unit inset. The showcase resolves the
 * profile's stored entries against the loaded games and is the one part here that takes input.
 */
#include "launcher/profiles/profile_summary.h"

#include <algorithm>
#include <cstdio>

#include "launcher/app/text_format.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"
#include "launcher/profiles/achievements_page.h"
#include "launcher/profiles/avatars.h"
#include "launcher/profiles/time_texts.h"

namespace launcher {

namespace {

namespace ui = launcher::ui;

constexpr std::uint32_t kBright = Rgb(0xEFEDEA);
constexpr std::uint32_t kDim = Rgb(0xB2ACA6);
constexpr std::uint32_t kMid = Rgb(0xD0CBC5);
constexpr std::uint32_t kAccent = Rgb(0xF26A1B);
constexpr std::uint32_t kAccentLight = Rgb(0xFF9B4D);
constexpr std::uint32_t kPanelFill = Rgb(0x14110F, 0xED);
constexpr std::uint32_t kPanelOutline = Rgb(0xFFFFFF, 0x14);

constexpr ui::TextStyle kPanelTitle{6, 20, 0.02f}, kTileLabel{3, 12, 0.12f}, kTileValue{6, 30, 0},
    kSmall{0, 13, 0}, kSmallBold{3, 13, 0}, kTiny{0, 12, 0}, kRowTitle{3, 15, 0},
    kRowPoints{6, 18, 0}, kLink{3, 14, 0};

float S(float length) { return ui::Scaled(length); }

// Where a line's baseline lies below its top.
float Baseline(const ui::TextStyle& style) {
  // Fonts numbered 4 and up use the Oswald proportions. The font's natural box is centred in the
  // line, then the baseline offset is added: at scale 1, size 30 in Oswald puts 30 * 1.193 = 35.79
  // between the top of that box and the baseline.
  const bool oswald = style.font >= 4;
  const float s = style.size * ui::Scale();
  return (ui::LineHeight(style) - s * (oswald ? 1.482f : 1.424f)) / 2 +
         s * (oswald ? 1.193f : 1.024f);
}

std::string UpperFirstAscii(std::string text) {
  // Lower and upper case lie 32 apart in ASCII. Bytes of multi-byte UTF-8 characters fall outside
  // a to z and stay as they are.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

// The text is measured in the style it is drawn in, so it ends exactly at right. Callers that pass
// a box give the row's top and height together.
void RightAligned(const ui::TextStyle& style, float right, float top, std::uint32_t colour,
                  const std::string& text, float box = 0) {
  ui::DrawText(style, {right - ui::MeasureText(style, text).x, top}, colour, text, box);
}

// One figure of the top row: label above, large value below, and a smaller secondary text beside
// the value when there is room. accent changes the colour of the value alone.
struct Tile {
  std::string label, value, secondary;
  bool accent = false;
};

void Tiles(const ImRect& rect, const std::vector<ProfileGame>& games, const PlayStats& stats,
           const UiText& text) {
  const ProfileTotals totals = SumProfileGames(games);
  // The first two tiles set what is reached against what is possible, summed over all games. The
  // third has a wording of its own for exactly one game played, so 0 games takes the plural text.
  const Tile tiles[5] = {
      {std::string(text(345)), std::to_string(totals.unlocked),
       "/ " + std::to_string(totals.achievements), false},
      {std::string(text(346)), std::to_string(totals.gamerscore) + " G",
       "/ " + std::to_string(totals.total_gamerscore), true},
      {std::string(text(362)), PlayTimeText(stats.total_seconds, text),
       stats.games_played == 1 ? std::string(text(363))
                               : FormatText(text(364), {stats.games_played}, 63),
       false},
      {std::string(text(490)), std::to_string(AverageCompletion(games)) + " %",
       std::string(text(491)), false},
      {std::string(text(492)), DaysText(static_cast<std::uint32_t>(stats.current_streak), text),
       FormatText(text(493), {DaysText(static_cast<std::uint32_t>(stats.longest_streak), text)},
                  95),
       false}};
  // Five tiles share what the four gaps leave: at scale 1 a width of 1048 gives (1048 - 48) / 5 =
  // 200.
  const float w = (rect.GetWidth() - 4 * S(12)) / 5;
  for (int j = 0; j < 5; ++j) {
    const float x0 = rect.Min.x + static_cast<float>(j) * (w + S(12));
    const ImRect tile({x0, rect.Min.y}, {x0 + w, rect.Min.y + S(88)});
    ui::FillRect(tile, kPanelFill, 12);
    ui::StrokeRect(tile, kPanelOutline, 12, 1);
    const float inner = w - S(36);
    const float x = x0 + S(18);
    ui::DrawText(kTileLabel, {x, tile.Min.y + S(14)}, kDim,
                 ui::Ellipsize(kTileLabel, ui::ToUpperUtf8(tiles[j].label), inner));
    const float value_top = tile.Min.y + S(14) + ui::LineHeight(kTileLabel) + S(2);
    const std::string value = ui::Ellipsize(kTileValue, tiles[j].value, inner);
    ui::DrawText(kTileValue, {x, value_top}, tiles[j].accent ? kAccent : kBright, value);
    const float value_width = ui::MeasureText(kTileValue, value).x;
    // The secondary text is dropped when the value leaves 10 units or less, which also keeps the
    // width passed to Ellipsize above zero.
    if (inner > value_width + S(10)) {
      // Lines up the baselines of two font sizes: the value's baseline is found first, then the
      // small text's own baseline offset is taken back off to get its top.
      const float top = value_top + Baseline(kTileValue) - Baseline(kSmall);
      ui::DrawText(kSmall, {x + value_width + S(10), top}, kDim,
                   ui::Ellipsize(kSmall, tiles[j].secondary, inner - value_width - S(10)));
    }
  }
}

void WeeklyActivity(const ImRect& panel, const PlayStats& stats, const UiText& text) {
  DrawTitledPanel(panel, text(367));
  const float right = panel.Max.x - S(22);
  const float top =
      panel.Min.y + S(22) + (ui::LineHeight(kPanelTitle) - ui::LineHeight(kSmallBold)) / 2;
  // Formatting with an empty time leaves just the words around it. The time itself is drawn in
  // bold, ending where these words begin, so the pair reads correctly for texts that put the time
  // first.
  const std::string rest = FormatText(text(368), {""}, 63);
  const float rest_width = ui::MeasureText(kSmall, rest).x;
  ui::DrawText(kSmall, {right - rest_width, top}, kMid, rest);
  RightAligned(kSmallBold, right - rest_width, top, kBright, PlayTimeText(stats.week_total, text));

  const std::array<std::string, 7> names = SplitDayNames(text(369));
  std::int64_t largest = *std::max_element(stats.week_seconds.begin(), stats.week_seconds.end());
  // The scale is at least 1 because bar heights are divided by it. In a week without play the loop
  // draws seven dashes and does not divide at all.
  if (largest < 2) largest = 1;
  // v is the line the bars stand on, with room for the day names beneath. h is the tallest bar
  // allowed, leaving space under the title for the time written above that bar.
  const float v = panel.Max.y - S(22) - ui::LineHeight(kSmallBold) - S(6);
  const float h = v - (panel.Min.y + S(22) + ui::LineHeight(kPanelTitle) + S(24) +
                       ui::LineHeight(kTiny) + S(6));
  const float cw = (panel.Max.x - S(22) - (panel.Min.x + S(22))) / 7;
  for (int j = 0; j < 7; ++j) {
    const float left = panel.Min.x + S(22) + static_cast<float>(j) * cw + S(4);
    const float width = cw - S(8);
    const float centre = left + width / 2;
    // today_weekday counts from 0 in the same order as week_seconds and the day names, so all
    // three must begin the week on the same day.
    const bool today = j == stats.today_weekday;
    const std::int64_t seconds = stats.week_seconds[static_cast<std::size_t>(j)];
    // A day without play gets a flat grey stub and a dash, which keeps it distinct from a very
    // short day raised to the minimum height.
    if (seconds < 1) {
      ui::FillRect(ImRect({left, v - S(4)}, {left + width, v}), Rgb(0xFFFFFF, 0x1A), 2);
      const std::string_view dash = "\xE2\x80\x93";
      ui::DrawText(kTiny,
                   {centre - ui::MeasureText(kTiny, dash).x / 2, v - S(10) - ui::LineHeight(kTiny)},
                   kDim, dash);
    } else {
      // Heights are relative to the busiest day. With h at 120 and a largest day of 7200 seconds,
      // 1800 seconds give 30, while 60 seconds give 1 and are raised to 6 at scale 1.
      const float height =
          std::max(static_cast<float>(seconds) * h / static_cast<float>(largest), S(6));
      ui::FillRect(ImRect({left, v - height}, {left + width, v}), today ? kAccentLight : kAccent, 3,
                   ImDrawFlags_RoundCornersTop);
      const std::string label = PlayTimeText(seconds, text);
      ui::DrawText(
          kTiny,
          {centre - ui::MeasureText(kTiny, label).x / 2, v - height - S(4) - ui::LineHeight(kTiny)},
          kDim, label);
    }
    const std::string& name = names[static_cast<std::size_t>(j)];
    ui::DrawText(kSmallBold, {centre - ui::MeasureText(kSmallBold, name).x / 2, v + S(6)},
                 today ? kBright : kDim, name);
  }
}

// One row of the recent or showcase lists: the two text lines centred together.
void RowTexts(float x, float width, float row_top, float row_height, std::string_view first,
              std::string_view second, std::uint32_t second_colour) {
  const float top =
      row_top + row_height / 2 - (ui::LineHeight(kRowTitle) + ui::LineHeight(kSmall)) / 2;
  ui::DrawText(kRowTitle, {x, top}, kBright, ui::Ellipsize(kRowTitle, first, width));
  ui::DrawText(kSmall, {x, top + ui::LineHeight(kRowTitle)}, second_colour,
               ui::Ellipsize(kSmall, second, width));
}

void RecentAchievements(const ImRect& panel, ProfileGames& games,
                        const ProfileSummaryContext& context) {
  const UiText& text = context.ui;
  DrawTitledPanel(panel, text(353));
  const float x = panel.Min.x + S(22);
  const float width = panel.GetWidth() - S(44);
  float t = panel.Min.y + S(22) + ui::LineHeight(kPanelTitle) + S(16);
  // Already sorted newest first, so the rows that fit the panel are the latest unlocks.
  const auto pairs = RecentUnlocks(games.games());
  if (pairs.empty()) {
    ui::WrapText(kSmall, {x, t}, width, 1.5f, kDim, text(354), true);
    return;
  }
  for (const auto& [g, a] : pairs) {
    // Stops at the first row that would reach into the bottom margin. Icons are requested further
    // down, so rows that don't fit don't ask for one.
    if (t + S(56) > panel.Max.y - S(18)) break;
    ProfileGame& game = games.games()[g];
    // The list can be read without a check because RecentUnlocks skips games that have none.
    const Achievement& achievement = game.achievements->achievements[a];
    const std::uint32_t colour = Rgb(GameColor(game.game.accent));
    const ImRect row({x, t}, {x + width, t + S(56)});
    ui::FillRect(row, Rgb(0xFFFFFF, 0x0A), 10);
    const float icon_top = t + S(8);
    const ImTextureID icon =
        static_cast<ImTextureID>(games.AchievementIcon(game, a, context.textures));
    DrawAchievementIcon(icon, ImRect({x + S(10), icon_top}, {x + S(50), icon_top + S(40)}), true,
                        false);
    const std::string points = std::to_string(achievement.gamerscore) + " G";
    // Measured before the texts are placed: they get what remains after the points, a 14-unit
    // margin at the right edge and a 14-unit gap between the two.
    const float points_width = ui::MeasureText(kRowPoints, points).x;
    RightAligned(kRowPoints, row.Max.x - S(14), t, colour, points, S(56));
    const float tx = x + S(50 + 12);
    // An unlock kept without its time has no date to tell.
    std::string second = game.game.name;
    // Unlock times count 100-nanosecond ticks, so 50,000,000 ticks past the 1970 mark are 5
    // seconds. The comparison also keeps the unsigned subtraction from wrapping round to a huge
    // date.
    if (achievement.unlock_time >= kFileTimeOf1970) {
      const std::uint64_t seconds = (achievement.unlock_time - kFileTimeOf1970) / 10000000ull;
      second += " \xC2\xB7 " +
                UpperFirstAscii(RelativeDateText(seconds, context.now, context.language_id, text));
    }
    RowTexts(tx, row.Max.x - S(28) - points_width - tx, t, S(56), achievement.label, second, kDim);
    t += S(56 + 8);
  }
}

void Showcase(const ImRect& panel, const ProfileState& state, ProfileGames& games,
              const ProfileSummaryContext& context) {
  const UiText& text = context.ui;
  DrawTitledPanel(panel, text(351));
  const std::string_view edit = text(336);
  const float edit_width = ui::MeasureText(kLink, edit).x;
  const ImRect link({panel.Max.x - S(22) - edit_width, panel.Min.y + S(22)},
                    {panel.Max.x - S(22), panel.Min.y + S(22) + ui::LineHeight(kPanelTitle)});
  // Disabled without games, because a press selects game 0 and that index has to exist.
  const ui::ItemState item = ui::Interact("##showcase_change", link, !games.games().empty());
  ui::DrawText(kLink, link.Min, item.hovered ? kAccentLight : kAccent, edit, link.GetHeight());
  if (item.focused) ui::DrawFocusRing(link, 4);
  if (item.pressed) {
    games.selected_game = 0;
    if (context.go_to_page) context.go_to_page(10);
  }
  const float x = panel.Min.x + S(22);
  const float width = panel.GetWidth() - S(44);
  float t = panel.Min.y + S(22) + ui::LineHeight(kPanelTitle) + S(16);
  // Rows follow the order of the stored entries. Without a current profile the panel still shows
  // its title, link and footer.
  if (const profile_store::Profile* profile = state.store.CurrentProfile()) {
    for (const std::string& entry : profile->showcase) {
      const auto key = ParseShowcaseEntry(entry);
      // An unreadable entry takes up no space, and neither does one whose game, list or
      // achievement isn't found below, as t moves on just after a drawn row.
      if (!key) continue;
      for (const ProfileGame& game : games.games()) {
        if (game.game.title_id != key->first || !game.achievements) continue;
        for (const Achievement& achievement : game.achievements->achievements) {
          if (achievement.id != key->second) continue;
          const std::uint32_t colour = Rgb(GameColor(game.game.accent));
          const ImRect row({x, t}, {x + width, t + S(60)});
          ui::FillRect(row, ui::ScaleAlpha(colour, 0.15f), 10);
          ui::StrokeRect(row, ui::ScaleAlpha(colour, 0.35f), 10, 1);
          ui::DrawIcon(2, {x + S(14), row.GetCenter().y - S(11)}, 22, colour, 1.8f);
          const std::string points = std::to_string(achievement.gamerscore) + " G";
          const float points_width = ui::MeasureText(kRowPoints, points).x;
          RightAligned(kRowPoints, row.Max.x - S(14), t, colour, points, S(60));
          RowTexts(x + S(50), row.Max.x - S(28) - points_width - (x + S(50)), t, S(60),
                   achievement.label, game.game.name, kMid);
          t += S(60 + 10);
        }
      }
    }
  }
  // The first call has drawing turned off and is there for its height, so its position doesn't
  // matter. The second uses that height to stand the note on the bottom margin however many lines
  // it wraps to.
  const float footer_height = ui::WrapText(kSmall, {0, 0}, width, 1.5f, kDim, text(352), false);
  ui::WrapText(kSmall, {x, panel.Max.y - S(22) - footer_height}, width, 1.5f, kDim, text(352),
               true);
}

}  // namespace

std::int32_t AverageCompletion(const std::vector<ProfileGame>& games) {
  std::int64_t sum = 0, count = 0;
  for (const ProfileGame& game : games) {
    // Games without a list or a positive total are left out of the count too, so they don't pull
    // the average down. Completions of 50 and 25 give 75 / 2 = 37, whatever the size of each
    // game's total.
    if (!game.achievements || game.achievements->total_gamerscore <= 0) continue;
    sum += CompletionPercent(game.achievements->unlocked_gamerscore,
                             game.achievements->total_gamerscore);
    ++count;
  }
  return count ? static_cast<std::int32_t>(sum / count) : 0;
}

std::array<std::string, 7> SplitDayNames(std::string_view list) {
  std::array<std::string, 7> names;
  std::size_t start = 0;
  // After a trailing comma start equals the size, where substr still returns an empty name. A list
  // of "Mon,Tue" fills two names and leaves five empty.
  for (std::size_t day = 0; day < 7 && start <= list.size(); ++day) {
    const std::size_t comma = list.find(',', start);
    names[day] = std::string(list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseShowcaseEntry(std::string_view entry) {
  // sscanf needs a terminating zero, which a string_view doesn't promise, hence the copy. The
  // title is read as hexadecimal and the id as decimal: "1F:12" gives 31 and 12, while "1F" alone
  // fills one number and is rejected.
  const std::string text(entry);
  unsigned int title = 0, id = 0;
  if (std::sscanf(text.c_str(), "%x:%u", &title, &id) != 2) return std::nullopt;
  return std::make_pair(static_cast<std::uint32_t>(title), static_cast<std::uint32_t>(id));
}

std::vector<std::pair<std::size_t, std::size_t>> RecentUnlocks(
    const std::vector<ProfileGame>& games) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t g = 0; g < games.size(); ++g) {
    if (!games[g].achievements) continue;
    const auto& list = games[g].achievements->achievements;
    for (std::size_t a = 0; a < list.size(); ++a) {
      // A value of 0 is left out. A time that is not zero but lies before 1970 still counts as
      // unlocked; it sorts to the end and its row shows no date.
      if (list[a].unlock_time != 0) pairs.emplace_back(g, a);
    }
  }
  // Compares the times through the stored positions, so no achievement is copied. Equal times come
  // in no set order.
  std::sort(pairs.begin(), pairs.end(), [&](const auto& x, const auto& y) {
    return games[x.first].achievements->achievements[x.second].unlock_time >
           games[y.first].achievements->achievements[y.second].unlock_time;
  });
  return pairs;
}

void DrawTitledPanel(const ImRect& rect, std::string_view title) {
  ui::FillRect(rect, kPanelFill, 14);
  ui::StrokeRect(rect, kPanelOutline, 14, 1);
  ui::DrawText(kPanelTitle, {rect.Min.x + S(22), rect.Min.y + S(22)}, kBright,
               ui::ToUpperUtf8(title));
}

void DrawProfileSummary(const ImRect& rect, const ProfileState& state, ProfileGames& games,
                        const ProfileSummaryContext& context) {
  Tiles(rect, games.games(), games.stats(), context.ui);
  const float top = rect.Min.y + S(88 + 16);
  // The panels share the width without the two gaps. At scale 1 a width of 1032 leaves 1000: 300
  // for the week, 430 for the recent list and 270 for the showcase, which takes the rest and so
  // ends exactly at the right edge.
  const float l = rect.GetWidth() - 2 * S(16);
  const ImRect weekly({rect.Min.x, top}, {rect.Min.x + 0.3f * l, rect.Max.y});
  const ImRect recent({weekly.Max.x + S(16), top}, {weekly.Max.x + S(16) + 0.43f * l, rect.Max.y});
  const ImRect showcase({recent.Max.x + S(16), top}, {rect.Max.x, rect.Max.y});
  WeeklyActivity(weekly, games.stats(), context.ui);
  RecentAchievements(recent, games, context);
  Showcase(showcase, state, games, context);
}

}  // namespace launcher
