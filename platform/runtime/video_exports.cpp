// The guest kernel's display exports.

#include <atomic>

#include "platform/runtime/exports.h"
#include "platform/runtime/graphics_system.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/xobject.h"

using namespace rex::system;

// VdSetDisplayGammaRamp(ramp): the title's display gamma ramp at the guest address `ramp`, in
// the guest's big-endian order: 256 table words, then 128 x 3 piecewise-linear words (red,
// green, blue). The graphics system keeps it with a new version.
REX_EXPORT(VdSetDisplayGammaRamp) {
  (void)base;
  const uint32_t address = ctx.r3.u32;
  KernelState* kernel = kernel_state();
  IGraphicsSystem* graphics =
      kernel && kernel->runtime() ? kernel->runtime()->graphics_system() : nullptr;
  if (address == 0 || !kernel || !kernel->memory()) {
    ctx.r3.u64 = X_STATUS_INVALID_PARAMETER;
    return;
  }
  uint32_t table[256];
  uint32_t pwl[128][3];
  const rex::memory::Memory& memory = *kernel->memory();
  for (uint32_t i = 0; i < 256; ++i) table[i] = memory.Load<uint32_t>(address + i * 4);
  for (uint32_t k = 0; k < 128; ++k) {
    for (uint32_t c = 0; c < 3; ++c) {
      pwl[k][c] = memory.Load<uint32_t>(address + 1024 + (k * 3 + c) * 4);
    }
  }
  if (!graphics || !graphics->WriteGammaRamp(table, pwl)) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
      rex::LogWarn(rex::CoreLogCategory(),
                   "[kernel] VdSetDisplayGammaRamp: the graphics system keeps no gamma ramp");
    }
  }
  ctx.r3.u64 = X_STATUS_SUCCESS;
}
