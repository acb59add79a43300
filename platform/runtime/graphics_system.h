#pragma once
// The graphics system interface in place of the SDK runtime's rex::system::IGraphicsSystem:
// what the application frame and the runtime ask of the GPU plug-in's graphics system.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace rex::ui {
class WindowedAppContext;
class Presenter;
class ImmediateDrawer;

// Creates immediate drawers for the presenter's device.
class GraphicsProvider {
 public:
  virtual ~GraphicsProvider() = default;
  virtual std::unique_ptr<ImmediateDrawer> CreateImmediateDrawer() = 0;
};
}  // namespace rex::ui

namespace rex::runtime {
class FunctionDispatcher;
}  // namespace rex::runtime

namespace rex::system {
class KernelState;

// Called on the command processor's thread. The sample provider answers the sample count to
// write at a guest address (false: none known); the signal gate runs at the command
// processor's signal points; the swap callback gets the number of guest swaps executed.
using OcclusionSampleProvider = std::function<bool(uint32_t sample_address, uint64_t* count)>;
using SignalGate = std::function<void()>;
using SwapCallback = std::function<void(uint64_t swaps_executed)>;

class IGraphicsSystem {
 public:
  virtual ~IGraphicsSystem() = default;
  // Sets up presentation on the UI thread before the window exists; a console status.
  virtual uint32_t SetupPresentation(ui::WindowedAppContext& app_context) = 0;
  // The object that creates immediate drawers; null when there is none.
  virtual ui::GraphicsProvider* provider() const = 0;
  // The presenter of the window; null when the system does not present.
  virtual ui::Presenter* presenter() const = 0;
  // Called by rex::Runtime::Setup once the kernel exists; a console status.
  virtual uint32_t Setup(runtime::FunctionDispatcher* dispatcher, KernelState* kernel_state) {
    (void)dispatcher;
    (void)kernel_state;
    return 0;
  }
  // Called when the runtime shuts down, before the kernel goes.
  virtual void Shutdown() {}
  // Prepares the shader storage of a title under the cache root.
  virtual void InitializeShaderStorage(const std::filesystem::path& cache_root, uint32_t title_id,
                                       bool blocking) {
    (void)cache_root;
    (void)title_id;
    (void)blocking;
  }

  // Operations an outside renderer uses; each answers false where this system lacks it.
  // Turns the system's own host rendering off.
  virtual bool TurnOffHostRendering() { return false; }
  virtual bool InstallOcclusionSampleProvider(OcclusionSampleProvider provider) {
    (void)provider;
    return false;
  }
  // Installing an empty gate only tests whether the system has one.
  virtual bool InstallSignalGate(SignalGate gate) {
    (void)gate;
    return false;
  }
  // The guest swaps queued (the last one's number) and executed so far.
  virtual bool ReadSwapCounters(uint64_t* last_queued, uint64_t* executed) {
    (void)last_queued;
    (void)executed;
    return false;
  }
  virtual bool InstallSwapCallback(SwapCallback callback) {
    (void)callback;
    return false;
  }
};

}  // namespace rex::system
