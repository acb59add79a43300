/*
 * Judges a window hung by the time since its events were last taken, unless the program is waiting
 * for events.
 */
#include "platform/os/window_hang.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace larkmoor::os {
namespace {

constexpr std::int64_t kHungAfterNs = 5'000'000'000;

std::atomic<std::int64_t> g_last_taken{0};
std::atomic<bool> g_waiting{false};

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void NoteWindowEventsTaken() { g_last_taken.store(Now(), std::memory_order_relaxed); }

void NoteWindowEventWait(bool waiting) {
  // Leaving a wait counts as taking the events: the wait took them all along.
  if (!waiting) NoteWindowEventsTaken();
  g_waiting.store(waiting, std::memory_order_relaxed);
}

bool IsWindowHung(void* window) {
  if (!window || g_waiting.load(std::memory_order_relaxed)) return false;
  const std::int64_t taken = g_last_taken.load(std::memory_order_relaxed);
  // Zero means no events were ever taken, so a program still starting up is not called hung.
  // Otherwise exactly five seconds already counts.
  return taken != 0 && Now() - taken >= kHungAfterNs;
}

}  // namespace larkmoor::os
