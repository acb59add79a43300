// The restart after a self-update: the built launcher checks a release list on the update
// tests' loopback server, the updates page's button installs the newer release, and the
// launcher closes and starts the new launcher from its folder. The new launcher is the stand-in
// program, which records its arguments and exits with a code of the test's choosing.
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_run_fixture.h"
#include "support/update_test_support.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::kLauncherFile;
using launcher_test::LauncherRunTest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Presses keys in the launcher's window. Under Wine the keys are sent to the launcher's own
// top-level window (xdotool finds it by its class), since Wine's window may not hold the X
// keyboard focus when the keys come; elsewhere they go where the keyboard focus is.
bool LauncherKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> arguments;
#if defined(_WIN32)
  arguments = {"search", "--maxdepth", "1", "--onlyvisible", "--class", "larkmoor launcher",
               "key",    "--window",   "%1"};
#else
  arguments = {"key"};
#endif
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  return launcher_test::RunXdotool(arguments);
}

// Waits until `path` holds `text`; false after `seconds`.
bool WaitForText(const fs::path& path, const std::string& text, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (launcher_test::ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The arguments a run of the stand-in program recorded, in order.
std::vector<std::string> RecordedArguments(const fs::path& record) {
  std::vector<std::string> arguments;
  std::istringstream lines(launcher_test::ReadFile(record));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("arg=", 0) == 0) arguments.push_back(line.substr(4));
  }
  return arguments;
}

TEST_F(LauncherRunTest, AfterAnUpdateTheNewLauncherGetsTheArgumentsAndGivesItsExitCode) {
  if (!launcher_test::HaveXdotool()) GTEST_SKIP() << "no xdotool to press the launcher's keys";
  // The game's program comes with the release; none is installed, so nothing but the new
  // launcher runs the stand-in program and writes its record.
  fs::remove(GamePath());
  const std::string game(larkmoor::os::GameProgramFileName());
  const update_test::Bytes zip = update_test::MakeZip({
      {.name = "Larkmoor-0.3.0/", .method = 0},
      {.name = std::string("Larkmoor-0.3.0/") + kLauncherFile,
       .data = update_test::ReadBytes(larkmoor::os::PathFromUtf8(LARKMOOR_FAKE_GAME_PATH)),
       .method = 0},
      {.name = "Larkmoor-0.3.0/" + game, .data = update_test::ToBytes("the new game"), .method = 0},
  });
  update_test::ServedDir served("launcher-restart");
  served.Put("Larkmoor-windows.zip", zip);
  served.Put("releases.json",
             update_test::ToBytes(
                 R"([{"tag_name": "v0.3.0", "name": "0.3.0", "draft": false, "prerelease": false,)"
                 R"( "published_at": "2026-05-01T12:00:00Z", "body": "Faster loading.",)"
                 R"( "assets": [{"name": "Larkmoor-windows.zip", "size": )" +
                 std::to_string(zip.size()) + R"(, "browser_download_url": ")" +
                 served.Url("Larkmoor-windows.zip") + R"(", "digest": "sha256:)" +
                 update_test::Sha256Hex(zip) + R"("}]}])"));

  const fs::path record = temp_.path() / "new_launcher.txt";
  const std::string update_url = "--launcher_update_url=" + served.Url("releases.json");
  auto launcher = StartLauncher(
      {{"LARKMOOR_FAKE_GAME_RECORD", larkmoor::os::PathToUtf8(record)},
       {"LARKMOOR_FAKE_GAME_WINDOWS", ""},
       {"LARKMOOR_FAKE_GAME_EXIT", "23"},
       {"SteamDeck", ""},
       {"SteamGamepadUI", ""}},
      {"--launcher_updated_from=0.1.0", "--gpu_backend=vulkan", update_url, "two words"});
  ASSERT_NE(launcher, nullptr);
  ASSERT_TRUE(WaitForLine("page: Play")) << ::testing::PrintToString(Lines());
  // The check's success is stamped in the options file.
  ASSERT_TRUE(WaitForText(install_ / "larkmoor_options.toml", "launcher_last_update_check", 60))
      << ::testing::PrintToString(Lines());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Q goes one tab back from home, round to the updates page, whose button has the focus. A
  // key sent before the window has the keyboard focus (Wine gives it late) is lost: while the
  // launcher is still on the home page, the key is sent again.
  bool on_updates = false;
  for (int attempt = 0; attempt < 6 && !on_updates; ++attempt) {
    ASSERT_TRUE(LauncherKeys({"q"}));
    on_updates = WaitForLine("page: Updates", 5);
    if (!on_updates) {
      std::string last_page;
      for (const std::string& line : Lines()) {
        if (line.rfind("page: ", 0) == 0) last_page = line;
      }
      ASSERT_EQ(last_page, "page: Play") << ::testing::PrintToString(Lines());
    }
  }
  ASSERT_TRUE(on_updates) << ::testing::PrintToString(Lines());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Reached by a key, the page shows its focus on the button already: Enter presses it.
  ASSERT_TRUE(LauncherKeys({"Return"}));
  ASSERT_TRUE(WaitForLine("closing for the new version", 120)) << ::testing::PrintToString(Lines());

  std::uint32_t code = 0;
  ASSERT_TRUE(launcher->Wait(std::chrono::seconds(60), &code)) << "the launcher did not end";
  EXPECT_EQ(code, 23u);
  EXPECT_THAT(RecordedArguments(record), ElementsAre("--gpu_backend=vulkan", update_url,
                                                     "two words", "--launcher_updated_from=0.2.1"));
  EXPECT_THAT(launcher_test::ReadFile(record),
              HasSubstr("cwd=" + larkmoor::os::PathToUtf8(install_)));
  EXPECT_EQ(launcher_test::ReadFile(GamePath()), "the new game");
  const auto lines = Lines();
  EXPECT_THAT(lines, Contains("options saved"));
  EXPECT_THAT(lines, Contains("closed"));
}

// A start over a swap's record that cannot be read leaves it and the copies beside it, and
// its log says so.
TEST_F(LauncherRunTest, AStartOverAnUnreadableSwapRecordKeepsItAndSaysSo) {
  const fs::path record = install_ / "update" / "swap-record.txt";
  launcher_test::WriteFile(record, "larkmoor update swap\nswapping\nlib.dll\tlib.dll.old-update\n");
  launcher_test::WriteFile(install_ / "lib.dll.old-update", "old library");
  auto launcher = StartLauncher({}, {});
  ASSERT_NE(launcher, nullptr);
  ASSERT_TRUE(WaitForLine("update: the record of a swap cut short is left alone", 60))
      << ::testing::PrintToString(Lines());
  launcher->Terminate(1);
  launcher->Wait(std::chrono::seconds(30));
  EXPECT_EQ(launcher_test::ReadFile(record),
            "larkmoor update swap\nswapping\nlib.dll\tlib.dll.old-update\n");
  EXPECT_EQ(launcher_test::ReadFile(install_ / "lib.dll.old-update"), "old library");
}

}  // namespace
