/*
 * Reads the time since boot without sleep, in 100-nanosecond units; 0 means failure.
 */
#include "platform/os/running_clock.h"

#include <windows.h>

namespace larkmoor::os {

std::uint64_t UnbiasedInterruptTime() {
  ULONGLONG now = 0;
  if (!QueryUnbiasedInterruptTime(&now)) return 0;
  return now;
}

}  // namespace larkmoor::os
