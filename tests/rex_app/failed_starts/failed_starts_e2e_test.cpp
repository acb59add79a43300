// Failed starts of the built LarkmoorRecomp, again and again: several at once in program folders
// of their own, with busy threads beside them. Every one must end with exit code 1 and its
// failure logged. A crash on the program's way out after such a start showed only now and then,
// under load, so one start proves little: this runs a few dozen within about a minute.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/os/child_process.h"
#include "tests/support/busy_threads.h"
#include "tests/support/own_error_output.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Slots of starts that run at once, each one start after another.
constexpr int kSlots = 8;
// Each slot stops starting new runs after this time or this many starts, whichever comes first.
constexpr auto kStartTime = std::chrono::seconds(40);
constexpr int kMaxStartsPerSlot = 6;
// A run that takes longer has hung. Under Wine a crash on the way out starts Wine's debugger,
// which at times keeps the program from ending; when it does not, the exit code stays the one
// already set, and only Wine's report of the crash tells (see OwnErrorOutput).
constexpr auto kRunLimit = std::chrono::seconds(90);

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A hard link where the file system takes one, else a copy: eight program folders stay cheap.
void PlaceFile(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_hard_link(from, to, error);
  if (error) fs::copy_file(from, to);
}

class FailedStarts : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = larkmoor_test::TestTempFolderPath("larkmoor_failed_starts_");
    fs::remove_all(root_);
    // A game folder whose default.xex is no image: the start fails once the runtime with its
    // audio, input and window is up, and the program takes all of that down again.
    game_ = root_ / "bad_xex";
    fs::create_directories(game_);
    std::ofstream(game_ / "default.xex", std::ios::binary) << "XEX2 but not really";
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(root_, error);
  }

  // A program folder: the program writes its log and user data beside itself.
  fs::path MakeProgramFolder(const std::string& name) const {
    const fs::path folder = root_ / name;
    fs::create_directories(folder);
    PlaceFile(LARKMOOR_PROGRAM_PATH, folder / ProgramFile());
    PlaceFile(LARKMOOR_GPU_PLUGIN_PATH, folder / fs::path(LARKMOOR_GPU_PLUGIN_PATH).filename());
    return folder;
  }
  static fs::path ProgramFile() { return fs::path(LARKMOOR_PROGRAM_PATH).filename(); }

  // One failed start in `folder`, its output in output.txt there or, with `keep_output` false, in
  // the null device. Empty when it ended as it should, else what went wrong with its output.
  std::string StartOnce(const fs::path& folder, bool keep_output = true) const {
    larkmoor::os::ChildProcessOptions options;
    options.working_folder = folder;
    if (keep_output) options.output_file = folder / "output.txt";
    options.environment = {{"SDL_AUDIO_DRIVER", "dummy"},
                           {"TOVRENZ_RECOMPS_DIR", (root_ / "store").string()}};
    const std::vector<std::string> arguments = {"--game_data_root=" + game_.string(),
                                                "--show_message_boxes=false"};
    std::string error;
    auto child =
        larkmoor::os::ChildProcess::Start(folder / ProgramFile(), arguments, options, &error);
    if (!child) return "could not start: " + error;
    std::uint32_t exit_code = 0;
    const bool ended = child->Wait(kRunLimit, &exit_code);
    if (!ended) {
      child->Terminate(1);
      child->Wait(std::nullopt);
    }
    const std::string output =
        keep_output ? ReadFile(folder / "output.txt") + ReadFile(folder / "logs" / "larkmoor.log")
                    : std::string();
    std::string problem;
    if (!ended) {
      problem = "did not end";
    } else if (exit_code != 1) {
      problem = "ended with exit code " + std::to_string(exit_code);
    } else if (keep_output &&
               output.find("Failed to load XEX (game:\\default.xex): ") == std::string::npos) {
      problem = "did not log its failure";
    }
    return problem.empty() ? problem : problem + "\n" + output;
  }

  fs::path root_;
  fs::path game_;
};

TEST_F(FailedStarts, EveryFailedStartEndsWithExitCodeOneSeveralAtOnceUnderLoad) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (Xvfb)";
  std::vector<fs::path> folders;
  for (int slot = 0; slot < kSlots; ++slot) {
    folders.push_back(MakeProgramFolder("slot" + std::to_string(slot)));
  }
  const larkmoor_test::OwnErrorOutput own_error_output;
  // Under Wine the first window of a Wine session starts Wine's desktop process, which keeps the
  // output handles it inherited from that program for as long as it runs: a first start writes
  // to the null device, so that no output file of this test stays open (and the test's folder
  // can be removed).
  EXPECT_EQ(StartOnce(folders[0], /*keep_output=*/false), "") << "the first start";

  std::mutex mutex;
  std::vector<std::string> failures;
  std::atomic<int> starts{0};
  const auto start_end = std::chrono::steady_clock::now() + kStartTime;
  {
    // As many as the machine has processors: with the starts beside them there are more threads
    // that want to run than processors, so the system switches threads at any point.
    larkmoor_test::BusyThreads busy(std::max(2u, std::thread::hardware_concurrency()));
    std::vector<std::thread> slots;
    for (const fs::path& folder : folders) {
      slots.emplace_back([&, folder] {
        for (int run = 0;
             run < kMaxStartsPerSlot && (run == 0 || std::chrono::steady_clock::now() < start_end);
             ++run) {
          const auto started = std::chrono::steady_clock::now();
          const std::string problem = StartOnce(folder);
          ++starts;
          const std::string name = folder.filename().string() + " run " + std::to_string(run);
          const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - started);
          std::lock_guard lock(mutex);
          // One line per run as it ends, so that a run that hangs the test shows where.
          std::cout << "[failed starts] " << name << ": "
                    << (problem.empty() ? "ok" : problem.substr(0, problem.find('\n'))) << " after "
                    << took.count() << " ms" << std::endl;
          if (!problem.empty()) failures.push_back(name + ": " + problem);
        }
      });
    }
    for (std::thread& slot : slots) slot.join();
  }
  std::cout << "[failed starts] " << starts.load() << " starts in " << kSlots << " slots"
            << std::endl;
  EXPECT_GE(starts.load(), kSlots);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  for (const std::string& line : own_error_output.CrashReports()) {
    ADD_FAILURE() << "a start crashed: " << line;
  }
}

}  // namespace
