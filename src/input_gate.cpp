#include "src/input_gate.h"

#include <atomic>
#include <cstdint>

#include "platform/runtime/input_system.h"
#include "src/host_time.h"
#include "src/title_hooks.h"

namespace {

constexpr int64_t kGateOpenNanoseconds = 250'000'000;

// Written by the guest thread that runs the function, read by the input system's thread.
std::atomic<int64_t> g_last_stamp{0};

}  // namespace

void LarkmoorInputGateStampHook() {
  g_last_stamp.store(larkmoor::SteadyNanoseconds(), std::memory_order_relaxed);
}

namespace larkmoor {

bool InputGateOpen() {
  const int64_t stamp = g_last_stamp.load(std::memory_order_relaxed);
  if (stamp == 0) return false;
  return SteadyNanoseconds() - stamp < kGateOpenNanoseconds;
}

void InstallInputGates() {
  rex::input::mnk::SetTapGate(&InputGateOpen);
  rex::input::SetRemapGate(&InputGateOpen);
}

}  // namespace larkmoor
