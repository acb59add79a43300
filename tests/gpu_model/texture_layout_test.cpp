/*
 * Checks the arithmetic that leads from a fetch constant to guest bytes. Sizes, mip range, clamp
 * modes and signs are decoded first; then come the offsets inside a packed mip tail, the tiled
 * addresses, and the layout that joins them with pitches and extents. Expected values are worked
 * by hand or taken from a second function: the detile copy is held against per-element addresses,
 * and addresses against the extent bounds. The last test ties the parts together by walking the
 * elements of each level through the layout.
 */
#include "sdk/src/graphics/pipeline/texture/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "sdk/src/graphics/formats.h"
#include "tests/gpu_model/fetch_fixture.h"

namespace rex::graphics::texture_layout {
namespace {

using test::FetchBuilder;

// w, h and d are sizes minus one; base and mip are page numbers, not addresses; first and last are
// mip levels.
struct Decoded {
  uint32_t w, h, d, base, mip, first, last;
};

Decoded Decode(const TextureFetchConstant& fetch) {
  Decoded r;
  DecodeFetchSizeAndMips(fetch, &r.w, &r.h, &r.d, &r.base, &r.mip, &r.first, &r.last);
  return r;
}

TEST(FetchDecodeTest, FetchConstantSlotsInTheRegisterFile) {
  auto regs = std::make_unique<GpuRegisters>();
  // Slots take six registers each from 0x4800, so slot 31 starts at 0x4800 + 186 = 0x48BA.
  for (uint32_t i = 0; i < 6; ++i) (*regs)[0x4800 + 6 * 31 + i] = 0x1000 + i;
  TextureFetchConstant fetch = TextureFetchConstant::FromRegisters(*regs, 31);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(fetch.words[i], 0x1000 + i);
  EXPECT_EQ(TextureFetchConstant::FromRegisters(*regs, 30).words[5], 0u);
}

TEST(FetchDecodeTest, SizesByDimension) {
  Decoded d = Decode(FetchBuilder().Dimension(kDimension1D).Size1D(0x123456).fetch);
  EXPECT_EQ(d.w, 0x123455u);
  EXPECT_EQ(d.h, 0u);
  EXPECT_EQ(d.d, 0u);
  // Layers of a 2D texture count only when it is stacked.
  d = Decode(FetchBuilder().Dimension(kDimension2D).Size2D(640, 360, 7).fetch);
  EXPECT_EQ(d.w, 639u);
  EXPECT_EQ(d.h, 359u);
  EXPECT_EQ(d.d, 0u);
  d = Decode(FetchBuilder().Dimension(kDimension2D).Size2D(640, 360, 7).Stacked(true).fetch);
  EXPECT_EQ(d.d, 6u);
  d = Decode(FetchBuilder().Dimension(kDimension3D).Size3D(2048, 1024, 1024).fetch);
  EXPECT_EQ(d.w, 2047u);
  EXPECT_EQ(d.h, 1023u);
  EXPECT_EQ(d.d, 1023u);
  // The 3 layers passed are ignored: a cube has six faces, stored as 5.
  d = Decode(FetchBuilder().Dimension(kDimensionCube).Size2D(128, 128, 3).fetch);
  EXPECT_EQ(d.w, 127u);
  EXPECT_EQ(d.d, 5u);
  // Null outputs are allowed.
  DecodeFetchSizeAndMips(FetchBuilder().fetch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr);
}

TEST(FetchDecodeTest, MipRange) {
  // No mip address: base level only, whatever the mip fields say.
  Decoded d =
      Decode(FetchBuilder().Dimension(kDimension2D).Size2D(64, 64).BasePage(5).Mips(2, 6).fetch);
  // Mips(2, 6) is set in the constant, yet without a mip page both ends come back 0.
  EXPECT_EQ(d.first, 0u);
  EXPECT_EQ(d.last, 0u);
  EXPECT_EQ(d.mip, 0u);
  EXPECT_EQ(d.base, 5u);
  // Mip fields 0 and 0: the mip address is dropped.
  d = Decode(FetchBuilder().Dimension(kDimension2D).Size2D(64, 64).BasePage(5).MipPage(9).fetch);
  EXPECT_EQ(d.mip, 0u);
  EXPECT_EQ(d.base, 5u);
  // Mips without a base: the first level becomes 1.
  d = Decode(FetchBuilder().Dimension(kDimension2D).Size2D(64, 32).MipPage(9).Mips(0, 3).fetch);
  EXPECT_EQ(d.first, 1u);
  EXPECT_EQ(d.last, 3u);
  EXPECT_EQ(d.base, 0u);
  EXPECT_EQ(d.mip, 9u);
  // A first level above 0 drops the base page; the levels clamp to what the size allows.
  d = Decode(FetchBuilder()
                 .Dimension(kDimension2D)
                 .Size2D(64, 32)
                 .BasePage(5)
                 .MipPage(9)
                 .Mips(2, 15)
                 .fetch);
  EXPECT_EQ(d.first, 2u);
  // 64x32 allows levels up to log2(64) = 6, so the requested 15 becomes 6.
  EXPECT_EQ(d.last, 6u);
  EXPECT_EQ(d.base, 0u);
  // The last level is never below the first.
  d = Decode(FetchBuilder()
                 .Dimension(kDimension2D)
                 .Size2D(64, 64)
                 .BasePage(5)
                 .MipPage(9)
                 .Mips(4, 1)
                 .fetch);
  EXPECT_EQ(d.first, 4u);
  EXPECT_EQ(d.last, 4u);
  // A 3D texture takes its level limit from the depth too.
  d = Decode(FetchBuilder()
                 .Dimension(kDimension3D)
                 .Size3D(16, 16, 64)
                 .BasePage(5)
                 .MipPage(9)
                 .Mips(0, 15)
                 .fetch);
  // Depth 64 gives a last level of 6, where the 16x16 sides alone would give 4.
  EXPECT_EQ(d.last, 6u);
  EXPECT_EQ(d.first, 0u);
  EXPECT_EQ(d.base, 5u);
}

TEST(FetchDecodeTest, ClampModes) {
  // Axes that the dimension does not use get mode 2, whatever the constant holds; a cube gets 2 on
  // all three.
  struct Case {
    uint32_t dimension, x, y, z;
  } cases[] = {{kDimension1D, 3, 2, 2},
               {kDimension2D, 3, 5, 2},
               {kDimension3D, 3, 5, 6},
               {kDimensionCube, 2, 2, 2}};
  for (const Case& c : cases) {
    FetchBuilder b;
    b.Dimension(c.dimension).Clamp(3, 5, 6);
    uint32_t x, y, z;
    DecodeFetchClampModes(b.fetch, &x, &y, &z);
    EXPECT_EQ(x, c.x) << c.dimension;
    EXPECT_EQ(y, c.y) << c.dimension;
    EXPECT_EQ(z, c.z) << c.dimension;
  }
}

TEST(FetchDecodeTest, SignsThroughTheSwizzle) {
  // Results pack two bits per component, X lowest. Swizzle values 0 to 3 pick a component and 4 to
  // 7 are constants, which have no sign field of their own.
  struct Case {
    uint32_t signs[4];
    uint32_t swizzle[4];
    uint8_t expected;
  } cases[] = {
      // Identity swizzle: each result takes its own component's mode.
      {{1, 0, 2, 1}, {0, 1, 2, 3}, 0b01'10'00'01},
      // Swizzled: X reads W, W reads X.
      {{1, 0, 2, 3}, {3, 1, 2, 0}, 0b01'10'00'11},
      // Constants are signed when every fetched component is signed...
      {{1, 1, 0, 0}, {0, 1, 4, 5}, 0b01'01'01'01},
      // ... and unsigned as soon as one fetched component is not.
      {{1, 0, 0, 0}, {0, 1, 4, 5}, 0b00'00'00'01},
      // All constants: signed only when all four sign fields are 1.
      {{1, 1, 1, 1}, {4, 5, 6, 7}, 0x55},
      {{1, 1, 1, 0}, {4, 5, 6, 7}, 0x00},
  };
  for (const Case& c : cases) {
    FetchBuilder b;
    b.Signs(c.signs[0], c.signs[1], c.signs[2], c.signs[3])
        .Swizzle(c.swizzle[0], c.swizzle[1], c.swizzle[2], c.swizzle[3]);
    EXPECT_EQ(AnalyzeFetchSigns(b.fetch), c.expected);
  }
}

TEST(PackedMipTailTest, WorkedOffsets) {
  // In this 16x16 tail the first three levels sit along x at their own width, 16, 8 and 4, and the
  // two smallest go down y at 8 and 4, so that no two levels overlap.
  struct Case {
    uint32_t level, x, y, z;
  } cases[] = {{0, 16, 0, 0}, {1, 8, 0, 0}, {2, 4, 0, 0}, {3, 0, 8, 0}, {4, 0, 4, 0}};
  for (const Case& c : cases) {
    // 99 shows that each output is written, the zero ones included.
    uint32_t x = 99, y = 99, z = 99;
    EXPECT_TRUE(
        PackedMipTailOffset(16, 16, 1, uint32_t(TextureFormat::k_8_8_8_8), c.level, &x, &y, &z));
    EXPECT_EQ(x, c.x) << c.level;
    EXPECT_EQ(y, c.y) << c.level;
    EXPECT_EQ(z, c.z) << c.level;
  }
  // Levels above the tail are not packed; offsets come back 0.
  uint32_t x = 99, y = 99, z = 99;
  // Level 1 is 128x32 and level 2 is 64x16: packing starts where the shorter side comes down to
  // 16.
  EXPECT_FALSE(PackedMipTailOffset(256, 64, 1, 6, 1, &x, &y, &z));
  EXPECT_EQ(x + y + z, 0u);
  EXPECT_TRUE(PackedMipTailOffset(256, 64, 1, 6, 2, &x, &y, &z));
  // Wider than tall: the tail grows downwards.
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 16u);
  // Offsets are in blocks of the format.
  EXPECT_TRUE(PackedMipTailOffset(16, 16, 1, uint32_t(TextureFormat::k_DXT1), 0, &x, &y, &z));
  // 16 texels are 4 blocks of 4x4 DXT1 texels.
  EXPECT_EQ(x, 4u);
  // The smallest levels of a deep 3D texture move along z.
  EXPECT_TRUE(PackedMipTailOffset(16, 16, 64, 6, 4, &x, &y, &z));
  EXPECT_EQ(y, 4u);
  EXPECT_EQ(z, 0u);
  EXPECT_TRUE(PackedMipTailOffset(16, 16, 64, 6, 5, &x, &y, &z));
  EXPECT_EQ(y, 2u);
  EXPECT_EQ(z, 4u);  // log2up(64) = 6 is not above 5 + 1
  EXPECT_TRUE(PackedMipTailOffset(16, 16, 256, 6, 5, &x, &y, &z));
  EXPECT_EQ(z, 12u);  // (8 - 5) * 4
}

// The run-wise copy gives every element from where the per-element address says it lies.
TEST(TiledAddressTest, DetileRegion2DEqualsThePerElementAddresses) {
  struct Case {
    uint32_t width, height, pitch;
  };
  // b is the log2 of the element size in bytes, so 0 to 4 covers 1 to 16 bytes.
  for (uint32_t b = 0; b <= 4; ++b) {
    for (const Case& c : {Case{64, 64, 64}, Case{37, 29, 64}, Case{200, 33, 224}, Case{5, 3, 32}}) {
      SCOPED_TRACE(::testing::Message() << "b " << b << " " << c.width << "x" << c.height);
      // The source buffer is exactly as large as the bound, so the checked tiled.at below also
      // catches an address beyond it.
      const uint32_t bound = TiledExtentBound2D(c.width, c.height, c.pitch, b);
      std::vector<uint8_t> tiled(bound);
      // i * 131 alone repeats every 256 bytes in uint8_t; adding i >> 8 makes neighbouring
      // 256-byte runs differ, so a copy from the wrong run is noticed.
      for (size_t i = 0; i < tiled.size(); ++i) tiled[i] = uint8_t(i * 131 + (i >> 8));
      const uint32_t row_bytes = (c.width << b) + 3;  // rows need not be packed
      // 0xEE marks bytes that were not written; the 3 spare bytes of each row must still hold it
      // afterwards.
      std::vector<uint8_t> linear(size_t{row_bytes} * c.height, 0xEE);
      DetileRegion2D(linear.data(), row_bytes, tiled.data(), c.width, c.height, c.pitch, b);
      for (uint32_t y = 0; y < c.height; ++y) {
        for (uint32_t x = 0; x < c.width; ++x) {
          const uint32_t offset = TiledByteOffset2D(int32_t(x), int32_t(y), c.pitch, b);
          for (uint32_t k = 0; k < (1u << b); ++k) {
            ASSERT_EQ(linear.at(size_t{y} * row_bytes + (x << b) + k), tiled.at(offset + k))
                << x << "," << y;
          }
        }
        // Nothing past the row's elements is written.
        for (uint32_t k = c.width << b; k < row_bytes; ++k) {
          ASSERT_EQ(linear[size_t{y} * row_bytes + k], 0xEE);
        }
      }
    }
  }
}

// Random extents, pitches (odd and even numbers of tiles a row, so the macro tiles' address bits
// vary) and row strides: the run-wise copy equals the per-element copy byte for byte, including
// the bytes it must leave alone.
TEST(TiledAddressTest, DetileRegion2DMatchesThePerElementCopyOnRandomRegions) {
  // A fixed seed gives the same regions on each run, so a failing round can be repeated.
  std::mt19937 random(20261219);
  for (int round = 0; round < 600; ++round) {
    const uint32_t b = random() % 5;
    const uint32_t width = 1 + random() % 300;
    const uint32_t height = 1 + random() % 100;
    // Rounds the width up to whole 32-element tiles and adds 0 to 2 more: width 37 gives 64, 96 or
    // 128.
    const uint32_t pitch = ((width + 31) / 32 + random() % 3) * 32;
    const uint32_t row_bytes = (width << b) + random() % 5;
    SCOPED_TRACE(::testing::Message() << "b " << b << " " << width << "x" << height << " pitch "
                                      << pitch << " row " << row_bytes);
    std::vector<uint8_t> tiled(TiledExtentBound2D(width, height, pitch, b));
    for (uint8_t& v : tiled) v = uint8_t(random());
    std::vector<uint8_t> run_wise(size_t{row_bytes} * height, 0xEE);
    // Duplicated before either copy runs, so the gaps start out alike and the one comparison at
    // the end covers them too.
    std::vector<uint8_t> per_element = run_wise;
    DetileRegion2D(run_wise.data(), row_bytes, tiled.data(), width, height, pitch, b);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        std::memcpy(per_element.data() + size_t{y} * row_bytes + (size_t{x} << b),
                    tiled.data() + TiledByteOffset2D(int32_t(x), int32_t(y), pitch, b), 1u << b);
      }
    }
    ASSERT_EQ(run_wise, per_element);
  }
}

TEST(TiledAddressTest, Offsets2DAreDistinctOverEachBlockAndInsideTheExtent) {
  for (uint32_t b = 0; b <= 4; ++b) {
    // 200 is not a multiple of 32: its blocks run to x = 223, past the pitch. Those offsets must
    // still be distinct, but the extent is checked for x < pitch alone.
    for (uint32_t pitch : {32u, 96u, 128u, 200u}) {
      const uint32_t height = 96;
      const uint32_t bound = TiledExtentBound2D(pitch, height, pitch, b);
      std::set<uint32_t> all;
      for (uint32_t by = 0; by < height; by += 32) {
        for (uint32_t bx = 0; bx < pitch; bx += 32) {
          std::set<uint32_t> block;
          for (uint32_t y = by; y < by + 32; ++y) {
            for (uint32_t x = bx; x < bx + 32; ++x) {
              uint32_t offset = TiledByteOffset2D(int32_t(x), int32_t(y), pitch, b);
              EXPECT_EQ(offset & ((1u << b) - 1), 0u);
              block.insert(offset);
              all.insert(offset);
              if (x < pitch) {
                ASSERT_LE(offset + (1u << b), bound) << b << " " << x << "," << y;
              }
            }
          }
          // 32 * 32 = 1024 elements, so a smaller set would mean that two elements share an
          // address.
          ASSERT_EQ(block.size(), 1024u) << "b " << b << " block " << bx << "," << by;
        }
      }
      // For pitch 200 that is 7 blocks a row, 7 * 3 * 1024 = 21504, so offsets do not repeat
      // between blocks either.
      EXPECT_EQ(all.size(), size_t((pitch + 31) / 32) * 3 * 1024) << b;
    }
  }
}

TEST(TiledAddressTest, Offsets3DAreDistinctAndInsideTheExtent) {
  for (uint32_t b = 0; b <= 4; ++b) {
    for (uint32_t pitch : {32u, 64u, 100u}) {
      for (uint32_t height : {32u, 48u}) {
        const uint32_t depth = 8;
        const uint32_t bound = TiledExtentBound3D(pitch, height, depth, pitch, height, b);
        std::set<uint32_t> all;
        for (uint32_t z = 0; z < depth; ++z) {
          for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < pitch; ++x) {
              uint32_t offset =
                  TiledByteOffset3D(int32_t(x), int32_t(y), int32_t(z), pitch, height, b);
              all.insert(offset);
              ASSERT_LE(offset + (1u << b), bound)
                  << "b " << b << " pitch " << pitch << " at " << x << "," << y << "," << z;
            }
          }
        }
        // As many offsets as elements, so no two elements of the volume share an address.
        EXPECT_EQ(all.size(), size_t(pitch) * height * depth) << b << " " << pitch;
      }
    }
  }
}

TEST(TiledAddressTest, EmptyExtentsTouchNothing) {
  EXPECT_EQ(TiledExtentBound2D(0, 17, 64, 2), 0u);
  EXPECT_EQ(TiledExtentBound2D(17, 0, 64, 2), 0u);
  EXPECT_EQ(TiledExtentBound3D(0, 1, 1, 64, 64, 2), 0u);
  EXPECT_EQ(TiledExtentBound3D(1, 1, 0, 64, 64, 2), 0u);
  // One 32 x 32 block of 4-byte elements.
  EXPECT_EQ(TiledExtentBound2D(32, 32, 32, 2), 4096u);
  // A bound and not an exact size: a 1x1 region of 1-byte elements already gives 2560 bytes.
  EXPECT_EQ(TiledExtentBound2D(1, 1, 32, 0), 0xA00u);
}

// pitch counts 32 texels, base says whether there is a base level, and last is an upper limit that
// the size may lower. Returns the layout by value, after checking that ComputeGuestLayout hands
// back a reference to the record it was given.
GuestLayout Compute(uint32_t dimension, uint32_t pitch, uint32_t width, uint32_t height,
                    uint32_t depth, bool tiled, uint32_t format, bool packed, bool base,
                    uint32_t last) {
  GuestLayout layout;
  std::memset(&layout, 0xCD, sizeof(layout));  // what a reused record may hold
  GuestLayout& result = ComputeGuestLayout(layout, dimension, pitch, width, height, depth, tiled,
                                           format, packed, base, last);
  EXPECT_EQ(&result, &layout);
  return layout;
}

// Works together with the 0xCD fill in Compute: a record that was skipped instead of cleared fails
// the comparison.
bool AllZero(const GuestLevelLayout& level) {
  static const GuestLevelLayout zero{};
  return std::memcmp(&level, &zero, sizeof(zero)) == 0;
}

TEST(GuestLayoutTest, InvalidSizesGiveAnEmptyLayout) {
  const GuestLayout zero{};
  // Width, height and depth are zero in turn. The whole layout has to be zero, max_level and
  // packed_level included.
  for (GuestLayout layout : {Compute(kDimension2D, 1, 0, 16, 1, true, 6, false, true, 4),
                             Compute(kDimension2D, 1, 16, 0, 1, true, 6, false, true, 4),
                             Compute(kDimension2D, 1, 16, 16, 0, true, 6, false, true, 4),
                             Compute(kDimension3D, 1, 16, 16, 0, true, 6, false, true, 4)}) {
    EXPECT_EQ(std::memcmp(&layout, &zero, sizeof(zero)), 0);
  }
}

TEST(GuestLayoutTest, Tiled2DWithSeparateMips) {
  // 64 x 64 k_8_8_8_8, pitch 64 texels, full chain to level 6.
  GuestLayout l = Compute(kDimension2D, 2, 64, 64, 1, true, 6, false, true, 15);
  EXPECT_EQ(l.max_level, 6u);
  EXPECT_EQ(l.packed_level, kNoPackedLevel);
  EXPECT_EQ(l.array_size, 1u);
  // 2 * 32 texels * 4 bytes = 256 bytes a row, and 64 rows make the 16384 of the slice.
  EXPECT_EQ(l.base.row_pitch_bytes, 256u);
  EXPECT_EQ(l.base.z_slice_stride_block_rows, 64u);
  EXPECT_EQ(l.base.array_slice_stride_bytes, 16384u);
  EXPECT_EQ(l.base.x_extent_blocks, 64u);
  EXPECT_EQ(l.base.y_extent_blocks, 64u);
  EXPECT_EQ(l.base.z_extent, 1u);
  EXPECT_EQ(l.base.array_slice_data_extent_bytes, 16384u);
  EXPECT_EQ(l.base.level_data_extent_bytes, 16384u);
  EXPECT_TRUE(AllZero(l.mips[0]));
  EXPECT_EQ(l.mip_offsets_bytes[0], 0u);
  // Each mip takes a whole 32x32 tile, 128 * 32 = 4096 bytes, however small it is, so level 3
  // starts at 2 * 4096 = 8192.
  for (uint32_t i = 1; i <= 6; ++i) {
    EXPECT_EQ(l.mips[i].row_pitch_bytes, 128u) << i;  // 32 elements at least
    EXPECT_EQ(l.mips[i].array_slice_stride_bytes, 4096u) << i;
    EXPECT_EQ(l.mips[i].x_extent_blocks, 64u >> i) << i;
    EXPECT_EQ(l.mips[i].level_data_extent_bytes, 4096u) << i;
    EXPECT_EQ(l.mip_offsets_bytes[i], (i - 1) * 4096u) << i;
  }
  for (uint32_t i = 7; i < kMaxLevels; ++i) EXPECT_TRUE(AllZero(l.mips[i])) << i;
  EXPECT_EQ(l.mips_total_extent_bytes, 6u * 4096u);
}

TEST(GuestLayoutTest, PackedLevelAndBasePitch) {
  GuestLayout l = Compute(kDimension2D, 8, 256, 64, 1, true, 6, true, true, 15);
  EXPECT_EQ(l.packed_level, 2u);  // 64 x 16
  EXPECT_EQ(l.max_level, 8u);
  EXPECT_EQ(l.base.row_pitch_bytes, 8u * 128u);
  // The tail's record holds it whole and the records after it stay zero.
  EXPECT_NE(l.mips[2].level_data_extent_bytes, 0u);
  for (uint32_t i = 3; i < kMaxLevels; ++i) EXPECT_TRUE(AllZero(l.mips[i])) << i;
  EXPECT_EQ(l.mips_total_extent_bytes, l.mip_offsets_bytes[2] + l.mips[2].level_data_extent_bytes);
  // A 16 x 16 texture with packed mips packs from level 0: record 0 holds the mip tail.
  l = Compute(kDimension2D, 1, 16, 16, 1, true, 6, true, true, 4);
  EXPECT_EQ(l.packed_level, 0u);
  EXPECT_EQ(l.base.x_extent_blocks, 32u);  // level 0 at x offset 16, 16 wide
  EXPECT_NE(l.mips[0].level_data_extent_bytes, 0u);
  EXPECT_EQ(l.mip_offsets_bytes[0], 0u);
  for (uint32_t i = 1; i < kMaxLevels; ++i) EXPECT_TRUE(AllZero(l.mips[i])) << i;
}

TEST(GuestLayoutTest, LinearMipRowsAre256ByteAligned) {
  GuestLayout l = Compute(kDimension2D, 1, 4, 4, 1, false, 6, false, true, 2);
  EXPECT_EQ(l.base.row_pitch_bytes, 128u);  // the base level keeps the guest pitch
  EXPECT_EQ(l.mips[1].row_pitch_bytes, 256u);
  EXPECT_EQ(l.mips[2].row_pitch_bytes, 256u);
  // Linear extent: (rows - 1) * pitch + the last row's elements.
  EXPECT_EQ(l.base.array_slice_data_extent_bytes, 3u * 128u + 16u);
  // Level 1 is 2x2 texels: one full row of 256 bytes plus 2 * 4 = 8.
  EXPECT_EQ(l.mips[1].array_slice_data_extent_bytes, 256u + 8u);
}

TEST(GuestLayoutTest, ArraysCubesAnd3D) {
  GuestLayout cube = Compute(kDimensionCube, 4, 128, 128, 1, true, 6, false, true, 0);
  EXPECT_EQ(cube.array_size, 6u);
  // The last face adds just its own data, not a full stride, so the extent is five strides plus
  // one face.
  EXPECT_EQ(cube.base.level_data_extent_bytes,
            cube.base.array_slice_data_extent_bytes + 5 * cube.base.array_slice_stride_bytes);
  GuestLayout array = Compute(kDimension2D, 1, 32, 32, 3, true, 2, false, true, 0);
  EXPECT_EQ(array.array_size, 3u);
  EXPECT_EQ(array.base.array_slice_stride_bytes, 4096u);
  GuestLayout volume = Compute(kDimension3D, 1, 32, 32, 6, true, 6, false, true, 0);
  EXPECT_EQ(volume.array_size, 1u);
  // Depth stays 6 in the extent while the stride rounds it up to 8: 128 * 32 * 8 = 32768.
  EXPECT_EQ(volume.base.z_extent, 6u);
  // Slices are counted in groups of 4 for the stride.
  EXPECT_EQ(volume.base.array_slice_stride_bytes, 128u * 32u * 8u);
  // The 99s for height and depth must have no effect: a 1D texture has one row.
  GuestLayout line = Compute(kDimension1D, 2, 64, 99, 99, false, 6, false, true, 0);
  EXPECT_EQ(line.base.z_slice_stride_block_rows, 1u);
  EXPECT_EQ(line.base.y_extent_blocks, 1u);
}

TEST(GuestLayoutTest, NoBaseLevelLeavesTheBaseRecordZero) {
  // Without a base the mips are laid out as before, with level 1 still half of 64 and three levels
  // of 4096 bytes.
  GuestLayout l = Compute(kDimension2D, 2, 64, 64, 1, true, 6, false, false, 3);
  EXPECT_TRUE(AllZero(l.base));
  EXPECT_EQ(l.mips[1].x_extent_blocks, 32u);
  EXPECT_EQ(l.mips_total_extent_bytes, 3u * 4096u);
}

// Every element of every level, found through the level's record, the mip offsets and the
// packed tail offsets, lies inside the extents the layout reports.
TEST(GuestLayoutTest, EveryTiledElementLiesInsideTheReportedExtents) {
  // Mixes block-compressed and plain formats, sizes that are not powers of two and a 16x16 texture
  // whose tail starts at level 0.
  struct Case {
    uint32_t width, height, format;
    bool packed;
  } cases[] = {{256, 256, uint32_t(TextureFormat::k_DXT1), true},
               {256, 64, uint32_t(TextureFormat::k_8_8_8_8), true},
               {40, 200, uint32_t(TextureFormat::k_8), true},
               {128, 128, uint32_t(TextureFormat::k_32_32_32_32_FLOAT), false},
               {100, 60, uint32_t(TextureFormat::k_16_16), true},
               {16, 16, uint32_t(TextureFormat::k_DXT4_5), true}};
  for (const Case& c : cases) {
    const TextureFormatInfo& info = *GetTextureFormatInfo(c.format);
    // Whole 32-texel units: 100 texels need 4, a pitch of 128.
    const uint32_t pitch = (c.width + 31) / 32;
    GuestLayout l =
        Compute(kDimension2D, pitch, c.width, c.height, 1, true, c.format, c.packed, true, 15);
    const uint32_t bpb = info.BytesPerBlock();
    // Block sizes are powers of two, so the count of trailing zeros is their log2: 8 bytes of DXT1
    // give 3.
    const uint32_t b = uint32_t(std::countr_zero(bpb));
    for (uint32_t j = 0; j <= l.max_level; ++j) {
      // Relies on kNoPackedLevel being above each real level, so that this is false for a layout
      // without packing.
      const bool in_tail = j >= l.packed_level;
      const uint32_t r = in_tail ? (l.packed_level == 0 ? 0 : l.packed_level) : j;
      // Level 0 uses the base record even when it lies in the tail. The other tail levels share
      // one record: for the 16x16 case r is 0, so levels 1 to 4 go through mips[0].
      const GuestLevelLayout& rec = (j == 0) ? l.base : l.mips[r];
      const uint32_t base_offset = j == 0 ? 0 : l.mip_offsets_bytes[r];
      uint32_t ox = 0, oy = 0, oz = 0;
      // Offsets stay 0 outside the tail, so the address below serves both kinds of level.
      if (in_tail) PackedMipTailOffset(c.width, c.height, 1, c.format, j, &ox, &oy, &oz);
      const uint32_t row_blocks = rec.row_pitch_bytes / bpb;
      // At least one texel, rounded up to whole blocks: DXT1 at 256 >> 7 = 2 texels gives (2 + 3)
      // / 4 = 1 block.
      const uint32_t wb = (std::max(c.width >> j, 1u) + info.block_width - 1) / info.block_width;
      const uint32_t hb = (std::max(c.height >> j, 1u) + info.block_height - 1) / info.block_height;
      for (uint32_t y = 0; y < hb; ++y) {
        for (uint32_t x = 0; x < wb; ++x) {
          uint32_t offset = TiledByteOffset2D(int32_t(x + ox), int32_t(y + oy), row_blocks, b);
          ASSERT_LE(offset + bpb, rec.array_slice_data_extent_bytes)
              << info.name << " level " << j << " at " << x << "," << y;
          // The mip total does not cover the base level, so level 0 is left out.
          if (j) {
            ASSERT_LE(base_offset + offset + bpb, l.mips_total_extent_bytes);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace rex::graphics::texture_layout
