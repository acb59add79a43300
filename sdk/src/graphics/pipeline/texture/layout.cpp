#include "sdk/src/graphics/pipeline/texture/layout.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sdk/src/graphics/formats.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#include <immintrin.h>
#define LARKMOOR_DETILE_SIMD 1
#else
#define LARKMOOR_DETILE_SIMD 0
#endif

namespace rex::graphics::texture_layout {
namespace {

// floor(log2(v)) for v >= 1.
uint32_t Log2Floor(uint32_t v) { return 31 - uint32_t(std::countl_zero(v | 1)); }
// Bits needed for v - 1: 0 for 1, 4 for 16, 5 for 17.
uint32_t Log2Ceil(uint32_t v) { return v > 1 ? 32 - uint32_t(std::countl_zero(v - 1)) : 0; }
uint32_t NextPow2(uint32_t v) { return v > 1 ? 1u << Log2Ceil(v) : 1; }
uint32_t AlignUp(uint32_t v, uint32_t alignment) {
  return (v + alignment - 1) / alignment * alignment;
}
uint32_t DivUp(uint32_t v, uint32_t divisor) { return (v + divisor - 1) / divisor; }

template <typename T>
void Store(T* out, T value) {
  if (out) *out = value;
}

}  // namespace

void DecodeFetchSizeAndMips(const TextureFetchConstant& fetch, uint32_t* width_minus_1,
                            uint32_t* height_minus_1, uint32_t* depth_or_layers_minus_1,
                            uint32_t* base_page, uint32_t* mip_page, uint32_t* first_level,
                            uint32_t* last_level) {
  const uint32_t size = fetch.words[2];
  uint32_t w = 0, h = 0, d = 0;
  switch (fetch.dimension()) {
    case kDimension1D:
      w = size & 0xFFFFFF;
      break;
    case kDimension2D:
      w = size & 0x1FFF;
      h = (size >> 13) & 0x1FFF;
      d = fetch.stacked() ? size >> 26 : 0;
      break;
    case kDimension3D:
      w = size & 0x7FF;
      h = (size >> 11) & 0x7FF;
      d = size >> 22;
      break;
    default:
      w = size & 0x1FFF;
      h = (size >> 13) & 0x1FFF;
      d = 5;
      break;
  }
  Store(width_minus_1, w);
  Store(height_minus_1, h);
  Store(depth_or_layers_minus_1, d);

  uint32_t extent = std::max(w, h);
  if (fetch.dimension() == kDimension3D) extent = std::max(extent, d);
  const uint32_t size_last_level = Log2Floor(extent + 1);

  uint32_t base = fetch.base_page();
  uint32_t mips = fetch.mip_page();
  uint32_t first = 0, last = 0;
  if (mips) {
    first = std::min(fetch.mip_min_level(), size_last_level);
    last = std::max(std::min(fetch.mip_max_level(), size_last_level), first);
    if (!last) {
      mips = 0;
      first = 0;
    } else {
      // Mips without a base level: the sampler starts at level 1.
      if (!first && !base) first = 1;
      if (first) base = 0;
    }
  }
  Store(base_page, base);
  Store(mip_page, mips);
  Store(first_level, first);
  Store(last_level, last);
}

void DecodeFetchClampModes(const TextureFetchConstant& fetch, uint32_t* clamp_x, uint32_t* clamp_y,
                           uint32_t* clamp_z) {
  uint32_t x = 2, y = 2, z = 2;
  switch (fetch.dimension()) {
    case kDimension1D:
      x = fetch.clamp_x();
      break;
    case kDimension2D:
      x = fetch.clamp_x();
      y = fetch.clamp_y();
      break;
    case kDimension3D:
      x = fetch.clamp_x();
      y = fetch.clamp_y();
      z = fetch.clamp_z();
      break;
    default:
      break;
  }
  Store(clamp_x, x);
  Store(clamp_y, y);
  Store(clamp_z, z);
}

uint8_t AnalyzeFetchSigns(const TextureFetchConstant& fetch) {
  const uint32_t swizzle = fetch.swizzle();
  uint32_t result = 0;
  bool any_signed = false, any_other = false, any_fetched = false;
  for (uint32_t c = 0; c < 4; ++c) {
    uint32_t selector = (swizzle >> (3 * c)) & 7;
    if (selector >= 4) continue;
    uint32_t sign = (fetch.words[0] >> (2 + 2 * selector)) & 3;
    result |= sign << (2 * c);
    any_fetched = true;
    (sign == 1 ? any_signed : any_other) = true;
  }
  uint32_t constant_sign;
  if (!any_fetched) {
    constant_sign = ((fetch.words[0] >> 2) & 0xFF) == 0x55 ? 1 : 0;
  } else {
    constant_sign = any_signed && !any_other ? 1 : 0;
  }
  for (uint32_t c = 0; c < 4; ++c) {
    if (((swizzle >> (3 * c)) & 7) >= 4) result |= constant_sign << (2 * c);
  }
  return uint8_t(result);
}

bool PackedMipTailOffset(uint32_t width, uint32_t height, uint32_t depth, uint32_t format,
                         uint32_t level, uint32_t* x_blocks, uint32_t* y_blocks, uint32_t* z) {
  const uint32_t lw = Log2Ceil(width), lh = Log2Ceil(height);
  const uint32_t ls = std::min(lw, lh);
  if (ls > level + 4) {
    Store(x_blocks, 0u);
    Store(y_blocks, 0u);
    Store(z, 0u);
    return false;
  }
  const uint32_t base = ls >= 4 ? ls - 4 : 0;
  const uint32_t p = level - base;  // index of the level inside the tail
  uint32_t x = 0, y = 0, zo = 0;
  if (p < 3) {
    (lw > lh ? y : x) = 16u >> p;
  } else {
    uint32_t& offset = lw > lh ? x : y;
    uint32_t log2 = lw > lh ? lw - base : lh - base;
    offset = (1u << log2) >> (p - 2);
    if (offset < 4) {
      uint32_t ld = Log2Ceil(depth);
      zo = ld > p + 1 ? (ld - p) * 4 : 4;
    }
  }
  const TextureFormatInfo& info = *GetTextureFormatInfo(format);
  Store(x_blocks, x / info.block_width);
  Store(y_blocks, y / info.block_height);
  Store(z, zo);
  return true;
}

uint32_t TiledExtentBound2D(uint32_t x_extent, uint32_t y_extent, uint32_t pitch,
                            uint32_t bpe_log2) {
  if (!x_extent || !y_extent) return 0;
  uint32_t macro = (((x_extent - 1) >> 5) + ((y_extent - 1) >> 5) * ((pitch + 31) >> 5))
                   << (bpe_log2 + 7);
  uint32_t tail = bpe_log2 == 0 ? 0xA00 : bpe_log2 == 1 ? 0xC00 : 0x400u << bpe_log2;
  return ((macro & ~0x1FFu) << 3) + ((macro & 0x1C0) << 2) + (macro & 0x3F) + tail;
}

uint32_t TiledExtentBound3D(uint32_t x_extent, uint32_t y_extent, uint32_t z_extent, uint32_t pitch,
                            uint32_t height, uint32_t bpe_log2) {
  if (!x_extent || !y_extent || !z_extent) return 0;
  uint32_t xm = (x_extent - 1) >> 5, ym = (y_extent - 1) >> 5, zm = (z_extent - 1) >> 2;
  uint32_t macro = (xm + ((pitch + 31) >> 5) * (2 * ym + zm * (((height + 31) >> 4) & ~1u)))
                   << (bpe_log2 + 6);
  uint32_t result = ((macro << 2) & 0x3C) | ((macro & 0x70) << 4) | ((macro & ~0x7Fu) << 5) |
                    ((zm & 1) ? 0x880 : 0);
  uint32_t tail;
  if (bpe_log2 == 0) {
    tail = (((pitch + 31) << 6) & ~0xFFFu) + (((pitch + 31) & 0x20) << 5) + 0xC00;
  } else {
    tail = ((((pitch + 31) << 6) & ~0x7FFu) + 0x800) << bpe_log2;
  }
  return result + tail;
}

GuestLayout& ComputeGuestLayout(GuestLayout& layout, uint32_t dimension, uint32_t pitch,
                                uint32_t width, uint32_t height, uint32_t depth_or_layers,
                                bool tiled, uint32_t format, bool has_packed_mips,
                                bool has_base_level, uint32_t requested_last_level) {
  // Every record starts zeroed, so records and offsets no level fills never keep what the
  // caller's layout held before.
  layout = {};
  uint32_t depth, array_size;
  switch (dimension) {
    case kDimension1D:
      height = 1;
      depth = 1;
      array_size = 1;
      break;
    case kDimension2D:
      depth = 1;
      array_size = depth_or_layers;
      break;
    case kDimension3D:
      depth = depth_or_layers;
      array_size = 1;
      break;
    default:
      depth = 1;
      array_size = 6;
      break;
  }
  if (!width || !height || !depth || !array_size) return layout;

  layout.array_size = array_size;
  layout.max_level =
      std::min(Log2Floor(std::max(std::max(width, height), depth)), requested_last_level);
  layout.packed_level = kNoPackedLevel;
  if (has_packed_mips) {
    uint32_t log2_min = Log2Ceil(std::min(width, height));
    layout.packed_level = log2_min > 4 ? log2_min - 4 : 0;
  }

  const TextureFormatInfo& info = *GetTextureFormatInfo(format);
  const uint32_t bw = info.block_width, bh = info.block_height;
  const uint32_t bytes_per_block = info.BytesPerBlock();
  const uint32_t bpb_log2 = Log2Floor(bytes_per_block);
  const bool is_3d = dimension == kDimension3D;

  uint32_t last = std::min(layout.packed_level, layout.max_level);
  if (layout.packed_level == 0) last = layout.max_level > 0 ? 1 : 0;
  const uint32_t first = has_base_level ? 0 : 1;
  uint32_t mip_offset = 0;

  for (uint32_t i = first; i <= last; ++i) {
    const uint32_t r = layout.packed_level == 0 ? 0 : i;
    GuestLevelLayout& level = i == 0 ? layout.base : layout.mips[r];

    uint32_t level_width, level_height;
    if (i == 0) {
      level_width = pitch * 32;
      level_height = height;
    } else {
      level_width = std::max(NextPow2(width) >> r, 1u);
      level_height = std::max(NextPow2(height) >> r, 1u);
    }
    const uint32_t pitch_blocks = DivUp(level_width, bw);
    level.row_pitch_bytes = AlignUp(pitch_blocks, 32) * bytes_per_block;
    if (i > 0 && !tiled) level.row_pitch_bytes = AlignUp(level.row_pitch_bytes, 256);
    level.z_slice_stride_block_rows =
        dimension == kDimension1D ? 1 : AlignUp(DivUp(level_height, bh), 32);
    level.array_slice_stride_bytes = AlignUp(
        level.row_pitch_bytes * level.z_slice_stride_block_rows * (is_3d ? AlignUp(depth, 4) : 1),
        4096);

    if (r == layout.packed_level) {
      // The record covers the packed tail: the furthest extent of any level inside it.
      const uint32_t last_tail_level = i == 0 ? 0 : layout.max_level;
      for (uint32_t j = layout.packed_level; j <= last_tail_level; ++j) {
        uint32_t ox = 0, oy = 0, oz = 0;
        PackedMipTailOffset(width, height, depth, format, j, &ox, &oy, &oz);
        level.x_extent_blocks =
            std::max(level.x_extent_blocks, ox + DivUp(std::max(width >> j, 1u), bw));
        level.y_extent_blocks =
            std::max(level.y_extent_blocks, oy + DivUp(std::max(height >> j, 1u), bh));
        level.z_extent = std::max(level.z_extent, oz + std::max(depth >> j, 1u));
      }
    } else {
      level.x_extent_blocks = DivUp(std::max(width >> r, 1u), bw);
      level.y_extent_blocks = DivUp(std::max(height >> r, 1u), bh);
      level.z_extent = std::max(depth >> r, 1u);
    }

    if (tiled && is_3d) {
      level.array_slice_data_extent_bytes =
          TiledExtentBound3D(level.x_extent_blocks, level.y_extent_blocks, level.z_extent,
                             pitch_blocks, level.y_extent_blocks, bpb_log2);
    } else if (tiled) {
      level.array_slice_data_extent_bytes =
          TiledExtentBound2D(level.x_extent_blocks, level.y_extent_blocks, pitch_blocks, bpb_log2);
    } else {
      level.array_slice_data_extent_bytes =
          (level.z_extent - 1) * level.row_pitch_bytes * level.z_slice_stride_block_rows +
          (level.y_extent_blocks - 1) * level.row_pitch_bytes +
          level.x_extent_blocks * bytes_per_block;
    }
    level.level_data_extent_bytes =
        level.array_slice_data_extent_bytes + (array_size - 1) * level.array_slice_stride_bytes;

    if (i > 0) {
      layout.mip_offsets_bytes[r] = mip_offset;
      layout.mips_total_extent_bytes =
          std::max(layout.mips_total_extent_bytes, mip_offset + level.level_data_extent_bytes);
      mip_offset += array_size * level.array_slice_stride_bytes;
    }
  }
  return layout;
}

namespace {

// The part of a tiled address that a macro tile's index (x / 32 plus y / 32 rows of tiles of the
// pitch) gives: the index lands at bit bpe_log2 + 7 of the offset, above everything the element's
// place inside its tile adds there, and the final address moves the offset's bits 6-8 up by 2
// and its bits 9 and above up by 3. For x a multiple of 32 the tiled address is this plus the
// address of (0, y % 32), so a row's tiles take a few shifts each instead of the whole formula.
constexpr uint32_t MacroTileAddress(uint32_t tile, uint32_t bpe_log2) {
  const uint32_t offset = tile << (bpe_log2 + 7);
  return ((offset & ~0x1FFu) << 3) + ((offset & 0x1C0u) << 2);
}

// One element size: the run's size is a constant, so each run is one inlined 8- or 16-byte move.
// Elements x .. x + run - 1 of a row (x a multiple of run) share one 16-byte (8 for 1-byte
// elements) group of their micro tile, in order. Within a row, a run's address is its 32-element
// macro tile's address plus an offset that depends on the run's place in the tile alone (the
// macro and micro parts of the address occupy separate bits), so each row works out the offsets
// of its runs once, and each whole tile of the row is a fixed sequence of moves from its address.
template <uint32_t kBpeLog2>
struct RowDetiler {
  static constexpr uint32_t kRun = kBpeLog2 == 0 ? 8 : 16u >> kBpeLog2;
  static constexpr uint32_t kRunBytes = kRun << kBpeLog2;
  static constexpr uint32_t kRunsPerTile = 32 / kRun;
  static constexpr uint32_t kTileRowBytes = 32u << kBpeLog2;

  RowDetiler(const uint8_t* source, uint32_t pitch, uint32_t y)
      : src(source),
        // Unsigned sums throughout: a run's offset may lie below the tile's first element.
        origin(TiledByteOffset2D(0, int32_t(y & 31), pitch, kBpeLog2)),
        first_tile((y >> 5) * ((pitch + 31) >> 5)) {
    for (uint32_t r = 0; r < kRunsPerTile; ++r) {
      run_offsets[r] = TiledByteOffset2D(int32_t(r * kRun), int32_t(y), pitch, kBpeLog2) -
                       TiledByteOffset2D(0, int32_t(y), pitch, kBpeLog2);
    }
  }

  // The address of the row's part of its `t`-th tile.
  uint32_t TileBase(uint32_t t) const {
    return MacroTileAddress(first_tile + t, kBpeLog2) + origin;
  }
  const uint8_t* Run(uint32_t base, uint32_t r) const {
    return src + uint32_t(base + run_offsets[r]);
  }

  // Tiles [first, first + count) whole, into `out` (the row's first element of tile `first`).
  void WholeTiles(uint8_t* __restrict out, uint32_t first, uint32_t count) const {
    // Local copies: stores through `out` could otherwise alias the offsets and force reloads.
    const uint8_t* const __restrict in = src;
    uint32_t offsets[kRunsPerTile];
    std::memcpy(offsets, run_offsets, sizeof(offsets));
    for (uint32_t t = first; t < first + count; ++t, out += kTileRowBytes) {
      const uint32_t base = TileBase(t);
      for (uint32_t r = 0; r < kRunsPerTile; ++r) {
        std::memcpy(out + r * kRunBytes, in + uint32_t(base + offsets[r]), kRunBytes);
      }
    }
  }

  // The first `elements` (below 32) of tile `t`.
  void PartTile(uint8_t* out, uint32_t t, uint32_t elements) const {
    const uint32_t base = TileBase(t);
    const uint32_t runs = elements / kRun;
    for (uint32_t r = 0; r < runs; ++r) std::memcpy(out + r * kRunBytes, Run(base, r), kRunBytes);
    if (const uint32_t last = elements % kRun) {
      std::memcpy(out + runs * kRunBytes, Run(base, runs), size_t{last} << kBpeLog2);
    }
  }

  const uint8_t* src;
  uint32_t origin;
  uint32_t first_tile;
  uint32_t run_offsets[kRunsPerTile];
};

#if LARKMOOR_DETILE_SIMD && defined(__GNUC__)
// Elements of 4 bytes and more: an even row y and row y + 1 share their tiles' 32-byte blocks,
// row y's run in the first half and row y + 1's in the second, and a tile row's runs 2k and
// 2k + 1 lie 32 bytes apart. Two 32-byte loads then give both rows 32 bytes each, put in order
// by a lane swap, so the stores are twice as wide as one run. True when the row's offsets have
// that shape (the caller falls back to runs otherwise).
template <uint32_t kBpeLog2>
bool RunsPairUp(const RowDetiler<kBpeLog2>& row) {
  if constexpr (kBpeLog2 < 2) {
    return false;
  } else {
    for (uint32_t r = 0; r + 1 < RowDetiler<kBpeLog2>::kRunsPerTile; r += 2) {
      if (row.run_offsets[r + 1] != row.run_offsets[r] + 32) return false;
    }
    return true;
  }
}

template <uint32_t kBpeLog2>
__attribute__((target("avx2"))) void WholeTilesOfRowPair(uint8_t* __restrict out_a,
                                                         uint8_t* __restrict out_b,
                                                         const RowDetiler<kBpeLog2>& row,
                                                         uint32_t count) {
  using Row = RowDetiler<kBpeLog2>;
  const uint8_t* const __restrict in = row.src;
  uint32_t offsets[Row::kRunsPerTile];
  std::memcpy(offsets, row.run_offsets, sizeof(offsets));
  for (uint32_t t = 0; t < count; ++t, out_a += Row::kTileRowBytes, out_b += Row::kTileRowBytes) {
    const uint32_t base = row.TileBase(t);
    for (uint32_t r = 0; r < Row::kRunsPerTile; r += 2) {
      const __m256i first =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + uint32_t(base + offsets[r])));
      const __m256i second = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(in + uint32_t(base + offsets[r]) + 32));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out_a + r * Row::kRunBytes),
                          _mm256_permute2x128_si256(first, second, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out_b + r * Row::kRunBytes),
                          _mm256_permute2x128_si256(first, second, 0x31));
    }
  }
}

bool HasWideVectors() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

template <uint32_t kBpeLog2>
void DetileRegion2DOf(uint8_t* dst, uint32_t dst_row_bytes, const uint8_t* src, uint32_t width,
                      uint32_t height, uint32_t pitch) {
  const uint32_t full_tiles = width / 32;
  const uint32_t rest = width % 32;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* out = dst + size_t{y} * dst_row_bytes;
    const RowDetiler<kBpeLog2> row(src, pitch, y);
#if LARKMOOR_DETILE_SIMD
    if constexpr (kBpeLog2 == 0) {
      // 1-byte elements: rows y and y + 2 (y with bit 1 clear) fill the two halves of each
      // 16-byte group, the second row 8 bytes after the first. One 16-byte load serves both, and
      // the four runs of a tile's row go out as two 16-byte stores per row.
      if (y & 2) continue;  // done with the row two above
      if (y + 2 < height) {
        uint8_t* out_b = out + size_t{2} * dst_row_bytes;
        for (uint32_t t = 0; t < full_tiles; ++t) {
          const uint32_t base = row.TileBase(t);
          const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.Run(base, 0)));
          const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.Run(base, 1)));
          const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.Run(base, 2)));
          const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.Run(base, 3)));
          uint8_t* a = out + size_t{t} * 32;
          uint8_t* b = out_b + size_t{t} * 32;
          _mm_storeu_si128(reinterpret_cast<__m128i*>(a), _mm_unpacklo_epi64(v0, v1));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 16), _mm_unpacklo_epi64(v2, v3));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm_unpackhi_epi64(v0, v1));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 16), _mm_unpackhi_epi64(v2, v3));
        }
        if (rest) {
          row.PartTile(out + size_t{full_tiles} * 32, full_tiles, rest);
          const RowDetiler<kBpeLog2> row_b(src, pitch, y + 2);
          row_b.PartTile(out_b + size_t{full_tiles} * 32, full_tiles, rest);
        }
        // Row y + 1 pairs with y + 3 at the next step; y + 2 and y + 3 are skipped there.
        continue;
      }
    }
#if defined(__GNUC__)
    if constexpr (kBpeLog2 >= 2) {
      if ((y & 1) == 0 && y + 1 < height && HasWideVectors() && RunsPairUp(row)) {
        uint8_t* out_b = out + dst_row_bytes;
        WholeTilesOfRowPair(out, out_b, row, full_tiles);
        if (rest) {
          row.PartTile(out + (size_t{full_tiles} << (kBpeLog2 + 5)), full_tiles, rest);
          const RowDetiler<kBpeLog2> row_b(src, pitch, y + 1);
          row_b.PartTile(out_b + (size_t{full_tiles} << (kBpeLog2 + 5)), full_tiles, rest);
        }
        ++y;  // row y + 1 is done
        continue;
      }
    }
#endif
#endif
    row.WholeTiles(out, 0, full_tiles);
    if (rest) row.PartTile(out + (size_t{full_tiles} << (kBpeLog2 + 5)), full_tiles, rest);
  }
}

}  // namespace

void DetileRegion2D(uint8_t* dst, uint32_t dst_row_bytes, const uint8_t* src, uint32_t width,
                    uint32_t height, uint32_t pitch, uint32_t bpe_log2) {
  switch (bpe_log2) {
    case 0:
      return DetileRegion2DOf<0>(dst, dst_row_bytes, src, width, height, pitch);
    case 1:
      return DetileRegion2DOf<1>(dst, dst_row_bytes, src, width, height, pitch);
    case 2:
      return DetileRegion2DOf<2>(dst, dst_row_bytes, src, width, height, pitch);
    case 3:
      return DetileRegion2DOf<3>(dst, dst_row_bytes, src, width, height, pitch);
    default:
      return DetileRegion2DOf<4>(dst, dst_row_bytes, src, width, height, pitch);
  }
}

}  // namespace rex::graphics::texture_layout
