// Cached draws through the draw path on the software driver against the same draws issued
// through the graphics layer alone, in one run: the same translated shaders, pipeline, binding
// and target; each iteration records a batch of draws, submits and waits. Reports draws per
// second of both and the ratio of their times (draw path / graphics layer).
#include <benchmark/benchmark.h>

#include <chrono>

#include "dudovu_z_orovorad/src/pipelines.h"
#include "tests/renderer_draw/draw_scene.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 500;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void CachedDraws(benchmark::State& state) {
  draw_test::DrawScene scene;
  if (!scene.Create()) {
    state.SkipWithError("no device or draw path");
    return;
  }
  const auto c = draw_test::DrawScene::LeftHalfCorners();
  scene.WriteVertices({c[0], c[1], c[2], c[3]}, draw_test::kRed);
  scene.SetDraw(6, 4);
  if (scene.DrawOnce().drawn != 1) {
    state.SkipWithError("the first draw was not drawn");
    return;
  }
  dudovu_z_orovorad::PipelineCache& cache = *scene.path.pipeline_cache();
  dudovu_z_orovorad::PipelineCache::Pipeline* pipeline =
      cache.Get(scene.path.last_key(), nullptr, nullptr, nullptr, false);
  gfx::DeviceContext& context = *scene.device.context;
  gfx::Viewport viewport;
  viewport.width = viewport.height = draw_test::kSize;
  const gfx::Rect scissor{0, 0, draw_test::kSize, draw_test::kSize};
  const auto transition = gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;

  double path_ms = 0, layer_ms = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      scene.path.Draw(scene.vertex, scene.pixel, {}, scene.targets, false);
    }
    context.Flush();
    context.WaitForIdle();
    const Clock::time_point t1 = Clock::now();
    context.SetRenderTargets(1, &scene.color.target_view, nullptr, transition);
    context.SetPipelineState(pipeline->state.get());
    for (int i = 0; i < kBatch; ++i) {
      context.CommitShaderResources(pipeline->binding.get(), transition);
      context.SetViewports(1, &viewport, 0, 0);
      context.SetScissorRects(1, &scissor, 0, 0);
      gfx::DrawAttribs draw;
      draw.num_vertices = 4;
      context.Draw(draw);
    }
    context.Flush();
    context.WaitForIdle();
    const Clock::time_point t2 = Clock::now();
    scene.path.ResetTextureBindings();
    path_ms += Ms(t1 - t0);
    layer_ms += Ms(t2 - t1);
  }
  const double draws = static_cast<double>(state.iterations()) * kBatch;
  state.counters["path_draws_per_s"] = path_ms > 0 ? draws / (path_ms / 1000) : 0;
  state.counters["layer_draws_per_s"] = layer_ms > 0 ? draws / (layer_ms / 1000) : 0;
  state.counters["ratio"] = layer_ms > 0 ? path_ms / layer_ms : 0;
  if (scene.path.TakeFrameStats().drawn != static_cast<uint64_t>(draws)) {
    state.SkipWithError("not every draw was drawn");
  }
}
BENCHMARK(CachedDraws)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
