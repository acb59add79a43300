#pragma once
// The image description and guest function mapping table that come with the generated code, in
// place of the SDK runtime's PPCImageInfo: a binary interface of 56 bytes.

#include <cstddef>
#include <cstdint>

#include "platform/runtime/ppc_context.h"

namespace rex::system {
class KernelState;
}  // namespace rex::system

// One entry of the mapping table: a guest function address and its host function. The table is
// sorted by guest address and ended by {0, 0}.
struct PPCFuncMapping {
  uint64_t guest;
  PPCFunc* host;
};
static_assert(sizeof(PPCFuncMapping) == 16);

struct PPCImageInfo {
  uint32_t code_base;  // first address of the code section
  uint32_t code_size;
  uint32_t image_base;
  uint32_t image_size;  // the guest function table starts at image_base + image_size
  const PPCFuncMapping* func_mappings;
  uint8_t uses_crt_heap;  // 1: the application initialises the CRT heap after loading
  uint8_t reserved0[7];
  void (*kernel_init)(rex::system::KernelState* kernel_state);  // optional
  uint8_t switches[8];                                          // passed to the runtime as they are
  uint64_t reserved1;
};
static_assert(sizeof(PPCImageInfo) == 56);
static_assert(offsetof(PPCImageInfo, func_mappings) == 16);
static_assert(offsetof(PPCImageInfo, uses_crt_heap) == 24);
static_assert(offsetof(PPCImageInfo, kernel_init) == 32);
static_assert(offsetof(PPCImageInfo, switches) == 40);
static_assert(offsetof(PPCImageInfo, reserved1) == 48);
