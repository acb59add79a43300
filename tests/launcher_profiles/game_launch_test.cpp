// The play button of another game: its launcher starts only from a path that passes the checks,
// directly and with no arguments; this title plays.
#include <chrono>
#include <thread>

#include "launcher/profiles/game_launch.h"
#include "tests/launcher_profiles/profiles_fixture.h"

namespace launcher_profiles_test {
namespace {

namespace fs = std::filesystem;

class GameLaunchTest : public ProfilesTest {
 protected:
  // The stand-in program copied to `path`: it writes started.txt beside itself.
  void CopyProgram(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(LAUNCHER_PROFILES_STAND_IN, path, fs::copy_options::overwrite_existing);
  }
  launcher::OpenGameResult Open(const fs::path& launcher) {
    launcher::ProfileGame game;
    game.game.title_id = 0x11111111;
    game.game.name = "Other Game";
    game.game.launcher = launcher;
    return launcher::PlayOrOpenGame(game, EnglishUi());
  }
  // Waits for the stand-in's marker, for at most a minute.
  static bool MarkerAppears(const fs::path& marker) {
    for (int i = 0; i < 600; ++i) {
      if (Get(marker) != "<missing>" && !Get(marker).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

#if defined(_WIN32)
constexpr const char* kProgram = "other.exe";
#else
constexpr const char* kProgram = "other";
#endif

TEST_F(GameLaunchTest, ThisTitlePlays) {
  launcher::ProfileGame game;
  game.is_this_game = true;
  game.game.launcher = "relative/path";
  EXPECT_EQ(launcher::PlayOrOpenGame(game, EnglishUi()).action, launcher::GameAction::Play);
}

TEST_F(GameLaunchTest, ARealProgramStartsInItsFolderWithoutArguments) {
  const fs::path program = base_ / "other game" / kProgram;
  CopyProgram(program);
  const launcher::OpenGameResult result = Open(program);
  EXPECT_EQ(result.action, launcher::GameAction::Close);
  EXPECT_TRUE(result.error.empty());
  ASSERT_TRUE(MarkerAppears(program.parent_path() / "started.txt"));
  EXPECT_EQ(Get(program.parent_path() / "started.txt"), "arguments 0\n");
}

TEST_F(GameLaunchTest, UnsafePathsStartNothing) {
  const fs::path folder = base_ / "bad";
  CopyProgram(folder / "real" / kProgram);
  struct Case {
    const char* name;
    fs::path path;
  };
  std::vector<Case> cases = {
      {"a folder", folder / "dir.exe"},
      {"a relative path", fs::path("bad") / "real" / kProgram},
      {"a missing file", folder / "missing.exe"},
      {"a command script", folder / "run.cmd"},
      {"a batch file", folder / "run.bat"},
      {"an empty path", fs::path()},
  };
  fs::create_directories(folder / "dir.exe");
  // Scripts that would write the marker if a command interpreter ran them.
  Put(folder / "run.cmd", "echo started> started.txt\r\n");
  Put(folder / "run.bat", "echo started> started.txt\r\n");
#if !defined(_WIN32)
  // A quotation mark is no character of a Windows file name; here it can be one.
  const fs::path quoted = folder / "say \"hi\"" / kProgram;
  CopyProgram(quoted);
  cases.push_back({"a quoted path", quoted});
#else
  cases.push_back({"a quoted path", fs::path(L"\"") += (folder / "real" / kProgram).native()});
#endif
  std::error_code error;
  fs::create_symlink(folder / "real" / kProgram, folder / "link.exe", error);
  if (!error) cases.push_back({"a link", folder / "link.exe"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(launcher::IsStartableLauncher(c.path, &why));
    EXPECT_FALSE(why.empty());
    const launcher::OpenGameResult result = Open(c.path);
    EXPECT_EQ(result.action, launcher::GameAction::None);
    EXPECT_EQ(result.error, "The launcher of Other Game could not be opened.");
  }
  // Nothing ran anywhere, so no marker exists.
  for (const auto& entry : fs::recursive_directory_iterator(base_)) {
    EXPECT_NE(entry.path().filename(), "started.txt") << entry.path();
  }
  EXPECT_TRUE(launcher::IsStartableLauncher(folder / "real" / kProgram));
}

}  // namespace
}  // namespace launcher_profiles_test
