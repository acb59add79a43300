// The App with its shell and home page in a real window: tab cycling on the bumpers, Back to
// the page before, and the home page drawn from what the App read. The App's services are the
// test's own: no game, no network.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "launcher/app/images.h"
#include "launcher/app/program/app.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_text.h"
#include "launcher/profiles/time_texts.h"
#include "tests/launcher/app/app_test_support.h"
#include "tests/launcher/app/test_support.h"
#include "tests/launcher/app/window_support.h"

namespace {

namespace ui = launcher::ui;

constexpr std::array<std::uint8_t, 4> kArt = {0x30, 0xA0, 0x60, 0xFF};

// Within a few steps of a colour on each channel (edges are smoothed).
bool Near(const uint8_t* p, uint32_t rgb, int tolerance = 10) {
  return std::abs(p[0] - int(rgb >> 16 & 0xFF)) <= tolerance &&
         std::abs(p[1] - int(rgb >> 8 & 0xFF)) <= tolerance &&
         std::abs(p[2] - int(rgb & 0xFF)) <= tolerance;
}

class AppShell : public launcher_test::WindowTest {
 protected:
  int InitialWidth() const override { return 1200; }
  int InitialHeight() const override { return 760; }
  void SetUp() override {
    WindowTest::SetUp();
    launcher::Settings settings;
    launcher::Monitor monitor;
    monitor.primary = true;
    monitor.size = {1920, 1080};
    settings.monitors = {monitor};
    settings.options_path = temp_.path() / "larkmoor_options.toml";
    launcher::App::Services services = launcher_test::QuietServices();
    services.read_achievements = [](const std::filesystem::path&, int, bool) {
      launcher::App::AchievementsRead read;
      read.list.emplace();
      read.list->achievements.resize(50);
      read.list->unlocked_count = 12;
      read.list->unlocked_gamerscore = 240;
      read.list->total_gamerscore = 1000;
      // The title art: a flat green picture (its PNG bytes stand in; nothing decodes them).
      read.title_art.emplace();
      read.title_art->png = {0x89, 'P', 'N', 'G'};
      read.title_art->width = read.title_art->height = 4;
      for (int i = 0; i < 16; ++i)
        read.title_art->rgba.insert(read.title_art->rgba.end(), kArt.begin(), kArt.end());
      return read;
    };
    // A current profile keeps the profile pages open.
    services.load_profiles = [] { return launcher_test::OneProfileStore(); };
    services.read_profile_games = [](const profile_store::Store&, int) {
      launcher::ProfileGamesRead read;
      launcher::ProfileGame game;
      game.game.title_id = 0x5A3C17E2;
      game.game.name = "Larkmoor";
      game.is_this_game = true;
      game.achievements.emplace();
      game.play.seconds = 5400;
      game.play.last = launcher::WallClockSeconds() - 600;
      read.games.push_back(std::move(game));
      return read;
    };
    app_ = std::make_unique<launcher::App>(std::move(settings), 1, std::move(services));
  }
  void TearDown() override {
    if (app_) app_->WaitForTasks();
    app_.reset();
    WindowTest::TearDown();
  }
  // One frame of the App, read back.
  launcher_test::Frame AppFrame() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    launcher::NewImGuiFrame();
    ImGui::NewFrame();
    app_->Frame(ImGui::GetIO().DisplaySize);
    ImGui::Render();
    launcher::ClearBackBuffer(0xFF0C0D0E);
    launcher::RenderImGui(ImGui::GetDrawData());
    launcher_test::Frame frame;
    EXPECT_TRUE(launcher::ReadBackBuffer(&frame.rgba, &frame.width, &frame.height));
    return frame;
  }
  void Tap(ImGuiKey key) {
    ImGui::GetIO().AddKeyEvent(key, true);
    AppFrame();
    ImGui::GetIO().AddKeyEvent(key, false);
    AppFrame();
  }

  launcher_test::TempFolder temp_;
  std::unique_ptr<launcher::App> app_;
};

TEST_F(AppShell, BumpersCycleTheTabsAndBackReturns) {
  for (int i = 0; i < 3; ++i) AppFrame();
  ASSERT_EQ(app_->page(), launcher::kPageHome);
  struct Step {
    int from;
    ImGuiKey key;
    int to;
  };
  const Step steps[] = {
      {6, ImGuiKey_E, 7}, {7, ImGuiKey_E, 0}, {2, ImGuiKey_Q, 0},
      {8, ImGuiKey_E, 0}, {8, ImGuiKey_Q, 7}, {0, ImGuiKey_E, 2},
  };
  for (const Step& step : steps) {
    app_->GoToPage(step.from, false);
    AppFrame();
    Tap(step.key);
    EXPECT_EQ(app_->page(), step.to) << "from " << step.from;
  }
  // Back: page 10 to 9, 9 to 8, 8 to home.
  app_->GoToPage(launcher::kPageProfileGames, false);
  AppFrame();
  Tap(ImGuiKey_Escape);
  EXPECT_EQ(app_->page(), launcher::kPageProfile);
  Tap(ImGuiKey_Escape);
  EXPECT_EQ(app_->page(), launcher::kPageProfiles);
  Tap(ImGuiKey_Escape);
  EXPECT_EQ(app_->page(), launcher::kPageHome);
}

TEST_F(AppShell, HomePageShowsTheAchievementsRead) {
  launcher_test::Frame frame;
  for (int i = 0; i < 40 && !app_->achievements(); ++i) {
    frame = AppFrame();
    SDL_Delay(10);
  }
  ASSERT_TRUE(app_->achievements().has_value());
  for (int i = 0; i < 3; ++i) frame = AppFrame();
  launcher::SavePng(launcher_test::ScreenshotFolder() / "app_home.png",
                    {frame.rgba, frame.width, frame.height});
  // 12 of 50: the bar's fill ends at 24 % of its width.
  const float cr = 1200 - 32, cl = cr - 340;
  const float q = 72 + 28 + 18 + 12 * 1.424f + 10;
  const int bar_y = static_cast<int>(q + 30 * 1.482f + 10 + 4);
  const float left = cl + 20, right = cr - 20;
  const int end = static_cast<int>(std::floor(left + (right - left) * 0.24f + 0.5f));
  const uint8_t* in = frame.At(end - 2, bar_y);
  const uint8_t* out = frame.At(end + 1, bar_y);
  EXPECT_EQ(in[0], 0xF2);
  EXPECT_EQ(in[1], 0x6A);
  EXPECT_NE(out[0], 0xF2);
  // The header of the home page: the current profile's avatar, Donate and five tabs, the PLAY
  // tab its entry.
  ASSERT_EQ(app_->header_ids.size(), 7u);
  EXPECT_EQ(app_->header_entry, app_->header_ids[2]);
}

}  // namespace

namespace {

// Up from Play passes the right column's cards and lands on the PLAY tab, the header's entry
// for the home page.
TEST_F(AppShell, UpFromPlayReachesThePlayTab) {
  for (int i = 0; i < 4; ++i) AppFrame();
  const ImGuiID play = app_->first_focusable;
  ASSERT_NE(play, 0u);
  ui::RequestFocus(play, true);
  for (int i = 0; i < 3; ++i) AppFrame();
  ASSERT_EQ(GImGui->NavId, play);
  const ImGuiID play_tab = app_->header_entry;
  ASSERT_NE(play_tab, 0u);
  int presses = 0;
  while (GImGui->NavId != play_tab && presses < 6) {
    Tap(ImGuiKey_UpArrow);
    AppFrame();
    ++presses;
  }
  EXPECT_EQ(GImGui->NavId, play_tab) << "after " << presses << " presses";
  // Down from the header enters the page again.
  Tap(ImGuiKey_DownArrow);
  AppFrame();
  EXPECT_NE(GImGui->NavId, play_tab);
}

}  // namespace

namespace {

// The header shows the title art once it was read and the current profile's avatar, ringed on
// the profile pages; the home page's banner shows the store's notice and the last-played line.
TEST_F(AppShell, HeaderArtAvatarAndTheStoreNotice) {
  launcher_test::Frame frame;
  for (int i = 0; i < 200 && (!app_->achievements() || app_->profile_games().games().empty());
       ++i) {
    frame = AppFrame();
    SDL_Delay(5);
  }
  ASSERT_TRUE(app_->achievements().has_value());
  ASSERT_FALSE(app_->profile_games().games().empty());
  app_->profiles().notice = "Your saves now live in the profile Player.";
  app_->profiles().notice_is_error = false;
  for (int i = 0; i < 3; ++i) frame = AppFrame();
  launcher::SavePng(launcher_test::ScreenshotFolder() / "app_home_profile.png",
                    {frame.rgba, frame.width, frame.height});

  // The badge (36 x 36 from x 28, centred on the header's middle line 36) shows the art.
  EXPECT_TRUE(Near(frame.At(46, 36), 0x30A060)) << "the title art in the badge";
  EXPECT_TRUE(Near(frame.At(31, 21), 0x30A060));
  // The avatar: a disc of radius 21 around (1151, 36) in the profile's colour (index 0, the
  // fox's picture inside it); no ring on the home page.
  EXPECT_TRUE(Near(frame.At(1151, 15), 0x4FC1B5, 24)) << "the avatar's disc";
  EXPECT_FALSE(Near(frame.At(1151, 10), 0xF26A1B, 40));
  ASSERT_EQ(app_->header_ids.size(), 7u) << "the avatar, Donate and five tabs";
  // The information notice's fill, right of its icon.
  EXPECT_TRUE(Near(frame.At(56 + 40, 72 + 28 + 4), 0x2A1C10, 2)) << "the store's notice";
  app_->profiles().notice_is_error = true;
  frame = AppFrame();
  EXPECT_TRUE(Near(frame.At(56 + 40, 72 + 28 + 4), 0x3A1F1C, 2)) << "in the error look";

  // On the profiles page the avatar is the header's entry and wears the accent ring.
  app_->GoToPage(launcher::kPageProfiles, false);
  for (int i = 0; i < 3; ++i) frame = AppFrame();
  EXPECT_EQ(app_->header_entry, app_->header_ids[0]);
  EXPECT_TRUE(Near(frame.At(1151, 10), 0xF26A1B, 40)) << "the ring of radius 25.5";
  launcher::SavePng(launcher_test::ScreenshotFolder() / "app_profiles_header.png",
                    {frame.rgba, frame.width, frame.height});
}

}  // namespace

namespace {

// The first start with an empty store: behind the create dialog the footer shows only the
// dialog's Confirm ("Create profile" at the right margin), none of the home page's hints.
TEST_F(AppShell, BehindTheCreateDialogTheFooterOffersOnlyTheDialogsConfirm) {
  app_->WaitForTasks();
  app_.reset();
  launcher::Settings settings;
  settings.options_path = temp_.path() / "larkmoor_options.toml";
  launcher::App::Services services = launcher_test::QuietServices();
  const std::filesystem::path root = temp_.path() / "profiles";
  services.load_profiles = [root] {
    profile_store::Store store;
    store.root = root;
    return store;
  };
  app_ = std::make_unique<launcher::App>(std::move(settings), 1, std::move(services));
  for (int i = 0; i < 3; ++i) AppFrame();
  ASSERT_EQ(app_->profiles().profile_dialog, launcher::ProfileDialog::Create);
  // A name of the test's own, whatever the account's name is.
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(ImGuiMod_Ctrl, true);
  Tap(ImGuiKey_A);
  io.AddKeyEvent(ImGuiMod_Ctrl, false);
  io.AddInputCharactersUTF8("Zed");
  AppFrame();
  const launcher_test::Frame frame = AppFrame();
  launcher::SavePng(launcher_test::ScreenshotFolder() / "app_create_profile.png",
                    {frame.rgba, frame.width, frame.height});
  using Hints = std::vector<launcher::FooterHint>;
  EXPECT_EQ(app_->footer_hints, (Hints{{ui::Confirm, 324}}));

  // From the end of the version text to the one hint the footer is its plain fill.
  const ui::TextStyle label{0, 14, 0};
  const float hint =
      ui::GlyphWidth(ui::Confirm, 24) + 8 + ui::MeasureText(label, app_->strings()[324]).x;
  const int start = static_cast<int>(1200 - 28 - hint);
  ASSERT_GT(start, 700);
  const uint8_t* fill = frame.At(450, 760 - 26);
  int marks = 0;
  for (int y = 760 - 52 + 4; y < 760 - 4; ++y) {
    for (int x = 450; x < start - 4; ++x) {
      const uint8_t* p = frame.At(x, y);
      marks += !Near(p, uint32_t(fill[0]) << 16 | uint32_t(fill[1]) << 8 | fill[2], 2);
    }
  }
  EXPECT_EQ(marks, 0) << "no hint of the page under the dialog";
  int drawn = 0;
  for (int y = 760 - 52 + 4; y < 760 - 4; ++y) {
    for (int x = start; x < 1200 - 28; ++x) {
      const uint8_t* p = frame.At(x, y);
      drawn += !Near(p, uint32_t(fill[0]) << 16 | uint32_t(fill[1]) << 8 | fill[2], 2);
    }
  }
  EXPECT_GT(drawn, 50) << "the dialog's Confirm";
}

}  // namespace
