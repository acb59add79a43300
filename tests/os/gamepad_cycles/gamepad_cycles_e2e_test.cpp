// SDL's gamepads started through the OS layer and stopped again, again and again, by several
// programs at once beside busy threads. Each must make all its cycles, keep XInput loaded after
// every stop (Windows) and end with exit code 0. A crash after such a stop showed only now and
// then, under load, so one cycle proves little.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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
#include "platform/os/process_image.h"
#include "tests/support/busy_threads.h"
#include "tests/support/own_error_output.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPrograms = 8;
constexpr int kCycles = 100;
// A program that takes longer has hung (under Wine a crash can leave it waiting).
constexpr auto kRunLimit = std::chrono::seconds(120);

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

fs::path HelperPath() {
  fs::path helper = larkmoor::os::ExecutablePath().parent_path() / "os_child_helper";
#if defined(_WIN32)
  helper += ".exe";
#endif
  return helper;
}

// One program's cycles, its output in `output` (none when empty). Empty when it did all of
// them, else what went wrong with its output.
std::string RunCycles(int cycles, const fs::path& output) {
  larkmoor::os::ChildProcessOptions options;
  options.output_file = output;
  const std::vector<std::string> arguments = {"gamepads", std::to_string(cycles)};
  std::string error;
  auto child = larkmoor::os::ChildProcess::Start(HelperPath(), arguments, options, &error);
  if (!child) return "could not start: " + error;
  std::uint32_t exit_code = 0;
  const bool ended = child->Wait(kRunLimit, &exit_code);
  if (!ended) {
    child->Terminate(1);
    child->Wait(std::nullopt);
  }
  const std::string text = output.empty() ? std::string() : ReadFile(output);
  std::string problem;
  if (!ended) {
    problem = "did not end";
  } else if (exit_code != 0) {
    std::ostringstream code;
    code << "ended with exit code 0x" << std::hex << exit_code;
    problem = code.str();
  } else if (!output.empty() &&
             text.find("cycles " + std::to_string(cycles)) == std::string::npos) {
    problem = "did not make its cycles";
  }
  return problem.empty() ? problem : problem + "\n" + text;
}

class GamepadCycles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(HelperPath())) << HelperPath();
    folder_ = larkmoor_test::TestTempFolderPath("larkmoor_gamepad_cycles_");
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path folder_;
};

TEST_F(GamepadCycles, SeveralProgramsAtOnceUnderLoadKeepXInputAndNeverCrash) {
  const larkmoor_test::OwnErrorOutput own_error_output;
  // Under Wine the first program of a session may start Wine's own helper processes, which keep
  // the output handles they inherited from it: the first run writes to the null device, so that
  // no output file of this test stays open (and its folder can be removed).
  EXPECT_EQ(RunCycles(1, {}), "") << "the first run";

  std::mutex mutex;
  std::vector<std::string> failures;
  {
    // As many as the machine has processors: with the programs beside them there are more
    // threads that want to run than processors.
    larkmoor_test::BusyThreads busy(std::max(2u, std::thread::hardware_concurrency()));
    std::vector<std::thread> programs;
    for (int program = 0; program < kPrograms; ++program) {
      programs.emplace_back([&, program] {
        const std::string name = "program " + std::to_string(program);
        const std::string problem =
            RunCycles(kCycles, folder_ / ("program" + std::to_string(program) + ".txt"));
        std::lock_guard lock(mutex);
        std::cout << "[gamepad cycles] " << name << ": "
                  << (problem.empty() ? "ok" : problem.substr(0, problem.find('\n'))) << std::endl;
        if (!problem.empty()) failures.push_back(name + ": " + problem);
      });
    }
    for (std::thread& program : programs) program.join();
  }
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  for (const std::string& report : own_error_output.CrashReports()) {
    ADD_FAILURE() << "a program crashed: " << report;
  }
}

}  // namespace
