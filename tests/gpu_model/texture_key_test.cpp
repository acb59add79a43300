/*
 * Turns texture fetch constants into texture keys and checks the result down to its bit positions,
 * then equality, hash, format merging, rejection and the trace line of a key. A test takes a
 * builder, changes the fields it cares about and passes the constant to Decode; rejected constants
 * must give the default key. Log text is compared word for word, and a LogCapture has to exist
 * before the call whose messages it collects. The last test covers the empty binding and the
 * composition of guest and host swizzles.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/src/graphics/formats.h"
#include "sdk/src/graphics/pipeline/texture/cache.h"
#include "tests/gpu_model/fetch_fixture.h"
#include "tests/gpu_model/log_capture.h"

namespace rex::graphics {
namespace {

using Key = TextureCache::TextureKey;
using test::FetchBuilder;
using test::LogCapture;
using texture_layout::kDimension1D;
using texture_layout::kDimension2D;
using texture_layout::kDimension3D;
using texture_layout::kDimensionCube;

// allow_invalid accepts constants of the type otherwise refused; signs, when given, receives the
// packed component signs and may be left null.
Key Decode(const TextureFetchConstant& fetch, bool allow_invalid = false,
           uint8_t* signs = nullptr) {
  Key key;
  key.words[0] = 0xFFFFFFFF;  // must be replaced by the empty key on rejection
  TextureCache::BindingInfoFromFetchConstant(fetch, allow_invalid, key, signs);
  return key;
}

bool IsEmpty(const Key& key) { return key == Key(); }

// Returned by value, so each caller overrides fields on its own copy. The last level of 15 is more
// than 256x128 has and is cut to 8.
FetchBuilder Tiled2D() {
  FetchBuilder b;
  b.Dimension(kDimension2D)
      .Size2D(256, 128)
      .Pitch(8)
      .Tiled(true)
      .Format(uint32_t(TextureFormat::k_DXT1))
      .Endian(2)
      .BasePage(0xA000)
      .MipPage(0xA008)
      .Mips(0, 15)
      .PackedMips(true);
  return b;
}

TEST(TextureKeyTest, FieldsFromAFetchConstant) {
  // Starts at a value the decode must replace, here with mode 1 in four 2-bit fields:
  // 0b01'01'01'01 = 0x55.
  uint8_t signs = 0xFF;
  Key key = Decode(Tiled2D().Signs(1, 1, 1, 1).fetch, false, &signs);
  ASSERT_TRUE(key.is_valid());
  EXPECT_EQ(key.base_page(), 0xA000u);
  EXPECT_EQ(key.dimension(), kDimension2D);
  EXPECT_EQ(key.width(), 256u);
  EXPECT_EQ(key.height(), 128u);
  EXPECT_TRUE(key.tiled());
  EXPECT_TRUE(key.packed_mips());
  EXPECT_EQ(key.mip_page(), 0xA008u);
  EXPECT_EQ(key.depth_or_layers(), 1u);
  EXPECT_EQ(key.pitch(), 8u);
  EXPECT_EQ(key.pitch_texels(), 256u);
  EXPECT_EQ(key.mip_max_level(), 8u);
  EXPECT_EQ(key.format(), uint32_t(TextureFormat::k_DXT1));
  EXPECT_EQ(key.endianness(), 2u);
  EXPECT_FALSE(key.signed_separate());
  EXPECT_FALSE(key.scaled_resolve());
  EXPECT_EQ(key.base_address(), 0x0A000000u);
  EXPECT_EQ(key.mip_address(), 0x0A008000u);
  EXPECT_EQ(signs, 0x55);
  // Bit positions are part of the key's contract.
  EXPECT_EQ(key.words[0], 0xA000u | (1u << 17) | (255u << 19));
  // Bits 0 to 12 hold the height minus one, 13 and 14 the tiled and packed flags, and the mip page
  // starts at 15. In word 2 the depth minus one, 0 here, fills the low 10 bits, followed by pitch,
  // last mip level, format and endianness.
  EXPECT_EQ(key.words[1], 127u | (1u << 13) | (1u << 14) | (0xA008u << 15));
  EXPECT_EQ(key.words[2], (8u << 10) | (8u << 19) | (18u << 23) | (2u << 29));
  EXPECT_EQ(key.words[3], 2u);
  // Cubes and 3D textures keep their depth.
  Key cube = Decode(FetchBuilder().Dimension(kDimensionCube).Size2D(64, 64).BasePage(1).fetch);
  // The builder set no depth: 6 comes from the cube dimension.
  EXPECT_EQ(cube.depth_or_layers(), 6u);
  Key volume = Decode(FetchBuilder().Dimension(kDimension3D).Size3D(8, 8, 1000).BasePage(1).fetch);
  EXPECT_EQ(volume.depth_or_layers(), 1000u);
}

TEST(TextureKeyTest, HashAndEquality) {
  Key a = Decode(Tiled2D().fetch);
  Key b = Decode(Tiled2D().fetch);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.Hash(), b.Hash());
  EXPECT_EQ(Key::Hasher()(a), size_t(a.Hash()));
  Key c = Decode(Tiled2D().BasePage(0xA001).fetch);
  EXPECT_FALSE(a == c);
  EXPECT_NE(a.Hash(), c.Hash());
  // Fields the key does not hold do not change it.
  Key d = Decode(Tiled2D().Clamp(1, 2, 3).Signs(1, 0, 1, 0).Swizzle(3, 2, 1, 0).fetch);
  EXPECT_EQ(a, d);
}

TEST(TextureKeyTest, ReinterpretingFormatsShareTheKeyOfTheFormatTheyRead) {
  const std::pair<TextureFormat, TextureFormat> pairs[] = {
      {TextureFormat::k_16_EXPAND, TextureFormat::k_16_FLOAT},
      {TextureFormat::k_16_16_EXPAND, TextureFormat::k_16_16_FLOAT},
      {TextureFormat::k_16_16_16_16_EXPAND, TextureFormat::k_16_16_16_16_FLOAT},
      {TextureFormat::k_8_8_8_8_AS_16_16_16_16, TextureFormat::k_8_8_8_8},
      {TextureFormat::k_8_8_8_8_GAMMA_EDRAM, TextureFormat::k_8_8_8_8},
      {TextureFormat::k_DXT1_AS_16_16_16_16, TextureFormat::k_DXT1},
      {TextureFormat::k_DXT2_3_AS_16_16_16_16, TextureFormat::k_DXT2_3},
      {TextureFormat::k_DXT4_5_AS_16_16_16_16, TextureFormat::k_DXT4_5},
      {TextureFormat::k_2_10_10_10_AS_16_16_16_16, TextureFormat::k_2_10_10_10},
      {TextureFormat::k_10_11_11_AS_16_16_16_16, TextureFormat::k_10_11_11},
      {TextureFormat::k_11_11_10_AS_16_16_16_16, TextureFormat::k_11_11_10},
      {TextureFormat::k_8_8_8_8_A, TextureFormat::k_8_8_8_8_A},
      {TextureFormat::k_32_FLOAT, TextureFormat::k_32_FLOAT},
  };
  // The last two pairs map to themselves: k_8_8_8_8_A stays apart from k_8_8_8_8 although the
  // names are close.
  for (auto [fetch_format, key_format] : pairs) {
    Key reinterpreting = Decode(Tiled2D().Format(uint32_t(fetch_format)).fetch);
    Key plain = Decode(Tiled2D().Format(uint32_t(key_format)).fetch);
    EXPECT_EQ(reinterpreting, plain) << GetTextureFormatInfo(uint32_t(fetch_format))->name;
    // Equality alone would also pass if both formats were turned into some third one, so the
    // format itself is checked.
    EXPECT_EQ(reinterpreting.format(), uint32_t(key_format));
  }
}

TEST(TextureKeyTest, RejectedConstantsGiveTheEmptyKeyWithTheirMessage) {
  LogCapture log;
  uint8_t signs = 0xFF;
  EXPECT_TRUE(IsEmpty(Decode(Tiled2D().Type(0).fetch, false, &signs)));
  // Rejection also clears the signs, so a caller does not keep those of an earlier constant.
  EXPECT_EQ(signs, 0);
  TextureFetchConstant invalid = Tiled2D().Type(3).fetch;
  EXPECT_TRUE(IsEmpty(Decode(invalid)));
  // No memory to read: empty without a message.
  EXPECT_TRUE(IsEmpty(Decode(Tiled2D().BasePage(0).MipPage(0).fetch)));
  auto lines = log.Lines();
  // Three constants were refused but two lines logged, in decode order: type 0, then type 3.
  ASSERT_EQ(lines.size(), 2u);
  TextureFetchConstant type0 = Tiled2D().Type(0).fetch;
  EXPECT_EQ(lines[0], fmt::format("warning|Texture fetch constant ({:08X} {:08X} {:08X} {:08X} "
                                  "{:08X} {:08X}) has \"invalid\" type! This is incorrect "
                                  "behavior, but you can try bypassing this by launching Lumetra "
                                  "with --gpu_allow_invalid_fetch_constants=true.",
                                  type0.words[0], type0.words[1], type0.words[2], type0.words[3],
                                  type0.words[4], type0.words[5]));
  EXPECT_EQ(lines[1], fmt::format("warning|Texture fetch constant ({:08X} {:08X} {:08X} {:08X} "
                                  "{:08X} {:08X}) is completely invalid!",
                                  invalid.words[0], invalid.words[1], invalid.words[2],
                                  invalid.words[3], invalid.words[4], invalid.words[5]));
  // With the option on, type 0 decodes like a texture.
  Key allowed = Decode(Tiled2D().Type(0).fetch, true);
  // The type is not part of the key, so both decodes give equal keys.
  EXPECT_EQ(allowed, Decode(Tiled2D().fetch));
}

TEST(TextureKeyTest, OneDimensionalLimits) {
  // 8192 is the widest size whose minus-one form fits the key's 13 width bits: 8191 = 0x1FFF.
  auto line1d = [](uint32_t width) {
    FetchBuilder b;
    b.Dimension(kDimension1D).Size1D(width).BasePage(3).Format(6);
    return b;
  };
  {
    // Each block has a capture of its own, so line counts start from zero.
    LogCapture log;
    EXPECT_TRUE(Decode(line1d(8192).fetch).is_valid());
    EXPECT_TRUE(IsEmpty(Decode(line1d(8193).fetch)));
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "error|1D texture is too wide (8193) - ignoring! Report the game to Lumetra "
              "developers");
  }
  {
    LogCapture log;
    // Both flags are reported before the constant is refused; the check does not stop at the
    // first.
    EXPECT_TRUE(IsEmpty(Decode(line1d(64).Tiled(true).PackedMips(true).fetch)));
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "error|1D texture has tiling enabled in the fetch constant, but this appears to be "
              "completely wrong - ignoring! Report the game to Lumetra developers");
    EXPECT_EQ(lines[1],
              "error|1D texture has packed mips enabled in the fetch constant, but this appears "
              "to be completely wrong - ignoring! Report the game to Lumetra developers");
  }
  {
    LogCapture log;
    EXPECT_TRUE(IsEmpty(Decode(line1d(64).Tiled(true).fetch)));
    EXPECT_EQ(log.Lines().size(), 1u);
  }
}

TEST(TextureKeyTest, LogActionLine) {
  Key key;
  key.set_valid(true);
  key.set_tiled(true);
  key.set_dimension(kDimension2D);
  key.set_width_minus_1(255);
  key.set_height_minus_1(255);
  key.set_format(uint32_t(TextureFormat::k_DXT1));
  // Level 8 is the last index, so the line says 9 levels; with 0 further down it says 1 level, in
  // the singular.
  key.set_mip_max_level(8);
  key.set_packed_mips(true);
  key.set_base_page(0xA000);
  key.set_mip_page(0xA008);
  key.set_pitch(8);
  {
    LogCapture log;
    key.LogAction("Failed to create");
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "trace|Failed to create tiled 256x256x1 2D k_DXT1 texture with 9 packed mip levels, "
              "base at 0x0A000000 (pitch 256), mips at 0x0A008000");
  }
  key.set_tiled(false);
  key.set_packed_mips(false);
  key.set_mip_max_level(0);
  key.set_dimension(kDimensionCube);
  // Stored minus one, so it prints as x6. The mip page was not cleared, so its address is still
  // printed although one level is left.
  key.set_depth_or_layers_minus_1(5);
  {
    LogCapture log;
    key.LogAction("Created");
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "trace|Created linear 256x256x6 cube k_DXT1 texture with 1 unpacked mip level, "
              "base at 0x0A000000 (pitch 256), mips at 0x0A008000");
  }
  {
    // Above trace level nothing is written.
    LogCapture log(spdlog::level::debug);
    key.LogAction("Created");
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST(TextureBindingTest, EmptyBindingAndComposeSwizzle) {
  TextureCache::TextureBinding binding;
  EXPECT_TRUE(IsEmpty(binding.key));
  // Four selectors of 4, one of the constants: 4 | 4 << 3 | 4 << 6 | 4 << 9 = 0x924.
  EXPECT_EQ(binding.host_swizzle, 0x924u);
  EXPECT_EQ(binding.swizzled_signs, 0);
  EXPECT_EQ(binding.texture, nullptr);
  EXPECT_EQ(binding.texture_signed, nullptr);

  // Guest 0xA88 selects 0, 1, 2, 5 and host 0x60A maps X, Y, Z, W to 2, 1, 0, 3. Looking each
  // guest selector up in the host gives 2, 1, 0, and the constant 5 passes through: 0xA0A.
  EXPECT_EQ(TextureCache::ComposeSwizzle(0xA88, 0x60A), 0xA0Au);
  // Identity guest swizzle takes the host swizzle whole; constants stay constants.
  EXPECT_EQ(TextureCache::ComposeSwizzle(0x688, 0x60A), 0x60Au);
  // Selectors from 4 up do not look into the host swizzle. 6 and 7 lose bit 1 and come out as 4
  // and 5.
  EXPECT_EQ(TextureCache::ComposeSwizzle(4 | (5 << 3) | (6 << 6) | (7 << 9), 0x60A),
            4u | (5u << 3) | (4u << 6) | (5u << 9));
  // Each selector picks the host selector of the component it names.
  EXPECT_EQ(TextureCache::ComposeSwizzle(3 | (3 << 3) | (0 << 6) | (1 << 9), 0x60A),
            3u | (3u << 3) | (2u << 6) | (1u << 9));
}

}  // namespace
}  // namespace rex::graphics
