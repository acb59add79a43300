#include "platform/os/known_folders.h"

#include <cstdlib>
#include <string>

namespace larkmoor::os {

std::filesystem::path RoamingAppDataFolder() {
  std::filesystem::path data_home = PathFromEnvironment("XDG_DATA_HOME");
  // The XDG rules ignore a relative data home.
  if (!data_home.empty() && data_home.is_absolute()) return data_home;
  std::filesystem::path home = PathFromEnvironment("HOME");
  if (home.empty()) return {};
  return home / ".local" / "share";
}

std::filesystem::path PathFromEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return {};
  return std::filesystem::path(value);
}

}  // namespace larkmoor::os
