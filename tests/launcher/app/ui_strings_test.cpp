/*
 * Checks the launcher's text tables, the choice of language and the keyboard labels. The table
 * tests compare each language with English entry by entry: present, not empty, and with the same
 * placeholders, since the code that fills them passes one argument list for all languages. Other
 * tests pin sample texts, the forms that code splits or writes to a file, and the fallback to
 * English for unknown ids and absent entries. One further test is registered at startup, only when
 * an environment variable asks for it.
 */
#include "launcher/app/ui_strings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launcher/app/ui_string_tables.h"
#include "platform/os/environment.h"
#include "platform/os/ui_language.h"

namespace {

using launcher::UiStrings;
// The languages apart from English, so the thread test below asks for tables that have a
// translation behind them.
constexpr int kTranslated[] = {launcher::kLanguageGerman, launcher::kLanguageFrench,
                               launcher::kLanguageSpanish, launcher::kLanguageItalian};

std::vector<std::string> Placeholders(const char* text) {
  // The placeholders one argument list fills: %s, %d and %u, in order (%% fills nothing).
  std::vector<std::string> found;
  const std::string s = text;
  // Stopping one short of the end keeps s[i + 1] inside the text. A lone % at the end is thereby
  // ignored, and an empty text gives an empty list.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (s[i + 1] == '%') {
      // Steps over the second % too, so that "%%s" is read as a percent sign and a letter, not as
      // %s. For example "%d%% of %s" gives %d and %s.
      ++i;
    } else if (s[i + 1] == 's' || s[i + 1] == 'd' || s[i + 1] == 'u') {
      found.push_back(s.substr(i, 2));
      ++i;
    }
  }
  return found;
}

TEST(UiStringsTest, EveryTableHasEveryEntryWithTheEnglishPlaceholdersInOrder) {
  const auto& english = UiStrings(launcher::kLanguageEnglish);
  // The ids that are offered; 2 is left out because it has no table of its own and gets English.
  for (int language : {1, 3, 4, 5, 6}) {
    const auto& table = UiStrings(language);
    for (int i = 0; i < launcher::kUiStringCount; ++i) {
      // Fatal, because building a std::string from a null pointer in the next check is undefined.
      ASSERT_NE(table[i], nullptr) << "language " << language << " entry " << i;
      EXPECT_NE(std::string(table[i]), "") << "language " << language << " entry " << i;
      // The order counts as well as the number: a translation that swapped %s and %d would put the
      // arguments in the wrong places.
      EXPECT_EQ(Placeholders(table[i]), Placeholders(english[i]))
          << "language " << language << " entry " << i << ": " << table[i];
    }
  }
}

TEST(UiStringsTest, TheShippedTranslationsAreCompleteAndMostlyTranslated) {
  // The tables as they are shipped, not through UiStrings, where an absent entry would already be
  // filled with the English text and go unnoticed.
  const launcher::UiStringTable* shipped[] = {
      &launcher::string_tables::kGermanShipped, &launcher::string_tables::kFrenchShipped,
      &launcher::string_tables::kSpanishShipped, &launcher::string_tables::kItalianShipped};
  for (const auto* table : shipped) {
    int same_as_english = 0;
    for (int i = 0; i < launcher::kUiStringCount; ++i) {
      ASSERT_NE((*table)[i], nullptr) << i;
      if (std::string((*table)[i]) == launcher::string_tables::kEnglish[i]) ++same_as_english;
    }
    // Only names and technical terms stay English.
    EXPECT_GE(same_as_english, 22);
    // The bounds are the smallest and the largest of the lists in
    // NoTranslatedEntryFallsBackToEnglish: 22 for Spanish, 27 for German and Italian. Whoever
    // changes those lists may have to move the bounds too.
    EXPECT_LE(same_as_english, 27);
  }
}

struct TellingRow {
  int entry;
  // A null text leaves that language unchecked for the row, which lets a row pin the English
  // wording alone.
  const char* texts[5];  // English, German, French, Spanish, Italian
};

TEST(UiStringsTest, TellingRows) {
  const TellingRow rows[] = {
      {0, {"Play", "Spielen", "Jouer", "Jugar", "Gioca"}},
      {8, {"Donate", "Spenden", "Faire un don", "Donar", "Dona"}},
      {78,
       {"Automatic (%s)", "Automatisch (%s)", "Automatique (%s)", "Automático (%s)",
        "Automatica (%s)"}},
      {244, {"Welcome", "Willkommen", "Bienvenue", "Bienvenido", "Benvenuto"}},
      {285, {"%s: %s", "%s: %s", "%s : %s", "%s: %s", "%s: %s"}},
      {291, {".", ",", ",", ",", ","}},
      {369,
       {"Mon,Tue,Wed,Thu,Fri,Sat,Sun", "Mo,Di,Mi,Do,Fr,Sa,So", "Lun,Mar,Mer,Jeu,Ven,Sam,Dim",
        "Lun,Mar,Mié,Jue,Vie,Sáb,Dom", "Lun,Mar,Mer,Gio,Ven,Sab,Dom"}},
      {474,
       {"Step %d of %d", "Schritt %d von %d", "Étape %d sur %d", "Paso %d de %d",
        "Passo %d di %d"}},
      {9, {"Version %s", "Version %s", "Version %s", "Versión %s", "Versione %s"}},
      {303, {"DLC", "DLC", "DLC", "DLC", "DLC"}},
      {346, {"GAMERSCORE", "GAMERSCORE", "GAMERSCORE", "GAMERSCORE", "GAMERSCORE"}},
      {302,
       {"%s needs Direct3D 11, which could not be started.", nullptr, nullptr, nullptr, nullptr}},
      {301, {"Could not save the options to %s.", nullptr, nullptr, nullptr, nullptr}},
      {292, {"%s was not found next to %s.", nullptr, nullptr, nullptr, nullptr}},
      {293, {"Starting the game…", nullptr, nullptr, nullptr, nullptr}},
  };
  // Column l of a row belongs to languages[l], so both must keep the same order.
  const int languages[] = {1, 3, 4, 5, 6};
  for (const TellingRow& row : rows) {
    for (int l = 0; l < 5; ++l) {
      if (row.texts[l] == nullptr) continue;
      EXPECT_STREQ(UiStrings(languages[l])[row.entry], row.texts[l])
          << "entry " << row.entry << " language " << languages[l];
    }
  }
}

TEST(UiStringsTest, EntriesOtherCodeTakesApartKeepTheirForms) {
  // A weekday is at least one character, with no comma and no white space. The match covers the
  // whole part, so an empty name between two commas fails too.
  const std::regex weekday("[^,\\s]+");
  for (int language : {1, 3, 4, 5, 6}) {
    const auto& table = UiStrings(language);
    const std::string mark = table[launcher::kDecimalMarkEntry];
    // One byte, so the mark can be handled as a single char: "." in English, "," in the others.
    EXPECT_EQ(mark.size(), 1u) << language;

    const std::string days = table[launcher::kWeekdaysEntry];
    EXPECT_EQ(days.find(' '), std::string::npos) << language;
    std::vector<std::string> parts;
    size_t start = 0;
    // Each comma closes a part and the search goes on behind it: "Mon,Tue" gives "Mon" with start
    // moving to 4. The text after the last comma is added once the loop has ended.
    for (size_t comma; (comma = days.find(',', start)) != std::string::npos; start = comma + 1) {
      parts.push_back(days.substr(start, comma - start));
    }
    parts.push_back(days.substr(start));
    ASSERT_EQ(parts.size(), 7u) << language;
    for (const auto& part : parts) EXPECT_TRUE(std::regex_match(part, weekday)) << part;

    // The note file: every line break is CR LF, the first line ends with one, and it ends
    // with one.
    const std::string note = table[launcher::kNoteFileEntry];
    // The first line ends in a colon, the argument stands on a line of its own, and a blank line
    // follows it.
    EXPECT_NE(note.find(":\r\n%s\r\n\r\n"), std::string::npos) << language;
    EXPECT_EQ(note.substr(note.size() - 2), "\r\n") << language;
    for (size_t i = 0; i < note.size(); ++i) {
      if (note[i] == '\n') {
        // Fatal, so that a note beginning with a line feed does not make the next check read
        // before the start of the text.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(note[i - 1], '\r') << language;
      }
    }
  }
}

// Every entry a translation words its own way is shown in that language: only the names and
// technical terms below read as in English, so no translated entry falls back to English.
// (The game's own extra texts, launcher::ExtraStrings, are English in every language.)
TEST(UiStringsTest, NoTranslatedEntryFallsBackToEnglish) {
  // The sets must match exactly in both directions. An entry that turns into its English text
  // fails, and so does a listed one that has since been given its own translation.
  const std::map<int, std::set<int>> same_as_english = {
      {launcher::kLanguageGerman,
       {4,   7,   9,   10,  23,  66,  68,  153, 175, 176, 179, 195, 200, 204,
        212, 242, 253, 259, 285, 303, 346, 396, 409, 448, 502, 520, 523}},
      {launcher::kLanguageFrench, {9,   10,  66,  68,  98,  99,  153, 175, 178, 179, 195, 204,
                                   242, 259, 303, 346, 399, 487, 510, 520, 523, 526, 533}},
      {launcher::kLanguageSpanish, {4,   10,  23,  45,  53,  57,  66,  68,  153, 154, 166,
                                    176, 178, 179, 195, 196, 204, 259, 285, 303, 346, 520}},
      {launcher::kLanguageItalian,
       {4,   10,  23,  53,  66,  68,  83,  130, 153, 154, 164, 167, 176, 178,
        179, 195, 196, 200, 204, 259, 268, 285, 303, 346, 396, 448, 520}},
  };
  const auto& english = UiStrings(launcher::kLanguageEnglish);
  for (const auto& [language, names] : same_as_english) {
    std::set<int> same;
    // Collects the entries with their texts for the failure message, so a changed list can be read
    // off there.
    std::string listed;
    for (int i = 0; i < launcher::kUiStringCount; ++i) {
      if (std::string(UiStrings(language)[i]) == english[i]) {
        same.insert(i);
        listed += std::to_string(i) + " \"" + english[i] + "\", ";
      }
    }
    EXPECT_EQ(same, names) << "language " << language << ": " << listed;
  }
}

// The launcher's own texts: every entry in every language, with the English placeholders, each
// translated; an id that is not offered gets English.
TEST(UiStringsTest, TheLaunchersOwnTextsAreCompleteInEveryLanguage) {
  const auto& english = launcher::LauncherTexts(launcher::kLanguageEnglish);
  for (int language : {1, 3, 4, 5, 6}) {
    const auto& table = launcher::LauncherTexts(language);
    for (int i = 0; i < launcher::kLauncherTextCount; ++i) {
      ASSERT_NE(table[i], nullptr) << "language " << language << " text " << i;
      EXPECT_NE(std::string(table[i]), "") << "language " << language << " text " << i;
      EXPECT_EQ(Placeholders(table[i]), Placeholders(english[i]))
          << "language " << language << " text " << i << ": " << table[i];
      // Unlike the tables above, these texts have no list of exceptions: not one may read as in
      // English.
      if (language != launcher::kLanguageEnglish) {
        EXPECT_NE(std::string(table[i]), english[i]) << "language " << language << " text " << i;
      }
    }
  }
  EXPECT_EQ(Placeholders(english[launcher::kTextCheckRefused]), std::vector<std::string>{"%s"});
  // Compares addresses, so an unknown id must give the English table itself and not a copy of it.
  for (int id : {0, 2, 7, -1}) EXPECT_EQ(&launcher::LauncherTexts(id), &english) << id;
}

TEST(UiStringsTest, TablesOfLanguagesNotOfferedAreEnglishAndStayTheSame) {
  const auto* english = &UiStrings(1);
  // The same object each time, so a caller may keep the reference or compare it by address.
  for (int id : {0, 2, 7, -1, 1000}) EXPECT_EQ(&UiStrings(id), english) << id;
  EXPECT_STREQ(UiStrings(3)[0], "Spielen");
  EXPECT_EQ(&UiStrings(3), &UiStrings(3));
  const launcher::UiStringTable copy = UiStrings(4);
  // The tables hold pointers, and the comparison is between those: a later call must give the very
  // same texts, not equal ones built anew.
  EXPECT_EQ(copy, UiStrings(4));
}

TEST(UiStringsTest, AbsentShippedEntriesShowTheEnglishOne) {
  // A copy of the German table with two holes made in it, as the shipped one has none to test
  // with.
  launcher::UiStringTable shipped = launcher::string_tables::kGermanShipped;
  shipped[12] = nullptr;
  shipped[536] = nullptr;
  const launcher::UiStringTable filled = launcher::FillFromEnglish(shipped);
  EXPECT_STREQ(filled[12], "Back");
  EXPECT_STREQ(filled[536], launcher::string_tables::kEnglish[536]);
  // The entry next to a hole keeps its German text, so only the absent ones are filled.
  EXPECT_STREQ(filled[11], "Auswählen");
  for (int i = 0; i < launcher::kUiStringCount; ++i) EXPECT_NE(filled[i], nullptr);
}

TEST(UiStringsTest, FirstCallsFromManyThreadsSeeTheSameBuiltTables) {
  // Run before any other call in a fresh process only when this test runs alone; with the
  // others it still checks that concurrent callers agree.
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes to its own element and the vector never moves;
  // no lock is needed.
  std::vector<const launcher::UiStringTable*> seen(16);
  for (int t = 0; t < 16; ++t) {
    // The loop variable is captured by value because it moves on while the thread runs. With 16
    // threads over 4 languages, four of them ask for each table at once.
    threads.emplace_back([t, &seen] { seen[t] = &UiStrings(kTranslated[t % 4]); });
  }
  // All threads are joined before the results are read, which makes their writes visible here.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 16; ++t) EXPECT_EQ(seen[t], &UiStrings(kTranslated[t % 4]));
}

TEST(LanguageTest, ResolveKeepsOfferedIdsAndTurnsTheRestIntoTheAutomaticLanguage) {
  // Depends on the system the test runs on, so the rest is compared with this value and not with a
  // fixed language.
  const int automatic = launcher::AutomaticLanguage();
  EXPECT_EQ(launcher::ResolveLanguage(4), 4);
  for (int id : {1, 3, 4, 5, 6}) EXPECT_EQ(launcher::ResolveLanguage(id), id);
  for (int id : {0, 2, -3, 7, 100}) EXPECT_EQ(launcher::ResolveLanguage(id), automatic) << id;
}

TEST(LanguageTest, PrimaryLanguagesGiveTheirLanguageAndEverythingElseEnglish) {
  struct Case {
    std::uint16_t lang_id;  // a full LANGID; the sublanguage is ignored
    int expected;
  };
  const Case cases[] = {
      {0x0407, 3}, {0x0807, 3}, {0x0C07, 3}, {0x040C, 4}, {0x080C, 4},
      {0x0C0A, 5}, {0x080A, 5}, {0x0410, 6}, {0x0810, 6}, {0x0409, 1},
      {0x0416, 1}, {0x0816, 1}, {0x0411, 1}, {0x0408, 1}, {0x0000, 1},
  };
  for (const Case& c : cases) {
    // The mask keeps the low 10 bits, the primary language: 0x0407, 0x0807 and 0x0C07 all become
    // 0x07 and give German. Portuguese (0x16) has no table and gives English.
    EXPECT_EQ(launcher::LanguageOfPrimaryLanguage(c.lang_id & 0x3FF), c.expected) << c.lang_id;
  }
}

TEST(LanguageTest, NamesAndTheOfferedList) {
  EXPECT_STREQ(launcher::LanguageName(1), "English");
  EXPECT_STREQ(launcher::LanguageName(3), "Deutsch");
  EXPECT_STREQ(launcher::LanguageName(4), "Français");
  EXPECT_STREQ(launcher::LanguageName(5), "Español");
  EXPECT_STREQ(launcher::LanguageName(6), "Italiano");
  for (int id : {0, 2, 7, -1}) EXPECT_STREQ(launcher::LanguageName(id), "English");
  // The list is ordered by each language's own name, not by id: Deutsch, English, Español,
  // Français, Italiano.
  const int order[] = {3, 1, 5, 4, 6};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(launcher::Languages[i].id, order[i]);
}

// The user's UI language as the system reports it resolves Automatic. The system's language
// is fixed for the process, so the test exists only in a process started with
// LARKMOOR_EXPECT_LANGUAGE (CTest's three language entries set it with a matching LANG).
class AutomaticLanguageTest : public ::testing::Test {
 public:
  // Takes the expected id as an argument, which the TEST macros have no room for; the factory
  // lambda below passes it in.
  explicit AutomaticLanguageTest(int expected) : expected_(expected) {}
  void TestBody() override {
    EXPECT_EQ(launcher::AutomaticLanguage(), expected_);
    EXPECT_EQ(launcher::ResolveLanguage(0), expected_);
  }

 private:
  int expected_;
};

// The initialiser runs before main, so the test is registered before GoogleTest starts running
// tests. Only that effect matters; the variable exists to trigger it.
[[maybe_unused]] const bool automatic_language_registered = [] {
  const auto expected = larkmoor::os::EnvironmentValue("LARKMOOR_EXPECT_LANGUAGE");
  // Without the variable no test is registered, so an ordinary run does not list it, not even as
  // skipped.
  if (!expected) return false;
  // The value must be a language id in digits, such as 3 for German; std::stoi throws on text that
  // is no number.
  const int language = std::stoi(*expected);
  ::testing::RegisterTest(
      "LanguageTest", "AutomaticFollowsTheUsersUiLanguage", nullptr, nullptr, __FILE__, __LINE__,
      [language]() -> ::testing::Test* { return new AutomaticLanguageTest(language); });
  return true;
}();

TEST(ExtraStringsTest, ThirteenSlotsTheSameForEveryLanguage) {
  const auto& record = launcher::ExtraStrings(1);
  // One record serves all languages, so the address is compared and not just the texts.
  EXPECT_EQ(&record, &launcher::ExtraStrings(3));
  ASSERT_EQ(record.slots.size(), 13u);
  EXPECT_STREQ(record.slots[0], "Welcome to the show");
  EXPECT_STREQ(record.slots[4], "The stage is set!");
  EXPECT_STREQ(record.slots[7], "Setting up the stage");
  EXPECT_STREQ(record.slots[9], "Strum with the frets");
  EXPECT_STREQ(record.slots[11], "Guitar");
  EXPECT_STREQ(record.slots[12], "Vocals");
  // Absent slots are null, not empty strings, so code that reads a slot has to check it first.
  for (int absent : {2, 3, 6}) EXPECT_EQ(record.slots[absent], nullptr) << absent;
}

TEST(KeyboardLayoutTest, EmptyListGivesTheGenericLabelsAndAGroupWinsByFirstMatch) {
  EXPECT_TRUE(launcher::KeyboardLayout(3).empty());
  const auto& german = UiStrings(3);
  // A control without a layout entry gets the language's generic label at 131 plus its index: 0
  // gives entry 131, 23 gives 154, and 6 further down gives 137.
  EXPECT_STREQ(launcher::KeyboardControlLabel(launcher::KeyboardLayout(3), german, 0), german[131]);
  EXPECT_STREQ(launcher::KeyboardControlLabel({}, german, 23), german[154]);
  // Control 2 is in both groups with different labels, and the first group's "Green fret" must
  // win. Control 5 is only in the second, so the search must go on past the first group.
  const std::vector<launcher::KeyboardLayoutGroup> groups = {
      {"Frets", {{2, "", 0x00FF00, "Green fret"}}},
      {"More", {{2, "G", 0, "Second"}, {5, "", 0xFF0000, "Red fret"}}},
  };
  EXPECT_STREQ(launcher::KeyboardControlLabel(groups, german, 2), "Green fret");
  EXPECT_STREQ(launcher::KeyboardControlLabel(groups, german, 5), "Red fret");
  EXPECT_STREQ(launcher::KeyboardControlLabel(groups, german, 6), german[137]);
}

}  // namespace
