// The settings pages' frame: a category list (Game, Video, Graphics), the rows of the shown
// page with their arrows and dots, a detail panel for the selected row and a footer with the
// page reset. Rows are rebuilt from the options every frame; after a change the launcher
// language is resolved again and the options are saved. The App lends the frame what it needs
// through `SettingsHost` and keeps one `SettingsPages` for its run. UI thread only.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "launcher/options/settings_rows.h"

namespace launcher {

struct SettingsHost {
  Settings* settings = nullptr;
  UiTexts strings;                               // UI string n is entry n
  std::function<bool()> save_options;            // writes the options file, warns on failure
  std::function<int32_t()> language;             // the language the launcher shows now
  std::function<void(int32_t)> set_language;     // switches the launcher's texts
  std::function<void(int32_t page)> go_to_page;  // a category button: the page, no focus request
  // Moves the focus between rows of {left item, right item} by up and down; true when it did.
  // The settings rows have one item each, given twice.
  std::function<bool(std::span<const std::pair<ImGuiID, ImGuiID>>)> navigate_rows;
  // The bound debug keys while keyboard play is on, or "".
  std::function<std::string()> debug_keys_in_keybinds;
  // Whether a dialog of the App is open (the reset key then does nothing).
  std::function<bool()> dialog_open;
  const bool* gamepad_navigation = nullptr;  // the last input came from the navigation gamepad
  bool* changing_value = nullptr;            // edit mode; Back and page changes clear it
  ImGuiID* page_focus_item = nullptr;        // the page's first focusable item
  ImGuiID* page_back_item = nullptr;         // where Back first returns the focus
};

// The widths, in pixels at the current scale, that a row's texts need on one line: its label
// and its widest value with its badge in the value column. (The hint line under the label
// wraps, the detail panel shows the row's help in full, and the panel's current value wraps.)
struct SettingsRowNeeds {
  float text = 0;
  float value = 0;
};
SettingsRowNeeds MeasureSettingsRow(const SettingsRow& row);

// The detail panel's texts for a row at a panel width, from the panel's top: the eyebrow, the
// label as a title and the help below it, and at the bottom a box with the current value, as
// high as the tallest of `values` needs. Pixels at the current scale.
struct SettingsDetailLayout {
  float help_top = 0;
  float help_bottom = 0;
  float box_height = 0;         // the current-value box, which ends 24 above the panel's bottom
  float value_height = 0;       // the value's wrapped lines in it
  bool title_words_fit = true;  // no word of the title is wider than the panel's text
  // Whether it all fits a panel that high: the help ends 14 above the box.
  bool Fits(float panel_height) const;
};
SettingsDetailLayout LayoutSettingsDetail(const SettingsRow& row,
                                          std::span<const std::string> values, float panel_width);
// The current-value box's text: the value, then " · " and its badge as stored.
std::string DetailValueText(const SettingsRow& row);

// The page's columns, from what its rows' texts need in the current language at the current
// scale: the value column takes what the widest value needs, the label the rest of the row.
// When a label does not fit on one line the detail panel gives way first, down to 180, but
// only so far that every row's title and help (with any of its values) still fit it; a label
// that still has too little room wraps. Pixels at the current scale.
struct SettingsColumns {
  float detail_width = 0;  // the detail panel (320 by design)
  float value_width = 0;   // each row's value column (280 by design)
  float text_room = 0;     // what each row's label and hint line may take, at least 40
};
SettingsColumns LayoutSettingsColumns(ImVec2 content_size, std::span<const SettingsRow> rows);

// A row's label and hint line as drawn: each broken into lines that fit the label room. With
// one line of each the row is 68 high; every further line makes it that line's height taller.
// The hint takes room for as many lines as the longest of the row's hints needs, so stepping a
// value never moves the rows. Pixels at the current scale.
struct SettingsRowText {
  std::vector<std::string> label;  // the label's lines
  std::vector<std::string> hint;   // the lines of the hint shown now
  size_t hint_lines = 1;           // the lines the hint takes room for
  float height = 0;                // the row's, a section heading not counted
};
SettingsRowText LayoutSettingsRowText(const SettingsRow& row, float text_room);

// The settings page of an App page number (4 Video, 5 Graphics, 6 Game), else -1.
int32_t SettingsCategoryOfPage(int32_t page);
int32_t PageOfSettingsCategory(int32_t category);

class SettingsPages {
 public:
  explicit SettingsPages(SettingsHost host);

  // Draws App page `page` (4, 5 or 6) into its content rectangle. True when an option changed
  // this frame (the options were then saved).
  bool SettingsPage(int32_t page, const ImRect& content);

  // Edit mode, kept in the host's flag when it lends one.
  bool Editing() const { return *editing_; }
  void StopEditing() { *editing_ = false; }

  // The columns the last drawn page was laid out with, and its subtitle's lines with the
  // width they had (beside the Graphics page's API pill).
  const SettingsColumns& columns() const { return columns_; }
  const std::vector<std::string>& subtitle_lines() const { return subtitle_lines_; }
  float subtitle_room() const { return subtitle_room_; }

  // Per category: the selected row, the remembered item ids.
  std::array<int32_t, 3> selected_row{};
  ImGuiID category_item = 0;
  ImGuiID selected_row_item = 0;

 private:
  std::string Ui(int n) const;
  void CategoryList(int32_t category, const ImRect& area);
  // Returns true when the row changed its option.
  bool Row(int32_t category, int32_t j, SettingsRow& row, const SettingsRowText& text,
           const ImRect& rect, bool highlight_nav, std::vector<std::pair<ImGuiID, ImGuiID>>& items,
           bool& row_in_edit);
  void DetailPanel(int32_t category, const std::vector<SettingsRow>& rows, const ImRect& panel);

  SettingsHost host_;
  SettingsColumns columns_;  // this frame's
  std::vector<std::string> subtitle_lines_;
  float subtitle_room_ = 0;
  bool own_editing_ = false;
  bool* editing_ = &own_editing_;
};

}  // namespace launcher
