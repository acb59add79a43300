// Index conversion of the largest guest draw (65,535 indices) per primitive type, beside a
// plain copy of the same bytes, and the shared memory mirror's request path for a frame of
// 1,000 small ranges.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/runtime/cvar.h"
#include "platform/runtime/memory.h"
#include "sdk/src/graphics/flags.h"
#include "sdk/src/graphics/primitive_processor.h"
#include "sdk/src/graphics/shared_memory.h"

namespace rex::graphics {
namespace {

class BenchSharedMemory : public SharedMemory {
 public:
  explicit BenchSharedMemory(rex::memory::Memory* memory) : SharedMemory(memory) {
    InitializeCommon();
  }
  uint64_t uploaded_pages = 0;

 protected:
  bool UploadPageRanges(const std::vector<PageRange>& ranges) override {
    for (const PageRange& range : ranges) {
      uploaded_pages += range.page_count;
      MarkRangeValid(range.first_page << page_size_log2(), range.page_count << page_size_log2(),
                     false);
    }
    return true;
  }
};

class BenchPrimitives : public PrimitiveProcessor {
 public:
  BenchPrimitives(const GpuRegisters& regs, rex::memory::Memory& memory, SharedMemory& shared)
      : PrimitiveProcessor(regs, memory, shared), staging_(kStagingSize + 16) {
    InitializeCommon(true, false, false, false, false, false);
  }
  ~BenchPrimitives() override { ShutdownCommon(); }
  void EndFrame() {
    ClearIndexCache();
    used_ = 0;
    requests_ = 0;
  }

 protected:
  bool CreateBuiltinIndexBuffer(uint64_t size, const BuiltinIndexBufferFill& fill) override {
    builtin_.assign(size_t(size), 0);
    fill(builtin_.data());
    return true;
  }
  void* RequestHostConvertedIndexBufferForCurrentFrame(bool format_32bit, uint32_t count,
                                                       bool coalign, uint32_t address,
                                                       uint64_t& handle_out) override {
    uint8_t* base =
        staging_.data() + ((16 - (reinterpret_cast<uintptr_t>(staging_.data()) & 15)) & 15);
    size_t offset = (used_ + 3) & ~size_t{3};
    if (coalign) offset += (address - offset) & 15;
    const size_t size = size_t{count} * (format_32bit ? 4 : 2);
    if (offset + size > kStagingSize) return nullptr;
    used_ = offset + size;
    handle_out = requests_++;
    return base + offset;
  }

 private:
  static constexpr size_t kStagingSize = 32 << 20;
  std::vector<uint8_t> builtin_;
  std::vector<uint8_t> staging_;
  size_t used_ = 0;
  uint64_t requests_ = 0;
};

constexpr uint32_t kIndexCount = 65535;
constexpr uint32_t kIndexBase = 0x01000000;

struct PrimitiveBenchSetup {
  std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
  std::unique_ptr<GpuRegisters> regs = std::make_unique<GpuRegisters>();
  std::unique_ptr<BenchSharedMemory> shared = std::make_unique<BenchSharedMemory>(memory.get());
  std::unique_ptr<BenchPrimitives> primitives =
      std::make_unique<BenchPrimitives>(*regs, *memory, *shared);
};

// A buffer on pages of its own. Two heap blocks of one size start at the same offset into
// their pages, which puts a copy between them on glibc's slow path for a destination just past
// the source modulo 4 KiB (3 GB/s instead of 50).
class PageBuffer {
 public:
  explicit PageBuffer(size_t bytes, uint8_t fill = 0) : storage_(bytes + kPage, fill) {
    const auto at = reinterpret_cast<uintptr_t>(storage_.data());
    data_ = storage_.data() + ((kPage - at % kPage) % kPage);
  }
  uint8_t* data() const { return data_; }

 private:
  static constexpr size_t kPage = 4096;
  std::vector<uint8_t> storage_;
  uint8_t* data_;
};

// Nanoseconds of one memcpy of `bytes` (the same bytes a conversion reads), timed in the same
// run as the conversion so that the ratio compares like with like.
double MemcpyNanoseconds(size_t bytes) {
  PageBuffer source(bytes, 1), dest(bytes);
  constexpr int kRounds = 2000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    std::memcpy(dest.data(), source.data(), bytes);
    benchmark::ClobberMemory();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() / kRounds;
}

// Arguments: guest primitive type, 32-bit indices, reset index 0xFFFE every 64 indices (1),
// once in the middle (2) or never (0). The counter vs_memcpy is the conversion's speed over a
// memcpy of the guest indices measured in the same run (1 = as fast as the copy).
void BM_ConvertIndices(benchmark::State& state) {
  const uint32_t type = uint32_t(state.range(0));
  const bool index_32bit = state.range(1) != 0;
  const int64_t reset_pattern = state.range(2);
  const bool with_resets = reset_pattern != 0;
  rex::cvar::SetFlagByName("primitive_processor_cache_min_indices", "-1");  // convert each time
  RefreshCachedFlags();
  PrimitiveBenchSetup setup;
  if (!setup.memory) {
    state.SkipWithError("guest memory could not be reserved");
    return;
  }
  uint8_t* guest = setup.memory->TranslatePhysical(kIndexBase);
  for (uint32_t i = 0; i < kIndexCount; ++i) {
    const bool reset_here =
        reset_pattern == 1 ? i % 64 == 63 : reset_pattern == 2 && i == kIndexCount / 2;
    const uint32_t value = reset_here ? 0xFFFE : i;
    if (index_32bit) {
      std::memcpy(guest + 4 * i, &value, 4);
    } else {
      const uint16_t v16 = uint16_t(value);
      std::memcpy(guest + 2 * i, &v16, 2);
    }
  }
  GpuRegisters& regs = *setup.regs;
  regs[reg::VGT_DRAW_INITIATOR] = type | (uint32_t(index_32bit) << 11) | (kIndexCount << 16);
  regs[reg::VGT_DMA_BASE] = kIndexBase;
  regs[reg::VGT_DMA_SIZE] = kIndexCount;
  regs[reg::PA_SU_SC_MODE_CNTL] = with_resets ? 1u << 21 : 0;
  regs[reg::VGT_MULTI_PRIM_IB_RESET_INDX] = 0xFFFE;
  PrimitiveProcessor::ProcessedDraw draw{};
  const double memcpy_ns = MemcpyNanoseconds(size_t{kIndexCount} * (index_32bit ? 4 : 2));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!setup.primitives->Process(draw)) {
      state.SkipWithError("Process failed");
      break;
    }
    benchmark::DoNotOptimize(draw);
    setup.primitives->EndFrame();
  }
  const double convert_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      double(std::max<int64_t>(state.iterations(), 1));
  state.counters["vs_memcpy"] = memcpy_ns / convert_ns;
  state.SetItemsProcessed(state.iterations() * kIndexCount);
  state.SetBytesProcessed(state.iterations() * kIndexCount * (index_32bit ? 4 : 2));
  rex::cvar::SetFlagByName("primitive_processor_cache_min_indices", "4096");
}
BENCHMARK(BM_ConvertIndices)
    ->ArgNames({"type", "32bit", "resets"})
    ->Args({5, 0, 0})   // triangle fan
    ->Args({12, 0, 0})  // line loop
    ->Args({13, 0, 0})  // quad list
    ->Args({5, 1, 0})   // 32-bit fan
    ->Args({5, 0, 1})   // fan split at reset indices
    ->Args({5, 0, 2})   // fan holding one reset index
    ->Args({5, 1, 2})   // 32-bit fan holding one reset index
    ->Args({6, 0, 1})   // strip: reset rewrite 16-bit
    ->Args({6, 1, 1});  // strip: reset rewrite 32-bit

void BM_CopyIndicesReference(benchmark::State& state) {
  const size_t bytes = size_t{kIndexCount} * size_t(state.range(0));
  PageBuffer source(bytes, 1), dest(bytes * 3 / 2);
  for (auto _ : state) {
    std::memcpy(dest.data(), source.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kIndexCount);
  state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}
BENCHMARK(BM_CopyIndicesReference)->Arg(2)->Arg(4);

// One frame: 1,000 requests of 64 bytes to 4 KB over 64 MB of guest memory, all valid (the
// steady state), or with 2% of them written by the CPU since the last frame.
void BM_SharedMemoryRequests(benchmark::State& state) {
  const bool with_writes = state.range(0) != 0;
  std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
  if (!memory) {
    state.SkipWithError("guest memory could not be reserved");
    return;
  }
  BenchSharedMemory shared(memory.get());
  std::mt19937 rng(5);
  std::vector<SharedMemory::Range> ranges(1000);
  for (SharedMemory::Range& range : ranges) {
    range = {uint32_t(rng() % (64 << 20)) & ~15u, 64 + uint32_t(rng() % 4032)};
  }
  shared.EnsureRangesUploaded(ranges.data(), uint32_t(ranges.size()));
  uint32_t next_write = 0;
  for (auto _ : state) {
    if (with_writes) {
      state.PauseTiming();
      for (int i = 0; i < 20; ++i) {
        const SharedMemory::Range& r = ranges[next_write++ % ranges.size()];
        shared.PhysicalMemoryInvalidationCallback(r.start, 1, true);
      }
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(shared.EnsureRangesUploaded(ranges.data(), uint32_t(ranges.size())));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(ranges.size()));
  state.counters["uploaded_pages"] = double(shared.uploaded_pages);
}
BENCHMARK(BM_SharedMemoryRequests)->ArgName("writes")->Arg(0)->Arg(1);

}  // namespace
}  // namespace rex::graphics
