// Costs of the title hooks on this machine: a device-call wrapper with nothing observing
// against a plain call of the title's function, and how closely the job worker's timed waits
// and the backoff sleeps keep to what they ask for.

#include <chrono>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "generated/default/larkmoor_pch.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/xobject.h"
#include "src/title_hooks.h"
#include "src/wait_hooks.h"

// The title's bodies: a small function in the generated form. noipa: the plain call sees no
// more of the body than the wrapper's call does (generated code and wrappers are other units),
// so the compiler cannot keep registers live across it for the plain call alone.
#define LARKMOOR_BENCH_BODY(index, name, address)                        \
  __attribute__((noipa)) void sub_##address(PPCContext& ctx, uint8_t*) { \
    ctx.r3.u64 = ctx.r3.u64 * 3 + ctx.r4.u32;                            \
  }
LARKMOOR_DEVICE_WRAPPERS(LARKMOOR_BENCH_BODY)
#undef LARKMOOR_BENCH_BODY
void sub_8221BA10(PPCContext&, uint8_t*) {}
void sub_82273560(PPCContext&, uint8_t*) {}

namespace {

void BM_PlainTitleCall(benchmark::State& state) {
  PPCContext ctx{};
  uint8_t base[16] = {};
  for (auto _ : state) {
    sub_821B26D8(ctx, base);
    benchmark::DoNotOptimize(ctx.r3.u64);
  }
}
BENCHMARK(BM_PlainTitleCall);

void BM_UnobservedWrapperCall(benchmark::State& state) {
  PPCContext ctx{};
  uint8_t base[16] = {};
  for (auto _ : state) {
    LarkmoorD3DSetTextureHook(ctx, base);
    benchmark::DoNotOptimize(ctx.r3.u64);
  }
}
BENCHMARK(BM_UnobservedWrapperCall);

// The two above alternately in each iteration, 4,096 calls each, so that one run gives the
// ratio: ns per call of each, the wrapper's extra ns and wrapper / plain.
void BM_UnobservedWrapperAgainstPlainCall(benchmark::State& state) {
  PPCContext ctx{};
  uint8_t base[16] = {};
  constexpr int kCalls = 4096;
  using Clock = std::chrono::steady_clock;
  Clock::duration plain{}, wrapped{};
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      sub_821B26D8(ctx, base);
      benchmark::DoNotOptimize(ctx.r3.u64);
    }
    const Clock::time_point t1 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      LarkmoorD3DSetTextureHook(ctx, base);
      benchmark::DoNotOptimize(ctx.r3.u64);
    }
    wrapped += Clock::now() - t1;
    plain += t1 - t0;
  }
  const double calls = double(state.iterations()) * kCalls;
  const double plain_ns = std::chrono::duration<double, std::nano>(plain).count() / calls;
  const double wrapper_ns = std::chrono::duration<double, std::nano>(wrapped).count() / calls;
  state.counters["plain_ns"] = plain_ns;
  state.counters["wrapper_ns"] = wrapper_ns;
  state.counters["extra_ns"] = wrapper_ns - plain_ns;
  state.counters["ratio"] = plain_ns > 0 ? wrapper_ns / plain_ns : 0;
}
BENCHMARK(BM_UnobservedWrapperAgainstPlainCall);

void BM_ObservedWrapperCall(benchmark::State& state) {
  PPCContext ctx{};
  uint8_t base[16] = {};
  dudovu_z_orovorad::guest_calls_observed.store(1);
  for (auto _ : state) {
    LarkmoorD3DSetTextureHook(ctx, base);
    benchmark::DoNotOptimize(ctx.r3.u64);
  }
  dudovu_z_orovorad::guest_calls_observed.store(0);
}
BENCHMARK(BM_ObservedWrapperCall);

// One wait of a job worker with no job coming: ended by its 1 ms timer.
void BM_JobWorkerTimedWait(benchmark::State& state) {
  auto memory = rex::memory::Memory::Create();
  rex::system::KernelState kernel(nullptr, memory.get(), std::filesystem::temp_directory_path());
  rex::system::set_kernel_state(&kernel);
  auto* event = new rex::system::XEvent(&kernel, false, false);
  ppc_store<uint32_t>(memory->virtual_membase(), 0x82A8B4D4,
                      kernel.object_table()->AddHandle(event));
  double total_us = 0;
  double worst_us = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    LarkmoorJobWorkerWaitHook();
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    total_us += us;
    worst_us = std::max(worst_us, us);
  }
  state.counters["requested_us"] = 1000;
  state.counters["measured_us"] = total_us / static_cast<double>(state.iterations());
  state.counters["worst_us"] = worst_us;
  event->Release();
  rex::system::set_kernel_state(nullptr);
}
BENCHMARK(BM_JobWorkerTimedWait)->Iterations(500)->UseRealTime();

// One sleeping step of the backoff at the requested length.
void BM_BackoffSleep(benchmark::State& state) {
  const int64_t requested = state.range(0);
  rex::cvar::SetFlagByName("larkmoor_wait_sleep_us", std::to_string(requested));
  rex::cvar::SetFlagByName("larkmoor_wait_spin_us", "0");
  larkmoor::BackoffState backoff;
  double total_us = 0;
  double worst_us = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    larkmoor::WaitBackoff(backoff);
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    total_us += us;
    worst_us = std::max(worst_us, us);
  }
  state.counters["requested_us"] = static_cast<double>(requested);
  state.counters["measured_us"] = total_us / static_cast<double>(state.iterations());
  state.counters["worst_us"] = worst_us;
  rex::cvar::SetFlagByName("larkmoor_wait_sleep_us", "200");
  rex::cvar::SetFlagByName("larkmoor_wait_spin_us", "100");
}
BENCHMARK(BM_BackoffSleep)->Arg(200)->Arg(500)->Arg(1000)->Iterations(300)->UseRealTime();

}  // namespace
