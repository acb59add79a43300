// The title's achievements as the launcher reads them: the list and icons that the main program
// writes into the user-data folder, the unlock times of an installation or of a profile, the
// title's picture, the windowless run of the main program that writes a missing list, and the
// date text of an unlock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/install/image_check.h"  // kTitleId, this launcher's title

namespace launcher {

// FILETIME of 1970-01-01 00:00:00 UTC.
inline constexpr std::uint64_t kFileTimeOf1970 = 116444736000000000ull;

struct Achievement {
  std::uint32_t id = 0;
  std::int32_t gamerscore = 0;
  std::uint32_t flags = 0;  // bit 3: the details may be shown while locked
  std::string label;
  std::string description;
  std::string unachieved_description;
  std::uint64_t unlock_time = 0;        // FILETIME; 0 locked, 1 unlocked at an unknown time
  std::vector<std::uint8_t> icon_rgba;  // RGBA, stride icon_width * 4; empty without an icon
  std::int32_t icon_width = 0;
  std::int32_t icon_height = 0;
};

struct AchievementList {
  std::vector<Achievement> achievements;
  std::int32_t unlocked_count = 0;
  std::int32_t unlocked_gamerscore = 0;
  std::int32_t total_gamerscore = 0;
};

struct TitleArt {
  std::vector<std::uint8_t> png;  // the picture file's bytes as read
  std::vector<std::uint8_t> rgba;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The language code of a launcher language id (the Xbox 360 numbering); "en" for unknown ids.
std::string_view LanguageCode(int language_id);

// <installation>/userdata/achievements, or <Documents>/larkmoor/achievements when only that one
// holds this title's list. `documents` empty: the Documents folder is not tried.
std::filesystem::path AchievementsFolder(const std::filesystem::path& installation);
std::filesystem::path AchievementsFolder(const std::filesystem::path& installation,
                                         const std::filesystem::path& documents);

// The list <TITLEID>.info.toml of `folder` with the texts of the language and the unlocks of
// `unlock_file`, each icon decoded. No value when the list is missing or has no achievements
// array. Never throws.
std::optional<AchievementList> ReadAchievements(const std::filesystem::path& folder,
                                                std::uint32_t title_id,
                                                const std::filesystem::path& unlock_file,
                                                int language_id);

// This title's list of an installation with the texts of the language: the unlocks come from
// the profile the installation uses, else from <TITLEID>.toml beside the list.
std::optional<AchievementList> ReadAchievementsForGame(const std::filesystem::path& installation,
                                                       int language_id);
// The same for an installation whose user-data folder is already known.
std::optional<AchievementList> ReadAchievementsForUserData(
    const std::filesystem::path& installation, const std::filesystem::path& user_data_root,
    int language_id);

// The title's picture: the picture the content package <game data root>/nxeart carries, else
// <achievements folder>/<TITLEID>/title.png; no value when neither gives a picture that decodes
// (a package picture that does not decode is not replaced).
std::optional<TitleArt> ReadTitleArt(const std::filesystem::path& installation);
// The same from what the package reader found (`package_png`, empty: nothing).
std::optional<TitleArt> ReadTitleArtFrom(std::vector<std::uint8_t> package_png,
                                         const std::filesystem::path& achievements_folder);

// Runs the main program of the installation without a window to write the list; true when it
// could be started (a run that hangs past `wait` is ended, then waited for `end_wait`).
bool CacheAchievementsWithGame(
    const std::filesystem::path& installation,
    std::chrono::milliseconds wait = std::chrono::milliseconds(30000),
    std::chrono::milliseconds end_wait = std::chrono::milliseconds(5000));

// What the launcher's achievements read delivers.
struct AchievementsRead {
  std::optional<AchievementList> list;
  std::optional<TitleArt> art;
};
// The body of that read: the list and the title art; when there is no list, or no title art
// while `may_run_for_art` (the first read of the run, no title art shown yet), the main program
// writes them (`cache`, CacheAchievementsWithGame by default) and, only when it could run, both
// are read again and the second results kept.
AchievementsRead ReadAchievementsAndArt(
    const std::filesystem::path& installation, int language_id, bool may_run_for_art,
    const std::function<bool(const std::filesystem::path&)>& cache = nullptr);

// A FILETIME as the local date of the language ("%02d/%02d/%04d" month first in English,
// "%02d.%02d.%04d" in German, day first otherwise); empty before 1970 or when it cannot be
// converted.
std::string DateText(std::uint64_t filetime, int language_id);

}  // namespace launcher
