/*
 * Converts 64-bit Unix seconds to local calendar time, returning false when the runtime rejects
 * the value.
 */
#include "platform/os/local_time.h"

#include <time.h>

namespace larkmoor::os {

bool LocalTimeOf(std::int64_t unix_seconds, std::tm& out) {
  const __time64_t t = static_cast<__time64_t>(unix_seconds);
  return _localtime64_s(&out, &t) == 0;
}

}  // namespace larkmoor::os
