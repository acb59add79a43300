/*
 * Keeps players' profiles, a registry of games, achievement unlocks and play time as TOML files
 * under one root folder, and copies an installation's own data into a profile. Load builds a Store
 * from the folders on disk; the Store's methods change it in memory and write through
 * WriteFileAtomic, refusing when the files have a newer schema. Plain readers turn a missing or
 * broken file into defaults, while code that reads in order to rewrite also asks whether the file
 * was unreadable. A move copies, compares, merges unlocks and writes its record last, because that
 * record makes ProfileForInstallation choose the profile.
 */
#include "profile_store/profile_store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <utility>

#include "platform/os/atomic_file.h"
#include "platform/os/file_copy.h"
#include "platform/os/file_io.h"
#include "platform/os/file_links.h"
#include "platform/os/known_folders.h"
#include "platform/os/local_time.h"

namespace profile_store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndexComment =
    "# The players' profiles of the recompilations' launchers (Quillbay's profile_store).\n";
constexpr std::string_view kGameComment =
    "# A game whose launcher ran: what the other launchers show of it.\n";
constexpr std::string_view kUnlocksHeader =
    "# Achievement unlock state - managed by ZoDIzov runtime\n\n";
// Pins the header's length in bytes, so that an accidental change to the text stops the build.
static_assert(kUnlocksHeader.size() == 57);
constexpr std::string_view kPlayTimeComment =
    "# The time played in this game with this profile, counted by its launcher.\n";
constexpr std::string_view kMigrationComment =
    "# This installation's saves, settings and achievements were copied into a profile of the "
    "launchers\n"
    "# (Quillbay's profile_store); the game uses that profile's now. They stay here as they "
    "were.\n";
constexpr std::string_view kGuestProfileFolder = "B13EBABEBABEBABE";
// Bytes read at a time when a copy is compared. VerifyCopy allocates two buffers of this size and
// uses them again for all the files of its walk.
constexpr std::size_t kVerifyChunk = 65536;

// --- Log sink ---

struct LogState {
  std::mutex mutex;
  LogSink sink;
};

LogState& Logs() {
  static LogState state;
  return state;
}

void Log(std::string_view message) {
  LogSink sink;
  {
    LogState& logs = Logs();
    std::lock_guard lock(logs.mutex);
    sink = logs.sink;  // called outside the lock, so a sink may itself use the store
  }
  if (!sink) return;
  std::string line = "[profile_store] ";
  line += message;
  sink(line);
}

// --- UTF-8 ---

// Length of the well-formed UTF-8 sequence at text[i], or 0 when there is none; `bad` then
// receives how many bytes form the broken start (at least 1).
std::size_t SequenceLength(std::string_view text, std::size_t i, std::size_t& bad) {
  // The lead byte fixes the length and the range of the second byte; later bytes must be 80 to BF.
  // For E2 82 41 the second byte fits and sets bad to 2, the third does not, so the result is 0
  // and the caller skips two bytes, leaving 41 to be read as a character of its own.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII. The narrower
  // second-byte ranges for E0 and F0 below refuse overlong forms in the same way.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return 0;
    const unsigned char c = byte(k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) return 0;
    bad = k + 1;
  }
  return length;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    const std::size_t n = SequenceLength(text, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The text with every ill-formed sequence replaced by U+FFFD, so that TOML readers accept it.
std::string ValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  // The extra room is for replacements: U+FFFD takes three bytes and may stand for a single bad
  // one, so the result can be longer than the input.
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    const std::size_t n = SequenceLength(text, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// A path as UTF-8 for messages and records: lossy where the name is not valid text.
std::string PathText(const fs::path& path) {
  if (auto text = ToUtf8(path)) return *text;
  // Converting a path to a narrow string can throw on Windows, and this text mostly goes into
  // error messages, so a failure here must not replace the error being reported.
  try {
    return ValidUtf8(path.string());
  } catch (...) {
    return "?";
  }
}

// --- Numbers and names ---

std::string Hex(std::uint64_t value, int digits) {
  // Fills the text from its right end and leaves the leading zeros in place: Hex(0x4D5, 8) gives
  // "000004D5". Digits that do not fit in the requested width are dropped from the left.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0 && value != 0; --i, value >>= 4) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 15];
  }
  return out;
}

// Writes upper-case digits, whereas IsEightHex accepts either case when folders and files are read
// back.
std::string TitleName(std::uint32_t title_id) { return Hex(title_id, 8); }

// A template because a path's native characters are wchar_t on Windows and char elsewhere.
template <typename Char>
bool IsHexDigit(Char c) {
  return (c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f')) ||
         (c >= Char('A') && c <= Char('F'));
}

// A file name of exactly eight hexadecimal digits, either case.
bool IsEightHex(const fs::path& name) {
  const auto& text = name.native();
  return text.size() == 8 &&
         std::all_of(text.begin(), text.end(), [](auto c) { return IsHexDigit(c); });
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// --- Typed reading of TOML keys ---

std::optional<std::int64_t> NumberOf(const toml::node* node) {
  // Accepts integers, floating-point values without a fraction, and booleans as 1 or 0. So 3.0
  // reads as 3, while 3.5, text and a missing key give no value and let the caller's fallback
  // apply.
  if (node == nullptr) return std::nullopt;
  if (const auto* value = node->as_integer()) return value->get();
  if (const auto* value = node->as_floating_point()) {
    const double d = value->get();
    // 2^63 is exact in a double; [-2^63, 2^63) is what a signed 64-bit integer holds.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
  }
  if (const auto* value = node->as_boolean()) return value->get() ? 1 : 0;
  return std::nullopt;
}

std::int64_t ReadNumber(const toml::table& table, std::string_view key, std::int64_t fallback) {
  return NumberOf(table.get(key)).value_or(fallback);
}

// Keeps the low 32 bits instead of clamping, so 4294967295 becomes -1. Going through unsigned
// types keeps the bit pattern, which lets ReadGames cast an accent back to unsigned without loss.
std::int32_t Low32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

std::string ReadText(const toml::table& table, std::string_view key, std::string_view fallback) {
  // A value of another type counts as missing: a number under the key gives the fallback, not its
  // digits.
  if (const auto* value = table.get_as<std::string>(key)) return value->get();
  return std::string(fallback);
}

// The whole file, read shared for writing and deleting so that another program's replace
// neither fails because of this read nor shows it a missing file; no value when it cannot be
// read. `unreadable`, when given, tells a file that is there but could not be read (a folder
// under its name among others) from one that does not exist.
std::optional<std::string> ReadFileBytes(const fs::path& path, bool* unreadable = nullptr) {
  std::string bytes;
  larkmoor::os::ErrorCode error = 0;
  if (larkmoor::os::ReadSharedFile(path, std::numeric_limits<std::size_t>::max(), bytes, &error)) {
    if (unreadable) *unreadable = false;
    return bytes;
  }
  if (unreadable) *unreadable = !larkmoor::os::IsMissingFile(error);
  return std::nullopt;
}

// The parsed file; `unreadable` as ReadFileBytes sets it.
std::optional<toml::table> ParseFile(const fs::path& path, bool* unreadable) {
  // A file that was read but is not valid TOML gives no value with `unreadable` false. Callers
  // that merge depend on this difference: they start afresh from a broken file but refuse to write
  // over one they could not read.
  const auto bytes = ReadFileBytes(path, unreadable);
  if (!bytes) return std::nullopt;
#if TOML_EXCEPTIONS
  // toml++ reports a syntax error by an exception or in its result, depending on how it is built;
  // both branches turn it into no value.
  try {
    return toml::parse(*bytes);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
#else
  toml::parse_result result = toml::parse(*bytes);
  if (!result) return std::nullopt;
  return std::move(result).table();
#endif
}

// --- File texts ---

std::string Decimal(std::int64_t value) { return std::to_string(value); }

std::string ProfileText(const Profile& profile) {
  // The id and the folder are not written, since Load takes both from the folder's name and place.
  // The file is built anew from the Profile, so keys without a field there are not carried over.
  std::string text;
  text += "name = " + TomlString(profile.name) + "\n";
  text += "motto = " + TomlString(profile.motto) + "\n";
  text += "avatar = " + TomlString(profile.avatar) + "\n";
  text += "color = " + Decimal(profile.color) + "\n";
  text += "created = " + Decimal(profile.created) + "\n";
  text += "last_used = " + Decimal(profile.last_used) + "\n";
  text += "showcase = [";
  // At most three showcase entries are written, the same limit ProfileFromToml applies when
  // reading, so a longer list in memory is cut here.
  const std::size_t count = std::min<std::size_t>(profile.showcase.size(), 3);
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += ", ";
    text += TomlString(profile.showcase[i]);
  }
  text += "]\n";
  return text;
}

std::string UnlocksText(const AchievementUnlocks& unlocks) {
  std::string text(kUnlocksHeader);
  // An unlock with id 12 becomes the table [unlocked.12] with one filetime key; UnlocksOf parses
  // the id back out of the table's name.
  for (const auto& [id, time] : unlocks) {
    text += "[unlocked." + std::to_string(id) + "]\nfiletime = " + Decimal(time) + "\n\n";
  }
  return text;
}

std::string PlayTimeText(const PlayTime& play) {
  std::string text(kPlayTimeComment);
  text += "seconds = " + Decimal(play.seconds) + "\n";
  text += "first = " + Decimal(play.first) + "\n";
  text += "last = " + Decimal(play.last) + "\n";
  text += "sessions = " + Decimal(play.sessions) + "\n";
  // The table header has to follow the plain keys: in TOML, keys after a header belong to that
  // table, so "seconds" written below it would be read as a day.
  text += "\n[days]\n";
  for (const auto& [day, seconds] : play.days) {
    text += TomlString(day) + " = " + Decimal(seconds) + "\n";
  }
  return text;
}

Profile ProfileFromToml(const toml::table& table) {
  // Missing or wrongly typed keys get defaults, so a partly filled file still makes a profile. The
  // id and folder stay empty here and are set by Load.
  Profile profile;
  profile.name = ReadText(table, "name", "");
  profile.motto = ReadText(table, "motto", "");
  profile.avatar = ReadText(table, "avatar", "fox");
  profile.color = Low32(ReadNumber(table, "color", 0));
  profile.created = ReadNumber(table, "created", 0);
  profile.last_used = ReadNumber(table, "last_used", 0);
  if (const auto* showcase = table.get_as<toml::array>("showcase")) {
    for (const auto& element : *showcase) {
      // Elements that are not text are skipped and do not use up one of the three places.
      if (const auto* entry = element.as_string()) {
        profile.showcase.push_back(entry->get());
        if (profile.showcase.size() == 3) break;
      }
    }
  }
  return profile;
}

// strtoul in base 10 on a 32-bit unsigned long: leading space, a sign, digits; saturates.
std::uint32_t ParseId(std::string_view key) {
  // Stops at the first character that is not a digit: "12abc" gives 12 and "abc" gives 0, which
  // UnlocksOf skips. As with strtoul, "-1" wraps to 4294967295.
  std::size_t i = 0;
  while (i < key.size() && (key[i] == ' ' || (key[i] >= '\t' && key[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < key.size() && (key[i] == '+' || key[i] == '-')) negative = key[i++] == '-';
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < key.size() && key[i] >= '0' && key[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(key[i] - '0');
    // Clamping inside the loop keeps the next multiplication by ten within 64 bits, however many
    // digits follow. The flag is tested before the sign, so an overflowing negative number
    // saturates to 0xFFFFFFFF too.
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0xFFFFFFFFull;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  const auto result = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

// --- Tree walks ---

// Folders that are links (symbolic links, Windows junctions) are listed but never entered.
void KeepOutOfLinkedFolder(fs::recursive_directory_iterator& it) {
  // Must be called while the iterator stands on the entry, before it is incremented, because
  // disabling recursion affects just the current entry. Without it a link to a parent folder could
  // lead a walk round in circles or out of the tree.
  std::error_code ec;
  const fs::directory_entry& entry = *it;
  if (entry.is_symlink(ec)) {
    it.disable_recursion_pending();
    return;
  }
  if (!entry.is_directory(ec)) return;
  // A Windows junction need not count as a symbolic link for the standard library, so a folder is
  // inspected a second time through the platform layer.
  larkmoor::os::FileNode node;
  if (larkmoor::os::InspectFileNode(entry.path(), node) && node.is_link) {
    it.disable_recursion_pending();
  }
}

bool IsNotFound(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// Compares two regular files in fixed chunks, never holding either whole.
bool SameContents(const fs::path& a, const fs::path& b, std::vector<char>& buffer_a,
                  std::vector<char>& buffer_b) {
  // Sizes are compared first, so files of different length are refused without being read. Both
  // buffers must have the same size, and not zero, or the chunks would not line up.
  std::error_code ec_a, ec_b;
  const auto size_a = fs::file_size(a, ec_a);
  const auto size_b = fs::file_size(b, ec_b);
  if (ec_a || ec_b || size_a != size_b) return false;
  std::ifstream in_a(a, std::ios::binary);
  std::ifstream in_b(b, std::ios::binary);
  if (!in_a || !in_b) return false;
  std::uintmax_t total = 0;
  while (true) {
    // The loop ends when a read comes up short. Two files of exactly 65536 bytes take two rounds
    // with buffers of that size: a full one, then an empty one that sets the end-of-file state.
    // Two empty files match after one round.
    in_a.read(buffer_a.data(), static_cast<std::streamsize>(buffer_a.size()));
    in_b.read(buffer_b.data(), static_cast<std::streamsize>(buffer_b.size()));
    const auto n_a = in_a.gcount();
    const auto n_b = in_b.gcount();
    if (n_a != n_b ||
        std::memcmp(buffer_a.data(), buffer_b.data(), static_cast<std::size_t>(n_a)) != 0) {
      return false;
    }
    total += static_cast<std::uintmax_t>(n_a);
    if (!in_a || !in_b) break;
  }
  // A read error is not a match, and neither is a file that changed size under us.
  return !in_a.bad() && !in_b.bad() && total == size_a;
}

// --- The saves move ---

class Move {
 public:
  // Keeps references to its arguments, so they must outlive the Move. The backup name is fixed
  // here, once, so that the saves and settings replaced during one move share a folder.
  Move(const Profile& profile, Keep keep, const Store& store, FileOps& ops, MoveResult& result)
      : profile_(profile), keep_(keep), store_(store), ops_(ops), result_(result) {
    std::tm local{};
    // This text stays as the stamp when the local time cannot be found, so the backup folder still
    // gets a usable name.
    char stamp[32] = "19700101-000000";
    if (larkmoor::os::LocalTimeOf(NowSeconds(), local)) {
      std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    }
    backup_name_ = std::string(stamp) + " " + profile.id;
  }

  bool CopyIntoProfile(const fs::path& source, const fs::path& relative) {
    // Puts one folder of the installation into the profile. An empty target is simply filled. With
    // files present, Keep::Profile leaves them and reports success without counting anything;
    // otherwise they are backed up, compared, deleted and replaced. A failure before the deletion
    // leaves the profile's files where they were.
    const fs::path target = profile_.folder / relative;
    if (HasFiles(target)) {
      if (keep_ == Keep::Profile) return true;
      fs::path backup;
      if (!BackupFolder(target, backup)) return false;
      // Backup copies are counted separately, so that result_.files tells how many of the
      // installation's files arrived.
      std::int32_t ignored = 0;
      // The profile's files are deleted only once their backup has been checked.
      if (!CopyFolderFiles(target, backup / relative, ignored, result_.error, ops_) ||
          !VerifyCopy(target, backup / relative, result_.error)) {
        return false;
      }
      std::error_code ec;
      // The old tree is removed, not copied over, because files that exist only in the profile
      // would otherwise stay mixed with the installation's.
      if (!ops_.RemoveTree(target, ec)) {
        result_.error = "delete " + PathText(target) + ": " + ec.message();
        return false;
      }
    }
    return CopyFolderFiles(source, target, result_.files, result_.error, ops_) &&
           VerifyCopy(source, target, result_.error);
  }

 private:
  // The move's backup folder, made on first use. Its name carries the second the move started;
  // a second move of the same profile in that second gets a numbered name of its own.
  bool BackupFolder(const fs::path& target, fs::path& folder) {
    // Later items of the same move reuse the folder; CopyIntoProfile adds the relative path below
    // it, which keeps titles apart.
    if (!backup_.empty()) {
      folder = backup_;
      return true;
    }
    if (store_.root.empty()) {
      result_.error = "copy " + PathText(target) + ": the store has no folder for backups";
      return false;
    }
    const fs::path backups = store_.root / "backups";
    std::error_code ec;
    fs::create_directories(backups, ec);
    for (int n = 1; n < 1000; ++n) {
      const std::string name =
          n == 1 ? backup_name_ : backup_name_ + " (" + std::to_string(n) + ")";
      const auto wide = FromUtf8(name);
      if (!wide) break;
      const fs::path candidate = backups / *wide;
      ec.clear();
      // An existing folder gives false without an error, and the next number is tried: after the
      // plain name comes the one ending in " (2)". A real error ends the search, since another
      // number would not cure it.
      if (fs::create_directory(candidate, ec)) {
        backup_ = candidate;
        folder = backup_;
        return true;
      }
      if (ec) break;
    }
    // The error code is empty when the name could not be converted or the numbers ran out, so its
    // text is added only when there is one.
    result_.error = "copy " + PathText(target) + ": cannot make a backup folder in " +
                    PathText(backups) + (ec ? ": " + ec.message() : std::string());
    return false;
  }

  const Profile& profile_;
  Keep keep_;
  const Store& store_;
  FileOps& ops_;
  MoveResult& result_;
  std::string backup_name_;
  fs::path backup_;
};

}  // namespace

void SetLogSink(LogSink sink) {
  // The same lock guards Log's copy of the sink. A Log call that copied the old sink just before
  // may still call it after this returns; an empty sink turns logging off.
  LogState& logs = Logs();
  std::lock_guard lock(logs.mutex);
  logs.sink = std::move(sink);
}

// --- Store folder and loading ---

fs::path RootFolder() {
  // The environment variable wins over the roaming data folder. An empty result means there is no
  // store: Load then returns an empty Store, and the Store's writing methods refuse.
  fs::path root = larkmoor::os::PathFromEnvironment("TOVRENZ_RECOMPS_DIR");
  if (!root.empty()) return root;
  const fs::path roaming = larkmoor::os::RoamingAppDataFolder();
  if (roaming.empty()) return {};
  return roaming / "Tovrenz Recomps";
}

// Missing, unreadable and broken files look alike to the caller. Code that will write the file
// back needs ParseFile with its flag instead.
std::optional<toml::table> ReadToml(const fs::path& path) { return ParseFile(path, nullptr); }

std::optional<std::string> ToUtf8(const fs::path& path) {
  try {
    const std::u8string wide = path.u8string();
    std::string text(wide.begin(), wide.end());
    // Outside Windows the path's bytes come back unchanged and need not be UTF-8, so they are
    // checked before anything relies on them as text.
    if (!IsValidUtf8(text)) return std::nullopt;
    return text;
  } catch (...) {
    return std::nullopt;  // not convertible (ill-formed UTF-16 on Windows)
  }
}

std::optional<fs::path> FromUtf8(std::string_view text) {
  if (!IsValidUtf8(text)) return std::nullopt;
  try {
    return fs::path(std::u8string(text.begin(), text.end()));
  } catch (...) {
    return std::nullopt;
  }
}

// The profile folders decide which profiles exist; store.toml adds the current id, the writer and
// the schema. Profiles are therefore found even when the index is missing or broken, with
// has_index left false.
Store Load() {
  Store store;
  store.root = RootFolder();
  if (store.root.empty()) return store;

  if (const auto index = ReadToml(store.root / "store.toml")) {
    store.has_index = true;
    // A file without a schema number counts as the present schema. A higher number still lets the
    // profiles be read, but makes the Store's writing methods refuse, so a newer launcher's files
    // are not replaced by an older form.
    store.newer_schema = ReadNumber(*index, "schema", kSchema) > kSchema;
    store.current = ReadText(*index, "current", "");
    store.writer = ReadText(*index, "writer", "");
  }

  std::error_code ec;
  fs::directory_iterator it(store.root / "profiles", ec);
  // A failed start or step ends the listing without an error; the profiles found until then are
  // kept.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (!entry.is_directory(type_ec)) continue;
    const auto id = ToUtf8(entry.path().filename());
    if (!id) {
      Log("skipping a profile folder whose name is not valid text: " + PathText(entry.path()));
      continue;
    }
    const auto table = ReadToml(entry.path() / "profile.toml");
    // A folder without a readable, valid profile.toml is passed over, so an unfinished one does
    // not show up as a nameless profile.
    if (!table) continue;
    Profile profile = ProfileFromToml(*table);
    // The id comes from the folder's name, so it matches the place the files are in whatever
    // profile.toml says.
    profile.id = *id;
    profile.folder = entry.path();
    store.profiles.push_back(std::move(profile));
  }

  // Oldest first, which also decides the fallback below. Profiles created in the same second keep
  // the order in which the folder listing gave them.
  std::stable_sort(store.profiles.begin(), store.profiles.end(),
                   [](const Profile& a, const Profile& b) { return a.created < b.created; });
  // If the index names no existing profile, the oldest becomes current, in memory only; the file
  // changes at the next WriteIndex. Without any profile, current keeps what was read and
  // CurrentProfile returns null.
  if (!store.profiles.empty() && store.FindProfile(store.current) == nullptr) {
    store.current = store.profiles.front().id;
  }
  return store;
}

Profile* Store::CurrentProfile() { return FindProfile(current); }
const Profile* Store::CurrentProfile() const { return FindProfile(current); }

// The pointer leads into the profiles vector, so creating or deleting a profile can make it
// invalid.
Profile* Store::FindProfile(std::string_view id) {
  for (Profile& profile : profiles) {
    if (profile.id == id) return &profile;
  }
  return nullptr;
}

const Profile* Store::FindProfile(std::string_view id) const {
  // The cast is sound because the other overload only searches and changes nothing; the result is
  // const again for the caller.
  return const_cast<Store*>(this)->FindProfile(id);
}

// --- Writing ---

std::string TomlString(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Ill-formed bytes are replaced before quoting, so a bad name cannot make the whole file
  // unreadable to a TOML parser, though it then reads back with the replacement character.
  const std::string valid = ValidUtf8(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  for (const char ch : valid) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kDigits[c >> 4];
          out += kDigits[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

bool WriteFileAtomic(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);  // a failure shows in the next step
  // The temporary file lies beside the target, so both are in the same folder when one takes the
  // other's place. Appending the suffix keeps the old extension: store.toml uses store.toml.tmp.
  fs::path temporary = target;
  temporary += ".tmp";
  return larkmoor::os::ReplaceFileDurably(temporary, target, bytes);
}

bool Store::WriteIndex(std::string_view writer_text) const {
  // The index is written from this Store's current id, so callers change `current` first. The
  // writer's text goes to the file alone; the `writer` field keeps what Load read.
  if (newer_schema || root.empty()) return false;
  std::string text(kIndexComment);
  text += "schema = 1\n";
  text += "current = " + TomlString(current) + "\n";
  text += "writer = " + TomlString(writer_text) + "\n";
  return WriteFileAtomic(root / "store.toml", text);
}

bool Store::WriteProfile(const Profile& profile) const {
  // Needs just a folder, not membership in `profiles`: CreateProfile writes the file before it
  // adds the profile to the list.
  if (newer_schema || profile.folder.empty()) return false;
  return WriteFileAtomic(profile.folder / "profile.toml", ProfileText(profile));
}

// --- Text rules ---

std::string Trim(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string Utf8Prefix(std::string_view text, std::size_t code_points) {
  std::size_t starts = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, others start one. For "aéb", bytes 61 C3 A9
    // 62, and a limit of 2, the third start is at index 3, so the first three bytes are kept and
    // no character is split. Shorter text comes back whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && starts++ == code_points) {
      return std::string(text.substr(0, i));
    }
  }
  return std::string(text);
}

std::size_t Utf8Length(std::string_view text) {
  // Counts code points by their starting bytes, as Utf8Prefix does: "aé" is three bytes but counts
  // as 2. A letter followed by a combining accent counts as two.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// --- Profile creation and removal ---

Profile* Store::CreateProfile(std::string_view name, std::string_view avatar, std::int32_t color,
                              std::string_view writer_text) {
  // Makes the folder, then profile.toml, then the index, and undoes the earlier steps when a later
  // one fails. The returned pointer leads into `profiles` and holds until that vector changes.
  if (newer_schema || root.empty()) return nullptr;

  std::random_device device;
  const std::uint64_t high = device();
  const std::uint64_t low = device();
  const std::int64_t now = NowSeconds();
  // Two 32-bit draws form the seed. The time is mixed in so that a random device that repeats its
  // numbers still leads to different ids in different seconds.
  std::mt19937_64 generator(((high << 32) | (low & 0xFFFFFFFFull)) ^
                            static_cast<std::uint64_t>(now));

  Profile profile;
  const fs::path profiles_folder = root / "profiles";
  while (true) {
    profile.id = Hex(generator(), 16);
    profile.folder = profiles_folder / profile.id;
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(profile.folder, ec).type();
    // Taken only when something is known to be there; a failed test counts as free.
    if (type == fs::file_type::not_found || type == fs::file_type::none) break;
  }
  // The order matters: after trimming, ill-formed bytes are replaced first, so the limit of 15
  // counts whole, valid characters. A name of blanks alone becomes empty and is accepted.
  profile.name = Utf8Prefix(ValidUtf8(Trim(name)), 15);
  profile.avatar = std::string(avatar);
  profile.color = color;
  profile.created = now;
  profile.last_used = now;

  std::error_code ec;
  // False when the folder already existed, for instance because another process made it after the
  // test above. undo_folder then leaves it alone, as its contents would not be ours to delete.
  const bool made = fs::create_directories(profile.folder, ec);
  if (ec) {
    Log("cannot create the profile folder " + PathText(profile.folder) + ": " + ec.message());
    return nullptr;
  }
  // A half-made profile must not stay behind: the next attempt would make a second one.
  const auto undo_folder = [&] {
    if (!made) return;
    std::error_code remove_ec;
    fs::remove_all(profile.folder, remove_ec);
  };
  // The profile's own file comes before the index, so that store.toml does not name a current
  // profile that Load would skip.
  if (!WriteProfile(profile)) {
    Log("cannot write " + PathText(profile.folder / "profile.toml"));
    undo_folder();
    return nullptr;
  }

  // The old values are saved because WriteIndex writes from the Store itself: the new profile must
  // be current in memory before the write, and must be taken back if that write fails.
  const std::string previous_current = current;
  const bool previous_has_index = has_index;
  profiles.push_back(profile);
  current = profile.id;
  has_index = true;
  if (!WriteIndex(writer_text)) {
    Log("cannot write " + PathText(root / "store.toml") + "; the new profile is undone");
    profiles.pop_back();
    current = previous_current;
    has_index = previous_has_index;
    undo_folder();
    return nullptr;
  }
  return &profiles.back();
}

bool Store::DeleteProfile(std::string_view id, std::string_view writer_text) {
  return DeleteProfile(id, writer_text, larkmoor::os::SystemRecycleBin());
}

bool Store::DeleteProfile(std::string_view id, std::string_view writer_text,
                          larkmoor::os::RecycleBin& bin) {
  // The last remaining profile cannot be deleted, so after a deletion `profiles` is not empty and
  // front() below is valid.
  if (newer_schema || root.empty() || profiles.size() < 2) return false;
  const auto it = std::find_if(profiles.begin(), profiles.end(),
                               [&](const Profile& profile) { return profile.id == id; });
  if (it == profiles.end()) return false;

  std::string error;
  // The folder goes to the recycle bin before the list changes, so a refusal leaves the Store and
  // its index as they were.
  if (!bin.Recycle(it->folder, error)) {
    Log("profile " + it->id + " was not deleted: " + error);
    return false;
  }
  // Read before the erase, which makes the iterator invalid.
  const bool was_current = it->id == current;
  profiles.erase(it);
  if (was_current) {
    // The most recently used profile takes over: with last_used values 50, 90 and 70 it is the
    // second. On a tie the earlier one in the list stays.
    const Profile* latest = &profiles.front();
    for (const Profile& profile : profiles) {
      if (profile.last_used > latest->last_used) latest = &profile;
    }
    current = latest->id;
  }
  // The folder is already in the bin at this point, so false from this line means that the index
  // was not written, not that the profile remains.
  return WriteIndex(writer_text);
}

// --- Games registry ---

std::vector<Game> ReadGames(const fs::path& root) {
  std::vector<Game> games;
  if (root.empty()) return games;
  std::error_code ec;
  fs::directory_iterator it(root / "games", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path folder = it->path();
    const auto table = ReadToml(folder / "game.toml");
    if (!table) continue;
    const fs::path name = folder.filename();
    // This test must come before the conversion below, because stoul throws on a name without
    // digits. Eight hexadecimal digits also fit an unsigned long of 32 bits.
    if (!IsEightHex(name)) continue;
    Game game;
    game.title_id = static_cast<std::uint32_t>(std::stoul(name.string(), nullptr, 16));
    game.name = ReadText(*table, "name", "");
    // WriteGame writes the accent as an unsigned number, so large values have to survive the way
    // back: 4294901760 becomes -65536 in Low32 and 4294901760 again after the cast.
    game.accent = static_cast<std::uint32_t>(Low32(ReadNumber(*table, "accent", 0)));
    game.icon = ReadText(*table, "icon", "");
    std::error_code icon_ec;
    if (fs::is_regular_file(folder / "icon.png", icon_ec)) game.icon_file = folder / "icon.png";
    // A launcher text that cannot be turned into a path gives an empty one, and the game is still
    // listed.
    game.launcher = FromUtf8(ReadText(*table, "launcher", "")).value_or(fs::path());
    game.version = ReadText(*table, "version", "");
    game.seen = ReadNumber(*table, "seen", 0);
    game.folder = folder;
    games.push_back(std::move(game));
  }
  return games;
}

std::vector<Game> ReadGames(const Store& store) { return ReadGames(store.root); }

fs::path GameAchievementsFolder(const Store& store, std::uint32_t title_id) {
  // With an empty root this would be a path relative to the working folder, so PublishAchievements
  // checks the root before it calls this.
  return store.root / "games" / TitleName(title_id) / "achievements";
}

bool Store::WriteGame(const Game& game) const {
  // Title id 0 stands for no game here and is refused, so no folder "00000000" is made by this
  // method.
  if (newer_schema || game.title_id == 0 || root.empty()) return false;
  std::string text(kGameComment);
  text += "name = " + TomlString(game.name) + "\n";
  text += "accent = " + std::to_string(game.accent) + "\n";
  text += "icon = " + TomlString(game.icon) + "\n";
  text += "launcher = " + TomlString(PathText(game.launcher)) + "\n";
  text += "version = " + TomlString(game.version) + "\n";
  text += "seen = " + Decimal(game.seen) + "\n";
  return WriteFileAtomic(root / "games" / TitleName(game.title_id) / "game.toml", text);
}

bool Store::WriteGameIcon(std::uint32_t title_id, std::span<const std::uint8_t> png) const {
  if (newer_schema || title_id == 0 || root.empty() || png.empty()) return false;
  const fs::path target = root / "games" / TitleName(title_id) / "icon.png";
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  // An unchanged icon is not written again, which keeps its file time. A missing or unreadable one
  // does not match and goes on to the write.
  if (const auto present = ReadFileBytes(target); present && *present == bytes) return true;
  return WriteFileAtomic(target, bytes);
}

bool Store::PublishAchievements(std::uint32_t title_id, const fs::path& achievements_folder) const {
  // Copies a title's achievement list and icons into the registry when the source list is newer.
  // True also covers the case where the copy is already up to date; false means there was nothing
  // to publish, writing is refused or a copy failed.
  if (newer_schema || root.empty()) return false;
  const std::string title = TitleName(title_id);
  const fs::path list = achievements_folder / (title + ".info.toml");
  std::error_code ec;
  if (!fs::exists(list, ec) || ec) return false;

  const fs::path registry = GameAchievementsFolder(*this, title_id);
  const fs::path copy = registry / (title + ".info.toml");
  std::error_code copy_ec;
  if (fs::exists(copy, copy_ec)) {
    std::error_code source_time_ec, copy_time_ec;
    const auto source_time = fs::last_write_time(list, source_time_ec);
    if (source_time_ec) return true;  // an unreadable source time is never newer
    // Equal times count as up to date. When the copy's own time cannot be read, the list is copied
    // again, since nothing shows that it is current.
    const auto copy_time = fs::last_write_time(copy, copy_time_ec);
    if (!copy_time_ec && source_time <= copy_time) return true;
  }

  // Icons first: a reader that finds the new list finds its icons too.
  const fs::path icons = achievements_folder / title;
  if (fs::is_directory(icons, ec)) {
    std::int32_t copied = 0;
    std::string error;
    // Stopping here leaves the old list, or none, in the registry, so the time test does not take
    // the failed attempt for an up-to-date copy and a later call can try again.
    if (!CopyFolderFiles(icons, registry / title, copied, error)) return false;
  }
  fs::create_directories(registry, ec);
  return larkmoor::os::CopyFileReplacing(list, copy, ec);
}

// --- Folder copies ---

bool FileOps::CopyFile(const fs::path& from, const fs::path& to, std::error_code& ec) {
  return larkmoor::os::CopyFileReplacing(from, to, ec);
}

bool FileOps::RemoveTree(const fs::path& path, std::error_code& ec) {
  // A path that does not exist counts as removed, since remove_all reports no error for it.
  ec.clear();
  fs::remove_all(path, ec);
  return !ec;
}

FileOps& DefaultFileOps() {
  static FileOps ops;
  return ops;
}

// Adds the source tree to whatever the target already holds; nothing there is deleted. The counter
// is increased, not reset, so one total can run over several calls. After a failure the files
// copied so far remain and stay counted, and `error` tells what stopped the walk.
bool CopyFolderFiles(const fs::path& source, const fs::path& target, std::int32_t& counter,
                     std::string& error, FileOps& ops) {
  std::error_code ec;
  fs::create_directories(target, ec);  // a failure shows in the copies below
  ec.clear();
  fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
  const auto fail = [&](const std::error_code& why) {
    error = PathText(source) + ": " + why.message();
    return false;
  };
  if (ec) return fail(ec);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec);
    const fs::directory_entry& entry = *it;
    const fs::path destination = target / entry.path().lexically_relative(source);
    std::error_code type_ec;
    // The status follows links: a link to a file is copied as a regular file, and a link to a
    // folder becomes an empty folder in the target, because the walk does not enter it.
    const fs::file_status status = entry.status(type_ec);
    if (fs::is_directory(status)) {
      KeepOutOfLinkedFolder(it);
      std::error_code make_ec;
      fs::create_directories(destination, make_ec);
      if (make_ec) return fail(make_ec);
    } else if (fs::is_regular_file(status)) {
      std::error_code parent_ec;
      fs::create_directories(destination.parent_path(), parent_ec);
      std::error_code copy_ec;
      if (!ops.CopyFile(entry.path(), destination, copy_ec)) {
        // Some implementations of CopyFile may return false without a code; an I/O error is put in
        // so that the message does not report success.
        if (!copy_ec) copy_ec = std::make_error_code(std::errc::io_error);
        error = "copy " + PathText(entry.path()) + ": " + copy_ec.message();
        return false;
      }
      ++counter;
    } else if (type_ec && !IsNotFound(type_ec)) {
      return fail(type_ec);  // a link to nothing is skipped like any other odd entry
    }
  }
  // A failed increment moves the iterator to the end, so the loop stops without running its own
  // check. Without this line a walk broken off halfway would pass for a complete copy.
  if (ec) return fail(ec);
  return true;
}

// --- Unlocks and play time ---

fs::path UnlocksPath(const Profile& profile, std::uint32_t title_id) {
  return profile.folder / "achievements" / (TitleName(title_id) + ".toml");
}

namespace {

// The unlocks of a parsed unlock file.
AchievementUnlocks UnlocksOf(const toml::table& table) {
  AchievementUnlocks unlocks;
  const auto* unlocked = table.get_as<toml::table>("unlocked");
  if (unlocked == nullptr) return unlocks;
  // Different keys can name the same id, such as "07" and "7". Sorting the keys by text makes the
  // result the same on each read: "7" comes after "07", so its time is the one kept.
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  for (const auto& [key, node] : *unlocked) entries.emplace_back(key.str(), &node);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, node] : entries) {
    const std::uint32_t id = ParseId(key);
    if (id == 0) continue;
    // An entry without a usable filetime, or one that is not a table, still counts as unlocked,
    // with 0 for an unknown time.
    std::int64_t time = 0;
    if (const auto* entry = node->as_table()) time = ReadNumber(*entry, "filetime", 0);
    unlocks[id] = time;
  }
  return unlocks;
}

// The unlocks of an unlock file; none when it is missing or broken, no value when it is there
// but cannot be read, so that a merge never replaces it by a file that lacks its unlocks.
std::optional<AchievementUnlocks> ReadUnlocksForMerge(const fs::path& path) {
  bool unreadable = false;
  const auto table = ParseFile(path, &unreadable);
  if (unreadable) return std::nullopt;
  return table ? UnlocksOf(*table) : AchievementUnlocks{};
}

}  // namespace

AchievementUnlocks ReadAchievementUnlocks(const fs::path& path) {
  // A file that cannot be read looks like one without unlocks, which will do for showing them.
  // Code that writes the result back has to use ReadUnlocksForMerge.
  const auto table = ReadToml(path);
  return table ? UnlocksOf(*table) : AchievementUnlocks{};
}

fs::path PlayTimePath(const fs::path& profile_folder, std::uint32_t title_id) {
  return profile_folder / "games" / (TitleName(title_id) + ".toml");
}

namespace {

// The play time of a parsed play-time file.
PlayTime PlayTimeOf(const toml::table& table) {
  PlayTime play;
  play.seconds = ReadNumber(table, "seconds", 0);
  play.first = ReadNumber(table, "first", 0);
  play.last = ReadNumber(table, "last", 0);
  play.sessions = Low32(ReadNumber(table, "sessions", 0));
  if (const auto* days = table.get_as<toml::table>("days")) {
    for (const auto& [key, node] : *days) {
      // A day whose value is not a whole number is left out, while the other days are kept.
      if (const auto seconds = NumberOf(&node)) play.days[std::string(key.str())] = *seconds;
    }
  }
  return play;
}

}  // namespace

PlayTime ReadPlayTime(const fs::path& path) {
  const auto table = ReadToml(path);
  return table ? PlayTimeOf(*table) : PlayTime{};
}

// Adds the interval from start to end, in seconds since the epoch, to the title's file by reading,
// changing and rewriting it whole. False means nothing was added: the interval is empty or
// reversed, the file could not be read, a time could not be converted or the write failed.
bool AddPlayTime(const fs::path& profile_folder, std::uint32_t title_id, std::int64_t start,
                 std::int64_t end, bool new_session) {
  if (start >= end || profile_folder.empty()) return false;
  const fs::path path = PlayTimePath(profile_folder, title_id);
  // A file that is there but cannot be read is kept: written over, its time would be lost.
  bool unreadable = false;
  const auto table = ParseFile(path, &unreadable);
  if (unreadable) return false;
  PlayTime play = table ? PlayTimeOf(*table) : PlayTime{};

  // Each local calendar day gets the part of the interval that fell on it.
  for (std::int64_t t = start; t < end;) {
    std::tm local{};
    if (!larkmoor::os::LocalTimeOf(t, local)) return false;
    char day[32] = {};
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    std::tm midnight = local;
    // mktime puts a day past the end of the month into the next month, and -1 lets it find out
    // whether summer time holds at that midnight. Days of 23 or 25 hours therefore get their true
    // length, which adding 86400 seconds would miss.
    midnight.tm_mday += 1;
    midnight.tm_hour = 0;
    midnight.tm_min = 0;
    midnight.tm_sec = 0;
    midnight.tm_isdst = -1;
    const std::int64_t next = static_cast<std::int64_t>(std::mktime(&midnight));
    // Playing from 23:50 to 00:20 gives 600 seconds to the first day and 1200 to the second. If
    // mktime fails or does not move forward, the rest goes to the present day in one piece, so the
    // loop still ends.
    const std::int64_t piece_end = (t < next && next < end) ? next : end;
    play.days[day] += piece_end - t;
    t = piece_end;
  }
  play.seconds += end - start;
  // Zero means that no play was recorded yet. Once set, the first time stays, even when an earlier
  // interval is added later.
  if (play.first == 0) play.first = start;
  // An older interval reported late does not move the last time back.
  play.last = std::max(play.last, end);
  if (new_session) play.sessions += 1;
  return WriteFileAtomic(path, PlayTimeText(play));
}

// --- Profile for an installation ---

bool HasFiles(const fs::path& folder) {
  larkmoor::os::FileNode node;
  // A link in place of the folder counts as having no files, the same rule KeepOutOfLinkedFolder
  // applies further down the tree.
  if (!larkmoor::os::InspectFileNode(folder, node) || node.is_link || !node.is_directory) {
    return false;
  }
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  // A walk that fails is answered like an empty folder; false therefore means that no file was
  // found, not that there is proof of none.
  if (ec) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) return true;
    KeepOutOfLinkedFolder(it);
  }
  return false;
}

InstallationSaves ListInstallationSaves(const fs::path& installation) {
  InstallationSaves saves;
  if (installation.empty()) return saves;
  // A missing folder or a failed step just ends the list, so an installation without one of these
  // folders gives an empty list for it.
  const auto each_entry = [](const fs::path& folder, const auto& take) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) take(*it);
  };
  each_entry(installation / kGuestProfileFolder, [&](const fs::directory_entry& entry) {
    // Folders that hold nothing but empty folders are left out, so they do not make an
    // installation look as if it had saves to move.
    if (IsEightHex(entry.path().filename()) && HasFiles(entry.path())) {
      saves.saves.push_back(entry.path());
    }
  });
  each_entry(installation, [&](const fs::directory_entry& entry) {
    if (!IsEightHex(entry.path().filename())) return;
    // The listed path is the "User" folder itself. Code that needs the title goes up two levels
    // from it, so this depth must match ProfileHasSaves and MoveInstallationIntoProfile.
    const fs::path candidate = entry.path() / "profile" / "User";
    if (HasFiles(candidate)) saves.settings.push_back(candidate);
  });
  each_entry(installation / "achievements", [&](const fs::directory_entry& entry) {
    std::error_code ec;
    const fs::path& path = entry.path();
    // The eight-digit stem also keeps out achievement lists: a name ending in ".info.toml" has a
    // stem ending in ".info", which is not eight hexadecimal digits.
    if (entry.is_regular_file(ec) && path.extension() == ".toml" && IsEightHex(path.stem())) {
      saves.achievements.push_back(path);
    }
  });
  return saves;
}

bool ReadMigration(const fs::path& installation, const Store& store) {
  const auto record = ReadToml(installation / "profile_migration.toml");
  if (!record) return false;
  const std::string id = ReadText(*record, "profile", "");
  // The record counts only while its profile still exists. After that profile is deleted the
  // installation is treated as not moved, and its own files, which stayed in place, are used
  // again.
  return std::any_of(store.profiles.begin(), store.profiles.end(),
                     [&](const Profile& profile) { return profile.id == id; });
}

std::optional<InstallationProfile> ProfileForInstallation(const fs::path& installation) {
  const Store store = Load();
  const Profile* profile = store.CurrentProfile();
  // No value tells the caller to use the installation's own data. An installation that has none
  // goes straight to the current profile, even without a migration record.
  if (profile == nullptr) return std::nullopt;
  if (!ReadMigration(installation, store)) {
    const InstallationSaves own = ListInstallationSaves(installation);
    if (!own.saves.empty() || !own.settings.empty() || !own.achievements.empty()) {
      return std::nullopt;  // the installation keeps its own data until it is moved
    }
  }
  return InstallationProfile{profile->folder, profile->name};
}

// --- Moving an installation's saves into a profile ---

bool ProfileHasSaves(const Profile& profile, const InstallationSaves& saves) {
  // Looks in the places the move would write to. Achievements are not asked about, because a move
  // merges them and leaves no choice between two sides.
  for (const fs::path& item : saves.saves) {
    if (HasFiles(profile.folder / kGuestProfileFolder / item.filename())) return true;
  }
  for (const fs::path& item : saves.settings) {
    // From <title>/profile/User, two steps up give the title. In the profile the contents lie
    // directly in <title>/profile, without the "User" level.
    const fs::path title = item.parent_path().parent_path().filename();
    if (HasFiles(profile.folder / title / "profile")) return true;
  }
  return false;
}

bool VerifyCopy(const fs::path& source, const fs::path& copy, std::string& error) {
  // Checks one direction: each regular file met in the source walk must have an equal file at the
  // same relative path. Extra files in the copy go unnoticed, which suits a target that may
  // already hold others.
  std::error_code ec;
  fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
  // A walk that cannot start or go on has checked nothing, so it cannot vouch for the copy.
  const auto fail_walk = [&] {
    error = "check " + PathText(source) + ": " + ec.message();
    return false;
  };
  if (ec) return fail_walk();
  std::vector<char> buffer_a(kVerifyChunk), buffer_b(kVerifyChunk);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail_walk();
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) {
      KeepOutOfLinkedFolder(it);
      continue;
    }
    const fs::path counterpart = copy / entry.path().lexically_relative(source);
    if (!SameContents(entry.path(), counterpart, buffer_a, buffer_b)) {
      error = "check " + PathText(entry.path()) + ": the copy differs";
      return false;
    }
  }
  // As in CopyFolderFiles, a failed increment ends the loop, so this check keeps an interrupted
  // comparison from passing as a full one.
  if (ec) return fail_walk();
  return true;
}

// Copies saves and settings first, then merges achievements, and writes the record last, so an
// interrupted move leaves no new record. The installation's own data is read but not removed.
// `keep` decides between the two sides for saves and settings; it has no effect on achievements.
MoveResult MoveInstallationIntoProfile(const fs::path& installation, const InstallationSaves& saves,
                                       const Profile& profile, Keep keep, const Store& store,
                                       std::string_view note, FileOps& ops) {
  MoveResult result;
  if (store.newer_schema) {
    result.error = "the profiles were saved by a newer launcher";
    return result;
  }
  Move move(profile, keep, store, ops, result);
  // Work done before the failure is not rolled back: files already in the profile and a backup
  // made on the way remain, and result.files keeps its count.
  const auto failed = [&] {
    Log("moving " + PathText(installation) + " into profile " + profile.id +
        " failed: " + result.error);
    return result;
  };

  for (const fs::path& item : saves.saves) {
    if (!move.CopyIntoProfile(item, fs::path(kGuestProfileFolder) / item.filename())) {
      return failed();
    }
  }
  for (const fs::path& item : saves.settings) {
    const fs::path title = item.parent_path().parent_path().filename();
    if (!move.CopyIntoProfile(item, title / "profile")) return failed();
  }
  for (const fs::path& item : saves.achievements) {
    const fs::path target = profile.folder / "achievements" / item.filename();
    const auto own = ReadUnlocksForMerge(item);
    if (!own) {
      result.error = "copy " + PathText(item) + ": it cannot be read";
      return failed();
    }
    // Both files are read before anything is written. A missing or broken target counts as empty,
    // but one that could not be read stops the move, because writing would drop its unlocks.
    auto present = ReadUnlocksForMerge(target);
    if (!present) {
      result.error = "write " + PathText(target) + ": the present file cannot be read";
      return failed();
    }
    AchievementUnlocks merged = std::move(*present);
    for (const auto& [id, time] : *own) {
      auto [it, added] = merged.try_emplace(id, time);
      // The earlier known unlock time wins; an unknown time (0) never replaces a known one.
      if (!added && time != 0 && (it->second == 0 || it->second > time)) it->second = time;
    }
    if (!WriteFileAtomic(target, UnlocksText(merged))) {
      result.error = "write " + PathText(target);
      return failed();
    }
    // A merged achievements file counts as one, however many unlocks it added.
    ++result.files;
  }

  const fs::path record_path = installation / "profile_migration.toml";
  std::string record(kMigrationComment);
  record += "profile = " + TomlString(profile.id) + "\n";
  record += "folder = " + TomlString(PathText(profile.folder)) + "\n";
  record += "date = " + Decimal(NowSeconds()) + "\n";
  record += "files = " + Decimal(result.files) + "\n";
  // Without this record the installation would go on using its own data, so a failure here makes
  // the whole move fail although the files have arrived.
  if (!WriteFileAtomic(record_path, record)) {
    result.error = "write " + PathText(record_path);
    return failed();
  }
  if (!note.empty()) {
    // The byte order mark lets text editors recognise the note as UTF-8.
    std::string text = "\xEF\xBB\xBF";
    text += note;
    WriteFileAtomic(installation / "SAVES MOVED.txt", text);  // only a courtesy to the player
  }
  result.ok = true;
  return result;
}

MoveResult MoveInstallationIntoProfile(const fs::path& installation, const InstallationSaves& saves,
                                       const Profile& profile, bool keep_profile,
                                       const Store& store, std::string_view note) {
  // Passes no FileOps, so the other overload's default applies; false for keep_profile means that
  // the installation's files replace the profile's, after a backup.
  return MoveInstallationIntoProfile(
      installation, saves, profile, keep_profile ? Keep::Profile : Keep::Installation, store, note);
}

}  // namespace profile_store
