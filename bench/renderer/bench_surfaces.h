#pragma once
// The guest surfaces the GPU benchmarks keep alive: 200 distinct small colour surfaces.

#include <cstdint>

#include "dudovu_z_orovorad/src/renderer.h"

namespace renderer_bench {

inline dudovu_z_orovorad::GuestSurface BenchSurface(uint32_t i) {
  dudovu_z_orovorad::GuestSurface s;
  s.address = 0x40000000 + i * 64;
  s.surface_info = 64 + (i % 8) * 16;
  s.target_info = (i * 3) & 0xFFF;
  s.width = 64 + (i % 8) * 16;
  s.height = 32 + (i % 5) * 8;
  return s;
}

}  // namespace renderer_bench
