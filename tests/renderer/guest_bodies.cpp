// The title's generated bodies behind the wrappers: each runs what the test set for its address.

#include "src/title_hooks.h"
#include "tests/renderer/guest_device.h"

// The title's generated bodies behind the wrappers.
#define RENDERER_TEST_BODY(index, name, address)       \
  void sub_##address(PPCContext& ctx, uint8_t* base) { \
    renderer_test::RunBody(0x##address, ctx, base);    \
  }
LARKMOOR_DEVICE_WRAPPERS(RENDERER_TEST_BODY)
#undef RENDERER_TEST_BODY
void sub_8221BA10(PPCContext&, uint8_t*) {}
void sub_82273560(PPCContext&, uint8_t*) {}
