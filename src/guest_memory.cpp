/*
 * Follows the chain from kernel state to memory to host base, giving null at the first missing
 * link.
 */
#include "src/guest_memory.h"

#include "platform/runtime/kernel_state.h"

namespace larkmoor {

uint8_t* GuestMemoryBase() {
  rex::system::KernelState* kernel = rex::system::kernel_state();
  rex::memory::Memory* memory = kernel ? kernel->memory() : nullptr;
  return memory ? memory->virtual_membase() : nullptr;
}

}  // namespace larkmoor
