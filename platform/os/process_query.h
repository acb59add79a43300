// Stands in for OpenProcess with WaitForSingleObject as a test of whether a process still runs
// (kill(pid, 0) and /proc on Linux, where a zombie no longer runs).
#pragma once

#include <cstdint>

namespace larkmoor::os {

bool ProcessIsRunning(std::uint32_t process_id);

}  // namespace larkmoor::os
