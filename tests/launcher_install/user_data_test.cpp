// Where the user data root of an installation lies, and the content folders below it.
#include "launcher/install/user_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/os/known_folders.h"
#include "test_support.h"

namespace {

using install_test::TempFolder;

TEST(UserDataRoot, AWritableGameFolderKeepsItsUserdata) {
  TempFolder temp;
  const auto game = temp.path() / "game";
  EXPECT_EQ(launcher::UserDataRoot(game), game / "userdata");
  // Asking for the root also creates the folder, and the probe file used to test it must not stay
  // behind.
  EXPECT_TRUE(std::filesystem::is_directory(game / "userdata"));
  EXPECT_FALSE(std::filesystem::exists(game / "userdata" / ".write_test"));
  // A probe file left by an interrupted run is overwritten and removed.
  install_test::WriteFile(game / "userdata" / ".write_test", "left over");
  EXPECT_EQ(launcher::UserDataRoot(game), game / "userdata");
  EXPECT_FALSE(std::filesystem::exists(game / "userdata" / ".write_test"));
}

TEST(UserDataRoot, FallsBackToTheDocumentsFolder) {
  TempFolder temp;
  const auto game = temp.path() / "game";
  // A file where the folder should be: nothing can be created below it.
  install_test::WriteFile(game / "userdata", "not a folder");
  const auto documents = larkmoor::os::DocumentsFolder();
  // With an empty path the comparisons below would be about relative paths, so the test stops
  // here.
  ASSERT_FALSE(documents.empty());
  // This is the user's real documents folder, which may already hold "larkmoor". The test
  // therefore compares the state before and after instead of expecting it to be absent.
  const bool existed = std::filesystem::exists(documents / "larkmoor");
  EXPECT_EQ(launcher::UserDataRoot(game), documents / "larkmoor");
  EXPECT_EQ(std::filesystem::exists(documents / "larkmoor"), existed);  // not created
  EXPECT_EQ(launcher::InstalledContentFolder(game),
            documents / "larkmoor" / "0000000000000000" / "5A3C17E2" / "00000002");
}

TEST(UserDataRoot, ContentFolders) {
  TempFolder temp;
  const auto game = temp.path();
  EXPECT_EQ(launcher::TitleIdText(), "5A3C17E2");
  EXPECT_EQ(launcher::InstalledContentFolder(game),
            game / "userdata" / "0000000000000000" / "5A3C17E2" / "00000002");
  EXPECT_EQ(
      launcher::InstalledHeaderFile(game, "pack"),
      game / "userdata" / "0000000000000000" / "5A3C17E2" / "Headers" / "00000002" / "pack.header");
  // The ending is appended to the whole name and does not replace ".bin".
  EXPECT_EQ(launcher::InstalledHeaderFile(game, "ABC.bin").filename(), "ABC.bin.header");
  // Composing the content paths creates no folders below the user data root.
  EXPECT_FALSE(std::filesystem::exists(game / "userdata" / "0000000000000000"));
}

TEST(UserDataRoot, ProbesOnManyThreadsNeverFallBack) {
  TempFolder temp;
  const auto game = temp.path() / "game";
  // Worker threads only count here; the result is judged once, after all of them have been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        // The 1600 calls share one folder, which does not exist at first, and one probe file name.
        // If one probe's cleanup made another fail, that call would return the documents folder
        // and be counted.
        if (launcher::UserDataRoot(game) != game / "userdata") ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(game / "userdata" / ".write_test"));
}

}  // namespace
