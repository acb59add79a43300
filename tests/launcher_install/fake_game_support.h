#pragma once
// A game folder for the tests that run the main program: the stand-in program copied in under
// the main program's file name, the commands it is to follow and the arguments it recorded.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/program_files.h"
#include "test_support.h"

namespace install_test {

class FakeGameFolder {
 public:
  explicit FakeGameFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(LARKMOOR_FAKE_GAME, folder_ / larkmoor::os::GameProgramFileName(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  const std::filesystem::path& path() const { return folder_; }

  void SetCommands(const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    WriteFile(folder_ / "fake_game.txt", text);
  }

  // The arguments of each run, in order.
  std::vector<std::vector<std::string>> Runs() const {
    std::vector<std::vector<std::string>> runs;
    const std::string text = ReadFile(folder_ / "fake_game_args.txt");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      if (line == "run") {
        runs.emplace_back();
      } else if (line.rfind("arg:", 0) == 0 && !runs.empty()) {
        runs.back().push_back(line.substr(4));
      }
      start = end + 1;
    }
    return runs;
  }

  // Waits until a hanging run has shown that it is alive.
  void WaitUntilHanging() const {
    while (!std::filesystem::exists(folder_ / "fake_game_alive.txt")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace install_test
