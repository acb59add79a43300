#include "sdk/src/graphics/pipeline/texture/cache.h"

#include <xxhash.h>

#include "sdk/src/graphics/formats.h"
#include "sdk/src/graphics/gpu_log.h"

namespace rex::graphics {
namespace {

const char* DimensionName(uint32_t dimension) {
  switch (dimension) {
    case texture_layout::kDimension1D:
      return "1D";
    case texture_layout::kDimension2D:
      return "2D";
    case texture_layout::kDimension3D:
      return "3D";
    default:
      return "cube";
  }
}

// Formats that only reinterpret storage are keyed by the format they read.
uint32_t KeyFormat(uint32_t format) {
  switch (TextureFormat(format)) {
    case TextureFormat::k_16_EXPAND:
      return uint32_t(TextureFormat::k_16_FLOAT);
    case TextureFormat::k_16_16_EXPAND:
      return uint32_t(TextureFormat::k_16_16_FLOAT);
    case TextureFormat::k_16_16_16_16_EXPAND:
      return uint32_t(TextureFormat::k_16_16_16_16_FLOAT);
    case TextureFormat::k_8_8_8_8_AS_16_16_16_16:
    case TextureFormat::k_8_8_8_8_GAMMA_EDRAM:
      return uint32_t(TextureFormat::k_8_8_8_8);
    case TextureFormat::k_DXT1_AS_16_16_16_16:
      return uint32_t(TextureFormat::k_DXT1);
    case TextureFormat::k_DXT2_3_AS_16_16_16_16:
      return uint32_t(TextureFormat::k_DXT2_3);
    case TextureFormat::k_DXT4_5_AS_16_16_16_16:
      return uint32_t(TextureFormat::k_DXT4_5);
    case TextureFormat::k_2_10_10_10_AS_16_16_16_16:
      return uint32_t(TextureFormat::k_2_10_10_10);
    case TextureFormat::k_10_11_11_AS_16_16_16_16:
      return uint32_t(TextureFormat::k_10_11_11);
    case TextureFormat::k_11_11_10_AS_16_16_16_16:
      return uint32_t(TextureFormat::k_11_11_10);
    default:
      return format;
  }
}

}  // namespace

uint64_t TextureCache::TextureKey::Hash() const { return XXH3_64bits(words, sizeof(words)); }

void TextureCache::TextureKey::LogAction(std::string_view action) const {
  spdlog::logger& logger = GpuLogger();
  if (!logger.should_log(spdlog::level::trace)) return;
  logger.trace(
      "{} {} {}{}x{}x{} {} {} texture with {} {}packed mip level{}, base at 0x{:08X} (pitch {}), "
      "mips at 0x{:08X}",
      action, tiled() ? "tiled" : "linear", scaled_resolve() ? "scaled " : "", width(), height(),
      depth_or_layers(), DimensionName(dimension()), GetTextureFormatInfo(format())->name,
      mip_level_count(), packed_mips() ? "" : "un", mip_max_level() ? "s" : "", base_address(),
      pitch_texels(), mip_address());
}

void TextureCache::BindingInfoFromFetchConstant(const TextureFetchConstant& fetch,
                                                bool allow_invalid_fetch_constants,
                                                TextureKey& key_out, uint8_t* swizzled_signs_out) {
  key_out.MakeEmpty();
  if (swizzled_signs_out) *swizzled_signs_out = 0;
  const uint32_t* w = fetch.words;
  switch (fetch.type()) {
    case 2:
      break;
    case 0:
      if (allow_invalid_fetch_constants) break;
      GpuLogger().warn(
          "Texture fetch constant ({:08X} {:08X} {:08X} {:08X} {:08X} {:08X}) has \"invalid\" "
          "type! This is incorrect behavior, but you can try bypassing this by launching "
          "Lumetra with --gpu_allow_invalid_fetch_constants=true.",
          w[0], w[1], w[2], w[3], w[4], w[5]);
      return;
    default:
      GpuLogger().warn(
          "Texture fetch constant ({:08X} {:08X} {:08X} {:08X} {:08X} {:08X}) is completely "
          "invalid!",
          w[0], w[1], w[2], w[3], w[4], w[5]);
      return;
  }

  uint32_t width_minus_1, height_minus_1, depth_minus_1, base_page, mip_page, last_level;
  texture_layout::DecodeFetchSizeAndMips(fetch, &width_minus_1, &height_minus_1, &depth_minus_1,
                                         &base_page, &mip_page, nullptr, &last_level);
  if (!base_page && !mip_page) return;  // no memory to read

  if (fetch.dimension() == texture_layout::kDimension1D) {
    const bool too_wide = width_minus_1 >= 8192;
    if (too_wide) {
      GpuLogger().error(
          "1D texture is too wide ({}) - ignoring! Report the game to Lumetra "
          "developers",
          width_minus_1 + 1);
    }
    if (fetch.tiled()) {
      GpuLogger().error(
          "1D texture has tiling enabled in the fetch constant, but this appears to be "
          "completely wrong - ignoring! Report the game to Lumetra developers");
    }
    if (fetch.packed_mips()) {
      GpuLogger().error(
          "1D texture has packed mips enabled in the fetch constant, but this appears to be "
          "completely wrong - ignoring! Report the game to Lumetra developers");
      return;
    }
    if (too_wide || fetch.tiled()) return;
  }

  key_out.set_base_page(base_page);
  key_out.set_dimension(fetch.dimension());
  key_out.set_width_minus_1(width_minus_1);
  key_out.set_height_minus_1(height_minus_1);
  key_out.set_mip_page(mip_page);
  key_out.set_depth_or_layers_minus_1(depth_minus_1);
  key_out.set_pitch(fetch.pitch());
  key_out.set_mip_max_level(last_level);
  key_out.set_format(KeyFormat(fetch.format()));
  key_out.set_endianness(fetch.endianness());
  key_out.set_tiled(fetch.tiled());
  key_out.set_packed_mips(fetch.packed_mips());
  key_out.set_valid(true);

  if (swizzled_signs_out) *swizzled_signs_out = texture_layout::AnalyzeFetchSigns(fetch);
}

uint32_t TextureCache::ComposeSwizzle(uint32_t guest_swizzle, uint32_t host_format_swizzle) {
  uint32_t result = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    uint32_t selector = (guest_swizzle >> (3 * c)) & 7;
    uint32_t host = selector & 4 ? selector & ~2u : (host_format_swizzle >> (3 * selector)) & 7;
    result |= host << (3 * c);
  }
  return result;
}

}  // namespace rex::graphics
