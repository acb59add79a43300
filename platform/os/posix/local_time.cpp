/*
 * Converts Unix seconds to local calendar time in the caller's buffer, returning false on failure.
 */
#include "platform/os/local_time.h"

#include <time.h>

namespace larkmoor::os {

bool LocalTimeOf(std::int64_t unix_seconds, std::tm& out) {
  const time_t t = static_cast<time_t>(unix_seconds);
  return localtime_r(&t, &out) != nullptr;
}

}  // namespace larkmoor::os
