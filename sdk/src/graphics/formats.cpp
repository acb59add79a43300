/*
 * Looks up texture and render-target formats by number in constant tables, and converts single
 * values between the GPU's encodings and ordinary floats with plain bit arithmetic. Nothing here
 * keeps state, so the functions can be called in any order and from any thread. Format numbers
 * outside a table give null or "kUnknown", the gamma functions clamp their input, and the unpack
 * functions mask off bits above the encoded width.
 */
#include "sdk/src/graphics/formats.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace rex::graphics {
namespace {

using K = TextureFormatKind;

// The row position is the format number. For compressed rows the block size follows from the last
// three columns: k_DXT1 gives 4 * 4 * 4 / 8 = 8 bytes, k_DXT2_3 gives 16, and k_Cr_Y1_Cb_Y0_REP
// gives 2 * 1 * 16 / 8 = 4.
constexpr TextureFormatInfo kTextureFormats[64] = {
    {0, "k_1_REVERSE", K::kSpecial, 1, 1, 1},
    {1, "k_1", K::kSpecial, 1, 1, 1},
    {2, "k_8", K::kPlain, 1, 1, 8},
    {3, "k_1_5_5_5", K::kPlain, 1, 1, 16},
    {4, "k_5_6_5", K::kPlain, 1, 1, 16},
    {5, "k_6_5_5", K::kPlain, 1, 1, 16},
    {6, "k_8_8_8_8", K::kPlain, 1, 1, 32},
    {7, "k_2_10_10_10", K::kPlain, 1, 1, 32},
    {8, "k_8_A", K::kPlain, 1, 1, 8},
    {9, "k_8_B", K::kPlain, 1, 1, 8},
    {10, "k_8_8", K::kPlain, 1, 1, 16},
    {11, "k_Cr_Y1_Cb_Y0_REP", K::kCompressed, 2, 1, 16},
    {12, "k_Y1_Cr_Y0_Cb_REP", K::kCompressed, 2, 1, 16},
    {13, "k_16_16_EDRAM", K::kSpecial, 1, 1, 32},
    {14, "k_8_8_8_8_A", K::kPlain, 1, 1, 32},
    {15, "k_4_4_4_4", K::kPlain, 1, 1, 16},
    {16, "k_10_11_11", K::kPlain, 1, 1, 32},
    {17, "k_11_11_10", K::kPlain, 1, 1, 32},
    {18, "k_DXT1", K::kCompressed, 4, 4, 4},
    {19, "k_DXT2_3", K::kCompressed, 4, 4, 8},
    {20, "k_DXT4_5", K::kCompressed, 4, 4, 8},
    {21, "k_16_16_16_16_EDRAM", K::kSpecial, 1, 1, 64},
    {22, "k_24_8", K::kSpecial, 1, 1, 32},
    {23, "k_24_8_FLOAT", K::kSpecial, 1, 1, 32},
    {24, "k_16", K::kPlain, 1, 1, 16},
    {25, "k_16_16", K::kPlain, 1, 1, 32},
    {26, "k_16_16_16_16", K::kPlain, 1, 1, 64},
    {27, "k_16_EXPAND", K::kSpecial, 1, 1, 16},
    {28, "k_16_16_EXPAND", K::kSpecial, 1, 1, 32},
    {29, "k_16_16_16_16_EXPAND", K::kSpecial, 1, 1, 64},
    {30, "k_16_FLOAT", K::kPlain, 1, 1, 16},
    {31, "k_16_16_FLOAT", K::kPlain, 1, 1, 32},
    {32, "k_16_16_16_16_FLOAT", K::kPlain, 1, 1, 64},
    {33, "k_32", K::kSpecial, 1, 1, 32},
    {34, "k_32_32", K::kSpecial, 1, 1, 64},
    {35, "k_32_32_32_32", K::kSpecial, 1, 1, 128},
    {36, "k_32_FLOAT", K::kPlain, 1, 1, 32},
    {37, "k_32_32_FLOAT", K::kPlain, 1, 1, 64},
    {38, "k_32_32_32_32_FLOAT", K::kPlain, 1, 1, 128},
    {39, "k_32_AS_8", K::kCompressed, 4, 1, 8},
    {40, "k_32_AS_8_8", K::kCompressed, 2, 1, 16},
    {41, "k_16_MPEG", K::kSpecial, 1, 1, 16},
    {42, "k_16_16_MPEG", K::kSpecial, 1, 1, 32},
    {43, "k_8_INTERLACED", K::kSpecial, 1, 1, 8},
    {44, "k_32_AS_8_INTERLACED", K::kCompressed, 4, 1, 8},
    {45, "k_32_AS_8_8_INTERLACED", K::kCompressed, 1, 1, 16},
    {46, "k_16_INTERLACED", K::kSpecial, 1, 1, 16},
    {47, "k_16_MPEG_INTERLACED", K::kSpecial, 1, 1, 16},
    {48, "k_16_16_MPEG_INTERLACED", K::kSpecial, 1, 1, 32},
    {49, "k_DXN", K::kCompressed, 4, 4, 8},
    {50, "k_8_8_8_8_AS_16_16_16_16", K::kPlain, 1, 1, 32},
    {51, "k_DXT1_AS_16_16_16_16", K::kCompressed, 4, 4, 4},
    {52, "k_DXT2_3_AS_16_16_16_16", K::kCompressed, 4, 4, 8},
    {53, "k_DXT4_5_AS_16_16_16_16", K::kCompressed, 4, 4, 8},
    {54, "k_2_10_10_10_AS_16_16_16_16", K::kPlain, 1, 1, 32},
    {55, "k_10_11_11_AS_16_16_16_16", K::kPlain, 1, 1, 32},
    {56, "k_11_11_10_AS_16_16_16_16", K::kPlain, 1, 1, 32},
    {57, "k_32_32_32_FLOAT", K::kSpecial, 1, 1, 96},
    {58, "k_DXT3A", K::kCompressed, 4, 4, 4},
    {59, "k_DXT5A", K::kCompressed, 4, 4, 4},
    {60, "k_CTX1", K::kCompressed, 4, 4, 4},
    {61, "k_DXT3A_AS_1_1_1_1", K::kCompressed, 4, 4, 4},
    {62, "k_8_8_8_8_GAMMA_EDRAM", K::kSpecial, 1, 1, 32},
    {63, "k_2_10_10_10_FLOAT_EDRAM", K::kSpecial, 1, 1, 32},
};

// Runs at compile time so that GetTextureFormatInfo can index the table without searching. A row
// left out shifts the later ones and leaves a zeroed row at the end, whose format 0 does not match
// 63, so the build stops.
constexpr bool FormatRowsMatchIndices() {
  for (uint32_t i = 0; i < 64; ++i) {
    if (kTextureFormats[i].format != i) return false;
  }
  return true;
}
static_assert(FormatRowsMatchIndices());

// Indexed by a 4-bit format number; the "kUnknown" entries hold the places of unnamed numbers so
// that the later names keep their index.
constexpr const char* kColorTargetFormatNames[16] = {
    "k_8_8_8_8",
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
    "k_32_32_FLOAT",
};

// Clamps to [0, 1]; NaN becomes 0.
float Saturate(float x) {
  // Written as a negated comparison because every comparison with NaN is false; `x <= 0.0f` would
  // let NaN through.
  if (!(x > 0.0f)) return 0.0f;
  return x < 1.0f ? x : 1.0f;
}

// Index of the highest set bit of a non-zero value.
int HighestBit(uint32_t value) { return 31 - std::countl_zero(value); }

}  // namespace

const TextureFormatInfo* GetTextureFormatInfo(uint32_t format) {
  // Callers pass 6-bit fields; anything wider has no row rather than reading past the table.
  return format < 64 ? &kTextureFormats[format] : nullptr;
}

// Scales the input to 0-255 and maps four segments, each twice as steep as the one before, onto a
// 0-1023 scale. The offsets make neighbouring segments meet: at 64/255 the first gives 64 and the
// second 128 - 64 = 64.
float DecodePwlGamma(float gamma) {
  float x = Saturate(gamma);
  float s, o;
  if (x < 64.0f / 255.0f) {
    s = 1.0f / 1024.0f;
    o = 0.0f;
  } else if (x < 96.0f / 255.0f) {
    s = 1.0f / 512.0f;
    o = -64.0f;
  } else if (x < 192.0f / 255.0f) {
    s = 1.0f / 256.0f;
    o = -256.0f;
  } else {
    s = 1.0f / 128.0f;
    o = -1024.0f;
  }
  float v = x * (261120.0f * s) + o;
  // The truncated term supplies the last few steps that the straight segments miss. For input 1, v
  // = 2040 - 1024 = 1016 and trunc(1016 / 128) = 7, so the sum is 1023; the factor is 1/1023,
  // which brings it to 1.
  return (std::trunc(s * v) + v) * 0.0009775171f;
}

// Inverse segments of DecodePwlGamma, with the limits on the 10-bit scale and the slope halved
// from one segment to the next.
float EncodePwlGamma(float linear) {
  float x = Saturate(linear);
  float m, o;
  if (x < 64.0f / 1023.0f) {
    m = 1023.0f;
    o = 0.0f;
  } else if (x < 128.0f / 1023.0f) {
    m = 511.5f;
    o = 32.0f / 255.0f;
  } else if (x < 512.0f / 1023.0f) {
    m = 255.75f;
    o = 64.0f / 255.0f;
  } else {
    m = 127.875f;
    o = 128.0f / 255.0f;
  }
  // Truncating before the offset is added keeps the result on whole 8-bit steps. For input 1,
  // trunc(127.875) = 127, and 127/255 + 128/255 = 1.
  return std::trunc(x * m) * (1.0f / 255.0f) + o;
}

float UnpackFloat7e3(uint32_t value) {
  uint32_t f = value & 0x3FF;
  if (!f) return 0.0f;
  uint32_t e = f >> 7;
  uint32_t m = f & 0x7F;
  // 0x3E000000 is 124 in the float's exponent field, which turns the 3-bit exponent's bias of 3
  // into 127. 0x180 has e = 3 and m = 0 and gives 1.0; the largest input, 0x3FF, gives 31.875.
  if (e) return std::bit_cast<float>((e << 23) + (m << 16) + 0x3E000000u);
  // Denormal: normalise the mantissa so the float holds m * 2^-9 exactly.
  int p = HighestBit(m);
  // Here m is not zero, because f is not zero and e is, so HighestBit is defined. The leading one
  // is shifted to bit 7 and masked off, as a float implies it. For m = 64, p = 6 and the result is
  // 0.125.
  int32_t bits = ((p - 6) << 23) + int32_t(((m << (7 - p)) & 0x7F) << 16) + 0x3E000000;
  return std::bit_cast<float>(uint32_t(bits));
}

uint32_t PackFloat20e4(float value, bool round_to_nearest_even) {
  if (!(value > 0.0f)) return 0;  // zero, negative or NaN
  uint32_t bits = std::bit_cast<uint32_t>(value);
  // Positive floats order like their bit patterns, so one integer comparison clamps everything
  // from just under 2 up to infinity. It also keeps the rounding below from carrying out of 24
  // bits.
  if (bits > 0x3FFFFFF7u) return 0xFFFFFF;  // the largest 20e4 value and beyond
  uint32_t r;
  // Tests for 2^-14 and above, the range that 20e4 holds with a non-zero exponent. 1.0 is
  // 0x3F800000, becomes 0x7800000 after the rebias and packs to 0xF00000.
  if (bits > 0x387FFFFFu) {
    r = bits - 0x38000000u;  // rebias the exponent from 127 to 15
  } else {
    // Smaller values become denormals: the implied leading one is made explicit and shifted down
    // by the missing exponent steps. The cap of 24 already clears all 24 bits and keeps the shift
    // count below the 32 at which a shift is undefined.
    r = ((bits & 0x7FFFFF) | 0x800000) >> std::min(113u - (bits >> 23), 24u);
  }
  // r still carries three extra low bits. A tie (remainder 4) gets 3 when the kept value is even
  // and stays below 8, or 4 when it is odd and carries up; remainders 5 to 7 carry in both cases.
  // Without this the final shift truncates.
  if (round_to_nearest_even) r += 3 + ((r >> 3) & 1);
  return r >> 3;
}

float UnpackFloat20e4(uint32_t value) {
  uint32_t f = value & 0xFFFFFF;
  if (!f) return 0.0f;
  uint32_t e = f >> 20;
  uint32_t m = f & 0xFFFFF;
  if (e) return std::bit_cast<float>((e << 23) + (m << 3) + 0x38000000u);
  // Denormal: m * 2^-34, normalised into the float's exponent.
  int p = HighestBit(m);
  // p is at most 19, so the exponent runs from 93 (m = 1, 2^-34) to 112 (m = 0x80000, 2^-15), just
  // below the smallest normal value. The mask on the next line drops the leading one that the
  // float implies.
  uint32_t exponent = uint32_t(112 - (19 - p));
  uint32_t mantissa = (m << (20 - p)) & 0xFFFFF;
  return std::bit_cast<float>((exponent << 23) | (mantissa << 3));
}

// Returns a string for every input, so log text can use the result without a null check.
const char* ColorTargetFormatName(uint32_t format) {
  return format < 16 ? kColorTargetFormatNames[format] : "kUnknown";
}

const char* DepthTargetFormatName(uint32_t format) {
  switch (format) {
    case 0:
      return "kD24S8";
    case 1:
      return "kD24FS8";
    default:
      return "kUnknown";
  }
}

}  // namespace rex::graphics
