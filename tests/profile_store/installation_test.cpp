// Which profile an installation uses, and the inventory of an installation's own data.
#include "profile_store/profile_store.h"
#include "tests/profile_store/store_fixture.h"

namespace profile_store_test {
namespace {

namespace fs = std::filesystem;

class InstallationTest : public StoreTest {
 protected:
  fs::path Install() const { return base_ / "userdata"; }
  // Writes the files directly instead of going through the Store, so `current` may also be an id
  // that has no profile. Al, created at 1, is older than Bea, created at 2, which matters when the
  // oldest profile is the fallback.
  void TwoProfiles(std::string_view current) {
    Put(root_ / "profiles" / "00000000000000A1" / "profile.toml", "name = \"Al\"\ncreated = 1\n");
    Put(root_ / "profiles" / "00000000000000B2" / "profile.toml", "name = \"Bea\"\ncreated = 2\n");
    Put(root_ / "store.toml", "current = \"" + std::string(current) + "\"\n");
  }
};

// Folders alone do not count, however deep they go, and a path that is itself a file gives false,
// as does a missing one.
TEST_F(InstallationTest, HasFilesNeedsARegularFileBelowARealFolder) {
  fs::create_directories(base_ / "empty" / "a" / "b");
  EXPECT_FALSE(profile_store::HasFiles(base_ / "empty"));
  Put(base_ / "deep" / "a" / "b" / "c" / "f", "x");
  EXPECT_TRUE(profile_store::HasFiles(base_ / "deep"));
  EXPECT_FALSE(profile_store::HasFiles(base_ / "deep" / "a" / "b" / "c" / "f"));  // a file
  EXPECT_FALSE(profile_store::HasFiles(base_ / "missing"));
}

#ifndef _WIN32
TEST_F(InstallationTest, HasFilesNeverFollowsLinks) {
  Put(base_ / "deep" / "a" / "b" / "c" / "f", "x");
  fs::create_directory_symlink(base_ / "deep", base_ / "linked");
  EXPECT_FALSE(profile_store::HasFiles(base_ / "linked"));  // never followed
  // Files behind a linked folder inside do not count either; a link to a file does.
  fs::create_directories(base_ / "holder");
  fs::create_directory_symlink(base_ / "deep", base_ / "holder" / "link");
  EXPECT_FALSE(profile_store::HasFiles(base_ / "holder"));
  // The folder held only a link to a folder until now, so this link to a file is what turns the
  // answer to true.
  fs::create_symlink(base_ / "deep" / "a" / "b" / "c" / "f", base_ / "holder" / "file-link");
  EXPECT_TRUE(profile_store::HasFiles(base_ / "holder"));
}

TEST_F(InstallationTest, LinksInTheListing) {
  const fs::path saves = Install() / "B13EBABEBABEBABE";
  Put(base_ / "elsewhere" / "x", "s");
  fs::create_directories(saves);
  fs::create_directory_symlink(base_ / "elsewhere", saves / "5A3C17E2");  // never listed
  Put(base_ / "unlocks.toml", "[unlocked.1]\nfiletime = 0\n");
  fs::create_directories(Install() / "achievements");
  // Unlike the save folder above, a link to a regular file is listed, and under the link's own
  // path rather than its target's.
  fs::create_symlink(base_ / "unlocks.toml", Install() / "achievements" / "0000000B.toml");
  const auto listed = profile_store::ListInstallationSaves(Install());
  EXPECT_TRUE(listed.saves.empty());
  EXPECT_EQ(listed.achievements,
            (std::vector<fs::path>{Install() / "achievements" / "0000000B.toml"}));
}
#endif

// Each kind of data gets valid entries next to near misses, so a looser name or content check
// would show up as an extra path in one of the three lists.
TEST_F(InstallationTest, ListsSavesSettingsAndUnlockFiles) {
  const fs::path saves = Install() / "B13EBABEBABEBABE";
  Put(saves / "5A3C17E2" / "slot" / "deep" / "save.dat", "s");
  Put(saves / "1a2b3c4d" / "x", "s");                    // lower case is listed
  fs::create_directories(saves / "0000AAAA" / "empty");  // only empty folders
  Put(saves / "5A3C17E" / "x", "s");                     // seven digits
  Put(saves / "5A3C17E22" / "x", "s");                   // nine digits
  Put(saves / "5A3C17EZ" / "x", "s");                    // not hexadecimal
  Put(saves / "AAAABBBB", "a file");
  Put(Install() / "5A3C17E2" / "profile" / "User" / "settings.bin", "u");
  Put(Install() / "FFFE07D1" / "profile" / "User" / "x" / "y", "u");    // any title
  fs::create_directories(Install() / "12345678" / "profile" / "User");  // empty
  // Only files below profile/User make a settings entry; a file beside that folder does not.
  Put(Install() / "12345678" / "profile" / "other", "u");
  Put(Install() / "achievements" / "5A3C17E2.toml", "[unlocked.1]\nfiletime = 0\n");
  Put(Install() / "achievements" / "5A3C17E2.info.toml", "achievements = []\n");
  Put(Install() / "achievements" / "5A3C17E2" / "1.png", "icon");
  // The extension has to be lower case, although the hexadecimal digits of a save folder may be in
  // either case.
  Put(Install() / "achievements" / "1234ABCD.TOML", "");
  // A folder named like an unlock file is not listed.
  fs::create_directories(Install() / "achievements" / "0000000A.toml");

  auto listed = profile_store::ListInstallationSaves(Install());
  // The listing's order is left open, so the results are sorted. The expected paths below are
  // already in sorted order.
  const auto sorted = [](std::vector<fs::path> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(listed.saves), (std::vector<fs::path>{saves / "1a2b3c4d", saves / "5A3C17E2"}));
  EXPECT_EQ(sorted(listed.settings),
            (std::vector<fs::path>{Install() / "5A3C17E2" / "profile" / "User",
                                   Install() / "FFFE07D1" / "profile" / "User"}));
  EXPECT_EQ(sorted(listed.achievements),
            (std::vector<fs::path>{Install() / "achievements" / "5A3C17E2.toml"}));
  // An empty installation path gives three empty lists.
  const auto none = profile_store::ListInstallationSaves({});
  EXPECT_TRUE(none.saves.empty() && none.settings.empty() && none.achievements.empty());
}

TEST_F(InstallationTest, MigrationRecordBindsToAnExistingProfile) {
  TwoProfiles("00000000000000A1");
  const auto store = profile_store::Load();
  // Only the exact id of an existing profile binds. The same id in lower case, an id without a
  // profile, a number in place of a string, a file that does not parse and a missing key all count
  // as no record.
  const std::pair<std::string, bool> cases[] = {
      {"profile = \"00000000000000B2\"\n", true},
      {"profile = \"00000000000000b2\"\n", false},
      {"profile = \"00000000000000C3\"\n", false},
      {"profile = 1\n", false},
      {"profile = [\n", false},
      {"folder = \"x\"\n", false},
  };
  // Without a record file, here even without the installation's folder, the answer is false as
  // well.
  EXPECT_FALSE(profile_store::ReadMigration(Install(), store));
  for (const auto& [record, bound] : cases) {
    Put(Install() / "profile_migration.toml", record);
    EXPECT_EQ(profile_store::ReadMigration(Install(), store), bound) << record;
  }
}

// Without profiles there is no answer at all. With profiles, the current one is chosen if the
// record binds or if the installation has no data of its own; data without a binding record gives
// none, since nothing says whose it is.
TEST_F(InstallationTest, DecisionTable) {
  struct Case {
    bool profiles;
    const char* record;  // nullptr: none
    bool data;
    const char* answer;  // name of the chosen profile, nullptr: none
  };
  const Case cases[] = {
      {false, nullptr, false, nullptr},         {false, "00000000000000B2", true, nullptr},
      {true, "00000000000000B2", true, "Bea"},  // bound: the current profile, whichever it is
      {true, "00000000000000A1", false, "Bea"}, {true, nullptr, false, "Bea"},
      {true, "00000000000000C3", false, "Bea"},  // record of a deleted profile, no data
      {true, nullptr, true, nullptr},           {true, "00000000000000C3", true, nullptr},
  };
  for (const Case& c : cases) {
    // Each row starts from nothing. A save or a record left by the row before would change the
    // answer.
    fs::remove_all(root_);
    fs::remove_all(Install());
    // The current profile is Bea, not the older Al, so the expected name also shows that the
    // current profile was taken and not the oldest.
    if (c.profiles) TwoProfiles("00000000000000B2");
    if (c.record) {
      Put(Install() / "profile_migration.toml", std::string("profile = \"") + c.record + "\"\n");
    }
    if (c.data) Put(Install() / "B13EBABEBABEBABE" / "5A3C17E2" / "save", "s");
    // An achievement list and its icons are not the installation's own data.
    Put(Install() / "achievements" / "5A3C17E2.info.toml", "achievements = []\n");
    // These files are there in every row, so the rows without data also prove that published lists
    // and icons do not count as data.
    Put(Install() / "achievements" / "5A3C17E2" / "1.png", "icon");
    const auto chosen = profile_store::ProfileForInstallation(Install());
    if (c.answer == nullptr) {
      EXPECT_FALSE(chosen) << c.profiles << (c.record ? c.record : "-") << c.data;
    } else {
      ASSERT_TRUE(chosen);
      EXPECT_EQ(chosen->name, c.answer);
      EXPECT_EQ(chosen->folder, root_ / "profiles" / "00000000000000B2");
    }
  }
}

TEST_F(InstallationTest, CurrentNamingADeletedProfileAnswersWithTheOldest) {
  // This id belongs to neither profile. The installation has no data or record, so a profile is
  // due, and Al is taken because created = 1 comes before Bea's 2.
  TwoProfiles("0000000000000FFF");
  const auto chosen = profile_store::ProfileForInstallation(Install());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name, "Al");
}

}  // namespace
}  // namespace profile_store_test
