// The stand-in plug-in's answers to the renderer's operations: it turns its (absent) host
// rendering off and takes the sample provider and the signal gate, which it never calls, since
// it runs no command buffer; it counts no swaps.
#include <gtest/gtest.h>

#include <cstring>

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
  rex::system::GammaRamp ramp{};
  EXPECT_FALSE(system.QueryGammaRamp(&ramp));
  uint32_t table[256] = {};
  uint32_t pwl[128][3] = {};
  EXPECT_FALSE(system.WriteGammaRamp(table, pwl));
}

// The stand-in keeps the title's ramp: the identity at version 0 until the title writes one,
// then what was written, with a new version on every write (the same contents included).
TEST(XenosStandInRendererServices, KeepsTheDisplayGammaRamp) {
  auto system = rex::system::LoadGpuPlugin("xenos", "vulkan");
  ASSERT_NE(system, nullptr);
  rex::system::GammaRamp ramp{};
  ASSERT_TRUE(system->QueryGammaRamp(&ramp));
  EXPECT_EQ(ramp.version, 0u);
  const rex::system::GammaRamp identity = rex::system::DefaultGammaRamp();
  EXPECT_EQ(std::memcmp(&ramp, &identity, sizeof(ramp)), 0);
  uint32_t table[256];
  uint32_t pwl[128][3];
  for (uint32_t i = 0; i < 256; ++i) table[i] = 0x3FFFFFFFu - i;
  for (uint32_t k = 0; k < 128; ++k) pwl[k][0] = pwl[k][1] = pwl[k][2] = k * 7;
  ASSERT_TRUE(system->WriteGammaRamp(table, pwl));
  ASSERT_TRUE(system->QueryGammaRamp(&ramp));
  const uint64_t first = ramp.version;
  EXPECT_NE(first, 0u);
  EXPECT_EQ(std::memcmp(ramp.table, table, sizeof(table)), 0);
  EXPECT_EQ(std::memcmp(ramp.pwl, pwl, sizeof(pwl)), 0);
  ASSERT_TRUE(system->WriteGammaRamp(table, pwl));
  ASSERT_TRUE(system->QueryGammaRamp(&ramp));
  EXPECT_NE(ramp.version, first);
  EXPECT_NE(ramp.version, 0u);
}

// The default ramp is the identity in both forms: the table gives each level back in 10 bits
// and the piecewise-linear entries give each 10-bit input back.
TEST(GammaRamp, DefaultIsTheIdentity) {
  const rex::system::GammaRamp ramp = rex::system::DefaultGammaRamp();
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t e = ramp.table[i];
    const double want = i / 255.0;
    for (uint32_t shift : {0u, 10u, 20u}) {
      EXPECT_NEAR(((e >> shift) & 0x3FF) / 1023.0, want, 0.5 / 1023.0) << i;
    }
  }
  for (uint32_t n = 0; n < 1024; ++n) {
    for (uint32_t c = 0; c < 3; ++c) {
      const uint32_t value = ramp.pwl[n / 8][c];
      const double out = ((value & 0xFFFF) + (n % 8) * (value >> 16) * 0.125) / 65472.0;
      EXPECT_NEAR(out, n / 1023.0, 1e-9) << n;
    }
  }
}

}  // namespace
