#pragma once
// The renderer's side of the GPU model's primitive processing: where the indices that the base
// converts (triangle fans, line loops, quad lists, swapped or reset indices) and its built-in
// indices live on the host. The built-in indices are one immutable buffer made once; converted
// indices of a frame are handed out from a 32 MiB CPU staging array and sent, before each draw
// that needs them, into one 32 MiB index buffer at the same offsets.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "platform/runtime/memory.h"
#include "sdk/src/graphics/primitive_processor.h"

namespace dudovu_z_orovorad {

class Primitives : public rex::graphics::PrimitiveProcessor {
 public:
  static constexpr uint32_t kConvertedBufferSize = 0x2000000;  // 32 MiB

  // The device and context are not owned; nothing is created before Initialize.
  Primitives(const rex::graphics::GpuRegisters& register_file, rex::memory::Memory& memory,
             rex::graphics::SharedMemory& shared_memory, gfx::RenderDevice* render_device,
             gfx::DeviceContext* context);
  ~Primitives() override;

  // The base's set-up (the host draws 32-bit indices and nothing else it would convert: fans,
  // line loops and quad lists are converted, points and rectangles expanded), the converted
  // index buffer and the staging array. False when either buffer cannot be created.
  bool Initialize();

  // Sends the converted indices handed out since the last upload; true when it wrote.
  bool UploadConverted();
  // Empties the frame's converted-index space; handles of this frame become invalid.
  void EndFrame();

  gfx::Buffer* builtin_buffer() const { return builtin_buffer_.get(); }
  gfx::Buffer* converted_buffer() const { return converted_buffer_.get(); }
  // Requests of the current frame; a handle is an index below this count.
  uint64_t request_count() const { return request_offsets_.size(); }
  // Byte offset of a request in the converted buffer (the handle must be below the count).
  uint64_t request_offset(uint64_t handle) const { return request_offsets_[size_t(handle)]; }
  uint32_t fill_position() const { return fill_position_; }
  uint32_t uploaded_position() const { return uploaded_position_; }
  // Start of the staging array, for tests that compare what a request received.
  const uint8_t* staging() const { return staging_.get(); }

 protected:
  bool CreateBuiltinIndexBuffer(uint64_t size_bytes, const BuiltinIndexBufferFill& fill) override;
  void* RequestHostConvertedIndexBufferForCurrentFrame(bool format_32bit, uint32_t index_count,
                                                       bool coalign_for_simd,
                                                       uint32_t coalignment_original_address,
                                                       uint64_t& handle_out) override;

 private:
  gfx::RenderDevice* render_device_;
  gfx::DeviceContext* context_;
  std::shared_ptr<gfx::Buffer> builtin_buffer_;
  std::shared_ptr<gfx::Buffer> converted_buffer_;
  // Zeroed by the system as it is first touched, so that the 32 MiB cost nothing up front.
  struct FreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<uint8_t[], FreeBytes> staging_;
  uint32_t fill_position_ = 0;
  uint32_t uploaded_position_ = 0;
  std::vector<uint64_t> request_offsets_;
};

}  // namespace dudovu_z_orovorad
