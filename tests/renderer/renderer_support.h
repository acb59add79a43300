#pragma once
// Test support for the renderer's start, executor and present: a graphics system whose
// switches say which of the command processor's hooks it has, with a thread of its own that
// plays the command processor (signal points, sample-count writes, executed swaps); and a
// renderer started on an offscreen device for one test, reset when the test ends.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dudovu_z_orovorad/src/renderer_frame.h"
#include "platform/runtime/gamma_ramp.h"
#include "platform/runtime/graphics_system.h"

namespace renderer_test {

class RendererGraphicsSystem final : public rex::system::IGraphicsSystem {
 public:
  ~RendererGraphicsSystem() override;
  uint32_t SetupPresentation(rex::ui::WindowedAppContext&) override { return 0; }
  rex::ui::GraphicsProvider* provider() const override { return nullptr; }
  rex::ui::Presenter* presenter() const override { return nullptr; }
  bool TurnOffHostRendering() override;
  bool InstallOcclusionSampleProvider(rex::system::OcclusionSampleProvider provider) override;
  bool InstallSignalGate(rex::system::SignalGate gate) override;
  bool ReadSwapCounters(uint64_t* last_queued, uint64_t* executed) override;
  bool InstallSwapCallback(rex::system::SwapCallback callback) override;
  bool QueryGammaRamp(rex::system::GammaRamp* out) override {
    if (reports_ramp) *out = ramp;
    return reports_ramp;
  }

  // Runs a task on the command processor's thread; the thread is made on first use.
  void RunOnCommandProcessor(std::function<void()> task);
  // Waits until the tasks handed over so far have run; false at the deadline.
  bool WaitForCommandProcessor(std::chrono::milliseconds deadline);
  // What the command processor calls, from its own thread.
  void Signal();
  bool AskSamples(uint32_t address, uint64_t* samples);
  void ExecuteSwaps(uint64_t executed);

  bool has_host_switch = true;
  bool has_sample_hook = true;
  bool has_signal_gate = true;
  bool counts_swaps = true;
  uint64_t swaps_queued = 0;
  uint64_t swaps_executed = 0;
  bool host_rendering_off = false;
  bool reports_ramp = false;
  rex::system::GammaRamp ramp = rex::system::DefaultGammaRamp();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> tasks_;
  uint64_t handed_ = 0, done_ = 0;
  bool stop_ = false;
  std::thread thread_;
  rex::system::OcclusionSampleProvider samples_;
  rex::system::SignalGate gate_;
  rex::system::SwapCallback swaps_;
};

// The renderer started on an offscreen device of the given size; reset at destruction.
class StartedRenderer {
 public:
  StartedRenderer() = default;
  ~StartedRenderer();
  // False when the device or the start failed. The renderer keeps a copy of the profile.
  bool Start(const dudovu_z_orovorad::Profile& profile, uint32_t width, uint32_t height,
             RendererGraphicsSystem* graphics = nullptr);
  dudovu_z_orovorad::Device& device() { return *dudovu_z_orovorad::renderer::Objects().device; }
  RendererGraphicsSystem& graphics() { return *graphics_; }

 private:
  std::unique_ptr<dudovu_z_orovorad::Profile> profile_;
  std::unique_ptr<RendererGraphicsSystem> own_graphics_;
  RendererGraphicsSystem* graphics_ = nullptr;
};

// A draw path that fills every target it is handed with one flat colour (colour targets) or
// depth value, and counts what it was asked.
class FlatDrawPath : public dudovu_z_orovorad::DrawPath {
 public:
  struct Shared {
    float color[4] = {0, 1, 0, 1};
    int initializes = 0;
    int draws = 0;
    std::vector<DrawInputs> inputs;
    std::vector<dudovu_z_orovorad::HostTarget*> first_targets;
    uint32_t sample_on_draw = 0;  // a resolved texture address to report as sampled
    std::function<void()> on_draw;
    bool fail = false;
  };
  explicit FlatDrawPath(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  bool Initialize(dudovu_z_orovorad::Device& device, uint32_t* registers,
                  rex::memory::Memory* memory, dudovu_z_orovorad::ResolvedTextures* resolved,
                  const float* scale, const std::filesystem::path& storage_folder) override;
  void Draw(const dudovu_z_orovorad::StateTracker::Program& vertex,
            const dudovu_z_orovorad::StateTracker::Program& pixel,
            std::span<const dudovu_z_orovorad::Copy> copies,
            dudovu_z_orovorad::HostTarget* const* targets, bool tiled) override;

 private:
  std::shared_ptr<Shared> shared_;
};

// Guest surface words as the capture reads them: a colour (format 0, k_8_8_8_8) or depth
// (format 0, 24-bit) surface of that size at an EDRAM base, with the MSAA code.
dudovu_z_orovorad::GuestSurface TestSurface(uint32_t width, uint32_t height, bool depth = false,
                                            uint32_t base = 0, uint32_t msaa = 0,
                                            uint32_t format = 0);

}  // namespace renderer_test
