// The built launcher's first start with an empty profile store: the create-profile dialog
// opens over the home page, the launcher waits idle behind it, and Enter in the dialog's name
// field (which has the keyboard) makes the profile from the prefilled account name without
// starting the game.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher_run_fixture.h"
#include "platform/os/synthetic_input.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::LauncherRunTest;
using ::testing::Contains;
using ::testing::StartsWith;

// The profile folders of the store at `root`.
int ProfileFolders(const fs::path& root) {
  int count = 0;
  std::error_code ec;
  for (fs::directory_iterator it(root / "profiles", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    count += fs::is_regular_file(it->path() / "profile.toml");
  }
  return count;
}

TEST_F(LauncherRunTest, TheFirstStartIdlesBehindTheCreateDialogAndEnterMakesTheProfile) {
  // The store's root exists and holds nothing.
  const fs::path root = temp_.path() / "profiles";
  fs::remove_all(root);
  fs::create_directories(root);
  // The smallest window: the software renderers here draw it fast enough that a launcher
  // drawing all the time passes 300 frames in 10 s.
  launcher_test::WriteFile(
      install_ / "larkmoor_options.toml",
      "launcher_ui_fullscreen = false\nlauncher_ui_width = 1000\nlauncher_ui_height = 600\n");
  auto launcher = StartLauncher({{"SteamDeck", ""}, {"SteamGamepadUI", ""}}, {});
  ASSERT_NE(launcher, nullptr);
  ASSERT_TRUE(WaitForLine("page: Play")) << ::testing::PrintToString(Lines());
  // A busy launcher says so after each 10 s of drawing all the time; an idle one draws about
  // four frames a second and says nothing. Two of its 10 s windows end in the 22 s.
  std::this_thread::sleep_for(std::chrono::seconds(22));
  EXPECT_THAT(Lines(), ::testing::Not(Contains(StartsWith("drawing all the time"))))
      << ::testing::PrintToString(Lines());
  EXPECT_EQ(ProfileFolders(root), 0);

  ASSERT_TRUE(larkmoor::os::PressSyntheticKey(larkmoor::os::SyntheticKey::kEnter));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The profile's file is written first, the store's index with the current profile last.
  while ((ProfileFolders(root) == 0 || !fs::is_regular_file(root / "store.toml")) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(ProfileFolders(root), 1) << "Enter in the name field made the profile";
  EXPECT_TRUE(fs::is_regular_file(root / "store.toml"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(larkmoor::os::PressSyntheticKey(larkmoor::os::SyntheticKey::kEscape));
  EXPECT_EQ(End(*launcher), 0u) << "Escape on the home page closes it";
  EXPECT_THAT(Lines(), ::testing::Not(Contains(StartsWith("Play: starting "))))
      << "the Enter that made the profile started no game";
}

}  // namespace
