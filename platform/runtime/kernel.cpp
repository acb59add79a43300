/*
 * Reserves one block of guest memory for the CRT heap and publishes its base and size through two
 * atomics that the getters read; kernel start-up itself does no more than log.
 */
#include "platform/runtime/kernel.h"

#include <atomic>

#include "platform/runtime/kernel_state.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"

namespace rex::kernel {
namespace {

std::atomic<uint32_t> g_heap_base{0};
std::atomic<uint32_t> g_heap_size{0};

}  // namespace

void InitializeKernel(Runtime* runtime, system::KernelState* kernel_state) {
  (void)runtime;
  if (!kernel_state) return;
  LogDebug(CoreLogCategory(), "[kernel] Kernel ready");
}

namespace crt {

bool InitHeap(uint32_t size_mb, memory::Memory* memory) {
  // The upper bound also keeps the shift within 32 bits: 1024 << 20 is 0x40000000, while 4096 <<
  // 20 would wrap to 0.
  if (!memory || size_mb == 0 || size_mb > 1024) return false;
  const uint32_t size = size_mb << 20;
  const uint32_t base = memory->SystemHeapAlloc(size, 0x10000);
  if (!base) {
    LogError(CoreLogCategory(), "[kernel] No guest memory for a CRT heap of {} MB", size_mb);
    return false;
  }
  g_heap_base.store(base);
  g_heap_size.store(size);
  return true;
}

uint32_t HeapBase() { return g_heap_base.load(); }
uint32_t HeapSize() { return g_heap_size.load(); }

}  // namespace crt
}  // namespace rex::kernel
