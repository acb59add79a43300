#pragma once
// The generated code's helpers that go with the title hooks, included by larkmoor_pch.h:
// vector byte order, reservations, the floating-point modes, the trap handler and the guest
// setjmp/longjmp. Host code written in the guest function form (wrappers, replacements,
// tests) uses them as the generated code does.

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unordered_map>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/ppc_context.h"

// 128-bit vector load and store: the address's low four bits are cleared and the 16 bytes are
// reversed, so guest byte 0 lands in the register's highest byte.
inline PPCVRegister ppc_load_vector(const uint8_t* base, uint32_t address) {
  const uint8_t* host = base + rex::memory::HostOffsetOf(address & ~0xFu);
  PPCVRegister v;
  for (int i = 0; i < 16; ++i) v.u8[i] = host[15 - i];
  return v;
}
inline void ppc_store_vector(uint8_t* base, uint32_t address, const PPCVRegister& v) {
  uint8_t* host = base + rex::memory::HostOffsetOf(address & ~0xFu);
  for (int i = 0; i < 16; ++i) host[15 - i] = v.u8[i];
}

// Reservations: lwarx and ldarx are plain loads (made relaxed atomic loads here, the same
// instruction on x64, so that the race with another thread's store is a defined one); stwcx.
// and stdcx. are a compare-and-exchange of the guest word against the value the reserving load
// returned. True (cr0.eq) when stored.
inline uint32_t ppc_load_reserved_u32(uint8_t* base, uint32_t address) {
  auto* word = reinterpret_cast<uint32_t*>(base + rex::memory::HostOffsetOf(address));
  return rex::memory::byte_swap(std::atomic_ref<uint32_t>(*word).load(std::memory_order_relaxed));
}
inline uint64_t ppc_load_reserved_u64(uint8_t* base, uint32_t address) {
  auto* word = reinterpret_cast<uint64_t*>(base + rex::memory::HostOffsetOf(address));
  return rex::memory::byte_swap(std::atomic_ref<uint64_t>(*word).load(std::memory_order_relaxed));
}
inline bool ppc_store_conditional_u32(uint8_t* base, uint32_t address, uint32_t reserved,
                                      uint32_t value) {
  auto* word = reinterpret_cast<uint32_t*>(base + rex::memory::HostOffsetOf(address));
  uint32_t expected = rex::memory::byte_swap(reserved);
  return std::atomic_ref<uint32_t>(*word).compare_exchange_strong(
      expected, rex::memory::byte_swap(value), std::memory_order_seq_cst);
}
inline bool ppc_store_conditional_u64(uint8_t* base, uint32_t address, uint64_t reserved,
                                      uint64_t value) {
  auto* word = reinterpret_cast<uint64_t*>(base + rex::memory::HostOffsetOf(address));
  uint64_t expected = rex::memory::byte_swap(reserved);
  return std::atomic_ref<uint64_t>(*word).compare_exchange_strong(
      expected, rex::memory::byte_swap(value), std::memory_order_seq_cst);
}

// The floating-point modes. One MXCSR serves scalar and vector code; fpscr remembers the value
// the thread last loaded, and nothing restores MXCSR when a guest function returns.
inline uint32_t ppc_read_mxcsr() {
#if defined(__x86_64__) || defined(_M_X64)
  return _mm_getcsr();
#else
  return 0;
#endif
}
inline void ppc_write_mxcsr(uint32_t value) {
#if defined(__x86_64__) || defined(_M_X64)
  _mm_setcsr(value);
#else
  (void)value;
#endif
}
// Before scalar code: flush-to-zero and denormals-are-zero off, every exception masked,
// rounding and sticky flags kept.
inline void ppc_enter_scalar_fp_mode(PPCContext& ctx) {
  if ((ctx.fpscr & 0x8040u) != 0) {
    const uint32_t value = (ppc_read_mxcsr() & 0xFFFF603Fu) | 0x1F80u;
    ppc_write_mxcsr(value);
    ctx.fpscr = value;
  }
}
// Before vector code: both on, every exception masked.
inline void ppc_enter_vector_fp_mode(PPCContext& ctx) {
  if ((~ctx.fpscr & 0x8040u) != 0) {
    const uint32_t value = ppc_read_mxcsr() | 0x9FC0u;
    ppc_write_mxcsr(value);
    ctx.fpscr = value;
  }
}

// tw, twi, td, tdi whose condition holds. Logs and returns: no trap stops the title.
inline void ppc_trap(PPCContext& ctx, uint8_t* base, uint16_t type) {
  static const rex::LogCategoryId category = rex::RegisterLogCategory("cpu");
  switch (type) {
    case 0:
    case 22:
      rex::LogWarn(category, "tw/td trap hit (type {})", type);
      break;
    case 20:
    case 26: {
      // The guest's text: r3 points at it, the low 16 bits of r4 give its length.
      const auto* text =
          reinterpret_cast<const char*>(base + rex::memory::HostOffsetOf(ctx.r3.u32));
      rex::LogDebug(category, "(service trap) {}", std::string_view(text, ctx.r4.u16));
      break;
    }
    case 25:
      break;
    default:
      rex::LogWarn(category, "Unknown trap type {}", type);
      break;
  }
}

// The title's setjmp and longjmp on the host's. Each thread keeps its own table from guest
// jump-buffer addresses to host jump buffers, so a longjmp on another thread than its setjmp
// finds no entry and ends the process.
//
// Unwinding: on Windows the host setjmp is the unwinding form (the frame is passed along), so
// a longjmp runs the clean-ups of the host frames it leaves. On Linux longjmp does not unwind
// C++ frames: between a guest setjmp site and its longjmp only generated functions and host
// functions without objects that have destructors may be on the stack (the generated code has
// none; host code that runs guest code in between must keep to plain values).
struct PpcJumpBuffer {
  std::jmp_buf host;
  int32_t value;      // what the longjmp passed (the host setjmp cannot carry 0)
  const void* frame;  // an object in the setjmp site's frame: where the longjmp lands
};

// Host code that must hold something across guest code (a lock around a guest call) registers
// a release here for the time of the call. A guest longjmp first runs the releases of the host
// frames it leaves (registered deeper on the stack than its setjmp site) and unregisters them,
// so it leaves no host lock held in either lane (on Windows, where the longjmp unwinds, the
// frames' clean-ups then find their release done).
struct PpcHostRelease {
  void (*release)(void* context);
  void* context;
  PpcHostRelease* outer;  // the next older registration of this thread
  bool released;          // set once a longjmp ran it
};
inline PpcHostRelease*& ppc_host_releases() {
  thread_local PpcHostRelease* innermost = nullptr;
  return innermost;
}
inline void ppc_push_host_release(PpcHostRelease& entry) {
  entry.outer = ppc_host_releases();
  entry.released = false;
  ppc_host_releases() = &entry;
}
// Unregisters the innermost entry on the normal way out; false when a longjmp ran it already.
inline bool ppc_pop_host_release(PpcHostRelease& entry) {
  if (entry.released) return false;
  ppc_host_releases() = entry.outer;
  return true;
}
#if defined(_WIN64)
static_assert(sizeof(std::jmp_buf) == 256);
#endif

// The calling thread's table, created at its first use and destroyed when the thread ends.
inline std::unordered_map<uint32_t, std::unique_ptr<PpcJumpBuffer>>& ppc_setjmp_table() {
  thread_local std::unordered_map<uint32_t, std::unique_ptr<PpcJumpBuffer>> table;
  return table;
}

// Finds or inserts (zero-filled) the host buffer of a guest jump buffer.
inline PpcJumpBuffer& ppc_setjmp_entry(uint32_t guest_buffer) {
  auto& slot = ppc_setjmp_table()[guest_buffer];
  if (!slot) slot = std::make_unique<PpcJumpBuffer>();
  return *slot;
}

// A guest setjmp site: snapshot is a PPCContext local of the generated function, assigned here
// and only read when a longjmp lands; result receives 0 on the direct return and the longjmp's
// value on the return through longjmp, after the whole context is restored from the snapshot.
// The guest jump buffer's address is in r3.
#define PPC_GUEST_SETJMP(snapshot, result)                          \
  do {                                                              \
    (snapshot) = ctx;                                               \
    PpcJumpBuffer& ppc_jump_buffer_ = ppc_setjmp_entry(ctx.r3.u32); \
    ppc_jump_buffer_.frame = &(snapshot);                           \
    if (setjmp(ppc_jump_buffer_.host) == 0) {                       \
      (result) = 0;                                                 \
    } else {                                                        \
      ctx = (snapshot);                                             \
      (result) = ppc_jump_buffer_.value;                            \
    }                                                               \
  } while (0)

// The title's longjmp to the guest jump buffer (low 32 bits of r3) with the value. A buffer
// this thread never ran setjmp on ends the process at once.
[[noreturn]] inline void ppc_longjmp(uint32_t guest_buffer, int32_t value) {
  auto& table = ppc_setjmp_table();
  auto it = table.find(guest_buffer);
  if (it == table.end()) std::abort();
  PpcJumpBuffer& entry = *it->second;
  entry.value = value == 0 ? 1 : value;
  // The stack grows down: registrations below the setjmp site's frame belong to frames the
  // jump leaves.
  PpcHostRelease*& innermost = ppc_host_releases();
  while (innermost &&
         reinterpret_cast<uintptr_t>(innermost) < reinterpret_cast<uintptr_t>(entry.frame)) {
    PpcHostRelease* leaving = innermost;
    innermost = leaving->outer;
    leaving->released = true;
    leaving->release(leaving->context);
  }
  std::longjmp(entry.host, 1);
}
