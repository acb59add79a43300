#pragma once
// The graphics system interface in place of the SDK runtime's rex::system::IGraphicsSystem:
// what the application frame and the runtime ask of the GPU plug-in's graphics system.

#include <cstdint>
#include <filesystem>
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
};

}  // namespace rex::system
