#pragma once
// The built launcher in a temp installation of its own: the program, the stand-in game, a game
// data file and a one-profile store, with the launcher's run log read line by line. Also
// xdotool, which the tests use where the launcher must get keys or a window must be closed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "../test_support.h"
#include "platform/os/child_process.h"
#include "platform/os/path_text.h"
#include "platform/os/program_files.h"
#include "profile_store/profile_store.h"

namespace launcher_test {

#if defined(_WIN32)
inline constexpr const char* kLauncherFile = "Larkmoor Launcher.exe";
#else
inline constexpr const char* kLauncherFile = "Larkmoor Launcher";
#endif

class LauncherRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(LARKMOOR_LAUNCHER_PATH)
    GTEST_SKIP() << "the launcher program is not built in this configuration";
#else
    install_ = temp_.path() / "install";
    std::filesystem::create_directories(install_ / "assets");
    WriteFile(install_ / "assets" / "default.xex", "XEX2");
    std::filesystem::copy_file(larkmoor::os::PathFromUtf8(LARKMOOR_LAUNCHER_PATH),
                               install_ / kLauncherFile);
    std::filesystem::copy_file(larkmoor::os::PathFromUtf8(LARKMOOR_FAKE_GAME_PATH), GamePath());
    // A profile store of the test's own with a current profile, so that no create dialog
    // holds the game back and nothing outside the temp folder is read.
    profile_store::Store store;
    store.root = temp_.path() / "profiles";
    ASSERT_NE(store.CreateProfile("Tester", "fox", 0, "test"), nullptr);
#endif
  }
  std::filesystem::path GamePath() const {
    return install_ / std::string(larkmoor::os::GameProgramFileName());
  }
  std::pair<std::string, std::string> StoreVariable() const {
    return {"TOVRENZ_RECOMPS_DIR", larkmoor::os::PathToUtf8(temp_.path() / "profiles")};
  }

  std::vector<std::string> Lines() const {
    return LogMessages(install_ / "logs" / "launcher_001.log");
  }
  // Waits until a log line starts with `start`; false after `seconds`.
  bool WaitForLine(const std::string& start, double seconds = 60) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      for (const std::string& line : Lines()) {
        if (line.rfind(start, 0) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // What the launcher started last wrote to stdout and stderr.
  std::filesystem::path OutputPath() const { return temp_.path() / "launcher_output.txt"; }

  // Starts the launcher from the installation with `environment` and the test's profile store;
  // error boxes are only logged unless `environment` says otherwise.
  std::shared_ptr<larkmoor::os::ChildProcess> StartLauncher(
      std::vector<std::pair<std::string, std::string>> environment,
      const std::vector<std::string>& arguments) {
    larkmoor::os::ChildProcessOptions options;
    options.working_folder = install_;
    options.environment = std::move(environment);
    const bool boxes_chosen = std::any_of(
        options.environment.begin(), options.environment.end(),
        [](const auto& variable) { return variable.first == "LARKMOOR_SHOW_MESSAGE_BOXES"; });
    if (!boxes_chosen) options.environment.push_back({"LARKMOOR_SHOW_MESSAGE_BOXES", "false"});
    options.environment.push_back(StoreVariable());
    options.output_file = OutputPath();
    std::string error;
    std::shared_ptr<larkmoor::os::ChildProcess> launcher =
        larkmoor::os::ChildProcess::Start(install_ / kLauncherFile, arguments, options, &error);
    EXPECT_NE(launcher, nullptr) << error;
    if (launcher) started_.push_back(launcher);
    return launcher;
  }
  // A launcher a failed test left running does not stay on the screen for the next test.
  void TearDown() override {
    for (const auto& launcher : started_) {
      if (!launcher->Wait(std::chrono::milliseconds(0))) {
        launcher->Terminate(1);
        launcher->Wait(std::chrono::seconds(10));
      }
    }
  }
  static std::uint32_t End(larkmoor::os::ChildProcess& launcher) {
    std::uint32_t code = 0;
    if (!launcher.Wait(std::chrono::seconds(30), &code)) {
      launcher.Terminate(1);
      ADD_FAILURE() << "the launcher did not end";
    }
    return code;
  }

  TempFolder temp_;
  std::filesystem::path install_;
  std::vector<std::shared_ptr<larkmoor::os::ChildProcess>> started_;
};

#if !defined(_WIN32)
// A display number that no X server has taken on this machine, for a server of a test's own.
// The search starts at a place of the process's own, so that tests of other processes looking
// at the same time are unlikely to choose the same one.
inline int FreeDisplayNumber() {
  const int first = static_cast<int>(getpid() % 100);
  for (int i = 0; i < 100; ++i) {
    const int n = 200 + (first + i) % 100;
    const std::string text = std::to_string(n);
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + text) &&
        !std::filesystem::exists("/tmp/.X" + text + "-lock")) {
      return n;
    }
  }
  return -1;
}
#endif

// Whether the tests can send input with xdotool on this machine.
inline bool HaveXdotool() {
#if defined(LARKMOOR_XDOTOOL_PATH)
  return true;
#else
  return false;
#endif
}

// Runs xdotool with `arguments` (its commands can be chained in one run, with "sleep" between
// them), its output going to `output` when that is not empty. On Linux: true when it ran and
// succeeded. Under Wine it runs as a Linux process that Wine starts but cannot wait for, and
// whose output Wine does not pass on: true when it started, and the caller waits for what the
// input does.
inline bool RunXdotool(const std::vector<std::string>& arguments,
                       const std::filesystem::path& output = {}) {
#if !defined(LARKMOOR_XDOTOOL_PATH)
  (void)arguments;
  (void)output;
  return false;
#else
  std::error_code ignored;
  if (!output.empty()) std::filesystem::remove(output, ignored);
  larkmoor::os::ChildProcessOptions options;
  options.output_file = output;
  std::string error;
  auto xdotool = larkmoor::os::ChildProcess::Start(
      larkmoor::os::PathFromUtf8(LARKMOOR_XDOTOOL_PATH), arguments, options, &error);
  if (!xdotool) {
    ADD_FAILURE() << error;
    return false;
  }
#if defined(_WIN32)
  return true;
#else
  std::uint32_t code = 1;
  return xdotool->Wait(std::chrono::seconds(30), &code) && code == 0;
#endif
#endif
}

}  // namespace launcher_test
