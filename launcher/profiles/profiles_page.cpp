/*
 * Draws the page for choosing a profile and the page of the current one, and turns presses into
 * callbacks or a profile switch. The chooser keeps its selection as an id in a string owned by the
 * caller, so it lasts between frames; focus and presses on the cards change it, and the action row
 * below follows it. Switching profile or opening the profile page is noted while drawing and
 * carried out at the end, after the last use of references into the store. A store with a newer
 * schema turns off creating and editing. Both pages go to page 0 when there is no current profile.
 */
#include "launcher/profiles/profiles_page.h"

#include <algorithm>
#include <cmath>

#include "launcher/app/text_format.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"
#include "launcher/profiles/achievements_page.h"
#include "launcher/profiles/profile_dialogs.h"
#include "launcher/profiles/time_texts.h"

namespace launcher {

namespace {

namespace ui = launcher::ui;

constexpr std::uint32_t kBright = Rgb(0xEFEDEA);
constexpr std::uint32_t kDim = Rgb(0xB2ACA6);
constexpr std::uint32_t kMid = Rgb(0xD0CBC5);
constexpr std::uint32_t kDark = Rgb(0x1A0B02);
constexpr std::uint32_t kAccent = Rgb(0xF26A1B);

float S(float length) { return ui::Scaled(length); }

// With the any-popup flag ImGui ignores the empty name. The button shortcuts ask this first, so
// they don't act on the page beneath an open dialog.
bool AnyPopupOpen() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }

void Centred(const ui::TextStyle& style, float cx, float top, std::uint32_t colour,
             std::string_view text, float box = 0) {
  ui::DrawText(style, {cx - ui::MeasureText(style, text).x / 2, top}, colour, text, box);
}

// The first character of a UTF-8 text upper-cased.
std::string FirstUpper(const std::string& text) {
  if (text.empty()) return text;
  std::size_t length = 1;
  // Bytes of the form 10xxxxxx continue a UTF-8 character. For a text starting with the bytes C3
  // A9 the length grows to 2, so the whole letter is upper-cased and not half of it.
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    ++length;
  }
  return ui::ToUpperUtf8(text.substr(0, length)) + text.substr(length);
}

// Without an avatar loader the result is a null texture; DrawAvatar also receives the profile's
// avatar and colour.
ImTextureID PhotoOf(const profile_store::Profile& profile, const ProfilesPageContext& context) {
  return context.avatars
             ? static_cast<ImTextureID>(context.avatars->Load(profile, context.textures))
             : ImTextureID{};
}

void UseProfileNow(ProfileState& state, const std::string& id, const ProfilesPageContext& context) {
  UseProfile(state, id, context.now, context.profile);
}

}  // namespace

std::int32_t ProfileExperience(const ProfileState& state, const profile_store::Profile& profile,
                               const ProfileGames* games) {
  // The current profile's score comes from the totals of the loaded games, the others' from the
  // map kept by profile id. A profile missing from the map, or a page given no games, counts as 0
  // and not as an error.
  if (!games) return 0;
  if (profile.id == state.store.current) return games->Totals().gamerscore;
  const auto found = games->gamerscores().find(profile.id);
  return found != games->gamerscores().end() ? found->second : 0;
}

void DrawProfilesPage(const ImRect& rect, ProfileState& state, const ProfilesPageContext& context) {
  const UiText& text = context.profile.ui;
  const profile_store::Profile* current = state.store.CurrentProfile();
  if (!current) {
    if (context.go_to_page) context.go_to_page(0);
    return;
  }
  // A reference to the caller's string, so the pointer must be set. When the remembered id no
  // longer exists in the store, the selection falls back to the current profile.
  std::string& selected = *context.selected_profile_id;
  if (!state.store.FindProfile(selected)) selected = current->id;
  const bool newer = state.store.newer_schema;
  const float cx = (rect.Min.x + rect.Max.x) / 2;

  const ui::TextStyle title_style{6, 44, 0}, subtitle_style{0, 16, 0};
  const float title_top = rect.Min.y + S(36);
  Centred(title_style, cx, title_top, kBright, ui::ToUpperUtf8(text(478)), S(44));
  const float subtitle_top = title_top + S(44 + 10);
  Centred(subtitle_style, cx, subtitle_top, kMid, text(479));

  // The create card counts as one more. With a newer schema it is absent, but a current profile
  // exists at this point, so the division below has at least one card.
  const int cards = static_cast<int>(state.store.profiles.size()) + (newer ? 0 : 1);
  // Cards shrink to fit and stop growing at 220 units. At scale 1 and a width of 1280, four cards
  // could take (1280 - 80 - 60) / 4 = 285 and get 220, while eight get (1280 - 80 - 140) / 8 =
  // 132.5.
  const float card_width =
      std::min((rect.GetWidth() - S(80) - S(20) * static_cast<float>(cards - 1)) / cards, S(220));
  const float card_height = S(290);
  const float row_width = card_width * cards + S(20) * static_cast<float>(cards - 1);
  const float row_left = cx - row_width / 2;
  const float row_top = subtitle_top + ui::LineHeight(subtitle_style) + S(36);
  // Back in design units, because DrawAvatar takes an unscaled size and the layout below applies
  // S() to it. At scale 1 a card of 220 gives 120, one of 132.5 gives 100.5.
  const float avatar_size = std::min(card_width / ui::Scale() - 32, 120.0f);
  const ui::TextStyle name_style{6, 24, 0}, line_style{0, 14, 0}, pill_style{3, 12, 0.08f};

  std::string use_id;  // a card pressed this frame: made current after the drawing
  bool open_profile = false;
  for (std::size_t i = 0; i < state.store.profiles.size(); ++i) {
    const profile_store::Profile& profile = state.store.profiles[i];
    const bool is_current = profile.id == state.store.current;
    const float x = row_left + static_cast<float>(i) * (card_width + S(20));
    const ImRect card({x, row_top}, {x + card_width, row_top + card_height});
    // The profile's id sets its card apart from the others, so the ImGui item stays with the
    // profile even if its place in the list changes.
    ImGui::PushID(profile.id.c_str());
    // With a newer schema just the current profile's card responds, so a card press can open its
    // page but not switch profile.
    const ui::ItemState item = ui::Interact("##card", card, !newer || is_current);
    ImGui::PopID();
    // Moving the focus is enough to select, so the action row offers the right buttons before
    // anything is pressed.
    if (item.focused) selected = profile.id;
    if (item.pressed) {
      selected = profile.id;
      if (is_current) {
        open_profile = true;
      } else {
        use_id = profile.id;
      }
    }
    const bool is_selected = selected == profile.id;
    std::uint32_t fill = is_selected ? ui::ScaleAlpha(kAccent, 0.14f) : Rgb(0x14110F, 237);
    if (item.hovered) fill = ui::Lighten(fill);
    ui::FillRect(card, fill, 16);
    ui::StrokeRect(card, Rgb(0xFFFFFF, 26), 16, 1);
    if (is_selected) {
      // The ring runs 4.5 units outside the card, and its corner radius is 16 + 4.5 = 20.5, so
      // both curves share a centre. A change to one number needs the other changed too.
      ImRect ring = card;
      ring.Expand(S(4.5f));
      ui::StrokeRect(ring, kAccent, 20.5f, 3);
    }
    if (item.focused) ui::DrawFocusRing(card, 16);
    const float card_cx = (card.Min.x + card.Max.x) / 2;
    const float avatar_top = card.Min.y + S(24);
    DrawAvatar({card_cx - S(avatar_size) / 2, avatar_top}, avatar_size, profile.avatar,
               PhotoOf(profile, context), profile.color);
    const float name_top = avatar_top + S(avatar_size) + S(14);
    Centred(name_style, card_cx, name_top, kBright,
            ui::Ellipsize(name_style, ui::ToUpperUtf8(profile.name), card_width - S(24)));
    const std::int32_t level = ProfileLevel(ProfileExperience(state, profile, context.games));
    // The current profile shows a fixed text in place of a date. For the others a negative last
    // use becomes 0 before the unsigned cast, which would otherwise turn it into a date far in the
    // future.
    const std::string status =
        is_current ? std::string(text(482))
                   : RelativeDateText(
                         static_cast<std::uint64_t>(std::max<std::int64_t>(profile.last_used, 0)),
                         context.now, context.language_id, text);
    const std::string second =
        FormatText(text(334), {level}, 47) + " \xC2\xB7 " + FirstUpper(status);
    Centred(line_style, card_cx, name_top + ui::LineHeight(name_style) - S(2), kDim,
            ui::Ellipsize(line_style, second, card_width - S(24)));
    const std::string pill_text = ui::ToUpperUtf8(is_current ? text(480) : text(481));
    // The extra 20 units are the 10 of padding on both sides; the text below starts at the same
    // 10.
    const float pill_width = ui::MeasureText(pill_style, pill_text).x + S(20);
    const float pill_height = ui::LineHeight(pill_style) + S(6);
    const ImRect pill({card_cx - pill_width / 2, card.Max.y - S(18) - pill_height},
                      {card_cx + pill_width / 2, card.Max.y - S(18)});
    ui::FillRect(pill, is_current ? kAccent : Rgb(0xFFFFFF, 20), 4);
    ui::DrawText(pill_style, {pill.Min.x + S(10), pill.Min.y}, is_current ? kDark : kMid, pill_text,
                 pill.GetHeight());
  }

  if (!newer) {
    // The create card takes the place after the last profile, using the same step as the loop
    // above.
    const float x =
        row_left + static_cast<float>(state.store.profiles.size()) * (card_width + S(20));
    const ImRect card({x, row_top}, {x + card_width, row_top + card_height});
    const ui::ItemState item = ui::Interact("##create", card, true);
    const std::uint32_t fill = Rgb(0x14110F, 204);
    ui::FillRect(card, item.hovered ? ui::Lighten(fill) : fill, 16);
    ui::DrawDashedRect(card, Rgb(0xFFFFFF, 56), 16, 6, 4);
    if (item.focused) ui::DrawFocusRing(card, 16);
    const ui::TextStyle create_style{6, 22, 0}, hint_style{0, 13, 0};
    // Height of the disc, the label and the 20-unit hint line with their two gaps, so the group
    // can be centred in the card as one block.
    const float block = S(avatar_size) + S(14) + ui::LineHeight(create_style) + S(14 + 20);
    const float card_cx = (card.Min.x + card.Max.x) / 2;
    const float top = (card.Min.y + card.Max.y - block) / 2;
    const ImVec2 disc{card_cx, top + S(avatar_size) / 2};
    // The draw list knows nothing of the ui scale, so the radius goes through S() here, unlike the
    // icon size of 40 on the next line.
    ImGui::GetWindowDrawList()->AddCircleFilled(disc, S(avatar_size) / 2, Rgb(0xFFFFFF, 15), 64);
    ui::DrawIcon(38, {disc.x - S(20), disc.y - S(20)}, 40, kMid, 1.6f);
    const float label_top = top + S(avatar_size) + S(14);
    Centred(create_style, card_cx, label_top, kMid,
            ui::Ellipsize(create_style, ui::ToUpperUtf8(text(483)), card_width - S(24)));
    const float hint_top = label_top + ui::LineHeight(create_style) + S(14);
    // The button glyph and its hint are measured together, so the pair is centred and not just the
    // text.
    const float glyph = ui::GlyphWidth(ui::HintX, 20);
    const std::string_view hint = text(484);
    const float pair = glyph + S(6) + ui::MeasureText(hint_style, hint).x;
    ui::DrawGlyph(ui::HintX, {card_cx - pair / 2, hint_top}, 20, false);
    ui::DrawText(hint_style, {card_cx - pair / 2 + glyph + S(6), hint_top}, kDim, hint, S(20));
    if (item.pressed && context.open_new_profile) context.open_new_profile();
  }

  // The action row under the cards; navigation skips it (the hint buttons reach it).
  if (const profile_store::Profile* chosen = state.store.FindProfile(selected)) {
    const float top = row_top + card_height + S(32);
    ui::GlyphButtonStyle primary{0, 'A', {6, 20, 0.05f}, 56, 28, 10, 26, 12};
    ui::GlyphButtonStyle secondary{1, 'Y', {2, 16, 0}, 56, 22, 10, 24, 10};
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    // Another profile gets a single button to switch to it; the current one gets a button for its
    // page and one for editing.
    if (chosen->id != state.store.current) {
      const std::string label = ui::ToUpperUtf8(FormatText(text(485), {chosen->name}, 127));
      const float width = ui::GlyphButtonWidth(primary, label);
      if (ui::GlyphButton("##use", {cx - width / 2, top}, primary, label).pressed) {
        // Takes the same delayed path as pressing the card, so the switch happens in one place.
        use_id = chosen->id;
      }
    } else {
      const std::string see = ui::ToUpperUtf8(text(335));
      const float see_width = ui::GlyphButtonWidth(primary, see);
      const float edit_width = ui::GlyphButtonWidth(secondary, text(344));
      const float left = cx - (see_width + S(14) + edit_width) / 2;
      if (ui::GlyphButton("##see", {left, top}, primary, see).pressed) open_profile = true;
      const bool edit =
          ui::GlyphButton("##edit", {left + see_width + S(14), top}, secondary, text(344), !newer)
              .pressed;
      // HintPressed isn't tied to a button on the page, so the shortcut has to repeat the checks
      // itself: no open popup and no newer schema. It sits in this branch, so it works while the
      // current profile is the selected one.
      if ((edit || (!AnyPopupOpen() && !newer && ui::HintPressed(ui::HintY))) &&
          context.open_edit_profile) {
        context.open_edit_profile();
      }
    }
    ImGui::PopItemFlag();
  }
  // Stands outside the action row, so the shortcut works whichever profile is selected.
  if (!AnyPopupOpen() && !newer && ui::HintPressed(ui::HintX) && context.open_new_profile) {
    context.open_new_profile();
  }

  const ui::TextStyle footer_style{0, 14, 0};
  const std::string_view footer = text(337);
  const float footer_top = rect.Max.y - S(24) - ui::LineHeight(footer_style);
  // The icon's 16 units and a gap of 8 come before the text, which is why the text below starts 24
  // further right.
  const float pair = S(16 + 8) + ui::MeasureText(footer_style, footer).x;
  ui::DrawIcon(37, {cx - pair / 2, footer_top + (ui::LineHeight(footer_style) - S(16)) / 2}, 16,
               kDim, 2);
  ui::DrawText(footer_style, {cx - pair / 2 + S(24), footer_top}, kDim, footer);

  // Opening the page takes precedence over a switch. The section goes back to 0 before the page
  // change, so the profile page starts on its first tab and not on the one last used.
  if (open_profile) {
    if (context.profile_section) *context.profile_section = 0;
    if (context.go_to_page) context.go_to_page(9);
  } else if (!use_id.empty()) {
    UseProfileNow(state, use_id, context);
  }
}

void DrawProfilePage(const ImRect& rect, ProfileState& state, const ProfilesPageContext& context) {
  const UiText& text = context.profile.ui;
  const profile_store::Profile* profile = state.store.CurrentProfile();
  if (!profile) {
    if (context.go_to_page) context.go_to_page(0);
    return;
  }
  const bool newer = state.store.newer_schema;
  const ImRect card({rect.Min.x + S(40), rect.Min.y + S(24)},
                    {rect.Max.x - S(40), rect.Min.y + S(24 + 112)});
  ui::FillRect(card, Rgb(0x14110F, 237), 14);
  ui::StrokeRect(card, Rgb(0xFFFFFF, 20), 14, 1);
  const float middle = (card.Min.y + card.Max.y) / 2;
  // The size of 80 is in design units, while half of it is scaled to centre the avatar in the
  // card.
  DrawAvatar({card.Min.x + S(20), middle - S(40)}, 80, profile->avatar, PhotoOf(*profile, context),
             profile->color);

  ui::GlyphButtonStyle edit_style{1, 'Y', {2, 15, 0}, 46, 16, 23, 22, 8};
  const float edit_width = ui::GlyphButtonWidth(edit_style, text(344));
  const float edit_x = card.Max.x - S(24) - edit_width;
  // Half of the 46 units that the edit button's style and the tabs share, so they stand in one
  // line around the card's middle.
  const float top = middle - S(23);
  if (ui::GlyphButton("##profile_edit", {edit_x, top}, edit_style, text(344), !newer).pressed &&
      context.open_edit_profile) {
    context.open_edit_profile();
  }

  const ui::TextStyle tab_style{5, 17, 0.04f};
  float right = edit_x - S(20);
  float summary_left = right;
  // Tabs are placed from the edit button leftwards, so the higher number comes first and tab 0
  // ends up leftmost. Their widths depend on the translated labels.
  for (int number : {1, 0}) {
    const std::string label = ui::ToUpperUtf8(number == 1 ? text(343) : text(342));
    const float width = ui::MeasureText(tab_style, label).x + S(40);
    const ImRect tab({right - width, top}, {right, top + S(46)});
    // Both tabs use the same item name, so the number is what keeps their ids apart.
    ImGui::PushID(number);
    const ui::ItemState item = ui::Interact("##section", tab, true);
    ImGui::PopID();
    // Read before the press is handled, so a pressed tab shows its own new highlight in the next
    // frame. Without a section pointer no tab is highlighted and presses change nothing.
    const bool chosen = context.profile_section && *context.profile_section == number;
    std::uint32_t fill = chosen ? kAccent : Rgb(0x0B0908, 179);
    if (item.hovered) fill = ui::Lighten(fill);
    ui::FillRect(tab, fill, 23);
    if (!chosen) ui::StrokeRect(tab, Rgb(0xFFFFFF, 46), 23, 1);
    if (item.focused) ui::DrawFocusRing(tab, 23);
    ui::DrawText(tab_style, {tab.Min.x + S(20), tab.Min.y}, chosen ? kDark : kBright, label,
                 tab.GetHeight());
    if (item.pressed && context.profile_section) *context.profile_section = number;
    // After the loop this holds the left edge of tab 0, the limit for the name and motto.
    summary_left = tab.Min.x;
    right = tab.Min.x - S(8);
  }

  // The avatar's inset of 20 and its width of 80, plus another 20 of space.
  const float left = card.Min.x + S(120);
  const float usable = summary_left - S(24) - left;
  const ui::TextStyle name_style{6, 34, 0}, motto_style{0, 14, 0}, pill_style{3, 13, 0.06f},
      xp_style{0, 13, 0};
  const float name_line = ui::LineHeight(name_style);
  // The name line and the 24-unit level pill are centred as a group. At scale 1 a name line of 50
  // gives a block of 70 and a top 39 above the middle, so the pill runs from 11 to 35 below it.
  const float block = name_line - S(8) + S(4) + S(24);
  const float name_top = middle - block / 2 - S(4);
  const std::string name = ui::Ellipsize(name_style, ui::ToUpperUtf8(profile->name), usable);
  ui::DrawText(name_style, {left, name_top}, kBright, name);
  const float name_width = ui::MeasureText(name_style, name).x;
  // The motto needs more than the 12-unit gap to be left after the name, which keeps the width it
  // is cut to above zero.
  if (!profile->motto.empty() && usable > name_width + S(12)) {
    const float motto_x = left + name_width + S(12);
    // Finds the name's baseline and works back to the motto's top, so the two font sizes stand on
    // one line; equal tops would leave the small text hanging too high.
    const float baseline =
        name_top + ui::BaselineFactor(name_style.font) * name_style.size * ui::Scale();
    const float motto_top =
        baseline - ui::BaselineFactor(motto_style.font) * motto_style.size * ui::Scale();
    ui::DrawText(motto_style, {motto_x, motto_top}, kDim,
                 ui::Ellipsize(motto_style, profile->motto, left + usable - motto_x));
  }
  const std::int32_t experience = ProfileExperience(state, *profile, context.games);
  const std::string level = ui::ToUpperUtf8(FormatText(text(334), {ProfileLevel(experience)}, 47));
  const float pill_top = name_top + name_line;
  const float pill_width = ui::MeasureText(pill_style, level).x + S(20);
  const ImRect pill({left, pill_top}, {left + pill_width, pill_top + S(24)});
  ui::FillRect(pill, kAccent, 4);
  ui::DrawText(pill_style, {left + S(10), pill_top}, kDark, level, S(24));
  // Sets aside 120 units for the gaps and the figures after the bar. The lower bound keeps 60
  // units of bar even when a long label or a narrow window leaves less.
  const float bar_width = std::clamp(usable - pill_width - S(120), S(60), S(220));
  const float bar_x = pill.Max.x + S(12);
  const float pill_middle = pill_top + S(12);
  // Shows the part of the experience beyond the last full hundred: 250 gives 250 % 100 = 50, a
  // half-filled bar and the text "50 / 100 XP".
  ui::DrawProgressBar(ImRect({bar_x, pill_middle - S(4)}, {bar_x + bar_width, pill_middle + S(4)}),
                      static_cast<float>(experience % 100) / 100.0f, Rgb(0xFFFFFF, 31), kAccent);
  ui::DrawText(xp_style, {bar_x + bar_width + S(12), pill_top}, kDim,
               std::to_string(experience % 100) + " / 100 XP", S(24));

  // The area between the header card and the bottom margin belongs to the chosen tab. Its content
  // is drawn by the caller's callback, and without one the space stays empty.
  const ImRect section({rect.Min.x + S(40), card.Max.y + S(16)},
                       {rect.Max.x - S(40), rect.Max.y - S(20)});
  if (context.draw_section) context.draw_section(section);
}

}  // namespace launcher
