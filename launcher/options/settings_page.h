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

// The widths, in pixels at the current scale, that a row's texts need to be read whole: its
// label and its widest value with its badge in the value column. (The hint line under the
// label is a sentence that may be cut, the detail panel shows the row's help in full, and the
// panel's current value wraps.)
struct SettingsRowNeeds {
  float text = 0;
  float value = 0;
};
SettingsRowNeeds MeasureSettingsRow(const SettingsRow& row);

// The page's columns, from what its rows' texts need in the current language at the current
// scale: the value column takes what the widest value needs, the label the rest of the row;
// when that is not enough the detail panel gives way first, down to 180. Pixels at the current
// scale.
struct SettingsColumns {
  float detail_width = 0;  // the detail panel (320 by design)
  float value_width = 0;   // each row's value column (280 by design)
  float text_room = 0;     // what each row's label (and its hint line) may take
};
SettingsColumns LayoutSettingsColumns(float content_width, std::span<const SettingsRow> rows);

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

  // The columns the last drawn page was laid out with.
  const SettingsColumns& columns() const { return columns_; }

  // Per category: the selected row, the remembered item ids.
  std::array<int32_t, 3> selected_row{};
  ImGuiID category_item = 0;
  ImGuiID selected_row_item = 0;

 private:
  std::string Ui(int n) const;
  void CategoryList(int32_t category, const ImRect& area);
  // Returns true when the row changed its option.
  bool Row(int32_t category, int32_t j, SettingsRow& row, const ImRect& rect, bool highlight_nav,
           std::vector<std::pair<ImGuiID, ImGuiID>>& items, bool& row_in_edit);
  void DetailPanel(int32_t category, const std::vector<SettingsRow>& rows, const ImRect& panel);

  SettingsHost host_;
  SettingsColumns columns_;  // this frame's
  bool own_editing_ = false;
  bool* editing_ = &own_editing_;
};

}  // namespace launcher
