/*
 * Draws the launcher's settings pages with Dear ImGui: a category list at the left, scrolling rows
 * in the middle, a detail panel at the right and a footer with the page's reset. SettingsPage does
 * one frame: it builds the rows from the settings, draws the categories, shares out the width,
 * runs each row and saves once if something changed. What lasts between frames is the selected row
 * of each category, the item ids that left and right jump between, and the edit flag behind
 * editing_. The layout functions measure with the same styles and insets the drawing uses, so the
 * two have to change together.
 */
#include "launcher/options/settings_page.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "launcher/app/app_rules.h"
#include "launcher/app/text_format.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_strings.h"
#include "launcher/app/ui_text.h"

namespace launcher {
namespace {

// The top byte is the opacity: 0x14ffffff is white at 20 of 255, about 8 percent.
constexpr uint32_t kAccent = 0xff1b6af2;
constexpr uint32_t kText = 0xffeaedef;
constexpr uint32_t kDim = 0xffa6acb2;
constexpr uint32_t kSoft = 0xffc5cbd0;
constexpr uint32_t kOnAccent = 0xff020b1a;
constexpr uint32_t kPanelFill = 0xed0f1114;
constexpr uint32_t kFaint = 0x14ffffff;
constexpr uint32_t kInformation = 0xff47c5e8;

// The layout functions measure with these same styles, so a new size here also moves row heights,
// column widths and the detail panel.
constexpr ui::TextStyle kTitleStyle{6, 40, 0};
constexpr ui::TextStyle kCategoryStyle{5, 19, 0.04f};
constexpr ui::TextStyle kNoteStyle{0, 13, 0};
constexpr ui::TextStyle kSubtitleStyle{0, 15, 0};
constexpr ui::TextStyle kPillNameStyle{3, 13, 0};
constexpr ui::TextStyle kFooterStyle{0, 14, 0};
constexpr ui::TextStyle kEyebrowStyle{3, 12, 0.14f};
constexpr ui::TextStyle kDetailTitleStyle{6, 28, 0};
constexpr ui::TextStyle kHelpStyle{0, 16, 0};
constexpr ui::TextStyle kCurrentValueStyle{5, 20, 0};
constexpr ui::TextStyle kValueStyle{5, 19, 0.02f};
constexpr ui::TextStyle kBadgeStyle{3, 10, 0.08f};
constexpr ui::TextStyle kLabelStyle{2, 17, 0};
constexpr ui::TextStyle kHintStyle{0, 13, 0};
constexpr ui::TextStyle kResetStyle{2, 14, 0};

// The category icons, 24 x 24 path texts: a globe, a monitor on a stand, a cube.
constexpr const char* kCategoryIcons[3] = {
    "<path d='M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 "
    "18'/>",
    "<path d='M3 5h18v12H3zM8 21h8M12 17v4'/>",
    "<path d='M12 3l8 4.5v9L12 21l-8-4.5v-9zM12 12l8-4.5M12 12v9M12 12L4 7.5'/>"};
// The arrays of three here are parallel and indexed by category. The title and subtitle numbers
// are indexes into the host's strings, read through Ui().
constexpr const char* kCategoryIconKeys[3] = {"settings_game", "settings_video",
                                              "settings_graphics"};
constexpr int kPageTitle[3] = {6, 4, 5};
constexpr int kPageSubtitle[3] = {385, 386, 387};

constexpr ui::Icon kLockIcon = 15;
constexpr ui::Icon kCheckIcon = 9;

// Lengths in this code are design units at scale 1; this turns them into pixels.
float S(float length) { return length * ui::Scale(); }

// Whether the current window (or its root) holds ImGui's keyboard or gamepad navigation.
bool WindowHoldsNavigation() {
  // NavWindow may be null, for instance when no window has focus. Comparing the roots as well
  // makes a child such as the scroll area count as part of the page.
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  return g.NavWindow && window &&
         (g.NavWindow == window || g.NavWindow->RootWindow == window->RootWindow);
}

// A previous or next arrow of a row: a round chip with a chevron, kept out of navigation.
bool SettingsArrow(const char* id, const ImRect& rect, bool left, bool accent) {
  // The flag covers just this item and is popped at once; left and right on the row itself do the
  // arrows' work for keyboard and gamepad.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const ui::ItemState state = ui::Interact(id, rect, true);
  ImGui::PopItemFlag();
  uint32_t fill = accent ? kAccent : 0x14ffffff;
  if (state.hovered) fill = ui::Lighten(accent ? kAccent : 0x1fffffff);
  // The radius is given in design units, so the pixel height is divided by the scale; half the
  // height makes the chip round.
  ui::FillRect(rect, fill, rect.GetHeight() / 2 / ui::Scale());
  const ImVec2 c = rect.GetCenter();
  const float h = S(5);
  // The tip lies at c.x - dx and both ends at c.x + dx, so a positive dx points left and a
  // negative one right.
  const float dx = left ? S(2.5f) : -S(2.5f);
  const ImVec2 points[3] = {{c.x + dx, c.y - h}, {c.x - dx, c.y}, {c.x + dx, c.y + h}};
  ImGui::GetWindowDrawList()->AddPolyline(points, 3, accent ? kOnAccent : kText, 0, S(2));
  return state.pressed;
}

// The lines of WrapLines as strings.
std::vector<std::string> Lines(const ui::TextStyle& style, std::string_view text, float width) {
  // Copies rather than views: SettingsPage passes the temporary text Ui() returns and keeps the
  // lines after it is gone.
  std::vector<std::string> lines;
  for (const std::string_view line : ui::WrapLines(style, text, width)) lines.emplace_back(line);
  return lines;
}

// The width of the widest word of a text (words run between spaces).
float WidestWord(const ui::TextStyle& style, std::string_view text) {
  float widest = 0;
  // For the last word `space` is npos: substr then takes the rest, and the whole remainder is
  // removed, which ends the loop.
  while (!text.empty()) {
    const size_t space = text.find(' ');
    widest = std::max(widest, ui::MeasureText(style, text.substr(0, space)).x);
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
  }
  return widest;
}

}  // namespace

// Pages outside settings give -1, which SettingsPage raises to category 0.
int32_t SettingsCategoryOfPage(int32_t page) {
  switch (page) {
    case kPageGameSettings:
      return kSettingsGame;
    case kPageVideo:
      return kSettingsVideo;
    case kPageGraphics:
      return kSettingsGraphics;
    default:
      return -1;
  }
}

// The inverse of SettingsCategoryOfPage, so the table's order has to match the kSettings values. A
// category outside 0 to 2 gives -1.
int32_t PageOfSettingsCategory(int32_t category) {
  static constexpr int32_t kPages[3] = {kPageGameSettings, kPageVideo, kPageGraphics};
  return category >= 0 && category < 3 ? kPages[category] : -1;
}

SettingsPages::SettingsPages(SettingsHost host) : host_(std::move(host)) {
  // Shares the host's own flag, so host and rows see the same edit state. It reads host_ because
  // `host` has already been moved from.
  if (host_.changing_value) editing_ = host_.changing_value;
}

// A negative number, one past the end or a null entry gives an empty text, so callers can draw the
// result without a check.
std::string SettingsPages::Ui(int n) const {
  if (n < 0 || static_cast<size_t>(n) >= host_.strings.size() || !host_.strings[n]) return {};
  return host_.strings[n];
}

// Draws the title, the three category buttons and the note at the foot. It runs before the rows,
// so the selected_row_item it uses is the one a row stored in an earlier frame.
void SettingsPages::CategoryList(int32_t category, const ImRect& area) {
  ImGuiContext& g = *GImGui;
  const float x = area.Min.x + S(40);
  const float width = S(220);
  // The title shrinks to fit the column.
  const std::string title = ui::ToUpperUtf8(Ui(3));
  ui::TextStyle title_style = kTitleStyle;
  const float title_width = ui::MeasureText(title_style, title).x;
  // Size scales with the measured width: a title 275 wide in a column of 220 goes from size 40 to
  // 32.
  if (title_width > width) title_style.size *= width / title_width;
  ui::DrawText(title_style, {x, area.Min.y + S(24)}, kText, title, S(40));

  std::vector<std::pair<ImGuiID, ImGuiID>> buttons;
  float y = area.Min.y + S(84);
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t page = PageOfSettingsCategory(c);
    const bool current = c == category;
    const ImRect rect(x, y, x + width, y + S(56));
    // The page number in the id stack keeps the three "##category" ids apart.
    ImGui::PushID(page);
    const ImGuiID id = ImGui::GetID("##category");
    const ui::ItemState state = ui::InteractId(id, rect, true);
    ImGui::PopID();
    buttons.emplace_back(id, id);
    const uint32_t base = current ? kAccent : 0xb308090b;
    ui::FillRect(rect, state.hovered ? ui::Lighten(base) : base, 10);
    ui::StrokeRect(rect, current ? kAccent : 0x1fffffff, 10, 1);
    const uint32_t ink = current ? kOnAccent : kSoft;
    const float middle = rect.GetCenter().y;
    ui::DrawPathIcon(kCategoryIconKeys[c], kCategoryIcons[c], {x + S(16), middle - S(10)}, 20, ink,
                     1.8f);
    const float text_height = ui::LineHeight(kCategoryStyle);
    ui::DrawText(kCategoryStyle, {x + S(48), middle - text_height / 2}, ink,
                 ui::ToUpperUtf8(Ui(kPageTitle[c])), text_height);
    if (state.focused) ui::DrawFocusRing(rect, 10);
    // Pressing the button of the page already shown does nothing.
    if (state.pressed && !current && host_.go_to_page) host_.go_to_page(page);
    if (current) {
      category_item = id;
      // Right on the current category goes straight to the selected row. Cancelling the move stops
      // ImGui's own directional search from sending the focus elsewhere. Nothing happens until a
      // row has stored its id.
      if (g.NavId == id && g.NavMoveSubmitted && g.NavMoveDir == ImGuiDir_Right &&
          selected_row_item != 0) {
        ui::RequestFocus(selected_row_item, true);
        ImGui::NavMoveRequestCancel();
      }
    }
    y += S(56) + S(8);
  }
  // The host's pointers and callbacks are optional here, hence the tests before use.
  if (host_.page_focus_item) *host_.page_focus_item = category_item;
  if (host_.navigate_rows) host_.navigate_rows(buttons);

  const std::string note = Ui(388);
  // With false as its last argument WrapText only measures. The height lets the note stand on the
  // column's lower edge however many lines a translation takes.
  const float note_height = ui::WrapText(kNoteStyle, {0, 0}, width, 1.5f, kDim, note, false);
  ui::WrapText(kNoteStyle, {x, area.Max.y - S(20) - note_height}, width, 1.5f, kDim, note, true);
}

// Draws one row and handles its input, returning true when its value was stepped in this frame.
// The row's id is added to `items`, and row_in_edit is set when this row keeps the edit mode
// alive.
bool SettingsPages::Row(int32_t category, int32_t j, SettingsRow& row, const SettingsRowText& text,
                        const ImRect& given, bool highlight_nav,
                        std::vector<std::pair<ImGuiID, ImGuiID>>& items, bool& row_in_edit) {
  ImGuiContext& g = *GImGui;
  ImRect rect = given;
  if (!row.section.empty()) {
    ui::DrawText(kEyebrowStyle, {rect.Min.x + S(16), rect.Min.y + S(10)}, kAccent,
                 ui::ToUpperUtf8(row.section));
    rect.TranslateY(ui::LineHeight(kEyebrowStyle) + S(8));
  }
  bool changed = false;
  // Lets every row use the same "##row", "##prev" and "##next" texts; the matching PopID stands
  // before the return.
  ImGui::PushID(row.id.c_str());
  // The arrows are submitted later and lie on top of the row. Without this the row beneath would
  // keep the hover and the clicks meant for them.
  ImGui::SetNextItemAllowOverlap();
  const ImGuiID id = ImGui::GetID("##row");
  const ui::ItemState state = ui::InteractId(id, rect, true);
  items.emplace_back(id, id);
  int32_t& selected = selected_row[category];
  // Tested before the selection may move just below, so after a move the stored id catches up in
  // the next frame.
  if (j == selected) selected_row_item = id;
  // Selection follows the focus, and with the mouse it changes as the button goes down rather than
  // on release.
  if (state.focused || (state.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left))) {
    selected = j;
  }
  // NavId alone is not enough: the id can match while another window holds the navigation.
  const bool holds_focus = g.NavId == id && WindowHoldsNavigation();

  // The selected row stands out while navigation is visible on this page or, without gamepad
  // navigation, while the window has focus. The highlight has its own outline, so the focus ring
  // is drawn only on rows without it.
  const bool highlighted =
      j == selected &&
      (highlight_nav || (!(host_.gamepad_navigation && *host_.gamepad_navigation) &&
                         ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)));
  if (highlighted) {
    ui::FillRect(rect, ui::ScaleAlpha(kAccent, 0.14f), 10);
    ui::StrokeRect(rect, kAccent, 10, 3);
  } else {
    if (state.hovered) ui::FillRect(rect, kFaint, 10);
    if (state.focused) ui::DrawFocusRing(rect, 10);
  }

  const bool steppable = row.Steppable();
  // on_change passes the new index on to the row's owner. row.index is set as well because this
  // row was built before the change, and the value, badge and dots below are drawn from it in this
  // same frame. Using an arrow also selects its row.
  auto step = [&](int32_t direction) {
    const int32_t index = row.SteppedIndex(direction);
    if (row.on_change) row.on_change(index);
    row.index = index;
    selected = j;
    changed = true;
  };
  // In edit mode left and right step the value. Moves in the other directions are cancelled too,
  // so the focus cannot wander off a row while it is being edited.
  if (*editing_ && holds_focus) {
    row_in_edit = true;
    if (g.NavMoveSubmitted) {
      if (steppable && g.NavMoveDir == ImGuiDir_Left) step(-1);
      if (steppable && g.NavMoveDir == ImGuiDir_Right) step(+1);
      ImGui::NavMoveRequestCancel();
    }
  }
  // Only a press that did not come from the mouse toggles the edit mode, and only on a row that
  // can be stepped.
  if (state.pressed && ui::MouseNotPressed() && steppable) {
    *editing_ = !*editing_;
    // Takes the new state: SettingsPage ends the edit mode in this very frame if no row claims it,
    // so a mode just switched on has to be claimed here.
    row_in_edit = *editing_;
  }

  // Columns from the right.
  const float right = rect.Max.x - S(12);
  // The space at the right holds the next arrow (40) and its gap (16); a locked row keeps 96 and
  // the gap instead.
  const float column_max = right - (row.locked ? S(96 + 16) : S(40 + 16));
  const float column_min = column_max - columns_.value_width;
  const float middle = rect.GetCenter().y;
  const bool edit_row = *editing_ && holds_focus;
  if (steppable) {
    // Both arrows stand 16 from the value column. For a row that is not locked the next arrow ends
    // exactly at `right`, as column_max + 56 undoes the 40 + 16 taken off above.
    const ImRect prev(column_min - S(16 + 40), middle - S(20), column_min - S(16), middle + S(20));
    const ImRect next(column_max + S(16), middle - S(20), column_max + S(56), middle + S(20));
    if (SettingsArrow("##prev", prev, true, edit_row)) step(-1);
    if (SettingsArrow("##next", next, false, edit_row)) step(+1);
  }
  if (row.locked) {
    ui::DrawIcon(kLockIcon, {right - S(57), middle - S(9)}, 18, 0xff7d848a, 2);
  }

  // The value with its badge and dots, centred in the value column.
  const std::string badge = ui::ToUpperUtf8(row.BadgeText());
  const float badge_text = badge.empty() ? 0 : ui::MeasureText(kBadgeStyle, badge).x;
  // The 20 is the badge's gap of 8 plus its padding of 12. In a column of 280 a badge text of 40
  // leaves the value 220, and 220 + 8 + 40 + 12 fills the column exactly. MeasureSettingsRow
  // reserves the same 20.
  const std::string value =
      ui::Ellipsize(kValueStyle, row.ValueText(), columns_.value_width - badge_text - S(20));
  const float value_width = ui::MeasureText(kValueStyle, value).x;
  const float value_height = ui::LineHeight(kValueStyle);
  const float block_width = value_width + (badge.empty() ? 0 : S(8) + badge_text + S(12));
  // A steppable row adds the dots beneath the value: a gap of 6 and a height of 3.
  const float block_height = value_height + (steppable ? S(6) + S(3) : 0);
  const float value_x = (column_min + column_max) / 2 - block_width / 2;
  const float value_y = middle - block_height / 2;
  const uint32_t value_colour = row.locked ? kDim : highlighted ? 0xff4d9bff : kText;
  ui::DrawText(kValueStyle, {value_x, value_y}, value_colour, value, value_height);
  if (!badge.empty()) {
    // badge_accents may be shorter than badges; an index past its end counts as no accent. The
    // size test comes first so the element is read only when it exists.
    const bool accent = static_cast<size_t>(std::clamp<int32_t>(
                            row.index, 0, static_cast<int32_t>(row.badges.size()) - 1)) <
                            row.badge_accents.size() &&
                        row.badge_accents[std::clamp<int32_t>(
                            row.index, 0, static_cast<int32_t>(row.badges.size()) - 1)];
    const float chip_x = value_x + value_width + S(8);
    const ImRect chip(chip_x, value_y + value_height / 2 - S(9), chip_x + badge_text + S(12),
                      value_y + value_height / 2 + S(9));
    ui::FillRect(chip, accent ? kAccent : ui::ScaleAlpha(kInformation, 0.18f), 4);
    ui::DrawText(kBadgeStyle, {chip.Min.x + S(6), chip.Min.y}, accent ? kOnAccent : kInformation,
                 badge, chip.GetHeight());
  }
  if (steppable) {
    const auto count = static_cast<int32_t>(row.values.size());
    // Dots are 18 wide with 5 between them, so three values take 3 x 18 + 2 x 5 = 64.
    const float dots_width = count * S(18) + (count - 1) * S(5);
    float dot_x = (column_min + column_max) / 2 - dots_width / 2;
    const float dot_y = value_y + value_height + S(6);
    const int32_t current = std::clamp(row.index, 0, count - 1);
    for (int32_t k = 0; k < count; ++k) {
      ui::FillRect(ImRect(dot_x, dot_y, dot_x + S(18), dot_y + S(3)),
                   k == current ? kAccent : 0x2effffff, 2);
      dot_x += S(18) + S(5);
    }
  }

  // Label and hint at the left, centred as a block; the hint's lines start where its first
  // line always does.
  const float text_x = rect.Min.x + S(20);
  const float label_height = ui::LineHeight(kLabelStyle);
  const float hint_height = ui::LineHeight(kHintStyle);
  const float labels_height = static_cast<float>(text.label.size()) * label_height;
  // Uses hint_lines, the most lines any of the row's hints takes, not the lines of the current
  // one. Stepping to a value with a shorter hint therefore does not shift the label.
  float y = middle - (labels_height + S(2) + static_cast<float>(text.hint_lines) * hint_height) / 2;
  for (const std::string& line : text.label) {
    ui::DrawText(kLabelStyle, {text_x, y}, row.locked ? kDim : kText, line, label_height);
    y += label_height;
  }
  y += S(2);
  for (const std::string& line : text.hint) {
    ui::DrawText(kHintStyle, {text_x, y}, kDim, line, hint_height);
    y += hint_height;
  }
  ImGui::PopID();
  return changed;
}

// Joins value and badge with a middle dot, as in "Quality · New"; without a badge the value stands
// alone.
std::string DetailValueText(const SettingsRow& row) {
  std::string value = row.ValueText();
  const std::string badge = row.BadgeText();
  if (!badge.empty()) value += " \u00b7 " + badge;
  return value;
}

// Works out the detail panel's heights for a width without drawing. `values` are the texts the box
// must have room for: DetailPanel passes just the current one, LayoutSettingsColumns every value
// of the row. Tops and bottoms count from the panel's upper edge, and the steps mirror those in
// DetailPanel.
SettingsDetailLayout LayoutSettingsDetail(const SettingsRow& row,
                                          std::span<const std::string> values, float panel_width) {
  const float width = panel_width - S(48);
  SettingsDetailLayout layout;
  layout.help_top = S(24) + ui::LineHeight(kEyebrowStyle) + S(14) +
                    ui::WrapText(kDetailTitleStyle, {0, 0}, width, 1.1f, 0, row.label, false) +
                    S(14);
  layout.help_bottom =
      layout.help_top + ui::WrapText(kHelpStyle, {0, 0}, width, 1.5f, 0, row.help, false);
  // The current value wraps rather than being cut where the panel has given way to the rows.
  for (const std::string& value : values) {
    // The tallest value decides. The 32 is the box's inset of 16 on both sides.
    layout.value_height =
        std::max(layout.value_height,
                 ui::WrapText(kCurrentValueStyle, {0, 0}, width - S(32), 1.0f, 0, value, false));
  }
  layout.box_height = S(14) + ui::LineHeight(kNoteStyle) + S(4) + layout.value_height + S(14);
  // Wrapping at spaces cannot help a single word wider than the column, so that makes the width
  // count as too small.
  layout.title_words_fit = WidestWord(kDetailTitleStyle, row.label) <= width;
  return layout;
}

// The help has to end at least 14 above the value box, which itself ends 24 above the panel's
// lower edge. At scale 1, a panel of 600 with a box of 80 allows help down to 600 - 24 - 80 - 14 =
// 482.
bool SettingsDetailLayout::Fits(float panel_height) const {
  return title_words_fit && help_bottom + S(14) <= panel_height - S(24) - box_height;
}

void SettingsPages::DetailPanel(int32_t category, const std::vector<SettingsRow>& rows,
                                const ImRect& panel) {
  ui::FillRect(panel, kPanelFill, 14);
  ui::StrokeRect(panel, 0x1affffff, 14, 1);
  if (rows.empty()) return;
  // The empty case has returned above, so size() - 1 cannot wrap around.
  const SettingsRow& row = rows[std::clamp<size_t>(selected_row[category], 0, rows.size() - 1)];
  const std::string value = DetailValueText(row);
  const SettingsDetailLayout layout = LayoutSettingsDetail(row, {&value, 1}, panel.GetWidth());
  const float x = panel.Min.x + S(24);
  const float width = panel.GetWidth() - S(48);
  const float top = panel.Min.y;
  ui::DrawText(kEyebrowStyle, {x, top + S(24)}, kAccent, ui::ToUpperUtf8(Ui(kPageTitle[category])));
  ui::WrapText(kDetailTitleStyle, {x, top + S(24) + ui::LineHeight(kEyebrowStyle) + S(14)}, width,
               1.1f, kText, row.label, true);
  ui::WrapText(kHelpStyle, {x, top + layout.help_top}, width, 1.5f, kSoft, row.help, true);

  // Anchored to the panel's lower edge, so a longer or shorter help text does not move it.
  const ImRect box(x, panel.Max.y - S(24) - layout.box_height, panel.Max.x - S(24),
                   panel.Max.y - S(24));
  ui::FillRect(box, 0x0fffffff, 10);
  ui::DrawText(kNoteStyle, {box.Min.x + S(16), box.Min.y + S(14)}, kDim, Ui(389));
  ui::WrapText(kCurrentValueStyle,
               {box.Min.x + S(16), box.Min.y + S(14) + ui::LineHeight(kNoteStyle) + S(4)},
               width - S(32), 1.0f, kText, value, true);
}

// A row's width inside the rows panel: the scroll region's insets of 16, the row's of 4 and the
// scroll bar's 12 taken as present.
constexpr float kRowInsets = 16 + 16 + 4 + 4 + 12;
// From a row's width to its label room: the text's left inset 20, the right inset 12, the next
// arrow's 56 (a lock's 56 more left, which the previous arrow's 56 matches) and 16 before the
// column.
constexpr float kRowFixed = 20 + 12 + 56 + 56 + 16;
// The detail panel takes 320 when the labels fit beside it and can give way down to 180. The value
// column's 280 serves only a page without rows; otherwise the measured need decides.
constexpr float kDetailDesign = 320;
constexpr float kDetailNarrowest = 180;
constexpr float kValueDesign = 280;

// Measures the label on a single line and the widest value the row can show, not just the current
// one, so stepping a value never resizes the columns. Hints are left out because they wrap.
SettingsRowNeeds MeasureSettingsRow(const SettingsRow& row) {
  SettingsRowNeeds needs;
  needs.text = ui::MeasureText(kLabelStyle, row.label).x;
  auto value_need = [&](const std::string& value, const std::string& badge) {
    const float badge_text =
        badge.empty() ? 0 : ui::MeasureText(kBadgeStyle, ui::ToUpperUtf8(badge)).x;
    needs.value = std::max(needs.value, ui::MeasureText(kValueStyle, value).x + badge_text + S(20));
  };

  if (row.locked) {
    value_need(row.locked_text, {});
  } else {
    // Badges may be fewer than values; a value without one is measured with an empty badge.
    for (size_t i = 0; i < row.values.size(); ++i) {
      value_need(row.values[i], i < row.badges.size() ? row.badges[i] : std::string());
    }
  }
  // With many short values the dots can be the widest part: ten of them need 10 x 18 + 9 x 5 =
  // 225.
  if (row.Steppable()) {
    const auto count = static_cast<float>(row.values.size());
    needs.value = std::max(needs.value, S(count * 18 + (count - 1) * 5));
  }
  return needs;
}

// Wraps label and hint to the given room and derives the row's height from the lines, reserving
// room for the longest of the value hints.
SettingsRowText LayoutSettingsRowText(const SettingsRow& row, float text_room) {
  SettingsRowText text;
  text.label = Lines(kLabelStyle, row.label, text_room);
  text.hint = Lines(kHintStyle, row.HintText(), text_room);
  // An empty hint still counts as one line, so rows with and without one keep the same base
  // height.
  text.hint_lines = std::max<size_t>(1, text.hint.size());
  for (const std::string& hint : row.value_hints) {
    text.hint_lines = std::max(text.hint_lines, ui::WrapLines(kHintStyle, hint, text_room).size());
  }
  const size_t label_lines = std::max<size_t>(1, text.label.size());
  // 68 covers one line of label and one of hint; each further line adds its own height.
  text.height = S(68) + static_cast<float>(label_lines - 1) * ui::LineHeight(kLabelStyle) +
                static_cast<float>(text.hint_lines - 1) * ui::LineHeight(kHintStyle);
  return text;
}

// Shares the width out. The value column gets what its widest value needs, the detail panel its
// design width and the labels the rest. When a label would not fit on one line, the detail panel
// narrows as far as its own contents allow; what is still missing is taken up by wrapping.
SettingsColumns LayoutSettingsColumns(ImVec2 content_size, std::span<const SettingsRow> rows) {
  float text_need = 0, value_need = 0;
  for (const SettingsRow& row : rows) {
    const SettingsRowNeeds needs = MeasureSettingsRow(row);
    text_need = std::max(text_need, needs.text);
    value_need = std::max(value_need, needs.value);
  }
  // A pixel more than measured, so rounding never cuts a text that fits.
  text_need += 1;
  value_need += 1;
  SettingsColumns columns;
  columns.value_width = rows.empty() ? S(kValueDesign) : value_need;
  columns.detail_width = S(kDetailDesign);
  // The rows panel runs from 284 to the detail panel less 24; the detail panel ends 40 in.
  auto room = [&] {
    const float panel = content_size.x - S(284) - S(24) - columns.detail_width - S(40);
    return panel - S(kRowInsets) - S(kRowFixed) - columns.value_width;
  };
  columns.text_room = room();
  if (columns.text_room < text_need) {
    // The detail panel (24 below the content's top, 20 above its bottom) holds every row's
    // title, help and current value at the width it narrows to.
    const float panel_height = content_size.y - S(24) - S(20);
    std::vector<std::pair<const SettingsRow*, std::vector<std::string>>> details;
    for (const SettingsRow& row : rows) {
      // DetailValueText reads the row's index, so a copy is stepped through the values. A row
      // without values still gets one pass, for the text it shows as it stands.
      SettingsRow probe = row;
      std::vector<std::string> values;
      for (size_t i = 0; i < std::max<size_t>(1, row.values.size()); ++i) {
        probe.index = static_cast<int32_t>(i);
        values.push_back(DetailValueText(probe));
      }
      details.emplace_back(&row, std::move(values));
    }
    auto fits = [&](float width) {
      for (const auto& [row, values] : details) {
        if (!LayoutSettingsDetail(*row, values, width).Fits(panel_height)) return false;
      }
      return true;
    };
    // Gives up just the missing width: with a need of 200 and room for 120, the panel goes from
    // 320 to 240, but never below 180.
    float width =
        std::max(S(kDetailNarrowest), columns.detail_width - (text_need - columns.text_room));
    if (!fits(width)) {
      // The narrowest width between that and the design's at which it all still fits.
      float wide = columns.detail_width;
      // Bisection to within a pixel: `width` is known not to fit, and `wide` moves only to widths
      // that do. If no width tried fits, `wide` is still the design width, and that is used.
      while (wide - width > 1) {
        const float middle = (width + wide) / 2;
        if (fits(middle)) {
          wide = middle;
        } else {
          width = middle;
        }
      }
      width = wide;
    }
    columns.detail_width = width;
    columns.text_room = room();
  }
  // In a very small window the room can come out negative; the floor of 40 keeps wrapping
  // possible, at the price of texts running past their space.
  columns.text_room = std::max(S(40), columns.text_room);
  return columns;
}

// Draws the page and handles its input for one frame, returning true when a setting changed.
// host_.settings must be set, as it is used without a test. The order matters: columns_ has to be
// known before the rows, and the detail panel comes after them.
bool SettingsPages::SettingsPage(int32_t page, const ImRect& content) {
  ImGuiContext& g = *GImGui;
  const int32_t category = std::max(0, SettingsCategoryOfPage(page));
  Settings& settings = *host_.settings;
  const std::string debug_keys =
      host_.debug_keys_in_keybinds ? host_.debug_keys_in_keybinds() : std::string();
  // Built anew each frame, so a change made in one row shows in the rows that depend on it from
  // the next frame on.
  std::vector<SettingsRow> rows = SettingsRows(category, settings, host_.strings, debug_keys);
  int32_t& selected = selected_row[category];
  // The number of rows may have shrunk since the selection was made; an empty page keeps 0.
  selected =
      rows.empty() ? 0 : std::clamp<int32_t>(selected, 0, static_cast<int32_t>(rows.size()) - 1);

  const float x0 = content.Min.x;
  const float y0 = content.Min.y;
  const float x1 = content.Max.x;
  const float y1 = content.Max.y;
  CategoryList(category, content);
  columns_ = LayoutSettingsColumns(content.GetSize(), rows);

  // Rows panel.
  const ImRect panel(x0 + S(284), y0 + S(24), x1 - S(40) - columns_.detail_width - S(24),
                     y1 - S(20));
  ui::FillRect(panel, kPanelFill, 14);
  ui::StrokeRect(panel, kFaint, 14, 1);
  const float subtitle_height = ui::LineHeight(kSubtitleStyle);
  const ImVec2 subtitle_at(panel.Min.x + S(24), panel.Min.y + S(20));
  // The subtitle wraps where it would run past the panel (or into the API pill).
  float subtitle_right = panel.Max.x - S(24);
  if (category == kSettingsGraphics) {
    const std::string name = Ui(46) + ": ";
    const std::string api =
        settings.options.dudovu_z_orovorad || settings.options.vulkan ? "Vulkan" : "DirectX 12";
    const float name_width = ui::MeasureText(kNoteStyle, name).x;
    const float api_width = ui::MeasureText(kPillNameStyle, api).x;
    const float height = ui::LineHeight(kNoteStyle) + S(10);
    const float right = panel.Max.x - S(24);
    // Worked out from the right edge: padding of 10, both texts, and padding of 10 again.
    const float left = right - S(10) - name_width - api_width - S(10);
    const float centre = subtitle_at.y + subtitle_height / 2;
    const ImRect pill(left, centre - height / 2, right, centre + height / 2);
    ui::FillRect(pill, kFaint, 6);
    ui::DrawText(kNoteStyle, {left + S(10), pill.Min.y + S(5)}, kDim, name,
                 ui::LineHeight(kNoteStyle));
    ui::DrawText(kPillNameStyle, {left + S(10) + name_width, pill.Min.y + S(5)}, kText, api,
                 ui::LineHeight(kNoteStyle));
    // Leaves a gap of 12 before the pill, so a long subtitle wraps instead of running under it.
    subtitle_right = left - S(12);
  }
  subtitle_room_ = std::max(S(40), subtitle_right - subtitle_at.x);
  subtitle_lines_ = Lines(kSubtitleStyle, Ui(kPageSubtitle[category]), subtitle_room_);
  float subtitle_y = subtitle_at.y;
  for (const std::string& line : subtitle_lines_) {
    ui::DrawText(kSubtitleStyle, {subtitle_at.x, subtitle_y}, kDim, line, subtitle_height);
    subtitle_y += subtitle_height;
  }

  // The scroll region starts the subtitle's lines and 36 below the panel's top.
  const float subtitle_block =
      static_cast<float>(std::max<size_t>(1, subtitle_lines_.size())) * subtitle_height;
  const ImRect region(panel.Min.x + S(16), panel.Min.y + subtitle_block + S(36),
                      panel.Max.x - S(16), panel.Max.y - S(74));
  bool changed = false;
  bool row_in_edit = false;
  std::vector<std::pair<ImGuiID, ImGuiID>> items;
  ImGuiWindow* page_window = g.CurrentWindow;
  // Taken before the scroll area begins, because inside it the current window is the child.
  // Comparing roots makes focus in either of them count.
  const bool highlight_nav =
      g.NavWindow && g.NavCursorVisible && g.NavWindow->RootWindow == page_window->RootWindow;
  ui::BeginScrollArea("##settings_rows", region);
  {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The rows give up 12 on the right only while a scroll bar is there.
    const float inset_right = S(4) + (window->ScrollbarY ? S(12) : 0);
    float y = origin.y;
    // The texts wrap in the room a row has beside a scroll bar, shown or not, so that the
    // scroll bar coming or going never reflows them.
    const float text_room = columns_.text_room;
    for (size_t j = 0; j < rows.size(); ++j) {
      const SettingsRowText text = LayoutSettingsRowText(rows[j], text_room);
      float height = text.height;
      if (!rows[j].section.empty()) height += ui::LineHeight(kEyebrowStyle) + S(8);
      const ImRect rect(origin.x + S(4), y, origin.x + region.GetWidth() - inset_right, y + height);
      // |= still calls Row after an earlier row has changed; a short-circuiting || would leave the
      // remaining rows undrawn.
      changed |= Row(category, static_cast<int32_t>(j), rows[j], text, rect, highlight_nav, items,
                     row_in_edit);
      y += height + S(8);
    }
    // Rows are placed by hand, so one dummy item of their total height tells ImGui how far the
    // area scrolls. The gap after the last row is taken off again, and without rows the height
    // would be -8, hence the max.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy({region.GetWidth() - inset_right, std::max(0.0f, y - origin.y - S(8))});
    if (host_.navigate_rows) host_.navigate_rows(items);
  }
  ui::EndScrollArea();
  // Ends the edit mode when the focus has left the edited row or that row no longer exists.
  if (!row_in_edit) *editing_ = false;

  if (WindowHoldsNavigation()) {
    if (host_.page_back_item) *host_.page_back_item = category_item;
    // Left on a row leads back to the category button, the counterpart of right in CategoryList.
    // While a value is edited, Row has already cancelled the move, so this does not fire.
    if (g.NavMoveSubmitted && g.NavMoveDir == ImGuiDir_Left && category_item != 0) {
      for (const auto& item : items) {
        if (item.first != g.NavId) continue;
        ui::RequestFocus(category_item, true);
        ImGui::NavMoveRequestCancel();
        break;
      }
    }
  }

  // Footer: the saved-automatically note and the page reset.
  const ImRect footer(region.Min.x, panel.Max.y - S(28) - S(38), region.Max.x, panel.Max.y - S(28));
  // A whole number of pixels and at least one: scale 1.25 gives 1 and scale 1.5 gives 2.
  const float line_height = std::max(1.0f, std::round(ui::Scale()));
  ui::FillRect(
      ImRect(region.Min.x, footer.Min.y - S(12), region.Max.x, footer.Min.y - S(12) + line_height),
      kFaint);
  const std::string reset_label = FormatString(Ui(390), Ui(kPageTitle[category]));
  const float glyph_width = ui::GlyphWidth(ui::HintY, 20);
  const float reset_width =
      S(14) + glyph_width + S(8) + ui::MeasureText(kResetStyle, reset_label).x + S(14);
  const ImRect reset(footer.Max.x - S(8) - reset_width, footer.Min.y, footer.Max.x - S(8),
                     footer.Max.y);
  // Kept out of navigation, as keyboard and gamepad reach the reset through the HintY button shown
  // on it.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const ui::ItemState reset_state = ui::Interact("##reset", reset, true);
  ImGui::PopItemFlag();
  if (reset_state.hovered) ui::FillRect(reset, kFaint, 19);
  ui::StrokeRect(reset, 0x29ffffff, 19, 1);
  ui::DrawGlyph(ui::HintY, {reset.Min.x + S(14), reset.GetCenter().y - S(10)}, 20, false);
  const float reset_text_height = ui::LineHeight(kResetStyle);
  ui::DrawText(
      kResetStyle,
      {reset.Min.x + S(14) + glyph_width + S(8), reset.GetCenter().y - reset_text_height / 2},
      kText, reset_label, reset_text_height);
  // HintPressed does not depend on focus, so without this test the button would reset the page
  // behind an open popup or dialog.
  const bool dialog = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) ||
                      (host_.dialog_open && host_.dialog_open());
  if (reset_state.pressed || (!dialog && ui::HintPressed(ui::HintY))) {
    // Changes the settings directly. The rows of this frame were built earlier and show the new
    // values in the next one.
    ResetSettingsCategory(category, settings);
    changed = true;
  }
  const float note_left = footer.Min.x + S(4);
  ui::DrawIcon(kCheckIcon, {note_left, footer.GetCenter().y - S(8)}, 16, 0xff89c45b, 2.4f);
  const float note_x = note_left + S(16) + S(10);
  // The note gets what the reset button leaves, at least 40, and is measured first so that it can
  // be centred on the footer.
  const float note_width = std::max(S(40), reset.Min.x - S(16) - note_x);
  const std::string note = Ui(14);
  const float note_height = ui::WrapText(kFooterStyle, {0, 0}, note_width, 1.3f, kDim, note, false);
  ui::WrapText(kFooterStyle, {note_x, footer.GetCenter().y - note_height / 2}, note_width, 1.3f,
               kDim, note, true);

  // Drawn after the rows, so a selection or value changed in this frame already shows in it.
  DetailPanel(category, rows,
              ImRect(x1 - S(40) - columns_.detail_width, y0 + S(24), x1 - S(40), y1 - S(20)));

  // However many changes a frame brings, there is one save. The language is applied first and only
  // when the resolved one differs, so other changes do not set it again.
  if (changed) {
    const int32_t language = ResolveLanguage(settings.options.launcher_language);
    if (host_.language && host_.set_language && language != host_.language()) {
      host_.set_language(language);
    }
    if (host_.save_options) host_.save_options();
  }
  return changed;
}

}  // namespace launcher
