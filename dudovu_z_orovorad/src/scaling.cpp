#include "dudovu_z_orovorad/src/scaling.h"

#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

Scaling::Filter Scaling::ParseFilter(std::string_view text) {
  if (text == "bilinear") return kBilinear;
  if (text == "fsr") return kFsr;
  if (text == "nis") return kNis;
  rex::LogWarn(rex::CoreLogCategory(), "[dudovu_z_orovorad] scaling \"{}\" unknown: bilinear",
               text);
  return kBilinear;
}

}  // namespace dudovu_z_orovorad
