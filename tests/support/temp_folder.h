#pragma once
// The path of a test's own folder under the system's temp folder: the prefix, the running
// test's suite and name, and the id of the test program's process. With the id, the same test
// run by two builds at once (two checkouts, or a lane and its sanitizer tree) never shares the
// folder, nor deletes the one the other is using. A death test's child process, which runs the
// test again, inherits the id through the environment and finds its parent's folder.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace larkmoor_test {

inline std::filesystem::path TestTempFolderPath(std::string_view prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';  // parameterised names hold '/'
  }
  constexpr const char* kVariable = "LARKMOOR_TEST_PROCESS_ID";
  std::string process;
  if (const char* inherited = std::getenv(kVariable)) process = inherited;
  if (process.empty()) {
#if defined(_WIN32)
    process = std::to_string(_getpid());
    _putenv_s(kVariable, process.c_str());
#else
    process = std::to_string(getpid());
    setenv(kVariable, process.c_str(), 1);
#endif
  }
  return std::filesystem::temp_directory_path() / (std::string(prefix) + name + "_" + process);
}

}  // namespace larkmoor_test
