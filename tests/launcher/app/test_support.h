#pragma once
// Helpers shared by the launcher frame's tests: a temp folder per test, file reading and the
// lines of a run log.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace launcher_test {

// A fresh folder under the system's temp folder, removed when the test ends.
class TempFolder {
 public:
  TempFolder() {
    path_ = larkmoor_test::TestTempFolderPath("larkmoor_launcher_app_");
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The messages of a run log's lines, without their "[time] [t<id>] " prefixes.
inline std::vector<std::string> LogMessages(const std::filesystem::path& file) {
  std::vector<std::string> messages;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const size_t tag = line.find("] [t");
    const size_t end = tag == std::string::npos ? tag : line.find("] ", tag + 2);
    messages.push_back(line.substr(0, 1) == "[" && end != std::string::npos ? line.substr(end + 2)
                                                                            : line);
  }
  return messages;
}

}  // namespace launcher_test
