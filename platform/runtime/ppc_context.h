#pragma once
// The guest register context that generated code, host hooks and the runtime exchange by
// reference, in place of the SDK runtime's PPCContext: a binary interface of 2,640 bytes.

#include <cstddef>
#include <cstdint>

// One 64-bit general or floating-point register, viewed as the widths the generated code uses.
// The host is little-endian, so the 32-bit views are the register's low half.
union PPCRegister {
  uint64_t u64;
  int64_t s64;
  uint32_t u32;
  int32_t s32;
  uint16_t u16;
  int16_t s16;
  uint8_t u8;
  int8_t s8;
  double f64;
  float f32;
};
static_assert(sizeof(PPCRegister) == 8);

// One 128-bit vector register. It holds the guest's 16 bytes in reverse order: guest byte 0 is
// u8[15], so the guest's first word is u32[3].
union alignas(16) PPCVRegister {
  uint8_t u8[16];
  int8_t s8[16];
  uint16_t u16[8];
  int16_t s16[8];
  uint32_t u32[4];
  int32_t s32[4];
  uint64_t u64[2];
  int64_t s64[2];
  float f32[4];
  double f64[2];
};
static_assert(sizeof(PPCVRegister) == 16);

#define LARKMOOR_PPC_V8(b) \
  PPCVRegister v##b##0, v##b##1, v##b##2, v##b##3, v##b##4, v##b##5, v##b##6, v##b##7

struct alignas(16) PPCContext {
  PPCRegister r3;  // first argument and result
  PPCRegister r0;
  PPCRegister r1;  // guest stack pointer
  PPCRegister r2;
  PPCRegister r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17, r18, r19, r20, r21,
      r22, r23, r24, r25, r26, r27, r28, r29, r30, r31;  // r13: the thread block address
  uint64_t lr;                                           // guest return address
  uint64_t ctr;                                          // special registers, copied only
  uint64_t xer;
  uint64_t reserved_spr;
  uint32_t msr;              // only bits 0x8000 and 0x20 are changed by generated code
  uint8_t cr[32];            // condition fields live in host locals; copied only
  uint32_t fpscr;            // the MXCSR image last loaded by the generated code
  uint8_t spare_bytes[4];    // copied only
  uint32_t indirect_target;  // guest target of the indirect call being resolved
  PPCRegister f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18,
      f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31;
  PPCVRegister v0, v1, v2, v3, v4, v5, v6, v7, v8, v9;
  LARKMOOR_PPC_V8(1);
  PPCVRegister v18, v19;
  LARKMOOR_PPC_V8(2);
  PPCVRegister v28, v29;
  LARKMOOR_PPC_V8(3);
  PPCVRegister v38, v39;
  LARKMOOR_PPC_V8(4);
  PPCVRegister v48, v49;
  LARKMOOR_PPC_V8(5);
  PPCVRegister v58, v59;
  LARKMOOR_PPC_V8(6);
  PPCVRegister v68, v69;
  LARKMOOR_PPC_V8(7);
  PPCVRegister v78, v79;
  LARKMOOR_PPC_V8(8);
  PPCVRegister v88, v89;
  LARKMOOR_PPC_V8(9);
  PPCVRegister v98, v99;
  LARKMOOR_PPC_V8(10);
  PPCVRegister v108, v109;
  LARKMOOR_PPC_V8(11);
  PPCVRegister v118, v119;
  LARKMOOR_PPC_V8(12);

  // General register n (0..31) by number, for host code that is given a register index.
  PPCRegister& gpr(int n) {
    // r3 comes first, then r0, r1, r2, then r4 onwards.
    const size_t slot = n == 3 ? 0 : n < 3 ? static_cast<size_t>(n) + 1 : static_cast<size_t>(n);
    return (&r3)[slot];
  }
  PPCRegister& fpr(int n) { return (&f0)[n]; }
  PPCVRegister& vr(int n) { return (&v0)[n]; }
};

#undef LARKMOOR_PPC_V8

static_assert(sizeof(PPCContext) == 2640);
static_assert(alignof(PPCContext) == 16);
static_assert(offsetof(PPCContext, r3) == 0);
static_assert(offsetof(PPCContext, r0) == 8);
static_assert(offsetof(PPCContext, r1) == 16);
static_assert(offsetof(PPCContext, r2) == 24);
static_assert(offsetof(PPCContext, r4) == 32);
static_assert(offsetof(PPCContext, r13) == 104);
static_assert(offsetof(PPCContext, r31) == 248);
static_assert(offsetof(PPCContext, lr) == 256);
static_assert(offsetof(PPCContext, msr) == 288);
static_assert(offsetof(PPCContext, cr) == 292);
static_assert(offsetof(PPCContext, fpscr) == 324);
static_assert(offsetof(PPCContext, indirect_target) == 332);
static_assert(offsetof(PPCContext, f0) == 336);
static_assert(offsetof(PPCContext, v0) == 592);
static_assert(offsetof(PPCContext, v127) == 592 + 16 * 127);

// The one form of every generated function, host replacement and runtime export.
using PPCFunc = void(PPCContext& ctx, uint8_t* base);
