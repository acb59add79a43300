// The recycle bin on Linux: the freedesktop.org trash in the data home, or the trash in the top
// folder of another file system.
#include <gtest/gtest.h>

#ifndef _WIN32  // the Windows recycle bin is the shell's; these check the freedesktop one
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/os/trash.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The data home and the items to recycle both lie under base_, so they share a file system and the
// trash in the data home is the one used.
class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::current_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(base_);
    fs::create_directories(base_);
    setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
};

TEST_F(TrashTest, MovesFoldersAndFilesWithTheirInfo) {
  Write(base_ / "work" / "my folder \xC3\xA9" / "inside" / "f", "F");
  std::string error;
  ASSERT_TRUE(
      larkmoor::os::SystemRecycleBin().Recycle(base_ / "work" / "my folder \xC3\xA9", error))
      << error;
  const fs::path trash = base_ / "data" / "Trash";
  EXPECT_FALSE(fs::exists(base_ / "work" / "my folder \xC3\xA9"));
  EXPECT_EQ(Read(trash / "files" / "my folder \xC3\xA9" / "inside" / "f"), "F");
  const std::string info = Read(trash / "info" / "my folder \xC3\xA9.trashinfo");
  // The path is stored percent-encoded byte by byte: a space becomes %20 and the two UTF-8 bytes
  // C3 A9 become %C3%A9, while slashes stay.
  const std::string head =
      "[Trash Info]\nPath=" + (base_ / "work").string() + "/my%20folder%20%C3%A9\nDeletionDate=";
  // This must stop the test on a mismatch, since the substr below throws when info is shorter than
  // head.
  ASSERT_EQ(info.substr(0, head.size()), head) << info;
  const std::string date = info.substr(head.size());  // e.g. 2026-12-19T04:30:00 and LF
  ASSERT_EQ(date.size(), 20u) << info;
  for (std::size_t i = 0; i < 19; ++i) {
    // Builds the expected character for each position: dashes at 4 and 7, T at 10, colons at 13
    // and 16. A '0' here stands for any digit.
    const char expected = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
    if (expected == '0') {
      EXPECT_TRUE(date[i] >= '0' && date[i] <= '9') << date;
    } else {
      EXPECT_EQ(date[i], expected) << date;
    }
  }
  EXPECT_EQ(date.back(), '\n');
  struct stat st {};
  ASSERT_EQ(::stat((trash / "files").c_str(), &st), 0);
  // The trash folder is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The same name again gets a name of its own; a plain file works too.
  Write(base_ / "work" / "my folder \xC3\xA9", "a file now");
  ASSERT_TRUE(
      larkmoor::os::SystemRecycleBin().Recycle(base_ / "work" / "my folder \xC3\xA9", error));
  // The second item gets the suffix .2, and its info file carries the same suffix so that the two
  // still match.
  EXPECT_EQ(Read(trash / "files" / "my folder \xC3\xA9.2"), "a file now");
  EXPECT_TRUE(fs::exists(trash / "info" / "my folder \xC3\xA9.2.trashinfo"));
}

TEST_F(TrashTest, FailsWithoutDeletingWhenNoTrashCanTakeIt) {
  std::string error;
  EXPECT_FALSE(larkmoor::os::SystemRecycleBin().Recycle(base_ / "missing", error));
  EXPECT_FALSE(error.empty());

  // A plain file named files blocks the folder that recycled items would move into, so this trash
  // cannot take anything.
  Write(base_ / "data" / "Trash" / "files", "a file where the folder belongs");
  Write(base_ / "keep" / "f", "F");
  // Cleared so that the check below sees the message of the next call and not the one left by the
  // missing item.
  error.clear();
  EXPECT_FALSE(larkmoor::os::SystemRecycleBin().Recycle(base_ / "keep", error));
  EXPECT_NE(error.find((base_ / "keep").string()), std::string::npos) << error;
  EXPECT_EQ(Read(base_ / "keep" / "f"), "F");
  // No info file is left behind for an item that was not moved.
  EXPECT_FALSE(fs::exists(base_ / "data" / "Trash" / "info" / "keep.trashinfo"));
}

TEST_F(TrashTest, OtherFileSystemsUseTheirTopFolderTrash) {
  const fs::path shm = "/dev/shm";
  struct stat shm_st {
  }, work_st{};
  // Equal device numbers mean both folders are on one file system, where the trash of the data
  // home would be used instead.
  if (::stat(shm.c_str(), &shm_st) != 0 || ::stat(base_.c_str(), &work_st) != 0 ||
      shm_st.st_dev == work_st.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // The process id keeps test programs that run at the same time from sharing a folder in
  // /dev/shm.
  const std::string name = "larkmoor_trash_test_" + std::to_string(::getpid());
  Write(shm / name / "f", "F");
  const fs::path top_trash = shm / (".Trash-" + std::to_string(::getuid()));
  // The user may already have a trash here. It is removed at the end only if this test brought it
  // into being.
  const bool had_trash = fs::exists(top_trash);
  std::string error;
  const bool recycled = larkmoor::os::SystemRecycleBin().Recycle(shm / name, error);
  // The results are read into strings and the files removed before the first assertion. A failed
  // ASSERT returns at once, and TearDown clears only base_, so anything in /dev/shm would stay
  // behind.
  const std::string moved = Read(top_trash / "files" / name / "f");
  const std::string info = Read(top_trash / "info" / (name + ".trashinfo"));
  fs::remove_all(top_trash / "files" / name);
  fs::remove(top_trash / "info" / (name + ".trashinfo"));
  fs::remove_all(shm / name);
  if (!had_trash) fs::remove_all(top_trash);
  ASSERT_TRUE(recycled) << error;
  EXPECT_EQ(moved, "F");
  EXPECT_NE(info.find("\nPath=" + name + "\n"), std::string::npos) << info;  // relative to top
}

}  // namespace

#endif  // _WIN32
