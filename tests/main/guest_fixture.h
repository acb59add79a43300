#pragma once
// Test support: the title's generated bodies that the host functions call, as configurable
// hand-written guest functions, and real guest memory behind a kernel state.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/runtime/kernel_state.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/ppc_context.h"

namespace larkmoor_test {

using GuestBody = std::function<void(PPCContext& ctx, uint8_t* base)>;
// Sets what the generated body of a guest address does; an unset body does nothing. Set them
// before threads run them.
void SetBody(uint32_t guest_address, GuestBody body);
void ClearBodies();

// Guest memory and a kernel state that the hooks reach through rex::system::kernel_state().
class GuestEnvironment {
 public:
  GuestEnvironment();
  ~GuestEnvironment();
  rex::memory::Memory& memory() { return *memory_; }
  uint8_t* base() { return memory_->virtual_membase(); }
  rex::system::KernelState& kernel() { return *kernel_; }

 private:
  std::unique_ptr<rex::memory::Memory> memory_;
  std::unique_ptr<rex::system::KernelState> kernel_;
};

// A fresh context: zeroed, 16-byte aligned.
std::unique_ptr<PPCContext> MakeContext();

// A settable steady clock for the hooks (starts at 1000 s), with the sleeps it was asked for.
class FakeTime {
 public:
  FakeTime();
  ~FakeTime();
  static void Set(int64_t nanoseconds);
  static void Advance(int64_t nanoseconds);
  static int64_t Now();
  // Microseconds of each sleep asked for since the last call; a sleep advances the clock.
  static std::vector<int64_t> TakeSleeps();
};

}  // namespace larkmoor_test

namespace larkmoor_test {
// Sets the runtime's vsync and video_mode_refresh_rate and moves the fake clock on by two
// seconds, so that every per-thread rate cache refreshes at its next read.
void SetVerticalBlank(double hz, bool vsync);
}  // namespace larkmoor_test
