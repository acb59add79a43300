// The texture format table: attributes of each layer format and its Vulkan format.
#include <unordered_map>

#include "platform/gfx/core.h"
#include "platform/gfx/resources.h"

namespace gfx {
namespace {

// Holds what the layer knows of one texture format: its size and type attributes, the Vulkan
// format that stores it and the image aspects it covers. The rows sit in one constant array,
// indexed by format on first use, and both the attribute lookup and the Vulkan lookup read that
// index, so a new row reaches the two together. The mip size arithmetic builds on the attributes
// alone and never looks at the Vulkan format. A format without a row gives default values instead
// of an error.
struct FormatRow {
  TextureFormat format;
  TextureFormatAttribs attribs;
  VkFormat vk;
  VkImageAspectFlags aspect;
};

constexpr VkImageAspectFlags kColor = VK_IMAGE_ASPECT_COLOR_BIT;
constexpr VkImageAspectFlags kDepth = VK_IMAGE_ASPECT_DEPTH_BIT;
constexpr VkImageAspectFlags kStencil = VK_IMAGE_ASPECT_STENCIL_BIT;
// For formats holding both planes. Rows that expose a single plane of the same Vulkan format carry
// kDepth or kStencil alone.
constexpr VkImageAspectFlags kDepthStencil = kDepth | kStencil;

// Builds a row from the format's short name, which becomes both the enumerator and the name
// string. The meaning of size depends on type: bytes per 4x4 block for COMPRESSED, bytes per whole
// texel for COMPOUND, and bytes per component otherwise. The single bw fills block width and block
// height, so only square blocks can be described.
#define ROW(fmt, size, count, type, typeless, bw, vkf, aspect)                                    \
  {                                                                                               \
    TEX_FORMAT_##fmt, {"TEX_FORMAT_" #fmt, size, count, COMPONENT_TYPE_##type, typeless, bw, bw}, \
        vkf, aspect                                                                               \
  }

// Vulkan has no typeless formats, so a TYPELESS row names a concrete one. Several rows may share a
// Vulkan format, as A8_UNORM and R8_UNORM do, so the mapping can't be reversed.
// R24_UNORM_X8_TYPELESS and X24_TYPELESS_G8_UINT differ from D24_UNORM_S8_UINT in Vulkan terms
// only by aspect. Packed formats look reversed because Vulkan names their components from the
// highest bit down: RGB10A2 is A2B10G10R10 and B5G6R5 is R5G6B5. BC1 uses the RGBA variants, which
// keep its one-bit alpha.
const FormatRow kRows[] = {
    ROW(RGBA32_TYPELESS, 4, 4, FLOAT, true, 1, VK_FORMAT_R32G32B32A32_SFLOAT, kColor),
    ROW(RGBA32_FLOAT, 4, 4, FLOAT, false, 1, VK_FORMAT_R32G32B32A32_SFLOAT, kColor),
    ROW(RGBA32_UINT, 4, 4, UINT, false, 1, VK_FORMAT_R32G32B32A32_UINT, kColor),
    ROW(RGBA32_SINT, 4, 4, SINT, false, 1, VK_FORMAT_R32G32B32A32_SINT, kColor),
    ROW(RGB32_TYPELESS, 4, 3, FLOAT, true, 1, VK_FORMAT_R32G32B32_SFLOAT, kColor),
    ROW(RGB32_FLOAT, 4, 3, FLOAT, false, 1, VK_FORMAT_R32G32B32_SFLOAT, kColor),
    ROW(RGB32_UINT, 4, 3, UINT, false, 1, VK_FORMAT_R32G32B32_UINT, kColor),
    ROW(RGB32_SINT, 4, 3, SINT, false, 1, VK_FORMAT_R32G32B32_SINT, kColor),
    ROW(RGBA16_TYPELESS, 2, 4, FLOAT, true, 1, VK_FORMAT_R16G16B16A16_UNORM, kColor),
    ROW(RGBA16_FLOAT, 2, 4, FLOAT, false, 1, VK_FORMAT_R16G16B16A16_SFLOAT, kColor),
    ROW(RGBA16_UNORM, 2, 4, UNORM, false, 1, VK_FORMAT_R16G16B16A16_UNORM, kColor),
    ROW(RGBA16_UINT, 2, 4, UINT, false, 1, VK_FORMAT_R16G16B16A16_UINT, kColor),
    ROW(RGBA16_SNORM, 2, 4, SNORM, false, 1, VK_FORMAT_R16G16B16A16_SNORM, kColor),
    ROW(RGBA16_SINT, 2, 4, SINT, false, 1, VK_FORMAT_R16G16B16A16_SINT, kColor),
    ROW(RG32_TYPELESS, 4, 2, FLOAT, true, 1, VK_FORMAT_R32G32_SFLOAT, kColor),
    ROW(RG32_FLOAT, 4, 2, FLOAT, false, 1, VK_FORMAT_R32G32_SFLOAT, kColor),
    ROW(RG32_UINT, 4, 2, UINT, false, 1, VK_FORMAT_R32G32_UINT, kColor),
    ROW(RG32_SINT, 4, 2, SINT, false, 1, VK_FORMAT_R32G32_SINT, kColor),
    ROW(R32G8X24_TYPELESS, 4, 2, DEPTH_STENCIL, true, 1, VK_FORMAT_D32_SFLOAT_S8_UINT,
        kDepthStencil),
    ROW(D32_FLOAT_S8X24_UINT, 4, 2, DEPTH_STENCIL, false, 1, VK_FORMAT_D32_SFLOAT_S8_UINT,
        kDepthStencil),
    ROW(R32_FLOAT_X8X24_TYPELESS, 4, 2, DEPTH_STENCIL, false, 1, VK_FORMAT_D32_SFLOAT_S8_UINT,
        kDepth),
    ROW(X32_TYPELESS_G8X24_UINT, 4, 2, DEPTH_STENCIL, false, 1, VK_FORMAT_D32_SFLOAT_S8_UINT,
        kStencil),
    ROW(RGB10A2_TYPELESS, 4, 1, COMPOUND, true, 1, VK_FORMAT_A2B10G10R10_UNORM_PACK32, kColor),
    ROW(RGB10A2_UNORM, 4, 1, COMPOUND, false, 1, VK_FORMAT_A2B10G10R10_UNORM_PACK32, kColor),
    ROW(RGB10A2_UINT, 4, 1, COMPOUND, false, 1, VK_FORMAT_A2B10G10R10_UINT_PACK32, kColor),
    ROW(R11G11B10_FLOAT, 4, 1, COMPOUND, false, 1, VK_FORMAT_B10G11R11_UFLOAT_PACK32, kColor),
    ROW(RGBA8_TYPELESS, 1, 4, UNORM, true, 1, VK_FORMAT_R8G8B8A8_UNORM, kColor),
    ROW(RGBA8_UNORM, 1, 4, UNORM, false, 1, VK_FORMAT_R8G8B8A8_UNORM, kColor),
    ROW(RGBA8_UNORM_SRGB, 1, 4, UNORM_SRGB, false, 1, VK_FORMAT_R8G8B8A8_SRGB, kColor),
    ROW(RGBA8_UINT, 1, 4, UINT, false, 1, VK_FORMAT_R8G8B8A8_UINT, kColor),
    ROW(RGBA8_SNORM, 1, 4, SNORM, false, 1, VK_FORMAT_R8G8B8A8_SNORM, kColor),
    ROW(RGBA8_SINT, 1, 4, SINT, false, 1, VK_FORMAT_R8G8B8A8_SINT, kColor),
    ROW(RG16_TYPELESS, 2, 2, FLOAT, true, 1, VK_FORMAT_R16G16_UNORM, kColor),
    ROW(RG16_FLOAT, 2, 2, FLOAT, false, 1, VK_FORMAT_R16G16_SFLOAT, kColor),
    ROW(RG16_UNORM, 2, 2, UNORM, false, 1, VK_FORMAT_R16G16_UNORM, kColor),
    ROW(RG16_UINT, 2, 2, UINT, false, 1, VK_FORMAT_R16G16_UINT, kColor),
    ROW(RG16_SNORM, 2, 2, SNORM, false, 1, VK_FORMAT_R16G16_SNORM, kColor),
    ROW(RG16_SINT, 2, 2, SINT, false, 1, VK_FORMAT_R16G16_SINT, kColor),
    ROW(R32_TYPELESS, 4, 1, FLOAT, true, 1, VK_FORMAT_R32_SFLOAT, kColor),
    ROW(D32_FLOAT, 4, 1, DEPTH, false, 1, VK_FORMAT_D32_SFLOAT, kDepth),
    ROW(R32_FLOAT, 4, 1, FLOAT, false, 1, VK_FORMAT_R32_SFLOAT, kColor),
    ROW(R32_UINT, 4, 1, UINT, false, 1, VK_FORMAT_R32_UINT, kColor),
    ROW(R32_SINT, 4, 1, SINT, false, 1, VK_FORMAT_R32_SINT, kColor),
    ROW(R24G8_TYPELESS, 4, 1, DEPTH_STENCIL, true, 1, VK_FORMAT_D24_UNORM_S8_UINT, kDepthStencil),
    ROW(D24_UNORM_S8_UINT, 4, 1, DEPTH_STENCIL, false, 1, VK_FORMAT_D24_UNORM_S8_UINT,
        kDepthStencil),
    ROW(R24_UNORM_X8_TYPELESS, 4, 1, DEPTH_STENCIL, false, 1, VK_FORMAT_D24_UNORM_S8_UINT, kDepth),
    ROW(X24_TYPELESS_G8_UINT, 4, 1, DEPTH_STENCIL, false, 1, VK_FORMAT_D24_UNORM_S8_UINT, kStencil),
    ROW(RG8_TYPELESS, 1, 2, UNORM, true, 1, VK_FORMAT_R8G8_UNORM, kColor),
    ROW(RG8_UNORM, 1, 2, UNORM, false, 1, VK_FORMAT_R8G8_UNORM, kColor),
    ROW(RG8_UINT, 1, 2, UINT, false, 1, VK_FORMAT_R8G8_UINT, kColor),
    ROW(RG8_SNORM, 1, 2, SNORM, false, 1, VK_FORMAT_R8G8_SNORM, kColor),
    ROW(RG8_SINT, 1, 2, SINT, false, 1, VK_FORMAT_R8G8_SINT, kColor),
    ROW(R16_TYPELESS, 2, 1, FLOAT, true, 1, VK_FORMAT_R16_UNORM, kColor),
    ROW(R16_FLOAT, 2, 1, FLOAT, false, 1, VK_FORMAT_R16_SFLOAT, kColor),
    ROW(D16_UNORM, 2, 1, DEPTH, false, 1, VK_FORMAT_D16_UNORM, kDepth),
    ROW(R16_UNORM, 2, 1, UNORM, false, 1, VK_FORMAT_R16_UNORM, kColor),
    ROW(R16_UINT, 2, 1, UINT, false, 1, VK_FORMAT_R16_UINT, kColor),
    ROW(R16_SNORM, 2, 1, SNORM, false, 1, VK_FORMAT_R16_SNORM, kColor),
    ROW(R16_SINT, 2, 1, SINT, false, 1, VK_FORMAT_R16_SINT, kColor),
    ROW(R8_TYPELESS, 1, 1, UNORM, true, 1, VK_FORMAT_R8_UNORM, kColor),
    ROW(R8_UNORM, 1, 1, UNORM, false, 1, VK_FORMAT_R8_UNORM, kColor),
    ROW(R8_UINT, 1, 1, UINT, false, 1, VK_FORMAT_R8_UINT, kColor),
    ROW(R8_SNORM, 1, 1, SNORM, false, 1, VK_FORMAT_R8_SNORM, kColor),
    ROW(R8_SINT, 1, 1, SINT, false, 1, VK_FORMAT_R8_SINT, kColor),
    ROW(A8_UNORM, 1, 1, UNORM, false, 1, VK_FORMAT_R8_UNORM, kColor),
    ROW(BC1_TYPELESS, 8, 3, COMPRESSED, true, 4, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, kColor),
    ROW(BC1_UNORM, 8, 3, COMPRESSED, false, 4, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, kColor),
    ROW(BC1_UNORM_SRGB, 8, 3, COMPRESSED, false, 4, VK_FORMAT_BC1_RGBA_SRGB_BLOCK, kColor),
    ROW(BC2_TYPELESS, 16, 4, COMPRESSED, true, 4, VK_FORMAT_BC2_UNORM_BLOCK, kColor),
    ROW(BC2_UNORM, 16, 4, COMPRESSED, false, 4, VK_FORMAT_BC2_UNORM_BLOCK, kColor),
    ROW(BC2_UNORM_SRGB, 16, 4, COMPRESSED, false, 4, VK_FORMAT_BC2_SRGB_BLOCK, kColor),
    ROW(BC3_TYPELESS, 16, 4, COMPRESSED, true, 4, VK_FORMAT_BC3_UNORM_BLOCK, kColor),
    ROW(BC3_UNORM, 16, 4, COMPRESSED, false, 4, VK_FORMAT_BC3_UNORM_BLOCK, kColor),
    ROW(BC3_UNORM_SRGB, 16, 4, COMPRESSED, false, 4, VK_FORMAT_BC3_SRGB_BLOCK, kColor),
    ROW(BC4_TYPELESS, 8, 1, COMPRESSED, true, 4, VK_FORMAT_BC4_UNORM_BLOCK, kColor),
    ROW(BC4_UNORM, 8, 1, COMPRESSED, false, 4, VK_FORMAT_BC4_UNORM_BLOCK, kColor),
    ROW(BC4_SNORM, 8, 1, COMPRESSED, false, 4, VK_FORMAT_BC4_SNORM_BLOCK, kColor),
    ROW(BC5_TYPELESS, 16, 2, COMPRESSED, true, 4, VK_FORMAT_BC5_UNORM_BLOCK, kColor),
    ROW(BC5_UNORM, 16, 2, COMPRESSED, false, 4, VK_FORMAT_BC5_UNORM_BLOCK, kColor),
    ROW(BC5_SNORM, 16, 2, COMPRESSED, false, 4, VK_FORMAT_BC5_SNORM_BLOCK, kColor),
    ROW(B5G6R5_UNORM, 2, 1, COMPOUND, false, 1, VK_FORMAT_R5G6B5_UNORM_PACK16, kColor),
    ROW(B5G5R5A1_UNORM, 2, 1, COMPOUND, false, 1, VK_FORMAT_A1R5G5B5_UNORM_PACK16, kColor),
    ROW(BGRA8_UNORM, 1, 4, UNORM, false, 1, VK_FORMAT_B8G8R8A8_UNORM, kColor),
    ROW(BGRA8_TYPELESS, 1, 4, UNORM, true, 1, VK_FORMAT_B8G8R8A8_UNORM, kColor),
    ROW(BGRA8_UNORM_SRGB, 1, 4, UNORM_SRGB, false, 1, VK_FORMAT_B8G8R8A8_SRGB, kColor),
};
#undef ROW

// Index from format to row, built by the first call; the language makes that initialization happen
// once even when threads race to it. The map is never deleted, so lookups made while other statics
// are being destroyed still work.
const std::unordered_map<uint16_t, const FormatRow*>& Table() {
  static const auto* table = [] {
    auto* map = new std::unordered_map<uint16_t, const FormatRow*>();
    // Stores pointers into kRows, not copies. If a format were listed twice, the later row would
    // win.
    for (const FormatRow& row : kRows) (*map)[row.format] = &row;
    return map;
  }();
  return *table;
}

}  // namespace

// The reference points either into kRows or at the shared static default, so callers may keep it
// for the life of the program. It doesn't signal an unlisted format by itself.
const TextureFormatAttribs& GetTextureFormatAttribs(TextureFormat format) {
  static const TextureFormatAttribs kUnknown{};
  auto it = Table().find(format);
  return it == Table().end() ? kUnknown : it->second->attribs;
}

VkFormatInfo ToVkFormat(TextureFormat format) {
  auto it = Table().find(format);
  if (it == Table().end()) return {};
  return {it->second->vk, it->second->aspect};
}

// Sizes one mip level of one array slice, tightly packed. For a 100x50 BC1 texture, mip 3 is 12x6
// logical and 12x8 in storage; a row of 3 blocks takes 24 bytes and the 2 block rows 48 bytes. The
// mip index must be below 32, since shifting a 32-bit size by its full width is undefined.
MipLevelProperties GetMipLevelProperties(const TextureDesc& desc, uint32_t mip) {
  const TextureFormatAttribs& a = GetTextureFormatAttribs(desc.format);
  MipLevelProperties p;
  // Halving rounds down and stops at 1, so a 256x4 texture has a 32x1 level at mip 3.
  p.logical_width = std::max(1u, desc.width >> mip);
  p.logical_height = std::max(1u, desc.height >> mip);
  // Only 3D textures shrink in depth. For other types the field counts array slices, which don't
  // change with the mip; depth stays 1 and mip_size covers a single slice.
  p.depth = desc.type == RESOURCE_DIM_TEX_3D ? std::max(1u, desc.array_size_or_depth >> mip) : 1;
  if (a.component_type == COMPONENT_TYPE_COMPRESSED) {
    const uint32_t bw = a.block_width, bh = a.block_height;
    // Rounds up to whole blocks, because a partly covered block is still stored in full: a logical
    // width of 5 gives (5 + 3) / 4 * 4 = 8. The logical size keeps the 5.
    p.storage_width = (p.logical_width + bw - 1) / bw * bw;
    p.storage_height = (p.logical_height + bh - 1) / bh * bh;
    // Here component_size is the bytes of a block, so component_count must stay out of the
    // product. Widening before the multiplication keeps large rows from wrapping at 32 bits.
    p.row_size = uint64_t{p.storage_width / bw} * a.component_size;
    // A row means a row of blocks, hence the division by the block height.
    p.mip_size = p.row_size * (p.storage_height / bh) * p.depth;
  } else {
    p.storage_width = p.logical_width;
    p.storage_height = p.logical_height;
    // A compound texel packs its channels into one value, so its size is already the whole texel:
    // 4 bytes for RGB10A2. Other formats multiply, giving 1 * 4 = 4 bytes for RGBA8 and 4 * 2 = 8
    // for D32_FLOAT_S8X24_UINT, its padding included.
    const uint32_t texel = a.component_type == COMPONENT_TYPE_COMPOUND
                               ? a.component_size
                               : uint32_t{a.component_size} * a.component_count;
    // No row alignment is added; 256 RGBA8 texels take exactly 1024 bytes.
    p.row_size = uint64_t{p.logical_width} * texel;
    p.mip_size = p.row_size * p.logical_height * p.depth;
  }
  return p;
}

VkCompareOp ToVkCompare(ComparisonFunction func) {
  switch (func) {
    case COMPARISON_FUNC_NEVER:
      return VK_COMPARE_OP_NEVER;
    case COMPARISON_FUNC_LESS:
      return VK_COMPARE_OP_LESS;
    case COMPARISON_FUNC_EQUAL:
      return VK_COMPARE_OP_EQUAL;
    case COMPARISON_FUNC_LESS_EQUAL:
      return VK_COMPARE_OP_LESS_OR_EQUAL;
    case COMPARISON_FUNC_GREATER:
      return VK_COMPARE_OP_GREATER;
    case COMPARISON_FUNC_NOT_EQUAL:
      return VK_COMPARE_OP_NOT_EQUAL;
    case COMPARISON_FUNC_GREATER_EQUAL:
      return VK_COMPARE_OP_GREATER_OR_EQUAL;
    // Any value without a case above ends here and passes every comparison instead of being
    // rejected. The default also keeps compilers from warning about an unhandled enumerator, so a
    // new function needs its case added by hand.
    default:
      return VK_COMPARE_OP_ALWAYS;
  }
}

}  // namespace gfx
