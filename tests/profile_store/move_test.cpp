// Moving an installation's saves, settings and unlocks into a profile: backups, merges, the
// verification and the record that binds the installation.
#include <fstream>
#include <set>

#include "profile_store/profile_store.h"
#include "tests/profile_store/store_fixture.h"

namespace profile_store_test {
namespace {

namespace fs = std::filesystem;
using profile_store::Keep;
using profile_store::MoveInstallationIntoProfile;

// These cases build an installation and a profile on disk, run the move and compare both sides
// afterwards. They pin down its order: the profile's replaced saves are backed up and checked
// before they are deleted, the installation's files are copied and checked, unlocks are merged,
// and the record that binds the installation comes after these. A failure on the way must leave no
// record, or the game would use a profile that lacks data. Faults come from obstacles placed on
// disk or from file operations that misbehave on request.
constexpr const char* kId = "00000000000000A1";

// The store has a single profile, which is also the current one. Cases add only the files they
// need, so a profile without saves is the starting point.
class MoveTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Put(root_ / "profiles" / kId / "profile.toml", "name = \"Al\"\ncreated = 1\n");
    Put(root_ / "store.toml", std::string("current = \"") + kId + "\"\n");
    store_ = profile_store::Load();
    // A fatal failure in SetUp keeps the test body from running, and it returns before the pointer
    // is followed below.
    ASSERT_NE(store_.CurrentProfile(), nullptr);
    // A copy, so the cases do not depend on a pointer into store_.
    profile_ = *store_.CurrentProfile();
  }
  fs::path Install() const { return base_ / "userdata"; }
  fs::path Saves() const { return Install() / "B13EBABEBABEBABE" / "5A3C17E2"; }
  // The two folder levels are the same as in the installation, which lets a case compare the
  // snapshots of both sides directly.
  fs::path ProfileSaves() const { return profile_.folder / "B13EBABEBABEBABE" / "5A3C17E2"; }
  // The saves are listed again on each call, so files that a case has just put or changed are part
  // of the move. A case that needs a special list calls MoveInstallationIntoProfile itself.
  profile_store::MoveResult Move(Keep keep, std::string_view note = "",
                                 profile_store::FileOps& ops = profile_store::DefaultFileOps()) {
    const auto saves = profile_store::ListInstallationSaves(Install());
    return MoveInstallationIntoProfile(Install(), saves, profile_, keep, store_, note, ops);
  }
  std::vector<fs::path> Backups() const {
    std::vector<fs::path> found;
    std::error_code ec;
    // With the error code given, a missing backups folder yields no entries instead of throwing,
    // so the result is simply empty.
    for (const auto& entry : fs::directory_iterator(root_ / "backups", ec)) {
      found.push_back(entry.path());
    }
    // Directory iteration has no fixed order.
    std::sort(found.begin(), found.end());
    return found;
  }

  profile_store::Store store_;
  profile_store::Profile profile_;
};

TEST_F(MoveTest, MovesEverythingIntoAnEmptyProfile) {
  Put(Saves() / "slot1" / "save.dat", "save-bytes");
  Put(Saves() / "top.dat", std::string(200000, 'z'));  // several verification chunks
  Put(Install() / "5A3C17E2" / "profile" / "User" / "x.bin", "settings");
  // Entry 3 stands before entry 1 on purpose: the file written into the profile is expected in
  // order of the ids.
  Put(Install() / "achievements" / "5A3C17E2.toml",
      "[unlocked.3]\nfiletime = 700\n[unlocked.1]\nfiletime = 500\n");
  const auto before = Snapshot(Install());

  const auto result = Move(Keep::Installation, "Moved\r\n");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.files, 4);  // three files copied, one unlock file written
  EXPECT_EQ(Get(ProfileSaves() / "slot1" / "save.dat"), "save-bytes");
  EXPECT_EQ(Get(ProfileSaves() / "top.dat"), std::string(200000, 'z'));
  EXPECT_EQ(Get(profile_.folder / "5A3C17E2" / "profile" / "x.bin"), "settings");  // no "User"
  EXPECT_EQ(Get(profile_.folder / "achievements" / "5A3C17E2.toml"),
            "# Achievement unlock state - managed by ZoDIzov runtime\n\n"
            "[unlocked.1]\nfiletime = 500\n\n"
            "[unlocked.3]\nfiletime = 700\n\n");
  EXPECT_FALSE(fs::exists(root_ / "backups"));  // nothing was replaced

  const std::string record = Get(Install() / "profile_migration.toml");
  // The head ends just before the date, which changes from run to run. The record is therefore
  // compared in two parts, up to the date and from the count on.
  const std::string head =
      "# This installation's saves, settings and achievements were copied into a profile of the "
      "launchers\n"
      "# (Quillbay's profile_store); the game uses that profile's now. They stay here as they "
      "were.\n"
      "profile = \"00000000000000A1\"\n"
      "folder = " +
      profile_store::TomlString(profile_.folder.string()) +
      "\n"
      "date = ";
  EXPECT_EQ(record.substr(0, head.size()), head);
  // A newline, the nine characters of "files = 4" and another newline make 11.
  EXPECT_EQ(record.substr(record.size() - 11), "\nfiles = 4\n");
  // The note is written with a UTF-8 byte order mark in front, and its line end stays as given.
  EXPECT_EQ(Get(Install() / "SAVES MOVED.txt"), "\xEF\xBB\xBFMoved\r\n");

  // The installation's own files are untouched; only the two new files were added.
  auto after = Snapshot(Install());
  // Once the two added files are taken out of the snapshot, the rest must equal the earlier one,
  // which shows that the move copies and does not take away.
  after.erase("profile_migration.toml");
  after.erase("SAVES MOVED.txt");
  EXPECT_EQ(after, before);
  // Bound now, although the installation still holds its data.
  const auto chosen = profile_store::ProfileForInstallation(Install());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->folder, profile_.folder);
}

TEST_F(MoveTest, KeepProfileCopiesNoSavesButMergesUnlocks) {
  Put(Saves() / "save.dat", "installation");
  Put(Install() / "5A3C17E2" / "profile" / "User" / "x.bin", "installation");
  Put(Install() / "achievements" / "5A3C17E2.toml", "[unlocked.5]\nfiletime = 300\n");
  Put(ProfileSaves() / "save.dat", "profile");
  Put(profile_.folder / "5A3C17E2" / "profile" / "x.bin", "profile");
  // Here 0 means that no time is known, so the merge is expected to take the installation's 300
  // over it.
  Put(profile_.folder / "achievements" / "5A3C17E2.toml", "[unlocked.5]\nfiletime = 0\n");
  const auto saves = profile_store::ListInstallationSaves(Install());
  EXPECT_TRUE(profile_store::ProfileHasSaves(profile_, saves));

  const auto result = Move(Keep::Profile);
  ASSERT_TRUE(result.ok) << result.error;
  // Only the merged unlock file counts, as neither the save nor the settings file was copied.
  EXPECT_EQ(result.files, 1);
  EXPECT_EQ(Get(ProfileSaves() / "save.dat"), "profile");
  EXPECT_EQ(Get(profile_.folder / "5A3C17E2" / "profile" / "x.bin"), "profile");
  EXPECT_EQ(
      profile_store::ReadAchievementUnlocks(profile_.folder / "achievements" / "5A3C17E2.toml"),
      (profile_store::AchievementUnlocks{{5, 300}}));
  EXPECT_NE(Get(Install() / "profile_migration.toml").find("\nfiles = 1\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(Install() / "SAVES MOVED.txt"));  // empty note
}

TEST_F(MoveTest, ProfileHasSavesLooksWhereTheMoveWouldWrite) {
  Put(Saves() / "save.dat", "s");
  Put(Install() / "FFFE07D1" / "profile" / "User" / "x.bin", "u");
  const auto saves = profile_store::ListInstallationSaves(Install());
  EXPECT_FALSE(profile_store::ProfileHasSaves(profile_, saves));
  // Folders alone are not saves, so the answer stays false until a file appears.
  fs::create_directories(ProfileSaves() / "empty");
  EXPECT_FALSE(profile_store::ProfileHasSaves(profile_, saves));
  // The file's name differs from the installation's x.bin. What counts is that the target folder
  // holds a file, not that the same one is there.
  Put(profile_.folder / "FFFE07D1" / "profile" / "y", "u");
  EXPECT_TRUE(profile_store::ProfileHasSaves(profile_, saves));
}

TEST_F(MoveTest, KeepInstallationBacksUpAndReplaces) {
  Put(Saves() / "save.dat", "installation");
  Put(ProfileSaves() / "save.dat", "profile");
  // This file has no counterpart in the installation. If the move only copied over the old saves
  // it would survive and mix two sets, so the equal snapshots below show that the old folder was
  // cleared first.
  Put(ProfileSaves() / "only-in-profile.dat", "profile only");
  const auto result = Move(Keep::Installation);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.files, 1);  // backup copies are not counted

  EXPECT_EQ(Snapshot(ProfileSaves()), Snapshot(Saves()));  // exactly the installation's files
  const auto backups = Backups();
  ASSERT_EQ(backups.size(), 1u);
  // The name is 15 characters of date and time, a space and the 16 of the id, 32 in total. The
  // hyphen follows the eight digits of the date, at index 8.
  const std::string name = backups[0].filename().string();
  // "%Y%m%d-%H%M%S <id>"
  ASSERT_EQ(name.size(), 15u + 1u + 16u) << name;
  EXPECT_EQ(name[8], '-');
  EXPECT_EQ(name.substr(15), std::string(" ") + kId);
  const fs::path kept = backups[0] / "B13EBABEBABEBABE" / "5A3C17E2";
  EXPECT_EQ(Get(kept / "save.dat"), "profile");
  EXPECT_EQ(Get(kept / "only-in-profile.dat"), "profile only");
}

TEST_F(MoveTest, TwoMovesInTheSameSecondKeepSeparateBackups) {
  // The date in a backup's name only goes down to the second, so quick rounds would get the same
  // name. Each round writes the profile's save anew, because the move before replaced it with the
  // installation's.
  for (int round = 0; round < 3; ++round) {
    Put(Saves() / "save.dat", "installation " + std::to_string(round));
    Put(ProfileSaves() / "save.dat", "profile " + std::to_string(round));
    const auto result = Move(Keep::Installation);
    ASSERT_TRUE(result.ok) << result.error;
  }
  const auto backups = Backups();
  ASSERT_EQ(backups.size(), 3u);  // however quickly the moves followed each other
  // Comparing contents as a set proves that no backup was written over or mixed with another,
  // without relying on how the folders are told apart.
  std::set<std::string> kept;
  for (const auto& folder : backups) {
    kept.insert(Get(folder / "B13EBABEBABEBABE" / "5A3C17E2" / "save.dat"));
  }
  EXPECT_EQ(kept, (std::set<std::string>{"profile 0", "profile 1", "profile 2"}));
}

TEST_F(MoveTest, UnlockMerge) {
  struct Case {
    std::string installation, profile;
    profile_store::AchievementUnlocks merged;
  };
  // The merge keeps the ids of both sides. Where both have a time the smaller wins, as 500 does
  // over 900, and 0 gives way to a known time, so id 2 gets 800. The row with -5 shows that only 0
  // is special: a negative time is still compared and wins over 10.
  const Case cases[] = {
      {"[unlocked.1]\nfiletime = 500\n[unlocked.2]\nfiletime = 0\n[unlocked.3]\nfiletime = 700\n",
       "[unlocked.1]\nfiletime = 900\n[unlocked.2]\nfiletime = 800\n[unlocked.4]\nfiletime = 100\n",
       {{1, 500}, {2, 800}, {3, 700}, {4, 100}}},
      {"[unlocked.5]\nfiletime = 300\n", "[unlocked.5]\nfiletime = 0\n", {{5, 300}}},
      {"[unlocked.6]\nfiletime = -5\n", "[unlocked.6]\nfiletime = 10\n", {{6, -5}}},
      {"[unlocked.7]\nfiletime = 1\n", "", {{7, 1}}},
  };
  for (const Case& c : cases) {
    Put(Install() / "achievements" / "5A3C17E2.toml", c.installation);
    const fs::path target = profile_.folder / "achievements" / "5A3C17E2.toml";
    // Without this the unlocks merged in the row before would still be in the profile and enter
    // the next result.
    fs::remove(target);
    if (!c.profile.empty()) Put(target, c.profile);
    const auto result = Move(Keep::Installation);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(profile_store::ReadAchievementUnlocks(target), c.merged) << c.installation;
  }
}

TEST(VerifyCopyTest, ComparesEveryFileAndFailsWhenItCannotWalk) {
  const fs::path base = fs::current_path() / "VerifyCopyTest";
  fs::remove_all(base);
  const auto put = [](const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  };
  put(base / "src" / "a" / "f", std::string(70000, 'a'));
  put(base / "copy" / "a" / "f", std::string(70000, 'a'));
  // The check runs from the source to the copy, so an additional file in the copy does not make it
  // fail.
  put(base / "copy" / "extra", "only in the copy");
  std::string error;
  EXPECT_TRUE(profile_store::VerifyCopy(base / "src", base / "copy", error)) << error;

  std::string changed(70000, 'a');
  // The sizes are equal and only the last byte differs, so the check has to read the contents
  // right to the end.
  changed[69999] = 'b';  // in the second chunk
  put(base / "copy" / "a" / "f", changed);
  EXPECT_FALSE(profile_store::VerifyCopy(base / "src", base / "copy", error));
  EXPECT_EQ(error, "check " + (base / "src" / "a" / "f").string() + ": the copy differs");

  // One byte short but otherwise the same: a comparison that stopped at the end of the shorter
  // file would miss it.
  put(base / "copy" / "a" / "f", std::string(69999, 'a'));
  EXPECT_FALSE(profile_store::VerifyCopy(base / "src", base / "copy", error));
  fs::remove(base / "copy" / "a" / "f");
  EXPECT_FALSE(profile_store::VerifyCopy(base / "src", base / "copy", error));

  // A walk that cannot start has checked nothing: it must not pass.
  error.clear();
  EXPECT_FALSE(profile_store::VerifyCopy(base / "missing", base / "copy", error));
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the message. What follows is the system's own wording and is not compared.
  EXPECT_EQ(error.rfind("check " + (base / "missing").string() + ": ", 0), 0u) << error;
  // The source exists but is a plain file, so there is no folder to walk, and this must fail as
  // well.
  EXPECT_FALSE(profile_store::VerifyCopy(base / "copy" / "extra", base / "copy", error));
  fs::remove_all(base);
}

TEST_F(MoveTest, FailedBackupLeavesTheProfileUntouched) {
  Put(Saves() / "save.dat", "installation");
  Put(ProfileSaves() / "save.dat", "profile");
  // No folder can be made below a plain file, so the move fails while backing up, before it has
  // removed or replaced anything in the profile.
  Put(root_ / "backups", "a file where the backups folder belongs");
  const auto result = Move(Keep::Installation);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.rfind("copy ", 0), 0u) << result.error;
  EXPECT_EQ(Get(ProfileSaves() / "save.dat"), "profile");
  EXPECT_FALSE(fs::exists(Install() / "profile_migration.toml"));
}

// Copies through the real file system, except where a test asks for a fault.
struct FaultyOps : profile_store::FileOps {
  // The real copy is made first and its failures are passed on. The fault applies where the target
  // path contains corrupt_into, and an empty text turns it off. Since success is still reported
  // after the added byte, only the comparison of the files can notice it.
  bool CopyFile(const fs::path& from, const fs::path& to, std::error_code& ec) override {
    if (!FileOps::CopyFile(from, to, ec)) return false;
    if (corrupt_into.empty() || to.string().find(corrupt_into) == std::string::npos) return true;
    std::ofstream(to, std::ios::binary | std::ios::app) << "!";  // a copy that lies
    return true;
  }
  // The failure is reported without touching the tree, as when another program holds it open.
  bool RemoveTree(const fs::path& path, std::error_code& ec) override {
    if (fail_remove) {
      ec = std::make_error_code(std::errc::device_or_resource_busy);
      return false;
    }
    return FileOps::RemoveTree(path, ec);
  }
  std::string corrupt_into;
  bool fail_remove = false;
};

TEST_F(MoveTest, UncheckedBackupNeverLeadsToADelete) {
  Put(Saves() / "save.dat", "installation");
  Put(ProfileSaves() / "save.dat", "profile");
  FaultyOps ops;
  ops.corrupt_into = "backups";
  const auto result = Move(Keep::Installation, "", ops);
  EXPECT_FALSE(result.ok);
  // The message names the profile's file, since in a backup the profile is the source. This tells
  // the failure apart from one in the later copy, which names the installation's file.
  EXPECT_EQ(result.error, "check " + (ProfileSaves() / "save.dat").string() + ": the copy differs");
  EXPECT_EQ(Get(ProfileSaves() / "save.dat"), "profile");
}

TEST_F(MoveTest, FailedDeleteFailsTheMove) {
  Put(Saves() / "save.dat", "installation");
  Put(ProfileSaves() / "save.dat", "profile");
  FaultyOps ops;
  ops.fail_remove = true;
  const auto result = Move(Keep::Installation, "", ops);
  EXPECT_FALSE(result.ok);
  // The backup has succeeded by now. If the move went on after the failed delete, old and new
  // saves would be mixed, so it has to stop with the old save still in place.
  EXPECT_EQ(result.error.rfind("delete " + ProfileSaves().string() + ": ", 0), 0u) << result.error;
  EXPECT_EQ(Get(ProfileSaves() / "save.dat"), "profile");
  EXPECT_FALSE(fs::exists(Install() / "profile_migration.toml"));
}

TEST_F(MoveTest, CopyThatDiffersFailsTheMove) {
  Put(Saves() / "save.dat", "installation");
  FaultyOps ops;
  // The profile starts without saves, so there is nothing to back up, and the fault hits the copy
  // from the installation. The full path keeps it to that target folder.
  ops.corrupt_into = (profile_.folder / "B13EBABEBABEBABE").string();
  const auto result = Move(Keep::Installation, "note", ops);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "check " + (Saves() / "save.dat").string() + ": the copy differs");
  EXPECT_FALSE(fs::exists(Install() / "profile_migration.toml"));
  EXPECT_FALSE(fs::exists(Install() / "SAVES MOVED.txt"));
}

TEST_F(MoveTest, CopyFailureReportsTheFile) {
  Put(Saves() / "save.dat", "installation");
  // A folder has the name of the file to be written. It holds only folders, which do not count as
  // saves, so it is not cleared away first and the copy runs into it.
  fs::create_directories(ProfileSaves() / "save.dat" / "a folder in the way");
  const auto result = Move(Keep::Installation);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.rfind("copy " + (Saves() / "save.dat").string() + ": ", 0), 0u)
      << result.error;
}

TEST_F(MoveTest, WriteFailuresOfUnlocksAndRecord) {
  Put(Install() / "achievements" / "5A3C17E2.toml", "[unlocked.1]\nfiletime = 1\n");
  Put(profile_.folder / "achievements", "a file where the folder belongs");
  auto result = Move(Keep::Installation);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "write " + (profile_.folder / "achievements" / "5A3C17E2.toml").string());
  fs::remove(profile_.folder / "achievements");

  // The record goes through a temporary file, and a folder of that name blocks it. The steps
  // before have succeeded by then and are not undone, so the count is 1 although the move fails.
  fs::create_directories(Install() / "profile_migration.toml.tmp");
  result = Move(Keep::Installation, "note");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "write " + (Install() / "profile_migration.toml").string());
  EXPECT_EQ(result.files, 1);  // the merge is in place
  EXPECT_FALSE(fs::exists(Install() / "SAVES MOVED.txt"));
  EXPECT_FALSE(profile_store::ProfileForInstallation(Install()));  // still unbound
}

#if !defined(_WIN32)
// An unlock file that is there but cannot be read (a link that points to itself) counts as
// neither empty nor broken: the profile's is not written over by one that lacks its unlocks,
// and an installation's is not left out of a move that would then bind the installation.
TEST_F(MoveTest, UnlockFilesThatCannotBeReadFailTheMove) {
  const fs::path own = Install() / "achievements" / "5A3C17E2.toml";
  const fs::path target = profile_.folder / "achievements" / "5A3C17E2.toml";
  Put(own, "[unlocked.1]\nfiletime = 1\n");
  fs::create_directories(target.parent_path());
  // The link's target is its own name, so opening it fails while the entry itself exists. That
  // sets it apart from a missing file, which would simply count as no unlocks.
  fs::create_symlink(target.filename(), target);
  auto result = Move(Keep::Installation);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "write " + target.string() + ": the present file cannot be read");
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_FALSE(fs::exists(Install() / "profile_migration.toml"));
  fs::remove(target);

  // The list is filled by hand, so the move is sure to be given the unreadable file. Move would
  // list the folder again and could not take this list.
  profile_store::InstallationSaves saves;
  saves.achievements.push_back(Install() / "achievements" / "0000ABCD.toml");
  fs::create_symlink(saves.achievements.back().filename(), saves.achievements.back());
  result = MoveInstallationIntoProfile(Install(), saves, profile_, Keep::Installation, store_, "");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "copy " + saves.achievements.back().string() + ": it cannot be read");
  EXPECT_FALSE(fs::exists(profile_.folder / "achievements" / "0000ABCD.toml"));
  EXPECT_FALSE(fs::exists(Install() / "profile_migration.toml"));
}
#endif

TEST_F(MoveTest, LauncherFormTakesKeepProfileAsABool) {
  Put(Saves() / "save.dat", "installation");
  Put(ProfileSaves() / "save.dat", "profile");
  const auto saves = profile_store::ListInstallationSaves(Install());
  const auto result =
      MoveInstallationIntoProfile(Install(), saves, profile_, true, store_, std::string_view());
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(Get(ProfileSaves() / "save.dat"), "profile");
}

}  // namespace
}  // namespace profile_store_test
