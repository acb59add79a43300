/*
 * Reduces the user's UI language to its primary part, so regional variants give the same value.
 */
#include "platform/os/ui_language.h"

#include <windows.h>

namespace larkmoor::os {

std::uint16_t UserUiPrimaryLanguage() {
  return static_cast<std::uint16_t>(PRIMARYLANGID(GetUserDefaultUILanguage()));
}

}  // namespace larkmoor::os
