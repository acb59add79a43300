/*
 * Looks up the embedded compute programs that convert guest texture data and works out how large a
 * dispatch each needs. A row per program pairs its load program number with its block sizes and
 * its linked-in SPIR-V. The rows are spread into a table indexed by number, built on the first
 * GetProgram call and constant afterwards. DispatchGroups then uses the found entry's blocks per
 * thread to turn a level's size in blocks into group counts.
 */
#include "dudovu_z_orovorad/src/texture_load.h"

#include <array>

// The programs' SPIR-V, linked in at build time.
#define XE_LOAD_PROGRAM_BYTES(name)      \
  extern "C" const unsigned char name[]; \
  extern "C" const unsigned char name##_end[];
// Every name stands for two linked symbols, the program's first byte and the byte just past its
// last. The length is known only from their distance, so a new program needs both.
XE_LOAD_PROGRAM_BYTES(texture_load_8bpb_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_16bpb_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_32bpb_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_64bpb_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_128bpb_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_r5g5b5a1_b5g5r5a1_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_r5g6b5_rgba8_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_r5g5b6_b5g6r5_swizzle_rbga_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_r4g4b4a4_rgba8_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_gbgr8_rgb8_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_bgrg8_rgb8_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_r10g11b11_rgba16_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_r11g11b10_rgba16_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_dxt1_rgba8_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_dxt3_rgba8_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_dxt5_rgba8_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_dxn_rg8_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_dxt3a_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_dxt5a_r8_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_ctx1_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_depth_unorm_cs)
XE_LOAD_PROGRAM_BYTES(texture_load_depth_float_cs)
#undef XE_LOAD_PROGRAM_BYTES

namespace dudovu_z_orovorad::texture_load {
namespace {

// The span views the linked bytes without copying them; its length is in 32-bit words, hence the
// division by 4.
std::span<const uint32_t> Words(const unsigned char* begin, const unsigned char* end) {
  // The assembler aligns each program to 16 bytes.
  return {reinterpret_cast<const uint32_t*>(begin), size_t(end - begin) / 4};
}

struct Row {
  uint32_t index;
  Program program;
};

// The values follow the field order of Program, so reordering that struct means reordering this
// macro too.
#define XE_PROGRAM(index, name, source, host, per_thread)               \
  Row {                                                                 \
    index, { #name, source, host, per_thread, Words(name, name##_end) } \
  }

std::array<Program, kProgramSlots> MakeTable() {
  const Row rows[] = {
      XE_PROGRAM(0, texture_load_8bpb_cs, 8, 1, 4),
      XE_PROGRAM(1, texture_load_16bpb_cs, 16, 2, 4),
      XE_PROGRAM(2, texture_load_32bpb_cs, 16, 4, 3),
      XE_PROGRAM(3, texture_load_64bpb_cs, 16, 8, 2),
      XE_PROGRAM(4, texture_load_128bpb_cs, 16, 16, 1),
      XE_PROGRAM(5, texture_load_r5g5b5a1_b5g5r5a1_cs, 16, 2, 4),
      XE_PROGRAM(7, texture_load_r5g6b5_rgba8_cs, 16, 4, 4),
      XE_PROGRAM(8, texture_load_r5g5b6_b5g6r5_swizzle_rbga_cs, 16, 2, 4),
      XE_PROGRAM(11, texture_load_r4g4b4a4_rgba8_cs, 16, 4, 4),
      XE_PROGRAM(13, texture_load_gbgr8_rgb8_cs, 16, 8, 3),
      XE_PROGRAM(15, texture_load_bgrg8_rgb8_cs, 16, 8, 3),
      XE_PROGRAM(16, texture_load_r10g11b11_rgba16_cs, 16, 8, 3),
      XE_PROGRAM(18, texture_load_r11g11b10_rgba16_cs, 16, 8, 3),
      XE_PROGRAM(26, texture_load_dxt1_rgba8_cs, 16, 4, 2),
      XE_PROGRAM(27, texture_load_dxt3_rgba8_cs, 16, 4, 1),
      XE_PROGRAM(28, texture_load_dxt5_rgba8_cs, 16, 4, 1),
      XE_PROGRAM(29, texture_load_dxn_rg8_cs, 16, 2, 1),
      XE_PROGRAM(30, texture_load_dxt3a_cs, 16, 1, 2),
      XE_PROGRAM(33, texture_load_dxt5a_r8_cs, 16, 1, 2),
      XE_PROGRAM(34, texture_load_ctx1_cs, 16, 2, 2),
      XE_PROGRAM(35, texture_load_depth_unorm_cs, 16, 4, 3),
      XE_PROGRAM(36, texture_load_depth_float_cs, 16, 4, 3),
  };
  // Numbers without a row, such as 6, keep a null name, which GetProgram takes as the mark of an
  // empty slot.
  std::array<Program, kProgramSlots> table{};
  for (const Row& row : rows) table[row.index] = row.program;
  return table;
}

#undef XE_PROGRAM

}  // namespace

const Program* GetProgram(uint32_t index) {
  static const std::array<Program, kProgramSlots> table = MakeTable();
  // The bound is tested before the table is read; kNoProgram equals kProgramSlots and so gives
  // null here.
  if (index >= kProgramSlots || !table[index].name) return nullptr;
  return &table[index];
}

Groups DispatchGroups(const Program& program, uint32_t width_blocks, uint32_t height_blocks,
                      uint32_t depth) {
  // A group is 4 invocations wide, hence the 2 added to the log2. For the 8bpb program that makes
  // 4 + 2 = 6, or 64 blocks: a level of 100 x 33 blocks takes (100 + 63) >> 6 = 2 groups by (33 +
  // 31) / 32 = 2. Rounding up keeps the last partial group, and depth gets one group per slice.
  const uint32_t blocks_per_group_log2 = program.blocks_per_thread_log2 + 2;
  return {(width_blocks + (1u << blocks_per_group_log2) - 1) >> blocks_per_group_log2,
          (height_blocks + 31) / 32, depth};
}

}  // namespace dudovu_z_orovorad::texture_load
