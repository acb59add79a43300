/*
 * Checks the format tables and the scalar conversions of the graphics formats against values
 * worked out separately here. Table tests compare chosen rows in full and then sweep the index
 * range for consistency and out-of-range answers. Conversion tests compare with a reference
 * formula over small code ranges, or with hand-computed codes at the edges: ties, denormals,
 * saturation, negative input and NaN. The tests share no state and can run in any order.
 */
#include "sdk/src/graphics/formats.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

namespace rex::graphics {
namespace {

// The rows sample all three kinds and the odd block shapes. Expected bytes equal bw * bh * bits /
// 8, so k_DXT1 gives 4 * 4 * 4 / 8 = 8, while the single bit of k_1_REVERSE rounds down to 0.
TEST(TextureFormatTableTest, RowsOfTheTable) {
  struct Row {
    uint32_t format;
    const char* name;
    TextureFormatKind kind;
    uint32_t bw, bh, bits, bytes;
  } rows[] = {
      {0, "k_1_REVERSE", TextureFormatKind::kSpecial, 1, 1, 1, 0},
      {6, "k_8_8_8_8", TextureFormatKind::kPlain, 1, 1, 32, 4},
      {11, "k_Cr_Y1_Cb_Y0_REP", TextureFormatKind::kCompressed, 2, 1, 16, 4},
      {18, "k_DXT1", TextureFormatKind::kCompressed, 4, 4, 4, 8},
      {20, "k_DXT4_5", TextureFormatKind::kCompressed, 4, 4, 8, 16},
      {22, "k_24_8", TextureFormatKind::kSpecial, 1, 1, 32, 4},
      {38, "k_32_32_32_32_FLOAT", TextureFormatKind::kPlain, 1, 1, 128, 16},
      {39, "k_32_AS_8", TextureFormatKind::kCompressed, 4, 1, 8, 4},
      {40, "k_32_AS_8_8", TextureFormatKind::kCompressed, 2, 1, 16, 4},
      {45, "k_32_AS_8_8_INTERLACED", TextureFormatKind::kCompressed, 1, 1, 16, 2},
      {49, "k_DXN", TextureFormatKind::kCompressed, 4, 4, 8, 16},
      {57, "k_32_32_32_FLOAT", TextureFormatKind::kSpecial, 1, 1, 96, 12},
      {60, "k_CTX1", TextureFormatKind::kCompressed, 4, 4, 4, 8},
      {63, "k_2_10_10_10_FLOAT_EDRAM", TextureFormatKind::kSpecial, 1, 1, 32, 4},
  };
  for (const Row& r : rows) {
    const TextureFormatInfo* info = GetTextureFormatInfo(r.format);
    EXPECT_EQ(info->format, r.format);
    EXPECT_STREQ(info->name, r.name);
    EXPECT_EQ(info->kind, r.kind) << r.name;
    EXPECT_EQ(info->block_width, r.bw) << r.name;
    EXPECT_EQ(info->block_height, r.bh) << r.name;
    EXPECT_EQ(info->bits_per_texel, r.bits) << r.name;
    EXPECT_EQ(info->BytesPerBlock(), r.bytes) << r.name;
  }
}

TEST(TextureFormatTableTest, WholeTableIsConsistent) {
  // Indexed by the numeric value of the kind, so a fourth enumerator would need a larger array.
  uint32_t kinds[3] = {};
  for (uint32_t f = 0; f < 64; ++f) {
    const TextureFormatInfo* info = GetTextureFormatInfo(f);
    EXPECT_EQ(info->format, f);
    // rfind with start position 0 can only match at the beginning, which makes this a prefix test.
    EXPECT_EQ(std::string(info->name).rfind("k_", 0), 0u) << f;
    ++kinds[uint32_t(info->kind)];
    // Plain formats hold one texel per element.
    if (info->kind == TextureFormatKind::kPlain) {
      EXPECT_EQ(info->block_width * info->block_height, 1u) << info->name;
    }
  }
  // The three counts add up to the 64 formats, so a row moved to another kind breaks two of them.
  EXPECT_EQ(kinds[0], 26u);
  EXPECT_EQ(kinds[1], 21u);
  EXPECT_EQ(kinds[2], 17u);
  // 64 is the first index past the table; it must give null, not a read beyond the end.
  EXPECT_EQ(GetTextureFormatInfo(64), nullptr);
  EXPECT_EQ(GetTextureFormatInfo(0xFFFFFFFF), nullptr);
  // The same names the shader translation and resolved textures use.
  EXPECT_STREQ(GetTextureFormatInfo(56)->name, "k_11_11_10_AS_16_16_16_16");
  // Ties the enumerator's number to the table row: renumbering either one alone fails here.
  EXPECT_STREQ(GetTextureFormatInfo(uint32_t(TextureFormat::k_16_16_FLOAT))->name, "k_16_16_FLOAT");
}

TEST(RenderTargetFormatNameTest, ColorAndDepthNames) {
  // The position in this array is the format code, so the gaps at 8, 9, 11 and 13 need their
  // "kUnknown" entries.
  const char* color[] = {"k_8_8_8_8",
                         "k_8_8_8_8_GAMMA",
                         "k_2_10_10_10",
                         "k_2_10_10_10_FLOAT",
                         "k_16_16",
                         "k_16_16_16_16",
                         "k_16_16_FLOAT",
                         "k_16_16_16_16_FLOAT",
                         "kUnknown",
                         "kUnknown",
                         "k_2_10_10_10_AS_10_10_10_10",
                         "kUnknown",
                         "k_2_10_10_10_FLOAT_AS_16_16_16_16",
                         "kUnknown",
                         "k_32_FLOAT",
                         "k_32_32_FLOAT"};
  for (uint32_t f = 0; f < 16; ++f) EXPECT_STREQ(ColorTargetFormatName(f), color[f]) << f;
  EXPECT_STREQ(ColorTargetFormatName(16), "kUnknown");
  EXPECT_STREQ(ColorTargetFormatName(0xFFFFFFFF), "kUnknown");
  EXPECT_STREQ(DepthTargetFormatName(0), "kD24S8");
  EXPECT_STREQ(DepthTargetFormatName(1), "kD24FS8");
  EXPECT_STREQ(DepthTargetFormatName(2), "kUnknown");
}

// Independent references from the encodings' definitions.

float Reference7e3(uint32_t code) {
  // Three exponent bits with bias 3 and seven mantissa bits. Exponent 0 has no implicit one, so
  // the value is m / 128 * 2^-2, which is m * 2^-9.
  uint32_t e = code >> 7, m = code & 0x7F;
  if (!e) return float(std::ldexp(double(m), -9));
  return float(std::ldexp(1.0 + m / 128.0, int(e) - 3));
}

TEST(FloatConversionTest, All7e3CodesUnpackExactly) {
  for (uint32_t code = 0; code < 1024; ++code) {
    float value = UnpackFloat7e3(code);
    // Comparing bit patterns demands the exact float, where a value comparison would let -0 pass
    // for +0.
    EXPECT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(Reference7e3(code)))
        << std::hex << code;
    // Bits above 9 are ignored.
    EXPECT_EQ(UnpackFloat7e3(code | 0xFFFFFC00u), value);
  }
  EXPECT_EQ(UnpackFloat7e3(0x380), 16.0f);
  EXPECT_EQ(UnpackFloat7e3(0x001), std::ldexp(1.0f, -9));
  // The largest code: exponent 7 and mantissa 127 give (1 + 127 / 128) * 2^4 = 31.875. There is no
  // code for infinity.
  EXPECT_EQ(UnpackFloat7e3(0x3FF), 31.875f);
}

TEST(FloatConversionTest, WorkedValues20e4) {
  // With bias 15, 1.0 has exponent field 15 and an empty mantissa, hence 0xF00000.
  EXPECT_EQ(PackFloat20e4(1.0f, false), 0xF00000u);
  EXPECT_EQ(PackFloat20e4(0.5f, true), 0xE00000u);
  EXPECT_EQ(UnpackFloat20e4(0xF00000), 1.0f);
  EXPECT_FLOAT_EQ(UnpackFloat20e4(0xFFFFFF), 1.9999990f);
  EXPECT_EQ(PackFloat20e4(std::ldexp(1.0f, -14), true), 0x100000u);
  // Below 2^-14 results are denormal, in steps of 2^-34: 2^-15 is 2^19 steps, or 0x080000.
  EXPECT_EQ(PackFloat20e4(std::ldexp(1.0f, -15), true), 0x080000u);
  EXPECT_EQ(PackFloat20e4(-1.0f, true), 0u);
  EXPECT_EQ(PackFloat20e4(-0.0f, true), 0u);
  EXPECT_EQ(PackFloat20e4(std::nanf(""), true), 0u);
  // The top code stands for 2 - 2^-20, so 2.0 and anything larger saturate to it.
  EXPECT_EQ(PackFloat20e4(2.0f, true), 0xFFFFFFu);
  EXPECT_EQ(PackFloat20e4(INFINITY, false), 0xFFFFFFu);
  EXPECT_EQ(PackFloat20e4(std::ldexp(1.0f, -40), true), 0u);
  EXPECT_EQ(UnpackFloat20e4(0xFF000000u), 0.0f);  // bits above 23 are ignored
  // 1 + 2^-21 sits exactly between codes 0xF00000 and 0xF00001: ties go to the even code,
  // without rounding the dropped bits are cut.
  float tie_even = 1.0f + std::ldexp(1.0f, -21);
  EXPECT_EQ(PackFloat20e4(tie_even, true), 0xF00000u);
  EXPECT_EQ(PackFloat20e4(tie_even, false), 0xF00000u);
  // One and a half steps above 1.0, between 0xF00001 and 0xF00002. Here the even code is the upper
  // one, so rounding and cutting give different results, unlike the tie before it.
  float tie_odd = 1.0f + 3 * std::ldexp(1.0f, -21);
  EXPECT_EQ(PackFloat20e4(tie_odd, true), 0xF00002u);
  EXPECT_EQ(PackFloat20e4(tie_odd, false), 0xF00001u);
}

TEST(PwlGammaTest, AllEightBitGammaValuesDecode) {
  // Piecewise-linear expansion of an 8-bit gamma value g to the 10-bit linear scale.
  for (uint32_t g = 0; g < 256; ++g) {
    // The segments have slopes 1, 2, 4 and 8 and meet at linear 64, 128 and 512.
    uint32_t v, shift;
    if (g < 64) {
      v = g, shift = 10;
    } else if (g < 96) {
      v = 2 * g - 64, shift = 9;
    } else if (g < 192) {
      v = 4 * g - 256, shift = 8;
    } else {
      v = 8 * g - 1024, shift = 7;
    }
    // Adding the top bits back stretches the last segment to full scale: g = 255 gives v = 1016,
    // and 1016 + (1016 >> 7) = 1023. In the first two segments the shift yields 0.
    uint32_t linear = v + (v >> shift);
    float decoded = DecodePwlGamma(float(g) / 255.0f);
    EXPECT_NEAR(decoded, float(linear) / 1023.0f, 1e-6f) << g;
  }
  // The end points are compared exactly, since the tolerance above would hide a black or white
  // that is slightly off.
  EXPECT_EQ(DecodePwlGamma(0.0f), 0.0f);
  EXPECT_EQ(DecodePwlGamma(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(DecodePwlGamma(64.0f / 255.0f), 64.0f / 1023.0f);
  EXPECT_EQ(DecodePwlGamma(-3.0f), 0.0f);
  EXPECT_EQ(DecodePwlGamma(7.0f), 1.0f);
  EXPECT_EQ(DecodePwlGamma(std::nanf("")), 0.0f);
}

TEST(PwlGammaTest, AllTenBitLinearValuesEncode) {
  for (uint32_t linear = 0; linear < 1024; ++linear) {
    // The inverse segments, with integer division cutting the remainder. Several linear values
    // share one gamma value, for example 1016 to 1023 all give 255, so the encoder has to return
    // whole 8-bit steps and not interpolate between them.
    uint32_t g = linear < 64    ? linear
                 : linear < 128 ? linear / 2 + 32
                 : linear < 512 ? linear / 4 + 64
                                : linear / 8 + 128;
    float encoded = EncodePwlGamma(float(linear) / 1023.0f);
    EXPECT_NEAR(encoded, float(g) / 255.0f, 1e-6f) << linear;
  }
  EXPECT_EQ(EncodePwlGamma(1.0f), 1.0f);
  EXPECT_EQ(EncodePwlGamma(0.0f), 0.0f);
  // Input above 1 is clamped and NaN becomes 0, as in decoding.
  EXPECT_EQ(EncodePwlGamma(2.0f), 1.0f);
  EXPECT_EQ(EncodePwlGamma(std::nanf("")), 0.0f);
}

}  // namespace
}  // namespace rex::graphics
