// The renderer core's GPU-side costs on the software driver: a 1280x720 RGBA8 colour resolve
// blit against the graphics layer's plain texture copy of the same texels, a render-target
// lookup against a bare ordered-map lookup of the same keys, and the frame-end ageing with 200
// render targets and 200 resolved textures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "bench/renderer/bench_surfaces.h"
#include "bench/renderer/paired_timing.h"
#include "dudovu_z_orovorad/src/blit.h"
#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/targets.h"

namespace dzo = dudovu_z_orovorad;

namespace {

struct Gpu {
  Gpu() {
    device.configure = [](gfx::EngineCreateInfo* info) { info->dynamic_heap_size = 16u << 20; };
    ok = device.Create(nullptr, false, 1) && blitter.Initialize(device.render_device.get());
    targets.Initialize(device.render_device.get(), 1, 1);
    resolved.Initialize(device.render_device.get(), 1, 1);
  }
  std::shared_ptr<gfx::Texture> Texture(uint32_t w, uint32_t h) {
    gfx::TextureDesc desc;
    desc.name = "bench texture";
    desc.width = w;
    desc.height = h;
    desc.format = gfx::TEX_FORMAT_RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
    return device.render_device->CreateTexture(desc);
  }
  dzo::Device device;
  dzo::Blitter blitter;
  dzo::RenderTargets targets;
  dzo::ResolvedTextures resolved;
  bool ok = false;
};

Gpu& Shared() {
  static Gpu gpu;
  return gpu;
}

dzo::GuestSurface Surface(uint32_t i) { return renderer_bench::BenchSurface(i); }

using renderer_bench::Paired;

// A 1280x720 RGBA8 kColor resolve blit against the layer's copy of the same texels, each
// waited for on the GPU.
void BM_ResolveBlitAgainstCopyTexture(benchmark::State& state) {
  Gpu& gpu = Shared();
  if (!gpu.ok) return state.SkipWithError("no device");
  auto source = gpu.Texture(1280, 720);
  auto target = gpu.Texture(1280, 720);
  const int32_t rect[4] = {0, 0, 1280, 720};
  gfx::DeviceContext* context = gpu.device.context.get();
  Paired(
      state,
      [&] {
        gpu.blitter.Blit(context, source->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE),
                         dzo::Blitter::kColor, rect,
                         target->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET), rect, {});
        context->Flush();
        context->WaitForIdle();
      },
      [&] {
        gfx::CopyTextureAttribs copy;
        copy.src = source.get();
        copy.dst = target.get();
        context->CopyTexture(copy);
        context->Flush();
        context->WaitForIdle();
      });
}
BENCHMARK(BM_ResolveBlitAgainstCopyTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

// RenderTargets::Get of 200 live targets against a bare std::map lookup of the same keys, 1,000
// lookups a side per iteration.
void BM_RenderTargetsGetAgainstBareMap(benchmark::State& state) {
  Gpu& gpu = Shared();
  if (!gpu.ok) return state.SkipWithError("no device");
  using Key =
      std::tuple<uint8_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t>;
  std::map<Key, int> map;
  std::vector<Key> keys;
  std::vector<dzo::GuestSurface> surfaces;
  for (uint32_t i = 0; i < 200; ++i) {
    const dzo::GuestSurface s = Surface(i);
    surfaces.push_back(s);
    gpu.targets.Get(s, 0);
    keys.emplace_back(0, s.surface_info & 0x3FFF, s.target_info & 0xFFF, 0,
                      (s.target_info >> 16) & 0xF, s.height, s.width, 0);
    map[keys.back()] = int(i);
  }
  Paired(
      state,
      [&] {
        for (int k = 0; k < 1000; ++k) {
          benchmark::DoNotOptimize(gpu.targets.Get(surfaces[k % 200], 0));
        }
      },
      [&] {
        for (int k = 0; k < 1000; ++k) benchmark::DoNotOptimize(map.find(keys[k % 200]));
      });
}
BENCHMARK(BM_RenderTargetsGetAgainstBareMap);

// 600 frame ends (one ageing walk of each map) with 200 targets and 200 resolved textures, all
// in use, so nothing is freed.
void BM_FrameEnds600With200TargetsAnd200Resolved(benchmark::State& state) {
  Gpu& gpu = Shared();
  if (!gpu.ok) return state.SkipWithError("no device");
  for (uint32_t i = 0; i < 200; ++i) {
    gpu.targets.Get(Surface(i), 0);
    if (auto* t =
            gpu.resolved.GetOrCreate(0x100000 + i * 0x10000, 6, 16, 16, 1, false, false, false)) {
      gpu.resolved.NoteResolve(*t, 16 * 16 * 4);
    }
  }
  for (auto _ : state) {
    for (int f = 0; f < 600; ++f) {
      benchmark::DoNotOptimize(gpu.targets.ReleaseUnused(1ull << 40));
      benchmark::DoNotOptimize(gpu.resolved.ReleaseUnused(1ull << 40, 384ull << 20));
    }
  }
}
BENCHMARK(BM_FrameEnds600With200TargetsAnd200Resolved)->Unit(benchmark::kMicrosecond);

}  // namespace
