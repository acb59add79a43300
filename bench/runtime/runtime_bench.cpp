// Indirect-call resolution and guest memory access, each beside the raw host loop it stands
// for, so that one run shows the layer's cost; and how long a title's thread spends in an
// achievement unlock, recorded at once or queued for the unlock writer.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/achievements.h"
#include "platform/runtime/function_table.h"
#include "platform/runtime/memory.h"

namespace {

constexpr uint32_t kCodeBase = 0x820E0000u;
constexpr uint32_t kCodeSize = 0x007151F4u;
constexpr uint32_t kFastPathLimit = 0x7251F3u;
constexpr int kFunctions = 1024;

void Callee(PPCContext& ctx, uint8_t*) { ctx.r3.u64 += 1; }

struct Fixture {
  Fixture() {
    memory = rex::memory::Memory::Create();
    for (int i = 0; i < kFunctions; ++i) {
      mappings.push_back({kCodeBase + 0x10 + 0x100ull * i, &Callee});
      targets.push_back(static_cast<uint32_t>(kCodeBase + 0x10 + 0x100 * i));
    }
    mappings.push_back({0, nullptr});
    PPCImageInfo image{};
    image.code_base = kCodeBase;
    image.code_size = kCodeSize;
    image.image_base = 0x82000000u;
    image.image_size = 0x00E70000u;
    image.func_mappings = mappings.data();
    table.Initialize(*memory, image);
    rex::runtime::SetActiveFunctionTable(&table);
    for (int i = 0; i < kFunctions; ++i) host_functions.push_back(&Callee);
  }
  std::unique_ptr<rex::memory::Memory> memory;
  rex::runtime::FunctionTable table;
  std::vector<PPCFuncMapping> mappings;
  std::vector<uint32_t> targets;
  std::vector<PPCFunc*> host_functions;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Reference: a call through a host array of function pointers.
void BM_HostFunctionPointerCall(benchmark::State& state) {
  Fixture& f = Shared();
  PPCContext ctx{};
  size_t i = 0;
  for (auto _ : state) {
    f.host_functions[i++ & (kFunctions - 1)](ctx, nullptr);
  }
  benchmark::DoNotOptimize(ctx.r3.u64);
}
BENCHMARK(BM_HostFunctionPointerCall);

// The generated code's fast path: the slot in guest memory, read and called.
void BM_IndirectCallFastPath(benchmark::State& state) {
  Fixture& f = Shared();
  PPCContext ctx{};
  uint8_t* base = f.memory->virtual_membase();
  size_t i = 0;
  for (auto _ : state) {
    const uint32_t target = f.targets[i++ & (kFunctions - 1)];
    const uint32_t offset = target - kCodeBase;
    PPCFunc* function = nullptr;
    if ((offset & ~3u) <= kFastPathLimit) {
      std::memcpy(&function, base + 0x82E70000ull + 2ull * (offset & ~3u), sizeof(function));
    }
    if (!function) function = rex::runtime::ResolveIndirectFunction(ctx, target);
    function(ctx, base);
  }
  benchmark::DoNotOptimize(ctx.r3.u64);
}
BENCHMARK(BM_IndirectCallFastPath);

// The resolver the slow path calls.
void BM_ResolveIndirectFunction(benchmark::State& state) {
  Fixture& f = Shared();
  PPCContext ctx{};
  uint8_t* base = f.memory->virtual_membase();
  size_t i = 0;
  for (auto _ : state) {
    rex::runtime::ResolveIndirectFunction(ctx, f.targets[i++ & (kFunctions - 1)])(ctx, base);
  }
  benchmark::DoNotOptimize(ctx.r3.u64);
}
BENCHMARK(BM_ResolveIndirectFunction);

constexpr uint32_t kWords = 64 * 1024;  // 256 KB

// Reference: the same read-modify-write over host memory, each big-endian word swapped on its
// way in and out one at a time, as generated code does it (the compiler does not vectorise
// the guest loop, so the baseline is not vectorised either).
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((noinline, optimize("no-tree-vectorize")))
#else
__attribute__((noinline))
#endif
void HostSwappedReadWrite(uint32_t* words) {
#if defined(__clang__)
#pragma clang loop vectorize(disable)
#endif
  for (uint32_t i = 0; i < kWords; ++i) {
    words[i] = __builtin_bswap32(__builtin_bswap32(words[i]) * 3 + 1);
  }
}

void BM_HostMemoryReadWrite(benchmark::State& state) {
  std::vector<uint32_t> words(kWords, 1);
  for (auto _ : state) {
    HostSwappedReadWrite(words.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWords * 4);
}
BENCHMARK(BM_HostMemoryReadWrite);

// The same loop on guest memory as the generated code does it: address rule and byte swaps.
// vs_host is its time over the host loop's, timed in the same run.
void BM_GuestMemoryReadWrite(benchmark::State& state) {
  Fixture& f = Shared();
  uint8_t* base = f.memory->virtual_membase();
  const uint32_t start = static_cast<uint32_t>(state.range(0));
  using Clock = std::chrono::steady_clock;
  Clock::duration guest{}, host{};
  std::vector<uint32_t> words(kWords, 1);
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (uint32_t i = 0; i < kWords; ++i) {
      const uint32_t address = start + 4 * i;
      uint8_t* host_address = base + rex::memory::HostOffsetOf(address);
      const uint32_t value = rex::memory::load_and_swap<uint32_t>(host_address);
      rex::memory::store_and_swap<uint32_t>(host_address, value * 3 + 1);
    }
    benchmark::ClobberMemory();
    guest += Clock::now() - t0;
    state.PauseTiming();
    const Clock::time_point t1 = Clock::now();
    HostSwappedReadWrite(words.data());
    benchmark::ClobberMemory();
    host += Clock::now() - t1;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWords * 4);
  state.counters["vs_host"] = host.count() > 0 ? double(guest.count()) / double(host.count()) : 0;
}
// Ordinary virtual memory, and a physical range with the +0x1000 rule.
BENCHMARK(BM_GuestMemoryReadWrite)->Arg(0x40000000)->Arg(0xE0100000);

// A title with many achievements and its unlock file in a temp folder of its own: each
// iteration unlocks one achievement new to the file, so each one replaces the file (durably).
constexpr uint32_t kUnlocks = 400;

struct UnlockFixture {
  explicit UnlockFixture(const char* name) : folder(std::filesystem::temp_directory_path() / name) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream data(folder / "title.toml", std::ios::binary);
    data << "default_language = \"en\"\n";
    for (uint32_t id = 1; id <= kUnlocks; ++id) {
      data << "[[achievements]]\nid = " << id << "\nlabel = { en = \"A" << id << "\" }\n";
    }
    data.close();
    manager.LoadTitleData(0x5A3C17E2u, folder / "title.toml");
  }
  ~UnlockFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  rex::system::AchievementManager manager;
};

// The call without an overlapped block: the title's thread waits for the file.
void BM_RecordUnlock(benchmark::State& state) {
  UnlockFixture f("larkmoor_bench_record_unlock");
  uint32_t id = 1;
  for (auto _ : state) {
    const uint32_t ids[] = {id++};
    benchmark::DoNotOptimize(f.manager.RecordUnlocks(f.folder, ids, 1));
  }
}
BENCHMARK(BM_RecordUnlock)->Iterations(kUnlocks)->Unit(benchmark::kMicrosecond);

// The overlapped call: the title's thread only queues the write; the writes themselves are
// finished outside the timing.
void BM_QueueUnlock(benchmark::State& state) {
  UnlockFixture f("larkmoor_bench_queue_unlock");
  uint32_t id = 1;
  for (auto _ : state) {
    f.manager.QueueUnlocks(f.folder, {id++}, 1, nullptr);
  }
  // After the loop, outside the timing.
  f.manager.WaitForUnlockWrites(std::chrono::minutes(5));
}
BENCHMARK(BM_QueueUnlock)->Iterations(kUnlocks)->Unit(benchmark::kMicrosecond);

}  // namespace
