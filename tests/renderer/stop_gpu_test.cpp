// The renderer's stop while its thread is in a draw that does not end: the thread is left
// running in it, and what it may still use stays; nothing waits for it any more.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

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
using renderer_test::RendererGraphicsSystem;
using renderer_test::StartedRenderer;
using renderer_test::TestSurface;
using renderer_test::TitleProfile;

namespace {

using std::chrono::milliseconds;

// A draw that waits until the test lets it go (at most a minute, so no failure hangs).
struct HeldDraw {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false, released = false, returned = false;
  void Hold() {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::minutes(1), [&] { return released; });
    returned = true;
  }
  bool WaitUntilEntered() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::minutes(1), [&] { return entered; });
  }
  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
  bool InDraw() {
    std::lock_guard lock(mutex);
    return entered && !returned;
  }
};

// The flat draw path, which ends the process with code 3 when it is destroyed while a draw is
// held in it.
class WatchedDrawPath : public FlatDrawPath {
 public:
  WatchedDrawPath(std::shared_ptr<Shared> shared, std::shared_ptr<HeldDraw> held)
      : FlatDrawPath(std::move(shared)), held_(std::move(held)) {}
  ~WatchedDrawPath() override {
    if (held_->InDraw()) std::_Exit(3);
  }

 private:
  std::shared_ptr<HeldDraw> held_;
};

// The renderer started with a draw path whose first draw is held, and that draw published; true
// once the render thread is inside it.
bool StartWithAHeldDraw(StartedRenderer& renderer, RendererGraphicsSystem& graphics,
                        const std::shared_ptr<FlatDrawPath::Shared>& shared,
                        const std::shared_ptr<HeldDraw>& held) {
  shared->on_draw = [held] { held->Hold(); };
  r::SetDrawPathFactory([shared, held] { return std::make_unique<WatchedDrawPath>(shared, held); });
  if (!renderer.Start(TitleProfile(), 320, 180, &graphics) || !r::CurrentSettings().threaded) {
    return false;
  }
  dzo::RenderThread& ring = r::Objects().ring;
  dzo::RenderCommand* draw = ring.Acquire();
  draw->kind = dzo::kRecordDraw;
  draw->surfaces[0] = TestSurface(320, 180);
  ring.Publish();
  return held->WaitUntilEntered();
}

TEST(RendererStop, AThreadStuckInADrawKeepsTheDrawPathAndNothingWaitsForIt) {
  auto memory = rex::memory::Memory::Create();
  rex::system::KernelState kernel(nullptr, memory.get(), {});
  rex::system::set_kernel_state(&kernel);
  auto held = std::make_shared<HeldDraw>();
  auto shared = std::make_shared<FlatDrawPath::Shared>();
  RendererGraphicsSystem graphics;
  {
    StartedRenderer renderer;
    ASSERT_TRUE(StartWithAHeldDraw(renderer, graphics, shared, held));
    CapturedLog log;
    r::StopRenderThread();
    EXPECT_TRUE(r::RenderThreadLeftRunning());
    EXPECT_TRUE(log.Has("left running detached")) << log.Text();
    EXPECT_NE(r::Objects().draw_path, nullptr) << "the draw path the thread is in was destroyed";
    // The command processor's signal point no longer waits for the records queued.
    graphics.RunOnCommandProcessor([&] { graphics.Signal(); });
    EXPECT_TRUE(graphics.WaitForCommandProcessor(milliseconds(20000)))
        << "the signal gate waits for a thread left in its record";

    // The draw ends after all; the thread leaves without another record.
    held->Release();
    dzo::RenderThread& ring = r::Objects().ring;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (ring.consumer_index() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(ring.consumer_index(), 1u);
    EXPECT_TRUE(graphics.WaitForCommandProcessor(milliseconds(20000)));
    EXPECT_EQ(shared->draws, 1);
  }
  r::SetDrawPathFactory({});
  rex::system::set_kernel_state(nullptr);
}

// Nor does the process's exit destroy anything under the stuck thread: the renderer's state
// outlives the static destructors (the held draw's path would end the process with code 3).
TEST(RendererStopDeathTest, TheExitDestroysNothingUnderAThreadLeftInItsRecord) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // What the thread uses besides the renderer is never destroyed: exit does not unwind.
        auto memory = rex::memory::Memory::Create();
        rex::system::KernelState kernel(nullptr, memory.get(), {});
        rex::system::set_kernel_state(&kernel);
        auto held = std::make_shared<HeldDraw>();
        RendererGraphicsSystem graphics;
        StartedRenderer renderer;
        if (!StartWithAHeldDraw(renderer, graphics, std::make_shared<FlatDrawPath::Shared>(),
                                held)) {
          std::exit(1);
        }
        r::StopRenderThread();
        std::exit(r::RenderThreadLeftRunning() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
