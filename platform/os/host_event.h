// Stands in for the Windows event objects behind the guest's events (CreateEventW, SetEvent,
// ResetEvent, PulseEvent, WaitForSingleObject and WaitForMultipleObjects); on Linux a mutex and
// condition variable per event, with waiters that can watch several events at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>

namespace larkmoor::os {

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
  HostEvent() = default;
  std::unique_ptr<Impl> impl_;
};

// Waits until any of the events is set (consuming an auto-reset one); answers its index, or -1
// when the timeout passed first. At most 64 events.
int WaitAny(std::span<HostEvent* const> events, std::optional<std::chrono::nanoseconds> timeout);

}  // namespace larkmoor::os
