// The job and render wait hooks, driven over real guest memory, a real kernel state with the
// title's job event in its object table, and the hooks' clock where timing must be exact.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "generated/default/larkmoor_pch.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/xobject.h"
#include "src/title_hooks.h"
#include "src/wait_hooks.h"
#include "tests/main/guest_fixture.h"

namespace {

using larkmoor::JobWaitEnd;
using larkmoor_test::FakeTime;
using larkmoor_test::GuestEnvironment;
using larkmoor_test::SetVerticalBlank;
using namespace std::chrono_literals;

constexpr uint32_t kJobEventHandle = 0x82A8B4D4;

void SetOption(const char* name, const char* value) {
  ASSERT_TRUE(rex::cvar::SetFlagByName(name, value)) << name;
}

class WaitHooks : public ::testing::Test {
 protected:
  void TearDown() override {
    SetOption("larkmoor_wait_sleep_us", "200");
    SetOption("larkmoor_wait_spin_us", "100");
    SetOption("larkmoor_job_wake_one", "true");
    SetOption("larkmoor_wait_smart", "true");
  }
};

TEST_F(WaitHooks, BackoffSpinsThenSleeps) {
  FakeTime time;
  larkmoor::BackoffState state;
  // The first 100 us of a wait are pauses, then each step sleeps 200 us.
  for (int i = 0; i < 5; ++i) {
    larkmoor::WaitBackoff(state);
    FakeTime::Advance(20'000);
  }
  EXPECT_TRUE(FakeTime::TakeSleeps().empty());
  larkmoor::WaitBackoff(state);
  larkmoor::WaitBackoff(state);
  EXPECT_EQ(FakeTime::TakeSleeps(), (std::vector<int64_t>{200, 200}));
  // A step more than 1 ms after the previous one starts a new wait: spinning again.
  FakeTime::Advance(1'000'001);
  larkmoor::WaitBackoff(state);
  EXPECT_TRUE(FakeTime::TakeSleeps().empty());

  SetOption("larkmoor_wait_spin_us", "-5");  // no spin phase
  FakeTime::Advance(2'000'000);
  larkmoor::WaitBackoff(state);
  EXPECT_EQ(FakeTime::TakeSleeps(), (std::vector<int64_t>{200}));
}

TEST_F(WaitHooks, SleepZeroMeansBusyWaitEverywhere) {
  GuestEnvironment env;
  FakeTime time;
  SetOption("larkmoor_wait_sleep_us", "0");
  SetOption("larkmoor_wait_spin_us", "0");
  EXPECT_FALSE(LarkmoorJobQueuedHook());
  uint32_t set = 1, a = 2, b = 2;
  uint64_t current = 1, target = 5;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    LarkmoorJobWorkerWaitHook();
    LarkmoorSpinWhileSetHook(&set);
    LarkmoorSpinWhileEqualHook(&a, &b);
    LarkmoorSpinBackoffHook();
    LarkmoorRenderWaitHook(&current, &target);
    LarkmoorRenderWaitHook2(&current, &target);
  }
  EXPECT_TRUE(FakeTime::TakeSleeps().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST_F(WaitHooks, NotSmartEverySiteOnlyBacksOff) {
  GuestEnvironment env;
  FakeTime time;
  SetOption("larkmoor_wait_smart", "false");
  SetOption("larkmoor_wait_spin_us", "0");
  EXPECT_FALSE(LarkmoorJobQueuedHook());
  LarkmoorJobWorkerWaitHook();
  EXPECT_EQ(larkmoor::LastJobWaitEnd(), JobWaitEnd::kBackoff);
  uint32_t set = 1, zero = 0, a = 3, b = 3, c = 4;
  LarkmoorSpinWhileSetHook(&set);
  LarkmoorSpinWhileSetHook(&zero);  // not set: no step
  LarkmoorSpinWhileEqualHook(&a, &b);
  LarkmoorSpinWhileEqualHook(&a, &c);  // differ: no step
  LarkmoorSpinBackoffHook();
  uint64_t current = 1, target = 2, done = 2;
  LarkmoorRenderWaitHook(&current, &target);
  LarkmoorRenderWaitHook(&done, &target);  // reached: no step
  EXPECT_EQ(FakeTime::TakeSleeps(), (std::vector<int64_t>(5, 200)));
}

// The title's job event, a synchronisation event, in the object table at the guest handle.
class JobWorker : public WaitHooks {
 protected:
  void SetUp() override {
    event_ = new rex::system::XEvent(&env_.kernel(), /*manual_reset=*/false, false);
    const uint32_t handle = env_.kernel().object_table()->AddHandle(event_);
    ppc_store<uint32_t>(env_.base(), kJobEventHandle, handle);
  }
  void TearDown() override {
    event_->Release();
    WaitHooks::TearDown();
  }
  GuestEnvironment env_;
  rex::system::XEvent* event_ = nullptr;
};

// Runs the hook on a thread of its own; fails rather than hangs when the wait never ends.
JobWaitEnd WaitOnce(std::chrono::milliseconds limit = 2000ms) {
  auto done = std::async(std::launch::async, [] {
    LarkmoorJobWorkerWaitHook();
    return larkmoor::LastJobWaitEnd();
  });
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the job worker's wait did not end";
    std::abort();  // the thread is blocked for good; nothing else can be checked
  }
  return done.get();
}

TEST_F(JobWorker, TimerIsArmedBeforeEveryWait) {
  // No job comes: every wait ends by the 1 ms timer, the first one and all after it.
  std::thread worker([] {
    for (int i = 0; i < 20; ++i) {
      const auto start = std::chrono::steady_clock::now();
      LarkmoorJobWorkerWaitHook();
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(larkmoor::LastJobWaitEnd(), JobWaitEnd::kTimer) << i;
      EXPECT_GE(took, 1ms) << i;
      EXPECT_LT(took, 500ms) << i;
    }
  });
  auto joined = std::async(std::launch::async, [&] { worker.join(); });
  if (joined.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "a job worker blocked after its timer had fired";
    std::abort();
  }
}

// The job worker's 1 ms wait is kept by the thread's high-resolution timer: on Windows a wait
// bounded by a plain time-out lasts up to a scheduler tick (15.6 ms by default). The median of
// several waits, against a wide bound, keeps this steady on a loaded machine.
TEST_F(JobWorker, TimerWaitsEndWellUnderATick) {
  std::thread worker([] {
    EXPECT_EQ(larkmoor::ThreadJobTimerKind(), larkmoor::JobTimerKind::kNone);
    std::vector<double> took_ms;
    for (int i = 0; i < 15; ++i) {
      const auto start = std::chrono::steady_clock::now();
      LarkmoorJobWorkerWaitHook();
      took_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      EXPECT_EQ(larkmoor::LastJobWaitEnd(), JobWaitEnd::kTimer) << i;
    }
    // The thread's timer was made with the high-resolution flag, and it is the one it keeps.
    EXPECT_EQ(larkmoor::ThreadJobTimerKind(), larkmoor::JobTimerKind::kHighResolution);
    std::sort(took_ms.begin(), took_ms.end());
    EXPECT_GE(took_ms.front(), 0.9);
    EXPECT_LT(took_ms[took_ms.size() / 2], 5.0) << ::testing::PrintToString(took_ms);
  });
  worker.join();
}

TEST_F(JobWorker, JobEventEndsTheWait) {
  std::atomic<JobWaitEnd> seen{JobWaitEnd::kNone};
  std::thread worker([&] {
    // Keeps waiting the way the title's loop does until the event is seen.
    while (seen == JobWaitEnd::kNone) {
      LarkmoorJobWorkerWaitHook();
      if (larkmoor::LastJobWaitEnd() == JobWaitEnd::kJobEvent) seen = JobWaitEnd::kJobEvent;
    }
  });
  std::this_thread::sleep_for(5ms);
  event_->Set();
  worker.join();
  EXPECT_EQ(seen, JobWaitEnd::kJobEvent);
  EXPECT_EQ(event_->ref_count(), 2u);  // ours and the table's: the hook released its own
}

TEST_F(JobWorker, EachQueuedJobWakesExactlyOneOfThreeWorkers) {
  std::atomic<bool> stop{false};
  std::atomic<int> woken{0};
  std::atomic<int> waits{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] {
      while (!stop) {
        LarkmoorJobWorkerWaitHook();
        waits++;
        if (larkmoor::LastJobWaitEnd() == JobWaitEnd::kWakeOne) woken++;
      }
    });
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woken, 0);
  for (int job = 1; job <= 5; ++job) {
    EXPECT_TRUE(LarkmoorJobQueuedHook());  // the title skips its pulse
    std::this_thread::sleep_for(15ms);
    EXPECT_EQ(woken, job);
  }
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_GT(waits, 30);  // the workers kept waiting in between
}

TEST_F(JobWorker, WakeOneOffLeavesThePulseToTheTitle) {
  SetOption("larkmoor_job_wake_one", "false");
  EXPECT_FALSE(LarkmoorJobQueuedHook());
}

TEST_F(JobWorker, EightQuickWakesInARowTakeOneBackoffStep) {
  FakeTime time;  // frozen: every wait is measured as instant
  SetOption("larkmoor_wait_spin_us", "0");
  auto* always = new rex::system::XEvent(&env_.kernel(), /*manual_reset=*/true, true);
  ppc_store<uint32_t>(env_.base(), kJobEventHandle,
                      env_.kernel().object_table()->AddHandle(always));
  std::thread worker([] {
    std::vector<JobWaitEnd> ends;
    for (int i = 0; i < 18; ++i) {
      LarkmoorJobWorkerWaitHook();
      ends.push_back(larkmoor::LastJobWaitEnd());
    }
    for (int i = 0; i < 18; ++i) {
      EXPECT_EQ(ends[i], i % 9 == 8 ? JobWaitEnd::kBackoff : JobWaitEnd::kJobEvent) << i;
    }
  });
  worker.join();
  EXPECT_EQ(FakeTime::TakeSleeps().size(), 2u);
  always->Release();
}

TEST_F(JobWorker, MissingPiecesDegradeToABackoffStep) {
  FakeTime time;
  SetOption("larkmoor_wait_spin_us", "0");
  // An unknown handle.
  ppc_store<uint32_t>(env_.base(), kJobEventHandle, 0x1234);
  EXPECT_EQ(WaitOnce(), JobWaitEnd::kBackoff);
  // An object that is not an event: looked up, released again.
  auto* other = new rex::system::XObject(&env_.kernel(), rex::system::XObjectType::kThread);
  ppc_store<uint32_t>(env_.base(), kJobEventHandle, env_.kernel().object_table()->AddHandle(other));
  EXPECT_EQ(WaitOnce(), JobWaitEnd::kBackoff);
  EXPECT_EQ(other->ref_count(), 2u);
  other->Release();
  // No kernel state at all.
  rex::system::set_kernel_state(nullptr);
  EXPECT_EQ(WaitOnce(), JobWaitEnd::kBackoff);
  rex::system::set_kernel_state(&env_.kernel());
  EXPECT_EQ(FakeTime::TakeSleeps().size(), 3u);
}

TEST_F(WaitHooks, JobsDoneSpinIsBoundedAndSeesTheChange) {
  GuestEnvironment env;
  // The job group at guest 0x82A8B8D0 points (at +0x14) to its counters; the pending count
  // sits at that address plus the byte offset.
  constexpr uint32_t kGroup = 0x82A8B8D0, kCounters = 0x82B10000;
  ppc_store<uint32_t>(env.base(), kGroup + 0x14, kCounters);
  uint32_t group = kGroup, offset = 8;
  auto* pending = reinterpret_cast<uint32_t*>((env.base() + ppc_host_offset(kCounters + 8)));

  *pending = 0;
  LarkmoorJobsDoneSpinHook(&group, &offset);  // nothing pending: returns at once

  *pending = 3;  // never changes: the spin gives up after 20 us
  auto start = std::chrono::steady_clock::now();
  LarkmoorJobsDoneSpinHook(&group, &offset);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 19us);
  EXPECT_LT(took, 50ms);

  SetOption("larkmoor_wait_smart", "false");  // off: no spin
  start = std::chrono::steady_clock::now();
  LarkmoorJobsDoneSpinHook(&group, &offset);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 19us);
}

// The render thread's first loop, over a fake clock: the counter moves once per period.
class RenderWait : public WaitHooks {
 protected:
  static constexpr int64_t kPeriod = 1'000'000'000 / 60;
  void SetUp() override { SetVerticalBlank(60, true); }
  // Polls twice 0.2 ms apart with the counter moving in between: the change is anchored.
  void AnchorAt(uint64_t value) {
    uint64_t before = value - 1, target = value - 1;
    LarkmoorRenderWaitHook(&before, &target);  // reached: just records
    FakeTime::Advance(200'000);
    uint64_t now_value = value;
    LarkmoorRenderWaitHook(&now_value, &target);
  }
  FakeTime time_;
};

TEST_F(RenderWait, SleepsUntilTwoMillisecondsBeforeThePredictedBlank) {
  AnchorAt(10);
  uint64_t current = 10, target = 11;
  FakeTime::TakeSleeps();
  LarkmoorRenderWaitHook(&current, &target);
  // One period after the anchor, less 2 ms.
  EXPECT_EQ(FakeTime::TakeSleeps(), (std::vector<int64_t>{(kPeriod - 2'000'000) / 1000}));
  // Two counts ahead: capped at one period.
  AnchorAt(20);
  current = 20;
  target = 22;
  LarkmoorRenderWaitHook(&current, &target);
  EXPECT_EQ(FakeTime::TakeSleeps(), (std::vector<int64_t>{kPeriod / 1000}));
}

TEST_F(RenderWait, UnpredictableWaitsOnlyBackOff) {
  SetOption("larkmoor_wait_spin_us", "0");
  // Five or more counts beyond the anchor.
  AnchorAt(10);
  uint64_t current = 10, target = 15;
  FakeTime::TakeSleeps();
  LarkmoorRenderWaitHook(&current, &target);
  EXPECT_EQ(FakeTime::TakeSleeps(), (std::vector<int64_t>{200}));
  // An anchor older than 8 periods.
  AnchorAt(30);
  FakeTime::Advance(8 * kPeriod);
  current = 30;
  target = 31;
  LarkmoorRenderWaitHook(&current, &target);
  EXPECT_EQ(FakeTime::TakeSleeps(), (std::vector<int64_t>{200}));
  // With vsync off the period is 0: never predictive.
  SetVerticalBlank(60, false);
  AnchorAt(40);
  current = 40;
  target = 41;
  FakeTime::TakeSleeps();
  LarkmoorRenderWaitHook(&current, &target);
  EXPECT_EQ(FakeTime::TakeSleeps(), (std::vector<int64_t>{200}));
  // A change seen long after the previous poll is no anchor.
  SetVerticalBlank(60, true);
  uint64_t a = 50, t = 50;
  LarkmoorRenderWaitHook(&a, &t);
  FakeTime::Advance(5'000'000);
  uint64_t b = 51, t2 = 52;
  FakeTime::TakeSleeps();
  LarkmoorRenderWaitHook(&b, &t2);
  EXPECT_EQ(FakeTime::TakeSleeps(), (std::vector<int64_t>{200}));
}

TEST_F(WaitHooks, SignalledRenderWaitBlocksOnItsEvent) {
  SetVerticalBlank(60, true);
  LarkmoorRenderSignalHook2();  // the counter code has signalled once: the event is used
  // The wait is bounded by 4 ms when nothing signals...
  uint64_t current = 1, target = 2;
  LarkmoorRenderWaitHook2(&current, &target);  // consumes the signal above
  auto start = std::chrono::steady_clock::now();
  LarkmoorRenderWaitHook2(&current, &target);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 3ms);
  EXPECT_LT(took, 500ms);
  // ...and ends at the next signal from the counter's thread.
  auto signaller = std::async(std::launch::async, [] {
    std::this_thread::sleep_for(1ms);
    LarkmoorRenderSignalHook2();
  });
  start = std::chrono::steady_clock::now();
  LarkmoorRenderWaitHook2(&current, &target);
  signaller.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4ms + 50ms);
  // The first loop's event was never signalled: it still predicts or backs off.
}

}  // namespace
