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

namespace {

// The ways a page is reached, each fed to the App as the main loop feeds it: the SDL event to
// App::HandleSdlEvent and the same input to Dear ImGui.
enum class Way { Keys, Gamepad, Mouse, Back };

void KeyTap(App& app, ImGuiKey key) {
  SDL_Event event{};
  event.type = SDL_EVENT_KEY_DOWN;
  app.HandleSdlEvent(event);
  Tap(app, key);
}

void ButtonTap(App& app, ImGuiKey key) {
  SDL_Event event{};
  event.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
  app.HandleSdlEvent(event);
  Tap(app, key);
}

// A left click at the centre of a header item, found through Dear ImGui's navigation rectangle.
void ClickItem(App& app, ImGuiID id) {
  launcher::ui::RequestFocus(id, false);
  Frame(app);
  Frame(app);
  ImGuiContext& g = *GImGui;
  ASSERT_EQ(g.NavId, id);
  const ImVec2 centre =
      ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[g.NavLayer]).GetCenter();
  ImGuiIO& io = ImGui::GetIO();
  SDL_Event event{};
  event.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  app.HandleSdlEvent(event);
  io.AddMousePosEvent(centre.x, centre.y);
  Frame(app);
  io.AddMouseButtonEvent(0, true);
  Frame(app);
  io.AddMouseButtonEvent(0, false);
  Frame(app);
  io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
}

}  // namespace

// Every page, however it was reached, has its default item focused, and Enter acts on it: at
// once when the focus ring shows (keys, buttons, Back), and after the mouse on the same item,
// which Enter then shows.
TEST_F(AppProfilesTest, EveryPageFocusesItsDefaultItemHoweverItWasReachedAndEnterActsOnIt) {
  MakeStore({"Ada"});
  App app(SettingsHere(), 1, Services());
  WaitIdle(app);
  Frame(app);
  ASSERT_EQ(app.header_ids.size(), 7u) << "the avatar, Donate and the five tabs";
  using launcher::kPageAchievements, launcher::kPageControls, launcher::kPageHome,
      launcher::kPageProfile, launcher::kPageProfiles, launcher::kPageUpdates, launcher::kPageVideo;
  struct Case {
    std::int32_t page;
    ImGuiKey key;       // the tab key (or View) that leads there from home
    int presses;        // how often
    ImGuiKey button;    // the same on a gamepad
    int header_item;    // the header item a click on which leads there
    std::int32_t from;  // the page whose Back leads there; -1 for none
  };
  const Case cases[] = {
      {kPageHome, ImGuiKey_E, 1, ImGuiKey_GamepadR1, 2, kPageAchievements},
      {kPageAchievements, ImGuiKey_E, 1, ImGuiKey_GamepadR1, 3, -1},
      {kPageControls, ImGuiKey_E, 2, ImGuiKey_GamepadR1, 4, -1},
      {kPageVideo, ImGuiKey_E, 3, ImGuiKey_GamepadR1, 5, -1},
      {kPageUpdates, ImGuiKey_Q, 1, ImGuiKey_GamepadL1, 6, -1},
      {kPageProfiles, ImGuiKey_P, 1, ImGuiKey_GamepadBack, 0, kPageProfile},
  };
  for (const Case& c : cases) {
    for (const Way way : {Way::Keys, Way::Gamepad, Way::Mouse, Way::Back}) {
      if (way == Way::Back && c.from < 0) continue;
      SCOPED_TRACE(::testing::Message() << "page " << c.page << ", way " << static_cast<int>(way));
      app.set_action(launcher::kActionNone);
      // Start from home (or, for the tab keys into home, from the updates page).
      app.GoToPage(way == Way::Back                           ? c.from
                   : c.page == kPageHome && way != Way::Mouse ? kPageUpdates
                                                              : kPageHome,
                   true);
      for (int i = 0; i < 3; ++i) Frame(app);
      switch (way) {
        case Way::Keys:
          for (int i = 0; i < c.presses; ++i) KeyTap(app, c.key);
          break;
        case Way::Gamepad:
          for (int i = 0; i < c.presses; ++i) ButtonTap(app, c.button);
          break;
        case Way::Mouse:
          ClickItem(app, app.header_ids[c.header_item]);
          break;
        case Way::Back:
          KeyTap(app, ImGuiKey_Escape);
          break;
      }
      for (int i = 0; i < 4; ++i) Frame(app);
      ASSERT_EQ(app.page(), c.page);
      const ImGuiID item = app.first_focusable;
      ASSERT_NE(item, 0u);
      EXPECT_EQ(GImGui->NavId, item) << "the page's default item has the focus";
      EXPECT_EQ(GImGui->NavCursorVisible, way != Way::Mouse) << "its ring shows but after a click";
      KeyTap(app, ImGuiKey_Enter);
      Frame(app);
      if (c.page == kPageHome) {
        EXPECT_EQ(app.action(), launcher::kActionPlay);
      } else {
        EXPECT_EQ(GImGui->LastActiveId, item) << "Enter acted on the focused item";
        EXPECT_TRUE(GImGui->NavCursorVisible);
      }
    }
  }
  app.set_action(launcher::kActionNone);
  WaitIdle(app);
}

// The first start with no profile: the name typed into the create dialog is the profile's, and
// once the dialog closes the home page's PLAY has the focus, so Enter plays.
TEST_F(AppProfilesTest, AfterTheCreateDialogTheHomePageHasItsFocusBack) {
  App app(SettingsHere(), 1, Services());
  for (int i = 0; i < 3; ++i) Frame(app);
  ASSERT_EQ(app.profiles().profile_dialog, launcher::ProfileDialog::Create);
  ImGuiIO& io = ImGui::GetIO();
  // Ctrl+A and the name replace the prefilled account name.
  io.AddKeyEvent(ImGuiMod_Ctrl, true);
  Tap(app, ImGuiKey_A);
  io.AddKeyEvent(ImGuiMod_Ctrl, false);
  io.AddInputCharactersUTF8("Zed");
  Frame(app);
  ImGuiWindow* dialog = ImGui::FindWindowByName("##profiles");
  ASSERT_NE(dialog, nullptr);
  const ImGuiID create = dialog->GetID("##create_profile");
  for (int i = 0; i < 20 && GImGui->NavId != create; ++i) KeyTap(app, ImGuiKey_Tab);
  ASSERT_EQ(GImGui->NavId, create);
  KeyTap(app, ImGuiKey_Enter);
  ASSERT_EQ(app.profiles().profile_dialog, launcher::ProfileDialog::None);
  ASSERT_NE(app.profiles().store.CurrentProfile(), nullptr);
  EXPECT_EQ(app.profiles().store.CurrentProfile()->name, "Zed");
  for (int i = 0; i < 4; ++i) Frame(app);
  EXPECT_EQ(GImGui->NavId, app.first_focusable) << "PLAY";
  EXPECT_TRUE(GImGui->NavCursorVisible);
  KeyTap(app, ImGuiKey_Enter);
  EXPECT_EQ(app.action(), launcher::kActionPlay);
  app.set_action(launcher::kActionNone);
  WaitIdle(app);
  app.ReleaseAchievementTextures();
}

namespace {

// The first start with no profile: the create dialog's wait does not keep the launcher drawing,
// and Enter in its name field makes the profile as the dialog's button does; the footer behind
// it offers only what works in the dialog.
TEST_F(AppProfilesTest, TheCreateDialogWaitsIdleAndEnterInItsNameFieldCreatesTheProfile) {
  App app(SettingsHere(), 1, Services());
  Frame(app);
  ASSERT_EQ(app.profiles().profile_dialog, launcher::ProfileDialog::Create);
  WaitIdle(app);
  EXPECT_FALSE(app.IsBusy()) << app.BusyReasons();
  EXPECT_FALSE(app.page_focus()) << "the page under the dialog offers nothing to focus";
  ASSERT_EQ(app.profiles().profile_dialog, launcher::ProfileDialog::Create);

  ImGuiWindow* dialog = ImGui::FindWindowByName("##profiles");
  ASSERT_NE(dialog, nullptr);
  const ImGuiID field = dialog->GetID("##profile_name");
  ASSERT_EQ(GImGui->ActiveId, field) << "the name field has the keyboard";
  using Hints = std::vector<launcher::FooterHint>;
  ImGuiIO& io = ImGui::GetIO();
  // No name: Enter makes nothing, the field keeps the keyboard and the footer offers nothing.
  io.AddKeyEvent(ImGuiMod_Ctrl, true);
  Tap(app, ImGuiKey_A);
  io.AddKeyEvent(ImGuiMod_Ctrl, false);
  Tap(app, ImGuiKey_Backspace);
  Frame(app);
  EXPECT_EQ(app.footer_hints, Hints{});
  KeyTap(app, ImGuiKey_Enter);
  Frame(app);
  EXPECT_EQ(app.profiles().profile_dialog, launcher::ProfileDialog::Create);
  EXPECT_EQ(GImGui->ActiveId, field);
  EXPECT_TRUE(profile_store::Load().profiles.empty());

  // On an avatar Confirm selects; in the field with a name it creates the profile.
  io.AddInputCharactersUTF8("Zed");
  Frame(app);
  Frame(app);
  EXPECT_EQ(app.footer_hints, (Hints{{launcher::ui::Confirm, 324}}));
  KeyTap(app, ImGuiKey_Tab);
  Frame(app);
  ASSERT_NE(GImGui->NavId, field);
  EXPECT_EQ(app.footer_hints, (Hints{{launcher::ui::Confirm, 11}}));
  io.AddKeyEvent(ImGuiMod_Shift, true);
  Tap(app, ImGuiKey_Tab);
  io.AddKeyEvent(ImGuiMod_Shift, false);
  Frame(app);
  ASSERT_EQ(GImGui->ActiveId, field) << "back in the field";
  EXPECT_EQ(app.action(), launcher::kActionNone);
  KeyTap(app, ImGuiKey_Enter);
  ASSERT_EQ(app.profiles().profile_dialog, launcher::ProfileDialog::None);
  ASSERT_NE(app.profiles().store.CurrentProfile(), nullptr);
  EXPECT_EQ(app.profiles().store.CurrentProfile()->name, "Zed");
  const profile_store::Store store = profile_store::Load();
  ASSERT_EQ(store.profiles.size(), 1u);
  EXPECT_EQ(store.profiles[0].name, "Zed");
  for (int i = 0; i < 4; ++i) Frame(app);
  EXPECT_EQ(app.action(), launcher::kActionNone) << "the Enter that made the profile plays nothing";
  EXPECT_EQ(GImGui->NavId, app.first_focusable) << "PLAY";
  EXPECT_EQ(app.footer_hints.size(), 5u) << "the home page's hints again";
  WaitIdle(app);
  EXPECT_FALSE(app.IsBusy()) << app.BusyReasons();
  app.ReleaseAchievementTextures();
}

}  // namespace
