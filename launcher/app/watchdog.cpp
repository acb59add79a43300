/*
 * Watches the UI thread from a second thread and leaves log lines and dumps when it stalls, hangs
 * or closes too slowly. The UI thread publishes a heartbeat time and a blocked flag as atomics,
 * and the watchdog loop compares the heartbeat with the steady clock and asks the system about the
 * window. The stop and closing state passes through the mutex in the Watchdog object, which has to
 * outlive its thread. CrashFilter works without that thread and shares only WriteDump with it.
 */
#include "launcher/app/watchdog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "launcher/app/run_log.h"
#include "platform/os/host_thread.h"
#include "platform/os/signal_safe_text.h"
#include "platform/os/window_hang.h"

namespace launcher {
namespace {

// Times here are steady-clock nanoseconds, so changes to the system's date do not disturb the
// tests.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kStallAfter = 3 * kSecond;
constexpr std::int64_t kHangDumpAfter = 5 * kSecond;  // after the window first counts as hung
constexpr std::int64_t kClosingDumpAfter = 10 * kSecond;
constexpr auto kCheckEvery = std::chrono::milliseconds(500);

// 0 until the first main-loop pass; the stall test is skipped while it is 0, so a slow start is
// not taken for a stall.
std::atomic<std::int64_t> g_heartbeat{0};
std::atomic<bool> g_blocked{false};
std::atomic<bool> g_crash_handled{false};

std::int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "launcher_<run>_<kind>.dmp", made without allocating.
larkmoor::os::SignalSafeText<64> DumpName(const char* kind) {
  larkmoor::os::SignalSafeText<64> name;
  name.Add("launcher_").AddDecimal(static_cast<unsigned>(TheRunLog().run()), 3).Add('_').Add(
      kind);
  name.Add(".dmp");
  return name;
}

// The mutex guards stop, closing and closing_since. The window is set before the thread starts and
// does not change afterwards.
struct Watchdog {
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
  void* window = nullptr;
  bool stop = false;
  bool closing = false;
  std::int64_t closing_since = 0;
};

// Started, closed and stopped by the UI thread only.
std::unique_ptr<Watchdog> g_watchdog;

void LogDumpResult(bool written) {
  Log(written ? "watchdog: dump written" : "watchdog: the dump could not be written");
}

void WatchdogRun(Watchdog& w) {
  larkmoor::os::SetCurrentThreadName("watchdog");
  // These locals outlast single checks. The dump flags are not reset, so a second stall or hang is
  // logged but gets no second dump.
  bool stall_dump_written = false;
  bool stalled = false;
  std::int64_t beat_at_stall = 0;
  bool hung = false;
  std::int64_t hung_since = 0;
  bool hang_dump_written = false;
  bool closing_dump_done = false;

  std::unique_lock lock(w.mutex);
  for (;;) {
    // Every half second; sooner when the heartbeat turns 3 s old before that, so that a stall
    // just over 3 s is seen whatever the phase of the checks.
    auto wait = std::chrono::nanoseconds(kCheckEvery);
    const std::int64_t beat_now = g_heartbeat.load(std::memory_order_relaxed);
    if (!w.closing && !stalled && beat_now != 0 && !g_blocked.load(std::memory_order_relaxed)) {
      // The extra millisecond makes the later "more than 3 s" test succeed on waking. With a
      // heartbeat 2.8 s old the wait is 0.201 s instead of 0.5 s. An overdue heartbeat gives a
      // negative number, which the next line raises to 1 ms.
      const std::int64_t until_stall = beat_now + kStallAfter + 1'000'000 - SteadyNow();
      if (until_stall < wait.count()) wait = std::chrono::nanoseconds(std::max<std::int64_t>(until_stall, 1'000'000));
    }
    // The wait releases the mutex and holds it again on return. A stop set before the wait began
    // is seen at once through the predicate.
    if (w.wake.wait_for(lock, wait, [&] { return w.stop; })) return;
    const std::int64_t now = SteadyNow();

    if (w.closing) {
      if (closing_dump_done) continue;
      if (now - w.closing_since >= kClosingDumpAfter) {
        // Unlocked while logging and dumping, so that the UI thread can take the mutex meanwhile.
        lock.unlock();
        Log("watchdog: still closing after %lld s; writing launcher_%03d_closing.dmp", 10LL,
            TheRunLog().run());
        LogDumpResult(WriteDump("closing", nullptr));
        lock.lock();
        // Set even when the dump failed, so it is tried once.
        closing_dump_done = true;
      }
      continue;
    }
    void* window = w.window;
    // Both tests below run unlocked because they may write a dump, and MarkClosing on the UI
    // thread must not wait for that.
    lock.unlock();

    // Stall test.
    const std::int64_t beat = g_heartbeat.load(std::memory_order_relaxed);
    // `now` was read before the heartbeat, so a beat arriving in between gives a negative age,
    // which is no stall.
    if (beat != 0 && !g_blocked.load(std::memory_order_relaxed) && now - beat > kStallAfter &&
        !stalled) {
      Log("watchdog: the main loop has not come round for %lld s%s", 3LL,
          stall_dump_written ? "" : "; writing a dump");
      if (!stall_dump_written) {
        const int run = TheRunLog().run();
        if (WriteDump("stall", nullptr)) {
          Log("watchdog: launcher_%03d_stall.dmp written", run);
        } else {
          Log("watchdog: the dump (launcher_%03d_stall.dmp) could not be written", run);
        }
        stall_dump_written = true;
      }
      // Remembering the stuck heartbeat lets the next branch notice recovery as soon as the value
      // differs.
      beat_at_stall = beat;
      stalled = true;
    } else if (stalled && beat != beat_at_stall) {
      // The length runs from the last beat before the stall to the newest one seen: beats at 12.0
      // s and 16.5 s give 4.5 s.
      Log("watchdog: the main loop came round again, after %.1f s",
          static_cast<double>(beat - beat_at_stall) / kSecond);
      stalled = false;
    }

    // Hang test.
    if (window && larkmoor::os::IsWindowHung(window)) {
      if (!hung) {
        Log("watchdog: the window stopped answering Windows (5 s without taking its messages)");
        hung = true;
        hung_since = now;
      } else if (now - hung_since >= kHangDumpAfter && !hang_dump_written) {
        // The 10 s in the text are the 5 s before the window counts as hung plus the 5 s counted
        // here.
        Log("watchdog: not answering for %lld s; writing launcher_%03d_hang.dmp", 10LL,
            TheRunLog().run());
        LogDumpResult(WriteDump("hang", nullptr));
        hang_dump_written = true;
      }
    } else if (hung) {
      // Adds the 5 s that passed before the hang was noticed: hung since 20 s and answering at 27
      // s logs about 12.0 s.
      Log("watchdog: the window answers again, after about %.1f s",
          static_cast<double>(now - hung_since) / kSecond + 5.0);
      hung = false;
    }
    // The wait at the top of the loop needs the mutex held.
    lock.lock();
  }
}

}  // namespace

void CrashFilter(const larkmoor::os::CrashReport& report) {
  // The exchange lets one caller through; a crash on another thread, or one raised while the dump
  // is written, returns here.
  if (g_crash_handled.exchange(true)) return;
  RunLog& log = TheRunLog();
  // The line is built in a fixed buffer on the stack, since the heap may be unusable in a crashed
  // process.
  larkmoor::os::SignalSafeText<256> line;
  log.AddPrefix(line);
  line.Add("crashed: exception 0x")
      .AddHex(report.code, 8)
      .Add(" at ")
      .AddAddress(report.address)
      .Add("; writing launcher_")
      .AddDecimal(static_cast<unsigned>(log.run()), 3)
      .Add("_crash.dmp\n");
  log.TryWriteRaw(line.view());  // skipped when the lock is busy
  WriteDump("crash", &report);
}

bool WriteDump(const char* kind, const larkmoor::os::CrashReport* crash) {
  return TheRunLog().WriteDump(DumpName(kind).view(), kind, crash);
}

// Relaxed order is enough because the number stands alone and no other data is published with it.
void MarkMainLoopAlive() { g_heartbeat.store(SteadyNow(), std::memory_order_relaxed); }

void SetMainLoopBlocked(bool blocked) {
  g_blocked.store(blocked, std::memory_order_relaxed);
  larkmoor::os::NoteWindowEventWait(blocked);
}

void StartWatchdog(void* window) {
  if (g_watchdog) return;
  auto watchdog = std::make_unique<Watchdog>();
  watchdog->window = window;
  try {
    // The thread keeps a reference to the heap object, so moving the unique_ptr below leaves that
    // reference valid.
    watchdog->thread = std::thread(WatchdogRun, std::ref(*watchdog));
  } catch (const std::system_error& error) {
    Log("watchdog: could not be started (%s); the launcher runs without it", error.what());
    return;
  }
  // Stored only once the thread runs; after a failed start the pointer stays null and MarkClosing
  // and StopWatchdog do nothing.
  g_watchdog = std::move(watchdog);
}

void MarkClosing() {
  if (!g_watchdog) return;
  std::lock_guard lock(g_watchdog->mutex);
  // The thread is not woken for this; it sees the flag at its next check, at most about half a
  // second later unless a dump is in progress.
  g_watchdog->closing = true;
  g_watchdog->closing_since = SteadyNow();
}

void StopWatchdog() {
  if (!g_watchdog) return;
  {
    // Setting stop under the mutex keeps the thread from missing it between testing the predicate
    // and going to sleep.
    std::lock_guard lock(g_watchdog->mutex);
    g_watchdog->stop = true;
  }
  g_watchdog->wake.notify_all();
  // Joined with the mutex released, because the thread must take it to return from its wait, and
  // before the reset, because the thread still uses the object.
  g_watchdog->thread.join();
  g_watchdog.reset();
}

}  // namespace launcher
