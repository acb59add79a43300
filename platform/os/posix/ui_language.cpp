#include "platform/os/ui_language.h"

#include <cstdlib>

namespace larkmoor::os {

std::uint16_t UserUiPrimaryLanguage() {
  // The locale of messages, in the order the C library itself consults the variables.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return PrimaryLanguageOfLocale(value);
  }
  return 0;
}

}  // namespace larkmoor::os
