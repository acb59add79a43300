/*
 * Draws one game of the current profile and handles its input in the same pass, once per frame.
 * The header is laid out from both ends: back button and progress ring from the left, filter chips
 * from the right, and the title in the space between. The filter is settled there before the list
 * below is built, so a new choice shows its achievements in the same frame. AchievementCard draws
 * a card and only reports that its pin should change; the page decides beforehand whether pinning
 * is possible and passes the request to TogglePin.
 */
#include "launcher/profiles/profile_games_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "launcher/app/text_format.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"
#include "launcher/profiles/achievement_view.h"
#include "launcher/profiles/achievements_page.h"
#include "launcher/profiles/avatars.h"

namespace launcher {

namespace {

namespace ui = launcher::ui;

constexpr std::uint32_t kBright = Rgb(0xEFEDEA);
constexpr std::uint32_t kDim = Rgb(0xB2ACA6);
constexpr std::uint32_t kMid = Rgb(0xD0CBC5);
constexpr std::uint32_t kDark = Rgb(0x1A0B02);
constexpr std::uint32_t kDisabled = Rgb(0x8A847D);
constexpr std::uint32_t kAccent = Rgb(0xF26A1B);
constexpr std::uint32_t kCardFill = Rgb(0x14110F, 0xED);
constexpr std::uint32_t kCardOutline = Rgb(0xFFFFFF, 0x14);
constexpr std::uint32_t kChipFill = Rgb(0x0B0908, 0xB3);
constexpr std::uint32_t kChipOutline = Rgb(0xFFFFFF, 0x2E);

constexpr ui::TextStyle kFigure{3, 14, 0}, kPageTitle{6, 34, 0}, kSmall{0, 13, 0},
    kEmptyNote{0, 15, 0}, kCardTitle{3, 15, 0}, kStatus{3, 12, 0}, kGamerscore{6, 20, 0},
    kSecretChip{3, 10, 0.08f};

constexpr std::string_view kStar =
    "<path d='M12 3.2l2.7 5.6 6.1.8-4.5 4.2 1.1 6.1L12 17l-5.4 2.9 1.1-6.1-4.5-4.2 6.1-.8z'/>";

float S(float length) { return ui::Scaled(length); }

// The flag makes ImGui ignore the name and answer for any popup opened above the current popup
// level.
bool AnyPopupOpen() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }

// A secret achievement stops being hidden once it is unlocked.
bool IsHidden(const Achievement& a) { return !IsUnlocked(a) && IsSecretKind(a); }

}  // namespace

bool AchievementCard(const ImRect& card, const Achievement& a, ImTextureID icon, bool pinned,
                     bool can_pin, int language_id, const UiText& text) {
  // Each card uses the names "star" and "card", so the achievement id is what keeps their ImGui
  // ids apart within the list.
  ImGui::PushID(static_cast<int>(a.id));
  const bool unlocked = IsUnlocked(a);
  const float cy = (card.Min.y + card.Max.y) / 2;
  const ImRect star({card.Max.x - S(14 + 38), cy - S(19)}, {card.Max.x - S(14), cy + S(19)});
  // Keyboard and gamepad navigation skips the star and stops at the card, which does the star's
  // job for them in the toggle below.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const ui::ItemState star_item = ui::Interact("star", star, unlocked && can_pin);
  ImGui::PopItemFlag();
  const ui::ItemState card_item = ui::Interact("card", card, true);
  // A press on the star toggles the pin; a press on the card does so only while MouseNotPressed()
  // holds, so a mouse click beside the star changes nothing.
  const bool toggle =
      star_item.pressed || (card_item.pressed && ui::MouseNotPressed() && unlocked && can_pin);

  ui::FillRect(card, card_item.hovered ? ui::Lighten(kCardFill) : kCardFill, 10);
  ui::StrokeRect(card, kCardOutline, 10, 1);
  DrawAchievementIcon(
      icon, ImRect({card.Min.x + S(14), cy - S(24)}, {card.Min.x + S(14 + 48), cy + S(24)}),
      unlocked, IsHidden(a));

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre = star.GetCenter();
  std::uint32_t star_colour;
  float stroke;
  if (pinned) {
    draw->AddCircleFilled(centre, S(19), ui::ScaleAlpha(kAccent, 0.15f), 32);
    draw->AddCircle(centre, S(18.5f), kAccent, 32, 1);
    star_colour = kAccent;
    stroke = 3;
  } else {
    draw->AddCircleFilled(centre, S(19), star_item.hovered ? ui::Lighten(kChipFill) : kChipFill,
                          32);
    draw->AddCircle(centre, S(18.5f), kChipOutline, 32, 1);
    // The star fades when a press on it would do nothing. A pinned card takes the accent branch
    // above whatever can_pin says.
    star_colour = unlocked && can_pin ? kMid : ui::ScaleAlpha(kDisabled, 0.5f);
    stroke = 1.8f;
  }
  ui::DrawPathIcon("star", kStar, {centre.x - S(9), centre.y - S(9)}, 18, star_colour, stroke);

  // The row is filled from the right: the score ends left of the star, and the text gets what
  // remains between the icon and the score.
  const float right = star.Min.x - S(14);
  const std::string score = std::to_string(a.gamerscore) + " G";
  const float score_width = ui::MeasureText(kGamerscore, score).x;
  ui::DrawText(kGamerscore, {right - score_width, card.Min.y}, unlocked ? kAccent : kDisabled,
               score, card.GetHeight());

  const float tx = card.Min.x + S(76);
  const float tw = right - score_width - S(14) - tx;
  // Centres the three text lines as one block: heights of 20, 18 and 16 make 54, so the title
  // starts 27 above the middle of the card.
  const float k =
      cy - (ui::LineHeight(kCardTitle) + ui::LineHeight(kSmall) + ui::LineHeight(kStatus)) / 2;
  // The label of a hidden achievement must not show, so a general text takes its place; the
  // description below does the same.
  const std::string title =
      ui::Ellipsize(kCardTitle, IsHidden(a) ? text(209) : std::string_view(a.label), tw);
  ui::DrawText(kCardTitle, {tx, k}, kBright, title);
  if (unlocked && IsSecretKind(a)) {
    const std::string chip_text = ui::ToUpperUtf8(text(399));
    const float x = tx + ui::MeasureText(kCardTitle, title).x + S(8);
    const float width = ui::MeasureText(kSecretChip, chip_text).x + S(12);
    const float line = ui::LineHeight(kCardTitle);
    const ImRect chip({x, k + (line - S(16)) / 2}, {x + width, k + (line + S(16)) / 2});
    // The chip is left out when it would run into the score, as happens after a title that fills
    // the width.
    if (chip.Max.x < tx + tw) {
      ui::FillRect(chip, Rgb(0x2C2840), 4);
      ui::DrawText(kSecretChip, {x + S(6), chip.Min.y}, Rgb(0xC9C0F2), chip_text, chip.GetHeight());
    }
  }
  const std::string_view description = IsHidden(a) ? text(210)
                                       : unlocked  ? std::string_view(a.description)
                                                   : std::string_view(a.unachieved_description);
  ui::DrawText(kSmall, {tx, k + ui::LineHeight(kCardTitle)}, kDim,
               ui::Ellipsize(kSmall, description, tw));
  const std::string status = unlocked ? UnlockedText(a, language_id, text) : std::string(text(206));
  ui::DrawText(kStatus, {tx, k + ui::LineHeight(kCardTitle) + ui::LineHeight(kSmall)},
               unlocked ? Rgb(0x5BC489) : Rgb(0x9C968F), ui::Ellipsize(kStatus, status, tw));
  if (card_item.focused) ui::DrawFocusRing(card, 10);
  ImGui::PopID();
  return toggle;
}

// context.filter must be set, as it is used without a check; go_to_page and profile_section may be
// empty. The order of the checks matters: profile and games are tested before either is used.
void DrawProfileGamesPage(const ImRect& rect, ProfileState& state, ProfileGames& games,
                          const ProfileGamesPageContext& context) {
  const UiText& text = context.ui;
  profile_store::Profile* profile = state.store.FindProfile(state.store.current);
  if (!profile) {
    if (context.go_to_page) context.go_to_page(0);
    return;
  }
  if (games.games().empty()) {
    if (context.go_to_page) context.go_to_page(9);
    return;
  }
  // selected_game is a public field that can be changed between reads, so it is checked here as
  // well as in Poll.
  if (games.selected_game >= games.games().size()) games.selected_game = 0;
  ProfileGame& game = games.games()[games.selected_game];
  const std::optional<AchievementList>& list = game.achievements;
  // A game without an achievement list still gets its header, with zeros; the list part is skipped
  // further down.
  const std::int32_t n = list ? static_cast<std::int32_t>(list->achievements.size()) : 0;
  const std::int32_t u = list ? list->unlocked_count : 0;
  std::int32_t& filter = *context.filter;

  const ImRect header({rect.Min.x + S(40), rect.Min.y + S(24)},
                      {rect.Max.x - S(40), rect.Min.y + S(24 + 96)});
  ui::FillRect(header, kCardFill, 14);
  ui::StrokeRect(header, kCardOutline, 14, 1);
  const float hy = (header.Min.y + header.Max.y) / 2;

  // The same style draws the button and measures it for rx, so the ring keeps its distance when
  // the button's text gets longer.
  ui::GlyphButtonStyle back_style{1, 'B', {3, 15, 0}, 44, 16, 22, 22, 8};
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const bool back =
      ui::GlyphButton("##back", {header.Min.x + S(20), hy - S(22)}, back_style, text(347)).pressed;
  ImGui::PopItemFlag();
  if (back) {
    // The tab is set before the page changes, so that the profile page opens on My games. The rest
    // of this frame is still drawn.
    if (context.profile_section) *context.profile_section = 1;
    if (context.go_to_page) context.go_to_page(9);
  }

  const float rx = header.Min.x + S(20) + ui::GlyphButtonWidth(back_style, text(347)) + S(24);
  // Progress goes by gamerscore, not by the number of achievements: one unlocked 100 G achievement
  // moves the ring more than one of 5 G.
  const std::int32_t percent =
      list ? CompletionPercent(list->unlocked_gamerscore, list->total_gamerscore) : 0;
  const ImVec2 ring_centre{rx + S(30), hy};
  ui::DrawProgressRing(ring_centre, S(28), S(5), static_cast<float>(percent) / 100.0f,
                       Rgb(0xFFFFFF, 0x1F), Rgb(GameColor(game.game.accent)));
  const std::string percent_text = std::to_string(percent) + "%";
  const ImVec2 percent_size = ui::MeasureText(kFigure, percent_text);
  ui::DrawText(kFigure,
               {ring_centre.x - percent_size.x / 2, ring_centre.y - ui::LineHeight(kFigure) / 2},
               kBright, percent_text);

  // Chips from the right: All, Locked, Unlocked, so that they read Unlocked, Locked, All.
  const std::string chip_texts[3] = {FormatText(text(202), {u}, 63),
                                     FormatText(text(203), {n - u}, 63),
                                     FormatText(text(410), {}, 63)};
  // The right end of the next chip. At scale 1, with edge 1000 and a text 68 wide, the chip spans
  // 900 to 1000 and the next one ends at 892.
  float edge = header.Max.x - S(20);
  for (int i = 2; i >= 0; --i) {
    const float width = ui::MeasureText(kFigure, chip_texts[i]).x + S(32);
    const ImRect chip({edge - width, hy - S(20)}, {edge, hy + S(20)});
    ImGui::PushID(i);
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    const ui::ItemState item = ui::Interact("##filter", chip, true);
    ImGui::PopItemFlag();
    ImGui::PopID();
    // Taken before the press below, so the highlight follows a click one frame later than the list
    // does.
    const bool chosen = filter == i;
    if (chosen) {
      ui::FillRect(chip, kAccent, 20);
    } else {
      ui::FillRect(chip, item.hovered ? ui::Lighten(kChipFill) : kChipFill, 20);
      ui::StrokeRect(chip, kChipOutline, 20, 1);
    }
    ui::DrawText(kFigure, {chip.Min.x + S(16), chip.Min.y}, chosen ? kDark : kBright, chip_texts[i],
                 chip.GetHeight());
    if (item.pressed) filter = i;
    edge = chip.Min.x - S(8);
  }
  const float glyph = ui::GlyphWidth(ui::HintX, 24);
  ui::DrawGlyph(ui::HintX, {edge - glyph, hy - S(12)}, 24, false);
  // Steps through unlocked, locked and all, then starts over: (2 + 1) % 3 is 0. An open popup
  // keeps the press from changing the page behind it.
  if (!AnyPopupOpen() && ui::HintPressed(ui::HintX)) filter = (filter + 1) % 3;

  const float tx = rx + S(60 + 22);
  const float tw = edge - (glyph + S(20)) - tx;
  // The subtitle sits 6 units higher than the title's line height would put it; the same 6 appears
  // where it is drawn, and both must change together.
  const float q = hy - (ui::LineHeight(kPageTitle) - S(6) + ui::LineHeight(kSmall)) / 2;
  ui::DrawText(kPageTitle, {tx, q - S(3)}, kBright,
               ui::Ellipsize(kPageTitle, ui::ToUpperUtf8(game.game.name), tw));
  // The last figure counts the pins of the whole profile, not just those of this game.
  const std::string subtitle =
      FormatText(text(497),
                 {u, n, list ? list->unlocked_gamerscore : 0, list ? list->total_gamerscore : 0},
                 127) +
      " \xC2\xB7 " + FormatText(text(498), {static_cast<int>(profile->showcase.size())}, 47);
  ui::DrawText(kSmall, {tx, q + ui::LineHeight(kPageTitle) - S(6)}, kDim,
               ui::Ellipsize(kSmall, subtitle, tw));
  if (!list) return;

  // Holds indexes into the full list, not copies, so that each card can find its texture slot by
  // the same index.
  const std::vector<std::size_t> visible =
      VisibleAchievements(*list, ProfileGamesPageFilter(filter));
  const ImRect area({header.Min.x, header.Max.y + S(16)}, {rect.Max.x - S(40), rect.Max.y - S(20)});
  if (visible.empty()) {
    const std::string_view note = text(211);
    ui::DrawText(
        kEmptyNote,
        {(area.Min.x + area.Max.x - ui::MeasureText(kEmptyNote, note).x) / 2, area.Min.y + S(40)},
        kDim, note);
    return;
  }
  // Nothing between here and EndScrollArea may return early; the empty case above leaves before
  // the area is opened.
  ui::BeginScrollArea("##profile_game_list", area);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  float content = area.GetWidth() - S(8);
  if (ImGui::GetCurrentWindow()->ScrollbarY) content -= S(14);
  const int columns = content >= S(900) ? 2 : 1;
  // At scale 1 a content width of 1000 gives two columns of (1000 - 12) / 2 = 494. Rounding down
  // keeps the widths whole.
  const float cw = std::floor((content - static_cast<float>(columns - 1) * S(12)) / columns);
  for (std::size_t k = 0; k < visible.size(); ++k) {
    const std::size_t index = visible[k];
    const Achievement& a = list->achievements[index];
    const int column = columns == 2 ? static_cast<int>(k % 2) : 0;
    const std::size_t row = columns == 2 ? k / 2 : k;
    const float x0 = origin.x + S(4) + static_cast<float>(column) * (cw + S(12));
    // Rows are 92 apart, an 82 high card and a gap of 10. With two columns, k = 3 lands in column
    // 1 of row 1, at 4 + 92 = 96 below the origin.
    const float y0 = origin.y + S(4) + static_cast<float>(row) * S(92);
    const std::string key = ShowcaseKey(game.game.title_id, a.id);
    const bool pinned = std::find(profile->showcase.begin(), profile->showcase.end(), key) !=
                        profile->showcase.end();
    // With three pins only the pinned cards can still be toggled, which leaves a way to unpin;
    // with two, a third can be added. A store of a newer schema allows neither.
    const bool can_pin = !state.store.newer_schema && (profile->showcase.size() <= 2 || pinned);
    // The loop doesn't skip cards scrolled out of view, so the textures of all cards that pass the
    // filter are made the first time they are listed.
    const ImTextureID icon =
        static_cast<ImTextureID>(games.AchievementIcon(game, index, context.textures));
    if (AchievementCard(ImRect({x0, y0}, {x0 + cw, y0 + S(82)}), a, icon, pinned, can_pin,
                        context.language_id, text)) {
      TogglePin(state, key, IsUnlocked(a));
    }
  }
  // Rounds up, so five cards in two columns take three rows.
  const std::size_t rows = columns == 2 ? (visible.size() + 1) / 2 : visible.size();
  ImGui::SetCursorScreenPos(origin);
  // The cards were placed at absolute positions, so this item claims their height for the scroll
  // range. Three rows give 276 + 8 - 10 = 274: a margin of 4 above and below, and no gap after the
  // last row.
  ImGui::Dummy({content, static_cast<float>(rows) * S(92) + S(8) - S(10)});
  ui::EndScrollArea();
}

}  // namespace launcher
