/*
 * Implements the guest side that the texture tests compare against. Build packs a Fetch into the
 * six words the texture cache reads, while LayoutOf, GuestBlockOffset and SwapWord tell where a
 * block lies in guest memory and how its bytes are ordered. Build and LayoutOf both take the pitch
 * from PitchTexels, so the constant and the reference describe the same rows. PlainMemory serves
 * the guest bytes and copies requested pages into its GPU buffer, and ReadLevel brings the loaded
 * texels back to the CPU.
 */
#include "tests/renderer_textures/texture_support.h"

#include <algorithm>
#include <cstring>

#include "sdk/src/graphics/formats.h"
#include "sdk/src/graphics/pipeline/texture/layout.h"

namespace textures_test {

namespace layout = rex::graphics::texture_layout;

// The context is kept because UploadPageRanges is not handed one. InitializeCommon is paired with
// ShutdownCommon in the destructor.
PlainMemory::PlainMemory(gfx::RenderDevice* device, gfx::DeviceContext* context, uint32_t size)
    : SharedMemory(nullptr), context_(context), bytes_(size) {
  InitializeCommon();
  gfx::BufferDesc desc;
  desc.name = "test guest memory";
  desc.size = size;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
  desc.mode = gfx::BUFFER_MODE_RAW;
  buffer_ = device->CreateBuffer(desc);
}

PlainMemory::~PlainMemory() { ShutdownCommon(); }

const uint8_t* PlainMemory::PhysicalBytes(uint32_t address, uint32_t length) const {
  // The sum is taken in 64 bits, since an address near 4 GiB plus a length would wrap to a small
  // number and pass. A read past the end is counted and gives null.
  if (uint64_t{address} + length > bytes_.size()) {
    ++out_of_range_reads_;
    return nullptr;
  }
  return bytes_.data() + address;
}

void PlainMemory::TransitionForReading(gfx::DeviceContext* context) {
  gfx::StateTransitionDesc t;
  t.resource = buffer_.get();
  t.new_state = gfx::RESOURCE_STATE_SHADER_RESOURCE;
  context->TransitionResourceStates(1, &t);
}

bool PlainMemory::UploadPageRanges(const std::vector<PageRange>& ranges) {
  for (const PageRange& r : ranges) {
    const uint64_t start = uint64_t{r.first_page} << page_size_log2();
    uint64_t length = uint64_t{r.page_count} << page_size_log2();
    // Pages can lie partly or wholly beyond the byte vector: ranges that start past its end are
    // skipped, and the rest are cut to it.
    if (start >= bytes_.size()) continue;
    length = std::min<uint64_t>(length, bytes_.size() - start);
    context_->UpdateBuffer(buffer_.get(), start, length, bytes_.data() + start,
                           gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ++uploads_;
    // Marked after the bytes are in the buffer, and just for the part that was copied.
    MarkRangeValid(uint32_t(start), uint32_t(length), false);
  }
  return true;
}

namespace {

uint32_t PitchTexels(const Fetch& f) {
  if (f.pitch) return f.pitch;
  const rex::graphics::TextureFormatInfo* info = rex::graphics::GetTextureFormatInfo(f.format);
  // Rounds up to 32 texels: a width of 40 gives 64, and 64 stays 64.
  uint32_t pitch = (f.width + 31) & ~31u;
  if (!f.tiled) {
    // Linear rows are 256 bytes aligned.
    const uint32_t blocks = (pitch + info->block_width - 1) / info->block_width;
    // For a width of 20 at 4 bytes a texel the pitch is 32, or 128 bytes; that grows to 256 bytes,
    // which is a pitch of 64 texels.
    const uint32_t bytes = (blocks * info->BytesPerBlock() + 255) & ~255u;
    pitch = bytes / info->BytesPerBlock() * info->block_width;
    pitch = (pitch + 31) & ~31u;
  }
  return pitch;
}

}  // namespace

rex::graphics::TextureFetchConstant Fetch::Build() const {
  rex::graphics::TextureFetchConstant c;
  uint32_t* w = c.words;
  // The pitch is stored in units of 32 texels, so an explicit pitch that is not a multiple of 32
  // loses its remainder.
  w[0] = 2 | ((clamp & 7) << 10) | ((clamp & 7) << 13) | ((clamp & 7) << 16) |
         ((PitchTexels(*this) / 32) << 22) | (uint32_t(tiled) << 31);
  const bool stacked = dimension == 1 && depth > 1;
  // The low 12 bits of this word hold other fields, so the address must be 4096-byte aligned;
  // lower bits are dropped.
  w[1] = (format & 63) | ((endianness & 3) << 6) | (uint32_t(stacked) << 10) | (address & ~0xFFFu);
  // Sizes are stored less one, in fields whose places depend on the dimension. A 3D texture of 40
  // x 20 x 6 stores 39, 19 << 11 and 5 << 22. Sizes are not masked, so they must be at least 1 and
  // fit their field.
  switch (dimension) {
    case 0:
      w[2] = width - 1;
      break;
    case 2:
      w[2] = (width - 1) | ((height - 1) << 11) | ((depth - 1) << 22);
      break;
    default:
      w[2] = (width - 1) | ((height - 1) << 13) | ((stacked ? depth - 1 : 0) << 26);
      break;
  }
  w[3] = ((swizzle & 0xFFF) << 1) | ((mag & 3) << 19) | ((min & 3) << 21) | ((mip & 3) << 23) |
         ((aniso & 7) << 25);
  w[4] = (0u << 2) | ((max_level & 15) << 6);
  w[5] = (border & 3) | ((dimension & 3) << 9) | (uint32_t(packed_mips) << 11) |
         (mip_address & ~0xFFFu);
  return c;
}

layout::GuestLayout LayoutOf(const Fetch& f) {
  layout::GuestLayout result;
  // A cube has six faces whatever depth says. Mip levels are counted only when a mip address is
  // given.
  const uint32_t layers = f.dimension == 3 ? 6 : f.depth;
  layout::ComputeGuestLayout(result, f.dimension, PitchTexels(f) / 32, f.width,
                             f.dimension == 0 ? 1 : f.height, layers, f.tiled, f.format,
                             f.packed_mips, f.address != 0, f.mip_address ? f.max_level : 0);
  return result;
}

uint32_t SwapWord(uint32_t v, uint32_t endianness) {
  // Mode 1 swaps the bytes in each half, mode 3 swaps the halves, and mode 2 does both, which
  // reverses the word: 0x04030201 becomes 0x03040102, 0x02010403 and 0x01020304 for modes 1, 3 and
  // 2.
  if (endianness == 1 || endianness == 2) v = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
  if (endianness >= 2) v = (v << 16) | (v >> 16);
  return v;
}

uint32_t GuestBlockOffset(const Fetch& f, const layout::GuestLevelLayout& level, uint32_t x,
                          uint32_t y, uint32_t z) {
  const rex::graphics::TextureFormatInfo* info = rex::graphics::GetTextureFormatInfo(f.format);
  const uint32_t bytes = info->BytesPerBlock();
  // The tiled address functions take the block size as a power of two; sizes other than 1, 2, 4
  // and 8 count as 16.
  const uint32_t log2 = bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : bytes == 8 ? 3 : 4;
  if (!f.tiled) {
    return (z * level.z_slice_stride_block_rows + y) * level.row_pitch_bytes + x * bytes;
  }
  const uint32_t pitch_blocks = level.row_pitch_bytes / bytes;
  if (f.dimension == 2) {
    return layout::TiledByteOffset3D(int32_t(x), int32_t(y), int32_t(z), pitch_blocks,
                                     level.z_slice_stride_block_rows, log2);
  }
  // z plays no part here: for a tiled stack the caller adds the layer's stride to the level's
  // start.
  return layout::TiledByteOffset2D(int32_t(x), int32_t(y), pitch_blocks, log2);
}

std::vector<uint8_t> ReadLevel(gfx::RenderDevice* device, gfx::DeviceContext* context,
                               gfx::Texture* texture, uint32_t level, uint32_t slice) {
  const gfx::TextureDesc& source = texture->GetDesc();
  gfx::TextureDesc desc;
  desc.name = "test level readback";
  desc.type =
      source.type == gfx::RESOURCE_DIM_TEX_3D ? gfx::RESOURCE_DIM_TEX_3D : gfx::RESOURCE_DIM_TEX_2D;
  // The staging texture has the size of the one level asked for, so its own level 0 and slice 0
  // receive the copy.
  const gfx::MipLevelProperties p = gfx::GetMipLevelProperties(source, level);
  desc.width = p.logical_width;
  desc.height = p.logical_height;
  desc.array_size_or_depth = source.type == gfx::RESOURCE_DIM_TEX_3D ? p.depth : 1;
  desc.format = source.format;
  desc.usage = gfx::USAGE_STAGING;
  desc.cpu_access = gfx::CPU_ACCESS_READ;
  auto staging = device->CreateTexture(desc);
  // An empty result fails the callers' size checks.
  if (!staging) return {};
  gfx::CopyTextureAttribs copy;
  copy.src = texture;
  copy.src_mip_level = level;
  copy.src_slice = slice;
  copy.dst = staging.get();
  context->CopyTexture(copy);
  // The copy must have finished on the device before its memory is mapped and read.
  context->WaitForIdle();
  gfx::MappedTextureSubresource mapped =
      context->MapTextureSubresource(staging.get(), 0, 0, gfx::MAP_READ, gfx::MAP_FLAG_NONE);
  const gfx::MipLevelProperties s = gfx::GetMipLevelProperties(desc, 0);
  // A 3D level's size counts its slices.
  std::vector<uint8_t> bytes(s.mip_size);
  if (mapped.data) std::memcpy(bytes.data(), mapped.data, bytes.size());
  context->UnmapTextureSubresource(staging.get(), 0, 0);
  return bytes;
}

void FillRandom(uint8_t* bytes, size_t count, uint32_t seed) {
  // The added 1 keeps seed 0 from giving a zero state, which the shifts and xors below could never
  // leave.
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = uint8_t(state >> 24);
  }
}

}  // namespace textures_test
