// launcher::App with a profile store in the test's own folders: the store loaded on the first
// frame, the achievements and profiles pages drawn through the page table, the create dialog
// over the page, and the profile's last use written when the game starts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../kit_support.h"
#include "launcher/app/program/app.h"
#include "tests/launcher/app/app_test_support.h"
#include "tests/launcher_profiles/profiles_fixture.h"

namespace {

using launcher::App;

using launcher_test::headless::Frame;
using launcher_test::headless::Tap;
using launcher_test::headless::WaitIdle;

class AppProfilesTest : public launcher_profiles_test::ProfilesTest {
 protected:
  App::Services Services() {
    App::Services s = launcher_test::QuietServices();
    s.read_achievements = [this](const std::filesystem::path&, int, bool) {
      App::AchievementsRead read;
      read.list.emplace();
      for (std::uint32_t id = 1; id <= 3; ++id) {
        launcher::Achievement a;
        a.id = id;
        a.unlock_time = id == 2 ? 1 : 0;
        read.list->achievements.push_back(a);
      }
      read.list->unlocked_count = 1;
      if (with_title_art_) {
        read.title_art.emplace();
        read.title_art->png = launcher_profiles_test::ProfilesTest::PngBytes(4, 4);
        read.title_art->rgba.assign(4 * 4 * 4, 0x80);
        read.title_art->width = read.title_art->height = 4;
      }
      return read;
    };
    s.show_error = [this](const std::string& text) { boxes_.push_back(text); };
    s.command_line_contains = [this](std::string_view) { return first_run_; };
    s.load_profiles = [this] {
      ++store_loads_;
      return profile_store::Load();
    };
    s.read_profile_games = [](const profile_store::Store& store, int) {
      launcher::ProfileGamesRead read;
      if (!store.CurrentProfile()) return read;
      launcher::ProfileGame game;
      game.game.title_id = 0x5A3C17E2;
      game.game.name = "Larkmoor";
      game.is_this_game = true;
      game.achievements.emplace();
      read.games.push_back(std::move(game));
      return read;
    };
    return s;
  }
  launcher::Settings SettingsHere() const {
    launcher::Settings settings;
    settings.options_path = installation_ / "larkmoor_options.toml";
    return settings;
  }
  // Makes the store with profiles of these names, the last one current.
  std::string MakeStore(std::initializer_list<const char*> names) {
    profile_store::Store store;
    store.root = root_;
    std::string id;
    for (const char* name : names) {
      const profile_store::Profile* made = store.CreateProfile(name, "owl", 1, "test");
      EXPECT_NE(made, nullptr);
      if (made) id = made->id;
    }
    return id;
  }
  launcher_test::HeadlessKit kit_;
  std::vector<std::string> boxes_;
  std::atomic<int> store_loads_{0};
  bool first_run_ = false;
  bool with_title_art_ = false;
};

TEST_F(AppProfilesTest, TheStoreLoadsOnTheFirstFrameAndTheProfilesPageShowsItsCards) {
  const std::string current = MakeStore({"Ada", "Grace"});
  ASSERT_FALSE(current.empty());
  App app(SettingsHere(), 1, Services());
  EXPECT_EQ(store_loads_, 1) << "read at construction when the wizard does not show";
  Frame(app);
  ASSERT_TRUE(app.profiles().profiles_loaded);
  EXPECT_EQ(app.profiles().store.current, current);
  EXPECT_EQ(app.profiles().profile_dialog, launcher::ProfileDialog::None);
  WaitIdle(app);
  EXPECT_EQ(store_loads_, 1) << "loaded once per run";

  const int home = Frame(app);
  app.GoToPage(launcher::kPageProfiles, true);
  Frame(app);
  const int profiles = Frame(app);
  EXPECT_EQ(app.page(), launcher::kPageProfiles) << "a current profile keeps the page open";
  EXPECT_EQ(app.selected_profile_id(), current) << "the page picks the current card";
  EXPECT_GT(profiles, home / 2) << "the page drew its cards";

  // Page 9 is the current profile's page; Back leads to the list, then home.
  app.GoToPage(launcher::kPageProfile, true);
  Frame(app);
  EXPECT_EQ(app.page(), launcher::kPageProfile);
  Tap(app, ImGuiKey_Escape);
  EXPECT_EQ(app.page(), launcher::kPageProfiles);
  Tap(app, ImGuiKey_Escape);
  EXPECT_EQ(app.page(), launcher::kPageHome);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(AppProfilesTest, TheEditAndProfileGamesPagesOpenFromTheProfilePagesAndBackReturns) {
  const std::string current = MakeStore({"Ada"});
  App app(SettingsHere(), 1, Services());
  WaitIdle(app);
  app.GoToPage(launcher::kPageProfiles, true);
  Frame(app);
  Tap(app, ImGuiKey_GamepadFaceUp);  // Y: edit the current profile
  EXPECT_EQ(app.page(), launcher::kPageEditProfile);
  Frame(app);
  EXPECT_EQ(app.page(), launcher::kPageEditProfile) << "the form of the current profile stays";
  Tap(app, ImGuiKey_Escape);
  EXPECT_EQ(app.page(), launcher::kPageProfiles) << "Back goes where the editing was opened";

  // Page 10 draws for the current profile; Back there leads to its profile's games tab.
  app.GoToPage(launcher::kPageProfileGames, true);
  Frame(app);
  Frame(app);
  Tap(app, ImGuiKey_Escape);
  EXPECT_EQ(app.page(), launcher::kPageProfile);
  EXPECT_EQ(app.profile_section(), 1);
  Frame(app);
  EXPECT_EQ(app.page(), launcher::kPageProfile);
  const profile_store::Store store = profile_store::Load();
  ASSERT_NE(store.FindProfile(current), nullptr);
  EXPECT_EQ(store.FindProfile(current)->name, "Ada") << "nothing was saved by leaving";
}

TEST_F(AppProfilesTest, WithTheWizardTheStoreWaitsForTheOrdinaryPages) {
  MakeStore({"Ada"});
  first_run_ = true;
  App app(SettingsHere(), 1, Services());
  ASSERT_TRUE(app.first_run());
  Frame(app);
  Frame(app);
  EXPECT_EQ(store_loads_, 0) << "nothing is read while the wizard has the window";
  EXPECT_FALSE(app.profiles().profiles_loaded);
}

TEST_F(AppProfilesTest, TheAchievementsPageDrawsTheListAndTakesItsFilterButton) {
  MakeStore({"Ada"});
  App app(SettingsHere(), 1, Services());
  WaitIdle(app);
  ASSERT_TRUE(app.achievements());
  ASSERT_EQ(app.achievements()->achievements.size(), 3u);
  app.GoToPage(launcher::kPageAchievements, true);
  const int drawn = Frame(app);
  EXPECT_EQ(app.page(), launcher::kPageAchievements);
  EXPECT_GT(drawn, 0);
  EXPECT_NE(app.first_focusable, 0u) << "the page names its selected card";
  EXPECT_EQ(app.achievements_page().filter, 0);
  Tap(app, ImGuiKey_GamepadFaceLeft);  // X: the next filter
  EXPECT_EQ(app.achievements_page().filter, 1);
  EXPECT_EQ(app.page(), launcher::kPageAchievements);
}

TEST_F(AppProfilesTest, AnEmptyStoreOpensTheCreateDialogWhichHoldsBackPlayAndTheProfilesPage) {
  App app(SettingsHere(), 1, Services());
  Frame(app);
  ASSERT_TRUE(app.profiles().profiles_loaded);
  EXPECT_EQ(app.profiles().profile_dialog, launcher::ProfileDialog::Create);
  Tap(app, ImGuiKey_GamepadStart);
  EXPECT_EQ(app.action(), launcher::kActionNone) << "no game starts under the dialog";
  // Without a current profile the profiles page goes home.
  app.GoToPage(launcher::kPageProfiles, false);
  Frame(app);
  Frame(app);
  EXPECT_EQ(app.page(), launcher::kPageHome);
  WaitIdle(app);
  app.ReleaseAchievementTextures();
}

TEST_F(AppProfilesTest, StartingTheGameWritesTheProfilesLastUseAndEmptiesTheNotice) {
  const std::string current = MakeStore({"Ada"});
  App app(SettingsHere(), 1, Services());
  Frame(app);
  WaitIdle(app);
  app.profiles().notice = "saves moved";
  app.OnGameStarted();
  EXPECT_TRUE(app.profiles().notice.empty());
  const profile_store::Store store = profile_store::Load();
  const profile_store::Profile* profile = store.FindProfile(current);
  ASSERT_NE(profile, nullptr);
  EXPECT_GT(profile->last_used, 0);
  app.OnGameEnded(0);
  EXPECT_FALSE(app.game_running());
  WaitIdle(app);
}

TEST_F(AppProfilesTest, TheViewHintOpensTheProfilesPageAtTheCurrentProfile) {
  const std::string current = MakeStore({"Ada", "Grace"});
  App app(SettingsHere(), 1, Services());
  WaitIdle(app);
  app.GoToPage(launcher::kPageControls, false);
  Frame(app);
  Tap(app, ImGuiKey_P);  // the keyboard's View
  EXPECT_EQ(app.page(), launcher::kPageProfiles);
  EXPECT_EQ(app.selected_profile_id(), current);

  app.GoToPage(launcher::kPageHome, false);
  Frame(app);
  Tap(app, ImGuiKey_GamepadBack);  // the gamepad's View
  EXPECT_EQ(app.page(), launcher::kPageProfiles);

  // Without a current profile the hint does nothing.
  app.GoToPage(launcher::kPageHome, false);
  app.profiles().store.current = "0000000000000000";
  Frame(app);
  Tap(app, ImGuiKey_P);
  EXPECT_EQ(app.page(), launcher::kPageHome);
}

TEST_F(AppProfilesTest, TheHeadersAvatarLeadsToTheProfilesPage) {
  const std::string current = MakeStore({"Ada", "Grace"});
  App app(SettingsHere(), 1, Services());
  WaitIdle(app);
  Frame(app);
  ASSERT_EQ(app.header_ids.size(), 7u) << "the avatar, Donate and the five tabs";
  const ImGuiID avatar = app.header_ids[0];
  EXPECT_NE(app.header_entry, avatar) << "the PLAY tab stands for the home page";
  launcher::ui::RequestFocus(avatar, true);
  Frame(app);
  Frame(app);
  ASSERT_EQ(GImGui->NavId, avatar);
  Tap(app, ImGuiKey_Space);  // activates the focused item
  EXPECT_EQ(app.page(), launcher::kPageProfiles);
  EXPECT_EQ(app.selected_profile_id(), current);
  Frame(app);
  EXPECT_EQ(app.header_entry, app.header_ids[0]) << "on the profile pages the avatar is the entry";

  // No current profile: no avatar, the header holds Donate and the tabs.
  app.profiles().store.current = "0000000000000000";
  app.GoToPage(launcher::kPageHome, false);
  Frame(app);
  EXPECT_EQ(app.header_ids.size(), 6u);
}

TEST_F(AppProfilesTest, TheTitleArtBecomesTheGamesIconInTheStore) {
  MakeStore({"Ada"});
  with_title_art_ = true;
  App app(SettingsHere(), 1, Services());
  WaitIdle(app);
  Frame(app);
  const std::vector<std::uint8_t> png = PngBytes(4, 4);
  EXPECT_EQ(Get(root_ / "games" / "5A3C17E2" / "icon.png"), std::string(png.begin(), png.end()));
}

TEST_F(AppProfilesTest, ANewerStoreGetsNoIconAndShowsItsNotice) {
  const std::string current = MakeStore({"Ada"});
  Put(root_ / "store.toml", "schema = 2\ncurrent = \"" + current + "\"\nwriter = \"9.0.0\"\n");
  const auto before = Snapshot(root_);
  with_title_art_ = true;
  App app(SettingsHere(), 1, Services());
  WaitIdle(app);
  const int drawn = Frame(app);
  EXPECT_GT(drawn, 0);
  EXPECT_FALSE(app.profiles().notice.empty());
  EXPECT_TRUE(app.profiles().notice_is_error);
  // The banner's error look (its fill) is on the home page.
  bool error_fill = false;
  for (int l = 0; l < ImGui::GetDrawData()->CmdListsCount; ++l) {
    for (const ImDrawVert& v : ImGui::GetDrawData()->CmdLists[l]->VtxBuffer)
      error_fill |= v.col == 0xFF1C1F3A;
  }
  EXPECT_TRUE(error_fill);
  EXPECT_EQ(Snapshot(root_), before) << "nothing is written into a newer store";
}

}  // namespace
