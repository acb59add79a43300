// Starting the game from an argument array, tied to the launcher, with a stand-in game that
// records what it was given and a probe in the launcher's place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/child_process.h"
#include "platform/os/path_text.h"
#include "platform/os/process_query.h"
#include "platform/os/program_files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::LogMessages;
using launcher_test::ReadFile;
using launcher_test::TempFolder;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> RecordLines(const fs::path& file, const char* key) {
  std::vector<std::string> values;
  const std::string text = ReadFile(file);
  const std::string prefix = std::string(key) + "=";
  // A last line without a newline still counts: end becomes the text's size, and start then passes
  // it and ends the loop.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // The match is anchored at the line's start, so a key that turns up inside another value is
    // not taken. "arg=a=b" gives "a=b".
    if (line.rfind(prefix, 0) == 0) values.push_back(line.substr(prefix.size()));
    start = end + 1;
  }
  return values;
}

// An install folder with the stand-in game under the game's file name.
class GameStartTest : public ::testing::Test {
 protected:
  // The record lies beside the install folder, not in it, so the game finds it by the path in its
  // environment and not by its working folder.
  void SetUp() override {
    install_ = temp_.path() / "install folder";
    fs::create_directories(install_);
    game_ = install_ / std::string(larkmoor::os::GameProgramFileName());
    fs::copy_file(larkmoor::os::PathFromUtf8(LARKMOOR_FAKE_GAME_PATH), game_);
    record_ = temp_.path() / "record.txt";
  }

  // Starts the probe with `arguments` and the game's settings; waits for it unless `wait` is
  // false.
  std::unique_ptr<larkmoor::os::ChildProcess> StartProbe(
      const std::vector<std::string>& arguments,
      std::vector<std::pair<std::string, std::string>> game_settings = {},
      const fs::path& game = {}) {
    larkmoor::os::ChildProcessOptions options;
    options.environment = std::move(game_settings);
    options.environment.push_back({"LARKMOOR_PROBE_FOLDER", larkmoor::os::PathToUtf8(install_)});
    // An empty path stands for the copy made in SetUp; a test passes its own path to point the
    // probe at another file.
    options.environment.push_back(
        {"LARKMOOR_PROBE_GAME", larkmoor::os::PathToUtf8(game.empty() ? game_ : game)});
    options.environment.push_back({"LARKMOOR_FAKE_GAME_RECORD", larkmoor::os::PathToUtf8(record_)});
    options.environment.push_back({"LARKMOOR_SHOW_MESSAGE_BOXES", "false"});
    std::string error;
    auto probe = larkmoor::os::ChildProcess::Start(
        larkmoor::os::PathFromUtf8(LARKMOOR_PLAY_PROBE_PATH), arguments, options, &error);
    // A gtest ASSERT cannot be used in a function that returns a value, so a failed start gives
    // null and callers must check for it.
    EXPECT_NE(probe, nullptr) << error;
    return probe;
  }

  std::uint32_t RunProbe(const std::vector<std::string>& arguments,
                         std::vector<std::pair<std::string, std::string>> game_settings = {},
                         const fs::path& game = {}) {
    auto probe = StartProbe(arguments, std::move(game_settings), game);
    // This value remains if the probe never started, so it cannot pass for the 0 or 3 the tests
    // expect.
    std::uint32_t code = 999;
    // A probe still running after 90 s is ended here, so that it does not outlive the test, and
    // the test is marked as failed.
    if (probe && !probe->Wait(std::chrono::seconds(90), &code)) {
      probe->Terminate(1);
      ADD_FAILURE() << "the probe did not end";
    }
    return code;
  }

  // The fixed name works because each test starts one probe in a new install folder.
  std::vector<std::string> Log() const {
    return LogMessages(install_ / "logs" / "launcher_001.log");
  }

  TempFolder temp_;
  fs::path install_, game_, record_;
};

TEST_F(GameStartTest, TheGameGetsTheArgumentsButTheLaunchersOwnInItsFolder) {
  EXPECT_EQ(RunProbe({"--gpu_backend=vulkan", "--launcher_first_run"}), 0u);
  EXPECT_THAT(RecordLines(record_, "arg"), ElementsAre("--gpu_backend=vulkan"));
  ASSERT_EQ(RecordLines(record_, "cwd").size(), 1u);
  // Both sides are made canonical, since the same folder can be spelled differently, for example
  // through a symbolic link.
  EXPECT_EQ(fs::weakly_canonical(larkmoor::os::PathFromUtf8(RecordLines(record_, "cwd")[0])),
            fs::weakly_canonical(install_));
  const auto log = Log();
  // Stops the test before the indexing below could run past the end. The three messages must also
  // come first and in this order.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "Play: starting " + larkmoor::os::PathToUtf8(game_) + " --gpu_backend=vulkan");
  EXPECT_THAT(log[1], HasSubstr("the game runs (process "));
  EXPECT_THAT(log[2], HasSubstr("the game exited (code 0x00000000) after "));
}

TEST_F(GameStartTest, ArgumentsArriveLiterally) {
  // The last entry has quotes as part of its text, so it is not the launcher's own option and must
  // reach the game.
  const std::vector<std::string> literal = {
      "two words", "ünïcode €", "$(x)",          ";",
      "|",         "a\"b",      "back\\slash\\", "\"--launcher_first_run\"",
  };
  std::vector<std::string> arguments = literal;
  // One launcher option goes in the middle, between the second and third entries, and one at the
  // end; the rest must close up in their old order.
  arguments.insert(arguments.begin() + 2, "--launcher_update_url=http://127.0.0.1:1/x");
  arguments.push_back("--launcher_updated_from=0.1.0");
  EXPECT_EQ(RunProbe(arguments), 0u);
  EXPECT_EQ(RecordLines(record_, "arg"), literal);
}

TEST_F(GameStartTest, TheExitCodeIsLogged) {
  // The probe still ends with 0: the game's 7 shows up in the log, not in the probe's exit code.
  EXPECT_EQ(RunProbe({}, {{"LARKMOOR_FAKE_GAME_EXIT", "7"}}), 0u);
  EXPECT_THAT(Log(), Contains(HasSubstr("the game exited (code 0x00000007) after ")));
}

TEST_F(GameStartTest, AMissingGameIsShownAndNothingStarts) {
  EXPECT_EQ(RunProbe({}, {}, install_ / "missing" / "LarkmoorRecomp"), 3u);
  EXPECT_THAT(Log(), Contains("error shown: " + std::string(larkmoor::os::GameProgramFileName()) +
                              " was not found next to Larkmoor Launcher."));
  EXPECT_THAT(Log(), Contains("the game did not start"));
  EXPECT_FALSE(fs::exists(record_));
}

struct WindowCase {
  const char* windows;
  bool hides;
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of WindowCase;
// without it a failing case is printed as raw bytes.
void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.windows; }

class GameWindowTest : public GameStartTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(GameWindowTest, OnlyAMainWindowHidesTheLauncher) {
  EXPECT_EQ(RunProbe({}, {{"LARKMOOR_FAKE_GAME_WINDOWS", GetParam().windows},
                          {"LARKMOOR_FAKE_GAME_SECONDS", "2"}}),
            0u);
  EXPECT_THAT(RecordLines(record_, "windows"), Not(Contains("0")));
  // A plain string in Contains must equal a whole message, so a change to the launcher's wording
  // would let the cases that expect no hiding pass unnoticed.
  const auto hide = Contains("the game's window is on screen: the launcher hides");
  if (GetParam().hides) {
    EXPECT_THAT(Log(), hide);
  } else {
    EXPECT_THAT(Log(), Not(hide));
  }
}

// The last case lists main after the other two kinds: earlier windows must not stop the launcher
// from hiding.
INSTANTIATE_TEST_SUITE_P(Windows, GameWindowTest,
                         ::testing::Values(WindowCase{"main", true}, WindowCase{"utility", false},
                                           WindowCase{"popup", false},
                                           WindowCase{"utility,popup,main", true}));

TEST_F(GameStartTest, EndingTheLauncherEndsTheGameAndItsChild) {
  auto probe =
      StartProbe({}, {{"LARKMOOR_FAKE_GAME_CHILD", "1"}, {"LARKMOOR_FAKE_GAME_SECONDS", "120"}});
  ASSERT_NE(probe, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The child's line appears only once the game has started it, so the record is read again every
  // 50 ms for up to 60 s.
  while (RecordLines(record_, "child").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(RecordLines(record_, "child").size(), 1u);
  const std::uint32_t child = std::stoul(RecordLines(record_, "child")[0]);
  std::uint32_t game = 0;
  for (const std::string& line : Log()) {
    // The prefix is 23 characters long, and stoul stops at the first character that is not a
    // digit: "(process 4321)" gives 4321.
    if (line.rfind("the game runs (process ", 0) == 0) game = std::stoul(line.substr(23));
  }
  ASSERT_NE(game, 0u);
  ASSERT_NE(child, 0u);
  // Without this check, a game that had already ended by itself would pass the test below.
  EXPECT_TRUE(larkmoor::os::ProcessIsRunning(game));

  // The probe is ended from outside and gets no chance to stop the game itself, so only the tie
  // between the processes can do it.
  probe->Terminate(1);
  std::uint32_t code = 0;
  ASSERT_TRUE(probe->Wait(std::chrono::seconds(30), &code));
  const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The two processes may go a little after the probe does, so both get up to 30 s before the
  // final checks.
  while ((larkmoor::os::ProcessIsRunning(game) || larkmoor::os::ProcessIsRunning(child)) &&
         std::chrono::steady_clock::now() < gone_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(larkmoor::os::ProcessIsRunning(game));
  EXPECT_FALSE(larkmoor::os::ProcessIsRunning(child));
}

}  // namespace
