// The guest memory mirror on the software driver. Each benchmark times the mirror and its
// baseline alternately in every iteration and reports both and their ratio:
// - a frame's uploads, 2,000 runs of 1 to 16 pages (4 to 64 KiB) made invalid by guest writes,
//   requested and sent to the GPU, against memcpy of the same bytes into a mapped buffer;
// - the pages of the same runs, left unwatched, requested again unchanged (compared, not sent),
//   against the CPU copy and by hash, each against memcmp of the same bytes with a copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "bench/renderer/paired_timing.h"
#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/guest_memory.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/memory.h"

namespace dzo = dudovu_z_orovorad;

namespace {

using Range = rex::graphics::SharedMemory::Range;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kRuns = 2000;

using renderer_bench::Paired;

struct Mirror {
  explicit Mirror(bool compare_with_copy) {
    rex::cvar::SetFlagByName("dudovu_z_orovorad_map_guest_memory", "false");
    rex::cvar::SetFlagByName("dudovu_z_orovorad_compare_unwatched",
                             compare_with_copy ? "true" : "false");
    memory = rex::memory::Memory::Create();
    if (!memory || !device.Create(nullptr, false, 1)) return;
    mirror = std::make_unique<dzo::GuestMemory>(memory.get(), device.render_device.get(),
                                                device.context.get());
    ok = mirror->Initialize();
    // Runs of 1 to 16 pages, a page apart, in the first 256 MiB.
    uint32_t address = 0x100000;
    for (uint32_t i = 0; i < kRuns; ++i) {
      const uint32_t pages = 1 + (i * 7) % 16;
      runs.push_back({address, pages * kPage});
      bytes += pages * kPage;
      address += (pages + 1) * kPage;
    }
    for (const Range& r : runs) {
      for (uint32_t i = 0; i < r.length; i += 4) {
        memory->Store<uint32_t>(rex::memory::kPhysicalRangeA + r.start + i, r.start + i);
      }
    }
  }
  ~Mirror() {
    if (device.context) device.context->WaitForIdle();
    mirror.reset();
  }
  // Guest writes: one word of every page of every run.
  void Touch(uint32_t value) {
    for (const Range& r : runs) {
      for (uint32_t p = 0; p < r.length; p += kPage) {
        memory->Store<uint32_t>(rex::memory::kPhysicalRangeA + r.start + p, value + p);
      }
    }
  }
  void UploadFrame() {
    mirror->EnsureRangesUploaded(runs.data(), uint32_t(runs.size()));
    mirror->TransitionForReading(device.context.get());
    device.context->Flush();
    device.context->WaitForIdle();
    mirror->TakeCounters();
  }

  std::unique_ptr<rex::memory::Memory> memory;
  dzo::Device device;
  std::unique_ptr<dzo::GuestMemory> mirror;
  std::vector<Range> runs;
  uint64_t bytes = 0;
  bool ok = false;
};

std::shared_ptr<gfx::Buffer> MappedBuffer(dzo::Device& device, uint64_t size) {
  gfx::BufferDesc desc;
  desc.name = "bench mapped buffer";
  desc.size = size;
  desc.usage = gfx::USAGE_STAGING;
  desc.cpu_access = gfx::CPU_ACCESS_WRITE;
  return device.render_device->CreateBuffer(desc);
}

void BM_FrameUploadsAgainstMemcpy(benchmark::State& state) {
  Mirror m(true);
  if (!m.ok) return state.SkipWithError("no mirror");
  auto mapped = MappedBuffer(m.device, m.bytes);
  auto* target =
      static_cast<uint8_t*>(m.device.context->MapBuffer(mapped.get(), gfx::MAP_WRITE, 0));
  if (!target) return state.SkipWithError("no mapped buffer");
  m.UploadFrame();
  uint32_t serial = 0;
  Paired(
      state, [&] { m.UploadFrame(); },
      [&] {
        uint64_t at = 0;
        for (const Range& r : m.runs) {
          std::memcpy(target + at, m.memory->TranslatePhysical(r.start), r.length);
          at += r.length;
        }
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
      },
      // Untimed: the watches fire, every page is invalid again.
      [&] { m.Touch(++serial); });
  m.device.context->UnmapBuffer(mapped.get(), gfx::MAP_WRITE);
  state.SetBytesProcessed(int64_t(state.iterations() * m.bytes));
}

void UnwatchedCompare(benchmark::State& state, bool with_copy) {
  Mirror m(with_copy);
  if (!m.ok) return state.SkipWithError("no mirror");
  // Rewritten in 8 frames in a row: every page of the runs is unwatched.
  for (uint32_t frame = 0; frame < 8; ++frame) {
    m.Touch(frame);
    m.UploadFrame();
    m.mirror->EndFrame();
  }
  if (m.mirror->unwatched_page_count() == 0) return state.SkipWithError("nothing unwatched");
  std::vector<uint8_t> copy(m.bytes);
  uint64_t at = 0;
  for (const Range& r : m.runs) {
    std::memcpy(copy.data() + at, m.memory->TranslatePhysical(r.start), r.length);
    at += r.length;
  }
  Paired(
      state,
      [&] {
        m.mirror->EnsureRangesUploaded(m.runs.data(), uint32_t(m.runs.size()));
        m.mirror->TakeCounters();
      },
      [&] {
        uint64_t offset = 0;
        int differ = 0;
        for (const Range& r : m.runs) {
          for (uint32_t p = 0; p < r.length; p += kPage) {
            differ |= std::memcmp(m.memory->TranslatePhysical(r.start + p),
                                  copy.data() + offset + p, kPage);
          }
          offset += r.length;
        }
        benchmark::DoNotOptimize(differ);
      });
  state.counters["unwatched_pages"] = double(m.mirror->unwatched_page_count());
  state.SetBytesProcessed(int64_t(state.iterations() * m.bytes));
}

void BM_UnwatchedCompareWithCopyAgainstMemcmp(benchmark::State& state) {
  UnwatchedCompare(state, true);
}
void BM_UnwatchedCompareByHashAgainstMemcmp(benchmark::State& state) {
  UnwatchedCompare(state, false);
}

BENCHMARK(BM_FrameUploadsAgainstMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnwatchedCompareWithCopyAgainstMemcmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnwatchedCompareByHashAgainstMemcmp)->Unit(benchmark::kMillisecond);

}  // namespace
