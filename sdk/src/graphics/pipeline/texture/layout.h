#pragma once

// Texture fetch constants and the guest memory layout of textures: decoding of the fields the
// model needs, the Xenos tiled-address functions, the packed mip tail and the per-level layout.
// Everything here is pure integer arithmetic and runs on any thread.

#include <cstdint>

#include "sdk/src/graphics/register_file.h"

namespace rex::graphics {

// The six words of a texture fetch constant (slot n at register SHADER_CONSTANT_FETCH_00_0 + 6n).
struct TextureFetchConstant {
  uint32_t words[6] = {};

  static TextureFetchConstant FromRegisters(const GpuRegisters& regs, uint32_t slot) {
    TextureFetchConstant fetch;
    for (uint32_t i = 0; i < 6; ++i) fetch.words[i] = regs[reg::FetchConstant(slot, i)];
    return fetch;
  }

  uint32_t type() const { return words[0] & 0x3; }  // 2 = texture
  uint32_t sign_x() const { return (words[0] >> 2) & 0x3; }
  uint32_t clamp_x() const { return (words[0] >> 10) & 0x7; }
  uint32_t clamp_y() const { return (words[0] >> 13) & 0x7; }
  uint32_t clamp_z() const { return (words[0] >> 16) & 0x7; }
  uint32_t pitch() const { return (words[0] >> 22) & 0x1FF; }  // units of 32 texels
  bool tiled() const { return (words[0] >> 31) & 1; }
  uint32_t format() const { return words[1] & 0x3F; }
  uint32_t endianness() const { return (words[1] >> 6) & 0x3; }
  bool stacked() const { return (words[1] >> 10) & 1; }
  uint32_t base_page() const { return (words[1] >> 12) & 0x1FFFF; }
  uint32_t swizzle() const { return (words[3] >> 1) & 0xFFF; }
  uint32_t mip_min_level() const { return (words[4] >> 2) & 0xF; }
  uint32_t mip_max_level() const { return (words[4] >> 6) & 0xF; }
  uint32_t dimension() const { return (words[5] >> 9) & 0x3; }  // 0 1D, 1 2D, 2 3D, 3 cube
  bool packed_mips() const { return (words[5] >> 11) & 1; }
  uint32_t mip_page() const { return (words[5] >> 12) & 0x1FFFF; }
};

namespace texture_layout {

inline constexpr uint32_t kDimension1D = 0;
inline constexpr uint32_t kDimension2D = 1;
inline constexpr uint32_t kDimension3D = 2;
inline constexpr uint32_t kDimensionCube = 3;
inline constexpr uint32_t kMaxLevels = 14;
inline constexpr uint32_t kNoPackedLevel = 0xFFFFFFFF;

struct GuestLevelLayout {
  uint32_t row_pitch_bytes;
  uint32_t z_slice_stride_block_rows;
  uint32_t array_slice_stride_bytes;  // multiple of 4096
  uint32_t x_extent_blocks;
  uint32_t y_extent_blocks;
  uint32_t z_extent;
  uint32_t array_slice_data_extent_bytes;  // bytes one layer may touch
  uint32_t level_data_extent_bytes;        // all layers
};

struct GuestLayout {
  GuestLevelLayout base;
  // Data at the mip address, by level; with a packed tail the packed level's record covers the
  // whole tail (record 0 when the packed level is 0).
  GuestLevelLayout mips[kMaxLevels];
  uint32_t mip_offsets_bytes[kMaxLevels];
  uint32_t mips_total_extent_bytes;
  uint32_t max_level;
  uint32_t packed_level;  // kNoPackedLevel without a packed tail
  uint32_t array_size;
};

// Out pointers may be null.
void DecodeFetchSizeAndMips(const TextureFetchConstant& fetch, uint32_t* width_minus_1,
                            uint32_t* height_minus_1, uint32_t* depth_or_layers_minus_1,
                            uint32_t* base_page, uint32_t* mip_page, uint32_t* first_level,
                            uint32_t* last_level);
void DecodeFetchClampModes(const TextureFetchConstant& fetch, uint32_t* clamp_x, uint32_t* clamp_y,
                           uint32_t* clamp_z);
// Two bits per result component (X at bits 0-1 ... W at bits 6-7), 1 = signed.
uint8_t AnalyzeFetchSigns(const TextureFetchConstant& fetch);

// Whether `level` lies in the packed mip tail, and its offset there in blocks.
bool PackedMipTailOffset(uint32_t width, uint32_t height, uint32_t depth, uint32_t format,
                         uint32_t level, uint32_t* x_blocks, uint32_t* y_blocks, uint32_t* z);

// Byte offset of an element of a tiled surface; pitch (and height) in elements, log2 of the
// bytes per element 0-4.
constexpr uint32_t TiledByteOffset2D(int32_t x_signed, int32_t y_signed, uint32_t pitch,
                                     uint32_t bpe_log2) {
  const uint32_t x = uint32_t(x_signed), y = uint32_t(y_signed);
  uint32_t macro = ((x >> 5) + (y >> 5) * ((pitch + 31) >> 5)) << (bpe_log2 + 7);
  uint32_t micro = ((x & 7) + ((y & 0xE) << 2)) << bpe_log2;
  uint32_t offset = macro + ((micro & ~0xFu) << 1) + (micro & 0xF) + ((y & 1) << 4);
  return ((offset & ~0x1FFu) << 3) + ((offset & 0x1C0) << 2) + (offset & 0x3F) + ((y & 16) << 7) +
         (((((y & 8) >> 2) + (x >> 3)) & 3) << 6);
}

constexpr uint32_t TiledByteOffset3D(int32_t x_signed, int32_t y_signed, int32_t z_signed,
                                     uint32_t pitch, uint32_t height, uint32_t bpe_log2) {
  const uint32_t x = uint32_t(x_signed), y = uint32_t(y_signed), z = uint32_t(z_signed);
  uint32_t macro =
      ((((y >> 4) + (z >> 2) * (((height + 31) >> 4) & ~1u)) * ((pitch + 31) >> 5) + (x >> 5))
       << (bpe_log2 + 6)) &
      0x0FFFFFFF;
  uint32_t micro = ((x & 7) + ((y & 6) << 2)) << bpe_log2;
  uint32_t offset = (macro << 2) + ((micro & ~0xFu) << 1) + (micro & 0xF) + ((y & 1) << 4) +
                    ((z & 3) << (bpe_log2 + 6));
  uint32_t s = (y >> 3) + (z >> 2);
  uint32_t bank = (((x >> 3) & 3) + 2 * s) & 3;
  return ((((offset >> 3) & 0x38) | ((s & 1) << 6) | (bank << 1)) << 5) +
         ((offset & ~0x1FFu) << 3) + (offset & 0x3F);
}

// Copies a `width` x `height` region of elements from the start of a tiled 2D surface into
// linear rows (`dst_row_bytes` apart). The tiled address is worked out once per run of
// elements that lie together in memory (16 bytes, 8 for 1-byte elements), not per element.
// `src` must hold TiledExtentBound2D(width, height, pitch, bpe_log2) bytes.
void DetileRegion2D(uint8_t* dst, uint32_t dst_row_bytes, const uint8_t* src, uint32_t width,
                    uint32_t height, uint32_t pitch, uint32_t bpe_log2);

// Bytes a tiled region of the given extents may touch from its start.
uint32_t TiledExtentBound2D(uint32_t x_extent, uint32_t y_extent, uint32_t pitch,
                            uint32_t bpe_log2);
uint32_t TiledExtentBound3D(uint32_t x_extent, uint32_t y_extent, uint32_t z_extent, uint32_t pitch,
                            uint32_t height, uint32_t bpe_log2);

// The layout of every level of a texture; width, height and depth or layers are not minus 1,
// pitch is in units of 32 texels. An invalid size gives an all-zero layout.
GuestLayout& ComputeGuestLayout(GuestLayout& layout, uint32_t dimension, uint32_t pitch,
                                uint32_t width, uint32_t height, uint32_t depth_or_layers,
                                bool tiled, uint32_t format, bool has_packed_mips,
                                bool has_base_level, uint32_t requested_last_level);

}  // namespace texture_layout
}  // namespace rex::graphics
