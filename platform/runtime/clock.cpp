#include "platform/runtime/clock.h"

#include <atomic>
#include <chrono>

namespace rex::chrono {
namespace {

// A function-local start so that static initialisers may read the clocks too.
std::chrono::steady_clock::time_point Start() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

// Fixes the start when the library is loaded.
const auto g_started = Start();

std::atomic<Clock::UptimeSource> g_uptime_source{nullptr};

uint64_t UptimeNanoseconds() {
  if (Clock::UptimeSource source = g_uptime_source.load(std::memory_order_relaxed)) {
    return source();
  }
  auto elapsed = std::chrono::steady_clock::now() - Start();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

}  // namespace

void Clock::SetUptimeSourceForTesting(UptimeSource source) { g_uptime_source = source; }

uint64_t Clock::QueryGuestTickCount() {
  // 50 MHz is 20 ns per tick.
  return UptimeNanoseconds() / 20;
}

uint64_t Clock::QueryHostUptimeMillis() { return UptimeNanoseconds() / 1'000'000; }

uint64_t Clock::QueryGuestSystemTime() {
  // 1601-01-01 to 1970-01-01 in 100 ns units.
  constexpr uint64_t kEpochDelta = 116444736000000000ull;
  auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  return kEpochDelta +
         static_cast<uint64_t>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count() / 100);
}

}  // namespace rex::chrono
