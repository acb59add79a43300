// The stand-in plug-in loads through the runtime's real loader from beside the program.
#include <gtest/gtest.h>

#include "platform/runtime/gpu_plugin.h"
#include "platform/runtime/graphics_system.h"
#include "platform/runtime/presenter.h"
#include "platform/runtime/windowed_app.h"

namespace {

// It has a presenter and makes immediate drawers for it, so the SDK's overlays get drawn.
TEST(XenosStandIn, LoadsForEveryBackendWithAPresenterAndImmediateDrawers) {
  for (const char* backend : {"any", "vulkan", "d3d12"}) {
    auto system = rex::system::LoadGpuPlugin("xenos", backend);
    ASSERT_NE(system, nullptr) << backend;
    EXPECT_NE(system->presenter(), nullptr);
    ASSERT_NE(system->provider(), nullptr);
    // Without a window it draws nothing, and a frame handed to it is ignored.
    auto drawer = system->provider()->CreateImmediateDrawer();
    ASSERT_NE(drawer, nullptr);
    drawer->SetPresenter(system->presenter());
    drawer->DrawImGui(nullptr);
  }
}

TEST(XenosStandIn, RefusesAnUnknownBackend) {
  EXPECT_EQ(rex::system::LoadGpuPlugin("xenos", "metal"), nullptr);
}

TEST(XenosStandIn, OtherNamesStayAbsent) {
  EXPECT_EQ(rex::system::LoadGpuPlugin("xenosrd", "any"), nullptr);
}

}  // namespace
