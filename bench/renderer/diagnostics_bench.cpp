// The diagnostics' costs, each against a baseline measured in the same run:
// - the trace per hooked call while it only counts (push, pop, atomic increment and device
//   exchange) against a bare relaxed fetch_add loop;
// - the verifier's work per matched draw packet, on a first execution (a copy of 10,536
//   registers and the compares) and on a repeat (the 10,536-register compare), against memcpy
//   and memcmp of the same 41 KB.

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "dudovu_z_orovorad/src/observer.h"
#include "dudovu_z_orovorad/src/state.h"
#include "dudovu_z_orovorad/src/trace.h"
#include "platform/runtime/cvar.h"
#include "tests/renderer/guest_device.h"

namespace {

namespace dzo = dudovu_z_orovorad;
using Clock = std::chrono::steady_clock;

// Times a diagnostics hook and a plain baseline back to back inside each iteration with its own
// clock readings, and reports both and their ratio as counters. The trace benchmark runs batches
// of this many calls, which spreads the cost of reading the clock, while the draw benchmark times
// single packets. Both switch a global flag on before initialising the diagnostic, and switch it
// off and reset the state at the end, so that nothing carries over into the next benchmark.
constexpr int kBatch = 4096;

double Nanoseconds(Clock::duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

void BM_TraceCountingPerCall(benchmark::State& state) {
  renderer_test::GuestDevice guest(renderer_test::TitleProfile());
  const dzo::Profile profile = guest.profile();
  rex::cvar::SetFlagByName("dudovu_z_orovorad_trace", "true");
  dzo::trace::Initialize(profile);
  auto ctx = renderer_test::MakeContext(guest.device());
  const uint32_t stack = guest.Allocate(0x100);
  // The word at r1 holds a second guest address, 0x80 further on and still inside the 0x100 bytes
  // allocated, so following it once stays within the block.
  guest.Store32(stack, stack + 0x80);
  ctx->r1.u64 = stack;
  std::atomic<uint32_t> counter{0};
  double traced = 0;
  double bare = 0;
  uint64_t calls = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      // Enter and exit come in pairs with the same call index, so whatever the trace pushes is
      // popped again before the next call.
      dzo::trace::OnCallEnter(23, *ctx, guest.base(), false, false);
      dzo::trace::OnCallExit(23, *ctx, guest.base());
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) counter.fetch_add(1, std::memory_order_relaxed);
    const auto t2 = Clock::now();
    // Using the counter's value keeps the bare loop's result from being treated as unused.
    benchmark::DoNotOptimize(counter.load());
    traced += Nanoseconds(t1 - t0);
    bare += Nanoseconds(t2 - t1);
    calls += kBatch;
  }
  dzo::trace::OnFrameEnd(1);
  // Calls are counted in whole batches, so 10 iterations divide the summed time by 40960.
  state.counters["ns_per_call"] = traced / static_cast<double>(calls);
  state.counters["baseline_ns"] = bare / static_cast<double>(calls);
  state.counters["ratio"] = bare > 0 ? traced / bare : 0;
  rex::cvar::SetFlagByName("dudovu_z_orovorad_trace", "false");
  dzo::trace::ResetState();
}
BENCHMARK(BM_TraceCountingPerCall)->UseRealTime();

// A graphics system that only holds the observer the verifier installs.
class ObserverHolder final : public rex::system::IGraphicsSystem {
 public:
  uint32_t SetupPresentation(rex::ui::WindowedAppContext&) override { return 0; }
  rex::ui::GraphicsProvider* provider() const override { return nullptr; }
  rex::ui::Presenter* presenter() const override { return nullptr; }
  bool SetDrawObserver(rex::system::DrawObserver callback, void*) override {
    observer = callback;
    return true;
  }
  // Null until the verifier's Initialize installs its callback. The timed loop calls through it
  // without a test, so Initialize has to come first.
  rex::system::DrawObserver observer = nullptr;
};

void BM_GpuDrawPerPacket(benchmark::State& state) {
  const bool repeat = state.range(0) != 0;
  renderer_test::GuestDevice guest(renderer_test::TitleProfile());
  const dzo::Profile profile = guest.profile();
  dzo::StateTracker tracker(profile);
  tracker.set_mirror(true);
  ObserverHolder gs;
  rex::cvar::SetFlagByName("dudovu_z_orovorad_verify", "true");
  dzo::observer::ResetState();
  dzo::observer::Initialize(profile, &gs);
  // The request is followed by a frame end before any draw is recorded. The re-recording inside
  // the loop repeats this order.
  dzo::observer::RequestVerify();
  dzo::observer::OnFrameEnd(1);

  // Draw records one after another; each packet matches its own (or always the first).
  constexpr uint32_t kRecords = 512;
  // Every recorded call points at this one object, including those recorded again later, so it has
  // to outlive the loop.
  dzo::CallPackets packets;
  for (uint32_t i = 0; i < kRecords; ++i) {
    dzo::TrackedCall call;
    call.call = 1;
    call.draw = true;
    // Each record covers 0x40 bytes and adjoins the next without overlap: i = 2 spans 0xA0001080
    // to 0xA00010C0. A packet address at a record's start therefore belongs to one record only.
    call.start = 0xA0001000 + 0x40 * i;
    call.end = call.start + 0x40;
    call.packets = &packets;
    dzo::observer::OnCall(call, tracker);
  }
  std::vector<uint32_t> registers(dzo::kRegisterCount, 0);
  rex::system::ShaderConstantUse use{};
  use.float_constants[0] = ~0ull;
  use.vertex_fetch[0] = 0xFF;
  rex::system::DrawPacketInfo info{};
  // The packet info holds plain pointers to these locals and is reused for every packet, with only
  // the address changing.
  info.registers = registers.data();
  info.vertex_constant_use = &use;
  info.pixel_constant_use = &use;

  std::vector<uint32_t> copy(dzo::observer::kExecutionRegisterCount);
  // The baseline reads the same register range as the verifier, 10,536 registers of 4 bytes, or
  // 42,144 bytes.
  const uint32_t* source = registers.data() + dzo::observer::kFirstExecutionRegister;
  const size_t bytes = copy.size() * sizeof(uint32_t);
  double observed = 0;
  double baseline = 0;
  uint64_t packets_done = 0;
  uint32_t next = 0;
  for (auto _ : state) {
    // After 512 packets each record has been used once, and another packet would be a repeat.
    // Recording them again happens with the benchmark's timer paused and outside the t0 to t2
    // readings.
    if (!repeat && next == kRecords) {
      state.PauseTiming();
      // Every record has had its first execution: record them afresh.
      dzo::observer::ResetState();
      dzo::observer::RequestVerify();
      dzo::observer::OnFrameEnd(1);
      for (uint32_t i = 0; i < kRecords; ++i) {
        dzo::TrackedCall call;
        call.call = 1;
        call.draw = true;
        call.start = 0xA0001000 + 0x40 * i;
        call.end = call.start + 0x40;
        call.packets = &packets;
        dzo::observer::OnCall(call, tracker);
      }
      next = 0;
      state.ResumeTiming();
    }
    // In repeat mode every packet matches record 0, so only the very first iteration is a first
    // execution. Otherwise the address moves on by one record per packet.
    info.packet_address = 0xA0001000 + 0x40 * (repeat ? 0 : next++);
    const auto t0 = Clock::now();
    gs.observer(nullptr, &info);
    const auto t1 = Clock::now();
    if (repeat) {
      // Both buffers hold only zeros, so the compare cannot stop early at a difference and has to
      // go through the full length.
      benchmark::DoNotOptimize(std::memcmp(copy.data(), source, bytes));
    } else {
      std::memcpy(copy.data(), source, bytes);
      // Makes the copied bytes count as observed, so the memcpy cannot be removed.
      benchmark::ClobberMemory();
    }
    const auto t2 = Clock::now();
    observed += Nanoseconds(t1 - t0);
    baseline += Nanoseconds(t2 - t1);
    ++packets_done;
  }
  state.counters["ns_per_packet"] = observed / static_cast<double>(packets_done);
  state.counters["baseline_ns"] = baseline / static_cast<double>(packets_done);
  state.counters["ratio"] = baseline > 0 ? observed / baseline : 0;
  rex::cvar::SetFlagByName("dudovu_z_orovorad_verify", "false");
  dzo::observer::ResetState();
}
BENCHMARK(BM_GpuDrawPerPacket)->Arg(0)->Arg(1)->ArgNames({"repeat"})->UseRealTime();

}  // namespace
