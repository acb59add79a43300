#pragma once
// Support of the guest texture tests: guest memory as plain bytes behind the texture cache's
// memory interface, fetch constants built from their fields, CPU references of the guest
// layouts, and readback of a texture's level.

#include <cstdint>
#include <memory>
#include <vector>

#include "dudovu_z_orovorad/src/guest_textures.h"
#include "platform/gfx/context.h"
#include "platform/gfx/device.h"

namespace textures_test {

// The first `size` bytes of guest physical memory as a byte vector and a GPU buffer of the same
// size; uploads copy the requested pages into the buffer.
class PlainMemory final : public rex::graphics::SharedMemory,
                          public dudovu_z_orovorad::TextureMemory {
 public:
  PlainMemory(gfx::RenderDevice* device, gfx::DeviceContext* context, uint32_t size);
  ~PlainMemory() override;

  std::vector<uint8_t>& bytes() { return bytes_; }
  uint32_t out_of_range_reads() const { return out_of_range_reads_; }
  int32_t nesting() const { return nesting_; }
  uint32_t uploads() const { return uploads_; }

  rex::graphics::SharedMemory& shared_memory() override { return *this; }
  const uint8_t* PhysicalBytes(uint32_t address, uint32_t length) const override;
  gfx::Buffer* buffer() const override { return buffer_.get(); }
  void TransitionForReading(gfx::DeviceContext* context) override;
  void RaiseNestingCounter() override { ++nesting_; }
  void LowerNestingCounter() override { --nesting_; }

 protected:
  bool UploadPageRanges(const std::vector<PageRange>& ranges) override;

 private:
  gfx::DeviceContext* context_;
  std::vector<uint8_t> bytes_;
  std::shared_ptr<gfx::Buffer> buffer_;
  mutable uint32_t out_of_range_reads_ = 0;
  int32_t nesting_ = 0;
  uint32_t uploads_ = 0;
};

// The fields of a texture fetch constant.
struct Fetch {
  uint32_t format = 6;
  uint32_t width = 16, height = 16, depth = 1;  // depth: layers of a stack, or of a 3D texture
  uint32_t dimension = 1;                       // 0 1D, 1 2D, 2 3D, 3 cube
  uint32_t address = 0x10000;
  uint32_t mip_address = 0;
  uint32_t max_level = 0;
  bool tiled = false;
  bool packed_mips = false;
  uint32_t endianness = 0;
  uint32_t pitch = 0;  // texels; 0: the width aligned to 32 (256 bytes for linear rows)
  uint32_t swizzle = 0x688;
  uint32_t clamp = 0;
  uint32_t mag = 1, min = 1, mip = 1, aniso = 0;
  uint32_t border = 0;
  rex::graphics::TextureFetchConstant Build() const;
};

// The texture's guest layout as the texture cache computes it.
rex::graphics::texture_layout::GuestLayout LayoutOf(const Fetch& fetch);

// The byte order step of the load programs on one 32-bit word.
uint32_t SwapWord(uint32_t word, uint32_t endianness);

// The guest bytes of block (x, y, z) of a level: its byte offset from the level's start.
uint32_t GuestBlockOffset(const Fetch& fetch,
                          const rex::graphics::texture_layout::GuestLevelLayout& level, uint32_t x,
                          uint32_t y, uint32_t z);

// Level `level` of slice `slice` read back, rows tightly packed (blocks for block formats).
std::vector<uint8_t> ReadLevel(gfx::RenderDevice* device, gfx::DeviceContext* context,
                               gfx::Texture* texture, uint32_t level, uint32_t slice);

// Deterministic pseudo-random bytes.
void FillRandom(uint8_t* bytes, size_t count, uint32_t seed);

}  // namespace textures_test
