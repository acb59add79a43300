// Stands in for SetThreadDescription (pthread_setname_np on Linux), which names the calling
// thread for debuggers and crash dumps, and GetCurrentThreadId (gettid on Linux).
#pragma once

#include <cstdint>
#include <string_view>

namespace larkmoor::os {

// Names the calling thread; on Linux the name is cut to the system's 15 characters.
void SetCurrentThreadName(std::string_view name);

// The calling thread's system-wide id, as log lines and dump files name it. Async-signal-safe.
std::uint32_t CurrentThreadId();

}  // namespace larkmoor::os
