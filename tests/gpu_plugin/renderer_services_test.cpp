// The stand-in plug-in's answers to the renderer's operations: it turns its (absent) host
// rendering off and takes the sample provider and the signal gate, which it never calls, since
// it runs no command buffer; it counts no swaps.
#include <gtest/gtest.h>

#include "platform/runtime/gpu_plugin.h"
#include "platform/runtime/graphics_system.h"

namespace {

TEST(XenosStandInRendererServices, TakesWhatItCanAndRefusesSwapCounting) {
  auto system = rex::system::LoadGpuPlugin("xenos", "vulkan");
  ASSERT_NE(system, nullptr);
  EXPECT_TRUE(system->TurnOffHostRendering());
  bool called = false;
  EXPECT_TRUE(system->InstallOcclusionSampleProvider([&](uint32_t, uint64_t* count) {
    called = true;
    *count = 0;
    return false;
  }));
  EXPECT_TRUE(system->InstallSignalGate({}));  // an empty gate only asks whether there is one
  EXPECT_TRUE(system->InstallSignalGate([&] { called = true; }));
  uint64_t queued = 7;
  uint64_t executed = 7;
  EXPECT_FALSE(system->ReadSwapCounters(&queued, &executed));
  EXPECT_FALSE(system->InstallSwapCallback([&](uint64_t) { called = true; }));
  EXPECT_FALSE(called);
}

// A graphics system that implements none of them answers false to each.
class Plain : public rex::system::IGraphicsSystem {
 public:
  uint32_t SetupPresentation(rex::ui::WindowedAppContext&) override { return 0; }
  rex::ui::GraphicsProvider* provider() const override { return nullptr; }
  rex::ui::Presenter* presenter() const override { return nullptr; }
};

TEST(XenosStandInRendererServices, ASystemWithoutThemAnswersFalse) {
  Plain system;
  uint64_t queued = 0;
  uint64_t executed = 0;
  EXPECT_FALSE(system.TurnOffHostRendering());
  EXPECT_FALSE(system.InstallOcclusionSampleProvider({}));
  EXPECT_FALSE(system.InstallSignalGate({}));
  EXPECT_FALSE(system.ReadSwapCounters(&queued, &executed));
  EXPECT_FALSE(system.InstallSwapCallback({}));
}

}  // namespace
