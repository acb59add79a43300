// Frames shown with the guest's swaps, the command processor's signal gate and the occlusion
// sample provider, driven by a graphics system whose own thread plays the command processor.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "dudovu_z_orovorad/src/renderer_frame.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/memory.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer/guest_device.h"
#include "tests/renderer/renderer_support.h"

namespace dzo = dudovu_z_orovorad;
namespace r = dudovu_z_orovorad::renderer;
using renderer_test::CapturedLog;
using renderer_test::FlatDrawPath;
using renderer_test::OptionValue;
using renderer_test::RendererGraphicsSystem;
using renderer_test::StartedRenderer;
using renderer_test::TestSurface;
using renderer_test::TitleProfile;

namespace {

using std::chrono::milliseconds;

// Tests three places where the renderer and the command processor wait for or answer each other.
// The pacing tests first call PacePresents on a hand-filled queue with the ring stopped, then let
// the ring's thread pace a published record. The gate test blocks a draw to see the command
// processor held, and the last test asks for samples before and after a query's result. All of
// them work on the renderer's global objects, so each starts its own renderer and reads the
// executor's or the queries' counters.
uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

class Pacing : public ::testing::Test {
 protected:
  // Two swaps are queued and executed from the start, so 3 is the first swap a frame can still
  // wait for.
  void SetUp() override {
    graphics_.swaps_queued = 2;
    graphics_.swaps_executed = 2;
    ASSERT_TRUE(renderer_.Start(TitleProfile(), 320, 180, &graphics_));
    ASSERT_TRUE(r::CurrentSettings().present_with_swaps);
  }
  // Declared first so that the option is set before SetUp starts the renderer. Members are
  // destroyed in reverse, so renderer_ goes before the graphics_ it was given.
  OptionValue swaps_{"dudovu_z_orovorad_present_with_swaps", "true"};
  RendererGraphicsSystem graphics_;
  StartedRenderer renderer_;
};

// The pacing rule, case by case: at its swap, early with two waiting, after the 100 ms wait,
// the older skipped when a newer one's swap executed, or kept waiting.
TEST_F(Pacing, ShowsAtTheSwapBeforeItAfterTheWaitOrSkips) {
  struct Case {
    const char* name;
    std::vector<uint64_t> swaps;
    uint64_t executed;
    bool early;
    uint64_t age_ms;
    size_t left;
    uint32_t at, before, after, skipped;
  };
  r::Objects().ring.Stop();  // no idle routine paces behind the test's back
  // In the last row both swaps have executed: frame 4 is shown at its swap, frame 3 is skipped and
  // nothing is left. In the third row swap 3 has not executed, but with two waiting and an early
  // show asked, one goes out and one stays.
  const Case cases[] = {
      {"at its swap", {3}, 3, false, 0, 0, 1, 0, 0, 0},
      {"waiting", {3}, 2, false, 0, 1, 0, 0, 0, 0},
      {"early with two waiting", {3, 4}, 2, true, 0, 1, 0, 1, 0, 0},
      {"no early show asked", {3, 4}, 2, false, 0, 2, 0, 0, 0, 0},
      {"after the wait", {3}, 2, false, 150, 0, 0, 0, 1, 0},
      {"the older skipped", {3, 4}, 4, false, 0, 0, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r::ExecutorState& e = r::Executor();
    e.pacing.clear();
    e.shown_at_swap = e.shown_early = e.shown_after_wait = e.skipped = 0;
    // Backdates the entry in nanoseconds: 150 ms becomes 150,000,000, past the 100 ms wait.
    for (uint64_t swap : c.swaps) e.pacing.push_back({swap, 0, NowNs() - c.age_ms * 1'000'000});
    e.oldest_swap = c.swaps.front();
    e.swaps_executed = c.executed;
    const uint64_t presented = renderer_.device().frames_submitted;
    r::PacePresents(c.early);
    EXPECT_EQ(e.pacing.size(), c.left);
    EXPECT_EQ(e.shown_at_swap, c.at);
    EXPECT_EQ(e.shown_early, c.before);
    EXPECT_EQ(e.shown_after_wait, c.after);
    EXPECT_EQ(e.skipped, c.skipped);
    // One call submits at most one frame here: the skipped case removes two entries but still
    // counts 1, since a skipped frame is not submitted.
    EXPECT_EQ(renderer_.device().frames_submitted - presented, c.left < c.swaps.size() ? 1u : 0u);
  }
}

// A present record goes into a pacing image; the command processor's executed swap wakes the
// renderer's thread, which shows it.
TEST_F(Pacing, ThePresentIsShownWhenTheCommandProcessorExecutesItsSwap) {
  dzo::RenderThread& ring = r::Objects().ring;
  dzo::RenderCommand* record = ring.Acquire();
  record->kind = dzo::kRecordPresent;
  // One past the two swaps already executed, so the frame has to wait.
  record->swap = 3;
  ring.Publish();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (r::Executor().oldest_swap.load() != 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(r::Executor().oldest_swap.load(), 3u) << "the frame waits for its swap";
  graphics_.RunOnCommandProcessor([&] { graphics_.ExecuteSwaps(3); });
  ASSERT_TRUE(graphics_.WaitForCommandProcessor(milliseconds(20000)));
  while (r::Executor().oldest_swap.load() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(r::Executor().oldest_swap.load(), 0u);
  r::Objects().ring.Stop();
  // Either count is accepted, because on a slow machine the 100 ms wait can run out before the
  // swap executes.
  EXPECT_EQ(r::Executor().shown_at_swap + r::Executor().shown_after_wait, 1u);
  EXPECT_EQ(renderer_.device().swap_chain->GetPresentCount(), 1u);
}

// The signal gate holds the command processor until the renderer has executed what was queued.
TEST(SignalGate, WaitsForTheQueuedRecords) {
  auto memory = rex::memory::Memory::Create();
  rex::system::KernelState kernel(nullptr, memory.get(), {});
  rex::system::set_kernel_state(&kernel);
  auto shared = std::make_shared<FlatDrawPath::Shared>();
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  // Blocks inside the draw until release is set, so the queued record stays unfinished while the
  // gate is tested.
  shared->on_draw = [&] {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return release; });
  };
  r::SetDrawPathFactory([shared] { return std::make_unique<FlatDrawPath>(shared); });
  RendererGraphicsSystem graphics;
  {
    // The inner scope destroys the renderer before the draw path factory and the kernel state are
    // taken away.
    StartedRenderer renderer;
    ASSERT_TRUE(renderer.Start(TitleProfile(), 320, 180, &graphics));
    ASSERT_TRUE(r::CurrentSettings().threaded);
    dzo::RenderThread& ring = r::Objects().ring;
    dzo::RenderCommand* draw = ring.Acquire();
    draw->kind = dzo::kRecordDraw;
    draw->surfaces[0] = TestSurface(320, 180);
    ring.Publish();
    std::atomic<bool> passed{false};
    graphics.RunOnCommandProcessor([&] {
      graphics.Signal();
      passed = true;
    });
    EXPECT_FALSE(graphics.WaitForCommandProcessor(milliseconds(100)));
    EXPECT_FALSE(passed.load());
    {
      // Set under the mutex, so the waiting draw cannot miss the change between testing release
      // and going to sleep.
      std::lock_guard lock(mutex);
      release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(graphics.WaitForCommandProcessor(milliseconds(20000)));
    EXPECT_TRUE(passed.load());
    EXPECT_EQ(r::Executor().gate_stalls.load(), 1u);
    EXPECT_EQ(shared->draws, 1);
  }
  r::SetDrawPathFactory({});
  rex::system::set_kernel_state(nullptr);
}

// The command processor asks the renderer's queries for the sample count at an address.
TEST(SampleProvider, AnswersTheCommandProcessor) {
  RendererGraphicsSystem graphics;
  StartedRenderer renderer;
  ASSERT_TRUE(renderer.Start(TitleProfile(), 320, 180, &graphics));
  ASSERT_TRUE(r::CurrentSettings().queries_measured);
  // Waits for the command processor before returning, since the task writes to this call's locals.
  auto ask = [&](uint64_t* samples) {
    bool answered = false;
    graphics.RunOnCommandProcessor([&] { answered = graphics.AskSamples(0x1000, samples); });
    EXPECT_TRUE(graphics.WaitForCommandProcessor(milliseconds(20000)));
    return answered;
  };
  uint64_t samples = 99;
  EXPECT_TRUE(ask(&samples)) << "before any result the command processor still gets an answer";
  EXPECT_EQ(samples, 0u);
  // A query begun and ended by records with nothing drawn inside: its result arrives for the
  // address and is answered from then on.
  dzo::RenderCommand query;
  query.kind = dzo::kRecordQuery;
  // Here 2 begins the query and 1 ends it; the ending record carries the address.
  query.args[1] = 2;
  r::Execute(&query);
  query.args[1] = 1;
  query.sample_address = 0x1000;
  r::Execute(&query);
  // The GPU must have finished the query before the frame end record collects its result.
  r::Objects().device->context->Flush();
  r::Objects().device->context->WaitForIdle();
  dzo::RenderCommand frame_end;
  frame_end.kind = dzo::kRecordFrameEnd;
  frame_end.frame = 1;
  {
    CapturedLog log;
    r::Execute(&frame_end);
    EXPECT_TRUE(
        log.Has("[dudovu_z_orovorad] renderer: frame 1: occlusion queries: 1 begun (1 most "
                "in a frame, 0 over the frame's budget), 1 ended, 1 results arrived for 1 "
                "addresses (most samples per query: 0x1000: 0); 0 answered to the command "
                "processor, 1 before any result"))
        << log.Text();
  }
  // Set to 99 again so that the 0 below must come from the answer.
  samples = 99;
  EXPECT_TRUE(ask(&samples));
  EXPECT_EQ(samples, 0u);
  // Counts only the second ask; the first was logged as before any result.
  const dzo::OcclusionQueries::Stats stats = r::Objects().queries.TakeStats();
  EXPECT_EQ(stats.answered, 1u);
}

}  // namespace
