/*
 * Provides events and a timer in the Windows style on top of condition variables. A waiting thread
 * puts one Waiter on its stack, registers it with each event it watches, then alternates between
 * checking the events and sleeping. Set and Pulse wake the registered waiters, which check again
 * for themselves. Locks are taken in the order event, then waiter, and WaitAny never takes an
 * event's lock while holding its waiter's.
 */
#include "platform/os/host_event.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace larkmoor::os {
namespace {

// One waiting thread, registered with every event it watches.
struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  int pulsed = -1;  // index of an event that pulsed while registered
  // Stays true until the waiter consumes it, so a wake that comes before the sleep is not lost.
  bool woken = false;
};

struct Registration {
  Waiter* waiter;
  int index;
};

}  // namespace

struct HostEvent::Impl {
  bool manual_reset = false;
  std::atomic<bool> signalled{false};
  std::mutex mutex;
  std::vector<Registration> waiters;

  // The caller holds the event's mutex, which keeps the list and the waiters in it alive during
  // the loop.
  void Wake(bool pulse) {
    for (const Registration& r : waiters) {
      std::lock_guard lock(r.waiter->mutex);
      // The first pulse wins; a later one from another event does not replace its index.
      if (pulse && r.waiter->pulsed < 0) r.waiter->pulsed = r.index;
      r.waiter->woken = true;
      r.waiter->cv.notify_one();
    }
  }
};

std::unique_ptr<HostEvent> HostEvent::Create(bool manual_reset, bool initial_state) {
  std::unique_ptr<HostEvent> event(new HostEvent());
  event->impl_ = std::make_unique<Impl>();
  event->impl_->manual_reset = manual_reset;
  event->impl_->signalled = initial_state;
  return event;
}

HostEvent::~HostEvent() = default;

void HostEvent::Set() {
  std::lock_guard lock(impl_->mutex);
  impl_->signalled = true;
  impl_->Wake(false);
}

void HostEvent::Reset() {
  std::lock_guard lock(impl_->mutex);
  impl_->signalled = false;
}

void HostEvent::Pulse() {
  std::lock_guard lock(impl_->mutex);
  // A pulse leaves no signal behind, so the index stored in each registered waiter is the only
  // trace of it. A thread that registers afterwards sees nothing.
  impl_->signalled = false;
  impl_->Wake(true);
}

bool HostEvent::IsSet() const { return impl_->signalled.load(); }

bool HostEvent::Wait(std::optional<std::chrono::nanoseconds> timeout) {
  HostEvent* self = this;
  return WaitAny(std::span<HostEvent* const>(&self, 1), timeout) == 0;
}

void* HostEvent::native_handle() const { return const_cast<HostEvent*>(this); }

int WaitAny(std::span<HostEvent* const> events, std::optional<std::chrono::nanoseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  // Without a timeout the deadline is time_point::max(), which below selects the untimed wait.
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  Waiter waiter;
  // Register first, then look: a Set between the look and the sleep wakes the waiter.
  for (size_t i = 0; i < events.size(); ++i) {
    std::lock_guard lock(events[i]->impl_->mutex);
    events[i]->impl_->waiters.push_back(Registration{&waiter, static_cast<int>(i)});
  }
  int result = -1;
  for (;;) {
    // The lowest index wins when several events are set. An auto-reset event is cleared under its
    // lock, so just one waiter takes each signal; the others find it unset and sleep again.
    for (size_t i = 0; i < events.size() && result < 0; ++i) {
      HostEvent::Impl& impl = *events[i]->impl_;
      std::lock_guard lock(impl.mutex);
      if (impl.signalled) {
        if (!impl.manual_reset) impl.signalled = false;
        result = static_cast<int>(i);
      }
    }
    if (result >= 0) break;
    std::unique_lock lock(waiter.mutex);
    if (waiter.pulsed >= 0) {
      result = waiter.pulsed;
      break;
    }
    if (!waiter.woken) {
      if (deadline == Clock::time_point::max()) {
        waiter.cv.wait(lock, [&] { return waiter.woken; });
      } else if (!waiter.cv.wait_until(lock, deadline, [&] { return waiter.woken; })) {
        break;
      }
    }
    // Cleared before the next check, so that a Set arriving during that check marks the waiter
    // again.
    waiter.woken = false;
    if (waiter.pulsed >= 0) {
      result = waiter.pulsed;
      break;
    }
  }
  // The waiter lives on this stack frame, so it must leave every event's list before the return.
  // Taking each event's lock also waits for a Wake still using it.
  for (HostEvent* event : events) {
    std::lock_guard lock(event->impl_->mutex);
    auto& list = event->impl_->waiters;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Registration& r) { return r.waiter == &waiter; }),
               list.end());
  }
  return result;
}

struct WaitableTimer::Impl {
  // The maximum means the timer is not armed, and a wait then has no time limit.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

std::unique_ptr<WaitableTimer> WaitableTimer::Create(bool) {
  std::unique_ptr<WaitableTimer> timer(new WaitableTimer());
  timer->impl_ = std::make_unique<Impl>();
  return timer;
}

WaitableTimer::~WaitableTimer() = default;

// The condition variable's timed wait keeps a deadline to well under a millisecond.
WaitableTimer::Resolution WaitableTimer::resolution() const { return Resolution::kHigh; }

bool WaitableTimer::ArmRelative(std::chrono::nanoseconds due) {
  impl_->deadline = std::chrono::steady_clock::now() + due;
  return true;
}

int WaitAnyOrTimer(std::span<HostEvent* const> events, WaitableTimer& timer) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = timer.impl_->deadline;
  std::optional<std::chrono::nanoseconds> timeout;
  if (deadline != Clock::time_point::max()) {
    // A deadline already past becomes a zero timeout, so a set event is still preferred over the
    // timer.
    timeout = std::max<std::chrono::nanoseconds>(deadline - Clock::now(), {});
  }
  const int which = WaitAny(events, timeout);
  // The deadline is kept when an event ends the wait, so the timer still counts for the next one.
  if (which >= 0) return which;
  // Only the deadline ends a wait without a set event; its signal is taken by this wait.
  timer.impl_->deadline = Clock::time_point::max();
  // The timer answers as the index after the last event: with three events, 0 to 2 are events and
  // 3 is the timer.
  return static_cast<int>(events.size());
}

}  // namespace larkmoor::os
