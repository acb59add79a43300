// Tests that start the OS tests' helper program (os_child_helper, built beside the test
// program), each in a temp folder of its own named after the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/os/process_image.h"

class HelperProgramTest : public ::testing::Test {
 protected:
  explicit HelperProgramTest(std::string folder_prefix) : prefix_(std::move(folder_prefix)) {}

  void SetUp() override {
    namespace fs = std::filesystem;
    helper_ = larkmoor::os::ExecutablePath().parent_path() / "os_child_helper";
#if defined(_WIN32)
    helper_ += ".exe";
#endif
    ASSERT_TRUE(fs::exists(helper_)) << helper_;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    folder_ = fs::temp_directory_path() / (prefix_ + std::to_string(unit.random_seed()) + "_" +
                                           unit.current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path helper_;
  std::filesystem::path folder_;

 private:
  std::string prefix_;
};
