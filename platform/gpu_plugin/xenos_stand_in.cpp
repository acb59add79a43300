// Stand-in for the runtime's Xenos GPU plug-in: a graphics system that emulates no GPU. Its
// presenter paints the window black with the SDK's ImGui dialogs and overlays over it, through
// SDL's renderer; the program's own renderer, when on, turns that off and does the drawing.

#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/gpu_plugin/sdl_presenter.h"
#include "platform/runtime/gpu_plugin.h"
#include "platform/runtime/graphics_system.h"
#include "platform/runtime/presenter.h"

namespace {

using larkmoor::gpu_plugin::SdlImmediateDrawer;
using larkmoor::gpu_plugin::SdlPresenter;

class SdlProvider final : public rex::ui::GraphicsProvider {
 public:
  explicit SdlProvider(SdlPresenter& presenter) : presenter_(presenter) {}
  std::unique_ptr<rex::ui::ImmediateDrawer> CreateImmediateDrawer() override {
    return std::make_unique<SdlImmediateDrawer>(presenter_);
  }

 private:
  SdlPresenter& presenter_;
};

class XenosStandIn final : public rex::system::IGraphicsSystem {
 public:
  uint32_t SetupPresentation(rex::ui::WindowedAppContext&) override { return 0; }
  rex::ui::GraphicsProvider* provider() const override { return &provider_; }
  rex::ui::Presenter* presenter() const override { return &presenter_; }

  // It runs no command buffer, so the provider and the gate it takes are never called; it
  // counts no swaps. Turning host rendering off stops its painting: the caller draws instead.
  bool TurnOffHostRendering() override {
    presenter_.TurnOff();
    return true;
  }
  bool InstallOcclusionSampleProvider(rex::system::OcclusionSampleProvider provider) override {
    sample_provider_ = std::move(provider);
    return true;
  }
  bool InstallSignalGate(rex::system::SignalGate gate) override {
    signal_gate_ = std::move(gate);
    return true;
  }
  // It keeps the title's display gamma ramp (the identity until the title writes one).
  bool QueryGammaRamp(rex::system::GammaRamp* ramp) override {
    gamma_ramp_.Read(ramp);
    return true;
  }
  bool WriteGammaRamp(const uint32_t (&table)[256], const uint32_t (&pwl)[128][3]) override {
    gamma_ramp_.Write(table, pwl);
    return true;
  }

 private:
  // Declared first: the provider's drawers refer to the presenter.
  mutable SdlPresenter presenter_;
  mutable SdlProvider provider_{presenter_};
  rex::system::OcclusionSampleProvider sample_provider_;
  rex::system::SignalGate signal_gate_;
  rex::system::GammaRampHolder gamma_ramp_;
};

bool IsKnownBackend(const char* backend) {
  return backend == nullptr || std::strcmp(backend, "any") == 0 ||
         std::strcmp(backend, "vulkan") == 0 || std::strcmp(backend, "d3d12") == 0 ||
         backend[0] == '\0';
}

}  // namespace

#if defined(_WIN32)
#define LARKMOOR_PLUGIN_EXPORT __declspec(dllexport)
#else
#define LARKMOOR_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" LARKMOOR_PLUGIN_EXPORT rex::system::IGraphicsSystem* rex_gpu_plugin_create(
    const char* backend) {
  static_assert(std::is_same_v<decltype(&rex_gpu_plugin_create), rex::system::GpuPluginFactory>);
  if (!IsKnownBackend(backend)) return nullptr;
  // The loader takes ownership (it wraps the pointer in a std::unique_ptr).
  return new XenosStandIn();
}
