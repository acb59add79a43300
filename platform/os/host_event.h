// Stands in for the Windows event objects behind the guest's events (CreateEventW, SetEvent,
// ResetEvent, PulseEvent, WaitForSingleObject and WaitForMultipleObjects) and for the
// high-resolution waitable timer a waiting thread keeps beside them (CreateWaitableTimerExW,
// SetWaitableTimer); on Linux a mutex and condition variable per event, with waiters that can
// watch several events at once, and a timer that is the deadline of such a wait.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>

namespace larkmoor::os {

class WaitableTimer;

class HostEvent {
 public:
  // A manual-reset event stays set until reset; an auto-reset one lets one waiter through.
  static std::unique_ptr<HostEvent> Create(bool manual_reset, bool initial_state);
  ~HostEvent();
  HostEvent(const HostEvent&) = delete;
  HostEvent& operator=(const HostEvent&) = delete;

  void Set();
  void Reset();
  // Releases the waiters present now and leaves the event reset.
  void Pulse();
  // Whether the event is set, as far as this object's own operations tell (waits made on the
  // native handle directly are not seen).
  bool IsSet() const;
  // True when the event was set within the timeout (none: forever).
  bool Wait(std::optional<std::chrono::nanoseconds> timeout);
  // The system's object: the event HANDLE on Windows, this object elsewhere (for WaitAny).
  void* native_handle() const;

  struct Impl;

 private:
  friend int WaitAny(std::span<HostEvent* const> events,
                     std::optional<std::chrono::nanoseconds> timeout);
  friend int WaitAnyOrTimer(std::span<HostEvent* const> events, WaitableTimer& timer);
  HostEvent() = default;
  std::unique_ptr<Impl> impl_;
};

// Waits until any of the events is set (consuming an auto-reset one); answers its index, or -1
// when the timeout passed first. At most 64 events.
int WaitAny(std::span<HostEvent* const> events, std::optional<std::chrono::nanoseconds> timeout);

// A one-shot synchronisation timer of one thread: signalled at its due time, and that signal is
// taken by the wait it ends. Windows: CreateWaitableTimerExW with
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION and TIMER_ALL_ACCESS, so that a 1 ms due time is kept
// to well under the system's tick (15.6 ms by default); a system that refuses the flag (before
// Windows 10 1803) gets a plain timer, which the tick rounds. Linux: a deadline, kept by the
// condition variable's wait to well under a millisecond.
class WaitableTimer {
 public:
  enum class Resolution { kHigh, kTick };
  // A new, unarmed timer; `high_resolution` false asks for the plain one at once. Null when
  // no timer could be made at all.
  static std::unique_ptr<WaitableTimer> Create(bool high_resolution = true);
  ~WaitableTimer();
  WaitableTimer(const WaitableTimer&) = delete;
  WaitableTimer& operator=(const WaitableTimer&) = delete;

  Resolution resolution() const;
  // Arms the timer once, `due` from now (SetWaitableTimer with a negative due time in 100 ns
  // units and no period); false when the system refuses.
  bool ArmRelative(std::chrono::nanoseconds due);

  struct Impl;

 private:
  friend int WaitAnyOrTimer(std::span<HostEvent* const> events, WaitableTimer& timer);
  WaitableTimer() = default;
  std::unique_ptr<Impl> impl_;
};

// Waits without a time-out until one of the events is set (consuming an auto-reset one) or the
// timer is due (consuming its signal): WaitForMultipleObjects on the events' handles and the
// timer's. Answers the event's index, events.size() for the timer, or -1 when the wait failed.
// An unarmed timer never ends the wait. At most 63 events.
int WaitAnyOrTimer(std::span<HostEvent* const> events, WaitableTimer& timer);

}  // namespace larkmoor::os
