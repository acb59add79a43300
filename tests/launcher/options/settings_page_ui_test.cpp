// The settings pages in a real window under Xvfb through the launcher's UI device: a
// screenshot of each page (in a folder under the temp folder), stepping from the keyboard and
// with the mouse, the reset key writing the options file, a switch to German, and the video
// page in a 1280 x 1024 window, whose rows grow by their wrapped lines.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "launcher/app/app_rules.h"
#include "launcher/app/device.h"
#include "launcher/app/images.h"
#include "launcher/app/main_loop_rules.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_strings.h"
#include "launcher/app/ui_text.h"
#include "launcher/options/options_writer.h"
#include "launcher/options/settings_page.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1200;
constexpr int kHeight = 760;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("larkmoor_settings_ui_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);

    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    // The UI takes the launcher's scale for the window's size; the page's content runs from
    // below the header's 72 to above the footer's 52.
    const auto [width, height] = WindowSize();
    const float s = UiScaleForPixels(width, height);
    content_ = ImRect(0, std::floor(72 * s + 0.5f), static_cast<float>(width),
                      static_cast<float>(height) - std::floor(52 * s + 0.5f));
    window_ = SDL_CreateWindow("Larkmoor Launcher settings test", width, height, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    ASSERT_TRUE(CreateDevice(window_));
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ASSERT_TRUE(ui::LoadFonts());
    ASSERT_TRUE(InitImGuiBackends(window_));
    ui::SetScale(s);

    Monitor monitor;
    monitor.name = "Screen";
    monitor.primary = true;
    monitor.size = {1920, 1080};
    monitor.work_area = {0, 0, 1920, 1040};
    monitor.refresh_rate = 144;
    monitor.display_modes = {{1920, 1080}, {1600, 900}, {1280, 720}};
    settings_.monitors = {monitor};
    settings_.vulkan_found = true;
    settings_.options_path = folder_ / kOptionsFileName;
    settings_.FitToMonitor();
    strings_ = UiStrings(kLanguageEnglish);

    SettingsHost host;
    host.settings = &settings_;
    host.strings = strings_;
    host.save_options = [this] { return SaveOptions(settings_); };
    host.language = [this] { return language_; };
    host.set_language = [this](int32_t language) {
      language_ = language;
      strings_ = UiStrings(language);
    };
    host.navigate_rows = [this](std::span<const std::pair<ImGuiID, ImGuiID>> rows) {
      last_rows_.assign(rows.begin(), rows.end());
      return false;
    };
    host.changing_value = &changing_value_;
    host.page_focus_item = &focus_item_;
    host.page_back_item = &back_item_;
    pages_ = std::make_unique<SettingsPages>(std::move(host));
    Draw(kPageVideo);  // settles the window's size
  }
  void TearDown() override {
    pages_.reset();
    ui::SetScale(1);
    ui::ReleaseTextures();
    if (context_) {
      ShutdownImGuiBackends();
      ImGui::DestroyContext(context_);
    }
    ReleaseDevice();
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  // One frame of `page`; `before` runs inside the frame before the page draws.
  void Draw(int32_t page, const std::function<void()>& before = {}) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) ImGui_ImplSDL3_ProcessEvent(&event);
    NewImGuiFrame();
    ImGui::NewFrame();
    ui::BeginFrameFocus();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();
    if (before) before();
    pages_->SettingsPage(page, content_);
    ImGui::End();
    ui::EndFrameFocus();
    ImGui::Render();
    ClearBackBuffer(IM_COL32(0x0B, 0x09, 0x08, 0xFF));
    RenderImGui(ImGui::GetDrawData());
    ASSERT_TRUE(ReadBackBuffer(&pixels_, &width_, &height_));
    Present();
  }
  virtual std::pair<int, int> WindowSize() const { return {kWidth, kHeight}; }

  // The top of row `row` of a page drawn at the current size, and its height: the rows start
  // the subtitle's lines and 36 below the rows panel's top, each row's height and 8 apart.
  std::pair<float, float> RowSpan(int32_t category, size_t row) {
    const std::vector<SettingsRow> rows = SettingsRows(category, settings_, strings_, "");
    float top = content_.Min.y + ui::Scaled(24) +
                static_cast<float>(pages_->subtitle_lines().size()) * ui::LineHeight({0, 15, 0}) +
                ui::Scaled(36);
    for (size_t j = 0; j < row; ++j) {
      top += LayoutSettingsRowText(rows[j], pages_->columns().text_room).height + ui::Scaled(8);
    }
    return {top, LayoutSettingsRowText(rows[row], pages_->columns().text_room).height};
  }
  // Where a row's next arrow is: 20 left of 12 inside the row's right edge, which is 4 inside
  // the scroll region, 16 inside the rows panel that ends 24 before the detail panel (40 in).
  float NextArrowX() const {
    const float panel_right =
        content_.Max.x - ui::Scaled(40) - pages_->columns().detail_width - ui::Scaled(24);
    return panel_right - ui::Scaled(16 + 4 + 12 + 20);
  }
  void Screenshot(const std::string& name) {
    const fs::path shots = fs::temp_directory_path() / "larkmoor_settings_screenshots";
    fs::create_directories(shots);
    const fs::path file = shots / ("settings_" + name + ".png");
    EXPECT_TRUE(SavePng(file, Image{pixels_, width_, height_}));
    std::printf("screenshot: %s\n", file.string().c_str());
  }
  std::uint32_t Pixel(int x, int y) const {
    const size_t at = (static_cast<size_t>(y) * width_ + x) * 4;
    return (pixels_[at] << 16) | (pixels_[at + 1] << 8) | pixels_[at + 2];
  }
  static bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 24) {
    for (int shift : {0, 8, 16}) {
      const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
      if (d > tolerance || d < -tolerance) return false;
    }
    return true;
  }
  void Push(SDL_Event event) {
    event.common.timestamp = SDL_GetTicksNS();
    ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError();
  }
  void Key(int32_t page, SDL_Keycode key, SDL_Scancode scancode) {
    for (bool down : {true, false}) {
      SDL_Event event{};
      event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
      event.key.windowID = SDL_GetWindowID(window_);
      event.key.key = key;
      event.key.scancode = scancode;
      event.key.down = down;
      Push(event);
      Draw(page);
    }
  }
  void Click(int32_t page, float x, float y) {
    // The real pointer goes there too: ImGui's SDL backend reads the global mouse state while
    // the window has the focus, which would undo a pushed motion elsewhere.
    SDL_WarpMouseInWindow(window_, x, y);
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    motion.motion.windowID = SDL_GetWindowID(window_);
    motion.motion.x = x;
    motion.motion.y = y;
    Push(motion);
    Draw(page);
    for (bool down : {true, false}) {
      SDL_Event button{};
      button.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
      button.button.windowID = SDL_GetWindowID(window_);
      button.button.button = SDL_BUTTON_LEFT;
      button.button.down = down;
      button.button.clicks = 1;
      button.button.x = x;
      button.button.y = y;
      Push(button);
      Draw(page);
    }
  }
  void FocusRow(int32_t page, size_t row) {
    Draw(page);
    ASSERT_LT(row, last_rows_.size());
    const ImGuiID id = last_rows_[row].first;
    Draw(page, [id] { ui::RequestFocus(id, true); });
    Draw(page);
  }

  fs::path folder_;
  ImRect content_;
  SDL_Window* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  Settings settings_;
  UiStringTable strings_{};
  int32_t language_ = kLanguageEnglish;
  std::unique_ptr<SettingsPages> pages_;
  std::vector<std::pair<ImGuiID, ImGuiID>> last_rows_;
  bool changing_value_ = false;
  ImGuiID focus_item_ = 0;
  ImGuiID back_item_ = 0;
  std::vector<std::uint8_t> pixels_;
  int width_ = 0;
  int height_ = 0;
};

TEST_F(SettingsWindow, EachPageWithItsCategoryInTheAccent) {
  struct Case {
    int32_t page;
    int category_slot;  // position in the list: Game, Video, Graphics
    const char* name;
  };
  const Case cases[] = {
      {kPageGameSettings, 0, "game"}, {kPageVideo, 1, "video"}, {kPageGraphics, 2, "graphics"}};
  for (const Case& c : cases) {
    for (int frame = 0; frame < 3; ++frame) Draw(c.page);
    ASSERT_EQ(width_, kWidth);
    Screenshot(c.name);
    // The current category button is filled with the accent; the others are not.
    for (int slot = 0; slot < 3; ++slot) {
      const int y = 72 + 84 + slot * 64 + 28;
      EXPECT_EQ(Near(Pixel(250, y), 0xF26A1B), slot == c.category_slot) << c.name << " " << slot;
    }
  }
}

TEST_F(SettingsWindow, KeyboardStepsWrapAndTheResetKeyRewritesTheFile) {
  FocusRow(kPageGraphics, 2);  // V-Sync: On, Off
  Key(kPageGraphics, SDLK_RETURN, SDL_SCANCODE_RETURN);
  ASSERT_TRUE(changing_value_);
  Key(kPageGraphics, SDLK_RIGHT, SDL_SCANCODE_RIGHT);
  EXPECT_TRUE(settings_.options.vsync);  // Off wraps round to On
  Key(kPageGraphics, SDLK_RIGHT, SDL_SCANCODE_RIGHT);
  EXPECT_FALSE(settings_.options.vsync);
  Key(kPageGraphics, SDLK_LEFT, SDL_SCANCODE_LEFT);
  EXPECT_TRUE(settings_.options.vsync);
  Screenshot("graphics_editing");
  const std::string edited = ReadFile(settings_.options_path);
  ASSERT_FALSE(edited.empty());
  EXPECT_NE(edited.find("present_mode = \"vsync\""), std::string::npos);

  Key(kPageGraphics, SDLK_RETURN, SDL_SCANCODE_RETURN);
  EXPECT_FALSE(changing_value_);
  Key(kPageGraphics, SDLK_R, SDL_SCANCODE_R);
  EXPECT_FALSE(settings_.options.vsync);
  const std::string reset = ReadFile(settings_.options_path);
  EXPECT_NE(reset, edited);
  EXPECT_NE(reset.find("present_mode = \"immediate\""), std::string::npos);
}

TEST_F(SettingsWindow, TheNextArrowStepsWithTheMouse) {
  Draw(kPageVideo);
  // The display-mode row (second), below the monitor row, whose hint may take two lines.
  const auto [row_top, row_height] = RowSpan(kSettingsVideo, 1);
  Click(kPageVideo, NextArrowX(), row_top + row_height / 2);
  EXPECT_EQ(settings_.options.display_mode, kWindowed);
  Screenshot("video_window_mode");
  // In window mode the resolution row is unlocked at once.
  EXPECT_NE(ReadFile(settings_.options_path).find("fullscreen = false"), std::string::npos);
}

// A 5:4 window, whose scale (1.075) leaves the page narrower than its design.
class SettingsWindowAtFiveByFour : public SettingsWindow {
 protected:
  std::pair<int, int> WindowSize() const override { return {1280, 1024}; }
};

// At 1280 x 1024 hint lines (and some labels) wrap and their rows grow; the arrows of the rows
// below still sit under the mouse.
TEST_F(SettingsWindowAtFiveByFour, TheRowsGrowAndTheirArrowsFollow) {
  settings_.options.dudovu_z_orovorad = true;
  settings_.options.sharpness = 1;
  for (int frame = 0; frame < 3; ++frame) Draw(kPageVideo);
  ASSERT_EQ(width_, 1280);
  ASSERT_EQ(height_, 1024);
  Screenshot("video_1280x1024");
  const std::vector<SettingsRow> rows = SettingsRows(kSettingsVideo, settings_, strings_, "");
  ASSERT_EQ(rows.back().id, "sharpness");
  const auto [first_top, first_height] = RowSpan(kSettingsVideo, 0);
  EXPECT_GT(first_height, ui::Scaled(68));  // the monitor row's hint takes two lines
  const auto [row_top, row_height] = RowSpan(kSettingsVideo, rows.size() - 1);
  Options expected = settings_.options;
  expected.sharpness = 2;  // that row's step, and nothing else
  Click(kPageVideo, NextArrowX(), row_top + row_height / 2);
  EXPECT_EQ(settings_.options, expected);
  Screenshot("video_1280x1024_sharper");
}

TEST_F(SettingsWindow, DeutschShowsGermanFromTheNextFrame) {
  FocusRow(kPageGameSettings, 0);
  Key(kPageGameSettings, SDLK_RETURN, SDL_SCANCODE_RETURN);
  Key(kPageGameSettings, SDLK_RIGHT, SDL_SCANCODE_RIGHT);
  EXPECT_EQ(settings_.options.launcher_language, kLanguageGerman);
  EXPECT_EQ(language_, kLanguageGerman);
  EXPECT_STREQ(strings_[6], UiStrings(kLanguageGerman)[6]);
  Draw(kPageGameSettings);
  Screenshot("game_german");
}

}  // namespace
}  // namespace launcher
