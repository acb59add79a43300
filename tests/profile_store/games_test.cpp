// The games registry: game.toml, icon.png, achievement publication and folder copies.

#include "profile_store/profile_store.h"
#include "tests/profile_store/store_fixture.h"

namespace profile_store_test {
namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kTitle = 0x5A3C17E2;

// The tests build their Store by hand instead of loading one, so no store.toml is needed: the root
// alone decides where the games folder lies.
class GamesTest : public StoreTest {
 protected:
  profile_store::Store StoreAtRoot() {
    profile_store::Store store;
    store.root = root_;
    store.has_index = true;
    return store;
  }
};

// The file is compared as a whole, so the leading comment, the order of the keys, the number
// format and the escaping are all fixed by this test. Reading back then has to undo the same
// escaping.
TEST_F(GamesTest, GameBytesAndReadBack) {
  const auto store = StoreAtRoot();
  profile_store::Game game;
  game.title_id = kTitle;
  game.name = "Brennick: Larkmoor";
  game.accent = 0xF26A1B;
  game.icon = "M2 2h20v20H2z";
  game.launcher = "C:\\Games\\Larkmoor\\Larkmoor Launcher.exe";
  game.version = "0.2.1";
  game.seen = 1766000000;
  ASSERT_TRUE(store.WriteGame(game));
  // The accent is written in decimal: 0xF26A1B is 242 * 65536 + 106 * 256 + 27 = 15886875. A
  // backslash in the launcher path is doubled in the file, and doubled once more here by the C++
  // literal.
  EXPECT_EQ(Get(root_ / "games" / "5A3C17E2" / "game.toml"),
            "# A game whose launcher ran: what the other launchers show of it.\n"
            "name = \"Brennick: Larkmoor\"\n"
            "accent = 15886875\n"
            "icon = \"M2 2h20v20H2z\"\n"
            "launcher = \"C:\\\\Games\\\\Larkmoor\\\\Larkmoor Launcher.exe\"\n"
            "version = \"0.2.1\"\n"
            "seen = 1766000000\n");
  // A small id shows that the folder name is padded with zeros to eight digits. The largest accent
  // must come out unsigned, as 4294967295 and not as -1.
  game.title_id = 0x0000ABCD;
  game.accent = 0xFFFFFFFF;
  ASSERT_TRUE(store.WriteGame(game));
  EXPECT_NE(Get(root_ / "games" / "0000ABCD" / "game.toml").find("\naccent = 4294967295\n"),
            std::string::npos);

  auto games = profile_store::ReadGames(store);
  ASSERT_EQ(games.size(), 2u);
  // The order of the returned games is not part of what is tested, so they are sorted by id before
  // they are compared by index.
  std::sort(games.begin(), games.end(),
            [](const auto& a, const auto& b) { return a.title_id < b.title_id; });
  EXPECT_EQ(games[0].title_id, 0x0000ABCDu);
  EXPECT_EQ(games[0].accent, 0xFFFFFFFFu);
  EXPECT_EQ(games[1].title_id, kTitle);
  EXPECT_EQ(games[1].name, "Brennick: Larkmoor");
  EXPECT_EQ(games[1].accent, 0xF26A1Bu);
  EXPECT_EQ(games[1].launcher, fs::path("C:\\Games\\Larkmoor\\Larkmoor Launcher.exe"));
  EXPECT_EQ(games[1].version, "0.2.1");
  EXPECT_EQ(games[1].seen, 1766000000);
  EXPECT_EQ(games[1].folder, root_ / "games" / "5A3C17E2");
  // The icon key in game.toml does not count here: icon_file stays empty as long as the folder has
  // no icon.png.
  EXPECT_TRUE(games[1].icon_file.empty());
}

TEST_F(GamesTest, WriteGameRefusals) {
  auto store = StoreAtRoot();
  profile_store::Game game;  // title id 0
  EXPECT_FALSE(store.WriteGame(game));
  game.title_id = kTitle;
  // The title id is valid by now, so the empty root alone must cause the second refusal.
  store.root.clear();
  EXPECT_FALSE(store.WriteGame(game));
  // A refused write leaves nothing behind, not even the store's root folder.
  EXPECT_FALSE(fs::exists(root_));
}

// Of the six folders only 5a3c17e2 and 12345678 may come back: three have names that are not
// exactly eight hexadecimal digits, and 0000ABCD has a file that does not parse.
TEST_F(GamesTest, RegistryEntriesNeedEightHexDigitsAndAParsableFile) {
  const char* body = "name = \"G\"\n";
  Put(root_ / "games" / "5a3c17e2" / "game.toml", body);   // lower case counts
  Put(root_ / "games" / "5A3C17E" / "game.toml", body);    // seven digits
  Put(root_ / "games" / "5A3C17E2X" / "game.toml", body);  // more characters
  Put(root_ / "games" / "5A3C17G2" / "game.toml", body);   // not hexadecimal
  Put(root_ / "games" / "0000ABCD" / "game.toml", "name = [");
  fs::create_directories(root_ / "games" / "0000ABCD" / "icon.png");
  fs::create_directories(root_ / "games" / "5a3c17e2" / "icon.png");  // a folder is no icon
  // This entry has no name and an accent outside the colour range, and still counts as a game. Its
  // accent is expected to read as 0xFFFFFFFF.
  Put(root_ / "games" / "12345678" / "game.toml", "accent = -1\n");
  Put(root_ / "games" / "12345678" / "icon.png", "png");
  auto games = profile_store::ReadGames(root_);
  ASSERT_EQ(games.size(), 2u);
  std::sort(games.begin(), games.end(),
            [](const auto& a, const auto& b) { return a.title_id < b.title_id; });
  EXPECT_EQ(games[0].title_id, 0x12345678u);
  EXPECT_EQ(games[0].accent, 0xFFFFFFFFu);
  EXPECT_EQ(games[0].icon_file, root_ / "games" / "12345678" / "icon.png");
  EXPECT_EQ(games[1].title_id, kTitle);
  EXPECT_TRUE(games[1].icon_file.empty());
  // A root that does not exist gives an empty list, not an error.
  EXPECT_TRUE(profile_store::ReadGames(base_ / "nowhere").empty());
}

TEST_F(GamesTest, IconIsWrittenOnlyWhenItsBytesChange) {
  const auto store = StoreAtRoot();
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0, 1, 2};
  const fs::path icon = root_ / "games" / "5A3C17E2" / "icon.png";
  EXPECT_FALSE(store.WriteGameIcon(kTitle, {}));  // no picture read yet
  // Title id 0 is refused for icons just as it is for game.toml.
  EXPECT_FALSE(store.WriteGameIcon(0, png));
  EXPECT_FALSE(fs::exists(icon));
  ASSERT_TRUE(store.WriteGameIcon(kTitle, png));
  // The length is given because the fifth byte is zero and would end a plain C string after four
  // of the seven bytes.
  EXPECT_EQ(Get(icon), std::string("\x89PNG\0\1\2", 7));
  // Moving the time back an hour makes a rewrite visible even where the file system keeps coarse
  // times.
  fs::last_write_time(icon, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto old_time = fs::last_write_time(icon);  // as the file system keeps it
  // The call succeeds although it writes nothing, so its result does not tell whether the icon
  // changed.
  ASSERT_TRUE(store.WriteGameIcon(kTitle, png));
  EXPECT_EQ(fs::last_write_time(icon), old_time);  // same bytes: not written again
  const std::vector<std::uint8_t> other = {1, 2, 3};
  ASSERT_TRUE(store.WriteGameIcon(kTitle, other));
  EXPECT_EQ(Get(icon), "\1\2\3");
}

TEST_F(GamesTest, PublishFollowsTheModificationTimes) {
  const auto store = StoreAtRoot();
  const fs::path source = base_ / "userdata" / "achievements";
  const fs::path registry = profile_store::GameAchievementsFolder(store, kTitle);
  EXPECT_EQ(registry, root_ / "games" / "5A3C17E2" / "achievements");
  EXPECT_FALSE(store.PublishAchievements(kTitle, source));  // no list yet

  Put(source / "5A3C17E2.info.toml", "v = 1\n");
  Put(source / "5A3C17E2" / "1.png", "icon1");
  Put(source / "5A3C17E2" / "sub" / "2.png", "icon2");
  ASSERT_TRUE(store.PublishAchievements(kTitle, source));
  EXPECT_EQ(Get(registry / "5A3C17E2.info.toml"), "v = 1\n");
  EXPECT_EQ(Get(registry / "5A3C17E2" / "sub" / "2.png"), "icon2");

  // Unchanged source: nothing is copied (a registry-side edit survives).
  Put(registry / "5A3C17E2" / "1.png", "edited in the registry");
  // The times are set by hand so that the outcome does not depend on how fast the test runs. With
  // the source list two hours old and the registry's one hour old, the registry counts as up to
  // date, and publishing succeeds without copying.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(source / "5A3C17E2.info.toml", now - std::chrono::hours(2));
  fs::last_write_time(registry / "5A3C17E2.info.toml", now - std::chrono::hours(1));
  ASSERT_TRUE(store.PublishAchievements(kTitle, source));
  EXPECT_EQ(Get(registry / "5A3C17E2" / "1.png"), "edited in the registry");

  // A newer source list: icons, then the list, are copied again.
  Put(source / "5A3C17E2.info.toml", "v = 2\n");
  // The source list is now an hour newer than the registry's. The edited icon is replaced as well,
  // although it was written later than its source: the times of the two lists decide for the whole
  // set.
  fs::last_write_time(source / "5A3C17E2.info.toml", now);
  ASSERT_TRUE(store.PublishAchievements(kTitle, source));
  EXPECT_EQ(Get(registry / "5A3C17E2.info.toml"), "v = 2\n");
  EXPECT_EQ(Get(registry / "5A3C17E2" / "1.png"), "icon1");
}

// A list without an icon folder is published alone, and no empty icon folder is made for it.
TEST_F(GamesTest, PublishWithoutIconsAndWithAFailingIconCopy) {
  const auto store = StoreAtRoot();
  const fs::path source = base_ / "achievements";
  const fs::path registry = profile_store::GameAchievementsFolder(store, kTitle);
  Put(source / "5A3C17E2.info.toml", "v = 1\n");
  ASSERT_TRUE(store.PublishAchievements(kTitle, source));
  EXPECT_EQ(Get(registry / "5A3C17E2.info.toml"), "v = 1\n");
  EXPECT_FALSE(fs::exists(registry / "5A3C17E2"));

  // An icon whose registry copy would land on a folder: the copy fails, the list stays old.
  Put(source / "5A3C17E2.info.toml", "v = 2\n");
  // The registry's list was written a moment ago, so a time in the future makes sure that the
  // source counts as newer.
  fs::last_write_time(source / "5A3C17E2.info.toml",
                      fs::file_time_type::clock::now() + std::chrono::hours(1));
  Put(source / "5A3C17E2" / "1.png", "icon");
  // The folder is not empty, so a file copy cannot simply take its place.
  fs::create_directories(registry / "5A3C17E2" / "1.png" / "in the way");
  EXPECT_FALSE(store.PublishAchievements(kTitle, source));
  // The icons go first and the list last. After a failed icon the old list keeps its old time, so
  // the source still counts as newer and the next publication tries again.
  EXPECT_EQ(Get(registry / "5A3C17E2.info.toml"), "v = 1\n");
}

TEST_F(GamesTest, CopyFolderFilesRecreatesTheTree) {
  const fs::path source = base_ / "src";
  Put(source / "a.bin", "A");
  Put(source / "deep" / "er" / "b.bin", "B");
  fs::create_directories(source / "empty" / "nested");
  Put(base_ / "dst" / "a.bin", "old");
  Put(base_ / "dst" / "only-in-target", "T");
  // The count starts at 5 to show that the function adds to it instead of resetting it: 5 + 2
  // files = 7. The error text likewise has to survive a success unchanged.
  std::int32_t count = 5;
  std::string error = "untouched";
  ASSERT_TRUE(profile_store::CopyFolderFiles(source, base_ / "dst", count, error)) << error;
  EXPECT_EQ(count, 7);  // files only: a.bin and b.bin
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(Get(base_ / "dst" / "a.bin"), "A");
  EXPECT_EQ(Get(base_ / "dst" / "deep" / "er" / "b.bin"), "B");
  EXPECT_TRUE(fs::is_directory(base_ / "dst" / "empty" / "nested"));
  // The copy merges into the target: files of the same name are replaced, and files the source
  // does not have stay.
  EXPECT_EQ(Get(base_ / "dst" / "only-in-target"), "T");
}

#ifndef _WIN32
TEST_F(GamesTest, CopyFolderFilesDoesNotEnterLinkedFolders) {
  Put(base_ / "elsewhere" / "outside.bin", "O");
  Put(base_ / "src" / "a.bin", "A");
  fs::create_directory_symlink(base_ / "elsewhere", base_ / "src" / "link");
  fs::create_symlink(base_ / "elsewhere" / "outside.bin", base_ / "src" / "file-link");
  fs::create_symlink(base_ / "nothing", base_ / "src" / "dangling");
  std::int32_t count = 0;
  std::string error;
  ASSERT_TRUE(profile_store::CopyFolderFiles(base_ / "src", base_ / "dst", count, error)) << error;
  // The two are a.bin and file-link; the linked folder and the dangling link add nothing.
  EXPECT_EQ(count, 2);
  // A linked folder becomes a folder, but nothing behind the link is copied; a link to a file
  // is copied as the file; a link to nothing is skipped.
  EXPECT_TRUE(fs::is_directory(base_ / "dst" / "link"));
  EXPECT_FALSE(fs::exists(base_ / "dst" / "link" / "outside.bin"));
  EXPECT_FALSE(fs::is_symlink(base_ / "dst" / "file-link"));
  EXPECT_EQ(Get(base_ / "dst" / "file-link"), "O");
  // symlink_status looks at the entry itself. A plain exists would follow a copied dangling link
  // and report it as absent too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(base_ / "dst" / "dangling")));
}
#endif

TEST_F(GamesTest, CopyFolderFilesFailures) {
  std::int32_t count = 0;
  std::string error;
  EXPECT_FALSE(profile_store::CopyFolderFiles(base_ / "missing", base_ / "dst", count, error));
  // rfind with position 0 tests for a prefix. The rest of the message is the system's text, which
  // differs between platforms.
  EXPECT_EQ(error.rfind((base_ / "missing").string() + ": ", 0), 0u) << error;

  // A folder where a file is expected.
  Put(base_ / "src" / "x.bin", "X");
  fs::create_directories(base_ / "dst" / "x.bin" / "inside");
  EXPECT_FALSE(profile_store::CopyFolderFiles(base_ / "src", base_ / "dst", count, error));
  EXPECT_EQ(error.rfind("copy " + (base_ / "src" / "x.bin").string() + ": ", 0), 0u) << error;
  // Neither failure has raised the count: a file counts only once its copy has succeeded.
  EXPECT_EQ(count, 0);

  // A file where a folder is expected.
  Put(base_ / "src2" / "sub" / "y.bin", "Y");
  Put(base_ / "dst2" / "sub", "file");
  EXPECT_FALSE(profile_store::CopyFolderFiles(base_ / "src2", base_ / "dst2", count, error));
  // When a folder cannot be made, the message starts with the source root. The form "copy" and a
  // path is for a file that failed.
  EXPECT_EQ(error.rfind((base_ / "src2").string() + ": ", 0), 0u) << error;

  // An injected fault in the middle of the copy.
  struct FailingOps : profile_store::FileOps {
    // Only b.bin fails; other files would go to the real copy, and the remaining operations are
    // inherited unchanged.
    bool CopyFile(const fs::path& from, const fs::path& to, std::error_code& ec) override {
      if (from.filename() == "b.bin") {
        ec = std::make_error_code(std::errc::no_space_on_device);
        return false;
      }
      return FileOps::CopyFile(from, to, ec);
    }
  } failing;
  Put(base_ / "src3" / "b.bin", "B");
  EXPECT_FALSE(
      profile_store::CopyFolderFiles(base_ / "src3", base_ / "dst3", count, error, failing));
  // The error code is chosen by the test, so here the whole message can be compared and not just
  // its start.
  EXPECT_EQ(error, "copy " + (base_ / "src3" / "b.bin").string() + ": " +
                       std::make_error_code(std::errc::no_space_on_device).message());
}

}  // namespace
}  // namespace profile_store_test
