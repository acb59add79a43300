/*
 * Maps a POSIX locale name to a Windows primary language id by a linear search of a fixed table,
 * with no state kept between calls.
 */
#include "platform/os/ui_language.h"

#include <array>
#include <utility>

namespace larkmoor::os {

std::uint16_t PrimaryLanguageOfLocale(std::string_view locale) {
  // Windows' LANG_* values of the ISO 639-1 codes a user's locale is likely to carry.
  static constexpr std::array<std::pair<std::string_view, std::uint16_t>, 24> kCodes{{
      {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
      {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
      {"he", 0x0D}, {"hu", 0x0E}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13},
      {"nb", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ru", 0x19}, {"sv", 0x1D}, {"tr", 0x1F},
  }};
  // Cuts at the first separator: "pt_BR.UTF-8" gives "pt", hence 0x16. Without one, npos keeps the
  // whole name.
  const std::string_view language = locale.substr(0, locale.find_first_of("_.@-"));
  for (const auto& [code, id] : kCodes) {
    if (language == code) return id;
  }
  return 0;
}

}  // namespace larkmoor::os
