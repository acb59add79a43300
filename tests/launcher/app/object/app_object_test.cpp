// launcher::App in-process: a headless ImGui context with the launcher's fonts, keys fed as
// ImGui input, and the App's services standing in for the system and the other subsystems.
#include "launcher/app/program/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "../kit_support.h"
#include "tests/launcher/app/app_test_support.h"

namespace {

using launcher::App;

struct Fakes {
  std::atomic<int> reads{0};
  std::atomic<bool> release_read{true};
  std::atomic<bool> release_fetch{true};
  std::atomic<int> fetches{0};
  std::atomic<int> read_languages_sum{0};
  std::atomic<int> saves{0};
  bool save_result = true;
  bool fetch_throws = false;
  bool fetch_ok = true;
  std::vector<std::string> boxes;
  std::map<std::string, std::string, std::less<>> values;
  bool installed = true;
  bool first_run_flag = false;

  App::Services Services() {
    App::Services s;
    s.game_data_installed = [this](const std::filesystem::path&) { return installed; };
    s.read_achievements = [this](const std::filesystem::path&, int language, bool) {
      ++reads;
      read_languages_sum += language;
      while (!release_read) std::this_thread::yield();
      App::AchievementsRead read;
      read.list = launcher::AchievementList{};
      read.list->achievements.resize(static_cast<size_t>(language));
      return read;
    };
    s.fetch_releases = [this](const std::string& url, launcher::HttpCancel&) {
      ++fetches;
      while (!release_fetch) std::this_thread::yield();
      if (fetch_throws) throw std::runtime_error("no network for " + url);
      launcher::UpdateCheck check;
      check.ok = fetch_ok;
      return check;
    };
    s.clean_leftovers = [](const std::filesystem::path&) {};
    s.save_options = [this](const launcher::Settings&) {
      ++saves;
      return save_result;
    };
    s.show_error = [this](const std::string& text) { boxes.push_back(text); };
    s.command_line_value = [this](std::string_view option) {
      const auto found = values.find(option);
      return found == values.end() ? std::string() : found->second;
    };
    s.command_line_contains = [this](std::string_view) { return first_run_flag; };
    return s;
  }
};

launcher::Settings SettingsIn(const std::filesystem::path& folder) {
  launcher::Settings settings;
  settings.options_path = folder / "larkmoor_options.toml";
  return settings;
}

using launcher_test::headless::Frame;
using launcher_test::headless::Tap;
using launcher_test::headless::WaitIdle;

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override { launcher::ResetSaveFailureShown(); }
  launcher_test::HeadlessKit kit_;
  Fakes fakes_;
  std::filesystem::path folder_ = std::filesystem::temp_directory_path();
};

TEST_F(AppTest, StartsReadsAndTheUpdateCheckUnlessTheWizardShows) {
  {
    App app(SettingsIn(folder_), 1, fakes_.Services());
    EXPECT_FALSE(app.first_run());
    EXPECT_THAT(app.BusyReasons(), ::testing::HasSubstr("the achievements' reading"));
    WaitIdle(app);
    EXPECT_EQ(fakes_.reads, 1);
    ASSERT_TRUE(app.last_update_check());
    EXPECT_TRUE(app.last_update_check()->ok);
    EXPECT_GT(app.settings().options.last_update_check, 0);  // stamped on success
    EXPECT_EQ(fakes_.saves, 1);
    EXPECT_EQ(app.BusyReasons(), "");
  }
  fakes_.installed = false;
  App wizard(SettingsIn(folder_), 1, fakes_.Services());
  EXPECT_TRUE(wizard.first_run());
  EXPECT_FALSE(wizard.IsBusy());  // no read, no check, and the page focus waits for the pages
  EXPECT_EQ(fakes_.reads, 1);
}

TEST_F(AppTest, AFailedOrThrowingCheckStampsNothing) {
  fakes_.fetch_ok = false;
  {
    App app(SettingsIn(folder_), 1, fakes_.Services());
    WaitIdle(app);
    ASSERT_TRUE(app.last_update_check());
    EXPECT_FALSE(app.last_update_check()->ok);
    EXPECT_EQ(app.settings().options.last_update_check, 0);
  }
  fakes_.fetch_throws = true;
  App app(SettingsIn(folder_), 1, fakes_.Services());
  WaitIdle(app);
  ASSERT_TRUE(app.last_update_check());
  EXPECT_FALSE(app.last_update_check()->ok);
  EXPECT_THAT(app.last_update_check()->error, ::testing::HasSubstr("no network"));
  EXPECT_EQ(fakes_.saves, 0);
}

TEST_F(AppTest, UpdateAddressesOtherHostsCouldAnswerInTheClearAreRefused) {
  fakes_.values["--launcher_update_url="] = "http://example.org/releases";
  fakes_.values["--launcher_updated_from="] = "0.1.0";
  App app(SettingsIn(folder_), 1, fakes_.Services());
  EXPECT_EQ(app.update_url(), launcher::kBuiltInUpdateUrl);
  EXPECT_EQ(app.updated_from(), "0.1.0");
  WaitIdle(app);
  fakes_.values["--launcher_update_url="] = "http://127.0.0.1:8123/releases";
  App local(SettingsIn(folder_), 1, fakes_.Services());
  EXPECT_EQ(local.update_url(), "http://127.0.0.1:8123/releases");
  WaitIdle(local);
}

TEST_F(AppTest, ALanguageChangeDuringAReadReadsAgainWithoutWaiting) {
  fakes_.release_read = false;
  App app(SettingsIn(folder_), 1, fakes_.Services());
  Frame(app);
  app.SetLanguage(3);      // a read runs: no wait on the UI thread
  app.LoadAchievements();  // also during the read: no wait either
  EXPECT_STREQ(app.strings()[0], "Spielen");
  fakes_.release_read = true;
  WaitIdle(app);
  EXPECT_EQ(fakes_.reads, 2);
  EXPECT_EQ(fakes_.read_languages_sum, 1 + 3);
  ASSERT_TRUE(app.achievements());
  EXPECT_EQ(app.achievements()->achievements.size(), 3u);  // the second read's list
}

TEST_F(AppTest, BackOnTheHomePageClosesAndEnterPlays) {
  App app(SettingsIn(folder_), 1, fakes_.Services());
  WaitIdle(app);
  Tap(app, ImGuiKey_Enter);
  EXPECT_EQ(app.action(), launcher::kActionPlay);
  app.OnGameStarted();
  EXPECT_EQ(app.action(), launcher::kActionNone);
  EXPECT_TRUE(app.game_running());
  EXPECT_EQ(app.BusyReasons(), "the game");
  app.OnGameEnded(7);
  EXPECT_EQ(app.last_exit_code(), 7u);
  EXPECT_EQ(app.page(), launcher::kPageHome);
  WaitIdle(app);
  EXPECT_EQ(fakes_.reads, 2);  // read again after the game
  Tap(app, ImGuiKey_Escape);
  EXPECT_EQ(app.action(), launcher::kActionClose);
}

// While a check runs the updates page's button waits, but it keeps the focus: the focus never
// falls to the check-on-start switch under it, and once the check is done Enter checks again.
TEST_F(AppTest, TheUpdatesPageKeepsItsButtonFocusedWhileACheckRuns) {
  fakes_.release_fetch = false;
  App app(SettingsIn(folder_), 1, fakes_.Services());
  // However the test ends, the check is let go before the App waits for it.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } release{fakes_.release_fetch};
  for (int i = 0; i < 2000 && fakes_.fetches == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(fakes_.fetches, 1) << "the check at the start runs";
  Tap(app, ImGuiKey_Q);  // Home to Updates
  for (int i = 0; i < 4; ++i) Frame(app);
  ASSERT_EQ(app.page(), launcher::kPageUpdates);
  const ImGuiID button = GImGui->NavId;
  EXPECT_NE(button, 0u);
  EXPECT_EQ(button, app.first_focusable);
  Tap(app, ImGuiKey_Enter);  // the button waits: nothing happens
  fakes_.release_fetch = true;
  WaitIdle(app);
  for (int i = 0; i < 2; ++i) Frame(app);
  EXPECT_EQ(GImGui->NavId, button);
  EXPECT_EQ(app.first_focusable, button);
  EXPECT_TRUE(app.settings().options.check_updates) << "the switch was never pressed";
  Tap(app, ImGuiKey_Enter);
  WaitIdle(app);
  EXPECT_EQ(fakes_.fetches, 2);
}

TEST_F(AppTest, ShoulderButtonsCycleTheTabsAndBackReturnsHome) {
  App app(SettingsIn(folder_), 1, fakes_.Services());
  WaitIdle(app);
  Tap(app, ImGuiKey_GamepadR1);
  EXPECT_EQ(app.page(), launcher::kPageAchievements);  // the DLC tab is skipped
  Tap(app, ImGuiKey_GamepadL1);
  EXPECT_EQ(app.page(), launcher::kPageHome);
  Tap(app, ImGuiKey_GamepadL1);
  EXPECT_EQ(app.page(), launcher::kPageUpdates);
  Tap(app, ImGuiKey_Escape);
  EXPECT_EQ(app.page(), launcher::kPageHome);
  EXPECT_EQ(app.action(), launcher::kActionNone);
}

// The controls page's captures see SDL events before the UI does, and every page change ends
// them; a key captured for an action lands in the options record.
TEST_F(AppTest, ControlsCapturesTakeEventsFirstAndEndOnAPageChange) {
  App app(SettingsIn(folder_), 1, fakes_.Services());
  WaitIdle(app);
  app.GoToPage(launcher::kPageControls, true);
  Frame(app);
  SDL_Event key{};
  key.type = SDL_EVENT_KEY_DOWN;
  key.key.scancode = SDL_SCANCODE_K;
  EXPECT_FALSE(app.HandleSdlEvent(key));  // no capture: the event goes on to the UI

  app.controls().capture.keybind_action = 22;
  app.controls().capture.keybind_slot = 0;
  EXPECT_TRUE(app.HandleSdlEvent(key));
  EXPECT_EQ(app.settings().options.keybinds[22], "K");
  EXPECT_EQ(app.keybind_capture_slot(), -1);

  app.controls().capture.assign_function = 3;
  app.GoToPage(launcher::kPageHome, true);
  EXPECT_EQ(app.assignment_slot(), -1);
}

TEST_F(AppTest, StartIsBlockedByAPopupNowOrLastFrameACaptureOrAProfileDialog) {
  App app(SettingsIn(folder_), 1, fakes_.Services());
  WaitIdle(app);
  auto press_start_with = [&](const std::function<void()>& before) {
    app.set_action(launcher::kActionNone);
    ImGui::GetIO().AddKeyEvent(ImGuiKey_GamepadStart, true);
    ImGui::NewFrame();
    before();
    app.Frame(ImGui::GetIO().DisplaySize);
    ImGui::Render();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_GamepadStart, false);
    Frame(app);
    Frame(app);
    return app.action();
  };
  EXPECT_EQ(press_start_with([] {}), launcher::kActionPlay);
  app.controls().capture.keybind_action = 2;
  EXPECT_EQ(press_start_with([] {}), launcher::kActionNone);
  app.controls().capture.keybind_action = -1;
  app.controls().capture.calibration_stage = 1;
  EXPECT_EQ(press_start_with([] {}), launcher::kActionNone);
  app.controls().capture.calibration_stage = 0;
  app.profile_dialog = 1;
  EXPECT_EQ(press_start_with([] {}), launcher::kActionNone);
  app.profile_dialog = 0;
  EXPECT_EQ(press_start_with([] { ImGui::OpenPopup("##question"); }), launcher::kActionNone);
}

TEST_F(AppTest, OneSaveBoxPerRunAndDroppedFilesAreConsumed) {
  fakes_.save_result = false;
  App app(SettingsIn(folder_), 1, fakes_.Services());
  WaitIdle(app);
  EXPECT_FALSE(app.SaveOptionsOrWarn());
  EXPECT_FALSE(app.SaveOptionsOrWarn());
  EXPECT_THAT(fakes_.boxes,
              ::testing::ElementsAre("Could not save the options to larkmoor_options.toml."));
  SDL_Event drop{};
  drop.type = SDL_EVENT_DROP_FILE;
  EXPECT_TRUE(app.HandleSdlEvent(drop));
  SDL_Event key{};
  key.type = SDL_EVENT_KEY_DOWN;
  EXPECT_FALSE(app.HandleSdlEvent(key));
  EXPECT_EQ(app.glyph_style(), 3);
}

}  // namespace

namespace {

// The change-value chip (two white-grey triangles) among the footer's hints.
bool FooterShowsChangeValue() {
  const ImDrawData* data = ImGui::GetDrawData();
  const float footer_top = ImGui::GetIO().DisplaySize.y - 52;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col == 0xFFDEE2E6 && v.pos.y > footer_top) return true;
    }
  }
  return false;
}

// While a settings row is in edit mode the footer shows the change-value hints; Back ends the
// edit mode only, and the page's ordinary hints come back.
TEST_F(AppTest, TheFooterFollowsASettingsRowsEditMode) {
  App app(SettingsIn(folder_), 1, fakes_.Services());
  WaitIdle(app);
  app.GoToPage(launcher::kPageVideo, true);
  for (int i = 0; i < 4; ++i) Frame(app);
  ASSERT_NE(GImGui->NavId, 0u) << "the page's category has the focus";
  EXPECT_FALSE(FooterShowsChangeValue());
  Tap(app, ImGuiKey_RightArrow);  // from the page's category to its first row
  Frame(app);
  Tap(app, ImGuiKey_DownArrow);  // the display mode's row, whose value steps
  Frame(app);
  Tap(app, ImGuiKey_Space);
  Frame(app);
  EXPECT_TRUE(FooterShowsChangeValue());
  Tap(app, ImGuiKey_Escape);
  Frame(app);
  EXPECT_EQ(app.page(), launcher::kPageVideo);
  EXPECT_FALSE(FooterShowsChangeValue());
}

}  // namespace
