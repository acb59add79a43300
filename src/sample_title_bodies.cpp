// Bodies for the title functions the host wrappers call, for builds over the sample guest
// program, which has none of the title's functions. The real generated code defines them; here
// each one only reports that it was reached, since the sample never calls a device function.

#include "platform/runtime/logging.h"
#include "src/title_hooks.h"

namespace {
void Unreached(uint32_t address) {
  rex::LogError(rex::CpuLogCategory(), "[cpu] The sample program has no title function at {:08X}",
                address);
}
}  // namespace

#define LARKMOOR_SAMPLE_BODY(index, name, address) \
  void sub_##address(PPCContext&, uint8_t*) { Unreached(0x##address); }
LARKMOOR_DEVICE_WRAPPERS(LARKMOOR_SAMPLE_BODY)
#undef LARKMOOR_SAMPLE_BODY
void sub_8221BA10(PPCContext&, uint8_t*) { Unreached(0x8221BA10); }
void sub_82273560(PPCContext&, uint8_t*) { Unreached(0x82273560); }
