// A frame of 2,000 draws, each with about 30 register writes and two dirty constant blocks,
// through the title's real wrappers, the state tracker and the capture into the render ring
// (its executor does nothing), against a memcpy of the same packet bytes and against the same
// frame with nothing observing. Then the ring's records per second against a bare
// two-atomic single-producer, single-consumer handoff.

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "dudovu_z_orovorad/src/renderer.h"
#include "src/title_hooks.h"
#include "tests/renderer/guest_device.h"

namespace {

namespace dzo = dudovu_z_orovorad;
using renderer_test::GuestDevice;
using renderer_test::Pm4;

constexpr int kDraws = 2000;
constexpr uint32_t kWritesPerDraw = 30;

GuestDevice* g_guest = nullptr;
uint32_t g_draw = 0;

// The draw's body as the title's library writes it: a run of state registers, two dirty
// blocks of vertex constants in the device, and the draw packet.
void DrawBody(PPCContext&, uint8_t*) {
  GuestDevice& g = *g_guest;
  const uint32_t n = g_draw++;
  std::vector<uint32_t> words;
  words.reserve(kWritesPerDraw + 8);
  words.push_back(Pm4::Type0(0x2400, kWritesPerDraw));
  for (uint32_t i = 0; i < kWritesPerDraw; ++i) words.push_back((i % 3 == 0) ? n : i);
  words.push_back(Pm4::Type3(0x36, 3));
  words.push_back(0x00030004 | ((n & 0xFF) << 16));
  words.push_back(0xA0100000);
  words.push_back(3);
  g.Write(words);
  const uint32_t block = (n * 7) % 62;
  g.SetVsConstantShadow(16 * block, n);
  g.SetVsConstantShadow(16 * (block + 1) + 3, n);
  g.SetDirty((3ull << 62) >> block, 0, 0);
  g.Commit();
}

void PresentBody(PPCContext&, uint8_t*) {
  g_guest->Registers(0x2000, {g_draw});
  g_guest->Commit();
}

struct Setup {
  explicit Setup(bool observe, bool threaded = true) : guest(renderer_test::TitleProfile()) {
    g_guest = &guest;
    g_draw = 0;
    if (!observe) {
      dzo::SetCallParts(dzo::DefaultCallParts());
      dzo::Initialize(guest.profile(), nullptr, nullptr, {});
      return;
    }
    ring.Start(threaded,
               [this](dzo::RenderCommand* r) {
                 words.fetch_add(r->registers.size(), std::memory_order_relaxed);
               },
               {});
    current = this;
    dzo::CallParts parts = dzo::DefaultCallParts();
    parts.renderer_initialize = [](const dzo::Profile& profile, rex::system::IGraphicsSystem*,
                                   rex::ui::Window*, const std::filesystem::path&) {
      dzo::renderer::CaptureSetup setup;
      setup.profile = &profile;
      setup.ring = &current->ring;
      setup.has_device = true;
      dzo::renderer::SetUpCapture(setup);
      return true;
    };
    dzo::SetCallParts(parts);
    dzo::Initialize(guest.profile(), nullptr, nullptr, {});
  }
  ~Setup() {
    ring.Stop();
    dzo::renderer::SetUpCapture({});
    dzo::SetCallParts(dzo::DefaultCallParts());
    dzo::guest_calls_observed.store(false);
  }
  void Frame(PPCContext& ctx) {
    guest.Reposition(0xA0000000u + 0x10000);  // each frame's packets from the buffer's start
    for (int i = 0; i < kDraws; ++i) LarkmoorD3DDrawIndexedVerticesHook(ctx, guest.base());
    LarkmoorD3DPresentHook(ctx, guest.base());
  }
  static Setup* current;
  GuestDevice guest;
  dzo::RenderThread ring;
  std::atomic<uint64_t> words{0};
};
Setup* Setup::current = nullptr;

// Argument 1: the ring with its own thread; 0: records executed (doing nothing) at once.
void BM_FrameThroughTrackerAndCapture(benchmark::State& state) {
  Setup s(true, state.range(0) != 0);
  auto ctx = renderer_test::MakeContext(s.guest.device());
  s.Frame(*ctx);  // loads the shadows
  s.words = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    s.Frame(*ctx);
    ++frames;
  }
  std::atomic<uint64_t> count{0}, ns{0};
  s.ring.WaitFor(s.ring.producer_index(), count, ns);
  state.counters["ns_per_call"] =
      benchmark::Counter(static_cast<double>(frames) * (kDraws + 1),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["stream_words_per_draw"] =
      static_cast<double>(s.words.load()) / static_cast<double>(frames * kDraws);
}
BENCHMARK(BM_FrameThroughTrackerAndCapture)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_FrameUnobserved(benchmark::State& state) {
  Setup s(false);
  auto ctx = renderer_test::MakeContext(s.guest.device());
  uint64_t frames = 0;
  for (auto _ : state) {
    s.Frame(*ctx);
    ++frames;
  }
  state.counters["ns_per_call"] =
      benchmark::Counter(static_cast<double>(frames) * (kDraws + 1),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrameUnobserved)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same frame's packet bytes, copied once.
void BM_FramePacketMemcpy(benchmark::State& state) {
  Setup s(false);
  auto ctx = renderer_test::MakeContext(s.guest.device());
  s.Frame(*ctx);
  const uint32_t start = 0xA0000000u + 0x10000;
  const size_t bytes = s.guest.position() - start;
  std::vector<uint8_t> into(bytes);
  const uint8_t* from = s.guest.base() + start;
  for (auto _ : state) {
    std::memcpy(into.data(), from, bytes);
    benchmark::DoNotOptimize(into.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FramePacketMemcpy)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Records through the ring to its thread, against a bare handoff of the same shape.
void BM_RingRecords(benchmark::State& state) {
  dzo::RenderThread ring;
  std::atomic<uint64_t> seen{0};
  ring.Start(true,
             [&](dzo::RenderCommand* r) { seen.fetch_add(r->frame, std::memory_order_relaxed); },
             {});
  uint64_t records = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) {
      dzo::RenderCommand* r = ring.Acquire();
      r->kind = dzo::kRecordFrameEnd;
      r->frame = 1;
      ring.Publish();
    }
    records += 4096;
  }
  std::atomic<uint64_t> count{0}, ns{0};
  ring.WaitFor(ring.producer_index(), count, ns);
  ring.Stop();
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RingRecords)->UseRealTime();

void BM_BareHandoff(benchmark::State& state) {
  struct Slot {
    uint32_t frame;
  };
  std::vector<Slot> slots(4096);
  std::atomic<uint64_t> produced{0}, consumed{0};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> seen{0};
  std::thread consumer([&] {
    uint64_t i = 0;
    while (!stop.load(std::memory_order_acquire)) {
      if (i == produced.load(std::memory_order_acquire)) continue;
      seen.fetch_add(slots[i & 4095].frame, std::memory_order_relaxed);
      consumed.store(++i, std::memory_order_release);
    }
  });
  uint64_t n = 0;
  for (auto _ : state) {
    for (int k = 0; k < 4096; ++k) {
      while (n - consumed.load(std::memory_order_acquire) >= 4096) {
      }
      slots[n & 4095].frame = 1;
      produced.store(++n, std::memory_order_release);
    }
  }
  while (consumed.load(std::memory_order_acquire) != n) {
  }
  stop = true;
  consumer.join();
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareHandoff)->UseRealTime();

}  // namespace

// The title's bodies: the draw and the present write packets; the others do nothing.
#define RENDERER_BENCH_BODY(index, name, address)      \
  void sub_##address(PPCContext& ctx, uint8_t* base) { \
    if constexpr (index == 0) DrawBody(ctx, base);     \
    if constexpr (index == 38) PresentBody(ctx, base); \
  }
LARKMOOR_DEVICE_WRAPPERS(RENDERER_BENCH_BODY)
#undef RENDERER_BENCH_BODY
void sub_8221BA10(PPCContext&, uint8_t*) {}
void sub_82273560(PPCContext&, uint8_t*) {}
