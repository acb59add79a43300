/*
 * Pins the memory layout of PPCContext: access by register number must reach the same storage as
 * the named fields, at fixed byte offsets. It also checks how the narrower views overlap the wide
 * registers.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/runtime/ppc_context.h"
#include "platform/runtime/ppc_image_info.h"

namespace {

size_t OffsetIn(const PPCContext& ctx, const void* field) {
  return static_cast<size_t>(static_cast<const uint8_t*>(field) -
                             reinterpret_cast<const uint8_t*>(&ctx));
}

TEST(PPCContextTest, RegistersByNumberAreTheNamedFieldsAtTheirOffsets) {
  PPCContext ctx{};
  EXPECT_EQ(&ctx.gpr(3), &ctx.r3);
  EXPECT_EQ(&ctx.gpr(0), &ctx.r0);
  EXPECT_EQ(&ctx.gpr(1), &ctx.r1);
  EXPECT_EQ(&ctx.gpr(2), &ctx.r2);
  EXPECT_EQ(&ctx.gpr(4), &ctx.r4);
  EXPECT_EQ(&ctx.gpr(13), &ctx.r13);
  EXPECT_EQ(&ctx.gpr(31), &ctx.r31);
  // r4 to r31 lie in order, 8 bytes each: r4 is at 32 and r31 at 32 + 8 * 27 = 248.
  for (int n = 4; n < 32; ++n) EXPECT_EQ(OffsetIn(ctx, &ctx.gpr(n)), 32u + 8u * (n - 4)) << n;
  for (int n = 0; n < 32; ++n) EXPECT_EQ(OffsetIn(ctx, &ctx.fpr(n)), 336u + 8u * n) << n;
  for (int n = 0; n < 128; ++n) EXPECT_EQ(OffsetIn(ctx, &ctx.vr(n)), 592u + 16u * n) << n;
  EXPECT_EQ(&ctx.vr(57), &ctx.v57);
  EXPECT_EQ(&ctx.vr(127), &ctx.v127);
  EXPECT_EQ(&ctx.fpr(31), &ctx.f31);
}

TEST(PPCContextTest, ThirtyTwoBitViewsAreTheLowHalf) {
  PPCContext ctx{};
  ctx.r3.u64 = 0xFFFFFFFF80000001ull;
  EXPECT_EQ(ctx.r3.u32, 0x80000001u);
  EXPECT_EQ(ctx.r3.s32, static_cast<int32_t>(0x80000001u));
  // Word 3 covers bytes 12 to 15, and on a little-endian host its top byte, 0x11, is the last,
  // byte 15.
  ctx.v0.u32[3] = 0x11223344u;  // the guest's first word
  EXPECT_EQ(ctx.v0.u8[15], 0x11);
}

}  // namespace
