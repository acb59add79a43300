// The contract between the generated code, the host hooks and the runtime: register context
// and image layouts, the guest memory rule, reservations, interrupt-off regions, floating-point
// modes and indirect calls, driven over real guest memory and the runtime's function table.

#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "generated/default/larkmoor_pch.h"
#include "platform/runtime/function_table.h"
#include "src/image_info.h"
#include "tests/main/guest_fixture.h"

namespace {

using larkmoor_test::GuestEnvironment;
using larkmoor_test::MakeContext;

// The layouts are a binary interface with the generated code and the runtime.
static_assert(sizeof(PPCContext) == 2640 && alignof(PPCContext) == 16);
static_assert(offsetof(PPCContext, r3) == 0 && offsetof(PPCContext, r0) == 8);
static_assert(offsetof(PPCContext, r1) == 16 && offsetof(PPCContext, r2) == 24);
static_assert(offsetof(PPCContext, r4) == 32 && offsetof(PPCContext, r13) == 104);
static_assert(offsetof(PPCContext, r31) == 32 + 8 * (31 - 4));
static_assert(offsetof(PPCContext, lr) == 256 && offsetof(PPCContext, ctr) == 264);
static_assert(offsetof(PPCContext, xer) == 272 && offsetof(PPCContext, reserved_spr) == 280);
static_assert(offsetof(PPCContext, msr) == 288 && offsetof(PPCContext, cr) == 292);
static_assert(offsetof(PPCContext, fpscr) == 324 && offsetof(PPCContext, spare_bytes) == 328);
static_assert(offsetof(PPCContext, indirect_target) == 332);
static_assert(offsetof(PPCContext, f0) == 336 && offsetof(PPCContext, f31) == 336 + 8 * 31);
static_assert(offsetof(PPCContext, v0) == 592 && offsetof(PPCContext, v127) == 592 + 16 * 127);
static_assert(sizeof(PPCImageInfo) == 56 && sizeof(PPCFuncMapping) == 16);
static_assert(offsetof(PPCImageInfo, code_base) == 0 && offsetof(PPCImageInfo, code_size) == 4);
static_assert(offsetof(PPCImageInfo, image_base) == 8 && offsetof(PPCImageInfo, image_size) == 12);
static_assert(offsetof(PPCImageInfo, func_mappings) == 16);
static_assert(offsetof(PPCImageInfo, uses_crt_heap) == 24);
static_assert(offsetof(PPCImageInfo, kernel_init) == 32);
static_assert(offsetof(PPCImageInfo, switches) == 40 && offsetof(PPCImageInfo, reserved1) == 48);

TEST(Contract, RegisterAccessorsFollowTheLayout) {
  auto ctx = MakeContext();
  for (int n = 0; n < 32; ++n) ctx->gpr(n).u64 = 0x1000 + n;
  EXPECT_EQ(ctx->r3.u64, 0x1003u);
  EXPECT_EQ(ctx->r0.u64, 0x1000u);
  EXPECT_EQ(ctx->r2.u64, 0x1002u);
  EXPECT_EQ(ctx->r4.u64, 0x1004u);
  EXPECT_EQ(ctx->r31.u64, 0x101Fu);
  ctx->r5.u64 = 0xFFFFFFFF80000001ull;
  EXPECT_EQ(ctx->r5.u32, 0x80000001u);  // 32-bit views are the low half
  EXPECT_EQ(ctx->r5.s32, static_cast<int32_t>(0x80000001u));
}

TEST(Contract, AddressRuleAddsAPageFromTheTopRange) {
  GuestEnvironment env;
  uint8_t* base = env.base();
  EXPECT_EQ((base + ppc_host_offset(0xDFFFFFFFu)), base + 0xDFFFFFFFull);
  EXPECT_EQ((base + ppc_host_offset(0xE0000000u)), base + 0xE0001000ull);
  EXPECT_EQ((base + ppc_host_offset(0xFFFFFFFFu)), base + 0x100000FFFull);
  EXPECT_EQ((base + ppc_host_offset(0x82000000u)), env.memory().TranslateVirtual(0x82000000u));
}

TEST(Contract, GuestDataIsBigEndian) {
  GuestEnvironment env;
  uint8_t* base = env.base();
  ppc_store<uint32_t>(base, 0x82A00000, 0x12345678u);
  const uint8_t* host = (base + ppc_host_offset(0x82A00000));
  EXPECT_EQ(host[0], 0x12);
  EXPECT_EQ(host[1], 0x34);
  EXPECT_EQ(host[2], 0x56);
  EXPECT_EQ(host[3], 0x78);
  EXPECT_EQ(ppc_load<uint16_t>(base, 0x82A00002), 0x5678u);
  // Floating-point values travel as their bit patterns.
  ppc_store<uint64_t>(base, 0x82A00010, std::bit_cast<uint64_t>(1.5));
  EXPECT_EQ(host[0x10], 0x3F);  // 1.5 is 0x3FF8000000000000
  EXPECT_EQ(host[0x11], 0xF8);
  EXPECT_EQ(std::bit_cast<double>(ppc_load<uint64_t>(base, 0x82A00010)), 1.5);
  ppc_store<uint32_t>(base, 0x82A00020, std::bit_cast<uint32_t>(-2.0f));
  EXPECT_EQ(host[0x20], 0xC0);
  EXPECT_EQ(std::bit_cast<float>(ppc_load<uint32_t>(base, 0x82A00020)), -2.0f);
}

TEST(Contract, VectorsHoldTheGuestBytesReversed) {
  GuestEnvironment env;
  uint8_t* base = env.base();
  uint8_t* host = (base + ppc_host_offset(0x82A00100));
  for (int i = 0; i < 16; ++i) host[i] = static_cast<uint8_t>(i);
  // The low four address bits are ignored.
  const PPCVRegister v = ppc_load_vector(base, 0x82A0010B);
  EXPECT_EQ(v.u8[15], 0);  // guest byte 0 in the highest byte
  EXPECT_EQ(v.u8[0], 15);
  EXPECT_EQ(v.u32[3], 0x00010203u);  // the guest's first word
  ppc_store_vector(base, 0x82A00200, v);
  EXPECT_EQ(std::memcmp((base + ppc_host_offset(0x82A00200)), host, 16), 0);
}

// lwarx / stwcx. loops from several threads must not lose an increment.
TEST(Contract, ReservationsAreCompareAndSwap) {
  GuestEnvironment env;
  uint8_t* base = env.base();
  constexpr uint32_t kWord = 0x82A00300;
  ppc_store<uint32_t>(base, kWord, 0);
  EXPECT_FALSE(ppc_store_conditional_u32(base, kWord, 5, 6));  // stale reservation fails
  EXPECT_EQ(ppc_load<uint32_t>(base, kWord), 0u);

  constexpr int kThreads = 4;
  constexpr int kIncrements = 20000;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        for (;;) {
          const uint32_t seen = ppc_load_reserved_u32(base, kWord);  // lwarx
          if (ppc_store_conditional_u32(base, kWord, seen, seen + 1)) break;
          failures.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ppc_load<uint32_t>(base, kWord), uint32_t{kThreads * kIncrements});

  ppc_store<uint64_t>(base, 0x82A00308, 0x1122334455667788ull);
  EXPECT_EQ(ppc_load_reserved_u64(base, 0x82A00308), 0x1122334455667788ull);
  EXPECT_TRUE(ppc_store_conditional_u64(base, 0x82A00308, 0x1122334455667788ull, 7));
  EXPECT_FALSE(ppc_store_conditional_u64(base, 0x82A00308, 0x1122334455667788ull, 8));
  EXPECT_EQ(ppc_load<uint64_t>(base, 0x82A00308), 7u);
}

TEST(Contract, InterruptOffRegionsNestAndBlockOtherThreads) {
  auto ctx = MakeContext();
  EXPECT_EQ(ppc_mfmsr(), 0x8000u);
  ctx->msr = 0xFFFF0000u;
  ppc_mtmsrd_enter(*ctx, 0x0000u);  // open
  EXPECT_EQ(ctx->msr, 0xFFFF0000u & ~0x8020u);
  EXPECT_EQ(ppc_mfmsr(), 0u);
  ppc_mtmsrd_enter(*ctx, 0x8020u);  // nested on the same thread
  EXPECT_EQ(ctx->msr & 0x8020u, 0x8020u);
  ppc_mtmsrd_leave(*ctx, 0x8000u);
  EXPECT_EQ(ppc_mfmsr(), 0u);

  // Another thread's mfmsr waits for the region to close, then reads 0x8000.
  std::atomic<bool> closed{false};
  auto reader = std::async(std::launch::async, [&] {
    const uint64_t msr = ppc_mfmsr();
    return std::make_pair(msr, closed.load());
  });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  closed = true;
  ppc_mtmsrd_leave(*ctx, 0x8000u);  // close the outer region
  const auto [msr, after_close] = reader.get();
  EXPECT_EQ(msr, 0x8000u);
  EXPECT_TRUE(after_close);
  EXPECT_EQ(ppc_critical_region_depth.load(), 0);
}

TEST(Contract, RegionsFromTwoThreadsSerialise) {
  GuestEnvironment env;
  uint8_t* base = env.base();
  constexpr uint32_t kWord = 0x82A00400;
  ppc_store<uint32_t>(base, kWord, 0);
  auto worker = [&] {
    auto ctx = MakeContext();
    for (int i = 0; i < 5000; ++i) {
      ppc_mtmsrd_enter(*ctx, ctx->r13.u64);
      // A plain read-modify-write is safe inside the region.
      ppc_store<uint32_t>(base, kWord, ppc_load<uint32_t>(base, kWord) + 1);
      ppc_mtmsrd_leave(*ctx, 0x8000u);
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(ppc_load<uint32_t>(base, kWord), 10000u);
}

TEST(Contract, FloatingPointModesShareOneMxcsr) {
  const uint32_t saved = ppc_read_mxcsr();
  auto ctx = MakeContext();
  ppc_write_mxcsr((saved & ~0x6000u) | 0x4000u);  // round down, to see it kept
  ctx->fpscr = 0;
  ppc_enter_vector_fp_mode(*ctx);
  EXPECT_EQ(ppc_read_mxcsr() & 0x8040u, 0x8040u);
  EXPECT_EQ(ppc_read_mxcsr() & 0x1F80u, 0x1F80u);
  EXPECT_EQ(ctx->fpscr, ppc_read_mxcsr());
  ppc_enter_scalar_fp_mode(*ctx);  // a scalar run right after a vector one
  EXPECT_EQ(ppc_read_mxcsr() & 0x8040u, 0u);
  EXPECT_EQ(ppc_read_mxcsr() & 0x6000u, 0x4000u);  // rounding unchanged
  EXPECT_EQ(ctx->fpscr, ppc_read_mxcsr());
  // Already in scalar mode: nothing is loaded.
  const uint32_t before = ppc_read_mxcsr();
  ppc_enter_scalar_fp_mode(*ctx);
  EXPECT_EQ(ppc_read_mxcsr(), before);
  ppc_write_mxcsr(saved);
}

void Target(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 0xAA; }

TEST(Contract, IndirectCallsUseTheRuntimesTable) {
  GuestEnvironment env;
  const PPCFuncMapping mappings[] = {{0x820E0010, &Target}, {0, nullptr}};
  const PPCImageInfo image = larkmoor::MakeImageInfo(mappings);
  rex::runtime::FunctionTable table;
  ASSERT_TRUE(table.Initialize(env.memory(), image));
  ASSERT_EQ(table.table_address(), PPC_FUNC_TABLE_ADDRESS);
  uint8_t* base = env.base();
  auto owner = MakeContext();
  PPCContext& ctx = *owner;

  // Fast path: the slot is called as it is, the target slot untouched.
  ctx.indirect_target = 0x1111;
  PPC_CALL_INDIRECT_FUNC(0x820E0010);
  EXPECT_EQ(ctx.r3.u64, 0xAAu);
  EXPECT_EQ(ctx.indirect_target, 0x1111u);

  // An empty slot, a target past the table and targets below the code all go to the
  // resolver, which leaves the target in the context and answers a callable function.
  for (uint32_t target : {0x820E0020u, 0x820E0000u + 0x7251F4u, 0x820DFFFCu, 0x00001000u}) {
    ctx.indirect_target = 0;
    ctx.r3.u64 = 1;
    PPC_CALL_INDIRECT_FUNC(target);
    EXPECT_EQ(ctx.indirect_target, target);
    EXPECT_EQ(ctx.r3.u64, 0u) << std::hex << target;
  }
}

TEST(Contract, DirectCallsSetTheReturnAddress) {
  auto owner = MakeContext();
  PPCContext& ctx = *owner;
  uint8_t* base = nullptr;
  PPC_CALL_FUNC(Target, 0x82100004);
  EXPECT_EQ(ctx.lr, 0x82100004u);
  EXPECT_EQ(ctx.r3.u64, 0xAAu);
}

}  // namespace
