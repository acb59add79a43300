/*
 * Wraps Win32 events and waitable timers, and waits on several of them at once. Each event pairs
 * its kernel handle with a signalled flag, which Set, Reset, Pulse and the successful waits
 * update. The group waits return the position of the object that ended them, or -1. WaitAnyOrTimer
 * puts the timer behind the events, so the timer's index equals the number of events.
 */
#include "platform/os/host_event.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace larkmoor::os {
namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which the toolchain's headers may not name yet.
constexpr DWORD kHighResolutionTimer = 0x00000002;

// Rounds up, so 1 ns waits 1 ms rather than turning into a poll; zero and negative timeouts do
// poll. Finite values too large for a DWORD are capped at INFINITE - 1, since INFINITE itself
// would wait forever.
DWORD ToMilliseconds(std::optional<std::chrono::nanoseconds> timeout) {
  if (!timeout) return INFINITE;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*timeout).count();
  return ms <= 0                                  ? 0
         : ms >= static_cast<long long>(INFINITE) ? INFINITE - 1
                                                  : static_cast<DWORD>(ms);
}

}  // namespace

struct HostEvent::Impl {
  HANDLE handle = nullptr;
  bool manual_reset = false;
  // IsSet reads this copy because testing the handle with a zero wait would consume an auto-reset
  // event.
  std::atomic<bool> signalled{false};
};

std::unique_ptr<HostEvent> HostEvent::Create(bool manual_reset, bool initial_state) {
  HANDLE handle = CreateEventW(nullptr, manual_reset, initial_state, nullptr);
  if (!handle) return nullptr;
  std::unique_ptr<HostEvent> event(new HostEvent());
  event->impl_ = std::make_unique<Impl>();
  event->impl_->handle = handle;
  event->impl_->manual_reset = manual_reset;
  event->impl_->signalled = initial_state;
  return event;
}

HostEvent::~HostEvent() {
  if (impl_ && impl_->handle) CloseHandle(impl_->handle);
}

void HostEvent::Set() {
  impl_->signalled = true;
  SetEvent(impl_->handle);
}

void HostEvent::Reset() {
  impl_->signalled = false;
  ResetEvent(impl_->handle);
}

// The flag goes to false because a pulse leaves the event unsignalled, whether or not it released
// a waiter.
void HostEvent::Pulse() {
  impl_->signalled = false;
  PulseEvent(impl_->handle);
}

bool HostEvent::IsSet() const { return impl_->signalled.load(); }

bool HostEvent::Wait(std::optional<std::chrono::nanoseconds> timeout) {
  if (WaitForSingleObject(impl_->handle, ToMilliseconds(timeout)) != WAIT_OBJECT_0) return false;
  // A satisfied wait has already reset an auto-reset event in the kernel, so the flag follows. A
  // manual-reset event stays set until Reset or Pulse.
  if (!impl_->manual_reset) impl_->signalled = false;
  return true;
}

// A wait made directly on this handle bypasses the flag.
void* HostEvent::native_handle() const { return impl_->handle; }

int WaitAny(std::span<HostEvent* const> events, std::optional<std::chrono::nanoseconds> timeout) {
  std::vector<HANDLE> handles;
  for (HostEvent* event : events) handles.push_back(static_cast<HANDLE>(event->native_handle()));
  if (handles.empty() || handles.size() > MAXIMUM_WAIT_OBJECTS) return -1;
  const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                              FALSE, ToMilliseconds(timeout));
  // If several events are set, the lowest index wins and only that event is consumed. A timeout or
  // a failed wait lies outside this range and gives -1, as do an empty list and one above
  // MAXIMUM_WAIT_OBJECTS.
  if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + handles.size()) {
    const int index = static_cast<int>(result - WAIT_OBJECT_0);
    if (!events[index]->impl_->manual_reset) events[index]->impl_->signalled = false;
    return index;
  }
  return -1;
}

struct WaitableTimer::Impl {
  HANDLE handle = nullptr;
  Resolution resolution = Resolution::kTick;
};

std::unique_ptr<WaitableTimer> WaitableTimer::Create(bool high_resolution) {
  HANDLE handle = nullptr;
  Resolution resolution = Resolution::kTick;
  if (high_resolution) {
    handle = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (handle) resolution = Resolution::kHigh;
  }
  // Systems before Windows 10 1803 refuse the flag (ERROR_INVALID_PARAMETER).
  if (!handle) handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  if (!handle) return nullptr;
  std::unique_ptr<WaitableTimer> timer(new WaitableTimer());
  timer->impl_ = std::make_unique<Impl>();
  timer->impl_->handle = handle;
  timer->impl_->resolution = resolution;
  return timer;
}

WaitableTimer::~WaitableTimer() {
  if (impl_ && impl_->handle) CloseHandle(impl_->handle);
}

WaitableTimer::Resolution WaitableTimer::resolution() const { return impl_->resolution; }

bool WaitableTimer::ArmRelative(std::chrono::nanoseconds due) {
  // Relative due times are negative, in 100 ns units.
  LARGE_INTEGER when;
  // 250 ns becomes -2. Anything under 100 ns would divide to 0, which means an absolute time, so
  // at least one unit is used. The period of 0 in the next call makes the timer fire once per
  // arming.
  when.QuadPart = -std::max<long long>(due.count() / 100, 1);
  return SetWaitableTimer(impl_->handle, &when, 0, nullptr, nullptr, FALSE) != 0;
}

int WaitAnyOrTimer(std::span<HostEvent* const> events, WaitableTimer& timer) {
  std::vector<HANDLE> handles;
  for (HostEvent* event : events) handles.push_back(static_cast<HANDLE>(event->native_handle()));
  // The comparison is >= because the timer needs a slot of its own. An empty event list is fine
  // here and waits for the timer alone.
  if (handles.size() >= MAXIMUM_WAIT_OBJECTS) return -1;
  handles.push_back(timer.impl_->handle);
  const DWORD result =
      WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
  if (result < WAIT_OBJECT_0 || result >= WAIT_OBJECT_0 + handles.size()) return -1;
  const auto index = static_cast<std::size_t>(result - WAIT_OBJECT_0);
  // With three events, index 3 is the timer and has no flag to clear; the bounds test also keeps
  // it from indexing past the span.
  if (index < events.size() && !events[index]->impl_->manual_reset) {
    events[index]->impl_->signalled = false;
  }
  return static_cast<int>(index);
}

}  // namespace larkmoor::os
