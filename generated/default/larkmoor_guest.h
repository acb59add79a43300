#pragma once
// The sequences every generated guest function is made of, as the host and the runtime expect
// them: guest addresses, big-endian loads and stores, vector byte order, reservations, the
// interrupt-off regions, the floating-point modes, the time base and indirect calls. Host code
// written in the guest function form (wrappers, replacements, tests) uses the same helpers.

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

#include "platform/runtime/clock.h"
#include "platform/runtime/critical_region.h"
#include "platform/runtime/function_table.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/ppc_context.h"

// The title's code section and the runtime's guest function table right after the image.
inline constexpr uint32_t kPpcCodeBase = 0x820E0000;
inline constexpr uint32_t kPpcFunctionTable = 0x82E70000;
// Largest code offset (low two bits cleared) whose table slot the fast path reads.
inline constexpr uint32_t kPpcFunctionTableLastOffset = 0x7251F3;

// Open interrupt-off regions, process-wide; changed only with the global mutex held.
inline std::atomic<int32_t> ppc_critical_region_depth{0};

// Host address of a guest address: base + a, plus 0x1000 from 0xE0000000 up.
inline uint8_t* PpcHost(uint8_t* base, uint32_t address) {
  return base + rex::memory::HostOffsetOf(address);
}

template <typename T>
inline T PpcLoad(uint8_t* base, uint32_t address) {
  return rex::memory::load_and_swap<T>(PpcHost(base, address));
}
template <typename T>
inline void PpcStore(uint8_t* base, uint32_t address, T value) {
  rex::memory::store_and_swap<T>(PpcHost(base, address), value);
}

// 128-bit vector load and store: the address's low four bits are cleared and the 16 bytes are
// reversed, so guest byte 0 lands in the register's highest byte.
inline PPCVRegister PpcLoadVector(uint8_t* base, uint32_t address) {
  const uint8_t* host = PpcHost(base, address & ~0xFu);
  PPCVRegister v;
  for (int i = 0; i < 16; ++i) v.u8[i] = host[15 - i];
  return v;
}
inline void PpcStoreVector(uint8_t* base, uint32_t address, const PPCVRegister& v) {
  uint8_t* host = PpcHost(base, address & ~0xFu);
  for (int i = 0; i < 16; ++i) host[15 - i] = v.u8[i];
}

// Reservations: lwarx/ldarx are plain loads; stwcx./stdcx. are compare-and-exchange of the
// guest word against the value the reserving load returned. True (cr0.eq) when stored.
inline bool PpcStoreConditional32(uint8_t* base, uint32_t address, uint32_t reserved,
                                  uint32_t value) {
  auto* word = reinterpret_cast<uint32_t*>(PpcHost(base, address));
  uint32_t expected = rex::memory::byte_swap(reserved);
  return std::atomic_ref<uint32_t>(*word).compare_exchange_strong(
      expected, rex::memory::byte_swap(value), std::memory_order_seq_cst);
}
inline bool PpcStoreConditional64(uint8_t* base, uint32_t address, uint64_t reserved,
                                  uint64_t value) {
  auto* word = reinterpret_cast<uint64_t*>(PpcHost(base, address));
  uint64_t expected = rex::memory::byte_swap(reserved);
  return std::atomic_ref<uint64_t>(*word).compare_exchange_strong(
      expected, rex::memory::byte_swap(value), std::memory_order_seq_cst);
}

// sync, lwsync, eieio.
inline void PpcFence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

// mfmsr: 0x8000 (interrupts on) when no interrupt-off region is open anywhere. Waits for a
// region another thread holds to close.
inline uint64_t PpcMfmsr() {
  std::lock_guard lock(rex::thread::global_critical_region::mutex());
  return ppc_critical_region_depth.load(std::memory_order_relaxed) == 0 ? 0x8000u : 0u;
}

// mtmsrd rS, 1. The register decides, per site: r13 opens a region, any other closes one.
inline void PpcMtmsrd(PPCContext& ctx, uint64_t rs, bool source_is_r13) {
  ctx.msr = (ctx.msr & ~0x8020u) | (static_cast<uint32_t>(rs) & 0x8020u);
  if (source_is_r13) {
    rex::thread::global_critical_region::mutex().lock();
    ppc_critical_region_depth.fetch_add(1, std::memory_order_relaxed);
  } else {
    ppc_critical_region_depth.fetch_sub(1, std::memory_order_relaxed);
    rex::thread::global_critical_region::mutex().unlock();
  }
}

// The floating-point modes. One MXCSR serves scalar and vector code; fpscr remembers the value
// the thread last loaded, and nothing restores it when a guest function returns.
inline uint32_t PpcReadMxcsr() {
#if defined(__x86_64__) || defined(_M_X64)
  return _mm_getcsr();
#else
  return 0;
#endif
}
inline void PpcWriteMxcsr(uint32_t value) {
#if defined(__x86_64__) || defined(_M_X64)
  _mm_setcsr(value);
#else
  (void)value;
#endif
}
// Before scalar code: flush-to-zero and denormals-are-zero off, every exception masked.
inline void PpcEnterScalarFpMode(PPCContext& ctx) {
  if ((ctx.fpscr & 0x8040u) != 0) {
    const uint32_t value = (PpcReadMxcsr() & 0xFFFF603Fu) | 0x1F80u;
    PpcWriteMxcsr(value);
    ctx.fpscr = value;
  }
}
// Before vector code: both on, every exception masked.
inline void PpcEnterVectorFpMode(PPCContext& ctx) {
  if ((~ctx.fpscr & 0x8040u) != 0) {
    const uint32_t value = PpcReadMxcsr() | 0x9FC0u;
    PpcWriteMxcsr(value);
    ctx.fpscr = value;
  }
}

// mftb.
inline uint64_t PpcMftb() { return rex::chrono::Clock::QueryGuestTickCount(); }

// bctrl: the table slot when the target lies in the table and has a function, else the
// runtime's resolver (which always answers a callable function).
inline PPCFunc* PpcLookupIndirect(PPCContext& ctx, uint8_t* base, uint32_t target) {
  const uint32_t offset = target - kPpcCodeBase;
  if ((offset & ~3u) <= kPpcFunctionTableLastOffset) {
    PPCFunc* slot;
    std::memcpy(&slot, PpcHost(base, kPpcFunctionTable) + uint64_t{2} * offset, sizeof(slot));
    if (slot) return slot;
  }
  ctx.indirect_target = target;
  return rex::runtime::ResolveIndirectFunction(ctx, target);
}
inline void PpcCallIndirect(PPCContext& ctx, uint8_t* base, uint32_t target) {
  PpcLookupIndirect(ctx, base, target)(ctx, base);
}

// bl: the return address goes to lr, then an ordinary host call.
inline void PpcCall(PPCFunc* function, PPCContext& ctx, uint8_t* base, uint32_t call_site) {
  ctx.lr = call_site + 4;
  function(ctx, base);
}
