// The stand-in plug-in loads through the runtime's real loader from beside the program.
#include <gtest/gtest.h>

#include "platform/runtime/gpu_plugin.h"
#include "platform/runtime/presenter.h"
#include "platform/runtime/windowed_app.h"

namespace {

TEST(XenosStandIn, LoadsForEveryBackendAndPresentsNothing) {
  for (const char* backend : {"any", "vulkan", "d3d12"}) {
    auto system = rex::system::LoadGpuPlugin("xenos", backend);
    ASSERT_NE(system, nullptr) << backend;
    EXPECT_NE(system->presenter(), nullptr);
    EXPECT_EQ(system->provider(), nullptr);
  }
}

TEST(XenosStandIn, RefusesAnUnknownBackend) {
  EXPECT_EQ(rex::system::LoadGpuPlugin("xenos", "metal"), nullptr);
}

TEST(XenosStandIn, OtherNamesStayAbsent) {
  EXPECT_EQ(rex::system::LoadGpuPlugin("xenosrd", "any"), nullptr);
}

}  // namespace
