// The watchdog and the crash handler, in real time, with the process's run log in a temp
// folder. Patterns keep to the regular expressions GoogleTest has in both lanes.
#include "launcher/app/watchdog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#if defined(_WIN32)
#include <SDL3/SDL.h>
#endif

#include "launcher/app/run_log.h"
#include "platform/os/child_process.h"
#include "platform/os/path_text.h"
#include "platform/os/window_hang.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::LogMessages;
using launcher_test::ReadFile;
using launcher_test::TempFolder;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// How long a test waits for a dump to be written: under Wine, beside the rest of the suite, one
// dump has taken over a minute (alone, a few seconds).
constexpr std::chrono::seconds kDumpWait{120};

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// A loop that keeps coming round for `seconds`, as the main loop does between stalls.
void RunLoop(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    launcher::MarkMainLoopAlive();
    larkmoor::os::NoteWindowEventsTaken();
    Sleep(0.05);
  }
}

class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(launcher::TheRunLog().Start(temp_.path(), {}));
    launcher::SetMainLoopBlocked(false);
    RunLoop(0.1);
  }
  void TearDown() override { launcher::StopWatchdog(); }

  // Keeps the loop coming round until the log has `count` lines (a dump under Wine takes
  // seconds, and the watchdog writes its lines after it).
  void RunLoopUntilLines(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kDumpWait;
    do {
      RunLoop(0.6);
    } while (Lines().size() < count && std::chrono::steady_clock::now() < deadline);
  }

  fs::path Logs() const { return temp_.path() / "logs"; }
  std::vector<std::string> Lines() const { return LogMessages(Logs() / "launcher_001.log"); }
  bool DumpWritten(const char* kind) const {
    return fs::exists(Logs() / (std::string("launcher_001_") + kind + ".dmp"));
  }

  TempFolder temp_;
};

TEST_F(WatchdogTest, AStallWritesOneDumpAndASecondStallOnlyItsLine) {
  launcher::StartWatchdog(nullptr);
  Sleep(3.2);  // the loop stands still
  RunLoopUntilLines(3);
  // About 3.2 s; under Wine the dump itself takes seconds, during which the loop runs on.
#if defined(_WIN32)
  const char* again = "watchdog: the main loop came round again, after .+\\.. s";
#else
  const char* again = "watchdog: the main loop came round again, after 3\\.. s";
#endif
  EXPECT_THAT(Lines(),
              ElementsAre("watchdog: the main loop has not come round for 3 s; writing a dump",
                          "watchdog: launcher_001_stall.dmp written", MatchesRegex(again)));
  ASSERT_TRUE(DumpWritten("stall"));
#if defined(_WIN32)
  EXPECT_EQ(ReadFile(Logs() / "launcher_001_stall.dmp").substr(0, 4), "MDMP");
#else
  EXPECT_THAT(ReadFile(Logs() / "launcher_001_stall.dmp"), StartsWith("Larkmoor Launcher dump 1"));
#endif
  std::error_code removed;
  fs::remove(Logs() / "launcher_001_stall.dmp", removed);
  ASSERT_FALSE(removed) << removed.message();

  Sleep(3.2);
  RunLoopUntilLines(5);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "watchdog: the main loop has not come round for 3 s");
  EXPECT_THAT(lines[4], StartsWith("watchdog: the main loop came round again, after "));
  EXPECT_FALSE(DumpWritten("stall"));
}

TEST_F(WatchdogTest, ALoopBlockedByABoxOrTheGameIsNoStall) {
  launcher::StartWatchdog(nullptr);
  launcher::SetMainLoopBlocked(true);
  Sleep(5.0);
  launcher::SetMainLoopBlocked(false);
  launcher::MarkMainLoopAlive();
  RunLoop(1.0);
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(WatchdogTest, ClosingFor11SecondsWritesOneDump) {
  launcher::StartWatchdog(nullptr);
  launcher::MarkClosing();
  Sleep(11.0);
  // The check runs every half second; on a loaded machine it may come a little later.
  for (int i = 0; i < 100 && Lines().size() < 2; ++i) Sleep(0.1);
  launcher::StopWatchdog();
  EXPECT_THAT(Lines(), ElementsAre("watchdog: still closing after 10 s; writing "
                                   "launcher_001_closing.dmp",
                                   "watchdog: dump written"));
  EXPECT_TRUE(DumpWritten("closing"));
}

TEST_F(WatchdogTest, ClosingFor9SecondsWritesNone) {
  launcher::StartWatchdog(nullptr);
  launcher::MarkClosing();
  Sleep(9.0);
  launcher::StopWatchdog();
  EXPECT_THAT(Lines(), IsEmpty());
  EXPECT_FALSE(DumpWritten("closing"));
}

TEST_F(WatchdogTest, AWindowNotTakingItsEventsFor12SecondsIsAHang) {
#if defined(_WIN32)
  // A real window of this thread, which the system watches: hidden, so that it takes no focus
  // from the windows of tests running beside this one.
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* sdl_window = SDL_CreateWindow("hang test", 200, 100, SDL_WINDOW_HIDDEN);
  ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
  void* window = SDL_GetPointerProperty(SDL_GetWindowProperties(sdl_window),
                                        SDL_PROP_WINDOW_WIN32_HWND_POINTER, nullptr);
  ASSERT_NE(window, nullptr);
  SDL_PumpEvents();
  launcher::StartWatchdog(window);
#else
  int window_stand_in = 0;  // any non-null value stands for the window on Linux
  launcher::StartWatchdog(&window_stand_in);
#endif
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  while (std::chrono::steady_clock::now() < until) {
    launcher::MarkMainLoopAlive();  // the loop comes round but takes no events
    Sleep(0.05);
  }
  const auto deadline = std::chrono::steady_clock::now() + kDumpWait;
  while (Lines().size() < 4 && std::chrono::steady_clock::now() < deadline) {
#if defined(_WIN32)
    SDL_PumpEvents();
#endif
    RunLoop(0.2);
  }
  const auto lines = Lines();
#if defined(_WIN32)
  SDL_DestroyWindow(sdl_window);
  SDL_Quit();
  // Under Wine the dump takes seconds, and the watchdog sees the answer only after it.
  const char* again = "watchdog: the window answers again, after about .+\\.. s";
#else
  const char* again = "watchdog: the window answers again, after about 1.\\.. s";
#endif
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0],
            "watchdog: the window stopped answering Windows (5 s without taking its messages)");
  EXPECT_EQ(lines[1], "watchdog: not answering for 10 s; writing launcher_001_hang.dmp");
  EXPECT_EQ(lines[2], "watchdog: dump written");
  EXPECT_THAT(lines[3], MatchesRegex(again));
  EXPECT_TRUE(DumpWritten("hang"));
}

TEST(CrashTest, ACrashLeavesItsLineAndADump) {
  TempFolder temp;
  larkmoor::os::ChildProcessOptions options;
  options.environment = {{"LARKMOOR_PROBE_FOLDER", larkmoor::os::PathToUtf8(temp.path())}};
  auto probe = larkmoor::os::ChildProcess::Start(
      larkmoor::os::PathFromUtf8(LARKMOOR_CRASH_PROBE_PATH), {}, options);
  ASSERT_NE(probe, nullptr);
  std::uint32_t code = 0;
  ASSERT_TRUE(probe->Wait(kDumpWait, &code));
  EXPECT_NE(code, 0u);
  const fs::path logs = temp.path() / "logs";
  const auto lines = LogMessages(logs / "launcher_001.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "about to crash");
  EXPECT_THAT(lines[1], MatchesRegex("crashed: exception 0x.+ at 0x.+; writing "
                                     "launcher_001_crash\\.dmp"));
  const std::string dump = ReadFile(logs / "launcher_001_crash.dmp");
#if defined(_WIN32)
  EXPECT_THAT(lines[1], HasSubstr("exception 0xC0000005"));
  EXPECT_EQ(dump.substr(0, 4), "MDMP");
#else
  EXPECT_THAT(lines[1], HasSubstr("exception 0x0000000B"));  // SIGSEGV
  EXPECT_THAT(dump, StartsWith("Larkmoor Launcher dump 1"));
  EXPECT_THAT(dump, HasSubstr("SIGSEGV"));
  EXPECT_THAT(dump, ::testing::ContainsRegex("#0 0x.+ "));
#endif
}

}  // namespace
