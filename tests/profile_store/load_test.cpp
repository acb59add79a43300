// Loading the store: root folder, index schema, typed reads of profile.toml, order and the
// current profile.
#include "profile_store/profile_store.h"
#include "tests/profile_store/store_fixture.h"

namespace profile_store_test {
namespace {

namespace fs = std::filesystem;
using profile_store::Load;

// Each case here puts a small store on disk, calls Load and compares the result with what the
// files said. A loaded store is a copy in memory, so files have to be written before Load, and a
// later change needs a second Load to be seen. The fixture supplies the folders and environment
// variables that decide where the root lies. The last case goes further and tries the writing
// calls on a store marked as newer, comparing the tree before and after.
class LoadTest : public StoreTest {
 protected:
  // The folder's name is the profile's id, and the body goes in unchanged, so a case can pass
  // broken TOML. No index is written: a case that needs store.toml puts it there itself.
  void Profile(std::string_view id, std::string_view body) {
    Put(root_ / "profiles" / std::string(id) / "profile.toml", body);
  }
};

TEST_F(LoadTest, RootFolderFollowsTheEnvironment) {
  EXPECT_EQ(profile_store::RootFolder(), root_);
  SetEnv("TOVRENZ_RECOMPS_DIR", (base_ / "other root").string());
  EXPECT_EQ(profile_store::RootFolder(), base_ / "other root");  // taken unchanged
  EXPECT_FALSE(fs::exists(base_ / "other root"));                // resolving creates nothing
}

#ifndef _WIN32
TEST_F(LoadTest, RootFolderDefaultsToTheDataHome) {
  // Empty counts as unset: the roaming data folder with "Tovrenz Recomps" is used.
  SetEnv("TOVRENZ_RECOMPS_DIR", "");
  EXPECT_EQ(profile_store::RootFolder(), data_home_ / "Tovrenz Recomps");
  // With the data home unset, the path is built from HOME by adding .local/share. The next step
  // relies on HOME still being set when it gives a relative data home.
  UnsetEnv("XDG_DATA_HOME");
  SetEnv("HOME", (base_ / "home").string());
  EXPECT_EQ(profile_store::RootFolder(), base_ / "home" / ".local" / "share" / "Tovrenz Recomps");
  // A relative data home is ignored, as the XDG rules say.
  SetEnv("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(profile_store::RootFolder(), base_ / "home" / ".local" / "share" / "Tovrenz Recomps");
  EXPECT_FALSE(fs::exists(base_ / "home"));
}

// An empty root has to stop the writers as well as the reader, since a path joined to an empty one
// would be relative to the working directory.
TEST_F(LoadTest, NoRootMeansNoStore) {
  SetEnv("TOVRENZ_RECOMPS_DIR", "");
  UnsetEnv("XDG_DATA_HOME");
  UnsetEnv("HOME");
  auto store = Load();
  EXPECT_TRUE(store.root.empty());
  EXPECT_TRUE(store.profiles.empty());
  EXPECT_EQ(store.CurrentProfile(), nullptr);
  EXPECT_FALSE(store.WriteIndex("3.14.0"));
  EXPECT_EQ(store.CreateProfile("Ann", "fox", 0, "3.14.0"), nullptr);
}
#endif

TEST_F(LoadTest, SchemaValues) {
  struct Case {
    std::string schema_line;
    bool newer;
  };
  // Newer means a whole number above 1. So 2.0 counts as 2 and is newer, while 2.5 is not whole
  // and the text "2" is not a number, and neither marks the store as newer.
  const Case cases[] = {
      {"schema = 1", false},   {"schema = 2", true},     {"schema = 7", true},
      {"schema = 1.0", false}, {"schema = true", false}, {"schema = \"2\"", false},
      {"schema = 0", false},   {"schema = -5", false},   {"", false},
      {"schema = 2.0", true},  {"schema = 2.5", false},  {"schema = 9223372036854775807", true},
  };
  for (const Case& c : cases) {
    // The last row but three has an empty schema line, yet the file still parses, so has_index is
    // expected to be true there too. The writer is read whatever the schema holds.
    Put(root_ / "store.toml", c.schema_line + "\ncurrent = \"A\"\nwriter = \"9.9\"\n");
    const auto store = Load();
    EXPECT_TRUE(store.has_index) << c.schema_line;
    EXPECT_EQ(store.newer_schema, c.newer) << c.schema_line;
    EXPECT_EQ(store.writer, "9.9");
  }
}

TEST_F(LoadTest, MissingOrBrokenIndexStillLoadsProfiles) {
  Profile("00000000000000B2", "name = \"Bea\"\ncreated = 20\n");
  Profile("00000000000000A1", "name = \"Al\"\ncreated = 10\n");
  // The empty string stands for no file at all, as the check below then writes nothing. It must
  // come first, because the broken file of the second round stays on disk.
  for (const char* index : {"", "current = [broken"}) {
    if (*index) Put(root_ / "store.toml", index);
    const auto store = Load();
    EXPECT_FALSE(store.has_index);
    EXPECT_FALSE(store.newer_schema);
    EXPECT_TRUE(store.writer.empty());
    ASSERT_EQ(store.profiles.size(), 2u);
    EXPECT_EQ(store.current, "00000000000000A1");  // the oldest
    EXPECT_EQ(store.CurrentProfile()->name, "Al");
  }
}

TEST_F(LoadTest, TypedReadsOfProfileKeys) {
  // 4294967297 is 2^32 + 1, so its low 32 bits give 1. In showcase the number 1 is dropped without
  // using up a place, and of the four texts left the first three are kept. The name inside
  // [nested] must not replace the one at the top level.
  Profile("AAAAAAAAAAAAAAAA",
          "name = \"Zo\xC3\xAB\"\nmotto = 5\ncolor = 4294967297\ncreated = 12.5\n"
          "last_used = true\nshowcase = [1, \"5A3C17E2:1\", \"5A3C17E2:2\", \"5A3C17E2:3\", "
          "\"5A3C17E2:4\"]\nunknown = \"x\"\n[nested]\nname = \"no\"\n");
  Profile("BBBBBBBBBBBBBBBB",
          "avatar = \"owl\"\ncolor = -1\ncreated = 3.0\nlast_used = 1e300\nshowcase = \"x\"\n");
  const auto store = Load();
  ASSERT_EQ(store.profiles.size(), 2u);
  const auto* a = store.FindProfile("AAAAAAAAAAAAAAAA");
  const auto* b = store.FindProfile("BBBBBBBBBBBBBBBB");
  // Both pointers are followed below, so a missing profile has to end the test here.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->name, "Zo\xC3\xAB");
  EXPECT_EQ(a->motto, "");      // a number is not text
  EXPECT_EQ(a->avatar, "fox");  // missing
  EXPECT_EQ(a->color, 1);       // low 32 bits
  EXPECT_EQ(a->created, 0);     // not whole
  EXPECT_EQ(a->last_used, 1);   // boolean
  EXPECT_EQ(a->showcase, (std::vector<std::string>{"5A3C17E2:1", "5A3C17E2:2", "5A3C17E2:3"}));
  EXPECT_EQ(a->folder, root_ / "profiles" / "AAAAAAAAAAAAAAAA");
  EXPECT_EQ(b->avatar, "owl");
  EXPECT_EQ(b->color, -1);
  EXPECT_EQ(b->created, 3);
  EXPECT_EQ(b->last_used, 0);  // beyond 64 bits
  EXPECT_TRUE(b->showcase.empty());
  EXPECT_EQ(store.FindProfile("aaaaaaaaaaaaaaaa"), nullptr);  // exact bytes
}

TEST_F(LoadTest, OnlyFoldersWithAParsableProfileCount) {
  Profile("0000000000000001", "created = 1\n");
  // The text is never closed, so the file does not parse and its folder is left out, while the
  // others still load.
  Profile("0000000000000002", "name = \"broken\n");
  Put(root_ / "profiles" / "0000000000000003", "a plain file");
  fs::create_directories(root_ / "profiles" / "0000000000000004");
  // Something called profile.toml exists here, so a check for mere existence would wrongly count
  // this folder.
  fs::create_directories(root_ / "profiles" / "0000000000000005" / "profile.toml");  // a folder
  Profile("not-an-id", "created = 2\n");  // its form is not checked
#ifndef _WIN32
  // Names that are not valid UTF-8 cannot be ids and are skipped.
  Profile("bad\xFF", "created = 3\n");
#endif
  const auto store = Load();
  std::vector<std::string> ids;
  for (const auto& p : store.profiles) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"0000000000000001", "not-an-id"}));
}

TEST_F(LoadTest, SortedByCreatedAndCurrentFallsBackToOldest) {
  Profile("C", "created = 300\n");
  Profile("A", "created = 100\n");
  // A negative time is kept as it is and sorts first: -5, 100, 300. That makes B the oldest, and
  // so the fallback when the index names a profile that is gone.
  Profile("B", "created = -5\n");
  Put(root_ / "store.toml", "schema = 1\ncurrent = \"GONE\"\nwriter = \"3.14.0\"\n");
  const std::string before = Get(root_ / "store.toml");
  auto store = Load();
  ASSERT_EQ(store.profiles.size(), 3u);
  EXPECT_EQ(store.profiles[0].id, "B");
  EXPECT_EQ(store.profiles[1].id, "A");
  EXPECT_EQ(store.profiles[2].id, "C");
  EXPECT_EQ(store.current, "B");
  EXPECT_EQ(Get(root_ / "store.toml"), before);  // only the loaded copy changed

  // C is the youngest, so this shows that a valid id in the index wins over the fallback to the
  // oldest.
  Put(root_ / "store.toml", "current = \"C\"\n");
  store = Load();
  EXPECT_EQ(store.CurrentProfile()->id, "C");
}

TEST_F(LoadTest, NewerSchemaRefusesEveryWriterAndLeavesTheTreeAlone) {
  Put(root_ / "store.toml", "schema = 2\ncurrent = \"0000000000000001\"\nwriter = \"9.0\"\n");
  Profile("0000000000000001", "name = \"One\"\ncreated = 1\n");
  Profile("0000000000000002", "name = \"Two\"\ncreated = 2\n");
  Put(base_ / "install" / "B13EBABEBABEBABE" / "5A3C17E2" / "save.bin", "save");
  Put(base_ / "achievements" / "5A3C17E2.info.toml", "achievements = []\n");
  // Taken before Load, so the comparison at the end covers loading as well as the refused writes.
  // It spans root_ only; the installation lies beside it, which is why its record file is checked
  // separately.
  const auto before = Snapshot(root_);

  auto store = Load();
  ASSERT_TRUE(store.newer_schema);
  ASSERT_EQ(store.profiles.size(), 2u);
  auto profile = store.profiles[0];
  EXPECT_FALSE(store.WriteIndex("3.14.0"));
  EXPECT_FALSE(store.WriteProfile(profile));
  EXPECT_EQ(store.CreateProfile("New", "fox", 1, "3.14.0"), nullptr);
  EXPECT_FALSE(store.DeleteProfile("0000000000000002", "3.14.0"));
  profile_store::Game game;
  game.title_id = 0x5A3C17E2;
  EXPECT_FALSE(store.WriteGame(game));
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G'};
  EXPECT_FALSE(store.WriteGameIcon(0x5A3C17E2, png));
  EXPECT_FALSE(store.PublishAchievements(0x5A3C17E2, base_ / "achievements"));
  const auto saves = profile_store::ListInstallationSaves(base_ / "install");
  const auto moved = profile_store::MoveInstallationIntoProfile(
      base_ / "install", saves, profile, profile_store::Keep::Installation, store, "note");
  EXPECT_FALSE(moved.ok);
  EXPECT_EQ(moved.error, "the profiles were saved by a newer launcher");

  EXPECT_EQ(Snapshot(root_), before);  // byte for byte, no temporary file either
  EXPECT_EQ(store.profiles.size(), 2u);
  EXPECT_FALSE(fs::exists(base_ / "install" / "profile_migration.toml"));
  // A newer store is still used to find the installation's profile.
  fs::remove_all(base_ / "install");
  // The installation's folder is gone, so the answer has to come from the store, whose current id
  // belongs to One.
  const auto chosen = profile_store::ProfileForInstallation(base_ / "install");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name, "One");
}

}  // namespace
}  // namespace profile_store_test
