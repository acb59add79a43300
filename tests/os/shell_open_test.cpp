// Opening a link or folder with the user's default program. On Linux a stand-in xdg-open in
// the test's own folder records the argument it was given: one argument, passed literally.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/os/shell_open.h"
#include "tests/support/temp_folder.h"

#if !defined(_WIN32)
namespace {

// Each test may replace PATH for the whole process, so the fixture saves it before and restores it
// after. The folder is emptied first in case an earlier run left files there.
class ShellOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = larkmoor_test::TestTempFolderPath("larkmoor_os_shell_open_");
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
  std::string old_path_;
};

// Polls for up to about five seconds (500 tries, 10 ms apart), because the opened program runs on
// its own after ShellOpen returns. Gives an empty string when time runs out.
std::string WaitForFile(const std::filesystem::path& file) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The shell creates the file before printf fills it, so the final newline is the sign that the
    // record is complete.
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace

TEST_F(ShellOpenTest, PassesTheTargetAsOneLiteralArgument) {
  const auto record = folder_ / "record.txt";
  const auto fake = folder_ / "xdg-open";
  std::ofstream(fake) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > '" << record.string()
                      << "'\n";
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  setenv("PATH", folder_.c_str(), 1);
  const std::string target = "https://example.org/a b?x=1;touch pwned&y=$(id)";
  EXPECT_GT(larkmoor::os::ShellOpen(target), 32);
  // The 1 is the argument count. The space, semicolon and $(id) arrive unchanged, so no shell has
  // split or expanded the target.
  EXPECT_EQ(WaitForFile(record), "1|" + target + "\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "pwned"));
}

TEST_F(ShellOpenTest, WithoutXdgOpenNothingStarts) {
  setenv("PATH", folder_.c_str(), 1);
  EXPECT_EQ(larkmoor::os::ShellOpen("https://example.org/"), 0);
  EXPECT_EQ(larkmoor::os::ShellOpen(""), 0);
}
#endif
