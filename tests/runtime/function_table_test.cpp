/*
 * Checks that the table of host functions matches what generated guest code expects when it makes
 * an indirect call. The table lies in guest memory right after the image, and the fast path reads
 * a slot there without asking the table object. An empty slot or a target out of reach goes to the
 * resolver, which uses the active table and falls back to a stub that returns 0. The table must
 * therefore be initialized before it is made active, and taken out of use before it is destroyed.
 * A last test covers the handler for memory-mapped registers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/runtime/function_table.h"
#include "platform/runtime/memory.h"
#include "runtime_fixture.h"

namespace {

// The title's layout: code 0x820E0000 + 0x7151F4, image 0x82000000 + 0xE70000.
constexpr uint32_t kTitleCodeBase = 0x820E0000u;
// The code ends at 0x827F51F4. The fast path's limit below is this size plus 0xFFFF, so it accepts
// targets up to 64 KB past that end.
constexpr uint32_t kTitleCodeSize = 0x007151F4u;
// The generated code's fast path: the slot is read when (t - code base) & ~3 <= this.
constexpr uint32_t kFastPathLimit = 0x7251F3u;

// The two functions leave different values in r3, which shows which one was called.
void FunctionA(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 0xA; }
void FunctionB(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 0xB; }

PPCFuncMapping g_title_mappings[] = {
    {0x820E0010u, &FunctionA}, {0x827F4D60u, &FunctionB}, {0, nullptr}};

PPCImageInfo TitleImage() {
  PPCImageInfo image{};
  image.code_base = kTitleCodeBase;
  image.code_size = kTitleCodeSize;
  image.image_base = 0x82000000u;
  image.image_size = 0x00E70000u;
  image.func_mappings = g_title_mappings;
  return image;
}

// What the generated code does for an indirect call: the fast path, else the resolver.
PPCFunc* GeneratedIndirectCall(PPCContext& ctx, uint8_t* base, uint32_t target) {
  // Unsigned arithmetic lets one comparison reject targets on both sides of the range.
  const uint32_t offset = target - kTitleCodeBase;
  if ((offset & ~3u) <= kFastPathLimit) {
    PPCFunc* slot;
    // An 8-byte host pointer stands for each 4-byte guest instruction, so the offset is doubled:
    // code offset 0x10 reads the slot at 0x20.
    std::memcpy(&slot, base + 0x82E70000ull + 2ull * (offset & ~3u), sizeof(slot));
    if (slot) return slot;
  }
  ctx.indirect_target = target;
  return rex::runtime::ResolveIndirectFunction(ctx, target);
}

class FunctionTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = rex::memory::Memory::Create();
    ASSERT_NE(memory_, nullptr);
  }
  // The active table is a global pointer to a member of this fixture, so it is cleared before the
  // fixture goes away.
  void TearDown() override { rex::runtime::SetActiveFunctionTable(nullptr); }
  std::unique_ptr<rex::memory::Memory> memory_;
  rex::runtime::FunctionTable table_;
};

TEST_F(FunctionTableTest, SlotsLieWhereTheGeneratedCodeReadsThem) {
  ASSERT_TRUE(table_.Initialize(*memory_, TitleImage()));
  // The image's end, 0x82000000 + 0xE70000, is where the generated code has the table's address
  // built in.
  EXPECT_EQ(table_.table_address(), 0x82E70000u);
  PPCFunc* slot;
  std::memcpy(&slot, memory_->TranslateVirtual(0x82E70000u + 2 * (0x820E0010u - kTitleCodeBase)),
              sizeof(slot));
  EXPECT_EQ(slot, &FunctionA);
  std::memcpy(&slot, memory_->TranslateVirtual(0x82E70000u + 2 * (0x827F4D60u - kTitleCodeBase)),
              sizeof(slot));
  EXPECT_EQ(slot, &FunctionB);
  EXPECT_EQ(table_.Lookup(0x820E0010u), &FunctionA);
  EXPECT_EQ(table_.Lookup(0x820E0014u), nullptr);
}

TEST_F(FunctionTableTest, FastPathPastTheCodeEndReadsZeroNotGarbage) {
  // Leave garbage where the table's slack will lie, as other guest data could.
  const uint32_t code_end_slot = 0x82E70000u + 2 * kTitleCodeSize;
  // This must come before Initialize, which has to clear the slots past the code as well as those
  // it fills.
  std::memset(memory_->TranslateVirtual(code_end_slot), 0xCD, 2 * 0x10000);
  ASSERT_TRUE(table_.Initialize(*memory_, TitleImage()));
  // The span is measured in bytes of guest code, not in bytes of the table.
  EXPECT_GE(table_.slot_span(), kFastPathLimit + 1);
  rex::runtime::SetActiveFunctionTable(&table_);

  PPCContext ctx{};
  uint8_t* base = memory_->virtual_membase();
  // Targets the fast path accepts although they lie past the code (0x827F51F4 and up).
  for (uint32_t target : {0x827F51F4u, 0x827F8000u, kTitleCodeBase + kFastPathLimit - 3}) {
    SCOPED_TRACE(target);
    ctx = PPCContext{};
    // A nonzero start value makes the 0 found later proof that the stub wrote r3.
    ctx.r3.u64 = 77;
    PPCFunc* function = GeneratedIndirectCall(ctx, base, target);
    ASSERT_NE(function, nullptr);
    function(ctx, base);
    EXPECT_EQ(ctx.r3.u64, 0u);  // the "no function" stub
    EXPECT_EQ(ctx.indirect_target, target);
  }
  // A real function through the fast path.
  PPCFunc* function = GeneratedIndirectCall(ctx, base, 0x827F4D60u);
  function(ctx, base);
  EXPECT_EQ(ctx.r3.u64, 0xBu);
}

TEST_F(FunctionTableTest, TargetsOutsideTheTableTakeTheResolverAndLogOnce) {
  ASSERT_TRUE(table_.Initialize(*memory_, TitleImage()));
  rex::runtime::SetActiveFunctionTable(&table_);
  auto log = runtime_test::LogCapture::Attach();
  uint8_t* base = memory_->virtual_membase();
  // The same target is called three times because the log must name it once, while the stub has to
  // work each time.
  for (int i = 0; i < 3; ++i) {
    PPCContext ctx{};
    // Below the code base: the offset wraps to a large value.
    PPCFunc* function = GeneratedIndirectCall(ctx, base, 0x82000000u);
    EXPECT_EQ(ctx.indirect_target, 0x82000000u);
    function(ctx, base);
    EXPECT_EQ(ctx.r3.u64, 0u);
  }
  PPCContext ctx{};
  // This target lies above the table. It gets a log line of its own, so the limit of one line
  // applies per target.
  GeneratedIndirectCall(ctx, base, 0x90000000u)(ctx, base);
  runtime_test::LogCapture::Detach(log);
  EXPECT_EQ(log->Count("Indirect call to 82000000"), 1u);
  EXPECT_EQ(log->Count("Indirect call to 90000000"), 1u);
}

TEST_F(FunctionTableTest, ResolverFindsMappedFunctionsAndReplacementsWin) {
  ASSERT_TRUE(table_.Initialize(*memory_, TitleImage()));
  rex::runtime::SetActiveFunctionTable(&table_);
  PPCContext ctx{};
  EXPECT_EQ(rex::runtime::ResolveIndirectFunction(ctx, 0x820E0010u), &FunctionA);
  // Set writes over an existing entry, and the resolver must return the new function from then on.
  EXPECT_TRUE(table_.Set(0x820E0010u, &FunctionB));
  EXPECT_EQ(rex::runtime::ResolveIndirectFunction(ctx, 0x820E0010u), &FunctionB);
  // An address below the code base has no slot, so the set is refused.
  EXPECT_FALSE(table_.Set(0x81000000u, &FunctionA));
}

TEST_F(FunctionTableTest, TableThatWouldReachThePhysicalRangesIsRefused) {
  PPCImageInfo image = TitleImage();
  // The table would start at 0x9FF80000 and need 2 * 0x7151F4 = 0xE2A3E8 bytes for the code alone,
  // which takes it past 0xA0000000.
  image.image_base = 0x9FF00000u;
  image.image_size = 0x80000u;
  EXPECT_FALSE(table_.Initialize(*memory_, image));
}

TEST(MmioTest, UnhandledAccessesReadZeroAndHandledRangesAreCalled) {
  auto* mmio = rex::runtime::MMIOHandler::global_handler();
  ASSERT_NE(mmio, nullptr);
  // The nonzero start shows that a load without a handler still writes 0, although it returns
  // false.
  uint32_t value = 123;
  EXPECT_FALSE(mmio->CheckLoad(0x7F001000u, &value));
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(mmio->CheckStore(0x7F001000u, 5));
  uint32_t stored = 0;
  // The load callback is given the full guest address and not an offset, so it masks 0x7FC80010
  // down to 0x10 itself.
  mmio->RegisterRange(
      0x7FC80000u, 0x10000, [](uint32_t address) { return address & 0xFFFF; },
      [&](uint32_t, uint32_t v) { stored = v; });
  EXPECT_TRUE(mmio->CheckLoad(0x7FC80010u, &value));
  EXPECT_EQ(value, 0x10u);
  EXPECT_TRUE(mmio->CheckStore(0x7FC80020u, 99));
  EXPECT_EQ(stored, 99u);
}

}  // namespace
