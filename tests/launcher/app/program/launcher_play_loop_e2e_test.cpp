// The built launcher plays the stand-in game again and again with busy threads beside it: every
// play is started by a key sent once the launcher is back from the game before, so the launcher
// must take each game's start and end without crashing and answer keys after each. A crash as a
// play starts (the gamepads let go for the game) showed only now and then, under load, so one
// play proves little.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher_run_fixture.h"
#include "platform/os/synthetic_input.h"
#include "tests/support/busy_threads.h"
#include "tests/support/own_error_output.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::LauncherRunTest;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int kPlays = 20;

class PlayLoopTest : public LauncherRunTest {
 protected:
  // The number of log lines that start with `start`.
  int Count(const std::string& start) const {
    const auto lines = Lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind(start, 0) == 0;
    }));
  }
  // The log's last lines, one a line, for a failure's message (the whole log of many plays is
  // too long to read).
  std::string LastLines() const {
    const auto lines = Lines();
    std::string text;
    for (size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i) {
      text += lines[i] + "\n";
    }
    return text;
  }
  // Waits until `count` log lines start with `start`; false after `seconds`.
  bool WaitForCount(const std::string& start, int count, double seconds = 60) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (Count(start) < count) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
};

TEST_F(PlayLoopTest, PlaysAgainAndAgainBesideBusyThreadsAndAnswersAKeyAfterEachGame) {
  const larkmoor_test::OwnErrorOutput own_error_output;
  auto launcher = StartLauncher({{"SteamDeck", ""},
                                 {"SteamGamepadUI", ""},
                                 {"LARKMOOR_FAKE_GAME_WINDOWS", "main"},
                                 {"LARKMOOR_FAKE_GAME_SECONDS", "0.5"}},
                                {});
  ASSERT_NE(launcher, nullptr);
  ASSERT_TRUE(WaitForLine("page: Play")) << ::testing::PrintToString(Lines());
  std::this_thread::sleep_for(std::chrono::seconds(2));  // shown, focused, idle
  {
    // As many as the machine has processors: with the launcher and the game beside them there
    // are more threads that want to run than processors.
    larkmoor_test::BusyThreads busy(std::max(2u, std::thread::hardware_concurrency()));
    for (int play = 1; play <= kPlays; ++play) {
      ASSERT_TRUE(larkmoor::os::PressSyntheticKey(larkmoor::os::SyntheticKey::kEnter));
      ASSERT_TRUE(WaitForCount("Play: starting ", play))
          << "play " << play << ": the key was not answered; the log ends:\n"
          << LastLines();
      ASSERT_TRUE(WaitForCount("back: ", play))
          << "play " << play << ": the launcher did not come back; the log ends:\n"
          << LastLines();
      std::this_thread::sleep_for(std::chrono::seconds(1));  // in front, idle again
    }
  }
  ASSERT_TRUE(larkmoor::os::PressSyntheticKey(larkmoor::os::SyntheticKey::kEscape));
  EXPECT_EQ(End(*launcher), 0u);

  const auto lines = Lines();
  EXPECT_EQ(Count("the game exited (code 0x00000000) after "), kPlays) << LastLines();
  EXPECT_THAT(lines, ::testing::Not(Contains(StartsWith("crashed"))));
  EXPECT_THAT(lines, Contains("closed"));
  for (const auto& entry : fs::directory_iterator(install_ / "logs")) {
    EXPECT_NE(entry.path().extension(), ".dmp") << entry.path();
  }
  EXPECT_THAT(launcher_test::ReadFile(OutputPath()), ::testing::Not(HasSubstr("Unhandled")));
  for (const std::string& report : own_error_output.CrashReports()) {
    ADD_FAILURE() << "the launcher crashed: " << report;
  }
}

}  // namespace
