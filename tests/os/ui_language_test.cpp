/*
 * Checks how a locale name becomes a Windows primary language id and, except on Windows, which
 * environment variable supplies that name. The first test passes a table of names straight to the
 * conversion. The second changes the environment of the test process itself, so it has to save the
 * variables first and put them back at its end.
 */
#include "platform/os/ui_language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace larkmoor::os {
namespace {

TEST(UiLanguage, LocaleNamesGiveWindowsPrimaryLanguages) {
  const struct {
    const char* locale;
    std::uint16_t id;
  } cases[] = {
      {"de_DE.UTF-8", kLanguageGerman},
      {"fr_CA", kLanguageFrench},
      {"es", kLanguageSpanish},
      {"it_IT@euro", kLanguageItalian},
      {"en_GB.utf8", kLanguageEnglish},
      {"pt_BR", 0x16},
      {"ja_JP.UTF-8", 0x11},
      {"C", 0},
      {"POSIX", 0},
      {"", 0},
      {"xx_YY", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PrimaryLanguageOfLocale(c.locale), c.id) << c.locale;
}

#ifndef _WIN32
// The first set variable wins, in the C library's order; an empty one is passed over.
TEST(UiLanguage, EnvironmentOrder) {
  const auto restore = [](const char* name, const char* old) {
    if (old)
      setenv(name, old, 1);
    else
      unsetenv(name);
  };
  // Each value is copied because setenv and unsetenv may invalidate the pointer getenv gave. The
  // second pointer stays null for an unset variable, so restore can tell unset from set but empty.
  const std::string all = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
  const char* old_all = std::getenv("LC_ALL") ? all.c_str() : nullptr;
  const std::string msg = std::getenv("LC_MESSAGES") ? std::getenv("LC_MESSAGES") : "";
  const char* old_msg = std::getenv("LC_MESSAGES") ? msg.c_str() : nullptr;
  const std::string lang = std::getenv("LANG") ? std::getenv("LANG") : "";
  const char* old_lang = std::getenv("LANG") ? lang.c_str() : nullptr;

  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "it_IT.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(UserUiPrimaryLanguage(), kLanguageItalian);
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(UserUiPrimaryLanguage(), kLanguageGerman);
  setenv("LC_ALL", "fr_FR", 1);
  EXPECT_EQ(UserUiPrimaryLanguage(), kLanguageFrench);

  restore("LC_ALL", old_all);
  restore("LC_MESSAGES", old_msg);
  restore("LANG", old_lang);
}
#endif

}  // namespace
}  // namespace larkmoor::os
