// How late the render thread's high-resolution sleep ends, beside a plain sleep of the same
// length timed in the same run: on Windows the plain sleep ends at the scheduler's next tick,
// on Linux on the kernel's high-resolution timers with its slack.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/runtime/sleep.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each iteration sleeps the argument's milliseconds once each way. precise_late_ms and
// plain_late_ms are the median time past the due time; vs_plain is the first over the second.
void BM_PreciseSleepLateness(benchmark::State& state) {
  const auto wanted = std::chrono::milliseconds(state.range(0));
  std::vector<double> precise, plain;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    rex::thread::PreciseSleep(wanted);
    precise.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - start - wanted).count());
    start = Clock::now();
    std::this_thread::sleep_for(wanted);
    plain.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - start - wanted).count());
  }
  const double precise_ms = Median(precise);
  const double plain_ms = Median(plain);
  state.counters["precise_late_ms"] = precise_ms;
  state.counters["plain_late_ms"] = plain_ms;
  state.counters["vs_plain"] = plain_ms > 0.0 ? precise_ms / plain_ms : 0.0;
  state.counters["high_resolution"] =
      rex::thread::ThreadSleepTimerKind() == rex::thread::SleepTimerKind::kHighResolution ? 1 : 0;
}
BENCHMARK(BM_PreciseSleepLateness)
    ->Arg(1)
    ->Arg(6)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
