#include "platform/runtime/clock.h"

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

}  // namespace

uint64_t Clock::QueryGuestTickCount() {
  auto elapsed = std::chrono::steady_clock::now() - Start();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // 50 MHz is 20 ns per tick.
  return static_cast<uint64_t>(ns) / 20;
}

uint64_t Clock::QueryHostUptimeMillis() {
  auto elapsed = std::chrono::steady_clock::now() - Start();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

uint64_t Clock::QueryGuestSystemTime() {
  // 1601-01-01 to 1970-01-01 in 100 ns units.
  constexpr uint64_t kEpochDelta = 116444736000000000ull;
  auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  return kEpochDelta +
         static_cast<uint64_t>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count() / 100);
}

}  // namespace rex::chrono
