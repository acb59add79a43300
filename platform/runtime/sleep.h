#pragma once
// High-resolution sleeping in place of the SDK runtime's rex::thread::PreciseSleep.

#include <chrono>

namespace rex::thread {

// Sleeps for the duration, waking no earlier and, unlike a plain sleep, at most a few tens of
// microseconds late: the bulk is slept, the last stretch is spent yielding.
void PreciseSleep(std::chrono::nanoseconds duration);

}  // namespace rex::thread
