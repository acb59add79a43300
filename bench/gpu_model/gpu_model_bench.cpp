// Per-texel and per-draw arithmetic of the GPU model, each beside a trivial reference loop of
// the same shape, so the cost of the real function reads against the loop's own overhead.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "sdk/src/graphics/formats.h"
#include "sdk/src/graphics/pipeline/texture/layout.h"
#include "sdk/src/graphics/util/draw.h"

namespace rex::graphics {
namespace {

// kPitch equals kWidth, so linear rows follow each other without padding. All three count texels,
// not bytes.
constexpr int32_t kWidth = 256, kHeight = 256, kDepth = 4;
constexpr uint32_t kPitch = 256;

// Reports the rate twice, as items and as a counter named for texels. kIsRate makes the library
// divide the counter by the measured time.
void SetTexels(benchmark::State& state, int64_t texels_per_iteration) {
  state.SetItemsProcessed(state.iterations() * texels_per_iteration);
  state.counters["texels/s"] = benchmark::Counter(double(state.iterations() * texels_per_iteration),
                                                  benchmark::Counter::kIsRate);
}

void BM_TiledByteOffset2D(benchmark::State& state) {
  // Log2 of the texel size in bytes: 0 to 4 stand for 1, 2, 4, 8 and 16 bytes.
  const uint32_t b = uint32_t(state.range(0));
  for (auto _ : state) {
    // Adding up the offsets uses every result, so with DoNotOptimize below the calls cannot be
    // dropped. The total itself means nothing, and unsigned wraparound is harmless.
    uint32_t sum = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x)
        sum += texture_layout::TiledByteOffset2D(x, y, kPitch, b);
    }
    benchmark::DoNotOptimize(sum);
  }
  SetTexels(state, kWidth * kHeight);
}
BENCHMARK(BM_TiledByteOffset2D)->DenseRange(0, 4);

void BM_LinearByteOffset2DReference(benchmark::State& state) {
  const uint32_t b = uint32_t(state.range(0));
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
      // Row times pitch plus column, scaled to bytes: x = 3, y = 2 with 4-byte texels (b = 2)
      // gives (2 * 256 + 3) << 2 = 2060.
      for (int32_t x = 0; x < kWidth; ++x) sum += (uint32_t(y) * kPitch + uint32_t(x)) << b;
    }
    benchmark::DoNotOptimize(sum);
  }
  SetTexels(state, kWidth * kHeight);
}
BENCHMARK(BM_LinearByteOffset2DReference)->DenseRange(0, 4);

// Nanoseconds of one row-by-row copy of the same texels between two linear surfaces, timed in
// the same run as the detiling that reads against it.
double LinearCopyNanoseconds(const std::vector<uint8_t>& source, std::vector<uint8_t>& dest,
                             uint32_t row_bytes) {
  // The average over many rounds evens out timer noise. A round moves 64 KiB with 1-byte texels
  // and 1 MiB with 16-byte ones.
  constexpr int kRounds = 300;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    for (int32_t y = 0; y < kHeight; ++y) {
      // Both vectors must hold at least kHeight * row_bytes bytes; nothing here checks it.
      std::memcpy(dest.data() + size_t(y) * row_bytes, source.data() + size_t(y) * row_bytes,
                  row_bytes);
    }
    // Makes the compiler treat the copied bytes as read, so it cannot drop or merge the repeated
    // rounds.
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
             .count() /
         kRounds;
}

// Detiling a 256x256 surface into linear rows, run by run (argument 1) or with one address per
// texel (argument 0, the simple form). The counter vs_linear is its speed over a linear copy
// of the same texels measured in the same run (1 = as fast as the copy).
void BM_Detile2D(benchmark::State& state) {
  const uint32_t b = uint32_t(state.range(0));
  const bool run_wise = state.range(1) != 0;
  const uint32_t row_bytes = uint32_t(kWidth) << b;
  // Sized by the extent bound and not by width times height, because the tiled addresses decide
  // how far the reads reach.
  std::vector<uint8_t> tiled(texture_layout::TiledExtentBound2D(kWidth, kHeight, kPitch, b));
  for (size_t i = 0; i < tiled.size(); ++i) tiled[i] = uint8_t(i);
  std::vector<uint8_t> linear(size_t(row_bytes) * kHeight);
  std::vector<uint8_t> linear_source(linear.size(), 1);
  // Copies into the same destination the detiling writes, so that memory has already been touched
  // when the measured loop starts.
  const double copy_ns = LinearCopyNanoseconds(linear_source, linear, row_bytes);
  // A clock of its own, because the ratio needs a time per iteration inside this function, taken
  // the same way as copy_ns.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (run_wise) {
      texture_layout::DetileRegion2D(linear.data(), row_bytes, tiled.data(), kWidth, kHeight,
                                     kPitch, b);
    } else {
      // The simple form works out an address for every texel and copies 1 << b bytes from it,
      // leaving the same linear layout as its destination.
      const uint32_t bytes = 1u << b;
      for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
          std::memcpy(linear.data() + size_t(y) * row_bytes + (size_t(x) << b),
                      tiled.data() + texture_layout::TiledByteOffset2D(x, y, kPitch, b), bytes);
        }
      }
    }
    benchmark::ClobberMemory();
  }
  // The lower limit of 1 avoids a division by zero if no iteration ran.
  const double detile_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      double(std::max<int64_t>(state.iterations(), 1));
  // A copy of 10,000 ns against a detiling of 40,000 ns gives 0.25, a quarter of the copy's speed.
  state.counters["vs_linear"] = copy_ns / detile_ns;
  SetTexels(state, kWidth * kHeight);
}
// Five texel sizes times two forms make ten runs.
BENCHMARK(BM_Detile2D)->ArgNames({"bpe_log2", "runs"})->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}});

void BM_TiledByteOffset3D(benchmark::State& state) {
  const uint32_t b = uint32_t(state.range(0));
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int32_t z = 0; z < kDepth; ++z) {
      for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
          sum += texture_layout::TiledByteOffset3D(x, y, z, kPitch, kHeight, b);
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  // Widened before multiplying, so the product is computed in 64 bits; here it is 262,144 texels.
  SetTexels(state, int64_t(kWidth) * kHeight * kDepth);
}
BENCHMARK(BM_TiledByteOffset3D)->DenseRange(0, 4);

void BM_LinearByteOffset3DReference(benchmark::State& state) {
  const uint32_t b = uint32_t(state.range(0));
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int32_t z = 0; z < kDepth; ++z) {
      for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
          // Slices of kHeight rows follow each other: x = 3, y = 2, z = 1 with b = 1 gives ((256 +
          // 2) * 256 + 3) << 1 = 132,102. Even the last texel at 16 bytes stays far below 32 bits.
          sum += ((uint32_t(z) * kHeight + uint32_t(y)) * kPitch + uint32_t(x)) << b;
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  SetTexels(state, int64_t(kWidth) * kHeight * kDepth);
}
BENCHMARK(BM_LinearByteOffset3DReference)->DenseRange(0, 4);

// The extent bounds run once per region; measured per call over varied extents.
void BM_TiledExtentBounds(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t sum = 0;
    // The low bits of e vary the other arguments: e & 3 runs through texel sizes of 1 to 8 bytes,
    // and e & 15 through depths of 0 to 15, so every sixteenth 3D call has a depth of zero.
    for (uint32_t e = 1; e <= 1024; ++e) {
      sum += texture_layout::TiledExtentBound2D(e, e, kPitch, e & 3);
      sum += texture_layout::TiledExtentBound3D(e, e, e & 15, kPitch, e, e & 3);
    }
    benchmark::DoNotOptimize(sum);
  }
  // 1,024 extents with one 2D and one 3D call each.
  state.SetItemsProcessed(state.iterations() * 2048);
}
BENCHMARK(BM_TiledExtentBounds);

void BM_ExtentBoundsReference(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t e = 1; e <= 1024; ++e) {
      // The untiled sizes for the same arguments. For e = 18 the shift is 2 and the depth 2, so
      // this line adds 4,608 << 2 = 18,432 and the next 9,216 << 2 = 36,864.
      sum += (e * kPitch) << (e & 3);
      sum += ((e & 15) * e * kPitch) << (e & 3);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 2048);
}
BENCHMARK(BM_ExtentBoundsReference);

// The fixed seed gives both packing benchmarks the same 4,096 depths in every run, so their times
// can be compared.
std::vector<float> DepthValues() {
  std::vector<float> values(4096);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> depth(0.0f, 1.0f);
  for (float& v : values) v = depth(random);
  return values;
}

void BM_PackFloat20e4(benchmark::State& state) {
  const std::vector<float> values = DepthValues();
  for (auto _ : state) {
    uint32_t sum = 0;
    for (float v : values) sum += PackFloat20e4(v, true);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}
BENCHMARK(BM_PackFloat20e4);

// A unorm24 conversion: the cheapest way to turn a depth into 24 bits.
void BM_PackUnorm24Reference(benchmark::State& state) {
  const std::vector<float> values = DepthValues();
  for (auto _ : state) {
    uint32_t sum = 0;
    // Scales to 2^24 - 1 and adds a half so that the truncating cast rounds to nearest: 0.5
    // becomes 8388607.5 + 0.5 = 8388608.
    for (float v : values) sum += uint32_t(v * 16777215.0f + 0.5f);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}
BENCHMARK(BM_PackUnorm24Reference);

// Sets up a 1280x720 viewport as centre and half size: x spans 640 ± 640 and y spans 360 ± 360.
// The y scale is negative because y is turned over.
std::unique_ptr<GpuRegisters> ViewportRegisters() {
  auto regs = std::make_unique<GpuRegisters>();
  (*regs)[reg::PA_CL_VTE_CNTL] = 0x3F;
  regs->SetFloat(reg::PA_CL_VPORT_XSCALE, 640.0f);
  regs->SetFloat(reg::PA_CL_VPORT_XOFFSET, 640.0f);
  regs->SetFloat(reg::PA_CL_VPORT_YSCALE, -360.0f);
  regs->SetFloat(reg::PA_CL_VPORT_YOFFSET, 360.0f);
  regs->SetFloat(reg::PA_CL_VPORT_ZSCALE, 0.5f);
  regs->SetFloat(reg::PA_CL_VPORT_ZOFFSET, 0.5f);
  (*regs)[reg::RB_DEPTH_INFO] = 1 << 16;
  return regs;
}

void BM_ComputeViewport(benchmark::State& state) {
  auto regs = ViewportRegisters();
  const bool to_20e4 = state.range(0);
  draw_util::ViewportInfo viewport;
  for (auto _ : state) {
    // Lets the pointer escape, so the compiler must assume the registers may have changed and
    // cannot carry the result over from one iteration to the next.
    benchmark::DoNotOptimize(regs.get());
    draw_util::ComputeViewport(*regs, 1, 1, true, 1280, 720, true, 0x2, to_20e4, false, false, true,
                               viewport);
    benchmark::DoNotOptimize(viewport);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComputeViewport)->Arg(0)->Arg(1);

// Reads the same six registers and writes a whole record with one scale and offset per axis.
void BM_ViewportReference(benchmark::State& state) {
  auto regs = ViewportRegisters();
  draw_util::ViewportInfo viewport;
  for (auto _ : state) {
    benchmark::DoNotOptimize(regs.get());
    const float sx = regs->GetFloat(reg::PA_CL_VPORT_XSCALE);
    const float ox = regs->GetFloat(reg::PA_CL_VPORT_XOFFSET);
    const float sy = regs->GetFloat(reg::PA_CL_VPORT_YSCALE);
    const float oy = regs->GetFloat(reg::PA_CL_VPORT_YOFFSET);
    // Offset minus half size gives the left edge, 640 - 640 = 0. With a negative y scale the top
    // is offset plus scale, 360 - 360 = 0, and the height is -2 * -360 = 720. The casts to
    // unsigned rely on these signs.
    viewport.x_offset = uint32_t(ox - sx);
    viewport.y_offset = uint32_t(oy + sy);
    viewport.width = uint32_t(2 * sx);
    viewport.height = uint32_t(-2 * sy);
    viewport.z_min = regs->GetFloat(reg::PA_CL_VPORT_ZOFFSET);
    viewport.z_max = viewport.z_min + regs->GetFloat(reg::PA_CL_VPORT_ZSCALE);
    // Scale 1 and offset 0 change nothing; they are written so that the reference stores these
    // fields too.
    for (int i = 0; i < 3; ++i) {
      viewport.ndc_scale[i] = 1.0f;
      viewport.ndc_offset[i] = 0.0f;
    }
    benchmark::DoNotOptimize(viewport);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ViewportReference);

}  // namespace
}  // namespace rex::graphics
