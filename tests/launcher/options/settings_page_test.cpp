// The settings frame drawn on a headless ImGui context with the launcher's kit: edit mode and
// stepping from the keyboard, the page reset, the selected row's clamp, the language switch
// and the save after each change.
#include "launcher/options/settings_page.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "launcher/app/app_rules.h"
#include "launcher/app/main_loop_rules.h"
#include "launcher/app/ui_strings.h"
#include "tests/launcher/app/kit_support.h"

namespace launcher {
namespace {

using launcher_test::HeadlessKit;

class SettingsFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    Monitor monitor;
    monitor.name = "Screen";
    monitor.primary = true;
    monitor.size = {1920, 1080};
    monitor.work_area = {0, 0, 1920, 1040};
    monitor.display_modes = {{1920, 1080}, {1600, 900}, {1280, 720}};
    settings_.monitors = {monitor};
    settings_.vulkan_found = true;
    settings_.FitToMonitor();

    SettingsHost host;
    host.settings = &settings_;
    host.strings = UiStrings(kLanguageEnglish);
    host.save_options = [this] {
      ++saves_;
      return true;
    };
    host.language = [this] { return language_; };
    host.set_language = [this](int32_t language) {
      language_ = language;
      language_switches_.push_back(language);
    };
    host.go_to_page = [this](int32_t page) { pages_visited_.push_back(page); };
    host.navigate_rows = [this](std::span<const std::pair<ImGuiID, ImGuiID>> rows) {
      last_rows_.assign(rows.begin(), rows.end());
      return false;
    };
    host.dialog_open = [this] { return dialog_open_; };
    host.changing_value = &changing_value_;
    host.page_focus_item = &focus_item_;
    host.page_back_item = &back_item_;
    pages_ = std::make_unique<SettingsPages>(std::move(host));
  }

  void Draw(int32_t page) {
    kit_.Frame([&] { pages_->SettingsPage(page, ImRect(0, 72, 1200, 708)); });
  }
  // Focuses row `row` of `page` over two frames.
  void FocusRow(int32_t page, size_t row) {
    Draw(page);
    ASSERT_LT(row, last_rows_.size());
    const ImGuiID id = last_rows_[row].first;
    kit_.Frame([&] {
      ui::RequestFocus(id, true);
      pages_->SettingsPage(page, ImRect(0, 72, 1200, 708));
    });
    Draw(page);
  }
  void Press(int32_t page, ImGuiKey key) {
    ImGui::GetIO().AddKeyEvent(key, true);
    Draw(page);
    ImGui::GetIO().AddKeyEvent(key, false);
    Draw(page);
  }

  HeadlessKit kit_;
  Settings settings_;
  std::unique_ptr<SettingsPages> pages_;
  int saves_ = 0;
  int32_t language_ = kLanguageEnglish;
  std::vector<int32_t> language_switches_;
  std::vector<int32_t> pages_visited_;
  std::vector<std::pair<ImGuiID, ImGuiID>> last_rows_;
  bool dialog_open_ = false;
  bool changing_value_ = false;
  ImGuiID focus_item_ = 0;
  ImGuiID back_item_ = 0;
};

TEST_F(SettingsFrame, EditModeStepsWithLeftAndRightAndWraps) {
  ASSERT_TRUE(kit_.fonts_loaded());
  FocusRow(kPageVideo, 1);  // display mode: Borderless
  EXPECT_EQ(pages_->selected_row[kSettingsVideo], 1);
  // Outside edit mode Right is a navigation move, not a step.
  Press(kPageVideo, ImGuiKey_RightArrow);
  EXPECT_EQ(settings_.options.display_mode, kBorderless);
  EXPECT_EQ(saves_, 0);

  FocusRow(kPageVideo, 1);
  Press(kPageVideo, ImGuiKey_Space);
  ASSERT_TRUE(changing_value_);
  Press(kPageVideo, ImGuiKey_RightArrow);
  EXPECT_EQ(settings_.options.display_mode, kWindowed);
  Press(kPageVideo, ImGuiKey_RightArrow);
  EXPECT_EQ(settings_.options.display_mode, kExclusiveFullscreen);
  Press(kPageVideo, ImGuiKey_LeftArrow);
  EXPECT_EQ(settings_.options.display_mode, kWindowed);
  EXPECT_EQ(saves_, 3);
  // Up is swallowed in edit mode: the focus stays on the row.
  Press(kPageVideo, ImGuiKey_UpArrow);
  EXPECT_TRUE(changing_value_);
  Press(kPageVideo, ImGuiKey_Space);
  EXPECT_FALSE(changing_value_);
  EXPECT_EQ(saves_, 3);
}

TEST_F(SettingsFrame, ASingleValueRowIgnoresActivation) {
  settings_.vulkan_found = false;
  settings_.options.dudovu_z_orovorad = false;
  FocusRow(kPageGraphics, 4);  // graphics API: DirectX 12 only
  Press(kPageGraphics, ImGuiKey_Space);
  EXPECT_FALSE(changing_value_);
  EXPECT_EQ(saves_, 0);
}

TEST_F(SettingsFrame, ResetKeyResetsThePageUnlessADialogIsOpen) {
  settings_.options.vsync = true;
  settings_.options.frame_rate = 90;
  dialog_open_ = true;
  Draw(kPageGraphics);
  Press(kPageGraphics, ImGuiKey_R);
  EXPECT_TRUE(settings_.options.vsync);
  EXPECT_EQ(saves_, 0);

  dialog_open_ = false;
  Press(kPageGraphics, ImGuiKey_R);
  EXPECT_FALSE(settings_.options.vsync);
  EXPECT_EQ(settings_.options.frame_rate, 60);
  EXPECT_EQ(saves_, 1);
}

TEST_F(SettingsFrame, SelectedRowIsClampedWhenThePageShrinks) {
  pages_->selected_row[kSettingsVideo] = 6;
  settings_.options.dudovu_z_orovorad = false;  // five rows
  Draw(kPageVideo);
  EXPECT_EQ(pages_->selected_row[kSettingsVideo], 4);
  EXPECT_EQ(last_rows_.size(), 5u);
  EXPECT_NE(focus_item_, 0u);
}

TEST_F(SettingsFrame, SteppingTheLauncherLanguageSwitchesItInTheSameFrame) {
  FocusRow(kPageGameSettings, 0);
  Press(kPageGameSettings, ImGuiKey_Space);
  ASSERT_TRUE(changing_value_);
  Press(kPageGameSettings, ImGuiKey_RightArrow);  // Automatic to Deutsch
  EXPECT_EQ(settings_.options.launcher_language, kLanguageGerman);
  EXPECT_EQ(language_switches_, std::vector<int32_t>{kLanguageGerman});
  EXPECT_EQ(saves_, 1);
  // Stepping back to Automatic follows the system's language again.
  Press(kPageGameSettings, ImGuiKey_LeftArrow);
  EXPECT_EQ(settings_.options.launcher_language, 0);
  EXPECT_EQ(language_, ResolveLanguage(0));
}

TEST_F(SettingsFrame, CategoryButtonsGoToTheirPagesAndTakeTheFirstFocus) {
  Draw(kPageVideo);
  const ImGuiID video_button = focus_item_;
  ASSERT_NE(video_button, 0u);
  // Clicking the current category does nothing; Graphics (third) goes to its page.
  ImGuiIO& io = ImGui::GetIO();
  for (int slot : {1, 2}) {
    const float y = 72 + 84 + slot * 64 + 28;
    io.AddMousePosEvent(150, y);
    Draw(kPageVideo);
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
    Draw(kPageVideo);
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
    Draw(kPageVideo);
  }
  EXPECT_EQ(pages_visited_, std::vector<int32_t>{kPageGraphics});
  Draw(kPageGraphics);
  EXPECT_NE(focus_item_, video_button);
  // A focused row makes the category button the target of Back.
  FocusRow(kPageGraphics, 1);
  EXPECT_EQ(back_item_, focus_item_);
  EXPECT_EQ(pages_->selected_row[kSettingsGraphics], 1);
  EXPECT_EQ(pages_->selected_row[kSettingsVideo], 0);
}

TEST_F(SettingsFrame, EveryPageDrawsAtSeveralScales) {
  for (float scale : {0.75f, 1.0f, 1.5f}) {
    ui::SetScale(scale);
    for (int32_t page : {kPageVideo, kPageGraphics, kPageGameSettings}) {
      Draw(page);
      EXPECT_FALSE(last_rows_.empty()) << page;
    }
  }
  ui::SetScale(1);
}

// Nothing a player must read on the settings rows is cut short at 1280 x 720 or larger, in
// any of the five languages: each row's label fits its room, and each of its values with its
// badge fits the value column.
TEST_F(SettingsFrame, NoRowTextIsCutShortAtTheUsualWindowSizesInAnyLanguage) {
  ASSERT_TRUE(kit_.fonts_loaded());
  // Wide screens from 1280 x 720 up (16:9 and 16:10).
  const std::pair<int, int> sizes[] = {{1280, 720},  {1366, 768},  {1280, 800}, {1600, 900},
                                       {1920, 1080}, {1920, 1200}, {2560, 1440}};
  for (const int32_t language : {kLanguageEnglish, 3, 4, 5, 6}) {
    const UiStringTable& strings = UiStrings(language);
    for (const auto& [width, height] : sizes) {
      ui::SetScale(UiScaleForPixels(width, height));
      for (const bool renderer : {false, true}) {
        settings_.options.dudovu_z_orovorad = renderer;
        settings_.options.vulkan = renderer;
        for (const int32_t category : {kSettingsGame, kSettingsVideo, kSettingsGraphics}) {
          const std::vector<SettingsRow> rows = SettingsRows(category, settings_, strings, "");
          const SettingsColumns columns = LayoutSettingsColumns(static_cast<float>(width), rows);
          for (const SettingsRow& row : rows) {
            SCOPED_TRACE(::testing::Message() << "language " << language << ", " << width << "x"
                                              << height << ", row " << row.id);
            const SettingsRowNeeds needs = MeasureSettingsRow(row);
            EXPECT_LE(needs.text, columns.text_room)
                << row.label << " (value column " << columns.value_width << ")";
            EXPECT_LE(needs.value, columns.value_width);
          }
        }
      }
    }
  }
  ui::SetScale(1);
}

}  // namespace
}  // namespace launcher
