// Stands in for SetThreadDescription (pthread_setname_np on Linux), which names the calling
// thread for debuggers and crash dumps, GetCurrentThreadId (gettid on Linux), and
// SetThreadPriority with THREAD_PRIORITY_BELOW_NORMAL (a nice value of 5 for the thread on
// Linux).
#pragma once

#include <cstdint>
#include <string_view>

namespace larkmoor::os {

// Names the calling thread; on Linux the name is cut to the system's 15 characters.
void SetCurrentThreadName(std::string_view name);

// The calling thread's system-wide id, as log lines and dump files name it. Async-signal-safe.
std::uint32_t CurrentThreadId();

// Runs the calling thread below normal priority (background work that must not slow the
// threads the user waits for). False when the system refuses.
bool LowerCurrentThreadPriority();

}  // namespace larkmoor::os
