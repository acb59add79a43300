#pragma once

// Xenos format helpers: the texture format table (block geometry and size of every 6-bit
// format number), the GPU's own value encodings (PWL gamma, 7e3 and 20e4 floats) and the names
// of the render-target formats used in log text.

#include <cstdint>

namespace rex::graphics {

enum class TextureFormat : uint32_t {
  k_1_REVERSE = 0,
  k_1 = 1,
  k_8 = 2,
  k_1_5_5_5 = 3,
  k_5_6_5 = 4,
  k_6_5_5 = 5,
  k_8_8_8_8 = 6,
  k_2_10_10_10 = 7,
  k_8_A = 8,
  k_8_B = 9,
  k_8_8 = 10,
  k_Cr_Y1_Cb_Y0_REP = 11,
  k_Y1_Cr_Y0_Cb_REP = 12,
  k_16_16_EDRAM = 13,
  k_8_8_8_8_A = 14,
  k_4_4_4_4 = 15,
  k_10_11_11 = 16,
  k_11_11_10 = 17,
  k_DXT1 = 18,
  k_DXT2_3 = 19,
  k_DXT4_5 = 20,
  k_16_16_16_16_EDRAM = 21,
  k_24_8 = 22,
  k_24_8_FLOAT = 23,
  k_16 = 24,
  k_16_16 = 25,
  k_16_16_16_16 = 26,
  k_16_EXPAND = 27,
  k_16_16_EXPAND = 28,
  k_16_16_16_16_EXPAND = 29,
  k_16_FLOAT = 30,
  k_16_16_FLOAT = 31,
  k_16_16_16_16_FLOAT = 32,
  k_32 = 33,
  k_32_32 = 34,
  k_32_32_32_32 = 35,
  k_32_FLOAT = 36,
  k_32_32_FLOAT = 37,
  k_32_32_32_32_FLOAT = 38,
  k_32_AS_8 = 39,
  k_32_AS_8_8 = 40,
  k_16_MPEG = 41,
  k_16_16_MPEG = 42,
  k_8_INTERLACED = 43,
  k_32_AS_8_INTERLACED = 44,
  k_32_AS_8_8_INTERLACED = 45,
  k_16_INTERLACED = 46,
  k_16_MPEG_INTERLACED = 47,
  k_16_16_MPEG_INTERLACED = 48,
  k_DXN = 49,
  k_8_8_8_8_AS_16_16_16_16 = 50,
  k_DXT1_AS_16_16_16_16 = 51,
  k_DXT2_3_AS_16_16_16_16 = 52,
  k_DXT4_5_AS_16_16_16_16 = 53,
  k_2_10_10_10_AS_16_16_16_16 = 54,
  k_10_11_11_AS_16_16_16_16 = 55,
  k_11_11_10_AS_16_16_16_16 = 56,
  k_32_32_32_FLOAT = 57,
  k_DXT3A = 58,
  k_DXT5A = 59,
  k_CTX1 = 60,
  k_DXT3A_AS_1_1_1_1 = 61,
  k_8_8_8_8_GAMMA_EDRAM = 62,
  k_2_10_10_10_FLOAT_EDRAM = 63,
};

enum class TextureFormatKind : uint32_t {
  kPlain = 0,       // one texel per element
  kSpecial = 1,     // not stored as plain texels (1-bit, EDRAM, expanded, video, 24_8, 32-bit int)
  kCompressed = 2,  // an element covers a block of texels or packs two texels
};

struct TextureFormatInfo {
  uint32_t format;
  const char* name;
  TextureFormatKind kind;
  uint32_t block_width;
  uint32_t block_height;
  uint32_t bits_per_texel;

  constexpr uint32_t BytesPerBlock() const {
    return block_width * block_height * bits_per_texel / 8;
  }
};

// The row of a 6-bit format number (0-63); null for 64 and above.
const TextureFormatInfo* GetTextureFormatInfo(uint32_t format);

// Piecewise-linear gamma of the render backend: 8-bit gamma scale <-> 10-bit linear scale.
float DecodePwlGamma(float gamma);
float EncodePwlGamma(float linear);

// Unsigned 10-bit float with a 3-bit exponent (bits 0-9 of the argument used).
float UnpackFloat7e3(uint32_t value);
// Unsigned 24-bit float with a 4-bit exponent, the depth format "D24FS8".
uint32_t PackFloat20e4(float value, bool round_to_nearest_even);
float UnpackFloat20e4(uint32_t value);

// Names of color (RB_COLOR_INFO bits 16-19) and depth (RB_DEPTH_INFO bit 16) target formats.
const char* ColorTargetFormatName(uint32_t format);
const char* DepthTargetFormatName(uint32_t format);

}  // namespace rex::graphics
