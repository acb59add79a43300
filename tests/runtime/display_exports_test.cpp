// The title's write of its display gamma ramp through the kernel export: the big-endian guest
// record reaches the graphics system, which keeps it with a new version.
#include <gtest/gtest.h>

#include "platform/runtime/exports.h"
#include "platform/runtime/graphics_system.h"
#include "platform/runtime/kernel_state.h"
#include "runtime_fixture.h"

namespace {

using namespace rex::system;

// Passes ramp reads and writes to a holder that it does not own. The runtime takes ownership of
// this object, so the test keeps the holder to look at the result. The presentation methods are
// stubs that these tests do not rely on.
class RampSystem final : public IGraphicsSystem {
 public:
  explicit RampSystem(GammaRampHolder* holder) : holder_(holder) {}
  uint32_t SetupPresentation(rex::ui::WindowedAppContext&) override { return 0; }
  rex::ui::GraphicsProvider* provider() const override { return nullptr; }
  rex::ui::Presenter* presenter() const override { return nullptr; }
  bool QueryGammaRamp(GammaRamp* ramp) override {
    holder_->Read(ramp);
    return true;
  }
  bool WriteGammaRamp(const uint32_t (&table)[256], const uint32_t (&pwl)[128][3]) override {
    holder_->Write(table, pwl);
    return true;
  }

 private:
  GammaRampHolder* holder_;
};

void NoOp(PPCContext&, uint8_t*) {}
// The entry with a null function ends the list.
PPCFuncMapping g_mappings[] = {{runtime_test::kCodeBase, &NoOp}, {0, nullptr}};

class DisplayExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = std::make_unique<rex::Runtime>("", "", "", "", "");
    image_ = runtime_test::MakeImage(g_mappings);
    rex::RuntimeConfig config;
    config.graphics_system = std::make_unique<RampSystem>(&holder_);
    ASSERT_EQ(runtime_->Setup(image_, std::move(config)), 0u);
  }
  // Ends the runtime, and with it the graphics system, while the holder it points to still exists.
  void TearDown() override { runtime_.reset(); }

  GammaRampHolder holder_;
  PPCImageInfo image_{};
  std::unique_ptr<rex::Runtime> runtime_;
};

TEST_F(DisplayExportsTest, TheGuestRampReachesTheGraphicsSystemWithANewVersion) {
  rex::memory::Memory* memory = runtime_->memory();
  // The record is 256 table words followed by 128 * 3 curve words: 1024 + 1536 = 2560 bytes.
  const uint32_t address = memory->SystemHeapAlloc(2560);
  ASSERT_NE(address, 0u);
  // Each entry carries its index twice, so a shifted or swapped entry shows: entry 3 is 0x300003.
  for (uint32_t i = 0; i < 256; ++i) memory->Store<uint32_t>(address + i * 4, 0x100000u * i + i);
  for (uint32_t w = 0; w < 384; ++w) memory->Store<uint32_t>(address + 1024 + w * 4, 0xA0000u + w);
  PPCContext ctx{};
  // The export takes its argument in r3 and leaves its status there, so r3 has to be loaded again
  // before another call.
  ctx.r3.u64 = address;
  __imp__VdSetDisplayGammaRamp(ctx, memory->virtual_membase());
  EXPECT_EQ(ctx.r3.u32, X_STATUS_SUCCESS);
  GammaRamp ramp{};
  holder_.Read(&ramp);
  EXPECT_NE(ramp.version, 0u);
  EXPECT_EQ(ramp.table[0], 0u);
  EXPECT_EQ(ramp.table[3], 0x300003u);
  EXPECT_EQ(ramp.table[255], 0xFF000FFu);
  EXPECT_EQ(ramp.pwl[0][0], 0xA0000u);
  // Curve words are numbered three to a point, so point 1, component 2 is word 1 * 3 + 2 = 5.
  EXPECT_EQ(ramp.pwl[1][2], 0xA0005u);  // red, green, blue in guest order
  EXPECT_EQ(ramp.pwl[127][2], 0xA0000u + 383);
  const uint64_t first = ramp.version;
  // A cleared context has 0 in r3, which is the null record.
  ctx = PPCContext{};
  __imp__VdSetDisplayGammaRamp(ctx, memory->virtual_membase());
  EXPECT_EQ(ctx.r3.u32, X_STATUS_INVALID_PARAMETER);  // a null record changes nothing
  holder_.Read(&ramp);
  EXPECT_EQ(ramp.version, first);
  ctx.r3.u64 = address;
  __imp__VdSetDisplayGammaRamp(ctx, memory->virtual_membase());
  holder_.Read(&ramp);
  // The record is the same as before, so the version marks each accepted write and not a change of
  // content.
  EXPECT_NE(ramp.version, first);
  memory->SystemHeapFree(address);
}

}  // namespace
