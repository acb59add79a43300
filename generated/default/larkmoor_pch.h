#pragma once
// The common header of the generated guest code: the guest function form, guest memory access
// by the address rule with big-endian values, direct and indirect calls, fences, the time base,
// memory-mapped registers and the interrupt-off regions on the global critical region. The
// title hooks' helpers (traps, guest setjmp and longjmp) are added beside these.

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "generated/default/larkmoor_config.h"
#include "generated/default/larkmoor_guest.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/critical_region.h"
#include "platform/runtime/exports.h"
#include "platform/runtime/function_table.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/ppc_context.h"

#define PPC_FUNC(x) void x(PPCContext& __restrict ctx, uint8_t* base)
#define PPC_FUNC_IMPL(x) PPC_FUNC(x)
#define PPC_EXTERN_FUNC(x) extern PPC_FUNC(x)

// The address rule and big-endian values are the runtime's (floats as their bit patterns).
inline uint64_t ppc_host_offset(uint32_t address) { return rex::memory::HostOffsetOf(address); }

template <typename T>
inline T ppc_byte_swap(T value) {
  return rex::memory::byte_swap(value);
}

template <typename T>
inline T ppc_load(const uint8_t* base, uint32_t address) {
  T value;
  std::memcpy(&value, base + ppc_host_offset(address), sizeof(T));
  return ppc_byte_swap(value);
}

template <typename T>
inline void ppc_store(uint8_t* base, uint32_t address, T value) {
  value = ppc_byte_swap(value);
  std::memcpy(base + ppc_host_offset(address), &value, sizeof(T));
}

#define PPC_LOAD_U8(x) ppc_load<uint8_t>(base, uint32_t(x))
#define PPC_LOAD_U16(x) ppc_load<uint16_t>(base, uint32_t(x))
#define PPC_LOAD_U32(x) ppc_load<uint32_t>(base, uint32_t(x))
#define PPC_LOAD_U64(x) ppc_load<uint64_t>(base, uint32_t(x))
#define PPC_STORE_U8(x, v) ppc_store<uint8_t>(base, uint32_t(x), uint8_t(v))
#define PPC_STORE_U16(x, v) ppc_store<uint16_t>(base, uint32_t(x), uint16_t(v))
#define PPC_STORE_U32(x, v) ppc_store<uint32_t>(base, uint32_t(x), uint32_t(v))
#define PPC_STORE_U64(x, v) ppc_store<uint64_t>(base, uint32_t(x), uint64_t(v))

// bl: the return address goes into lr, then a plain host call.
#define PPC_CALL_FUNC(x, return_address) \
  do {                                   \
    ctx.lr = (return_address);           \
    x(ctx, base);                        \
  } while (0)

// bctrl: the function table's slot when the target lies in its range, else the resolver.
inline void ppc_call_indirect(PPCContext& ctx, uint8_t* base, uint32_t target) {
  const uint32_t offset = target - PPC_CODE_BASE;
  if ((offset & ~3u) <= PPC_INDIRECT_FAST_PATH_LIMIT) {
    PPCFunc* function;
    std::memcpy(&function, base + uint64_t{PPC_FUNC_TABLE_ADDRESS} + 2ull * (offset & ~3u),
                sizeof(function));
    if (function) {
      function(ctx, base);
      return;
    }
  }
  ctx.indirect_target = target;
  rex::runtime::ResolveIndirectFunction(ctx, target)(ctx, base);
}
#define PPC_CALL_INDIRECT_FUNC(target) ppc_call_indirect(ctx, base, uint32_t(target))

// sync, lwsync, eieio.
#define PPC_MEMORY_FENCE() std::atomic_thread_fence(std::memory_order_seq_cst)
// mftb.
#define PPC_QUERY_TIMEBASE() rex::chrono::Clock::QueryGuestTickCount()

// Memory-mapped registers (0x7F000000..0x7FFFFFFF).
inline bool ppc_is_mmio(uint32_t address) { return static_cast<int32_t>(address) >= 0x7F000000; }
inline uint32_t ppc_mmio_load_u32(uint32_t address) {
  uint32_t value = 0;
  rex::runtime::MMIOHandler::global_handler()->CheckLoad(address, &value);
  return value;
}
inline void ppc_mmio_store_u32(uint32_t address, uint32_t value) {
  rex::runtime::MMIOHandler::global_handler()->CheckStore(address, value);
}

// Interrupt-off regions: how many are open, process-wide.
inline std::atomic<int32_t> ppc_critical_region_depth{0};

// mfmsr: 0x8000 (interrupts on) when no region is open; waits for a region another thread
// holds.
inline uint64_t ppc_mfmsr() {
  std::lock_guard lock(rex::thread::global_critical_region::mutex());
  return ppc_critical_region_depth.load() == 0 ? 0x8000u : 0u;
}
// mtmsrd rS, 1 with rS = r13: opens a region.
inline void ppc_mtmsrd_enter(PPCContext& ctx, uint64_t rs) {
  ctx.msr = (ctx.msr & ~0x8020u) | (static_cast<uint32_t>(rs) & 0x8020u);
  rex::thread::global_critical_region::mutex().lock();
  ppc_critical_region_depth.fetch_add(1);
}
// mtmsrd rS, 1 with any other register: closes one.
inline void ppc_mtmsrd_leave(PPCContext& ctx, uint64_t rs) {
  ctx.msr = (ctx.msr & ~0x8020u) | (static_cast<uint32_t>(rs) & 0x8020u);
  ppc_critical_region_depth.fetch_sub(1);
  rex::thread::global_critical_region::mutex().unlock();
}
