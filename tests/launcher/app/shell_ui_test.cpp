// The shell and the home page in a real window at scale 1 (1200 x 760) and 2 (2400 x 1520):
// sizes and places checked on the pixels, over a white page so that every band shows, and
// screenshots over the stage picture.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <string>

#include "launcher/app/home_page.h"
#include "launcher/app/images.h"
#include "launcher/app/shell.h"
#include "launcher/app/ui_controls.h"
#include "tests/launcher/app/kit_support.h"
#include "tests/launcher/app/window_support.h"

namespace {

namespace ui = launcher::ui;
using launcher_test::Frame;
using launcher_test::ScreenshotFolder;

// The English texts of the entries the shell and the home page show.
const std::array<const char*, 537>& Strings() {
  static const std::array<const char*, 537> table = [] {
    std::array<const char*, 537> t{};
    t[0] = "Play";
    t[1] = "Achievements";
    t[2] = "Controls";
    t[3] = "Settings";
    t[7] = "Updates";
    t[8] = "Donate";
    t[9] = "Version %s";
    t[12] = "Back";
    t[13] = "Play";
    t[16] = "Native PC recompilation of the Xbox 360 game";
    t[17] = "Quit";
    t[18] = "PLAY";
    t[19] = "ACHIEVEMENTS";
    t[21] = "Play once to see your achievements here.";
    t[27] = "Fullscreen";
    t[28] = "Borderless";
    t[29] = "Window";
    t[217] = "This version does not look for updates.";
    t[240] = "Welcome";
    t[241] = "ISO file";
    t[242] = "Installation";
    t[243] = "Ready";
    t[260] = "Back";
    t[283] = "Continue";
    t[476] = "Browse for file\xE2\x80\xA6";
    t[232] = "Updated to version %s.";
    t[233] = "Version %s available";
    t[234] = "See what's new";
    t[299] = "The game closed with an error (code %s).";
    t[300] = "Open the logs folder";
    t[303] = "DLC";
    t[373] = "Tabs";
    t[376] = "Keyboard and mouse";
    t[379] = "Controller connected";
    t[380] = "SETTINGS";
    t[381] = "All up to date";
    t[382] = "Version %s \xC2\xB7 checked %s";
    t[383] = "Last session: %s \xC2\xB7 %s played";
    t[384] = "Not played yet with this profile";
    t[509] = "Profile";
    return t;
  }();
  return table;
}

class Shell : public launcher_test::WindowTest, public ::testing::WithParamInterface<int> {
 protected:
  int InitialWidth() const override { return 1200 * GetParam(); }
  int InitialHeight() const override { return 760 * GetParam(); }
  void SetUp() override {
    WindowTest::SetUp();
    // Clear of the corner where the device test looks at the screen.
    SDL_SetWindowPosition(window_, 400, 300);
    ui::SetScale(static_cast<float>(GetParam()));
    shell_.strings = Strings();
    shell_.has_profile = false;
    home_.strings = Strings();
    home_.output = {1920, 1080};
    home_.achievements_read = true;
    home_.achievement_count = 50;
    home_.unlocked = 12;
    home_.earned_score = 240;
    home_.total_score = 1000;
    home_.has_release_list = true;
    home_.newer_release = true;
    home_.newer_tag = "v0.3.0";
    home_.last_check_text = "today";
  }
  // One launcher frame: backdrop (white, or the stage picture), the home page, the shell.
  Frame DrawShell(bool white) {
    return Draw([&] {
      const ImVec2 size = ImGui::GetIO().DisplaySize;
      if (white) {
        ui::FillRect({0, 0, size.x, size.y}, 0xFFFFFFFF);
      } else {
        launcher::DrawBackdrop(size, 0);
      }
      const float s = ui::Scale();
      home_.action = 0;
      home_.go_to_page = -1;
      launcher::DrawHomePage(
          home_, {0, std::floor(72 * s + 0.5f), size.x, size.y - std::floor(52 * s + 0.5f)});
      launcher::DrawHeaderAndFooter(shell_, size);
    });
  }
  int S() const { return GetParam(); }

  launcher::ShellView shell_;
  launcher::HomeView home_;
};

bool IsAccent(const uint8_t* p) { return p[0] == 0xF2 && p[1] == 0x6A && p[2] == 0x1B; }
bool IsWhite(const uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

TEST_P(Shell, HeaderFooterPlayAndAchievementsWhereTheLayoutPutsThem) {
  Frame frame;
  for (int i = 0; i < 3; ++i) frame = DrawShell(true);
  ASSERT_EQ(frame.width, 1200 * S());
  ASSERT_EQ(frame.height, 760 * S());
  const int header = 72 * S(), footer = 52 * S();
  // Header and footer bands at the left edge, where nothing is drawn on them.
  EXPECT_FALSE(IsWhite(frame.At(4, header - 1)));
  EXPECT_TRUE(IsWhite(frame.At(4, header)));
  EXPECT_TRUE(IsWhite(frame.At(4, frame.height - footer - 1)));
  EXPECT_FALSE(IsWhite(frame.At(4, frame.height - footer)));

  // The PLAY tab's 3 px underline: accent rows right above the header's bottom edge.
  int tab_x = -1;
  for (int x = 0; x < frame.width && tab_x < 0; ++x) {
    if (IsAccent(frame.At(x, header - 1))) tab_x = x;
  }
  ASSERT_GE(tab_x, 0);
  for (int y = header - 3 * S(); y < header; ++y)
    EXPECT_TRUE(IsAccent(frame.At(tab_x + 2, y))) << y;
  EXPECT_FALSE(IsAccent(frame.At(tab_x + 2, header - 3 * S() - 1)));
  EXPECT_TRUE(IsWhite(frame.At(tab_x + 2, header)));

  // Play: from (56, pt), 68 high, pt = page bottom - 44 - line of {0, 13} - 18 - 68.
  const float s = static_cast<float>(S());
  const float page_bottom = static_cast<float>(frame.height - footer);
  const float pt = page_bottom - 44 * s - 13 * s * 1.424f - 18 * s - 68 * s;
  const int top = static_cast<int>(std::floor(pt + 0.5f));
  const int middle = static_cast<int>(pt + 34 * s);
  const int left = 56 * S();
  EXPECT_TRUE(IsAccent(frame.At(left + 2, middle)));
  EXPECT_TRUE(IsWhite(frame.At(left - 1, middle)));
  EXPECT_TRUE(IsAccent(frame.At(left + 30 * S(), top)));
  EXPECT_TRUE(IsWhite(frame.At(left + 30 * S(), top - 1)));
  EXPECT_TRUE(IsAccent(frame.At(left + 30 * S(), top + 68 * S() - 1)));
  EXPECT_TRUE(IsWhite(frame.At(left + 30 * S(), top + 68 * S())));

  // 12 of 50: the achievements bar filled to 24 % of its width.
  const float cr = 1200 * s - 32 * s, cl = cr - 340 * s;
  const float q = 72 * s + 28 * s + 18 * s + 12 * s * 1.424f + 10 * s;
  const float bar_top = q + 30 * s * 1.482f + 10 * s;
  const int bar_y = static_cast<int>(bar_top + 4 * s);
  const float bar_left = cl + 20 * s, bar_right = cr - 20 * s;
  const int fill_end =
      static_cast<int>(std::floor(bar_left + (bar_right - bar_left) * 0.24f + 0.5f));
  EXPECT_TRUE(IsAccent(frame.At(fill_end - 2, bar_y)));
  EXPECT_FALSE(IsAccent(frame.At(fill_end + 1, bar_y)));
  EXPECT_TRUE(IsAccent(frame.At(static_cast<int>(bar_left) + 6 * S(), bar_y)));

  launcher::SavePng(ScreenshotFolder() / ("shell_pixels_x" + std::to_string(S()) + ".png"),
                    {frame.rgba, frame.width, frame.height});
  Frame picture;
  for (int i = 0; i < 2; ++i) picture = DrawShell(false);
  const auto shot = ScreenshotFolder() / ("home_x" + std::to_string(S()) + ".png");
  EXPECT_TRUE(launcher::SavePng(shot, {picture.rgba, picture.width, picture.height}));
  std::printf("screenshot: %s\n", shot.string().c_str());
  EXPECT_GE(shell_.header_ids.size(), 6u);               // Donate and the five tabs
  EXPECT_EQ(shell_.header_entry, shell_.header_ids[1]);  // the PLAY tab on the home page
}

TEST_P(Shell, TheFooterIgnoresClicks) {
  for (int i = 0; i < 2; ++i) DrawShell(false);
  ImGuiIO& io = ImGui::GetIO();
  // Over the footer's right-hand hints, then a click.
  const ImVec2 hint(io.DisplaySize.x - 60 * S(), io.DisplaySize.y - 26 * S());
  // The real pointer goes there too: ImGui's SDL backend reads the global mouse state while the
  // window has the focus, which would undo the pushed position.
  SDL_WarpMouseInWindow(window_, hint.x, hint.y);
  io.AddMousePosEvent(hint.x, hint.y);
  DrawShell(false);
  io.AddMouseButtonEvent(0, true);
  DrawShell(false);
  // The footer takes no mouse: the pointer is over no item and not over the footer's window.
  EXPECT_EQ(GImGui->HoveredId, 0u);
  ASSERT_NE(GImGui->HoveredWindow, nullptr);
  EXPECT_EQ(std::string(GImGui->HoveredWindow->Name).find("##footer"), std::string::npos)
      << GImGui->HoveredWindow->Name;
  io.AddMouseButtonEvent(0, false);
  DrawShell(false);
  EXPECT_EQ(home_.action, 0);
  EXPECT_EQ(shell_.go_to_page, -1);
}

INSTANTIATE_TEST_SUITE_P(Scales, Shell, ::testing::Values(1, 2),
                         [](const auto& info) { return "x" + std::to_string(info.param); });

TEST(ShellRows, NavigateRowsMovesWithinAColumnAndUpToTheHeader) {
  // Two columns of three rows, drawn headless; Down from the right column of row 0 lands on
  // row 1's right item, Up from row 0 on the header entry.
  launcher_test::HeadlessKit kit;
  ImGuiID ids[3][2] = {};
  ImGuiID header = 0;
  bool handled = false;
  const auto page = [&] {
    header = ImGui::GetID("##header-entry");
    ui::InteractId(header, {500, 0, 600, 40}, true);
    std::vector<std::pair<ImGuiID, ImGuiID>> rows;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 2; ++c) {
        ImGui::PushID(r * 2 + c);
        ids[r][c] = ImGui::GetID("##cell");
        ui::InteractId(ids[r][c],
                       {100.0f + c * 300, 100.0f + r * 60, 300.0f + c * 300, 140.0f + r * 60},
                       true);
        ImGui::PopID();
      }
      rows.emplace_back(ids[r][0], ids[r][1]);
    }
    handled |= launcher::NavigateRows(rows, header);
  };
  kit.Frame(page);
  ui::RequestFocus(ids[0][1], true);
  kit.Frame(page);
  kit.Frame(page);
  ASSERT_EQ(GImGui->NavId, ids[0][1]);
  const auto tap = [&](ImGuiKey key) {
    ImGui::GetIO().AddKeyEvent(key, true);
    kit.Frame(page);
    ImGui::GetIO().AddKeyEvent(key, false);
    kit.Frame(page);
    kit.Frame(page);
  };
  tap(ImGuiKey_DownArrow);
  EXPECT_TRUE(handled);
  EXPECT_EQ(GImGui->NavId, ids[1][1]);
  tap(ImGuiKey_UpArrow);
  EXPECT_EQ(GImGui->NavId, ids[0][1]);
  tap(ImGuiKey_UpArrow);
  EXPECT_EQ(GImGui->NavId, header);
}

}  // namespace

namespace {

TEST_P(Shell, ErrorNoticeAndWizardSteps) {
  home_.last_exit_code = 0xC0000005;
  home_.store_notice = "a store notice";  // the game's error wins over it
  Frame frame;
  for (int i = 0; i < 2; ++i) frame = DrawShell(true);
  // The error notice's fill at its left end, right of the icon: {56, 100} to {676, 152}.
  const uint8_t* p = frame.At(56 * S() + 40 * S(), (72 + 28 + 4) * S());
  EXPECT_EQ(p[0], 0x3A);
  EXPECT_EQ(p[1], 0x1F);
  EXPECT_EQ(p[2], 0x1C);
  launcher::SavePng(ScreenshotFolder() / ("home_error_x" + std::to_string(S()) + ".png"),
                    {frame.rgba, frame.width, frame.height});

  shell_.first_run = true;
  shell_.wizard_step = 1;
  shell_.extraction = 0;
  shell_.header_entry = 0;
  for (int i = 0; i < 2; ++i) frame = DrawShell(false);
  launcher::SavePng(ScreenshotFolder() / ("wizard_steps_x" + std::to_string(S()) + ".png"),
                    {frame.rgba, frame.width, frame.height});
  // No tabs during the wizard: the header holds only Donate.
  EXPECT_EQ(shell_.header_ids.size(), 1u);
  EXPECT_EQ(shell_.header_entry, 0u);
}

}  // namespace

namespace {

// Before the title art is read the badge is the accent tile with the dark pick in its middle.
TEST_P(Shell, BadgeWithoutArtIsTheAccentTileWithThePick) {
  shell_.draw_title_art = [](const ImRect& box, float icon_size) {
    launcher::DrawTitleArtTile(ImTextureID{}, box, icon_size);
  };
  Frame frame;
  for (int i = 0; i < 2; ++i) frame = DrawShell(true);
  const int s = S();
  const int left = 28 * s, top = 18 * s, size = 36 * s;
  EXPECT_TRUE(IsAccent(frame.At(left + 3 * s, top + size / 2)));
  EXPECT_TRUE(IsAccent(frame.At(left + size / 2, top + 2 * s)));
  // The icon: 20 x 20 around the badge's centre; dark pixels inside, none outside.
  const int icon_left = left + 8 * s, icon_top = top + 8 * s, icon_size = 20 * s;
  int inside = 0, outside = 0;
  for (int y = top; y < top + size; ++y) {
    for (int x = left; x < left + size; ++x) {
      const uint8_t* p = frame.At(x, y);
      // The icon's colour (0x1A, 0x0B, 0x02), or its edge over the accent; the header's own dark
      // fill showing at the tile's rounded corners is bluer.
      const bool dark = p[1] < 0x30 && p[2] < 0x14;
      const bool in =
          x >= icon_left && x < icon_left + icon_size && y >= icon_top && y < icon_top + icon_size;
      (in ? inside : outside) += dark;
    }
  }
  EXPECT_GT(inside, 20 * s * s);
  EXPECT_EQ(outside, 0);
  launcher::SavePng(ScreenshotFolder() / ("badge_tile_x" + std::to_string(s) + ".png"),
                    {frame.rgba, frame.width, frame.height});
}

}  // namespace
