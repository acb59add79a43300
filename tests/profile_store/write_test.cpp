// Writing the store's files: exact bytes, TOML quoting that toml++ reads back, and the atomic
// replace with its failures.
#include <toml++/toml.h>

#include "profile_store/profile_store.h"
#include "tests/profile_store/store_fixture.h"

namespace profile_store_test {
namespace {

namespace fs = std::filesystem;
using profile_store::TomlString;

class WriteTest : public StoreTest {};

TEST(TomlStringTest, QuotesByteByByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext", "\"line\\nnext\""},
      {"\t\r", "\"\\t\\r\""},
      {std::string("\x01", 1), "\"\\u0001\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x1F\x7F", "\"\\u001F\\u007F\""},
      {"Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x8E\xB8", "\"Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x8E\xB8\""},
      {"C:\\Games\\Larkmoor", "\"C:\\\\Games\\\\Larkmoor\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(TomlString(text), quoted) << text;
}

TEST(TomlStringTest, ReplacesInvalidUtf8SoReadersAcceptIt) {
  // EF BF BD is U+FFFD. The number of them matters: E2 82 is a correct start cut short and gives
  // one, but A0 cannot follow ED, so a surrogate gives one for each of its three bytes. F4 90 lies
  // above U+10FFFF and gives four in the same way. The first literals are split so that the b is
  // not read as a hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},                                       // a byte that never starts text
      {"\xC3", "\"\xEF\xBF\xBD\""},                  // cut short at the end
      {"\xE2\x82x", "\"\xEF\xBF\xBDx\""},            // cut short inside
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(TomlString(text), quoted);
    EXPECT_NO_THROW((void)toml::parse("k = " + TomlString(text)));
  }
}

TEST(TomlStringTest, ParsesBackToTheSameText) {
  std::string every_byte;
  // Stops at 0x7F because a lone higher byte is not valid UTF-8 and would come back replaced. NUL
  // is left to the case above.
  for (int c = 1; c < 0x80; ++c) every_byte += static_cast<char>(c);
  const std::string cases[] = {
      "Quote \" and \\ back",
      "two\nlines\r\n",
      std::string("nul\0inside", 10),
      every_byte,
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\xA6\x8A Zo\xC3\xAB",
      "\\u0041 stays literal",
  };
  for (const std::string& text : cases) {
    const toml::table table = toml::parse("k = " + TomlString(text));
    // The lookup yields an optional, so a missing or non-string value fails the comparison too.
    EXPECT_EQ(table["k"].value<std::string>(), text);
  }
}

TEST_F(WriteTest, IndexBytes) {
  profile_store::Store store;
  store.root = root_;
  store.current = "00C0FFEE00C0FFEE";
  // SetUp did not create root_, so this write has to make the folder as well.
  ASSERT_TRUE(store.WriteIndex("3.14.0"));
  EXPECT_EQ(Get(root_ / "store.toml"),
            "# The players' profiles of the recompilations' launchers (Quillbay's "
            "profile_store).\n"
            "schema = 1\n"
            "current = \"00C0FFEE00C0FFEE\"\n"
            "writer = \"3.14.0\"\n");
  EXPECT_FALSE(fs::exists(root_ / "store.toml.tmp"));
  EXPECT_TRUE(store.writer.empty());  // the field is not changed by writing
}

TEST_F(WriteTest, ProfileBytesAndReadBack) {
  profile_store::Store store;
  store.root = root_;
  profile_store::Profile p;
  p.id = "0123456789ABCDEF";
  p.name = "Ann \"A\" \\ B";
  // The length 6 counts x, 0x01, y, 0x7F, z and the newline.
  p.motto = std::string("x\x01y\x7Fz\n", 6);
  p.avatar = "robot";
  p.color = -1;
  p.created = 0;
  // The smallest 64-bit value, spelled as a subtraction because 9223372036854775808 does not fit a
  // signed 64-bit literal.
  p.last_used = -9223372036854775807 - 1;
  // Five entries go in and the expected bytes below hold the first three; p itself is not
  // shortened.
  p.showcase = {"5A3C17E2:1", "5A3C17E2:20", "5A3C17E2:300", "5A3C17E2:4", "5A3C17E2:5"};
  p.folder = root_ / "profiles" / p.id;  // missing: WriteProfile creates it
  ASSERT_TRUE(store.WriteProfile(p));
  EXPECT_EQ(Get(p.folder / "profile.toml"),
            "name = \"Ann \\\"A\\\" \\\\ B\"\n"
            "motto = \"x\\u0001y\\u007Fz\\n\"\n"
            "avatar = \"robot\"\n"
            "color = -1\n"
            "created = 0\n"
            "last_used = -9223372036854775808\n"
            "showcase = [\"5A3C17E2:1\", \"5A3C17E2:20\", \"5A3C17E2:300\"]\n");
  p.showcase.clear();
  ASSERT_TRUE(store.WriteProfile(p));
  // The newlines on both sides make this match a whole line: an empty list is still written, not
  // left out.
  EXPECT_NE(Get(p.folder / "profile.toml").find("\nshowcase = []\n"), std::string::npos);

  // A list within the limit of three, so that it can compare equal after loading.
  p.showcase = {"5A3C17E2:7"};
  store.current = p.id;
  ASSERT_TRUE(store.WriteProfile(p));
  ASSERT_TRUE(store.WriteIndex("3.14.0"));
  // Load takes no path. It finds root_ through the environment variable set in SetUp, and needs
  // the index written above to know the current profile.
  const auto loaded = profile_store::Load();
  ASSERT_EQ(loaded.profiles.size(), 1u);
  const auto& back = loaded.profiles[0];
  EXPECT_EQ(loaded.current, p.id);
  EXPECT_EQ(back.name, p.name);
  EXPECT_EQ(back.motto, p.motto);
  EXPECT_EQ(back.avatar, p.avatar);
  EXPECT_EQ(back.color, p.color);
  EXPECT_EQ(back.created, p.created);
  EXPECT_EQ(back.last_used, p.last_used);
  EXPECT_EQ(back.showcase, p.showcase);
}

TEST_F(WriteTest, InvalidUtf8NameStillGivesALoadableProfile) {
  profile_store::Store store;
  store.root = root_;
  profile_store::Profile p;
  p.name = "Bj\xF6rk";  // Latin-1, not UTF-8
  p.folder = root_ / "profiles" / "00000000000000AA";
  ASSERT_TRUE(store.WriteProfile(p));
  // No index was written here, so the profile has to be found without store.toml.
  const auto loaded = profile_store::Load();
  ASSERT_EQ(loaded.profiles.size(), 1u);
  EXPECT_EQ(loaded.profiles[0].name, "Bj\xEF\xBF\xBDrk");
}

TEST_F(WriteTest, WriteProfileRefusesWithoutFolder) {
  profile_store::Store store;
  store.root = root_;
  // With an empty folder the file's path would be relative to the working directory, so the write
  // has to be refused.
  EXPECT_FALSE(store.WriteProfile(profile_store::Profile{}));
}

TEST_F(WriteTest, AtomicReplaceFailuresKeepTheOldFile) {
  const fs::path target = base_ / "dir" / "file.toml";
  ASSERT_TRUE(profile_store::WriteFileAtomic(target, "old\n"));  // makes the folders
  EXPECT_EQ(Get(target), "old\n");

  // A folder where the temporary file goes: it cannot be opened.
  fs::create_directories(base_ / "dir" / "file.toml.tmp");
  // The new bytes go to the .tmp neighbour first, so a failure to open it leaves the target
  // untouched.
  EXPECT_FALSE(profile_store::WriteFileAtomic(target, "new\n"));
  EXPECT_EQ(Get(target), "old\n");
  // Has to go before the last case, which puts a plain file at this same path.
  fs::remove(base_ / "dir" / "file.toml.tmp");

  // A folder (not empty) where the target is: the move fails, the temporary file stays.
  const fs::path folder_target = base_ / "dir" / "folder.toml";
  Put(folder_target / "inside", "x");
  EXPECT_FALSE(profile_store::WriteFileAtomic(folder_target, "new\n"));
  EXPECT_EQ(Get(folder_target / "inside"), "x");
  // The temporary file holds the complete new text, which shows that the write succeeded and only
  // the move failed.
  EXPECT_EQ(Get(base_ / "dir" / "folder.toml.tmp"), "new\n");

  // A file where a parent folder should be.
  Put(base_ / "plain", "file");
  EXPECT_FALSE(profile_store::WriteFileAtomic(base_ / "plain" / "x.toml", "new\n"));
  EXPECT_EQ(Get(base_ / "plain"), "file");

  // A leftover temporary file is truncated and reused.
  Put(base_ / "dir" / "file.toml.tmp", "leftover that is longer than the new bytes");
  // Without truncation the tail of the longer leftover would follow the new bytes into the target.
  ASSERT_TRUE(profile_store::WriteFileAtomic(target, "new\n"));
  EXPECT_EQ(Get(target), "new\n");
  EXPECT_FALSE(fs::exists(base_ / "dir" / "file.toml.tmp"));
}

TEST_F(WriteTest, IndexWriteFailsWhenRootIsAFile) {
  // The root's path is taken by a file, so the folder for store.toml cannot be made; the write
  // must report that and leave the file as it was.
  Put(root_, "not a folder");
  profile_store::Store store;
  store.root = root_;
  store.current = "X";
  EXPECT_FALSE(store.WriteIndex("3.14.0"));
  EXPECT_EQ(Get(root_), "not a folder");
}

}  // namespace
}  // namespace profile_store_test
