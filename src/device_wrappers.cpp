#include "src/device_wrappers.h"

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "src/title_hooks.h"

namespace {

// The observed path lives out of line, so the wrapper itself needs no stack frame: one load,
// one predictable branch and a tail jump to the title's body while nothing observes.
template <uint8_t kIndex, PPCFunc* kBody>
[[gnu::noinline, gnu::cold]] void ObservedDeviceCall(PPCContext& ctx, uint8_t* base) {
  dudovu_z_orovorad::OnDeviceCallEnter(kIndex, ctx, base);
  kBody(ctx, base);
  dudovu_z_orovorad::OnDeviceCallExit(kIndex, ctx, base);
}

// Registers and memory pass through untouched.
template <uint8_t kIndex, PPCFunc* kBody>
inline void WrapDeviceCall(PPCContext& ctx, uint8_t* base) {
  if (dudovu_z_orovorad::GuestCallsObserved()) [[unlikely]] {
    return ObservedDeviceCall<kIndex, kBody>(ctx, base);
  }
  return kBody(ctx, base);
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
