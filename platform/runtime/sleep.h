#pragma once
// High-resolution sleeping in place of the SDK runtime's rex::thread::PreciseSleep.

#include <chrono>

namespace rex::thread {

// Sleeps for the duration, waking no earlier and, unlike a plain sleep, at most a few tens of
// microseconds late: the bulk is slept, the last stretch is spent yielding. On Windows the bulk
// waits on the thread's own high-resolution waitable timer, so it ends well under the system's
// tick (15.6 ms by default) after its due time.
void PreciseSleep(std::chrono::nanoseconds duration);

// What this thread's sleeps wait on (for diagnostics and tests): nothing yet (it has not slept),
// a high-resolution timer, or a plain timer that the system's tick rounds (the system refused
// the high-resolution flag, before Windows 10 1803). Linux sleeps on the kernel's
// high-resolution timers.
enum class SleepTimerKind { kNone, kHighResolution, kTick };
SleepTimerKind ThreadSleepTimerKind();

}  // namespace rex::thread
