// The present rules, fed durations, results and times as the performance counter would.
#include <gtest/gtest.h>

#include <string>

#include "launcher/app/device.h"

using launcher::PresentWatch;

namespace {
// Checks when a PresentWatch asks for a new swap chain, when it gives a slow-present line and when
// it reports a changed or lost result. Each test feeds one fresh watch a chain of OnPresent calls
// whose times, in nanoseconds, never go back, so an expectation depends on the calls before it.
constexpr int64_t kSecond = 1'000'000'000;
// Like the performance counter, the clock has run long before the launcher starts.
constexpr int64_t kBoot = 3600 * kSecond;
// What the slow-present line says draws: Direct3D 11's Present, or on Linux the SDL renderer's.
#if defined(_WIN32)
constexpr const char* kSlowPresent = "Direct3D 11: Present took ";
#else
constexpr const char* kSlowPresent = "SDL renderer: a present took ";
#endif
}  // namespace

TEST(PresentWatch, SlowPresentsRemakeTheSwapChainAtMostEveryFiveSeconds) {
  PresentWatch watch;
  PresentWatch::Step first = watch.OnPresent(600, 0, kBoot);
  EXPECT_TRUE(first.remake);
  EXPECT_EQ(first.reason, "a Present took 600 ms");
  PresentWatch::Step second = watch.OnPresent(600, 0, kBoot + 2 * kSecond);
  EXPECT_FALSE(second.remake);
  // 500 ms already counts as slow, and 5 s plus 1 ns after the first remake is late enough: the
  // refusal at 2 s did not restart the wait.
  EXPECT_TRUE(watch.OnPresent(500, 0, kBoot + 5 * kSecond + 1).remake);
  // The wait is long over here, so 499 ms is refused for its duration alone.
  EXPECT_FALSE(watch.OnPresent(499, 0, kBoot + 20 * kSecond).remake);
}

TEST(PresentWatch, SlowPresentsWithinASecondShareALine) {
  PresentWatch watch;
  EXPECT_TRUE(watch.OnPresent(16, 0, kBoot).slow_line.empty());
  PresentWatch::Step first = watch.OnPresent(150, 0, kBoot + kSecond);
  EXPECT_EQ(first.slow_line, std::string(kSlowPresent) +
                                 "150 ms (1 over 100 ms since the last line, the longest 150 ms)");
  EXPECT_TRUE(watch.OnPresent(300, 0, kBoot + kSecond + kSecond / 2).slow_line.empty());
  EXPECT_TRUE(watch.OnPresent(100, 0, kBoot + 3 * kSecond).slow_line.empty());  // not over 100
  // The withheld 300 ms and this 120 ms make 2; the 150 ms was already counted in the first line.
  PresentWatch::Step next = watch.OnPresent(120, 0, kBoot + 3 * kSecond);
  EXPECT_EQ(next.slow_line, std::string(kSlowPresent) +
                                "120 ms (2 over 100 ms since the last line, the longest 300 ms)");
}

TEST(PresentWatch, ResultChangesAreReportedOnce) {
  PresentWatch watch;
  struct Case {
    uint32_t result;
    bool changed;
    bool lost;
  };
  // A fresh watch holds result 0, so a first 0 is no change. 0x087A0001 lacks the failure bit: a
  // change, but no loss.
  const Case cases[] = {
      {0, false, false},          {0x887A0005, true, true}, {0x887A0005, false, false},
      {0x887A0007, true, true},   {0, true, false},         {0x087A0001, true, false},
      {0x087A0001, false, false},
  };
  int64_t now = kBoot;
  for (const Case& c : cases) {
    const PresentWatch::Step step = watch.OnPresent(16, c.result, now += kSecond / 60);
    EXPECT_EQ(step.result_changed, c.changed) << std::hex << c.result;
    EXPECT_EQ(step.lost, c.lost) << std::hex << c.result;
  }
  EXPECT_EQ(watch.last_result(), 0x087A0001u);
}
