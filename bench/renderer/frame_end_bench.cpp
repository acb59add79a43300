// The record executor's frame end on the software driver with 200 render targets and 200
// resolved textures alive: 600 frame-end records (the per-frame counters, both ageing calls,
// the draw statistics and one report) against the 600 ageing calls alone, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/renderer/bench_surfaces.h"
#include "dudovu_z_orovorad/src/renderer_frame.h"
#include "platform/runtime/graphics_system.h"
#include "platform/runtime/logging.h"

namespace dzo = dudovu_z_orovorad;
namespace r = dudovu_z_orovorad::renderer;

namespace {

using Clock = std::chrono::steady_clock;

// Runs 600 frame-end records through the renderer's executor and then the two ageing calls 600
// times on their own, and reports both times and their ratio. Touch runs untimed before each half,
// so that both begin with the same freshly used targets and textures. The renderer is global
// state: it is started on an offscreen device before the loop and reset after the counters are
// read. This graphics system supplies no provider or presenter and merely agrees to having host
// rendering turned off.
class QuietGraphics final : public rex::system::IGraphicsSystem {
 public:
  uint32_t SetupPresentation(rex::ui::WindowedAppContext&) override { return 0; }
  rex::ui::GraphicsProvider* provider() const override { return nullptr; }
  rex::ui::Presenter* presenter() const override { return nullptr; }
  bool TurnOffHostRendering() override { return true; }
};

dzo::Profile BenchProfile() {
  dzo::Profile p{};
  p.name = "bench";
  p.output_width = 1280;
  p.output_height = 720;
  return p;
}

// Requests every surface and resolved texture again, which creates them the first time and marks
// them as used after that. The texture addresses are 0x10000 apart, from 0x100000 to 0xD70000 for
// i = 199, so the 200 requests differ.
void Touch(std::vector<dzo::GuestSurface>& surfaces) {
  for (const dzo::GuestSurface& s : surfaces) r::Objects().targets.Get(s, dzo::kTargetNormal);
  for (uint32_t i = 0; i < 200; ++i) {
    r::Objects().resolved.GetOrCreate(0x100000 + i * 0x10000, 6, 16, 16, 1, false, false, false);
  }
}

void BM_ExecutorFrameEndAgainstAgeingAlone(benchmark::State& state) {
  // The renderer is handed this profile and the graphics object from outside, and as statics they
  // outlive the call.
  static const dzo::Profile profile = BenchProfile();
  static QuietGraphics graphics;
  rex::SetLogLevel("core", spdlog::level::warn);
  auto device = std::make_unique<dzo::Device>();
  device->offscreen_width = 320;
  device->offscreen_height = 180;
  // Set before Create, which is when the engine's settings are needed; it asks for a dynamic heap
  // of 16 MiB.
  device->configure = [](gfx::EngineCreateInfo* info) { info->dynamic_heap_size = 16u << 20; };
  if (!device->Create(nullptr, false, 1) ||
      !r::StartWithDevice(profile, &graphics, nullptr, std::move(device))) {
    return state.SkipWithError("no device");
  }
  std::vector<dzo::GuestSurface> surfaces;
  for (uint32_t i = 0; i < 200; ++i) surfaces.push_back(renderer_bench::BenchSurface(i));
  dzo::RenderCommand frame_end;
  frame_end.kind = dzo::kRecordFrameEnd;
  double measured_ms = 0, baseline_ms = 0;
  for (auto _ : state) {
    Touch(surfaces);
    const Clock::time_point t0 = Clock::now();
    for (int f = 0; f < 600; ++f) {
      // Read anew for each record, so the number is always one past the executor's current count.
      frame_end.frame = r::Executor().frame_count + 1;
      r::Execute(&frame_end);
    }
    const Clock::time_point t1 = Clock::now();
    Touch(surfaces);
    const Clock::time_point t2 = Clock::now();
    for (int f = 0; f < 600; ++f) {
      // The results are passed on so that the compiler cannot drop the calls.
      benchmark::DoNotOptimize(r::Objects().targets.ReleaseUnused(3600));
      benchmark::DoNotOptimize(r::Objects().resolved.ReleaseUnused(3600, 384ull << 20));
    }
    const Clock::time_point t3 = Clock::now();
    measured_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    baseline_ms += std::chrono::duration<double, std::milli>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  // Both sizes have to be read before the reset below. A value under 200 shows that ageing
  // released objects, so the two halves no longer worked on the full set.
  state.counters["targets"] = static_cast<double>(r::Objects().targets.size());
  state.counters["resolved"] = static_cast<double>(r::Objects().resolved.size());
  // Covers 600 frame ends, so 6 ms here is 0.01 ms per frame.
  state.counters["measured_ms"] = measured_ms / n;
  state.counters["baseline_ms"] = baseline_ms / n;
  state.counters["ratio"] = baseline_ms > 0 ? measured_ms / baseline_ms : 0;
  r::ResetForTesting();
}
BENCHMARK(BM_ExecutorFrameEndAgainstAgeingAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
