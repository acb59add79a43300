/*
 * Reads, sets and removes environment variables. A null optional stands for a variable that is not
 * set, so it differs from an empty string. Neither function takes EnvironmentLock itself; a caller
 * that needs several steps to hold together locks it around them.
 */
#include "platform/os/environment.h"

#include <cstdlib>

namespace larkmoor::os {

std::mutex& EnvironmentLock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::string> EnvironmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

bool SetEnvironmentValue(std::string_view name, const std::optional<std::string>& value) {
  const std::string key(name);
  if (!value) return ::unsetenv(key.c_str()) == 0;
  return ::setenv(key.c_str(), value->c_str(), 1) == 0;
}

}  // namespace larkmoor::os
