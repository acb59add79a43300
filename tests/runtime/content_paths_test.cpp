// The content devices a title mounts: which host file a guest path names, and which names are
// refused so that a title's text can never reach outside its own folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/content.h"

namespace {

namespace fs = std::filesystem;
using rex::system::xam::ContentManager;

TEST(ContentPaths, GuestPathsResolveOnlyOnMountedDevicesAndPlainNames) {
  ContentManager content(nullptr, fs::path("root"));
  // The test creates neither folder: resolving a path only has to build a host path.
  content.Mount("save", fs::path("root") / "item");
  struct Row {
    std::string guest_path;
    std::optional<fs::path> expected;
  };
  const fs::path item = fs::path("root") / "item";
  // The device name matches in any letter case and must be followed by a colon and a backslash.
  // After that, each part has to be a plain name: empty parts, dots, slashes and colons are
  // refused. Even a\..\b is refused, although it would end up inside the device.
  const std::vector<Row> rows = {
      {"save:\\progress.dat", item / "progress.dat"},
      {"SAVE:\\a\\b.bin", item / "a" / "b.bin"},
      {"save:\\..\\escape", std::nullopt},
      {"save:\\a\\..\\b", std::nullopt},
      {"save:\\.", std::nullopt},
      {"save:\\a/b", std::nullopt},
      {"save:\\c:x", std::nullopt},
      {"save:\\", std::nullopt},
      {"save:\\a\\\\b", std::nullopt},
      {"save:progress.dat", std::nullopt},
      {"other:\\progress.dat", std::nullopt},
      {"progress.dat", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.guest_path);
    EXPECT_EQ(content.ResolvePath(row.guest_path), row.expected);
  }
  // Unmounting ignores letter case too, and a second unmount reports false because the device is
  // gone.
  EXPECT_TRUE(content.Unmount("Save"));
  EXPECT_EQ(content.ResolvePath("save:\\progress.dat"), std::nullopt);
  EXPECT_FALSE(content.Unmount("save"));
}

TEST(ContentPaths, SavedGamesLieInTheGuestProfileFolder) {
  ContentManager content(nullptr, fs::path("user"));
  EXPECT_EQ(content.SaveFolder(0x5A3C17E2), fs::path("user") / "B13EBABEBABEBABE" / "5A3C17E2");
  // The title and the content type become folder names of eight hex digits. Type 1 lies under the
  // profile's folder, while type 2 lies under the all-zero one.
  EXPECT_EQ(content.ItemFolder(0x5A3C17E2, 1, "slot"),
            fs::path("user") / "B13EBABEBABEBABE" / "5A3C17E2" / "00000001" / "slot");
  EXPECT_EQ(content.ItemFolder(0x5A3C17E2, 2, "dlc"),
            fs::path("user") / "0000000000000000" / "5A3C17E2" / "00000002" / "dlc");
  // An item name is one folder, so a separator that would be fine in a guest path is refused here.
  for (const char* name : {"", "..", "a\\b", "a/b", "c:"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(content.ItemFolder(0x5A3C17E2, 1, name), std::nullopt);
  }
}

}  // namespace
