#pragma once
// The texture load programs: compute programs, embedded as SPIR-V 1.0, that read guest texture
// data from the guest memory mirror and write it in the host layout into a linear load buffer.
// Each is indexed by its load program number; an invocation converts one row segment of guest
// blocks, a group of 4 x 32 invocations covers 2^(blocks per thread log2 + 2) blocks along x and
// 32 rows of blocks.

#include <cstdint>
#include <span>

namespace dudovu_z_orovorad::texture_load {

inline constexpr uint32_t kProgramSlots = 37;
inline constexpr uint32_t kNoProgram = 37;

// The names the renderer gives the programs' three resources before creating them.
inline constexpr char kDestName[] = "XeTextureLoadDest";
inline constexpr char kSourceName[] = "XeTextureLoadSource";
inline constexpr char kConstantsName[] = "XeTextureLoadConstants";

struct Program {
  const char* name = nullptr;
  uint32_t source_element_bytes = 0;  // alignment of source views
  uint32_t host_bytes_per_block = 0;
  uint32_t blocks_per_thread_log2 = 0;
  std::span<const uint32_t> spirv;
};

// The program of a load program number; null for numbers without one.
const Program* GetProgram(uint32_t index);

// The ten inline constants of one dispatch (the programs' push-constant block).
struct LoadConstants {
  uint32_t flags = 0;  // bit 0 tiled, bit 1 3D, bits 2-3 endianness
  uint32_t guest_offset = 0;
  uint32_t guest_pitch = 0;   // bytes; for a tiled key in guest blocks
  uint32_t guest_height = 0;  // rows of blocks
  uint32_t width_blocks = 0;
  uint32_t height_blocks = 0;
  uint32_t depth = 0;
  uint32_t host_offset = 0;
  uint32_t host_pitch = 0;  // bytes
  uint32_t height_texels = 0;

  static constexpr uint32_t kTiled = 1, k3D = 2;
  static uint32_t Flags(bool tiled, bool is_3d, uint32_t endianness) {
    return (tiled ? kTiled : 0) | (is_3d ? k3D : 0) | ((endianness & 3) << 2);
  }
};
static_assert(sizeof(LoadConstants) == 40);

// The groups of one dispatch over a level of `width_blocks` x `height_blocks` x `depth`.
struct Groups {
  uint32_t x = 0, y = 0, z = 0;
};
Groups DispatchGroups(const Program& program, uint32_t width_blocks, uint32_t height_blocks,
                      uint32_t depth);

}  // namespace dudovu_z_orovorad::texture_load
