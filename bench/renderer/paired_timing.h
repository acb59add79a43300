#pragma once
// Times a measured operation and its baseline alternately in each iteration of a benchmark and
// reports both (milliseconds per iteration) and their ratio; `prepare`, when given, runs untimed
// before each pair.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <type_traits>

namespace renderer_bench {

template <typename Measured, typename Baseline, typename Prepare = std::nullptr_t>
void Paired(benchmark::State& state, Measured&& measured, Baseline&& baseline,
            Prepare&& prepare = nullptr) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  double measured_ms = 0, baseline_ms = 0;
  for (auto _ : state) {
    if constexpr (!std::is_null_pointer_v<std::decay_t<Prepare>>) {
      state.PauseTiming();
      prepare();
      state.ResumeTiming();
    }
    const Clock::time_point t0 = Clock::now();
    measured();
    const Clock::time_point t1 = Clock::now();
    baseline();
    baseline_ms += ms(Clock::now() - t1);
    measured_ms += ms(t1 - t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["measured_ms"] = measured_ms / n;
  state.counters["baseline_ms"] = baseline_ms / n;
  state.counters["ratio"] = baseline_ms > 0 ? measured_ms / baseline_ms : 0;
}

}  // namespace renderer_bench
