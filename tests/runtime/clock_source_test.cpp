#include <gtest/gtest.h>

#include "platform/runtime/clock.h"

namespace {

uint64_t g_fake_ns = 0;
uint64_t FakeUptime() { return g_fake_ns; }

TEST(ClockSource, TestsDriveGuestTicksAndHostUptime) {
  using rex::chrono::Clock;
  Clock::SetUptimeSourceForTesting(&FakeUptime);
  g_fake_ns = 1'000'000'000;  // one second
  EXPECT_EQ(Clock::QueryGuestTickCount(), 50'000'000u);
  EXPECT_EQ(Clock::QueryHostUptimeMillis(), 1000u);
  g_fake_ns += 20;  // one tick of the 50 MHz time base
  EXPECT_EQ(Clock::QueryGuestTickCount(), 50'000'001u);
  EXPECT_EQ(Clock::QueryHostUptimeMillis(), 1000u);
  Clock::SetUptimeSourceForTesting(nullptr);
  // Back on the steady clock: this test process has not run for anything like an hour.
  EXPECT_LT(Clock::QueryHostUptimeMillis(), 3'600'000u);
}

}  // namespace
