// Stands in for the C library's thread-safe local-time conversion (localtime_r, localtime_s),
// which the platforms spell differently.
#pragma once

#include <cstdint>
#include <ctime>

namespace larkmoor::os {

// Breaks seconds since 1970-01-01 UTC down into the local calendar time of the process's time
// zone (TZ as last applied by tzset). False when the time cannot be represented.
bool LocalTimeOf(std::int64_t unix_seconds, std::tm& out);

}  // namespace larkmoor::os
