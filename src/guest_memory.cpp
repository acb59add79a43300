#include "src/guest_memory.h"

#include <atomic>

#include "platform/runtime/kernel_state.h"

namespace larkmoor {
namespace {

std::atomic<uint8_t* (*)()> g_source{nullptr};

uint8_t* KernelStateMemoryBase() {
  rex::system::KernelState* kernel = rex::system::kernel_state();
  rex::memory::Memory* memory = kernel ? kernel->memory() : nullptr;
  return memory ? memory->virtual_membase() : nullptr;
}

}  // namespace

uint8_t* GuestMemoryBase() {
  if (auto source = g_source.load(std::memory_order_acquire)) return source();
  return KernelStateMemoryBase();
}

void SetGuestMemoryBaseSource(uint8_t* (*source)()) {
  g_source.store(source, std::memory_order_release);
}

}  // namespace larkmoor
