#pragma once
// The guest and host clocks in place of the SDK runtime's rex::chrono::Clock: the guest time
// base (read by mftb and KeQueryPerformanceCounter) runs at the console's 50 MHz from the
// host's steady clock.

#include <cstdint>

namespace rex::chrono {

class Clock {
 public:
  static constexpr uint64_t kGuestTickFrequency = 50'000'000;
  // Guest time-base ticks since the process started.
  static uint64_t QueryGuestTickCount();
  static uint64_t guest_tick_frequency() { return kGuestTickFrequency; }
  // Milliseconds since the process started, on the host's steady clock.
  static uint64_t QueryHostUptimeMillis();
  // Guest system time: 100 ns units since 1601-01-01 (the console's FILETIME).
  static uint64_t QueryGuestSystemTime();

  // Tests drive the guest tick count and the host uptime from their own source: nanoseconds
  // of uptime. Null puts the steady clock back.
  using UptimeSource = uint64_t (*)();
  static void SetUptimeSourceForTesting(UptimeSource source);
};

}  // namespace rex::chrono
