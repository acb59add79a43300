// Creating and removing profiles, and the text rules of their names.
#include <set>

#include "profile_store/profile_store.h"
#include "tests/profile_store/store_fixture.h"

namespace profile_store_test {
namespace {

namespace fs = std::filesystem;
using profile_store::Load;

// These cases create and delete profiles and then check the store in memory, the files on disk and
// a fresh Load against each other, since a call that fails must leave them in agreement. This
// recycle bin stands in for the system's: it notes what it was asked to take and either moves the
// folder aside or refuses. Cases that give DeleteProfile no bin use the system's own, which
// outside Windows is the trash below the data home. The text rules for names are checked first, on
// their own.
class RecordingBin final : public larkmoor::os::RecycleBin {
 public:
  explicit RecordingBin(bool works) : works_(works) {}
  // The item is noted before the outcome is decided, so a refused call is recorded too. On success
  // root/profiles/B becomes root/recycled-B, two levels up, because a folder left inside profiles
  // would be loaded as a profile again.
  bool Recycle(const fs::path& item, std::string& error) override {
    items.push_back(item);
    if (!works_) {
      error = "no recycle bin here";
      return false;
    }
    fs::rename(item, item.parent_path().parent_path() / ("recycled-" + item.filename().string()));
    return true;
  }
  std::vector<fs::path> items;

 private:
  bool works_;
};

class ProfilesTest : public StoreTest {
 protected:
  // The times are what matter here: created decides the order of the profiles, and last_used
  // decides which one follows a deleted current profile.
  void Profile(std::string_view id, std::int64_t created, std::int64_t last_used) {
    Put(root_ / "profiles" / std::string(id) / "profile.toml",
        "created = " + std::to_string(created) + "\nlast_used = " + std::to_string(last_used) +
            "\n");
  }
};

TEST(TextRulesTest, TrimPrefixAndLength) {
  EXPECT_EQ(profile_store::Trim(" \t\r\n word \t\n"), "word");
  EXPECT_EQ(profile_store::Trim(" \t \n"), "");
  EXPECT_EQ(profile_store::Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // only ASCII space
  EXPECT_EQ(profile_store::Utf8Prefix("abcdef", 3), "abc");
  EXPECT_EQ(profile_store::Utf8Prefix("ab", 3), "ab");
  EXPECT_EQ(profile_store::Utf8Prefix("Zo\xC3\xAB!", 3), "Zo\xC3\xAB");  // never inside ë
  // The limit counts code points, not bytes: a limit of 1 keeps the four bytes of the first
  // character.
  EXPECT_EQ(profile_store::Utf8Prefix("\xF0\x9F\xA6\x8A\xF0\x9F\xA6\x8A", 1), "\xF0\x9F\xA6\x8A");
  EXPECT_EQ(profile_store::Utf8Prefix("abc", 0), "");
  EXPECT_EQ(profile_store::Utf8Length("Zo\xC3\xAB"), 3u);
  EXPECT_EQ(profile_store::Utf8Length(""), 0u);
  EXPECT_EQ(profile_store::Utf8Length("\xF0\x9F\xA6\x8A"), 1u);
}

TEST_F(ProfilesTest, CreateInAnEmptyStore) {
  auto store = Load();
  ASSERT_FALSE(store.has_index);
  // Taken before the call, so the new profile's time can be equal to it or later, but not earlier.
  const std::int64_t before = std::time(nullptr);
  auto* created = store.CreateProfile("  \tAnn Smith\n", "owl", 3, "3.14.0");
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(store.has_index);
  EXPECT_EQ(store.current, created->id);
  EXPECT_EQ(created->name, "Ann Smith");
  EXPECT_EQ(created->avatar, "owl");
  EXPECT_EQ(created->color, 3);
  EXPECT_EQ(created->motto, "");
  EXPECT_EQ(created->created, created->last_used);
  EXPECT_GE(created->created, before);
  ASSERT_EQ(created->id.size(), 16u);
  // Sixteen characters from 0-9 and A-F, with no small letters. Lookups compare ids exactly, so
  // the case matters.
  for (char c : created->id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
  EXPECT_EQ(created->folder, root_ / "profiles" / created->id);
  EXPECT_EQ(Get(root_ / "store.toml"),
            "# The players' profiles of the recompilations' launchers (Quillbay's "
            "profile_store).\nschema = 1\ncurrent = \"" +
                created->id + "\"\nwriter = \"3.14.0\"\n");

  const auto loaded = Load();
  ASSERT_EQ(loaded.profiles.size(), 1u);
  EXPECT_EQ(loaded.current, created->id);
  EXPECT_EQ(loaded.profiles[0].name, "Ann Smith");
}

TEST_F(ProfilesTest, NamesAreTrimmedAndCutOnCodePoints) {
  auto store = Load();
  // The limit is 15 code points: the 20 letters of the first row are cut to "abcdefghijklmno". In
  // the last row the lone byte F6 is not valid UTF-8 and becomes U+FFFD, which takes three bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"abcdefghijklmnopqrst", "abcdefghijklmno"},
      // fifteen two-byte letters are kept whole, a sixteenth is cut
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"   ", ""},                       // the store accepts it; the launcher prevents it
      {"Bj\xF6rk", "Bj\xEF\xBF\xBDrk"},  // invalid UTF-8 is replaced, memory matches the file
  };
  for (const auto& [given, kept] : cases) {
    auto* p = store.CreateProfile(given, "fox", 0, "3.14.0");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, kept);
    const auto loaded = Load();
    EXPECT_EQ(loaded.FindProfile(p->id)->name, kept);
  }
}

TEST_F(ProfilesTest, NewProfilesGetDistinctIdsAndComeLast) {
  Profile("0000000000000001", 1, 1);
  auto store = Load();
  std::set<std::string> ids;
  // Many profiles made within the same second share their time of creation, so the ids must differ
  // by something else. Each pointer is used only in its own round, as adding another profile may
  // move the elements.
  for (int i = 0; i < 20; ++i) {
    auto* p = store.CreateProfile("P", "fox", 0, "3.14.0");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(ids.insert(p->id).second);
    EXPECT_EQ(&store.profiles.back(), p);
  }
  // The twenty new ones and the one written at the start.
  EXPECT_EQ(Load().profiles.size(), 21u);
}

TEST_F(ProfilesTest, FailedIndexWriteLeavesNoHalfMadeProfile) {
  Profile("0000000000000001", 1, 1);
  Put(root_ / "store.toml", "schema = 1\ncurrent = \"0000000000000001\"\nwriter = \"1\"\n");
  auto store = Load();
  // A folder where the index's temporary file goes makes the final write fail.
  fs::create_directories(root_ / "store.toml.tmp");
  std::vector<std::string> log;
  // The sink holds a reference to log, so it is taken out again right after the call and cannot
  // outlive the vector.
  profile_store::SetLogSink([&](std::string_view line) { log.emplace_back(line); });
  EXPECT_EQ(store.CreateProfile("Ann", "fox", 0, "3.14.0"), nullptr);
  profile_store::SetLogSink(nullptr);
  // The index is written after the profile's folder has been made, so a failure there has to be
  // undone in memory, where the current id also goes back, and on disk.
  EXPECT_EQ(store.profiles.size(), 1u);
  EXPECT_EQ(store.current, "0000000000000001");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("[profile_store] ", 0), 0u);
  EXPECT_NE(log.back().find("store.toml"), std::string::npos);
  // Nothing on disk either: a second press cannot end up with two profiles.
  std::size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(root_ / "profiles")) {
    (void)entry;
    ++folders;
  }
  EXPECT_EQ(folders, 1u);
  // With the obstacle gone, the same store object must work again without a new Load.
  fs::remove(root_ / "store.toml.tmp");
  ASSERT_NE(store.CreateProfile("Ann", "fox", 0, "3.14.0"), nullptr);
  EXPECT_EQ(Load().profiles.size(), 2u);
}

TEST_F(ProfilesTest, FailedFolderCreationChangesNothing) {
  // The index could still be written here, as only the profiles folder is blocked. That store.toml
  // does not appear shows that the profile comes first and the index is left alone when it fails.
  Put(root_ / "profiles", "a file where the profiles folder belongs");
  auto store = Load();
  EXPECT_EQ(store.CreateProfile("Ann", "fox", 0, "3.14.0"), nullptr);
  EXPECT_TRUE(store.profiles.empty());
  EXPECT_FALSE(store.has_index);
  EXPECT_FALSE(fs::exists(root_ / "store.toml"));
}

TEST_F(ProfilesTest, DeleteChoosesTheMostRecentlyUsedAsCurrent) {
  struct Case {
    const char* remove;
    const char* current_before;
    const char* current_after;
  };
  // Created order A, B, C, D; last_used A=50, B=90, C=90, D=10.
  const Case cases[] = {
      {"A", "A", "B"},  // B and C tie: the earlier created wins
      {"B", "B", "C"},
      {"D", "A", "A"},  // not current: the index is rewritten with the same id
  };
  for (const Case& c : cases) {
    // The round before has left a changed index, three profiles and a recycled folder behind.
    fs::remove_all(root_);
    Profile("A", 1, 50);
    Profile("B", 2, 90);
    Profile("C", 3, 90);
    Profile("D", 4, 10);
    Put(root_ / "store.toml", std::string("current = \"") + c.current_before + "\"\n");
    auto store = Load();
    RecordingBin bin(true);
    ASSERT_TRUE(store.DeleteProfile(c.remove, "3.14.0", bin)) << c.remove;
    ASSERT_EQ(bin.items.size(), 1u);
    EXPECT_EQ(bin.items[0], root_ / "profiles" / c.remove);
    EXPECT_EQ(store.current, c.current_after);
    EXPECT_EQ(store.profiles.size(), 3u);
    EXPECT_EQ(store.FindProfile(c.remove), nullptr);
    const auto loaded = Load();
    EXPECT_EQ(loaded.current, c.current_after);
    EXPECT_EQ(loaded.profiles.size(), 3u);
  }
}

TEST_F(ProfilesTest, DeleteRefusals) {
  Profile("A", 1, 1);
  auto store = Load();
  RecordingBin bin(true);
  EXPECT_FALSE(store.DeleteProfile("A", "3.14.0", bin));  // never the last profile
  Profile("B", 2, 2);
  // B was written after the first Load, so the store has to be read again. Now that there are two
  // profiles, the refusal below is due to the id and not to the rule about the last one.
  store = Load();
  EXPECT_FALSE(store.DeleteProfile("a", "3.14.0", bin));  // ids are exact
  // Both refusals came before the bin was asked for anything.
  EXPECT_TRUE(bin.items.empty());

  // Without a recycle bin the profile is not deleted for good instead: it stays.
  RecordingBin broken(false);
  std::vector<std::string> log;
  profile_store::SetLogSink([&](std::string_view line) { log.emplace_back(line); });
  EXPECT_FALSE(store.DeleteProfile("B", "3.14.0", broken));
  profile_store::SetLogSink(nullptr);
  EXPECT_EQ(store.profiles.size(), 2u);
  EXPECT_TRUE(fs::exists(root_ / "profiles" / "B" / "profile.toml"));
  // The refusal is logged exactly once, and the line carries the bin's own reason.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("no recycle bin here"), std::string::npos);
}

TEST_F(ProfilesTest, SystemRecycleBinEitherTakesTheFolderOrLeavesIt) {
  Profile("0000000000000001", 1, 1);
  Profile("0000000000000002", 2, 2);
  Put(root_ / "profiles" / "0000000000000002" / "save.bin", "save");
  auto store = Load();
  // Whether the system has a usable bin depends on the machine, so both results are accepted. What
  // must hold is that the folder, the store in memory and a fresh Load all tell the same story.
  const bool deleted = store.DeleteProfile("0000000000000002", "3.14.0");
  EXPECT_EQ(fs::exists(root_ / "profiles" / "0000000000000002"), !deleted);
  EXPECT_EQ(store.profiles.size(), deleted ? 1u : 2u);
  EXPECT_EQ(Load().profiles.size(), deleted ? 1u : 2u);
}

#ifndef _WIN32
TEST_F(ProfilesTest, DeleteMovesTheFolderIntoTheFreedesktopTrash) {
  Profile("0000000000000001", 1, 1);
  Profile("0000000000000002", 2, 2);
  Put(root_ / "profiles" / "0000000000000002" / "B13EBABEBABEBABE" / "5A3C17E2" / "s", "save");
  auto store = Load();
  ASSERT_TRUE(store.DeleteProfile("0000000000000002", "3.14.0"));
  EXPECT_FALSE(fs::exists(root_ / "profiles" / "0000000000000002"));
  // The freedesktop trash keeps the item in files and a note of the same name in info, which file
  // managers need to restore it.
  const fs::path trashed = data_home_ / "Trash" / "files" / "0000000000000002";
  EXPECT_EQ(Get(trashed / "B13EBABEBABEBABE" / "5A3C17E2" / "s"), "save");
  const std::string info = Get(data_home_ / "Trash" / "info" / "0000000000000002.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
  // Only the end of the path is compared, because what stands before it depends on where the test
  // runs.
  EXPECT_NE(info.find("/profiles/0000000000000002\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos);
  EXPECT_EQ(Load().profiles.size(), 1u);
}

TEST_F(ProfilesTest, DeleteFailsWhereTheTrashCannotBeMade) {
  Profile("0000000000000001", 1, 1);
  Profile("0000000000000002", 2, 2);
  // A plain file blocks the trash, so the delete must fail as a whole. Removing the folder for
  // good instead would lose the player's saves.
  Put(data_home_ / "Trash", "a file where the trash folder belongs");
  auto store = Load();
  EXPECT_FALSE(store.DeleteProfile("0000000000000002", "3.14.0"));
  EXPECT_TRUE(fs::exists(root_ / "profiles" / "0000000000000002" / "profile.toml"));
  EXPECT_EQ(store.profiles.size(), 2u);
}

#endif

}  // namespace
}  // namespace profile_store_test
