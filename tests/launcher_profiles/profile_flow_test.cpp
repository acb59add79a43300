// The profiles' start-up, saves offer and move, profile switch, create and edit decisions,
// showcase pins and achievement filters, over real store folders.
#include <algorithm>

#include "launcher/profiles/achievements.h"
#include "launcher/profiles/profile_flow.h"
#include "launcher/profiles/registration.h"
#include "profile_store/profile_store.h"
#include "tests/launcher_profiles/profiles_fixture.h"

namespace launcher_profiles_test {
namespace {

namespace fs = std::filesystem;
using launcher::ProfileDialog;
using launcher::ProfileState;

// A recycle bin of the test's own: a folder that the items are moved into.
class FolderBin : public larkmoor::os::RecycleBin {
 public:
  explicit FolderBin(fs::path folder) : folder_(std::move(folder)) {}
  // The rename sets ec anew, so its result is the one reported; if the folder could not be made,
  // the rename fails as well. The item keeps its own name in the bin, which lets a test look for
  // it there.
  bool Recycle(const fs::path& item, std::string& error) override {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    fs::rename(item, folder_ / item.filename(), ec);
    if (ec) error = ec.message();
    return !ec;
  }
  fs::path folder_;
};

// The fixture runs the real profile flow on real folders and replaces the launcher's follow-up
// actions with callbacks that log their names in calls_. Comparing that list checks both which
// actions ran and their order.
class ProfileFlowTest : public ProfilesTest {
 protected:
  void SetUp() override {
    ProfilesTest::SetUp();
    user_data_ = installation_ / "userdata";
    context_.user_data_root = user_data_;
    context_.ui = EnglishUi();
    // This callback does real work besides logging, so tests can look at the files it writes. It
    // reads state_.store when called, and so sees the store as the flow has it at that moment.
    context_.follow.register_game = [this] {
      calls_.push_back("register");
      launcher::RegisterGame(state_.store, installation_ / "launcher", {},
                             launcher::AchievementsFolder(installation_), 1700000000);
    };
    context_.follow.load_achievements = [this] { calls_.push_back("achievements"); };
    context_.follow.load_profile_games = [this] { calls_.push_back("games"); };
    context_.follow.open_create_profile = [this] { calls_.push_back("create"); };
  }
  // A profile made straight through the store, as another launcher would.
  std::string MakeProfile(const char* name) {
    // The profile goes through a separate Store object, so state_ does not know of it until the
    // store is loaded again. The new profile also becomes the current one on disk.
    profile_store::Store store = profile_store::Load();
    const profile_store::Profile* profile = store.CreateProfile(name, "owl", 2, "3.14.0");
    // An ASSERT would not compile here, since it returns without a value and this function returns
    // a string.
    EXPECT_NE(profile, nullptr);
    return profile ? profile->id : std::string();
  }
  // A single file in the game's save folder is enough for the flow to find saves in the
  // installation. Its text differs from the "profile save" used elsewhere, so a check can tell
  // which copy it reads.
  void AddInstallationSave() {
    Put(user_data_ / "B13EBABEBABEBABE" / "5A3C17E2" / "slot0", "installation save");
  }
  fs::path GameToml() const { return root_ / "games" / "5A3C17E2" / "game.toml"; }

  fs::path user_data_;
  ProfileState state_;
  launcher::ProfileContext context_;
  std::vector<std::string> calls_;
};

TEST_F(ProfileFlowTest, AnEmptyStoreOpensCreateAndTheFirstProfileRegistersTheGame) {
  // With no profile in the store, loading only asks for the create dialog; the other follow-up
  // actions wait until a profile exists.
  launcher::LoadProfiles(state_, context_);
  EXPECT_EQ(state_.profile_dialog, ProfileDialog::Create);
  EXPECT_FALSE(state_.profile_dialog_shown);
  EXPECT_EQ(calls_, (std::vector<std::string>{"create"}));
  EXPECT_FALSE(fs::exists(root_ / "games")) << "nothing is registered before a profile exists";

  // A name of blanks counts as empty. The create call then does nothing yet still returns an empty
  // string, so an empty result alone does not prove that a profile was made.
  launcher::CreateForm form{"  ", 0, 3};
  EXPECT_FALSE(launcher::CanCreateProfile(form));
  EXPECT_EQ(launcher::CreateProfileFromDialog(state_, form, nullptr, context_), "");
  EXPECT_TRUE(state_.store.profiles.empty());

  // The blanks around the name are trimmed before it is stored; the one inside stays.
  form.name = "  Ada Lovelace  ";
  EXPECT_EQ(launcher::CreateProfileFromDialog(state_, form, nullptr, context_), "");
  EXPECT_EQ(state_.profile_dialog, ProfileDialog::None);
  ASSERT_NE(state_.store.CurrentProfile(), nullptr);
  EXPECT_EQ(state_.store.CurrentProfile()->name, "Ada Lovelace");
  EXPECT_EQ(state_.store.CurrentProfile()->color, 3);
  // The store counts its index as read once the profile wrote it: registration runs at once.
  EXPECT_TRUE(state_.store.has_index);
  EXPECT_NE(Get(GameToml()).find("name = \"Brennick: Larkmoor\""), std::string::npos)
      << Get(GameToml());
  // "create" comes from the load; the other three come from making the profile, with registration
  // first.
  EXPECT_EQ(calls_, (std::vector<std::string>{"create", "register", "achievements", "games"}));
}

TEST_F(ProfileFlowTest, APictureThatCannotBeSavedGivesTheFox) {
  launcher::LoadProfiles(state_, context_);
  int saves = 0;
  // Avatar -1 stands for a picture of the user's own, which the callback has to save.
  EXPECT_EQ(launcher::CreateProfileFromDialog(
                state_, {"Ada", -1, 0},
                [&](const fs::path& file) {
                  ++saves;
                  EXPECT_EQ(file.filename(), "avatar.png");
                  // False reports that the picture was not saved. The profile is still created
                  // without an error and gets the fox in place of the picture.
                  return false;
                },
                context_),
            "");
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(state_.store.CurrentProfile()->avatar, "fox");
  // The file must agree with memory: a profile.toml that still named a photo would point to a
  // picture that does not exist.
  EXPECT_NE(Get(state_.store.CurrentProfile()->folder / "profile.toml").find("avatar = \"fox\""),
            std::string::npos);
}

TEST_F(ProfileFlowTest, ACreateThatTheStoreRefusesKeepsTheDialog) {
  // The store's root is a plain file here, so no folder can be made below it and the create has to
  // fail.
  Put(root_, "a file where the store folder belongs");
  launcher::LoadProfiles(state_, context_);
  const std::string error =
      launcher::CreateProfileFromDialog(state_, {"Ada", 1, 0}, nullptr, context_);
  // The message ends with the path that could not be written, here the root itself, and the dialog
  // stays open on the failure.
  EXPECT_EQ(error, "The profile could not be saved: " + profile_store::ToUtf8(root_).value());
  EXPECT_EQ(state_.profile_dialog, ProfileDialog::Create);
}

TEST_F(ProfileFlowTest, ANewerStoreIsShownButNeverWritten) {
  const std::string id = MakeProfile("Ada");
  const std::string other = MakeProfile("Bo");
  // This is written after both profiles, because once the store counts as newer it accepts no more
  // changes.
  Put(root_ / "store.toml", "schema = 2\ncurrent = \"" + id + "\"\nwriter = \"9.0.0\"\n");
  // There are saves to move, so the refused move below is not just a move with nothing to do.
  AddInstallationSave();
  // Taken when the setup is complete: from here on any file added, changed or removed under base_
  // shows in the last check.
  const auto before = Snapshot(base_);

  launcher::LoadProfiles(state_, context_);
  EXPECT_EQ(state_.notice,
            "Your profiles were saved by a newer launcher: update this one to change them.");
  EXPECT_TRUE(state_.notice_is_error);
  // Not even registration or loading runs; the user only gets the notice.
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(state_.profile_dialog, ProfileDialog::None);

  // Every writing action is refused.
  launcher::RegisterGame(state_.store, installation_ / "launcher", std::vector<std::uint8_t>{1},
                         launcher::AchievementsFolder(installation_), 5);
  launcher::OfferSavesMove(state_, context_);
  launcher::MoveSavesIntoProfile(state_, false, context_);
  launcher::UseProfile(state_, other, 5, context_);
  EXPECT_FALSE(launcher::OpenEditProfile(state_));
  EXPECT_FALSE(launcher::OpenNewProfile(state_));
  // Unlike a blank name, a refused store must give a message.
  EXPECT_EQ(launcher::CreateProfileFromDialog(state_, {"Cy", 0, 0}, nullptr, context_).empty(),
            false);
  // The form is filled in by hand, as OpenEditProfile has just refused to give one.
  launcher::EditForm form{id, "New name", "", 0, 0, false};
  EXPECT_FALSE(launcher::SaveEditedProfile(state_, form, nullptr, false, context_.ui).done);
  EXPECT_FALSE(launcher::TogglePin(state_, "5A3C17E2:1", true));
  FolderBin bin(base_ / "bin");
  // Two presses, since the first one normally only arms the delete and would change nothing in any
  // case.
  launcher::PressDeleteProfile(state_, form, bin, context_);
  launcher::PressDeleteProfile(state_, form, bin, context_);
  // The bin lies under base_ too, so the comparison also proves that nothing was recycled.
  EXPECT_EQ(Snapshot(base_), before);
}

TEST_F(ProfileFlowTest, TheSavesOfferByMigrationAndSaves) {
  struct Case {
    const char* name;
    bool saves;
    const char* migration;  // "live", "deleted" or "" (none)
    bool profile_has_saves;
    ProfileDialog dialog;
    bool moved;
  };
  // The saves move without a question when no live profile has had them and the current one has
  // none of its own. A record that names a live profile stops the move, and saves on both sides
  // leave the choice to the user through KeepChoice.
  const Case cases[] = {
      {"moved into a profile the store still has", true, "live", false, ProfileDialog::None, false},
      {"moved into a profile since deleted", true, "deleted", false, ProfileDialog::None, true},
      {"never moved", true, "", false, ProfileDialog::None, true},
      {"nothing to move", false, "", false, ProfileDialog::None, false},
      {"the profile holds saves of the game", true, "", true, ProfileDialog::KeepChoice, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case builds its own store, user data and state; a profile or migration file left from
    // the case before would change the outcome.
    fs::remove_all(root_);
    fs::remove_all(user_data_);
    calls_.clear();
    state_ = ProfileState{};
    const std::string id = MakeProfile("Ada");
    if (c.saves) AddInstallationSave();
    if (std::string_view(c.migration) == "live") {
      Put(user_data_ / "profile_migration.toml", "profile = \"" + id + "\"\n");
    } else if (std::string_view(c.migration) == "deleted") {
      // No profile in the new store has this id, so the record counts as pointing to a deleted
      // profile.
      Put(user_data_ / "profile_migration.toml", "profile = \"0123456789ABCDEF\"\n");
    }
    const fs::path profile_folder = root_ / "profiles" / id;
    if (c.profile_has_saves) {
      Put(profile_folder / "B13EBABEBABEBABE" / "5A3C17E2" / "slot0", "profile save");
    }
    launcher::LoadProfiles(state_, context_);
    EXPECT_EQ(state_.profile_dialog, c.dialog);
    // Get returns "<missing>" for a file that is not there, so this one check covers a moved save,
    // an untouched one and none.
    EXPECT_EQ(Get(profile_folder / "B13EBABEBABEBABE" / "5A3C17E2" / "slot0"),
              c.moved ? "installation save" : (c.profile_has_saves ? "profile save" : "<missing>"));
    EXPECT_EQ(state_.notice,
              c.moved ? "Your Brennick: Larkmoor saves are in your profile now." : "");
    EXPECT_FALSE(state_.notice_is_error);
    if (c.moved) {
      // The note left beside the old saves must name the folder they went to.
      EXPECT_NE(
          Get(user_data_ / "SAVES MOVED.txt").find(profile_store::ToUtf8(profile_folder).value()),
          std::string::npos);
      // The second "games" belongs to the move: the list was loaded before the saves arrived and
      // is loaded again after them.
      EXPECT_EQ(calls_, (std::vector<std::string>{"register", "achievements", "games", "games"}));
    } else {
      EXPECT_EQ(calls_, (std::vector<std::string>{"register", "games"}));
    }
  }
  // The keep choice: the profile's copies stay when asked to.
  launcher::MoveSavesIntoProfile(state_, true, context_);
  // This builds on the last case of the table, where both sides hold saves; a case added after it
  // would change what is tested here.
  EXPECT_EQ(Get(state_.store.CurrentProfile()->folder / "B13EBABEBABEBABE" / "5A3C17E2" / "slot0"),
            "profile save");
  EXPECT_FALSE(state_.notice_is_error);
}

TEST_F(ProfileFlowTest, AFailedMoveKeepsTheInstallationAsItWas) {
  const std::string id = MakeProfile("Ada");
  AddInstallationSave();
  // A plain file stands where the copy needs a folder, so the move fails after it has been started
  // by the load.
  Put(root_ / "profiles" / id / "B13EBABEBABEBABE", "a file where the saves folder belongs");
  const auto before = Snapshot(user_data_);
  launcher::LoadProfiles(state_, context_);
  EXPECT_TRUE(state_.notice_is_error);
  EXPECT_EQ(state_.notice.rfind("Your saves could not be copied into your profile (", 0), 0u)
      << state_.notice;
  EXPECT_NE(state_.notice.find("): the game keeps using them where they were."), std::string::npos);
  // The reason must not be missing: the text after the closing bracket is 44 characters long, so a
  // message with empty brackets would fall short of this limit.
  EXPECT_GT(state_.notice.size(),
            std::string("Your saves could not be copied into your profile ()").size() + 45);
  // The comparison also shows that no migration record and no "SAVES MOVED.txt" were left behind;
  // a record would stop a later offer.
  EXPECT_EQ(Snapshot(user_data_), before);
}

TEST_F(ProfileFlowTest, UsingAnotherProfile) {
  const std::string first = MakeProfile("Ada");
  const std::string second = MakeProfile("Bo");
  launcher::LoadProfiles(state_, context_);
  // The rest of the test depends on which profile is current, so it stops here if that is wrong.
  ASSERT_EQ(state_.store.current, second) << "the newest profile was made current";
  calls_.clear();
  // A marker text tells a notice left alone from one that was cleared: choosing the current
  // profile keeps it, a real switch empties it.
  state_.notice = "old news";

  launcher::UseProfile(state_, second, 2000000000, context_);
  EXPECT_TRUE(calls_.empty()) << "the current profile restarts nothing";
  EXPECT_EQ(state_.notice, "old news");

  launcher::UseProfile(state_, first, 2000000000, context_);
  // A switch loads the achievements and games of the new profile but does not register the game
  // again.
  EXPECT_EQ(calls_, (std::vector<std::string>{"achievements", "games"}));
  EXPECT_EQ(state_.notice, "");
  EXPECT_EQ(state_.store.current, first);
  // A fresh load proves that the choice and the time of use reached the disk and not only state_.
  const profile_store::Store reloaded = profile_store::Load();
  EXPECT_EQ(reloaded.current, first);
  EXPECT_EQ(reloaded.FindProfile(first)->last_used, 2000000000);
}

TEST_F(ProfileFlowTest, SwitchingOffersTheMoveOnlyWhileNoLiveProfileHasTheSaves) {
  const std::string first = MakeProfile("Ada");
  const std::string second = MakeProfile("Bo");
  AddInstallationSave();
  // The record names the first profile while the second is current, so it is the live owner that
  // counts and not the current profile.
  Put(user_data_ / "profile_migration.toml", "profile = \"" + first + "\"\n");
  launcher::LoadProfiles(state_, context_);
  ASSERT_EQ(state_.store.current, second);
  EXPECT_EQ(state_.notice, "") << "moved into a profile the store still has";

  // The saves went to a profile that is gone since: the next profile switched to gets them.
  Put(user_data_ / "profile_migration.toml", "profile = \"0123456789ABCDEF\"\n");
  // The migration file was changed after the load, so the switch has to read it again to see that
  // its owner is gone.
  launcher::UseProfile(state_, first, 2000000000, context_);
  EXPECT_EQ(state_.notice, "Your Brennick: Larkmoor saves are in your profile now.");
  EXPECT_EQ(Get(root_ / "profiles" / first / "B13EBABEBABEBABE" / "5A3C17E2" / "slot0"),
            "installation save");
  // The move writes the new owner into the record, and the next switch relies on that to leave the
  // saves alone.
  EXPECT_NE(Get(user_data_ / "profile_migration.toml").find(first), std::string::npos);

  // Cleared by hand, so a notice found after the next switch can only come from that switch.
  state_.notice.clear();
  launcher::UseProfile(state_, second, 2000000001, context_);
  EXPECT_EQ(state_.notice, "") << "now it names a live profile: no other profile is offered it";
  EXPECT_EQ(Get(root_ / "profiles" / second / "B13EBABEBABEBABE" / "5A3C17E2" / "slot0"),
            "<missing>");
}

TEST_F(ProfileFlowTest, DefaultNamesAndAvatarNames) {
  // The first name wins when something is left of it after trimming; otherwise the second is used,
  // and with both blank the result is empty.
  EXPECT_EQ(launcher::DefaultProfileName("  Ada Lovelace ", "ada"), "Ada Lovelace");
  EXPECT_EQ(launcher::DefaultProfileName("", "ada"), "ada");
  EXPECT_EQ(launcher::DefaultProfileName(" \t", "  "), "");
  EXPECT_FALSE(launcher::DefaultProfileName().empty()) << "the signed-in user's name";
  // The limit is 15 characters: "Ludwig van " takes 11 and leaves room for "Beet".
  EXPECT_EQ(launcher::DefaultProfileName("Ludwig van Beethoven", ""), "Ludwig van Beet");
  // Cut at 15 code points, not bytes: "Émile Édouard Étienne" keeps its first accented letter.
  const std::string cut = launcher::DefaultProfileName(
      "\xC3\x89mile \xC3\x89"
      "douard \xC3\x89tienne",
      "");
  // Each accented letter takes two bytes, so these 15 code points are 18 bytes; a cut by bytes
  // would end sooner. The literal is split because a "d" right after \x89 would be read as another
  // hex digit.
  EXPECT_EQ(cut,
            "\xC3\x89mile \xC3\x89"
            "douard \xC3\x89");
  EXPECT_EQ(profile_store::Utf8Length(cut), 15u);
  // Names and indexes must convert both ways, with -1 for the photo included.
  for (std::int32_t i = -1; i < 5; ++i) {
    EXPECT_EQ(launcher::AvatarIndex(launcher::AvatarName(i)), i);
  }
  // Values outside the known set still give a usable result: an unknown name becomes index 0 and
  // an index past the end gives the fox. The colours below do the same for numbers too high or too
  // low.
  EXPECT_EQ(launcher::AvatarIndex("dragon"), 0);
  EXPECT_EQ(launcher::AvatarName(7), "fox");
  EXPECT_EQ(launcher::ProfileColor(9), 0xF28AB2u);
  EXPECT_EQ(launcher::ProfileColor(-3), 0x4FC1B5u);
}

TEST_F(ProfileFlowTest, EditingSavesTrimmedAndCutFields) {
  MakeProfile("Ada");
  launcher::LoadProfiles(state_, context_);
  std::optional<launcher::EditForm> form = launcher::OpenEditProfile(state_);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->name, "Ada");
  EXPECT_EQ(form->avatar, 1) << "owl";
  EXPECT_EQ(form->color, 2);

  // Trimming comes before the cut: without its blanks the name has 16 characters and loses only
  // the X. Cutting first would count the leading blank and lose the 5 as well.
  form->name = " 123456789012345X ";
  // The same order holds for the motto, with a limit of 40: the blanks go first, then five of the
  // 45 letters.
  form->motto = "  " + std::string(45, 'm') + "  ";
  form->avatar = 3;
  form->color = 5;
  EXPECT_TRUE(launcher::SaveEditedProfile(state_, *form, nullptr, false, context_.ui).done);
  // The store is kept in a variable because saved refers to a profile inside it.
  const profile_store::Store loaded = profile_store::Load();
  const profile_store::Profile& saved = *loaded.CurrentProfile();
  EXPECT_EQ(saved.name, "123456789012345");
  EXPECT_EQ(saved.motto, std::string(40, 'm'));
  EXPECT_EQ(saved.avatar, "cat");
  EXPECT_EQ(saved.color, 5);

  // The photo: a new picture that saves, one that does not, and the old photo kept or not.
  struct PhotoCase {
    bool new_picture, saves, had_photo;
    const char* avatar;
  };
  // The second row is the one to watch: when a new picture cannot be saved the avatar becomes the
  // fox, even though there was an old photo. The old photo stays only if no new picture was
  // chosen.
  for (const PhotoCase c :
       {PhotoCase{true, true, false, "photo"}, PhotoCase{true, false, true, "fox"},
        PhotoCase{false, false, true, "photo"}, PhotoCase{false, false, false, "fox"}}) {
    form->avatar = -1;
    launcher::SavePicture save;
    // An empty save callback means that the user chose no new picture.
    if (c.new_picture) save = [&](const fs::path&) { return c.saves; };
    EXPECT_TRUE(launcher::SaveEditedProfile(state_, *form, save, c.had_photo, context_.ui).done);
    EXPECT_EQ(profile_store::Load().CurrentProfile()->avatar, c.avatar);
  }

  // A write that fails leaves the page with the message.
  fs::remove_all(state_.store.CurrentProfile()->folder);
  // With a plain file in place of the profile's folder, profile.toml cannot be written inside it.
  Put(state_.store.CurrentProfile()->folder, "a file where the profile folder belongs");
  const launcher::EditOutcome failed =
      launcher::SaveEditedProfile(state_, *form, nullptr, false, context_.ui);
  EXPECT_FALSE(failed.done);
  EXPECT_EQ(failed.message, "The profile could not be saved: profile.toml");
}

TEST_F(ProfileFlowTest, NewProfilesAndTwoPressDelete) {
  MakeProfile("Ada");
  launcher::LoadProfiles(state_, context_);
  std::optional<launcher::EditForm> form = launcher::OpenNewProfile(state_);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->avatar, 4) << "skull";
  // The suggested colour follows the number of profiles, so one profile gives colour 1.
  EXPECT_EQ(form->color, 1) << "one profile so far";
  FolderBin bin(base_ / "bin");
  calls_.clear();
  launcher::EditForm only = *launcher::OpenEditProfile(state_);
  // The store must keep at least one profile, so a press on the last one is refused before it arms
  // anything.
  EXPECT_FALSE(launcher::PressDeleteProfile(state_, only, bin, context_).done);
  EXPECT_FALSE(only.delete_armed) << "the only profile cannot even be armed";

  form->name = "Bo";
  form->motto = " hi ";
  EXPECT_TRUE(launcher::SaveNewProfile(state_, *form, nullptr, context_).done);
  // Saving a new profile makes it current, so its id can be taken from the store for the checks
  // below.
  const std::string bo = state_.store.current;
  EXPECT_EQ(state_.store.CurrentProfile()->motto, "hi");
  EXPECT_EQ(state_.store.CurrentProfile()->avatar, "skull");
  EXPECT_EQ(calls_, (std::vector<std::string>{"register", "achievements", "games"}));

  calls_.clear();
  // A new form starts unarmed. The armed flag lives in the form, so both presses must be given the
  // same one.
  launcher::EditForm edit = *launcher::OpenEditProfile(state_);
  EXPECT_FALSE(launcher::PressDeleteProfile(state_, edit, bin, context_).done);
  EXPECT_TRUE(edit.delete_armed);
  EXPECT_TRUE(fs::exists(root_ / "profiles" / bo)) << "the first press only arms";
  EXPECT_TRUE(launcher::PressDeleteProfile(state_, edit, bin, context_).done);
  EXPECT_FALSE(edit.delete_armed);
  EXPECT_FALSE(fs::exists(root_ / "profiles" / bo));
  // The profile's whole folder is moved to the bin under its id, with its files still in it.
  EXPECT_TRUE(fs::is_regular_file(bin.folder_ / bo / "profile.toml"));
  // The deleted profile was the current one, so another has to take its place, and that profile's
  // achievements and games are loaded.
  EXPECT_NE(state_.store.current, bo);
  EXPECT_EQ(calls_, (std::vector<std::string>{"achievements", "games"}));

  // Six profiles: the next new one starts on colour 0 again.
  for (const char* name : {"C", "D", "E", "F", "G"}) MakeProfile(name);
  // MakeProfile works on its own Store object, so state_ has to be loaded again to count the new
  // profiles: Ada and these five make six.
  state_.store = profile_store::Load();
  EXPECT_EQ(launcher::OpenNewProfile(state_)->color, 0);
}

TEST_F(ProfileFlowTest, PinsUpToThreeIntoTheProfileFile) {
  MakeProfile("Ada");
  launcher::LoadProfiles(state_, context_);
  // A pin's key is the game id in hex, a colon and the achievement's number in decimal.
  EXPECT_EQ(launcher::ShowcaseKey(0x5A3C17E2, 12), "5A3C17E2:12");
  // The last argument tells whether the achievement is unlocked; a locked one cannot be pinned.
  EXPECT_FALSE(launcher::TogglePin(state_, "5A3C17E2:9", false)) << "locked";
  EXPECT_TRUE(launcher::TogglePin(state_, "5A3C17E2:12", true));
  const fs::path file = state_.store.CurrentProfile()->folder / "profile.toml";
  EXPECT_NE(Get(file).find("\"5A3C17E2:12\""), std::string::npos) << Get(file);
  EXPECT_TRUE(launcher::TogglePin(state_, "5A3C17E2:13", true));
  // The three places are shared by all games, so a pin from another game takes one too.
  EXPECT_TRUE(launcher::TogglePin(state_, "0000ABCD:1", true));
  EXPECT_FALSE(launcher::TogglePin(state_, "5A3C17E2:14", true)) << "a fourth pin";
  EXPECT_EQ(profile_store::Load().CurrentProfile()->showcase,
            (std::vector<std::string>{"5A3C17E2:12", "5A3C17E2:13", "0000ABCD:1"}));
  // Toggling a key that is already pinned removes it, even while all three places are taken.
  EXPECT_TRUE(launcher::TogglePin(state_, "5A3C17E2:12", true)) << "unpinning frees a slot";
  EXPECT_TRUE(launcher::TogglePin(state_, "5A3C17E2:14", true));
  // The remaining pins keep their order and the new one goes to the end, not into the place that
  // was freed.
  EXPECT_EQ(profile_store::Load().CurrentProfile()->showcase,
            (std::vector<std::string>{"5A3C17E2:13", "0000ABCD:1", "5A3C17E2:14"}));
}

TEST(AchievementFilterTest, BothPagesNumberTheirFilters) {
  launcher::AchievementList list;
  // An unlock time of 0 means locked, so the entries at indexes 1 and 3 are the unlocked ones.
  for (std::uint64_t unlock : {0ull, 5ull, 0ull, 1ull}) {
    launcher::Achievement achievement;
    achievement.unlock_time = unlock;
    list.achievements.push_back(achievement);
  }
  using V = std::vector<std::size_t>;
  // The result holds indexes into the list. Unlocked entries come first and each group keeps the
  // list's order: 1 comes before 3 although its unlock time is later (5 against 1).
  EXPECT_EQ(launcher::VisibleAchievements(list, launcher::AchievementsPageFilter(0)),
            (V{1, 3, 0, 2}));
  EXPECT_EQ(launcher::VisibleAchievements(list, launcher::AchievementsPageFilter(1)), (V{1, 3}));
  EXPECT_EQ(launcher::VisibleAchievements(list, launcher::AchievementsPageFilter(2)), (V{0, 2}));
  // This page numbers the same three filters differently: unlocked is 0, locked is 1 and all is 2,
  // where the achievements page has all at 0. Passing one page's number to the other's function
  // would show the wrong entries.
  EXPECT_EQ(launcher::VisibleAchievements(list, launcher::ProfileGamesPageFilter(0)), (V{1, 3}));
  EXPECT_EQ(launcher::VisibleAchievements(list, launcher::ProfileGamesPageFilter(1)), (V{0, 2}));
  EXPECT_EQ(launcher::VisibleAchievements(list, launcher::ProfileGamesPageFilter(2)),
            (V{1, 3, 0, 2}));
}

}  // namespace
}  // namespace launcher_profiles_test
