#include "platform/runtime/sleep.h"

#include <memory>
#include <thread>

#if defined(_WIN32)
#include <span>

#include "platform/os/host_event.h"
#endif

namespace rex::thread {
namespace {

using std::chrono::steady_clock;

void YieldUntil(steady_clock::time_point deadline) {
  while (steady_clock::now() < deadline) std::this_thread::yield();
}

#if defined(_WIN32)

// How late a timer's wait may end; that last part of a sleep is spent yielding. A
// high-resolution timer ends well under a millisecond late; a plain one at the first tick after
// its due time (15.6 ms by default).
constexpr std::chrono::microseconds kHighResolutionMargin{1500};
constexpr std::chrono::microseconds kTickMargin{16000};

// The thread's timer, made at its first sleep and closed at its exit; `failed` when none could
// be made, so that the thread does not try again at every sleep.
struct ThreadSleepTimer {
  std::unique_ptr<larkmoor::os::WaitableTimer> timer;
  bool failed = false;
};
thread_local ThreadSleepTimer t_sleep;

larkmoor::os::WaitableTimer* ThreadTimer() {
  if (!t_sleep.timer && !t_sleep.failed) {
    // High resolution where the system takes the flag, else a plain timer.
    t_sleep.timer = larkmoor::os::WaitableTimer::Create();
    t_sleep.failed = !t_sleep.timer;
  }
  return t_sleep.timer.get();
}

}  // namespace

void PreciseSleep(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  const auto deadline = steady_clock::now() + duration;
  // Without a timer (the system gave none) the whole sleep is yielded: late is worse here.
  if (larkmoor::os::WaitableTimer* timer = ThreadTimer()) {
    const std::chrono::nanoseconds margin =
        timer->resolution() == larkmoor::os::WaitableTimer::Resolution::kHigh
            ? kHighResolutionMargin
            : kTickMargin;
    if (duration > margin && timer->ArmRelative(duration - margin)) {
      larkmoor::os::WaitAnyOrTimer(std::span<larkmoor::os::HostEvent* const>(), *timer);
    }
  }
  YieldUntil(deadline);
}

SleepTimerKind ThreadSleepTimerKind() {
  if (!t_sleep.timer) return SleepTimerKind::kNone;
  return t_sleep.timer->resolution() == larkmoor::os::WaitableTimer::Resolution::kHigh
             ? SleepTimerKind::kHighResolution
             : SleepTimerKind::kTick;
}

#else

// The host sleep overshoots by a little (timer slack and wake-up); that part is spent yielding.
constexpr std::chrono::microseconds kSpinMargin{200};

thread_local bool t_slept = false;

}  // namespace

void PreciseSleep(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  t_slept = true;
  const auto deadline = steady_clock::now() + duration;
  if (duration > kSpinMargin) std::this_thread::sleep_for(duration - kSpinMargin);
  YieldUntil(deadline);
}

// The kernel's sleep runs on its high-resolution timers.
SleepTimerKind ThreadSleepTimerKind() {
  return t_slept ? SleepTimerKind::kHighResolution : SleepTimerKind::kNone;
}

#endif

}  // namespace rex::thread
