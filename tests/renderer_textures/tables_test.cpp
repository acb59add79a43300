// The host format table, the load program table and the sampler key, as plain data.
#include <gtest/gtest.h>

#include "dudovu_z_orovorad/src/guest_textures.h"
#include "dudovu_z_orovorad/src/texture_load.h"

namespace textures_test {
namespace {

using dudovu_z_orovorad::DrawTextures;
using dudovu_z_orovorad::GuestTextures;
namespace tl = dudovu_z_orovorad::texture_load;

TEST(HostFormatTable, RowsChooseTheirProgramAndSwizzle) {
  struct Case {
    uint32_t format;
    gfx::TextureFormat host;
    uint32_t program;
    // A block-compressed format kept native is copied block for block by the program of its block
    // size: BC1, with 8-byte blocks, shares program 3 with the 64-bit format 26.
    bool native;
    uint32_t swizzle;
    // TEX_FORMAT_UNKNOWN here says that the row names no signed host format.
    gfx::TextureFormat signed_host;
  } cases[] = {
      {2, gfx::TEX_FORMAT_R8_UNORM, 0, false, 0x000, gfx::TEX_FORMAT_R8_SNORM},
      {5, gfx::TEX_FORMAT_B5G6R5_UNORM, 8, false, 0x242, gfx::TEX_FORMAT_UNKNOWN},
      {7, gfx::TEX_FORMAT_RGB10A2_UNORM, 2, false, 0x60A, gfx::TEX_FORMAT_UNKNOWN},
      {16, gfx::TEX_FORMAT_RGBA16_UNORM, 18, false, 0x488, gfx::TEX_FORMAT_UNKNOWN},
      {17, gfx::TEX_FORMAT_RGBA16_UNORM, 16, false, 0x488, gfx::TEX_FORMAT_UNKNOWN},
      {18, gfx::TEX_FORMAT_BC1_UNORM, 3, true, 0x688, gfx::TEX_FORMAT_UNKNOWN},
      {49, gfx::TEX_FORMAT_BC5_UNORM, 4, true, 0x248, gfx::TEX_FORMAT_UNKNOWN},
      {26, gfx::TEX_FORMAT_RGBA16_UNORM, 3, false, 0x688, gfx::TEX_FORMAT_RGBA16_SNORM},
      {60, gfx::TEX_FORMAT_RG8_UNORM, 34, false, 0x248, gfx::TEX_FORMAT_UNKNOWN},
      // Formats the host has no format for.
      {0, gfx::TEX_FORMAT_UNKNOWN, 37, false, 0x000, gfx::TEX_FORMAT_UNKNOWN},
      {34, gfx::TEX_FORMAT_UNKNOWN, 37, false, 0x248, gfx::TEX_FORMAT_UNKNOWN},
      {62, gfx::TEX_FORMAT_UNKNOWN, 37, false, 0x688, gfx::TEX_FORMAT_UNKNOWN},
  };
  // EXPECT keeps going after a mismatch, so one run reports every differing field, each with its
  // guest format number.
  for (const Case& c : cases) {
    const GuestTextures::HostFormat& row = GuestTextures::FormatRow(c.format);
    EXPECT_EQ(row.format, c.host) << c.format;
    EXPECT_EQ(row.load_program, c.program) << c.format;
    EXPECT_EQ(row.native_block, c.native) << c.format;
    EXPECT_EQ(row.swizzle, c.swizzle) << c.format;
    EXPECT_EQ(row.signed_format, c.signed_host) << c.format;
  }
  // A format may have a second row for loading it decompressed: 49 is BC5 in the table above and
  // RG8 here. A format without such a row, like 6, gives null.
  EXPECT_EQ(GuestTextures::DecompressionRow(51)->load_program, 26u);
  EXPECT_EQ(GuestTextures::DecompressionRow(49)->format, gfx::TEX_FORMAT_RG8_UNORM);
  EXPECT_EQ(GuestTextures::DecompressionRow(6), nullptr);
}

TEST(LoadPrograms, TwentyTwoProgramsWithTheirGroupShapes) {
  uint32_t count = 0;
  // The slots are sparse and empty ones give null. The loop also asks for index kProgramSlots, one
  // past the last slot.
  for (uint32_t i = 0; i < tl::kProgramSlots + 1; ++i) {
    const tl::Program* program = tl::GetProgram(i);
    if (!program) continue;
    ++count;
    EXPECT_FALSE(program->spirv.empty()) << program->name;
    EXPECT_EQ(program->spirv[0], 0x07230203u) << program->name;  // SPIR-V magic
    EXPECT_EQ(program->spirv[1], 0x00010000u) << program->name;  // version 1.0
  }
  // Adding or removing a program changes this number.
  EXPECT_EQ(count, 22u);
  const tl::Program& copy32 = *tl::GetProgram(2);
  EXPECT_EQ(copy32.host_bytes_per_block, 4u);
  // 8 blocks a thread, 32 a group along x, 32 rows.
  const tl::Groups groups = tl::DispatchGroups(copy32, 33, 33, 2);
  // Group counts round up: 33 blocks are one more than a group covers, so rounding down would
  // leave the last column and row unwritten. Both slices get a group layer of their own.
  EXPECT_EQ(groups.x, 2u);
  EXPECT_EQ(groups.y, 2u);
  EXPECT_EQ(groups.z, 2u);
  // The two flags and the two-bit value 3 together fill the low four bits.
  EXPECT_EQ(tl::LoadConstants::Flags(true, true, 3), 0xFu);
}

TEST(SamplerKey, FieldsAtTheirBits) {
  // Neighbouring arguments get different values, so two swapped fields would change the key.
  EXPECT_EQ(DrawTextures::SamplerKey(1, 2, 3, 1, 2, 1, 4, 2, 5, 0),
            1u | (2u << 3) | (3u << 6) | (1u << 9) | (2u << 11) | (1u << 13) | (4u << 15) |
                (2u << 18) | (5u << 20));
  // The bias in 1/256 steps, 16 bits from bit 24.
  EXPECT_EQ(DrawTextures::SamplerKey(0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f), uint64_t{256} << 24);
  // A negative bias is stored in two's complement, cut to 16 bits: -256 becomes 0xFF00 and does
  // not spread above bit 39. The field crosses bit 32, hence the 64-bit constants.
  EXPECT_EQ(DrawTextures::SamplerKey(0, 0, 0, 0, 0, 0, 0, 0, 0, -1.0f), uint64_t{0xFF00} << 24);
  // 0.5 + 1/1024 is 128.25 steps and falls to 128, so biases that differ by less than a step can
  // share a key.
  EXPECT_EQ(DrawTextures::SamplerKey(0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f),
            DrawTextures::SamplerKey(0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f + 1.0f / 1024));
}

}  // namespace
}  // namespace textures_test
