// The title's job workers, main thread and render thread wait for one another by polling. The
// hooks here, called inside those loops, block on the job event, spin briefly, or sleep until
// shortly before the vertical blank, instead of burning a processor each.

#include "src/wait_hooks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "platform/os/host_event.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/xobject.h"
#include "src/guest_memory.h"
#include "src/host_time.h"
#include "src/title_hooks.h"

// Turns the title's polling loops into cheaper waits, one step per hook call: the game's loop
// still tests its own condition, and a hook only decides how the time until the next test is
// spent. Job workers block on the game's event, a wake-one event or a 1 ms timer, while render
// waits use a signal or an estimate of the next vertical blank. Whatever cannot block falls back
// to WaitBackoff, which spins and then sleeps. Progress is kept per thread in t_wait, so only the
// events and their used flags are shared between threads.
REXCVAR_DEFINE_INT32(larkmoor_wait_sleep_us, 200, "Larkmoor",
                     "Game threads waiting for work: sleep this many microseconds per check once "
                     "the wait is longer than larkmoor_wait_spin_us (0 = busy wait, as on the "
                     "console)");
REXCVAR_DEFINE_INT32(larkmoor_wait_spin_us, 100, "Larkmoor",
                     "Game threads waiting for work: busy-wait this long before sleeping");
REXCVAR_DEFINE_BOOL(larkmoor_job_wake_one, true, "Larkmoor",
                    "With larkmoor_wait_smart, a job queued wakes one waiting job worker (an "
                    "auto-reset event set) instead of pulsing the game's manual-reset event, which "
                    "woke all three for each job: two of them found it taken and slept again "
                    "(false = the game's pulse)");
REXCVAR_DEFINE_BOOL(larkmoor_wait_smart, true, "Larkmoor",
                    "Job workers block on the game's job event, the main thread waits for its jobs "
                    "without taking the queue's lock, the render thread sleeps until shortly "
                    "before the vertical blank (false = every wait sleeps in slices of "
                    "larkmoor_wait_sleep_us)");

namespace {

constexpr uint32_t kJobEventHandleAddress = 0x82A8B4D4;
// After this many job-event wakes in a row, each within kQuickWakeNanoseconds, the next call backs
// off instead of blocking. An event that stays set ends every wait at once, and the worker would
// otherwise loop at full speed.
constexpr int kQuickWakeLimit = 8;
constexpr int64_t kQuickWakeNanoseconds = 4'999;
constexpr auto kJobTimerPeriod = std::chrono::milliseconds(1);
constexpr int64_t kJobsDoneSpinNanoseconds = 19'999;
// Upper bound of one wait for a render signal: the game's loop gets to check its counter again
// after 4 ms even when no signal comes.
constexpr auto kRenderEventWait = std::chrono::milliseconds(4);

// The vertical-blank signals; each used flag turns 1 at its event's first signal.
rex::thread::Event g_render_events[2] = {rex::thread::Event(false, false),
                                         rex::thread::Event(false, false)};
std::atomic<uint8_t> g_render_event_used[2] = {0, 0};

// One queued job wakes exactly one blocked worker through this event.
rex::thread::Event& WakeOneEvent() {
  static rex::thread::Event event(false, false);
  return event;
}

// What one render wait loop remembers between polls. The anchor pairs a counter value with the
// time it was seen to appear; anchor_value 0 means there is none yet.
struct RenderWaitState {
  uint64_t last_value = 0;
  int64_t last_call = 0;
  uint64_t anchor_value = 0;
  int64_t anchor_time = 0;
  larkmoor::BackoffState backoff;
};

// Each polling loop has its own backoff state, so time spent in one never counts as spinning or
// sleeping in another. The record is thread-local and needs no lock.
struct ThreadWaitRecord {
  larkmoor::BackoffState job_backoff;
  // Armed for 1 ms before every wait: its signal is taken by the wait it ends, so a timer armed
  // only once would leave every later wait to the events alone, for ever when no job comes.
  // Closed at the thread's exit.
  std::unique_ptr<larkmoor::os::WaitableTimer> timer;
  bool timer_failed = false;  // creation failed once: this thread only backs off
  uint32_t quick_wakes = 0;
  larkmoor::BackoffState spin_while_set;
  larkmoor::BackoffState spin_while_equal;
  larkmoor::BackoffState spin_backoff;
  RenderWaitState render[2];
  int64_t period = 0;
  int64_t period_refreshed = 0;
  larkmoor::JobWaitEnd last_job_wait = larkmoor::JobWaitEnd::kNone;
};
thread_local ThreadWaitRecord t_wait;

// A sleep length of 0 switches the blocking waits off too, because it asks for a plain busy wait,
// which WaitBackoff then gives by returning at once.
bool Enabled() {
  return FLAGS_larkmoor_wait_smart_storage_.load(std::memory_order_relaxed) &&
         FLAGS_larkmoor_wait_sleep_us_storage_.load(std::memory_order_relaxed) > 0;
}

void JobBackoff() {
  t_wait.last_job_wait = larkmoor::JobWaitEnd::kBackoff;
  larkmoor::WaitBackoff(t_wait.job_backoff);
}

// Blocks until the job event, the timer or the wake-one event ends the wait, whichever comes
// first; answers which (0, 1, 2), or -1 when the wait failed.
int WaitForAny(rex::thread::WaitHandle& job_event, larkmoor::os::WaitableTimer& timer,
               rex::thread::Event* wake_one) {
  auto* job = dynamic_cast<rex::thread::Event*>(&job_event);
  if (!job) {
    // A wait object of another kind cannot join the timer's wait: it gets the timer's 1 ms.
    return job_event.Wait(kJobTimerPeriod) ? 0 : 1;
  }
  larkmoor::os::HostEvent* events[2] = {job->host_event(),
                                        wake_one ? wake_one->host_event() : nullptr};
  // The timer's index in the result equals the number of events, so it is 2 with the wake-one
  // event and 1 without. It is therefore tested before index 1 is read as the wake-one event.
  const std::size_t count = wake_one ? 2 : 1;
  const int ended = larkmoor::os::WaitAnyOrTimer(std::span(events, count), timer);
  if (ended < 0) return -1;
  if (ended == static_cast<int>(count)) return 1;
  return ended == 1 ? 2 : 0;
}

// The display's period in nanoseconds, 0 with vsync off; refreshed once a second per thread.
int64_t RefreshPeriod(int64_t now) {
  // A period of 0 is cached like any other, so with vsync off the options are still read only once
  // a second.
  if (t_wait.period_refreshed != 0 && now - t_wait.period_refreshed <= 1'000'000'000) {
    return t_wait.period;
  }
  t_wait.period_refreshed = now;
  int64_t period = 0;
  if (rex::cvar::Query<bool>("vsync")) {
    const double rate =
        std::clamp(rex::cvar::Query<double>("video_mode_refresh_rate"), 24.0, 240.0);
    // The rate is clamped first, which keeps the division away from 0: 60 Hz gives 16,666,666 ns,
    // and the limits of 24 and 240 Hz give 41,666,666 and 4,166,666 ns.
    period = static_cast<int64_t>(1'000'000'000.0 / rate);
  }
  t_wait.period = period;
  return period;
}

// One poll of a render wait: notes counter changes, returns at once when the target is reached,
// and otherwise waits by signal, by estimate or by backoff, in that order of preference.
void RenderWait(RenderWaitState& s, int index, uint64_t current, uint64_t target) {
  int64_t now = larkmoor::SteadyNanoseconds();
  if (current != s.last_value) {
    // A change seen right after the previous poll marks the moment the counter moved.
    if (now - s.last_call <= 499'999) {
      // After a longer gap the change could have happened at any time since the last poll, so the
      // old anchor is kept.
      s.anchor_value = current;
      s.anchor_time = now;
    }
    s.last_value = current;
  }
  s.last_call = now;
  if (current >= target) return;

  bool waited = false;
  if (Enabled()) {
    // The flag is never cleared, so after the first signal this loop relies on the event and no
    // longer on the estimate.
    if (g_render_event_used[index].load(std::memory_order_acquire)) {
      g_render_events[index].Wait(kRenderEventWait);
      waited = true;
    } else if (const int64_t period = RefreshPeriod(now); period > 0) {
      // The estimate is used only near its anchor, fewer than 5 counts ahead and less than 8
      // periods old, since an error in the period grows with distance.
      const bool predictable = s.anchor_value != 0 && target > s.anchor_value &&
                               target - s.anchor_value < 5 && now - s.anchor_time < 8 * period;
      if (predictable) {
        // Wakes 2 ms before the expected change. At 60 Hz with the anchor at 100, target 101 and 1
        // ms elapsed, due is 16,666,666 - 1,000,000 - 2,000,000 = 13,666,666 ns, a sleep of 13,666
        // microseconds. Target 102 would give 30,333,332 ns, cut to one period.
        const int64_t due = s.anchor_time + static_cast<int64_t>(target - s.anchor_value) * period -
                            now - 2'000'000;
        const int64_t sleep = std::min(due, period);
        if (sleep >= 1'000'001) {
          larkmoor::SleepMicroseconds(sleep / 1000);
          waited = true;
        }
      }
    }
  }
  if (waited) {
    now = larkmoor::SteadyNanoseconds();
    // wait_start is left alone, so a backoff step within the next 1 ms continues the old wait
    // instead of beginning another spin phase.
    s.backoff.last_call = now;
    s.last_call = now;
    return;
  }
  larkmoor::WaitBackoff(s.backoff);
  // Taken after the step, so that its own sleep does not count as a gap between polls when the
  // next change is judged for the anchor.
  s.last_call = larkmoor::SteadyNanoseconds();
}

void RenderSignal(int index) {
  g_render_event_used[index].store(1, std::memory_order_release);
  g_render_events[index].Set();
}

}  // namespace

namespace larkmoor {

void WaitBackoff(BackoffState& state) {
  const int32_t sleep_us = FLAGS_larkmoor_wait_sleep_us_storage_.load(std::memory_order_relaxed);
  if (sleep_us <= 0) return;
  const int64_t now = SteadyNanoseconds();
  // A fresh state has last_call 0, so its first step normally starts a new wait as well.
  if (now - state.last_call > 1'000'000) state.wait_start = now;
  state.last_call = now;
  const int64_t spin_us =
      std::max(FLAGS_larkmoor_wait_spin_us_storage_.load(std::memory_order_relaxed), 0);
  if (now - state.wait_start < spin_us * 1000) {
    CpuPause();
    return;
  }
  SleepMicroseconds(sleep_us);
  // Without this second reading, a sleep that overran 1 ms would look like a new wait, and the
  // thread would spin again after every sleep.
  state.last_call = SteadyNanoseconds();
}

JobWaitEnd LastJobWaitEnd() { return t_wait.last_job_wait; }

JobTimerKind ThreadJobTimerKind() {
  if (!t_wait.timer) return JobTimerKind::kNone;
  return t_wait.timer->resolution() == larkmoor::os::WaitableTimer::Resolution::kHigh
             ? JobTimerKind::kHighResolution
             : JobTimerKind::kTick;
}

}  // namespace larkmoor

// One step of a job worker's wait. Each missing piece (kernel, guest memory, event, timer) leads
// to JobBackoff, so the worker still yields time when it cannot block.
void LarkmoorJobWorkerWaitHook() {
  if (!Enabled()) return JobBackoff();
  rex::system::KernelState* kernel = rex::system::kernel_state();
  rex::memory::Memory* memory = kernel ? kernel->memory() : nullptr;
  uint8_t* base = memory ? memory->virtual_membase() : nullptr;
  if (!base) return JobBackoff();
  if (t_wait.quick_wakes >= kQuickWakeLimit) {
    t_wait.quick_wakes = 0;
    return JobBackoff();
  }

  // The handle is read again on every call, so a changed event handle is followed.
  const uint32_t handle = larkmoor::LoadGuestU32(base, kJobEventHandleAddress);
  rex::system::XObject* found = kernel->object_table()->LookupObject(handle, false);
  if (!found) return JobBackoff();
  if (found->type() != rex::system::XObjectType::kEvent) {
    // The lookup's reference has no owner yet on this path, so it is given back by hand.
    found->Release();
    return JobBackoff();
  }
  // Released on every way out from here.
  const rex::system::object_ref<rex::system::XObject> event(found);
  rex::thread::WaitHandle* wait_handle = event->GetWaitHandle();
  if (!wait_handle || !wait_handle->native_handle()) return JobBackoff();
  if (!t_wait.timer && !t_wait.timer_failed) {
    t_wait.timer = larkmoor::os::WaitableTimer::Create();
    t_wait.timer_failed = !t_wait.timer;
  }
  if (!t_wait.timer || !t_wait.timer->ArmRelative(kJobTimerPeriod)) return JobBackoff();

  rex::thread::Event* wake_one = &WakeOneEvent();
  const int64_t start = larkmoor::SteadyNanoseconds();
  const int which = WaitForAny(*wait_handle, *t_wait.timer, wake_one);
  if (which < 0) return JobBackoff();
  const int64_t elapsed = larkmoor::SteadyNanoseconds() - start;
  if (which == 0 && elapsed <= kQuickWakeNanoseconds) {
    // Only consecutive quick job-event wakes add up; a timer end, a wake-one end or a slower wake
    // clears the count.
    ++t_wait.quick_wakes;
  } else {
    t_wait.quick_wakes = 0;
  }
  t_wait.last_job_wait = which == 0   ? larkmoor::JobWaitEnd::kJobEvent
                         : which == 1 ? larkmoor::JobWaitEnd::kTimer
                                      : larkmoor::JobWaitEnd::kWakeOne;
}

// False leaves the wake-up to the game's own pulse. Signals of an auto-reset event do not add up:
// two jobs queued before a worker wakes may release only one, and the others look again when their
// 1 ms timers end.
bool LarkmoorJobQueuedHook() {
  if (!Enabled() || !FLAGS_larkmoor_job_wake_one_storage_.load(std::memory_order_relaxed)) {
    return false;
  }
  WakeOneEvent().Set();
  return true;
}

// Spins until the pending word changes or about 20 microseconds pass, not until it reaches zero;
// the calling loop decides whether to go on.
void LarkmoorJobsDoneSpinHook(uint32_t* guest_address, uint32_t* offset) {
  uint8_t* base = larkmoor::GuestMemoryBase();
  if (!base || !Enabled()) return;
  const uint32_t address = larkmoor::LoadGuestU32(base, *guest_address + 0x14) + *offset;
  auto& word = *reinterpret_cast<uint32_t*>(larkmoor::GuestHost(base, address));
  // The word is compared only with zero and its own earlier value, so its byte order does not
  // matter. Its address must be aligned for a 32-bit atomic access.
  const std::atomic_ref<uint32_t> pending(word);
  const uint32_t seen = pending.load(std::memory_order_acquire);
  if (seen == 0) return;
  const int64_t start = larkmoor::SteadyNanoseconds();
  while (pending.load(std::memory_order_acquire) == seen &&
         larkmoor::SteadyNanoseconds() - start <= kJobsDoneSpinNanoseconds) {
    larkmoor::CpuPause();
  }
}

void LarkmoorSpinWhileSetHook(uint32_t* value) {
  if (*value != 0) larkmoor::WaitBackoff(t_wait.spin_while_set);
}

void LarkmoorSpinWhileEqualHook(uint32_t* first, uint32_t* second) {
  if (*first == *second) larkmoor::WaitBackoff(t_wait.spin_while_equal);
}

void LarkmoorSpinBackoffHook() { larkmoor::WaitBackoff(t_wait.spin_backoff); }

void LarkmoorRenderWaitHook(uint64_t* current, uint64_t* target) {
  RenderWait(t_wait.render[0], 0, *current, *target);
}

void LarkmoorRenderWaitHook2(uint64_t* current, uint64_t* target) {
  RenderWait(t_wait.render[1], 1, *current, *target);
}

void LarkmoorRenderSignalHook() { RenderSignal(0); }
void LarkmoorRenderSignalHook2() { RenderSignal(1); }
