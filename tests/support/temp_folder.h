#pragma once
// The path of a test's own folder under the system's temp folder: the prefix, the running
// test's suite and name, and this process's id. With the id, the same test run by two builds
// at once (two checkouts, or a lane and its sanitizer tree) never shares the folder, nor
// deletes the one the other is using.

#include <gtest/gtest.h>

#include <cctype>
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
#if defined(_WIN32)
  const unsigned long process = static_cast<unsigned long>(_getpid());
#else
  const unsigned long process = static_cast<unsigned long>(getpid());
#endif
  return std::filesystem::temp_directory_path() /
         (std::string(prefix) + name + "_" + std::to_string(process));
}

}  // namespace larkmoor_test
