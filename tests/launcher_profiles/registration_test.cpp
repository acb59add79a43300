// This launcher's entry in the shared games registry, over a real store folder.
#include "launcher/profiles/registration.h"
#include "launcher/profiles/achievements.h"
#include "launcher/profiles/profile_games.h"
#include "platform/os/process_image.h"
#include "platform/os/user_names.h"
#include "profile_store/profile_store.h"
#include "tests/launcher_profiles/profiles_fixture.h"

namespace launcher_profiles_test {
namespace {

namespace fs = std::filesystem;

class RegistrationTest : public ProfilesTest {
 protected:
  void SetUp() override {
    ProfilesTest::SetUp();
    achievements_ = installation_ / "userdata" / "achievements";
    Put(achievements_ / "5A3C17E2.info.toml", "achievements = [ {id = 1, gamerscore = 5} ]\n");
  }
  fs::path Entry() const { return root_ / "games" / "5A3C17E2"; }
  fs::path achievements_;
};

TEST_F(RegistrationTest, WritesTheEntryAndPublishesTheListButNoIconYet) {
  profile_store::Store store = profile_store::Load();
  ASSERT_NE(store.CreateProfile("Ada", "fox", 0, "3.14.0"), nullptr);
  const fs::path launcher = larkmoor::os::ExecutablePath();
  ASSERT_FALSE(launcher.empty());
  launcher::RegisterGame(store, {}, achievements_, 1700000000);  // this program as the launcher

  const std::vector<profile_store::Game> games = profile_store::ReadGames(store);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].title_id, 0x5A3C17E2u);
  EXPECT_EQ(games[0].name, "Brennick: Larkmoor");
  EXPECT_EQ(games[0].accent, 0xF26A1Bu);
  EXPECT_EQ(games[0].icon,
            "<path d='M12 21c-4-4-8-9-8-13 0-3 4-5 8-5s8 2 8 5c0 4-4 9-8 13z'/>"
            "<path d='M13 6l-3 5h4l-3 5'/>");
  EXPECT_EQ(games[0].icon.size(), 95u);
  EXPECT_EQ(games[0].version, "0.2.1");
  EXPECT_EQ(games[0].seen, 1700000000);
  EXPECT_EQ(games[0].launcher, launcher);
  EXPECT_TRUE(launcher::LauncherFound(games[0].launcher)) << "the whole path of this program";
  EXPECT_FALSE(fs::exists(Entry() / "icon.png")) << "no title art read yet";
  EXPECT_EQ(Get(Entry() / "achievements" / "5A3C17E2.info.toml"),
            Get(achievements_ / "5A3C17E2.info.toml"));

  // Again later with the title art: a newer time, the same values, and the icon.
  const std::vector<std::uint8_t> png = PngBytes(2, 2);
  launcher::RegisterGame(store, launcher, png, achievements_, 1700000500);
  const std::vector<profile_store::Game> again = profile_store::ReadGames(store);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].seen, 1700000500);
  EXPECT_EQ(again[0].name, games[0].name);
  EXPECT_EQ(again[0].launcher, games[0].launcher);
  EXPECT_EQ(Get(Entry() / "icon.png"), std::string(png.begin(), png.end()));
}

TEST_F(RegistrationTest, NothingWithoutAStoreIndexOrForANewerStore) {
  // Profiles on disk but no store.toml: the store was not made by a launcher.
  {
    profile_store::Store made = profile_store::Load();
    ASSERT_NE(made.CreateProfile("Ada", "fox", 0, "3.14.0"), nullptr);
  }
  fs::remove(root_ / "store.toml");
  profile_store::Store store = profile_store::Load();
  ASSERT_FALSE(store.has_index);
  launcher::RegisterGame(store, installation_ / "launcher", PngBytes(2, 2), achievements_, 5);
  EXPECT_FALSE(fs::exists(root_ / "games"));

  Put(root_ / "store.toml", "schema = 7\n");
  store = profile_store::Load();
  ASSERT_TRUE(store.has_index);
  ASSERT_TRUE(store.newer_schema);
  launcher::RegisterGame(store, installation_ / "launcher", PngBytes(2, 2), achievements_, 5);
  EXPECT_FALSE(fs::exists(root_ / "games"));
}

TEST(UserNamesTest, TheSignedInUserHasAName) {
  // Run as a real user (root here), the account name is always known; the display name may
  // be empty, and then the default profile name falls back to the account name.
  EXPECT_FALSE(larkmoor::os::UserAccountName().empty());
}

}  // namespace
}  // namespace launcher_profiles_test
