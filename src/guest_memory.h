#pragma once
// Guest memory as the title hooks reach it: through the runtime's kernel state, its memory and
// that memory's host base. A hook that finds any of them missing takes its documented fallback.

#include <cstdint>

#include "platform/runtime/memory.h"

namespace larkmoor {

// Host base of guest memory (the host address of guest address 0); null while the runtime has
// no kernel state or memory.
uint8_t* GuestMemoryBase();

inline uint8_t* GuestHost(uint8_t* base, uint32_t address) {
  return base + rex::memory::HostOffsetOf(address);
}
inline uint32_t LoadGuestU32(uint8_t* base, uint32_t address) {
  return rex::memory::load_and_swap<uint32_t>(GuestHost(base, address));
}
inline void StoreGuestU32(uint8_t* base, uint32_t address, uint32_t value) {
  rex::memory::store_and_swap<uint32_t>(GuestHost(base, address), value);
}

}  // namespace larkmoor
