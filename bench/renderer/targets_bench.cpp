// The renderer core's GPU-side costs on the software driver: a 1280x720 RGBA8 colour resolve
// blit against the graphics layer's plain texture copy of the same texels, a render-target
// lookup against a bare ordered-map lookup of the same keys, and the frame-end ageing with 200
// render targets and 200 resolved textures.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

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

dzo::GuestSurface Surface(uint32_t i) {
  dzo::GuestSurface s;
  s.address = 0x40000000 + i * 64;
  s.surface_info = 64 + (i % 8) * 16;
  s.target_info = (i * 3) & 0xFFF;
  s.width = 64 + (i % 8) * 16;
  s.height = 32 + (i % 5) * 8;
  return s;
}

void BM_ResolveBlitColor1280x720(benchmark::State& state) {
  Gpu& gpu = Shared();
  if (!gpu.ok) return state.SkipWithError("no device");
  auto source = gpu.Texture(1280, 720);
  auto target = gpu.Texture(1280, 720);
  const int32_t rect[4] = {0, 0, 1280, 720};
  for (auto _ : state) {
    gpu.blitter.Blit(gpu.device.context.get(),
                     source->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE),
                     dzo::Blitter::kColor, rect,
                     target->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET), rect, {});
    gpu.device.context->Flush();
    gpu.device.context->WaitForIdle();
  }
}
BENCHMARK(BM_ResolveBlitColor1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyTexture1280x720Baseline(benchmark::State& state) {
  Gpu& gpu = Shared();
  if (!gpu.ok) return state.SkipWithError("no device");
  auto source = gpu.Texture(1280, 720);
  auto target = gpu.Texture(1280, 720);
  for (auto _ : state) {
    gfx::CopyTextureAttribs copy;
    copy.src = source.get();
    copy.dst = target.get();
    gpu.device.context->CopyTexture(copy);
    gpu.device.context->Flush();
    gpu.device.context->WaitForIdle();
  }
}
BENCHMARK(BM_CopyTexture1280x720Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderTargetsGet(benchmark::State& state) {
  Gpu& gpu = Shared();
  if (!gpu.ok) return state.SkipWithError("no device");
  std::vector<dzo::GuestSurface> surfaces;
  for (uint32_t i = 0; i < 200; ++i) {
    surfaces.push_back(Surface(i));
    gpu.targets.Get(surfaces.back(), 0);
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gpu.targets.Get(surfaces[i], 0));
    i = (i + 1) % surfaces.size();
  }
}
BENCHMARK(BM_RenderTargetsGet);

void BM_BareMapLookupBaseline(benchmark::State& state) {
  using Key =
      std::tuple<uint8_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t>;
  std::map<Key, int> map;
  std::vector<Key> keys;
  for (uint32_t i = 0; i < 200; ++i) {
    const dzo::GuestSurface s = Surface(i);
    keys.emplace_back(0, s.surface_info & 0x3FFF, s.target_info & 0xFFF, 0,
                      (s.target_info >> 16) & 0xF, s.height, s.width, 0);
    map[keys.back()] = int(i);
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(keys[i]));
    i = (i + 1) % keys.size();
  }
}
BENCHMARK(BM_BareMapLookupBaseline);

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
