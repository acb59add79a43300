// Stands in for SetThreadDescription (pthread_setname_np on Linux): names the calling thread
// for debuggers and crash dumps.
#pragma once

#include <string_view>

namespace larkmoor::os {

// Names the calling thread; on Linux the name is cut to the system's 15 characters.
void SetCurrentThreadName(std::string_view name);

}  // namespace larkmoor::os
