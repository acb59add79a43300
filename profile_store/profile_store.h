// The players' profile store that the maker's launchers share: a folder of small TOML files
// (the index store.toml, one folder per profile, the games registry, per-profile unlocks and
// play time) and the move of an installation's saves into a profile. Linked into both programs:
// the main program only reads it, the launcher also writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <toml++/toml.h>

#include "platform/os/trash.h"

namespace profile_store {

// The schema this code writes; an index that declares a higher one is never written.
inline constexpr std::int64_t kSchema = 1;

// Where the store's few log lines go (each starts with "[profile_store]"). The programs set
// their own log here once at start; without one the store is silent.
using LogSink = std::function<void(std::string_view line)>;
void SetLogSink(LogSink sink);

struct Profile {
  std::string id;  // 16 upper-case hexadecimal digits: the folder's name
  std::string name;
  std::string motto;
  std::string avatar;
  std::int32_t color = 0;
  std::int64_t created = 0;    // seconds since 1970-01-01 UTC
  std::int64_t last_used = 0;  // seconds since 1970-01-01 UTC
  std::vector<std::string> showcase;
  std::filesystem::path folder;
};

// One entry of the games registry, games/<TITLEID>/ under the root.
struct Game {
  std::uint32_t title_id = 0;
  std::string name;
  std::uint32_t accent = 0;  // 0xRRGGBB
  std::string icon;          // SVG path markup of the game's symbol
  std::filesystem::path icon_file;
  std::filesystem::path launcher;
  std::string version;
  std::int64_t seen = 0;
  std::filesystem::path folder;
};

// A snapshot of the store as one load found it. Writers update this object and the files
// together; other copies see a change only by loading again.
struct Store {
  std::filesystem::path root;  // empty: there is no store and every write is refused
  bool has_index = false;
  bool newer_schema = false;
  std::string current;
  std::string writer;
  std::vector<Profile> profiles;  // ordered by created, oldest first

  // The profile whose id is `current` (bytes compared exactly), or null.
  Profile* CurrentProfile();
  const Profile* CurrentProfile() const;
  Profile* FindProfile(std::string_view id);
  const Profile* FindProfile(std::string_view id) const;

  // Every writer refuses (false or null, touching nothing) while `newer_schema` is set, and
  // replaces its file whole through "<name>.tmp".
  bool WriteIndex(std::string_view writer_text) const;
  bool WriteProfile(const Profile& profile) const;

  // A new profile with a random id, made current at once. Null on failure; the store and the
  // disk are then as before the call.
  Profile* CreateProfile(std::string_view name, std::string_view avatar, std::int32_t color,
                         std::string_view writer_text);
  // Moves the profile's folder into the recycle bin, never the last profile; false, and the
  // profile kept, when no recycle bin takes it.
  bool DeleteProfile(std::string_view id, std::string_view writer_text);
  bool DeleteProfile(std::string_view id, std::string_view writer_text,
                     larkmoor::os::RecycleBin& bin);

  bool WriteGame(const Game& game) const;
  // Rewrites icon.png only when its bytes differ.
  bool WriteGameIcon(std::uint32_t title_id, std::span<const std::uint8_t> png) const;
  // Copies <TITLEID>.info.toml and its icon folder into the registry unless the registry's
  // copy is at least as new; true when the registry's copy is current.
  bool PublishAchievements(std::uint32_t title_id,
                           const std::filesystem::path& achievements_folder) const;
};

// --- Reading and shared helpers ---

// TOVRENZ_RECOMPS_DIR when set and not empty, else the roaming application data (XDG data
// home) with "Tovrenz Recomps"; empty when neither is known. Creates nothing.
std::filesystem::path RootFolder();
// Reads the store afresh; never fails (missing or broken files give empty values).
Store Load();
// The parsed file, or no value when it cannot be read or does not parse (nothing is logged).
std::optional<toml::table> ReadToml(const std::filesystem::path& path);
// Conversions between paths and UTF-8 text; both reject invalid input with no value.
std::optional<std::string> ToUtf8(const std::filesystem::path& path);
std::optional<std::filesystem::path> FromUtf8(std::string_view text);

// --- Writing ---

// A TOML basic string of the text; ill-formed UTF-8 is replaced by U+FFFD so that readers
// accept the file.
std::string TomlString(std::string_view text);
// Creates the folders, writes "<target>.tmp" durably and moves it over the target.
bool WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes);

// --- Text rules of names ---

std::string Trim(std::string_view text);
std::string Utf8Prefix(std::string_view text, std::size_t code_points);
std::size_t Utf8Length(std::string_view text);

// --- Games registry ---

std::vector<Game> ReadGames(const std::filesystem::path& root);
std::vector<Game> ReadGames(const Store& store);
std::filesystem::path GameAchievementsFolder(const Store& store, std::uint32_t title_id);

// The file operations of folder copies and of the saves move; tests derive from it to force
// failures that file permissions cannot force for root.
class FileOps {
 public:
  virtual ~FileOps() = default;
  // Copies a regular file over any existing target.
  virtual bool CopyFile(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::error_code& ec);
  // Removes a file or a folder with everything in it.
  virtual bool RemoveTree(const std::filesystem::path& path, std::error_code& ec);
};
FileOps& DefaultFileOps();

// Copies a folder tree over the target (nothing is removed there); adds the files copied to
// `counter`. On failure `error` is "<source>: <reason>" or "copy <file>: <reason>".
bool CopyFolderFiles(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::int32_t& counter, std::string& error, FileOps& ops = DefaultFileOps());

// --- Unlocks and play time ---

// Achievement id to unlock time (a FILETIME; 0 when unknown).
using AchievementUnlocks = std::map<std::uint32_t, std::int64_t>;

struct PlayTime {
  std::int64_t seconds = 0;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int32_t sessions = 0;
  std::map<std::string, std::int64_t> days;  // local date "%Y-%m-%d" to seconds
};

std::filesystem::path UnlocksPath(const Profile& profile, std::uint32_t title_id);
AchievementUnlocks ReadAchievementUnlocks(const std::filesystem::path& path);
std::filesystem::path PlayTimePath(const std::filesystem::path& profile_folder,
                                   std::uint32_t title_id);
PlayTime ReadPlayTime(const std::filesystem::path& path);
// Adds [start, end) to the title's play time of a profile, split by local calendar day.
bool AddPlayTime(const std::filesystem::path& profile_folder, std::uint32_t title_id,
                 std::int64_t start, std::int64_t end, bool new_session);

// --- Profile for an installation ---

struct InstallationSaves {
  std::vector<std::filesystem::path> saves;
  std::vector<std::filesystem::path> settings;
  std::vector<std::filesystem::path> achievements;
};

struct InstallationProfile {
  std::filesystem::path folder;
  std::string name;
};

InstallationSaves ListInstallationSaves(const std::filesystem::path& installation);
bool HasFiles(const std::filesystem::path& folder);
bool ReadMigration(const std::filesystem::path& installation, const Store& store);
// The store's current profile when the installation was moved into a profile that still
// exists, or holds no data of its own; no value otherwise.
std::optional<InstallationProfile> ProfileForInstallation(
    const std::filesystem::path& installation);

// --- Moving an installation's saves into a profile ---

enum class Keep : std::int32_t { Installation = 0, Profile = 1 };

struct MoveResult {
  bool ok = false;
  std::int32_t files = 0;
  std::string error;
};

// True when a save or settings folder of the installation would meet files in the profile.
bool ProfileHasSaves(const Profile& profile, const InstallationSaves& saves);
MoveResult MoveInstallationIntoProfile(const std::filesystem::path& installation,
                                       const InstallationSaves& saves, const Profile& profile,
                                       Keep keep, const Store& store, std::string_view note,
                                       FileOps& ops = DefaultFileOps());
// The launcher's form: true keeps the profile's own copies.
MoveResult MoveInstallationIntoProfile(const std::filesystem::path& installation,
                                       const InstallationSaves& saves, const Profile& profile,
                                       bool keep_profile, const Store& store,
                                       std::string_view note);
// True when every regular file below `source` has an identical copy below `copy`; a walk that
// cannot start or go on fails too. `error` is "check <path>: ..." on failure.
bool VerifyCopy(const std::filesystem::path& source, const std::filesystem::path& copy,
                std::string& error);

}  // namespace profile_store
