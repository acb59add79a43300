/*
 * Backs the base class's index conversion with host memory. Each granted request reserves a range
 * of the staging array and records its byte offset; the upload copies new bytes to the same offset
 * in the index buffer, so one number locates the indices in both. The bytes between the uploaded
 * position and the fill position are those still to be sent. Both positions and the handles start
 * again together at EndFrame, and Initialize has to come before any request.
 */
#include "dudovu_z_orovorad/src/primitives.h"

#include <cstring>

#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {
namespace {

// An index buffer without CPU access, for the immediate context alone.
gfx::BufferDesc IndexBufferDesc(const char* name, uint64_t size, gfx::Usage usage) {
  gfx::BufferDesc desc;
  desc.name = name;
  desc.size = size;
  desc.bind_flags = gfx::BIND_INDEX_BUFFER;
  desc.usage = usage;
  desc.cpu_access = gfx::CPU_ACCESS_NONE;
  desc.mode = gfx::BUFFER_MODE_UNDEFINED;
  desc.element_byte_stride = 0;
  desc.immediate_context_mask = 1;
  return desc;
}

}  // namespace

Primitives::Primitives(const rex::graphics::GpuRegisters& register_file,
                       rex::memory::Memory& memory, rex::graphics::SharedMemory& shared_memory,
                       gfx::RenderDevice* render_device, gfx::DeviceContext* context)
    : PrimitiveProcessor(register_file, memory, shared_memory),
      render_device_(render_device),
      context_(context) {}

Primitives::~Primitives() {
  ShutdownCommon();
  request_offsets_ = {};
  staging_.reset();
  converted_buffer_.reset();
  builtin_buffer_.reset();
}

bool Primitives::Initialize() {
  // A failed base set-up leaves the staging array null, and requests then return null instead of a
  // pointer.
  if (!InitializeCommon(true, false, false, false, false, false)) return false;
  converted_buffer_ =
      render_device_
          ? render_device_->CreateBuffer(IndexBufferDesc("DudovuZOrovorad converted indices",
                                                         kConvertedBufferSize, gfx::USAGE_DEFAULT))
          : nullptr;
  staging_.reset(static_cast<uint8_t*>(std::calloc(kConvertedBufferSize, 1)));  // zero-filled
  fill_position_ = 0;
  uploaded_position_ = 0;
  request_offsets_.clear();
  return converted_buffer_ != nullptr;
}

bool Primitives::CreateBuiltinIndexBuffer(uint64_t size_bytes, const BuiltinIndexBufferFill& fill) {
  std::vector<uint8_t> contents(size_t(size_bytes), 0);
  fill(contents.data());
  // An immutable buffer cannot be written after its creation, so the contents are built in a
  // temporary first and passed along with the descriptor.
  gfx::BufferData data;
  data.data = contents.data();
  data.size = size_bytes;
  builtin_buffer_ = render_device_ ? render_device_->CreateBuffer(
                                         IndexBufferDesc("DudovuZOrovorad built-in indices",
                                                         size_bytes, gfx::USAGE_IMMUTABLE),
                                         &data)
                                   : nullptr;
  return builtin_buffer_ != nullptr;
}

void* Primitives::RequestHostConvertedIndexBufferForCurrentFrame(
    bool format_32bit, uint32_t index_count, bool coalign_for_simd,
    uint32_t coalignment_original_address, uint64_t& handle_out) {
  if (!staging_) return nullptr;
  // In 64 bits: a count near 2^32 must not wrap past the space test.
  const uint64_t bytes =
      uint64_t{index_count} * (format_32bit ? 4 : 2) + (coalign_for_simd ? 16 : 0);
  // Rounded up to a multiple of 4 so that 32-bit indices may follow 16-bit ones: a fill position
  // of 6, after three 16-bit indices, gives 8.
  const uint64_t position = (uint64_t{fill_position_} + 3) & ~uint64_t{3};
  if (position + bytes > kConvertedBufferSize) {
    rex::Log(rex::CoreLogCategory(), spdlog::level::err,
             "[dudovu_z_orovorad] converted indices: the frame needs more than {} MB", 32);
    // Nothing was reserved yet, so a smaller request later in the frame can still fit.
    return nullptr;
  }
  fill_position_ = uint32_t(position + bytes);
  uint64_t offset = position;
  if (coalign_for_simd) {
    // The pointer's remainder modulo 16 becomes the guest address's, so that the base's vector
    // copies see source and target equally aligned.
    const auto pointer = uint32_t(reinterpret_cast<uintptr_t>(staging_.get() + position));
    // The unsigned difference may wrap, and the mask still gives the forward step: a guest address
    // ending in 2 and a pointer ending in 0xC give 6, as 0xC + 6 ends in 2. The step is at most
    // 15, which the 16 extra bytes reserved above cover.
    offset += (coalignment_original_address - pointer) & 15;
  }
  handle_out = request_offsets_.size();
  request_offsets_.push_back(offset);
  return staging_.get() + offset;
}

bool Primitives::UploadConverted() {
  if (fill_position_ <= uploaded_position_ || !converted_buffer_ || !context_) return false;
  context_->UpdateBuffer(converted_buffer_.get(), uploaded_position_,
                         fill_position_ - uploaded_position_, staging_.get() + uploaded_position_,
                         gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // Bytes below this position are not sent again in this frame, so a request's indices have to be
  // written before the upload that covers them.
  uploaded_position_ = fill_position_;
  return true;
}

void Primitives::EndFrame() {
  // The base's index cache goes together with the offsets: a handle kept past this point would
  // index an emptied list.
  ClearIndexCache();
  fill_position_ = 0;
  uploaded_position_ = 0;
  request_offsets_.clear();
}

}  // namespace dudovu_z_orovorad
