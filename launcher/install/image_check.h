#pragma once
// Where the title's files are and whether they are installed, and the check of a disc image the
// user chose: its volume, its top-level default.xex, that executable's title id and CRC-32.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/install/disc_image.h"

namespace launcher {

inline constexpr uint32_t kTitleId = 0x5A3C17E2;

// The CRC-32 of the supported title's default.xex, set when the launcher is built.
uint32_t ExpectedXexCrc32();
// The build's development game data folder (its sample assets), used only when the launcher runs
// from inside its parent folder; empty when the build names none.
std::filesystem::path DevelopmentGameDataFolder();

struct IsoCheck {
  enum Verdict : int {
    Valid = 0,
    Unreadable = 1,
    NotXbox360Disc = 2,
    NoDefaultXex = 3,
    WrongGame = 4,
    UnsupportedVersion = 5,
  };
  int verdict = Unreadable;
  std::filesystem::path path;
  int64_t size = -1;
  IsoListing listing;
  uint32_t title_id = 0;
  uint32_t crc = 0;
};

// A folder's comparison key: absolute and canonical as far as it exists, "\" turned into "/",
// lower case, ending in "/"; empty when it cannot be made canonical.
std::wstring FolderKey(const std::filesystem::path& folder);

// The game data folder: `launcher_folder`/assets when it holds default.xex, else `development`
// when the launcher runs from inside that folder's parent and it holds default.xex; else empty.
std::filesystem::path GameDataRoot(const std::filesystem::path& launcher_folder);
std::filesystem::path GameDataRoot(const std::filesystem::path& launcher_folder,
                                   const std::filesystem::path& development);

// Whether the game counts as installed: a game data folder exists, or the launcher's command
// line (the whole text, 16 characters or more) names "--game_data_root" anywhere.
bool GameDataInstalled(const std::filesystem::path& launcher_folder,
                       std::wstring_view command_line);

// Examines a disc image; every problem ends as a verdict, nothing is thrown or logged.
IsoCheck CheckIso(std::filesystem::path image);

}  // namespace launcher
