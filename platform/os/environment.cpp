/*
 * Swaps one environment variable for a scope, holding the lock until the old value is back.
 */
#include "platform/os/environment.h"

namespace larkmoor::os {

// lock_ is declared first, so the old value is read under the lock.
ScopedEnvironmentValue::ScopedEnvironmentValue(std::string_view name,
                                               const std::optional<std::string>& value)
    : lock_(EnvironmentLock()), name_(name), saved_(EnvironmentValue(name)) {
  SetEnvironmentValue(name_, value);
}

ScopedEnvironmentValue::~ScopedEnvironmentValue() { SetEnvironmentValue(name_, saved_); }

}  // namespace larkmoor::os
