// The shipped UI string tables, one per language, by fixed index. Internal to the string
// table's own sources; pages read the tables through launcher::UiStrings.
#pragma once

#include "launcher/app/ui_strings.h"

namespace launcher::string_tables {

extern const UiStringTable kEnglish;  // complete
// Translations; an entry may be null, and then shows the English one.
extern const UiStringTable kGermanShipped;
extern const UiStringTable kFrenchShipped;
extern const UiStringTable kSpanishShipped;
extern const UiStringTable kItalianShipped;

// The launcher's own texts of each language, complete.
extern const LauncherTextTable kEnglishLauncherTexts;
extern const LauncherTextTable kGermanLauncherTexts;
extern const LauncherTextTable kFrenchLauncherTexts;
extern const LauncherTextTable kSpanishLauncherTexts;
extern const LauncherTextTable kItalianLauncherTexts;

}  // namespace launcher::string_tables
