// The settings frame drawn on a headless ImGui context with the launcher's kit: edit mode and
// stepping from the keyboard, the page reset, the selected row's clamp, the language switch
// and the save after each change.
#include "launcher/options/settings_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/app/app_rules.h"
#include "launcher/app/main_loop_rules.h"
#include "launcher/app/ui_strings.h"
#include "launcher/app/ui_text.h"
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

// Window sizes: wide screens from 1280 x 720 up (16:9 and 16:10); 5:4 and 4:3 screens, whose
// scale leaves the content narrower than the design's 1200; and the smallest window.
constexpr std::pair<int, int> kWindowSizes[] = {
    {1280, 720},  {1366, 768},  {1280, 800}, {1600, 900},  {1920, 1080}, {1920, 1200},
    {2560, 1440}, {1280, 1024}, {1024, 768}, {1400, 1050}, {1600, 1200}, {1000, 600}};

// The page's content rectangle in a window that size at the current scale: below the header's
// 72 and above the footer's 52.
ImRect ContentOfWindow(int width, int height) {
  const float s = ui::Scale();
  return ImRect(0, std::floor(72 * s + 0.5f), static_cast<float>(width),
                static_cast<float>(height) - std::floor(52 * s + 0.5f));
}

// Checks that `lines` show all of `text`, each within `room` in `style`: nothing left out or
// ellipsized, no word broken across lines.
void ExpectWholeInLines(const ui::TextStyle& style, const std::string& text,
                        const std::vector<std::string>& lines, float room) {
  std::string words;  // the text with its spaces collapsed, as the lines give it back
  for (const char c : text) {
    if (c != ' ' || (!words.empty() && words.back() != ' ')) words += c;
  }
  while (!words.empty() && words.back() == ' ') words.pop_back();
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_LE(ui::MeasureText(style, line).x, room) << "'" << line << "' of '" << text << "'";
    joined += (joined.empty() ? "" : " ") + line;
  }
  EXPECT_EQ(joined, words);
}

// Nothing a player must read on the settings pages is cut short at the usual window sizes in
// any of the five languages: each row's label and each of its hint lines show whole in the
// label room, wrapping onto further lines where needed; each value with its badge fits the
// value column; the detail panel holds every row's title, help and value; the subtitle shows
// whole. Rows whose texts take one line each keep their height of 68, and no row changes
// height as its value steps.
TEST_F(SettingsFrame, NothingOnThePagesIsCutShortAtTheUsualWindowSizesInAnyLanguage) {
  ASSERT_TRUE(kit_.fonts_loaded());
  const ui::TextStyle label_style{2, 17, 0}, hint_style{0, 13, 0}, subtitle_style{0, 15, 0};
  const int subtitles[3] = {385, 386, 387};
  for (const int32_t language : {kLanguageEnglish, 3, 4, 5, 6}) {
    const UiStringTable& strings = UiStrings(language);
    SettingsHost host;
    host.settings = &settings_;
    host.strings = strings;
    SettingsPages pages(std::move(host));
    for (const auto& [width, height] : kWindowSizes) {
      ui::SetScale(UiScaleForPixels(width, height));
      ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
      const ImRect content = ContentOfWindow(width, height);
      const float detail_height = content.GetHeight() - ui::Scaled(24 + 20);
      for (const bool renderer : {false, true}) {
        settings_.options.dudovu_z_orovorad = renderer;
        settings_.options.vulkan = renderer;
        for (const int32_t category : {kSettingsGame, kSettingsVideo, kSettingsGraphics}) {
          SCOPED_TRACE(::testing::Message()
                       << "language " << language << ", " << width << "x" << height << ", page "
                       << category << (renderer ? ", Vulkan" : ""));
          kit_.Frame([&] { pages.SettingsPage(PageOfSettingsCategory(category), content); });
          ExpectWholeInLines(subtitle_style, strings[subtitles[category]], pages.subtitle_lines(),
                             pages.subtitle_room());

          const SettingsColumns columns = pages.columns();
          const std::vector<SettingsRow> rows = SettingsRows(category, settings_, strings, "");
          EXPECT_EQ(columns.text_room, LayoutSettingsColumns(content.GetSize(), rows).text_room);
          for (const SettingsRow& row : rows) {
            SCOPED_TRACE("row " + row.id);
            EXPECT_LE(MeasureSettingsRow(row).value, columns.value_width);
            const SettingsRowText shown = LayoutSettingsRowText(row, columns.text_room);
            // Every value in turn: its hint line, its row's height, its detail panel.
            SettingsRow probe = row;
            for (size_t i = 0; i < std::max<size_t>(1, row.values.size()); ++i) {
              probe.index = static_cast<int32_t>(i);
              const SettingsRowText text = LayoutSettingsRowText(probe, columns.text_room);
              ExpectWholeInLines(label_style, probe.label, text.label, columns.text_room);
              ExpectWholeInLines(hint_style, probe.HintText(), text.hint, columns.text_room);
              EXPECT_LE(text.hint.size(), text.hint_lines);
              EXPECT_EQ(text.height, shown.height) << "value " << i;
              if (text.label.size() == 1 && text.hint_lines == 1) {
                EXPECT_FLOAT_EQ(text.height, ui::Scaled(68));
              }
              const std::string value = DetailValueText(probe);
              const SettingsDetailLayout detail =
                  LayoutSettingsDetail(probe, {&value, 1}, columns.detail_width);
              EXPECT_TRUE(detail.title_words_fit) << probe.label;
              EXPECT_TRUE(detail.Fits(detail_height))
                  << "help to " << detail.help_bottom << ", value box " << detail.box_height
                  << " high, in " << detail_height << " at width " << columns.detail_width;
            }
          }
        }
      }
    }
  }
  ImGui::GetIO().DisplaySize = ImVec2(1200, 760);
  ui::SetScale(1);
}

// In the smallest window the grown rows run past the scroll region; focusing the last row
// scrolls until the whole of it shows, at the place the rows' heights give it.
TEST_F(SettingsFrame, FocusScrollsAGrownRowWhollyIntoView) {
  ASSERT_TRUE(kit_.fonts_loaded());
  settings_.options.dudovu_z_orovorad = true;
  settings_.options.scaling = kFsr1;  // brings the quality row in: the page's most rows
  SettingsHost host;
  host.settings = &settings_;
  host.strings = UiStrings(kLanguageGerman);
  host.navigate_rows = [this](std::span<const std::pair<ImGuiID, ImGuiID>> rows) {
    last_rows_.assign(rows.begin(), rows.end());
    return false;
  };
  SettingsPages pages(std::move(host));
  ui::SetScale(UiScaleForPixels(1000, 600));
  ImGui::GetIO().DisplaySize = ImVec2(1000, 600);
  const ImRect content = ContentOfWindow(1000, 600);
  kit_.Frame([&] { pages.SettingsPage(kPageVideo, content); });
  const std::vector<SettingsRow> rows =
      SettingsRows(kSettingsVideo, settings_, UiStrings(kLanguageGerman), "");
  ASSERT_EQ(last_rows_.size(), rows.size());
  const ImGuiID last = last_rows_.back().first;
  kit_.Frame([&] {
    ui::RequestFocus(last, true);
    pages.SettingsPage(kPageVideo, content);
  });
  for (int frame = 0; frame < 3; ++frame) {
    kit_.Frame([&] { pages.SettingsPage(kPageVideo, content); });
  }
  EXPECT_EQ(GImGui->NavId, last);

  ImGuiWindow* region = nullptr;
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find("##settings_rows") != std::string_view::npos) {
      region = window;
    }
  }
  ASSERT_NE(region, nullptr);
  float top = 0, grown = 0;
  for (size_t j = 0; j + 1 < rows.size(); ++j) {
    const float height = LayoutSettingsRowText(rows[j], pages.columns().text_room).height;
    grown += height - ui::Scaled(68);
    top += height + ui::Scaled(8);
  }
  const float bottom = top + LayoutSettingsRowText(rows.back(), pages.columns().text_room).height;
  ASSERT_GT(grown, 0);  // German hints wrap at this size
  EXPECT_GT(region->Scroll.y, 0);
  EXPECT_LE(region->Scroll.y, top);
  EXPECT_GE(region->Scroll.y + region->InnerRect.GetHeight(), bottom - 0.5f);
  ImGui::GetIO().DisplaySize = ImVec2(1200, 760);
  ui::SetScale(1);
}

}  // namespace
}  // namespace launcher
