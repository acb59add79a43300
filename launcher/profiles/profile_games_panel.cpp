/*
 * Lays the games out as cards afresh on each call and reacts to their buttons in the same pass.
 * Within a card, positions run downward from the coloured band, so a long title pushes the text
 * and progress below it, while the two buttons hang from the card's bottom edge. One button stores
 * the card's index in the ProfileGames object and then asks for page 10; the other runs
 * PlayOrOpenGame and hands the result to the context's callback. Either callback may be empty.
 * Cards are placed by absolute position, so the total height is reported to the scroll area once,
 * after the loop.
 */
#include "launcher/profiles/profile_games_panel.h"

#include <algorithm>
#include <string>

#include "launcher/app/text_format.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_text.h"
#include "launcher/profiles/achievements_page.h"
#include "launcher/profiles/avatars.h"
#include "launcher/profiles/game_tile.h"
#include "launcher/profiles/time_texts.h"

namespace launcher {

namespace {

namespace ui = launcher::ui;

constexpr std::uint32_t kBright = Rgb(0xEFEDEA);
constexpr std::uint32_t kDim = Rgb(0xB2ACA6);
constexpr std::uint32_t kMid = Rgb(0xD0CBC5);
constexpr std::uint32_t kDisabled = Rgb(0x8A847D);
constexpr std::uint32_t kDark = Rgb(0x1A0B02);
constexpr std::uint32_t kAccent = Rgb(0xF26A1B);
constexpr std::uint32_t kButtonFill = Rgb(0x0B0908, 0xB3);
constexpr std::uint32_t kButtonOutline = Rgb(0xFFFFFF, 0x2E);
constexpr std::uint32_t kTrack = Rgb(0xFFFFFF, 0x1F);

constexpr ui::TextStyle kEmptyNote{0, 15, 0}, kBadge{3, 11, 0.08f}, kGameTitle{6, 22, 0.02f},
    kSmall{0, 13, 0}, kLabel{0, 14, 0}, kFigure{3, 14, 0}, kButton{3, 15, 0};

// Turns a design length into screen pixels. Corner radii, font sizes and the game tile's size go
// to their helpers unscaled, so they must not be wrapped in it.
float S(float length) { return ui::Scaled(length); }

void RightAligned(const ui::TextStyle& style, float right, float top, std::uint32_t colour,
                  const std::string& text) {
  ui::DrawText(style, {right - ui::MeasureText(style, text).x, top}, colour, text);
}

// A panel button; true when pressed.
bool PanelButton(const char* id, const ImRect& rect, std::string_view label, bool enabled,
                 bool accent) {
  const ui::ItemState item = ui::Interact(id, rect, enabled);
  if (accent) {
    ui::FillRect(rect, item.hovered ? ui::Lighten(kAccent) : kAccent, 10);
  } else {
    ui::FillRect(rect, item.hovered ? ui::Lighten(kButtonFill) : kButtonFill, 10);
    ui::StrokeRect(rect, kButtonOutline, 10, 1);
  }
  // A label that is too long is cut before it is measured, so the centring below uses the width
  // really drawn and leaves 8 units free on both sides.
  const std::string fitted = ui::Ellipsize(kButton, label, rect.GetWidth() - S(16));
  ui::DrawText(kButton, {rect.GetCenter().x - ui::MeasureText(kButton, fitted).x / 2, rect.Min.y},
               accent    ? kDark
               : enabled ? kBright
                         : kDisabled,
               fitted, rect.GetHeight());
  if (item.focused) ui::DrawFocusRing(rect, 10);
  return item.pressed;
}

}  // namespace

void DrawProfileGamesPanel(const ImRect& rect, ProfileGames& games,
                           const ProfileGamesPanelContext& context) {
  const UiText& text = context.ui;
  std::vector<ProfileGame>& list = games.games();
  // Returning before BeginScrollArea means no EndScrollArea is owed.
  if (list.empty()) {
    ui::WrapText(kEmptyNote, rect.Min, rect.GetWidth(), 1.5f, kDim, text(355), true);
    return;
  }
  ui::BeginScrollArea("##profile_games", rect);
  // Read after the scroll area has begun, so it includes the scroll offset and the cards move with
  // it.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  float available = rect.GetWidth();
  if (ImGui::GetCurrentWindow()->ScrollbarY) available -= S(14);
  const float gap = S(16);
  const float cw = (available - 2 * gap) / 3;
  // One row fills the visible height. In a low window the floor of 400 units keeps room between
  // the text growing from the top and the buttons at the bottom.
  const float ch = std::max(rect.GetHeight(), S(400));
  for (std::size_t i = 0; i < list.size(); ++i) {
    ProfileGame& game = list[i];
    const std::uint32_t colour = Rgb(GameColor(game.game.accent));
    // Index 4 lands in column 4 % 3 = 1 and row 4 / 3 = 1, the middle of the second row.
    const float x0 = origin.x + static_cast<float>(i % 3) * (cw + gap);
    const float y0 = origin.y + static_cast<float>(i / 3) * (ch + gap);
    const ImRect card({x0, y0}, {x0 + cw, y0 + ch});
    ui::FillRect(card, Rgb(0x14110F, 0xED), 14);
    ui::StrokeRect(card, game.is_this_game ? ui::ScaleAlpha(colour, 0.5f) : Rgb(0xFFFFFF, 0x14), 14,
                   1);
    const ImRect band(card.Min, {card.Max.x, card.Min.y + S(132)});
    ui::FillRect(band, ui::ScaleAlpha(colour, 0.18f), 14, ImDrawFlags_RoundCornersTop);
    DrawGameTile(band.GetCenter().x - S(36), band.GetCenter().y - S(36), 72, game,
                 context.title_art);
    if (game.is_this_game) {
      const std::string badge = ui::ToUpperUtf8(text(494));
      const ImRect chip({band.Min.x + S(12), band.Min.y + S(12)},
                        {band.Min.x + S(12 + 16) + ui::MeasureText(kBadge, badge).x,
                         band.Min.y + S(12 + 6) + ui::LineHeight(kBadge)});
      ui::FillRect(chip, colour, 4);
      ui::DrawText(kBadge, {chip.Min.x + S(8), chip.Min.y}, kDark, badge, chip.GetHeight());
    }

    const float r = x0 + S(20);
    const float u = cw - S(40);
    const float title_top = band.Max.y + S(18);
    // The returned height is that of the wrapped title, so the lines below it start lower when the
    // name takes two rows.
    const float title_height = ui::WrapText(kGameTitle, {r, title_top}, u, 1.1f, kBright,
                                            ui::ToUpperUtf8(game.game.name), true);
    const float info_top = title_top + title_height + S(4);
    const std::string played = FormatText(text(371), {PlayTimeText(game.play.seconds, text)}, 63);
    // A game without a last play falls back to its seen time. The clamp must come before the cast:
    // -1 as an unsigned value would be an enormous date.
    std::string when = RelativeDateText(static_cast<std::uint64_t>(std::max<std::int64_t>(
                                            game.play.last ? game.play.last : game.game.seen, 0)),
                                        context.now, context.language_id, text);
    // Raises plain ASCII letters and leaves the first byte of a multi-byte UTF-8 character alone,
    // since changing that byte by itself would break the text.
    if (!when.empty() && when[0] >= 'a' && when[0] <= 'z')
      when[0] = static_cast<char>(when[0] - 'a' + 'A');
    const std::string info = played + " \xC2\xB7 " + FormatText(text(348), {when}, 95);
    ui::DrawText(kSmall, {r, info_top}, kDim, ui::Ellipsize(kSmall, info, u));

    // A game without an achievement list still gets the full card, with zeros in the figures and
    // its achievements button disabled.
    const std::optional<AchievementList>& achievements = game.achievements;
    const std::int32_t percent = achievements ? CompletionPercent(achievements->unlocked_gamerscore,
                                                                  achievements->total_gamerscore)
                                              : 0;
    const float t = info_top + ui::LineHeight(kSmall) + S(16);
    const ImVec2 ring{r + S(30), t + S(30)};
    ui::DrawProgressRing(ring, S(28), S(5), static_cast<float>(percent) / 100.0f, kTrack, colour);
    const std::string percent_text = std::to_string(percent) + "%";
    ui::DrawText(kFigure,
                 {ring.x - ui::MeasureText(kFigure, percent_text).x / 2,
                  ring.y - ui::LineHeight(kFigure) / 2},
                 kBright, percent_text);
    const float x = r + S(80), e = r + u;
    const std::int32_t count =
        achievements ? static_cast<std::int32_t>(achievements->achievements.size()) : 0;
    const std::int32_t unlocked = achievements ? achievements->unlocked_count : 0;
    ui::DrawText(kLabel, {x, t - S(4)}, kMid, text(1));
    RightAligned(kFigure, e, t - S(4), kBright,
                 std::to_string(unlocked) + " / " + std::to_string(count));
    // The count is tested first because an empty list would divide by zero; 12 of 50 fills 0.24 of
    // the bar.
    ui::DrawProgressBar(
        ImRect({x, t + ui::LineHeight(kLabel)}, {e, t + ui::LineHeight(kLabel) + S(6)}),
        count > 0 ? static_cast<float>(unlocked) / static_cast<float>(count) : 0.0f, kTrack,
        colour);
    const float score_top = t + ui::LineHeight(kLabel) + S(16);
    ui::DrawText(kLabel, {x, score_top}, kMid, "Gamerscore");
    RightAligned(kFigure, e, score_top, colour,
                 std::to_string(achievements ? achievements->unlocked_gamerscore : 0) + " / " +
                     std::to_string(achievements ? achievements->total_gamerscore : 0) + " G");

    // Both button ids repeat on all cards, so the index keeps them apart. The buttons must stay
    // between PushID and PopID.
    ImGui::PushID(static_cast<int>(i));
    const float button_top = card.Max.y - S(20 + 46);
    const float button_width = (u - S(10)) / 2;
    const ImRect see({r, button_top}, {r + button_width, button_top + S(46)});
    const ImRect play({e - button_width, button_top}, {e, button_top + S(46)});
    if (PanelButton("##see", see, text(20), achievements.has_value(), false)) {
      // Set before the page change, so the callback already finds the right game selected.
      games.selected_game = i;
      if (context.go_to_page) context.go_to_page(10);
    }
    const std::string_view play_label = game.is_this_game     ? text(370)
                                        : game.launcher_found ? text(495)
                                                              : text(496);
    if (PanelButton("##play", play, play_label, game.is_this_game || game.launcher_found,
                    game.is_this_game)) {
      const OpenGameResult result = PlayOrOpenGame(game, text);
      if (context.on_play) context.on_play(result);
    }
    ImGui::PopID();
  }
  // Rounds up: 4 games give (4 + 2) / 3 = 2 rows.
  const std::size_t rows = (list.size() + 2) / 3;
  ImGui::SetCursorScreenPos(origin);
  // Gives the scroll area its content height without the gap after the last row: two rows of 400
  // with gaps of 16 make 2 * 416 - 16 = 816.
  ImGui::Dummy({available, static_cast<float>(rows) * (ch + gap) - gap});
  ui::EndScrollArea();
}

}  // namespace launcher
