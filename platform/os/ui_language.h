// Stands in for GetUserDefaultUILanguage as the launcher reads it: the primary language of the
// user's UI language. On Linux the first non-empty of LC_ALL, LC_MESSAGES and LANG names it.
#pragma once

#include <cstdint>
#include <string_view>

namespace larkmoor::os {

// Windows' primary language ids (the low 10 bits of a LANGID) that the launcher tells apart.
inline constexpr std::uint16_t kLanguageGerman = 0x07;
inline constexpr std::uint16_t kLanguageEnglish = 0x09;
inline constexpr std::uint16_t kLanguageSpanish = 0x0A;
inline constexpr std::uint16_t kLanguageFrench = 0x0C;
inline constexpr std::uint16_t kLanguageItalian = 0x10;

// The primary language id of the user's UI language (GetUserDefaultUILanguage() & 0x3FF on
// Windows); 0 when it cannot be told.
std::uint16_t UserUiPrimaryLanguage();

// The primary language id of a POSIX locale name such as "de_DE.UTF-8" or "pt_BR"; 0 for "C",
// "POSIX", an empty name or a language without an id here.
std::uint16_t PrimaryLanguageOfLocale(std::string_view locale);

}  // namespace larkmoor::os
