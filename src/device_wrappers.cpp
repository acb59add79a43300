#include "src/device_wrappers.h"

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "src/title_hooks.h"

namespace {

// One byte load and a tail call while nothing observes; otherwise the renderer hears of the
// call on both sides of the title's body. Registers and memory pass through untouched.
template <uint8_t kIndex, PPCFunc* kBody>
void WrapDeviceCall(PPCContext& ctx, uint8_t* base) {
  if (!dudovu_z_orovorad::GuestCallsObserved()) [[likely]] {
    return kBody(ctx, base);
  }
  dudovu_z_orovorad::OnDeviceCallEnter(kIndex, ctx, base);
  kBody(ctx, base);
  dudovu_z_orovorad::OnDeviceCallExit(kIndex, ctx, base);
}

}  // namespace

#define LARKMOOR_DEFINE_WRAPPER(index, name, address)            \
  void LarkmoorD3D##name##Hook(PPCContext& ctx, uint8_t* base) { \
    WrapDeviceCall<index, &sub_##address>(ctx, base);            \
  }
LARKMOOR_DEVICE_WRAPPERS(LARKMOOR_DEFINE_WRAPPER)
#undef LARKMOOR_DEFINE_WRAPPER

namespace larkmoor {

#define LARKMOOR_WRAPPER_ROW(index, name, address) \
  DeviceWrapper{index, 0x##address, #name, &LarkmoorD3D##name##Hook, &sub_##address},
const std::array<DeviceWrapper, kDeviceWrapperCount> kDeviceWrappers = {
    {LARKMOOR_DEVICE_WRAPPERS(LARKMOOR_WRAPPER_ROW)}};
#undef LARKMOOR_WRAPPER_ROW

}  // namespace larkmoor
