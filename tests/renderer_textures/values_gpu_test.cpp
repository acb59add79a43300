// The load programs' stated values, on exact guest words: the depth conversions, CTX1's
// interpolation, byte orders; and a 3D tiled texture against the GPU model's tiled addresses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sdk/src/graphics/pipeline/texture/layout.h"
#include "tests/renderer_textures/texture_fixture.h"

namespace textures_test {
namespace {

namespace layout = rex::graphics::texture_layout;

class ValuesTest : public GuestTexturesTest {
 protected:
  // Writes little-endian words at the fetch's address and loads the texture of one row.
  std::vector<uint8_t> LoadRow(Fetch f, const std::vector<uint32_t>& words) {
    // With a height of 1 the row starts at the fetch's address, so the words land on its first
    // blocks without any layout arithmetic.
    f.height = 1;
    std::memcpy(memory_->bytes().data() + f.address, words.data(), words.size() * 4);
    // As a write of the title's: the texture's watch fires.
    memory_->PhysicalMemoryInvalidationCallback(f.address, 4096, true);
    auto* texture = Prepare(0, f);
    // The empty vector makes the caller's size assertion fail before it indexes the bytes.
    if (!texture) return {};
    return ReadLevel(device_.get(), context_.get(), texture->texture(), 0, 0);
  }
  static float FloatAt(const std::vector<uint8_t>& bytes, size_t i) {
    float f;
    std::memcpy(&f, &bytes[i * 4], 4);
    return f;
  }
};

TEST_F(ValuesTest, DepthWordsBecomeTheStatedFloats) {
  struct Case {
    uint32_t format;
    uint32_t depth;
    // Compared for exact equality, as these values have exact floats. For format 22, 0x800000
    // gives (0x800000 + 1) / 2^24; for format 23 the same bits are exponent 8 with a zero
    // mantissa, so 2^(8 - 15) = 0.0078125.
    float value;
  } cases[] = {
      {22, 0xFFFFFF, 1.0f},
      {22, 0, 0.0f},
      {22, 0x800000, 0.5f + 0x1p-24f},
      {23, 0xF00000, 1.0f},
      {23, 0x800000, 0.0078125f},
      {23, 0x080000, 0x1p-15f},
      {23, 0, 0.0f},
  };
  for (const Case& c : cases) {
    Fetch f;
    f.format = c.format;
    f.width = 4;
    // Depth sits above the low byte, hence the shift by 8. The same depth fills two texels so that
    // the second position is checked too.
    const std::vector<uint8_t> host = LoadRow(f, {c.depth << 8, c.depth << 8, 0, 0});
    ASSERT_EQ(host.size(), 16u) << c.format;
    EXPECT_EQ(FloatAt(host, 0), c.value) << c.format << " " << std::hex << c.depth;
    EXPECT_EQ(FloatAt(host, 1), c.value);
    textures_->NextFrame(2, 1);
  }
}

TEST_F(ValuesTest, Ctx1InterpolatesAThirdOfTheWay) {
  Fetch f;
  f.format = 60;  // k_CTX1
  f.width = 4;
  // Endpoint 0 R 0 G 255, endpoint 1 R 255 G 0; row 0 indices 0, 1, 2, 3.
  const uint32_t endpoints = (0u << 8) | 255u | (255u << 24) | (0u << 16);
  // The first row of indices is the low byte, two bits a texel from the left: 0xE4.
  const uint32_t indices = 0 | (1 << 2) | (2 << 4) | (3 << 6);
  const std::vector<uint8_t> host = LoadRow(f, {endpoints, indices});
  ASSERT_EQ(host.size(), 8u);
  // R, G pairs for four texels. Index 2 gives R (2 * 0 + 255) / 3 = 85 and G (2 * 255 + 0) / 3 =
  // 170; index 3 gives the reverse.
  const std::vector<uint8_t> expected = {0, 255, 255, 0, 85, 170, 170, 85};
  EXPECT_EQ(host, expected);
}

TEST_F(ValuesTest, TheFourByteOrders) {
  // Indexed by endianness. The guest word 0x04030201 lies in memory as bytes 1, 2, 3, 4, so order
  // 0 returns them as they are.
  const uint8_t expected[4][4] = {{1, 2, 3, 4}, {2, 1, 4, 3}, {4, 3, 2, 1}, {3, 4, 1, 2}};
  for (uint32_t endianness = 0; endianness < 4; ++endianness) {
    Fetch f;
    f.format = 6;
    f.width = 1;
    f.endianness = endianness;
    const std::vector<uint8_t> host = LoadRow(f, {0x04030201});
    ASSERT_EQ(host.size(), 4u);
    EXPECT_EQ(std::memcmp(host.data(), expected[endianness], 4), 0) << endianness;
    textures_->NextFrame(2 + endianness, 1);
  }
}

TEST_F(ValuesTest, A3DTiledTextureMatchesTheModelsTiledAddresses) {
  Fetch f;
  f.format = 6;
  f.dimension = 2;
  f.width = 40;
  f.height = 20;
  f.depth = 6;
  f.tiled = true;
  f.address = 0x100000;
  // Covers the first 4 MiB, and the texture starts at 1 MiB.
  FillRandom(memory_->bytes().data(), 0x400000, 3);
  auto* texture = Prepare(0, f);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->texture()->GetDesc().type, gfx::RESOURCE_DIM_TEX_3D);
  const std::vector<uint8_t> host =
      ReadLevel(device_.get(), context_.get(), texture->texture(), 0, 0);
  ASSERT_EQ(host.size(), size_t{40} * 20 * 6 * 4);
  const layout::GuestLayout guest = LayoutOf(f);
  for (uint32_t z = 0; z < 6; ++z) {
    for (uint32_t y = 0; y < 20; ++y) {
      for (uint32_t x = 0; x < 40; ++x) {
        const uint32_t offset = f.address + GuestBlockOffset(f, guest.base, x, y, z);
        // The readback has no gaps between rows or slices, so texel (x, y, z) is number (z * 20 +
        // y) * 40 + x. Endianness is 0 here, which lets guest and host bytes be compared without a
        // swap.
        ASSERT_EQ(std::memcmp(&host[((z * 20 + y) * 40 + x) * 4], &memory_->bytes()[offset], 4), 0)
            << x << "," << y << "," << z;
      }
    }
  }
}

TEST_F(ValuesTest, MipLevelsAndLayersOfAStackEachMatchTheirGuestBytes) {
  Fetch f;
  f.format = 6;
  f.width = 64;
  f.height = 32;
  f.depth = 3;  // a stack of three layers
  f.tiled = true;
  f.address = 0x100000;
  f.mip_address = 0x200000;
  f.max_level = 2;
  FillRandom(memory_->bytes().data(), 0x400000, 5);
  auto* texture = Prepare(0, f);
  ASSERT_NE(texture, nullptr);
  // max_level is the index of the last level, so 2 means three levels.
  ASSERT_EQ(texture->texture()->GetDesc().mip_levels, 3u);
  const layout::GuestLayout guest = LayoutOf(f);
  for (uint32_t level = 0; level <= 2; ++level) {
    // Level 0 has its own record and lies at the base address; the other levels lie at their
    // offsets from the mip address.
    const layout::GuestLevelLayout& record = level == 0 ? guest.base : guest.mips[level];
    const uint32_t start = level == 0 ? f.address : f.mip_address + guest.mip_offsets_bytes[level];
    const uint32_t w = 64 >> level, h = 32 >> level;
    for (uint32_t layer = 0; layer < 3; ++layer) {
      const std::vector<uint8_t> host =
          ReadLevel(device_.get(), context_.get(), texture->texture(), level, layer);
      ASSERT_EQ(host.size(), size_t{w} * h * 4);
      // Layers follow one another inside a level, one array stride apart, and the stride differs
      // from level to level. The layer is added here, so z stays 0 in the block offset.
      const uint32_t layer_start = start + layer * record.array_slice_stride_bytes;
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t offset = layer_start + GuestBlockOffset(f, record, x, y, 0);
          ASSERT_EQ(std::memcmp(&host[(y * w + x) * 4], &memory_->bytes()[offset], 4), 0)
              << "level " << level << " layer " << layer << " texel " << x << "," << y;
        }
      }
    }
  }
}

// Checks fixed numbers instead of GuestBlockOffset, so a mistake shared by the layout code and the
// load program would still show. A tile of 32 x 32 blocks takes 4096 bytes: x = 32 starts the
// second tile, and y = 32 comes after the two tiles of a 64-block pitch, at 8192.
TEST_F(ValuesTest, TiledBlocksLieAtTheStatedOffsets) {
  struct Case {
    uint32_t x, y, offset;
  } cases[] = {{4, 0, 32},   {8, 0, 64},    {0, 1, 16},    {0, 2, 256},
               {0, 8, 1152}, {0, 16, 2048}, {32, 0, 4096}, {0, 32, 8192}};
  Fetch f;
  f.format = 6;
  f.width = f.height = 64;  // a pitch of 64 blocks of 4 bytes
  f.tiled = true;
  f.address = 0x100000;
  for (const Case& c : cases) {
    // The marker carries its own offset in the low bits, so a wrong texel shows which block it was
    // read from. The offsets stay below 2^24 and leave the top byte intact.
    const uint32_t marker = 0xA5000000u | c.offset;
    std::memcpy(&memory_->bytes()[f.address + c.offset], &marker, 4);
  }
  auto* texture = Prepare(0, f);
  ASSERT_NE(texture, nullptr);
  const std::vector<uint8_t> host =
      ReadLevel(device_.get(), context_.get(), texture->texture(), 0, 0);
  ASSERT_EQ(host.size(), size_t{64} * 64 * 4);
  for (const Case& c : cases) {
    uint32_t texel;
    std::memcpy(&texel, &host[(c.y * 64 + c.x) * 4], 4);
    EXPECT_EQ(texel, 0xA5000000u | c.offset) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace textures_test
