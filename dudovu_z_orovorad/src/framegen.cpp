#include "dudovu_z_orovorad/src/framegen.h"

#include <cctype>
#include <string>

namespace dudovu_z_orovorad {

bool FrameGeneration::ParseProvider(std::string_view text, Provider* provider) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.empty() || lower == "auto") {
    *provider = kAuto;
  } else if (lower == "nvidia" || lower == "dlssg" || lower == "dlss") {
    *provider = kNvidia;
  } else if (lower == "amd" || lower == "fsr3" || lower == "fsr") {
    *provider = kAmd;
  } else {
    return false;
  }
  return true;
}

}  // namespace dudovu_z_orovorad
