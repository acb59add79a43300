#include "dudovu_z_orovorad/src/aa.h"

#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

Antialiasing::Mode Antialiasing::ParseMode(std::string_view text) {
  if (text == "off") return kOff;
  if (text == "fxaa") return kFxaa;
  if (text == "smaa") return kSmaa;
  rex::LogWarn(rex::CoreLogCategory(), "[dudovu_z_orovorad] antialiasing \"{}\" unknown: SMAA",
               text);
  return kSmaa;
}

const char* Antialiasing::ModeName(Mode mode) {
  switch (mode) {
    case kFxaa:
      return "FXAA";
    case kSmaa:
      return "SMAA";
    default:
      return "off";
  }
}

}  // namespace dudovu_z_orovorad
