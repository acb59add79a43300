// The launcher's languages and its UI string table: 537 texts per language, chosen by the
// launcher_language option or the system's UI language. Pages never hold literal texts; they
// read entry i of the current language's table, so an entry's index, meaning and placeholders
// are the same in every language.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace launcher {

inline constexpr int kUiStringCount = 537;
using UiStringTable = std::array<const char*, kUiStringCount>;

// Language ids, the console's language numbers; 0 in the option means Automatic.
inline constexpr int kLanguageAutomatic = 0;
inline constexpr int kLanguageEnglish = 1;
inline constexpr int kLanguageGerman = 3;
inline constexpr int kLanguageFrench = 4;
inline constexpr int kLanguageSpanish = 5;
inline constexpr int kLanguageItalian = 6;

// Entries whose form other code takes apart.
inline constexpr int kDecimalMarkEntry = 291;  // one character
inline constexpr int kWeekdaysEntry = 369;     // seven abbreviations, Monday first, "," between
inline constexpr int kNoteFileEntry = 333;     // CR LF line breaks

struct LanguageChoice {
  int id;
  const char* name;  // the language's own name, UTF-8
};
// The offered languages, ordered by display name: Deutsch, English, Español, Français,
// Italiano.
extern const std::array<LanguageChoice, 5> Languages;

// The language a primary UI language id (Windows' LANG_* value) gives: German, Spanish, French
// and Italian of any country, English for everything else.
int LanguageOfPrimaryLanguage(std::uint16_t primary_language);
// What Automatic means on this computer: the user's UI language.
int AutomaticLanguage();
// The language to show for a launcher_language setting: 1, 3, 4, 5 and 6 unchanged, anything
// else the automatic language.
int ResolveLanguage(int setting);
// The display name of a language id; "English" for an id that is not offered.
const char* LanguageName(int language);

// The table of a language id (English for an id that is not offered). Every entry is set; the
// table stays valid and unchanged until the process ends. Safe from any thread.
const UiStringTable& UiStrings(int language);

// A shipped translation with its absent entries taken from English.
UiStringTable FillFromEnglish(const UiStringTable& shipped);

// The launcher's own texts beyond the table above, for what it tells the player that no
// entry of the table words: one table per language, every entry set, by these indexes. The
// reasons of a failed release-list check are clauses that follow "...: " (lower case, no full
// stop); the one "%s" of kTextCheckRefused is the answer's HTTP status.
enum LauncherText : int {
  kTextNoFilePicker,  // the disc image step when no file picker can open
  kTextCheckServerNotFound,
  kTextCheckCannotConnect,
  kTextCheckTimedOut,
  kTextCheckSecureConnection,
  kTextCheckConnectionLost,
  kTextCheckRefused,
  kTextCheckUnreadableAnswer,
  kTextCheckRateLimited,
  kTextCheckFailed,     // any other failure
  kTextUpdateSwapKept,  // the updates page: a swap cut short left its files for a new update
  kLauncherTextCount
};
using LauncherTextTable = std::array<const char*, kLauncherTextCount>;
// The table of a language id (English for an id that is not offered). Safe from any thread.
const LauncherTextTable& LauncherTexts(int language);

// Slots through which this game words some generic texts its own way; one record, in English,
// for all languages. An absent slot is null and its reader falls back to a table entry.
struct ExtraStringTable {
  static constexpr int kSlotCount = 13;
  std::array<const char*, kSlotCount> slots{};
};
const ExtraStringTable& ExtraStrings(int language);  // `language` is not used

// Keyboard-control groups through which a game can relabel the keybind rows (entries 131 to
// 154). Empty for every language in this game.
struct KeyboardLayoutEntry {
  int control = 0;                // 0 to 23
  std::string glyph;              // empty: a colour chip marks the control
  std::uint32_t chip_colour = 0;  // 0xRRGGBB
  std::string label;              // replaces entry 131 + control
};
struct KeyboardLayoutGroup {
  std::string heading;
  std::vector<KeyboardLayoutEntry> entries;
};
const std::vector<KeyboardLayoutGroup>& KeyboardLayout(int language);  // `language` not used
// The label of keyboard control `control`: the first match in the groups, else entry
// 131 + control of `strings`.
const char* KeyboardControlLabel(std::span<const KeyboardLayoutGroup> groups,
                                 const UiStringTable& strings, int control);

}  // namespace launcher
