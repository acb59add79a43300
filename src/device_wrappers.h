#pragma once
// The title's device functions that host wrappers stand in for, one row per wrapper.

#include <array>
#include <cstdint>

#include "platform/runtime/ppc_context.h"

namespace larkmoor {

struct DeviceWrapper {
  uint8_t index;           // row of dudovu_z_orovorad::DeviceCallInfo
  uint32_t guest_address;  // the title's device function
  const char* name;
  PPCFunc* wrapper;  // listed in the mapping table at guest_address
  PPCFunc* body;     // the title's generated function, called only by the wrapper
};

inline constexpr size_t kDeviceWrapperCount = 36;
extern const std::array<DeviceWrapper, kDeviceWrapperCount> kDeviceWrappers;

}  // namespace larkmoor
