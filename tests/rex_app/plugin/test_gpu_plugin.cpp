// A GPU plug-in for the tests: presentation set-up succeeds, the presenter and the immediate
// drawer draw nothing. Its status on presentation set-up comes from REX_TEST_GPU_SETUP_STATUS
// (hexadecimal), so a test can make the set-up fail.
#include <cstdlib>
#include <memory>

#include "platform/runtime/gpu_plugin.h"
#include "platform/runtime/graphics_system.h"
#include "platform/runtime/presenter.h"

namespace {

class TestProvider final : public rex::ui::GraphicsProvider {
 public:
  std::unique_ptr<rex::ui::ImmediateDrawer> CreateImmediateDrawer() override {
    return std::make_unique<rex::ui::ImmediateDrawer>();
  }
};

class TestGraphicsSystem final : public rex::system::IGraphicsSystem {
 public:
  uint32_t SetupPresentation(rex::ui::WindowedAppContext&) override {
    const char* status = std::getenv("REX_TEST_GPU_SETUP_STATUS");
    return status ? static_cast<uint32_t>(std::strtoul(status, nullptr, 16)) : 0;
  }
  rex::ui::GraphicsProvider* provider() const override { return &provider_; }
  rex::ui::Presenter* presenter() const override { return &presenter_; }

 private:
  mutable TestProvider provider_;
  mutable rex::ui::Presenter presenter_;
};

}  // namespace

extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#else
    __attribute__((visibility("default")))
#endif
        rex::system::IGraphicsSystem* rex_gpu_plugin_create(const char* backend) {
  (void)backend;
  return new TestGraphicsSystem();
}
