/*
 * Draws the achievements page anew on each call and applies that frame's presses to the state
 * passed in. DrawAchievementsPage lays out the title, statistics, filter chips, card grid and
 * detail panel, or a notice when there is no list. The order matters: the chips may change the
 * filter, the list is then filtered and the selection fitted to it, the grid may move the
 * selection, and the panel shows whatever is selected after that. Selection and icon lookups use
 * indices into the full list, while revealed secrets are kept by achievement id.
 */
#include "launcher/profiles/achievements_page.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "launcher/app/text_format.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"
#include "launcher/profiles/achievement_view.h"
#include "launcher/profiles/bounded_text.h"
#include "launcher/profiles/profile_flow.h"

namespace launcher {

namespace {

namespace ui = launcher::ui;

constexpr std::uint32_t kBright = Rgb(0xEFEDEA);
constexpr std::uint32_t kMid = Rgb(0xD0CBC5);
constexpr std::uint32_t kDim = Rgb(0xB2ACA6);
constexpr std::uint32_t kAccent = Rgb(0xF26A1B);
constexpr std::uint32_t kMuted = Rgb(0x8A847D);
constexpr std::uint32_t kGreen = Rgb(0x5BC489);
constexpr std::uint32_t kCardFill = Rgb(0x14110F, 0xED);
constexpr std::uint32_t kSecretText = Rgb(0xCFC3F2);

// Scales a design length to pixels. Positions, widths and heights go through it; corner radii,
// stroke widths, icon sizes and text sizes are handed to the ui helpers unscaled, so wrapping
// those too would scale them twice.
float S(float length) { return ui::Scaled(length); }

// With AnyPopupId ImGui ignores the empty name, and without the any-level flag it looks for a
// popup open above the current level. The X and Y shortcuts test this so that they do not act
// underneath a dialog.
bool AnyPopupOpen() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }

// The secret chip: the text upper-cased with a violet fill, centred on a line.
void SecretChip(float x, float centre_y, std::string_view text) {
  const ui::TextStyle style{3, 11, 0.06f};
  const std::string label = ui::ToUpperUtf8(text);
  // The text plus 7 units of padding on each side; the text is drawn from that same 7 unit inset.
  const float width = ui::MeasureText(style, label).x + S(14);
  const ImRect chip({x, centre_y - S(19) / 2}, {x + width, centre_y + S(19) / 2});
  ui::FillRect(chip, Rgb(0xB8A8E8, 0x29), 4);
  ui::DrawText(style, {x + S(7), chip.Min.y}, kSecretText, label, chip.GetHeight());
}

// The notice drawn instead of the page's content: a panel with an icon, a heading and a wrapped
// text, all centred between `left` and `right`.
void EmptyState(const ImRect& rect, float left, float right, const UiText& ui_text) {
  const ui::TextStyle heading{2, 18, 0}, body{0, 15, 0};
  // A first pass with drawing off returns the wrapped height, which the panel needs before its
  // fill goes down under the text. Text, style, width and line spacing must match the drawing call
  // below, or the panel no longer fits.
  const float body_height =
      ui::WrapText(body, {0, 0}, S(520), 1.5f, kDim, ui_text(208), false, 0.5f);
  const float top = rect.Min.y + S(82);
  // The height adds up the parts from top to bottom: 48 padding, the 64 square, a 20 gap, the
  // heading, 8, the body and 48 padding.
  const ImRect panel({left, top}, {right, top + S(48 + 64 + 20) + ui::LineHeight(heading) + S(8) +
                                              body_height + S(48)});
  ui::FillRect(panel, Rgb(0x14110F, 0xED), 14);
  ui::StrokeRect(panel, Rgb(0xFFFFFF, 0x14), 14, 1);
  const float cx = (left + right) / 2;
  const ImRect square({cx - S(32), top + S(48)}, {cx + S(32), top + S(48 + 64)});
  ui::FillRect(square, Rgb(0x2E1A0E), 12);
  ui::DrawIcon(2, {square.Min.x + S(17), square.Min.y + S(17)}, 30, kAccent, 1.8f);
  const std::string_view title = ui_text(207);
  const float heading_top = square.Max.y + S(20);
  ui::DrawText(heading, {cx - ui::MeasureText(heading, title).x / 2, heading_top}, kBright, title);
  ui::WrapText(body, {cx - S(260), heading_top + ui::LineHeight(heading) + S(8)}, S(520), 1.5f,
               kDim, ui_text(208), true, 0.5f);
}

// Draws the three filter chips flush with the right edge and changes state.filter on a click or
// the X button. The chip index is the filter value, so the order of `texts` must stay all,
// unlocked, locked.
void FilterChips(const ImRect& rect, float right, float ym, AchievementsPageState& state,
                 const AchievementList& list, const UiText& ui_text) {
  const ui::TextStyle style{3, 14, 0};
  const std::int32_t total = static_cast<std::int32_t>(list.achievements.size());
  const std::string texts[3] = {std::string(ui_text(410)),
                                FormatText(ui_text(202), {list.unlocked_count}, 63),
                                FormatText(ui_text(203), {total - list.unlocked_count}, 63)};
  float widths[3], sum = 0;
  // Widths are summed first because the row is placed from its right end. With widths 60, 120 and
  // 100 at scale 1 the sum is 280, x starts at right - 292 (two gaps of 6), and the last chip ends
  // exactly at `right`.
  for (int i = 0; i < 3; ++i) sum += widths[i] = ui::MeasureText(style, texts[i]).x + S(32);
  float x = right - sum - 2 * S(6);
  const float glyph = ui::GlyphWidth(ui::HintX, 24);
  ui::DrawGlyph(ui::HintX, {x - S(10) - glyph, ym - S(12)}, 24, false);
  const float top = rect.Min.y + S(24);
  for (int i = 0; i < 3; ++i) {
    const ImRect chip({x, top}, {x + widths[i], top + S(40)});
    // The chips share one label, so the pushed index is what gives each its own ImGui id.
    ImGui::PushID(i);
    // Keeps the chips out of keyboard and gamepad navigation, which leaves directional movement to
    // the other items; a gamepad changes the filter with X.
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    const ui::ItemState item = ui::Interact("##filter", chip, true);
    ImGui::PopItemFlag();
    ImGui::PopID();
    const bool selected = state.filter == i;
    std::uint32_t fill = selected ? kAccent : Rgb(0x0B0908, 0xB3);
    if (item.hovered) fill = ui::Lighten(fill);
    ui::FillRect(chip, fill, 20);
    ui::StrokeRect(chip, selected ? kAccent : Rgb(0xFFFFFF, 0x24), 20, 1);
    ui::DrawText(style, {chip.Min.x + S(16), chip.Min.y}, selected ? Rgb(0x1A0B02) : kMid, texts[i],
                 chip.GetHeight());
    // Applied after the chip is drawn, so its selected colours appear on the next frame, while the
    // grid drawn later in this frame already uses the new filter.
    if (item.pressed) state.filter = i;
    x = chip.Max.x + S(6);
  }
  if (!AnyPopupOpen() && ui::HintPressed(ui::HintX)) {
    state.filter = NextAchievementsFilter(state.filter);
  }
}

// Draws the filtered cards in four columns inside a scroll area and returns the ImGui id of the
// selected card, or 0 when no card is selected or shown. `shown` holds indices into the list, not
// positions in the grid.
ImGuiID Grid(const ImRect& area, AchievementsPageState& state, const AchievementList& list,
             const std::vector<std::size_t>& shown, const AchievementIconLookup& icon,
             const UiText& ui_text) {
  // Returns before the scroll area is begun, so its begin and end calls stay paired.
  if (shown.empty()) {
    const ui::TextStyle style{0, 15, 0};
    const std::string_view text = ui_text(211);
    ui::DrawText(
        style, {(area.Min.x + area.Max.x - ui::MeasureText(style, text).x) / 2, area.Min.y + S(40)},
        kDim, text);
    return 0;
  }
  ImGuiID focus = 0;
  ui::BeginScrollArea("##achievements", area);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // The 4 unit inset leaves room for the selection ring, which is drawn 3.5 units outside its card
  // and would otherwise be clipped at the edges.
  const ImVec2 origin{start.x + S(4), start.y + S(4)};
  float usable = area.GetWidth() - S(8);
  if (ImGui::GetCurrentWindow()->ScrollbarY) usable -= S(12);
  // Three gaps of 12 are taken off before dividing, and the result is cut to whole pixels. At
  // scale 1 a usable width of 800 gives (800 - 36) / 4 = 191.
  const float cw = std::floor((usable - 3 * S(12)) / 4);
  const ui::TextStyle name_style{2, 15, 0}, score_style{6, 17, 0};
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (std::size_t n = 0; n < shown.size(); ++n) {
    const std::size_t index = shown[n];
    const Achievement& a = list.achievements[index];
    const bool unlocked = IsUnlocked(a);
    const bool secret = ShownAsSecret(a, state.revealed);
    // Column is n % 4 and row is n / 4, with a row pitch of 150 for the card plus 12 for the gap.
    // Card 5 with a width of 191 thus sits at 203, 162 from the origin.
    const float x = origin.x + static_cast<float>(n % 4) * (cw + S(12));
    const float y = origin.y + static_cast<float>(n / 4) * S(162);
    const ImRect card({x, y}, {x + cw, y + S(150)});
    // The id comes from the achievement and not from the position, so a card keeps its identity
    // when the filter moves it. This relies on ids being unique within the list.
    ImGui::PushID(static_cast<int>(a.id));
    const ui::ItemState item = ui::Interact("##card", card, true);
    // Must be computed before PopID, while the same id scope is active, so that it names the card
    // just handled.
    const ImGuiID card_id = ImGui::GetID("##card");
    ImGui::PopID();
    // Moving the focus is enough to select a card; no press is needed. The selection can change in
    // mid-loop, and a later match overwrites `focus`, so the returned id belongs to the new
    // selection.
    if (item.focused || item.pressed) state.selected = index;
    const bool selected = state.selected == index;
    if (selected) {
      focus = card_id;
      ui::FillRect(card, ui::ScaleAlpha(kAccent, 0.14f), 10);
      ImRect ring = card;
      ring.Expand(S(3.5f));
      // The radius grows by the same 3.5 as the rectangle, which keeps the ring's corners
      // concentric with the card's.
      ui::StrokeRect(ring, kAccent, 10 + 3.5f, 3);
    } else {
      ui::FillRect(card, item.hovered ? ui::Lighten(kCardFill) : kCardFill, 10);
    }
    ui::StrokeRect(card, Rgb(0xFFFFFF, 0x14), 10, 1);
    const ImRect tile({x + S(14), y + S(14)}, {x + S(14 + 58), y + S(14 + 58)});
    // An empty lookup function yields a null texture, which the tile replaces with a letter. The
    // lookup takes the list index, not n.
    DrawAchievementIcon(icon ? icon(index) : ImTextureID{}, tile, unlocked, secret);
    // Cuts a long label off above the score row. Passing true intersects with the scroll area's
    // clip, so a half-scrolled card cannot paint outside the grid.
    draw->PushClipRect({x + S(14), tile.Max.y + S(10)}, {card.Max.x - S(14), card.Max.y - S(40)},
                       true);
    ui::WrapText(name_style, {x + S(14), tile.Max.y + S(10)}, cw - S(28), 1.25f,
                 unlocked ? kBright : kDim, secret ? ui_text(209) : std::string_view(a.label),
                 true);
    draw->PopClipRect();
    const std::string score = std::to_string(a.gamerscore) + " G";
    const float line = ui::LineHeight(score_style);
    const float score_top = card.Max.y - S(14) - line;
    ui::DrawText(score_style, {x + S(14), score_top}, unlocked ? kAccent : kMuted, score);
    const float centre = score_top + line / 2;
    // Depends on the kind of achievement, not on whether it is hidden, so the chip stays after a
    // reveal or an unlock.
    if (IsSecretKind(a)) {
      SecretChip(x + S(14) + ui::MeasureText(score_style, score).x + S(8), centre, ui_text(399));
    }
    if (unlocked) ui::DrawIcon(9, {card.Max.x - S(30), centre - S(8)}, 16, kGreen, 2.6f);
  }
  // The cards were placed at absolute positions, so one dummy item from the content's start tells
  // ImGui the full height to scroll. Adding 3 before the division rounds rows up: 9 cards give 3
  // rows, 3 * 162 + 8 = 494 units.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(
      {area.GetWidth() - S(8), static_cast<float>((shown.size() + 3) / 4) * S(162) + S(8)});
  ui::EndScrollArea();
  return focus;
}

// Draws the selected achievement. The upper part flows down through `y`, each text adding its
// wrapped height, while the footer is anchored to the panel's bottom edge.
void DetailPanel(const ImRect& panel, AchievementsPageState& state, const Achievement& a,
                 ImTextureID texture, int language_id, const UiText& ui_text) {
  ui::FillRect(panel, kCardFill, 14);
  ui::StrokeRect(panel, Rgb(0xFFFFFF, 0x1A), 14, 1);
  const float cx = panel.Min.x + S(24);
  const float width = panel.GetWidth() - S(48);
  const bool unlocked = IsUnlocked(a);
  const bool secret = ShownAsSecret(a, state.revealed);
  // `revealed` is the user's own toggle, whereas `secret` says whether the details are hidden
  // right now. Both are read once here, so a toggle further down does not alter what this frame
  // has already drawn.
  const bool revealed = state.revealed.contains(a.id);
  const ImRect tile({cx, panel.Min.y + S(24)}, {cx + S(96), panel.Min.y + S(24 + 96)});
  DrawAchievementIcon(texture, tile, unlocked, secret);

  const ui::TextStyle status_style{3, 12, 0.12f};
  const std::string status = ui::ToUpperUtf8(secret     ? ui_text(399)
                                             : unlocked ? ui_text(205)
                                                        : ui_text(206));
  float y = tile.Max.y + S(16);
  ui::DrawText(status_style, {cx, y}, secret ? kSecretText : unlocked ? kGreen : kDim, status);
  const float status_line = ui::LineHeight(status_style);
  // While the details are hidden the status line itself carries the secret text, so the chip joins
  // it only once they are visible.
  if (IsSecretKind(a) && !secret) {
    SecretChip(cx + ui::MeasureText(status_style, status).x + S(8), y + status_line / 2,
               revealed ? ui_text(400) : ui_text(399));
  }
  y += status_line + S(6);
  y += ui::WrapText({6, 28, 0}, {cx, y}, width, 1.1f, kBright,
                    secret ? ui_text(209) : std::string_view(a.label), true);
  y += S(16);
  y += ui::WrapText({0, 16, 0}, {cx, y}, width, 1.5f, kMid,
                    DetailDescription(a, state.revealed, ui_text), true);

  // An unlocked achievement gets no button; the toggle exists for secret ones that are still
  // locked.
  if (IsSecretKind(a) && !unlocked) {
    y += S(16);
    const ImRect button({cx, y}, {cx + width, y + S(46)});
    const ui::ItemState item = ui::Interact("##reveal", button, true);
    std::uint32_t fill = revealed ? Rgb(0x0B0908, 0xB3) : Rgb(0xB8A8E8);
    if (item.hovered) fill = ui::Lighten(fill);
    ui::FillRect(button, fill, 10);
    ui::StrokeRect(button, revealed ? Rgb(0xFFFFFF, 0x2E) : Rgb(0xB8A8E8), 10, 1);
    const ui::TextStyle label_style{3, 15, 0};
    const std::string_view label = revealed ? ui_text(402) : ui_text(401);
    const float glyph = ui::GlyphWidth(ui::HintY, 24);
    const float total = glyph + S(10) + ui::MeasureText(label_style, label).x;
    // Glyph, gap and label are centred as one group: a 24 glyph, the gap of 10 and a 100 label
    // make 134, so the group starts 67 left of the button's centre.
    const float left = button.GetCenter().x - total / 2;
    ui::DrawGlyph(ui::HintY, {left, button.GetCenter().y - S(12)}, 24, false);
    ui::DrawText(label_style, {left + glyph + S(10), button.Min.y},
                 revealed ? kBright : Rgb(0x1B1430), label, button.GetHeight());
    if (item.focused) ui::DrawFocusRing(button, 10);
    // A press on the button always counts, while the Y shortcut is ignored under a popup.
    if (item.pressed || (!AnyPopupOpen() && ui::HintPressed(ui::HintY))) {
      ToggleRevealed(state.revealed, a.id);
    }
    y = button.Max.y + S(10);
    // Asks the set again instead of using `revealed`, so this hint follows a toggle made just
    // above in the same frame.
    ui::WrapText({0, 13, 0}, {cx, y}, width, 1.4f, Rgb(0x9C968F),
                 state.revealed.contains(a.id) ? ui_text(404) : ui_text(403), true);
  }

  const ui::TextStyle big{6, 30, 0}, footer_style{3, 14, 0};
  const float line = ui::LineHeight(big);
  const float fy = panel.Max.y - S(24) - line;
  // Whole pixels and at least one, so the dividing line does not vanish at small scales: S(1) =
  // 0.4 rounds to 0 and is raised to 1.
  const float rule = std::max(std::round(S(1)), 1.0f);
  ui::FillRect(ImRect({cx, fy - S(16)}, {cx + width, fy - S(16) + rule}), Rgb(0xFFFFFF, 0x1A));
  // Holds back 90 units for the score on the right; a longer unlock text is shortened to fit.
  const std::string left_text = ui::Ellipsize(
      footer_style, unlocked ? UnlockedText(a, language_id, ui_text) : std::string(ui_text(406)),
      width - S(90));
  ui::DrawText(footer_style, {cx, fy}, unlocked ? kGreen : kDim, left_text, line);
  const std::string score = std::to_string(a.gamerscore) + " G";
  ui::DrawText(big, {cx + width - ui::MeasureText(big, score).x, fy}, unlocked ? kAccent : kMuted,
               score);
}

}  // namespace

// Lays out the page from its fixed margins and hands each part its rectangle. `state` is updated
// in place, and the returned id comes from the grid.
ImGuiID DrawAchievementsPage(const ImRect& rect, AchievementsPageState& state,
                             const std::optional<AchievementList>& list,
                             const AchievementIconLookup& icon, int language_id,
                             const UiText& ui_text) {
  const float left = rect.Min.x + S(40), right = rect.Max.x - S(40);
  const ui::TextStyle title_style{6, 40, 0};
  const std::string title = ui::ToUpperUtf8(ui_text(201));
  ui::DrawText(title_style, {left, rect.Min.y + S(24)}, kBright, title, S(40));
  // Besides choosing the notice, this guards the code below, which dereferences the list and
  // computes size() - 1.
  if (!list || list->achievements.empty()) {
    EmptyState(rect, left, right, ui_text);
    return 0;
  }

  // The statistics row, big and small texts on one baseline.
  const ui::TextStyle big{6, 22, 0}, small{0, 14, 0};
  const float ym = rect.Min.y + S(44);
  const float big_top = ym - ui::LineHeight(big) / 2;
  // Shifts the small text down until the baselines meet: 22 * 1.193 = 26.25 against 14 * 1.024 =
  // 14.34, so it starts 11.91 units lower. The sizes repeat those of the two styles above and must
  // change with them.
  const float small_top = big_top + S(22 * 1.193f - 14 * 1.024f);
  float x = left + ui::MeasureText(title_style, title).x + S(28);
  // Draws a value and its remainder and moves x past both, so the order of the calls is the order
  // on screen.
  const auto pair = [&](const std::string& first, std::uint32_t colour, const std::string& rest) {
    ui::DrawText(big, {x, big_top}, colour, first);
    x += ui::MeasureText(big, first).x;
    ui::DrawText(small, {x, small_top}, kMid, rest);
    x += ui::MeasureText(small, rest).x;
  };
  pair(std::to_string(list->unlocked_count), kBright,
       " / " + std::to_string(list->achievements.size()));
  x += S(16);
  pair(std::to_string(list->unlocked_gamerscore), kAccent,
       " / " + std::to_string(list->total_gamerscore) + " G");
  x += S(16);
  // A list worth no points gives 0 instead of dividing by zero. 150 of 400 gives 0.375, which the
  // percentage text rounds to 38 %.
  const float fraction = list->total_gamerscore > 0
                             ? static_cast<float>(list->unlocked_gamerscore) /
                                   static_cast<float>(list->total_gamerscore)
                             : 0.0f;
  ui::DrawProgressBar(ImRect({x, ym - S(4)}, {x + S(180), ym + S(4)}), fraction,
                      Rgb(0xFFFFFF, 0x1F), kAccent);
  x += S(180 + 16);
  const std::string percent = std::to_string(std::lround(fraction * 100)) + " %";
  ui::DrawText(small, {x, ym - ui::LineHeight(small) / 2}, kMid, percent);

  FilterChips(rect, right, ym, state, *list, ui_text);

  // The content starts below the chips: 24 top margin, 40 chip height and an 18 gap. The panel
  // takes 360 units on the right, and another 24 separate it from the grid.
  const float gy = rect.Min.y + S(24 + 40 + 18), by = rect.Max.y - S(20);
  const ImRect detail({right - S(360), gy}, {right, by});
  const ImRect grid({left, gy}, {right - S(360 + 24), by});
  const std::vector<std::size_t> shown =
      VisibleAchievements(*list, AchievementsPageFilter(state.filter));
  state.selected = KeepSelection(state.selected, shown);
  const ImGuiID focus = Grid(grid, state, *list, shown, icon, ui_text);
  // Read after Grid, which may have moved the selection. The clamp keeps the index inside the list
  // even when the filter shows no card, in which case the panel still shows an achievement.
  const std::size_t selected = std::min(state.selected, list->achievements.size() - 1);
  DetailPanel(detail, state, list->achievements[selected], icon ? icon(selected) : ImTextureID{},
              language_id, ui_text);
  return focus;
}

void DrawAchievementIcon(ImTextureID texture, const ImRect& rect, bool unlocked, bool secret) {
  const float s = ui::Scale();
  // A hidden secret gets the placeholder even when its texture exists, so the icon does not give
  // it away; the question mark also takes precedence over the G.
  if (!texture || secret) {
    ui::FillRect(rect, Rgb(0x1D1A17), 8);
    const ui::TextStyle style{6, 26, 0};
    const std::string_view mark = secret ? "?" : "G";
    const ImVec2 size = ui::MeasureText(style, mark);
    ui::DrawText(style, {rect.GetCenter().x - size.x / 2, rect.Min.y}, kMuted, mark,
                 rect.GetHeight());
  } else {
    // The colour multiplies the image: white leaves it unchanged, the grey darkens a locked one.
    // ImGui expects the radius in pixels, hence 8 * s here against the plain 8 of the ui helpers.
    ImGui::GetWindowDrawList()->AddImageRounded(texture, rect.Min, rect.Max, {0, 0}, {1, 1},
                                                unlocked ? Rgb(0xFFFFFF) : Rgb(0x5C6068), 8 * s);
  }
  ui::StrokeRect(rect, ui::ScaleAlpha(kBright, 0.08f), 8, 1);
  if (!unlocked && !secret) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The badge's centre lies 7 units inside the corner and its radius is 10, so it overhangs the
    // tile by 3 units on the right and at the bottom.
    const ImVec2 centre{rect.Max.x - 7 * s, rect.Max.y - 7 * s};
    draw->AddCircleFilled(centre, 10 * s, Rgb(0x171513));
    draw->AddCircleFilled(centre, 8.5f * s, Rgb(0x22201D));
    ui::DrawIcon(15, {centre.x - 6 * s, centre.y - 6 * s}, 12, kDim, 2);
  }
}

}  // namespace launcher
