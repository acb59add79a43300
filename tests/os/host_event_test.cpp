#include "platform/os/host_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using larkmoor::os::HostEvent;
using larkmoor::os::WaitAny;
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
