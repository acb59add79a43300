#pragma once
// What the tests' slow-present Vulkan layer (and, under Wine, its stand-in loader) does before
// each present, as the environment of the program it is loaded into says:
//   LARKMOOR_SLOW_PRESENT_MS            every present first waits this many milliseconds;
//   LARKMOOR_SLOW_PRESENT_HOLD_AT       the present with this number (the first is 1)...
//   LARKMOOR_SLOW_PRESENT_HOLD_SECONDS  ...is held this many seconds more, as a driver call that
//                                       does not return would be.
// Each hold is announced on the standard error ("slow present: holding present N for S s").

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace slow_present {

struct Settings {
  uint64_t delay_ms = 0;
  uint64_t hold_at = 0;
  uint64_t hold_seconds = 0;
};

inline uint64_t Number(const char* name) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : 0;
}

inline const Settings& CurrentSettings() {
  static const Settings settings = {Number("LARKMOOR_SLOW_PRESENT_MS"),
                                    Number("LARKMOOR_SLOW_PRESENT_HOLD_AT"),
                                    Number("LARKMOOR_SLOW_PRESENT_HOLD_SECONDS")};
  return settings;
}

// The held present, let go early when the process's exit runs its destructors (on Linux): the
// present then goes on into what the exit has torn down, as a late driver call would. The exit
// waits for it (up to five seconds).
class Hold {
 public:
  ~Hold() {
    std::unique_lock lock(mutex_);
    if (!holding_) return;
    std::fprintf(stderr, "slow present: the exit lets the held present go\n");
    std::fflush(stderr);
    released_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !holding_; });
  }
  void For(std::chrono::seconds seconds) {
    std::unique_lock lock(mutex_);
    holding_ = true;
    cv_.wait_for(lock, seconds, [&] { return released_; });
    holding_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool holding_ = false, released_ = false;
};

// Called on the presenting thread before the present goes down the chain.
inline void BeforePresent() {
  static std::atomic<uint64_t> presents{0};
#if defined(_WIN32)
  // A library's static destructors run at a Windows process's exit after its other threads
  // have been ended, the held one among them: there the hold is never let go (nor destroyed).
  static Hold& hold = *new Hold;
#else
  static Hold hold;
#endif
  const Settings& settings = CurrentSettings();
  const uint64_t number = presents.fetch_add(1, std::memory_order_relaxed) + 1;
  if (settings.delay_ms != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(settings.delay_ms));
  }
  if (number == settings.hold_at && settings.hold_seconds != 0) {
    std::fprintf(stderr, "slow present: holding present %llu for %llu s\n",
                 static_cast<unsigned long long>(number),
                 static_cast<unsigned long long>(settings.hold_seconds));
    std::fflush(stderr);
    hold.For(std::chrono::seconds(settings.hold_seconds));
  }
}

}  // namespace slow_present
