// Stands in for GetEnvironmentVariableW and SetEnvironmentVariableW; on Linux getenv, setenv
// and unsetenv. Changes of the environment and the start of child processes take one lock,
// so a child never starts with a value that is only set for a moment.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace larkmoor::os {

// The process-wide lock that changes of the environment and starting child processes hold.
std::mutex& EnvironmentLock();

// The variable's value in UTF-8 (any length); none when it is unset. An empty value is
// returned as empty text where the system keeps it (Linux).
std::optional<std::string> EnvironmentValue(std::string_view name);

// Sets the variable, or removes it when `value` is none. The caller holds EnvironmentLock().
bool SetEnvironmentValue(std::string_view name, const std::optional<std::string>& value);

// Sets a variable for the life of this object under EnvironmentLock(), then puts back exactly
// what was there before (the old value whatever its length, or no variable).
class ScopedEnvironmentValue {
 public:
  ScopedEnvironmentValue(std::string_view name, const std::optional<std::string>& value);
  ~ScopedEnvironmentValue();
  ScopedEnvironmentValue(const ScopedEnvironmentValue&) = delete;
  ScopedEnvironmentValue& operator=(const ScopedEnvironmentValue&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace larkmoor::os
