#pragma once
// The host time the title hooks read: nanoseconds on the steady clock, and the high-resolution
// sleep. Both go through one replaceable source so that tests can drive the hooks' timing.

#include <cstdint>

namespace larkmoor {

// Nanoseconds on the host's steady (monotonic) clock.
int64_t SteadyNanoseconds();
// Sleeps for the microseconds (rex::thread::PreciseSleep unless replaced).
void SleepMicroseconds(int64_t microseconds);

// Replaces the clock and the sleep; null restores the host's own.
struct HostTimeSource {
  int64_t (*now)() = nullptr;
  void (*sleep)(int64_t microseconds) = nullptr;
};
void SetHostTimeSource(HostTimeSource source);

// One processor pause, for the hooks' bounded spins.
void CpuPause();

}  // namespace larkmoor
