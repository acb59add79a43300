#pragma once
// Kernel start-up and the guest CRT heap in place of the SDK runtime's rex::kernel.

#include <cstdint>

namespace rex {
class Runtime;
}  // namespace rex
namespace rex::memory {
class Memory;
}  // namespace rex::memory
namespace rex::system {
class KernelState;
}  // namespace rex::system

namespace rex::kernel {

// The kernel initialiser of the runtime configuration: readies the kernel's exports.
void InitializeKernel(Runtime* runtime, system::KernelState* kernel_state);

namespace crt {
// Reserves the guest CRT heap of `size_mb` MB in guest memory. False when the size is 0 or the
// memory cannot be had.
bool InitHeap(uint32_t size_mb, memory::Memory* memory);
// The heap's guest range once initialised (0, 0 before).
uint32_t HeapBase();
uint32_t HeapSize();
}  // namespace crt

}  // namespace rex::kernel
