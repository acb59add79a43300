#include "platform/runtime/sleep.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(PreciseSleep, NeverWakesEarly) {
  using namespace std::chrono;
  for (auto wanted : {microseconds(0), microseconds(50), microseconds(700), microseconds(3000)}) {
    const auto start = steady_clock::now();
    rex::thread::PreciseSleep(wanted);
    EXPECT_GE(steady_clock::now() - start, wanted) << wanted.count() << " us";
  }
  const auto start = steady_clock::now();
  rex::thread::PreciseSleep(microseconds(-5));
  EXPECT_LT(steady_clock::now() - start, milliseconds(50));
}

// The render thread's sleeps end shortly before the vertical blank, so they wait on the
// thread's high-resolution timer: on Windows a plain sleep lasts until the next scheduler tick
// (15.6 ms by default). How late they end depends on the machine's load, so that is measured by
// the runtime benchmark (BM_PreciseSleepLateness); here the timer's kind and that no sleep
// wakes early.
TEST(PreciseSleep, SleepsOnTheThreadsHighResolutionTimer) {
  using namespace std::chrono;
  using rex::thread::SleepTimerKind;
  std::thread sleeper([] {
    EXPECT_EQ(rex::thread::ThreadSleepTimerKind(), SleepTimerKind::kNone);
    // Long enough that most of each sleep is the timer's wait, not the yielding at its end.
    const auto wanted = milliseconds(6);
    for (int i = 0; i < 15; ++i) {
      const auto start = steady_clock::now();
      rex::thread::PreciseSleep(wanted);
      EXPECT_GE(steady_clock::now() - start, wanted) << i;
    }
    // The thread's timer was made with the high-resolution flag, and it is the one it keeps.
    EXPECT_EQ(rex::thread::ThreadSleepTimerKind(), SleepTimerKind::kHighResolution);
  });
  sleeper.join();
  // A thread that never slept has no timer.
  std::thread idle([] {
    EXPECT_EQ(rex::thread::ThreadSleepTimerKind(), SleepTimerKind::kNone);
    rex::thread::PreciseSleep(std::chrono::nanoseconds(-1));
    EXPECT_EQ(rex::thread::ThreadSleepTimerKind(), SleepTimerKind::kNone);
  });
  idle.join();
}

}  // namespace
