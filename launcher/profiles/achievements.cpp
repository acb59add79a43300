/*
 * Builds the achievement list of the title from TOML files, joins it with the unlocks of a
 * profile, and finds and decodes the title picture. ReadAchievementsAndArt is the widest path: it
 * reads list and picture, lets the game write its files when something is missing, then reads both
 * again. The readers under it choose the folder and the unlock file and end in ReadList, which
 * does the parsing. Exceptions in those readers are logged and become an empty optional, so a
 * caller sees one kind of failure. Nothing is cached between calls; each one goes back to the
 * disk.
 */
#include "launcher/profiles/achievements.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <system_error>

#include <toml++/toml.h>

#include "launcher/app/images.h"
#include "launcher/app/run_log.h"
#include "launcher/install/content_package.h"
#include "launcher/install/image_check.h"
#include "launcher/install/user_data.h"
#include "launcher/profiles/bounded_text.h"
#include "platform/os/child_process.h"
#include "platform/os/image_decoder.h"
#include "platform/os/known_folders.h"
#include "platform/os/local_time.h"
#include "platform/os/program_files.h"
#include "profile_store/profile_store.h"

namespace launcher {
namespace fs = std::filesystem;

namespace {

// Eight upper-case digits with leading zeros, so 0x1A2B gives "00001A2B"; the ninth char holds the
// terminator. List, unlock and picture paths are built from this text, so its form must match the
// names on disk.
std::string TitleHex(std::uint32_t title_id) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", title_id);
  return text;
}

// The error_code overload does not throw; a path that cannot be queried counts as absent.
bool ExistsQuietly(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) && !error;
}

// A TOML number as the list reads it: an integer as is, a float only when it is finite and
// whole, a boolean as 0 or 1; anything else (or nothing) gives no value.
std::optional<std::int64_t> NumberOf(const toml::node* node) {
  if (!node) return std::nullopt;
  if (const auto* integer = node->as_integer()) return integer->get();
  if (const auto* floating = node->as_floating_point()) {
    const double value = floating->get();
    // 2^63 is the first double outside int64.
    if (!std::isfinite(value) || value != std::trunc(value) || value >= 9223372036854775808.0 ||
        value < -9223372036854775808.0) {
      return std::nullopt;
    }
    // The range test above has to come first, since converting a double outside int64 is
    // undefined. 10.0 arrives here as 10, while 10.5 has already given no value.
    return static_cast<std::int64_t>(value);
  }
  if (const auto* boolean = node->as_boolean()) return boolean->get() ? 1 : 0;
  return std::nullopt;
}

// A missing or unusable number reads as 0, and a larger one keeps its low 32 bits. A negative
// value survives the round trip: -5 becomes 0xFFFFFFFB here, and the int32 cast for the gamerscore
// turns it back into -5.
std::uint32_t Number32(const toml::node* node) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(NumberOf(node).value_or(0)));
}

// The text of a table of language codes: the UI language, the list's default language, "en",
// else the first string in the byte order of the codes. Empty when the node is no table.
std::string TextOf(const toml::node* node, std::string_view language,
                   std::string_view default_language) {
  const toml::table* table = node ? node->as_table() : nullptr;
  if (!table) return {};
  for (const std::string_view code : {language, default_language, std::string_view("en")}) {
    if (const toml::node* entry = table->get(code)) {
      // A code whose value is not a string falls through to the next code, but an empty string
      // counts as found and ends the search.
      if (const auto* text = entry->as_string()) return text->get();
    }
  }
  // Pointer and view both refer into the table, so the text is copied only once, at the return.
  const std::string* first = nullptr;
  std::string_view first_key;
  for (const auto& [key, value] : *table) {
    const auto* text = value.as_string();
    if (!text) continue;
    if (!first || key.str() < first_key) {
      first = &text->get();
      first_key = key.str();
    }
  }
  return first ? *first : std::string();
}

// The icon's path when it lies inside the folder, judged lexically; no value otherwise.
std::optional<fs::path> IconPath(const fs::path& folder, std::string_view icon_text) {
  const std::optional<fs::path> icon = profile_store::FromUtf8(icon_text);
  if (!icon || icon->empty()) return std::nullopt;
  const fs::path base = folder.lexically_normal();
  // An absolute icon path replaces the folder in this join, so it has to pass the same test as a
  // relative one.
  const fs::path joined = (folder / *icon).lexically_normal();
  // With folder "a/b", the icon "../x.png" joins to "a/x.png", is "../x.png" relative to the base
  // and is refused; "i/../x.png" joins to "a/b/x.png" and is accepted. Both sides are normalised
  // first, as lexically_relative compares the paths element by element.
  const fs::path relative = joined.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return joined;
}

// On failure the icon fields keep their defaults, so the achievement is still listed, just without
// a picture.
void DecodeIcon(const larkmoor::os::ImageDecoder& decoder, const fs::path& folder,
                std::string_view icon_text, Achievement& achievement) {
  const std::optional<fs::path> path = IconPath(folder, icon_text);
  if (!path) return;
  std::optional<larkmoor::os::DecodedImage> image = decoder.DecodeFile(*path);
  if (!image) return;
  achievement.icon_rgba = std::move(image->rgba);
  achievement.icon_width = image->width;
  achievement.icon_height = image->height;
}

// Gives no value when the list file yields no table or has no "achievements" array. An empty array
// is a valid list with zero totals, and a missing unlock file merely leaves every achievement
// locked.
std::optional<AchievementList> ReadList(const fs::path& folder, std::uint32_t title_id,
                                        const fs::path& unlock_file, int language_id) {
  const std::optional<toml::table> list =
      profile_store::ReadToml(folder / (TitleHex(title_id) + ".info.toml"));
  if (!list) return std::nullopt;
  const toml::array* entries = list->get_as<toml::array>("achievements");
  if (!entries) return std::nullopt;

  const std::string_view language = LanguageCode(language_id);
  std::string default_language = "en";
  if (const auto* code = list->get_as<std::string>("default_language")) {
    default_language = code->get();
  }

  const std::optional<toml::table> unlocks = profile_store::ReadToml(unlock_file);
  // Points into `unlocks`, which therefore has to live until the loop is done.
  const toml::table* unlocked = unlocks ? unlocks->get_as<toml::table>("unlocked") : nullptr;

  // One decoder (one factory) serves every icon of the list.
  const larkmoor::os::ImageDecoder decoder;

  AchievementList result;
  result.achievements.reserve(entries->size());
  for (const toml::node& node : *entries) {
    const toml::table* entry = node.as_table();
    // Entries that are not tables are skipped, so the result can be shorter than the array.
    if (!entry) continue;
    Achievement achievement;
    achievement.id = Number32(entry->get("id"));
    achievement.gamerscore = static_cast<std::int32_t>(Number32(entry->get("gamerscore")));
    achievement.flags = Number32(entry->get("flags"));
    achievement.label = TextOf(entry->get("label"), language, default_language);
    achievement.description = TextOf(entry->get("description"), language, default_language);
    achievement.unachieved_description =
        TextOf(entry->get("unachieved_description"), language, default_language);
    if (unlocked) {
      // Unlocks are keyed by the id in decimal: id 17 is looked up as "17", unlike the hexadecimal
      // title id in the file names.
      if (const toml::table* unlock =
              unlocked->get_as<toml::table>(std::to_string(achievement.id))) {
        const std::uint64_t time =
            static_cast<std::uint64_t>(NumberOf(unlock->get("filetime")).value_or(0));
        // An unlock time of 0 means locked, so an unlock with a missing or zero "filetime" is
        // stored as 1. It then counts as unlocked, while DateText finds no date in it.
        achievement.unlock_time = time != 0 ? time : 1;
      }
    }
    if (const auto* icon = entry->get_as<std::string>("icon"); icon && decoder.ready()) {
      DecodeIcon(decoder, folder, icon->get(), achievement);
    }
    // The totals are summed per entry: with scores 10 and 20 and only the second unlocked, the
    // total is 30, the unlocked score 20 and the unlocked count 1. Two entries with the same id
    // both count.
    result.total_gamerscore += achievement.gamerscore;
    if (achievement.unlock_time != 0) {
      ++result.unlocked_count;
      result.unlocked_gamerscore += achievement.gamerscore;
    }
    result.achievements.push_back(std::move(achievement));
  }
  return result;
}

}  // namespace

// Id 1 and unknown ids take the default. The views refer to string literals, so they stay valid
// for the whole run.
std::string_view LanguageCode(int language_id) {
  switch (language_id) {
    case 2:
      return "ja";
    case 3:
      return "de";
    case 4:
      return "fr";
    case 5:
      return "es";
    case 6:
      return "it";
    case 7:
      return "ko";
    case 8:
      return "zh-Hant";
    case 9:
      return "pt";
    case 10:
      return "zh-Hans";
    case 11:
      return "pl";
    case 12:
      return "ru";
    default:
      return "en";
  }
}

fs::path AchievementsFolder(const fs::path& installation) {
  return AchievementsFolder(installation, larkmoor::os::DocumentsFolder());
}

// The folder beside the installation wins when both hold the list. With the list in neither, that
// same folder is returned, so a result does not prove that the list exists.
fs::path AchievementsFolder(const fs::path& installation, const fs::path& documents) {
  const std::string list = TitleHex(kTitleId) + ".info.toml";
  const fs::path beside = installation / "userdata" / "achievements";
  if (ExistsQuietly(beside / list)) return beside;
  if (!documents.empty()) {
    const fs::path in_documents = documents / "larkmoor" / "achievements";
    if (ExistsQuietly(in_documents / list)) return in_documents;
  }
  return beside;
}

// An empty result covers both a list that ReadList turned down and a caught exception; only the
// exception is logged here.
std::optional<AchievementList> ReadAchievements(const fs::path& folder, std::uint32_t title_id,
                                                const fs::path& unlock_file, int language_id) {
  // Background tasks call this: nothing may escape into their futures.
  try {
    return ReadList(folder, title_id, unlock_file, language_id);
  } catch (const std::exception& error) {
    Log("achievements: the list of %08X could not be read: %s", title_id, error.what());
  } catch (...) {
    Log("achievements: the list of %08X could not be read", title_id);
  }
  return std::nullopt;
}

std::optional<AchievementList> ReadAchievementsForGame(const fs::path& installation,
                                                       int language_id) {
  try {
    // UserDataRoot runs before the called function enters its own try block, so this function
    // needs one too.
    return ReadAchievementsForUserData(installation, UserDataRoot(installation), language_id);
  } catch (const std::exception& error) {
    Log("achievements: the installation's list could not be read: %s", error.what());
  } catch (...) {
    Log("achievements: the installation's list could not be read");
  }
  return std::nullopt;
}

std::optional<AchievementList> ReadAchievementsForUserData(const fs::path& installation,
                                                           const fs::path& user_data_root,
                                                           int language_id) {
  try {
    const fs::path folder = AchievementsFolder(installation);
    // Without a profile the unlocks are looked for next to the list: same title id, but ".toml"
    // instead of ".info.toml".
    fs::path unlock_file = folder / (TitleHex(kTitleId) + ".toml");
    if (const auto profile = profile_store::ProfileForInstallation(user_data_root)) {
      // Only the folder is filled in on this Profile before UnlocksPath derives the file from it.
      profile_store::Profile owner;
      owner.folder = profile->folder;
      unlock_file = profile_store::UnlocksPath(owner, kTitleId);
    }
    return ReadAchievements(folder, kTitleId, unlock_file, language_id);
  } catch (const std::exception& error) {
    Log("achievements: the installation's list could not be read: %s", error.what());
  } catch (...) {
    Log("achievements: the installation's list could not be read");
  }
  return std::nullopt;
}

// Without a game data folder the package bytes stay empty, which makes ReadTitleArtFrom turn to
// the picture in the achievements folder.
std::optional<TitleArt> ReadTitleArt(const fs::path& installation) {
  try {
    std::vector<std::uint8_t> package_png;
    if (const fs::path game_data = GameDataRoot(installation); !game_data.empty()) {
      package_png = ReadPackageTitleImage(game_data / "nxeart");
    }
    return ReadTitleArtFrom(std::move(package_png), AchievementsFolder(installation));
  } catch (const std::exception& error) {
    Log("achievements: the title picture could not be read: %s", error.what());
  } catch (...) {
    Log("achievements: the title picture could not be read");
  }
  return std::nullopt;
}

std::optional<TitleArt> ReadTitleArtFrom(std::vector<std::uint8_t> package_png,
                                         const fs::path& achievements_folder) {
  try {
    TitleArt art;
    art.png = std::move(package_png);
    // The choice depends on whether there are bytes, not on whether they decode: package bytes
    // that fail to decode give no picture, and title.png is not tried.
    if (art.png.empty()) {
      const fs::path file = achievements_folder / TitleHex(kTitleId) / "title.png";
      std::FILE* stream = nullptr;
#if defined(_WIN32)
      // On Windows a path holds wide characters, so it needs the wide open call; "b" keeps the
      // bytes free of newline translation.
      stream = _wfopen(file.c_str(), L"rb");
#else
      stream = std::fopen(file.c_str(), "rb");
#endif
      if (!stream) return std::nullopt;
      std::uint8_t chunk[65536];
      std::size_t got;
      // Reads up to 64 KiB at a time: a file of 150000 bytes arrives as 65536, 65536 and 18928.
      while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
        art.png.insert(art.png.end(), chunk, chunk + got);
      }
      // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
      // has to be asked before the stream is closed.
      const bool failed = std::ferror(stream) != 0;
      std::fclose(stream);
      if (failed) return std::nullopt;
    }
    std::optional<Image> image = DecodeImage(art.png);
    if (!image) return std::nullopt;
    art.rgba = std::move(image->pixels);
    art.width = image->width;
    art.height = image->height;
    return art;
  } catch (const std::exception& error) {
    Log("achievements: the title picture could not be read: %s", error.what());
  } catch (...) {
    Log("achievements: the title picture could not be read");
  }
  return std::nullopt;
}

// Blocks the calling thread while the game runs. True means that the game was started, even if it
// had to be stopped, so the caller must read the files again to learn whether the list is there.
bool CacheAchievementsWithGame(const fs::path& installation, std::chrono::milliseconds wait,
                               std::chrono::milliseconds end_wait) {
  const fs::path program = installation / larkmoor::os::GameProgramFileName();
  const std::string arguments[] = {"--achievements_cache_only=true"};
  larkmoor::os::ChildProcessOptions options;
  options.working_folder = installation;
  std::uint32_t code = 0;
  const std::unique_ptr<larkmoor::os::ChildProcess> child =
      larkmoor::os::ChildProcess::Start(program, arguments, options, nullptr, &code);
  if (!child) {
    Log("achievements: the game could not be started to write their list (%lu)",
        static_cast<unsigned long>(code));
    return false;
  }
  Log("achievements: the game writes their list (process %lu)",
      static_cast<unsigned long>(child->id()));
  if (child->Wait(wait)) {
    Log("achievements: the list written");
  } else {
    // The cast to seconds truncates, so a wait of 1500 ms is logged as 1 s.
    Log("achievements: the game did not finish in %lld s: stopped",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
    child->Terminate(1);
    // Gives the stopped process time to end before the caller reads the files; the result is not
    // used.
    child->Wait(end_wait);
  }
  return true;
}

AchievementsRead ReadAchievementsAndArt(const fs::path& installation, int language_id,
                                        bool may_run_for_art,
                                        const std::function<bool(const fs::path&)>& cache) {
  AchievementsRead read;
  read.list = ReadAchievementsForGame(installation, language_id);
  read.art = ReadTitleArt(installation);
  // A missing list runs the game whatever `may_run_for_art` says; a missing picture alone does so
  // only with that permission. The game runs at most once per call.
  if (!read.list || (!read.art && may_run_for_art)) {
    const bool ran = cache ? cache(installation) : CacheAchievementsWithGame(installation);
    // After a run both parts are read afresh and replace the first results; if the game did not
    // start, those first results stand.
    if (ran) {
      read.list = ReadAchievementsForGame(installation, language_id);
      read.art = ReadTitleArt(installation);
    }
  }
  return read;
}

std::string DateText(std::uint64_t filetime, int language_id) {
  // Also keeps the unsigned subtraction below from wrapping.
  if (filetime < kFileTimeOf1970) return {};
  // A FILETIME counts 100 ns steps, ten million to the second: 864000000000 steps past 1970 are
  // 86400 seconds, 2 January 1970 in UTC. That day reads "02.01.1970" for language 3, "01/02/1970"
  // for language 1 and "02/01/1970" for the others.
  const std::uint64_t seconds = (filetime - kFileTimeOf1970) / 10000000ull;
  std::tm local{};
  if (!larkmoor::os::LocalTimeOf(static_cast<std::int64_t>(seconds), local)) return {};
  // std::tm counts months from 0 and years from 1900.
  const int day = local.tm_mday, month = local.tm_mon + 1, year = local.tm_year + 1900;
  if (language_id == 3) return FormatBounded(32, "%02d.%02d.%04d", day, month, year);
  if (language_id == 1) return FormatBounded(32, "%02d/%02d/%04d", month, day, year);
  return FormatBounded(32, "%02d/%02d/%04d", day, month, year);
}

}  // namespace launcher
