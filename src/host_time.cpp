/*
 * Reads the host clock and sleeps through two replaceable function pointers: each read or sleep
 * first looks for a replacement, then falls back to the steady clock or the runtime's precise
 * sleep.
 */
#include "src/host_time.h"

#include <atomic>
#include <chrono>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/runtime/sleep.h"

namespace larkmoor {
namespace {

std::atomic<int64_t (*)()> g_now{nullptr};
std::atomic<void (*)(int64_t)> g_sleep{nullptr};

}  // namespace

int64_t SteadyNanoseconds() {
  if (auto now = g_now.load(std::memory_order_relaxed)) return now();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SleepMicroseconds(int64_t microseconds) {
  if (auto sleep = g_sleep.load(std::memory_order_relaxed)) return sleep(microseconds);
  rex::thread::PreciseSleep(std::chrono::microseconds(microseconds));
}

void SetHostTimeSource(HostTimeSource source) {
  // Both pointers are replaced together, so a source that sets just one puts the other back to the
  // host's own.
  g_now.store(source.now, std::memory_order_relaxed);
  g_sleep.store(source.sleep, std::memory_order_relaxed);
}

void CpuPause() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace larkmoor
