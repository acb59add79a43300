// Stands in for QueryUnbiasedInterruptTime: a clock of running time that does not advance while
// the computer sleeps or hibernates (CLOCK_MONOTONIC on Linux, which stops in suspend).
#pragma once

#include <cstdint>

namespace larkmoor::os {

// Running time in 100-ns units from an arbitrary start; never goes back.
std::uint64_t UnbiasedInterruptTime();

}  // namespace larkmoor::os
