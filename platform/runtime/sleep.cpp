#include "platform/runtime/sleep.h"

#include <thread>

namespace rex::thread {
namespace {

// The host sleep overshoots by up to a scheduler tick; that part is spent yielding instead.
#if defined(_WIN32)
constexpr std::chrono::microseconds kSpinMargin{1500};
#else
constexpr std::chrono::microseconds kSpinMargin{200};
#endif

}  // namespace

void PreciseSleep(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  const auto deadline = std::chrono::steady_clock::now() + duration;
  if (duration > kSpinMargin) std::this_thread::sleep_for(duration - kSpinMargin);
  while (std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

}  // namespace rex::thread
