// The present's image passes on the software driver, each against a baseline of the same run:
// edge-adaptive upscaling and contrast-limited sharpening from 1280x720 into 2560x1440 against
// the blitter's bilinear copy of the same sizes; FXAA and the three-pass antialiaser at
// 1280x720 against a plain full-screen copy; the overlay drawing 20,000 UI vertices against
// one indexed draw of the same buffers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/renderer/paired_timing.h"
#include "dudovu_z_orovorad/src/aa.h"
#include "dudovu_z_orovorad/src/blit.h"
#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/overlay.h"
#include "dudovu_z_orovorad/src/scaling.h"
#include "platform/runtime/imgui_drawer.h"

namespace dzo = dudovu_z_orovorad;

namespace {

// Each benchmark borrows one device and blitter, builds its own textures and pass object, and
// hands Paired two callables: the pass under test, then its baseline. Setup stays outside both
// callables, so only the recording of a pass and the wait for it are run there. A failed device or
// pass turns into a skipped benchmark, which is why ok is checked before anything touches the
// context.
struct Gpu {
  Gpu() {
    // Assigned before Create, which is the call that builds the engine; 64u << 20 is 67,108,864
    // bytes, or 64 MiB.
    device.configure = [](gfx::EngineCreateInfo* info) { info->dynamic_heap_size = 64u << 20; };
    // The && keeps the blitter from being initialised on a device that was not created; ok is then
    // false.
    ok = device.Create(nullptr, false, 1) && blitter.Initialize(device.render_device.get());
  }
  // Needs a created device, since it also records a clear. Both bind flags are set so that one
  // texture can be a pass's target and another's source.
  std::shared_ptr<gfx::Texture> Texture(uint32_t w, uint32_t h,
                                        gfx::TextureFormat format = gfx::TEX_FORMAT_RGBA8_UNORM) {
    gfx::TextureDesc desc;
    desc.name = "bench texture";
    desc.width = w;
    desc.height = h;
    desc.format = format;
    desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
    auto t = device.render_device->CreateTexture(desc);
    const float grey[4] = {0.5f, 0.25f, 0.75f, 1};
    // The clear gives the texture defined contents before a pass first reads it, and the
    // transition mode lets the call change the resource state itself.
    device.context->ClearRenderTarget(t->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET), grey,
                                      gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    return t;
  }
  // Blocks until the GPU has finished; without it a callable would measure little more than the
  // recording of commands.
  void Finish() { device.context->WaitForIdle(); }
  // Declared before the blitter, so it is destroyed after it.
  dzo::Device device;
  dzo::Blitter blitter;
  bool ok = false;
};

Gpu& Shared() {
  // Built on the first call and kept until the program exits; a failed creation is not tried
  // again, so every later benchmark skips too.
  static Gpu gpu;
  return gpu;
}

using renderer_bench::Paired;

gfx::TextureView* Srv(gfx::Texture* t) {
  return t->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
}
gfx::TextureView* Rtv(gfx::Texture* t) {
  return t->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
}

// One EASU step and RCAS (FSR 1 at its default sharpness) against the bilinear copy.
void BM_Fsr1AgainstBilinearCopy(benchmark::State& state) {
  Gpu& gpu = Shared();
  if (!gpu.ok) return state.SkipWithError("no device");
  dzo::Scaling scaling;
  if (!scaling.Initialize(gpu.device.render_device.get(), dzo::Scaling::kFsr1, -1)) {
    return state.SkipWithError("no scaling");
  }
  auto source = gpu.Texture(1280, 720, gfx::TEX_FORMAT_RGBA16_FLOAT);
  auto target = gpu.Texture(2560, 1440);
  // Twice the source in each direction: 921,600 pixels become 3,686,400.
  const int32_t rect[4] = {0, 0, 2560, 1440};
  const int32_t src[4] = {0, 0, 1280, 720};
  Paired(
      state,
      [&] {
        scaling.Apply(gpu.device.context.get(), gpu.blitter, Srv(source.get()), 1280, 720,
                      Rtv(target.get()), rect);
        gpu.Finish();
      },
      [&] {
        // Reads the same source and writes the same target as the upscaler, so both sides cover
        // the same pixels.
        gpu.blitter.Blit(gpu.device.context.get(), Srv(source.get()), dzo::Blitter::kScaled, src,
                         Rtv(target.get()), rect, dzo::BlitOptions{});
        gpu.Finish();
      });
}
// The fixed count makes the library run exactly 5 iterations instead of choosing a number from the
// elapsed time.
BENCHMARK(BM_Fsr1AgainstBilinearCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

void AntialiasingAgainstCopy(benchmark::State& state, dzo::Antialiasing::Mode mode) {
  Gpu& gpu = Shared();
  if (!gpu.ok) return state.SkipWithError("no device");
  dzo::Antialiasing aa;
  if (!aa.Initialize(gpu.device.render_device.get(), mode)) return state.SkipWithError("no aa");
  auto image = gpu.Texture(1280, 720);
  auto copy = gpu.Texture(1280, 720);
  // Serves as both source and target rectangle of the copy, so nothing is scaled.
  const int32_t whole[4] = {0, 0, 1280, 720};
  Paired(
      state,
      [&] {
        // The image is both input and output, so each run filters the result of the run before;
        // the baseline copies it into a separate texture.
        aa.Apply(gpu.device.context.get(), image.get(), Rtv(image.get()));
        gpu.Finish();
      },
      [&] {
        gpu.blitter.Blit(gpu.device.context.get(), Srv(image.get()), dzo::Blitter::kColor, whole,
                         Rtv(copy.get()), whole, dzo::BlitOptions{});
        gpu.Finish();
      });
}
void BM_FxaaAgainstCopy(benchmark::State& state) {
  AntialiasingAgainstCopy(state, dzo::Antialiasing::kFxaa);
}
void BM_SmaaAgainstCopy(benchmark::State& state) {
  AntialiasingAgainstCopy(state, dzo::Antialiasing::kSmaa);
}
BENCHMARK(BM_FxaaAgainstCopy)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SmaaAgainstCopy)->Unit(benchmark::kMillisecond)->Iterations(10);

// A refresh that drew, through a drawer of its own, so that the overlay's presents draw.
void MarkUiDrew(dzo::Overlay& overlay) {
  rex::ui::ImmediateDrawer elsewhere;
  rex::ui::ImGuiDrawer drawer(nullptr, 0);
  drawer.SetImmediateDrawer(&elsewhere);
  // The dialog draws nothing itself; it has to be alive on the drawer while Refresh runs.
  struct Dialog final : rex::ui::ImGuiDialog {
    using ImGuiDialog::ImGuiDialog;
    void OnDraw(ImGuiIO&) override {}
  } dialog(&drawer);
  overlay.Refresh(&drawer, nullptr);
  // Detached while both objects still exist; the locals then go in reverse order: dialog, drawer,
  // elsewhere.
  drawer.SetImmediateDrawer(nullptr);
}

// 20,000 UI vertices in 100 batches of 50 quads, one draw each, against the same vertices and
// indices handed over as one batch drawn by one indexed draw.
void BM_OverlayAgainstOneIndexedDraw(benchmark::State& state) {
  Gpu& gpu = Shared();
  if (!gpu.ok) return state.SkipWithError("no device");
  // Two overlays, because each keeps its own submitted frame for DrawLatest to draw again and
  // again.
  dzo::Overlay batched, single;
  if (!batched.Initialize(gpu.device.render_device.get(), gfx::TEX_FORMAT_RGBA8_UNORM) ||
      !single.Initialize(gpu.device.render_device.get(), gfx::TEX_FORMAT_RGBA8_UNORM)) {
    return state.SkipWithError("no overlay");
  }
  auto target = gpu.Texture(1280, 720);
  rex::ui::AppUIDrawContext context(nullptr, 1280, 720);
  constexpr uint32_t kBatches = 100, kQuads = 50;
  std::vector<rex::ui::ImmediateVertex> vertices;
  std::vector<uint16_t> indices;
  for (uint32_t q = 0; q < kQuads; ++q) {
    // Ten columns, five rows: q = 37 gives x = 700, y = 300. The furthest corner is 990, 490,
    // inside the target.
    const float x = float(q % 10) * 100, y = float(q / 10) * 100;
    const uint16_t base = static_cast<uint16_t>(vertices.size());
    vertices.push_back({x, y, 0, 0, 0x80FFFFFFu});
    vertices.push_back({x + 90, y, 1, 0, 0x80FFFFFFu});
    vertices.push_back({x, y + 90, 0, 1, 0x80FFFFFFu});
    vertices.push_back({x + 90, y + 90, 1, 1, 0x80FFFFFFu});
    // Two triangles sharing the edge 1-2; for the second quad base is 4, giving 4, 5, 6, 6, 5, 7.
    for (uint16_t i : {0, 1, 2, 2, 1, 3}) indices.push_back(static_cast<uint16_t>(base + i));
  }
  // Records one whole UI frame in the order Begin, batches, End, and only then marks it as drawn.
  // Each batch points into the caller's vectors.
  auto submit = [&](dzo::Overlay& overlay, const std::vector<rex::ui::ImmediateVertex>& v,
                    const std::vector<uint16_t>& i, uint32_t batches) {
    overlay.Begin(context, 1280, 720);
    for (uint32_t b = 0; b < batches; ++b) {
      rex::ui::ImmediateDrawBatch batch{v.data(), static_cast<int>(v.size()), i.data(),
                                        static_cast<int>(i.size())};
      overlay.BeginDrawBatch(batch);
      rex::ui::ImmediateDraw draw;
      draw.count = static_cast<uint32_t>(i.size());
      overlay.Draw(draw);
      overlay.EndDrawBatch();
    }
    overlay.End();
    MarkUiDrew(overlay);
  };
  submit(batched, vertices, indices, kBatches);
  std::vector<rex::ui::ImmediateVertex> all;
  std::vector<uint16_t> all_indices;
  for (uint32_t b = 0; b < kBatches; ++b) {
    // Moves each copy's indices past the vertices already there: 200 for the second copy, 19,800
    // for the last. The highest index is 19,999, so 16 bits suffice.
    const uint16_t base = static_cast<uint16_t>(all.size());
    all.insert(all.end(), vertices.begin(), vertices.end());
    for (uint16_t i : indices) all_indices.push_back(static_cast<uint16_t>(base + i));
  }
  // The same triangles in the same order as the 100 batches, now 20,000 vertices and 30,000
  // indices in one draw.
  submit(single, all, all_indices, 1);
  Paired(
      state,
      [&] {
        // Draws the frame submitted above, so building and submitting it is not part of the
        // timing.
        batched.DrawLatest(gpu.device.context.get(), target.get(), 1280, 720);
        gpu.Finish();
      },
      [&] {
        single.DrawLatest(gpu.device.context.get(), target.get(), 1280, 720);
        gpu.Finish();
      });
  state.counters["vertices"] = static_cast<double>(batched.drawing().vertices.size());
  // A total over the run divided by its iterations: 1,000 draws over 10 iterations would report
  // 100.
  state.counters["draws"] = static_cast<double>(batched.draws_issued()) / state.iterations();
}
BENCHMARK(BM_OverlayAgainstOneIndexedDraw)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
