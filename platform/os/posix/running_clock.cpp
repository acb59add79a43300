/*
 * Reads the monotonic clock, which stops during suspend on Linux, in 100-nanosecond units.
 */
#include "platform/os/running_clock.h"

#include <time.h>

namespace larkmoor::os {

std::uint64_t UnbiasedInterruptTime() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 10'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 100u;
}

}  // namespace larkmoor::os
