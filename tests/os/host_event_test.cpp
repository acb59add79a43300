#include "platform/os/host_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using larkmoor::os::HostEvent;
using larkmoor::os::WaitableTimer;
using larkmoor::os::WaitAny;
using larkmoor::os::WaitAnyOrTimer;
using namespace std::chrono_literals;

TEST(HostEventTest, AutoResetLetsOneWaiterThroughManualResetStaysSet) {
  auto automatic = HostEvent::Create(false, true);
  auto manual = HostEvent::Create(true, true);
  ASSERT_TRUE(automatic && manual);
  EXPECT_TRUE(automatic->Wait(0ns));
  EXPECT_FALSE(automatic->Wait(0ns));
  EXPECT_FALSE(automatic->IsSet());
  EXPECT_TRUE(manual->Wait(0ns));
  EXPECT_TRUE(manual->Wait(0ns));
  manual->Reset();
  EXPECT_FALSE(manual->Wait(5ms));
  EXPECT_NE(manual->native_handle(), nullptr);
}

TEST(HostEventTest, WaitAnyAnswersTheEventSetByAnotherThread) {
  auto first = HostEvent::Create(false, false);
  auto second = HostEvent::Create(false, false);
  HostEvent* events[] = {first.get(), second.get()};
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    second->Set();
  });
  EXPECT_EQ(WaitAny(events, 5s), 1);
  setter.join();
  EXPECT_FALSE(second->IsSet());  // consumed
  EXPECT_EQ(WaitAny(events, 10ms), -1);
}

TEST(HostEventTest, SetOfAnAutoResetEventWakesExactlyOneOfTwoWaiters) {
  auto event = HostEvent::Create(false, false);
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (event->Wait(300ms)) ++woke;
    });
  }
  std::this_thread::sleep_for(30ms);
  event->Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke.load(), 1);
}

TEST(HostEventTest, PulseReleasesPresentWaitersAndLeavesTheEventReset) {
  auto event = HostEvent::Create(true, false);
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (event->Wait(5s)) ++woke;
    });
  }
  std::this_thread::sleep_for(50ms);
  event->Pulse();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke.load(), 2);
  EXPECT_FALSE(event->Wait(0ns));
}

}  // namespace

// The timer is a second kind of object in the same wait: it ends the wait once at its due time
// and its signal is spent by that wait; an event set first ends it before.
TEST(WaitableTimerTest, EndsTheWaitOnceAtItsDueTimeUnlessAnEventComesFirst) {
  for (const bool high : {true, false}) {
    auto timer = WaitableTimer::Create(high);
    ASSERT_NE(timer, nullptr);
#if defined(_WIN32)
    // Wine and Windows 10 1803 and later take the flag; asked for a plain one, the timer is.
    EXPECT_EQ(timer->resolution(),
              high ? WaitableTimer::Resolution::kHigh : WaitableTimer::Resolution::kTick);
#else
    EXPECT_EQ(timer->resolution(), WaitableTimer::Resolution::kHigh);
#endif
    auto event = HostEvent::Create(false, false);
    HostEvent* events[] = {event.get()};
    ASSERT_TRUE(timer->ArmRelative(2ms));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitAnyOrTimer(events, *timer), 1) << high;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900us) << high;

    // Spent: only the event ends the next wait.
    std::thread setter([&] {
      std::this_thread::sleep_for(30ms);
      event->Set();
    });
    EXPECT_EQ(WaitAnyOrTimer(events, *timer), 0) << high;
    setter.join();
    EXPECT_FALSE(event->IsSet());  // consumed by the wait

    // An event already set wins over a timer armed for later.
    ASSERT_TRUE(timer->ArmRelative(10s));
    event->Set();
    EXPECT_EQ(WaitAnyOrTimer(events, *timer), 0) << high;
  }
}
