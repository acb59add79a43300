// The texture load programs on the software driver: program 2 over a 1024 x 1024 2D tiled
// k_8_8_8_8 texture against the same program over a linear texture of the same bytes (the
// detiling's cost over a plain copy dispatch), each load waited for on the GPU, in texels per
// second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/guest_textures.h"
#include "tests/renderer_textures/texture_support.h"

namespace dzo = dudovu_z_orovorad;

namespace {

// Two textures, one tiled and one linear, are bound once through a shared GPU setup, then loaded
// again and again straight from guest memory. Each load is timed up to the point where the GPU is
// idle, and its seconds go into a sum of its own. Setup and the first preparation of both textures
// stay outside those sums, which become the reported rates and ratio at the end.
constexpr uint32_t kSize = 1024;

class BenchTextures : public dzo::GuestTextures {
 public:
  using dzo::GuestTextures::GuestTextures;
  using dzo::GuestTextures::LoadLevels;
};

// If the device can't be created, ok stays false and memory and textures stay null, so check ok
// before calling Texture. Members are destroyed in reverse order, so textures goes before the
// memory, registers and device it was built on.
struct Gpu {
  Gpu() {
    device.configure = [](gfx::EngineCreateInfo* info) { info->dynamic_heap_size = 16u << 20; };
    if (!device.Create(nullptr, false, 1)) return;
    memory = std::make_unique<textures_test::PlainMemory>(device.render_device.get(),
                                                          device.context.get(), 16u << 20);
    textures = std::make_unique<BenchTextures>(registers, *memory, nullptr,
                                               device.render_device.get(), device.context.get());
    ok = textures->Initialize();
    textures->NextFrame(1, 0);
    textures_test::FillRandom(memory->bytes().data(), memory->bytes().size(), 1);
  }
  dzo::GuestTextures::HostTexture* Texture(uint32_t slot, bool tiled) {
    textures_test::Fetch f;
    f.width = f.height = kSize;
    f.tiled = tiled;
    // At 4 bytes a texel a 1024 x 1024 level takes 0x400000 bytes, so the two ranges, 0x100000 to
    // 0x500000 and 0x600000 to 0xA00000, neither overlap nor leave the 16 MB of memory.
    f.address = tiled ? 0x100000 : 0x600000;
    const auto constant = f.Build();
    for (uint32_t i = 0; i < 6; ++i) {
      registers[rex::graphics::reg::FetchConstant(slot, i)] = constant.words[i];
    }
    textures->PrepareTextures(1u << slot);
    // Work started by the preparation must finish here, or it would run into the first timed load.
    device.context->WaitForIdle();
    return static_cast<dzo::GuestTextures::HostTexture*>(textures->GetBinding(slot).texture);
  }
  dzo::Device device;
  rex::graphics::GpuRegisters registers;
  std::unique_ptr<textures_test::PlainMemory> memory;
  std::unique_ptr<BenchTextures> textures;
  bool ok = false;
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_TiledLoadAgainstLinearLoad(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; being
  // static, the setup is built once.
  static Gpu gpu;
  if (!gpu.ok) return state.SkipWithError("no device");
  auto* tiled = gpu.Texture(0, true);
  auto* linear = gpu.Texture(1, false);
  if (!tiled || !linear) return state.SkipWithError("no texture");
  double tiled_s = 0, linear_s = 0;
  auto timed = [&](dzo::GuestTextures::HostTexture* texture) {
    const Clock::time_point start = Clock::now();
    gpu.textures->LoadLevels(*texture, true, false);
    // Without this wait only the CPU's recording of the load would be timed.
    gpu.device.context->WaitForIdle();
    return Seconds(Clock::now() - start);
  };
  // The order alternates, so that neither load always follows the other.
  bool tiled_first = true;
  for (auto _ : state) {
    if (tiled_first) {
      tiled_s += timed(tiled);
      linear_s += timed(linear);
    } else {
      linear_s += timed(linear);
      tiled_s += timed(tiled);
    }
    tiled_first = !tiled_first;
  }
  const double texels = double(kSize) * kSize * double(state.iterations());
  state.counters["tiled_texels_per_s"] = tiled_s > 0 ? texels / tiled_s : 0;
  state.counters["linear_texels_per_s"] = linear_s > 0 ? texels / linear_s : 0;
  // This divides times, not rates: 2 means the tiled load took twice as long.
  state.counters["ratio"] = linear_s > 0 ? tiled_s / linear_s : 0;
}
BENCHMARK(BM_TiledLoadAgainstLinearLoad)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
