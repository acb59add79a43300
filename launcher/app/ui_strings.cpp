/*
 * Turns a language setting into a language id and hands out the text tables for that id. A setting
 * goes through ResolveLanguage, which falls back to the user's system UI language, and the id it
 * gives picks the table in UiStrings or LauncherTexts. Translated UI tables are merged with
 * English before anyone reads them, while the launcher texts are returned as shipped. The table
 * functions do not resolve Automatic themselves: id 0 gives English there.
 */
#include "launcher/app/ui_strings.h"

#include "launcher/app/ui_string_tables.h"
#include "platform/os/ui_language.h"

namespace launcher {

const std::array<LanguageChoice, 5> Languages{{
    {kLanguageGerman, "Deutsch"},
    {kLanguageEnglish, "English"},
    {kLanguageSpanish, "Español"},
    {kLanguageFrench, "Français"},
    {kLanguageItalian, "Italiano"},
}};

int LanguageOfPrimaryLanguage(std::uint16_t primary_language) {
  switch (primary_language) {
    case larkmoor::os::kLanguageGerman:
      return kLanguageGerman;
    case larkmoor::os::kLanguageSpanish:
      return kLanguageSpanish;
    case larkmoor::os::kLanguageFrench:
      return kLanguageFrench;
    case larkmoor::os::kLanguageItalian:
      return kLanguageItalian;
    default:
      return kLanguageEnglish;
  }
}

int AutomaticLanguage() {
  // Windows keeps the primary language in the low ten bits of a language id and the country above
  // them, so 0x0C07, German in Austria, becomes 0x07.
  return LanguageOfPrimaryLanguage(larkmoor::os::UserUiPrimaryLanguage() & 0x3FF);
}

int ResolveLanguage(int setting) {
  switch (setting) {
    case kLanguageEnglish:
    case kLanguageGerman:
    case kLanguageFrench:
    case kLanguageSpanish:
    case kLanguageItalian:
      return setting;
    default:
      return AutomaticLanguage();
  }
}

// Automatic (0) is not in the list and so gives "English"; pass the setting through
// ResolveLanguage first to name the language really shown.
const char* LanguageName(int language) {
  for (const LanguageChoice& choice : Languages) {
    if (choice.id == language) return choice.name;
  }
  return "English";
}

// Copies pointers, not texts. English must be complete, since an entry null in both tables would
// stay null.
UiStringTable FillFromEnglish(const UiStringTable& shipped) {
  UiStringTable table = shipped;
  for (int i = 0; i < kUiStringCount; ++i) {
    if (table[i] == nullptr) table[i] = string_tables::kEnglish[i];
  }
  return table;
}

namespace {

// Each translated table is built once, under its own one-time initialisation.
const UiStringTable& German() {
  static const UiStringTable table = FillFromEnglish(string_tables::kGermanShipped);
  return table;
}
const UiStringTable& French() {
  static const UiStringTable table = FillFromEnglish(string_tables::kFrenchShipped);
  return table;
}
const UiStringTable& Spanish() {
  static const UiStringTable table = FillFromEnglish(string_tables::kSpanishShipped);
  return table;
}
const UiStringTable& Italian() {
  static const UiStringTable table = FillFromEnglish(string_tables::kItalianShipped);
  return table;
}

}  // namespace

// Function-local statics are initialised once, with other threads waiting, so a returned reference
// means a finished table. English needs no merge and is returned directly.
const UiStringTable& UiStrings(int language) {
  // The first call builds all four, whatever language it asks for.
  static const bool built = (German(), French(), Spanish(), Italian(), true);
  (void)built;
  switch (language) {
    case kLanguageGerman:
      return German();
    case kLanguageFrench:
      return French();
    case kLanguageSpanish:
      return Spanish();
    case kLanguageItalian:
      return Italian();
    default:
      return string_tables::kEnglish;
  }
}

const LauncherTextTable& LauncherTexts(int language) {
  switch (language) {
    case kLanguageGerman:
      return string_tables::kGermanLauncherTexts;
    case kLanguageFrench:
      return string_tables::kFrenchLauncherTexts;
    case kLanguageSpanish:
      return string_tables::kSpanishLauncherTexts;
    case kLanguageItalian:
      return string_tables::kItalianLauncherTexts;
    default:
      return string_tables::kEnglishLauncherTexts;
  }
}

const ExtraStringTable& ExtraStrings(int /*language*/) {
  // Texts are found by position: the null entries hold slots 2, 3 and 6, and dropping one would
  // shift each text after it.
  static const ExtraStringTable record{{
      "Welcome to the show",
      "Before the encore, the game has to be installed. The launcher extracts its files from "
      "your Xbox 360 ISO; you only have to do this once.",
      nullptr,
      nullptr,
      "The stage is set!",
      "The game was installed. Go play now, or review the video, graphics and instrument "
      "settings first; you can always change them in the launcher.",
      nullptr,
      "Setting up the stage",
      "The game is being extracted. It can take a few minutes; do not close the launcher.",
      "Strum with the frets",
      "A fret press strums too, in a song: play without a guitar's strum bar.",
      "Guitar",
      "Vocals",
  }};
  return record;
}

const std::vector<KeyboardLayoutGroup>& KeyboardLayout(int /*language*/) {
  static const std::vector<KeyboardLayoutGroup> groups;
  return groups;
}

// Groups are searched before the range check. A label found there points into `groups`, so it is
// valid only while that entry is unchanged.
const char* KeyboardControlLabel(std::span<const KeyboardLayoutGroup> groups,
                                 const UiStringTable& strings, int control) {
  for (const KeyboardLayoutGroup& group : groups) {
    for (const KeyboardLayoutEntry& entry : group.entries) {
      if (entry.control == control) return entry.label.c_str();
    }
  }
  // Controls 0 to 23 map to entries 131 to 154; the check keeps other numbers from reading
  // unrelated texts.
  if (control < 0 || control > 23) return "";
  return strings[131 + control];
}

}  // namespace launcher
