#pragma once
// Test support for the renderer: real guest memory with a guest device object at this title's
// offsets, a command buffer in the 0xA0000000 range with a PM4 writer, guest surface and
// texture objects, and settable guest bodies behind the title's real device-call wrappers.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/ppc_context.h"

namespace renderer_test {

// This title's profile, as the main program fills it.
dudovu_z_orovorad::Profile TitleProfile();

using GuestBody = std::function<void(PPCContext& ctx, uint8_t* base)>;
// What the generated body at a guest address does; an unset body does nothing.
void SetBody(uint32_t guest_address, GuestBody body);
void ClearBodies();
void RunBody(uint32_t guest_address, PPCContext& ctx, uint8_t* base);
// The wrapper and guest address of a device-call index (null / 0 for an unwrapped row).
PPCFunc* WrapperFor(uint8_t index);
uint32_t BodyAddressFor(uint8_t index);

// PM4 packets, packed here by hand: type 0 {count-1 in 16-29, one-register bit 15, register},
// type 1 {register B in 11-21, A in 0-10}, type 2, type 3 {count-1 in 16-29, opcode in 8-14,
// predicate bit 0}.
struct Pm4 {
  static uint32_t Type0(uint32_t reg, uint32_t count, bool one_register = false) {
    return ((count - 1) << 16) | (one_register ? 0x8000u : 0u) | (reg & 0x7FFF);
  }
  static uint32_t Type1(uint32_t reg_a, uint32_t reg_b) {
    return (1u << 30) | ((reg_b & 0x7FF) << 11) | (reg_a & 0x7FF);
  }
  static constexpr uint32_t kType2 = 2u << 30;
  static uint32_t Type3(uint32_t opcode, uint32_t count, bool predicate = false) {
    return (3u << 30) | ((count - 1) << 16) | ((opcode & 0x7F) << 8) | (predicate ? 1u : 0u);
  }
};

class GuestDevice {
 public:
  static constexpr uint32_t kDeviceSize = 0x4000;
  static constexpr uint32_t kCommandBufferSize = 0x100000;

  explicit GuestDevice(const dudovu_z_orovorad::Profile& profile);
  ~GuestDevice();

  rex::memory::Memory& memory() { return *memory_; }
  uint8_t* base() { return memory_->virtual_membase(); }
  uint32_t device() const { return device_; }
  const dudovu_z_orovorad::Profile& profile() const { return profile_; }

  // Big-endian guest words.
  void Store32(uint32_t address, uint32_t value);
  uint32_t Load32(uint32_t address);
  void Store64(uint32_t address, uint64_t value);

  // The command buffer: words are appended at the write position, which the device's write
  // field then names (as the address of the last word written).
  uint32_t position() const { return position_; }
  void Write(std::initializer_list<uint32_t> words);
  void Write(const std::vector<uint32_t>& words);
  void Commit();                       // the device's write field follows the position
  void SetWriteField(uint32_t value);  // the raw field
  void Reposition(uint32_t position);  // move the write position (and the field)

  // Packets.
  void Registers(uint32_t first, std::initializer_list<uint32_t> values);
  void SetConstant(uint32_t kind, uint32_t index, std::initializer_list<uint32_t> values,
                   bool predicate = false);
  void Draw(uint32_t initiator, uint32_t dma_base = 0, uint32_t dma_size = 0);

  // Device shadows.
  void SetShadow(uint32_t reg, uint32_t value);  // in the register blocks
  void SetFetchShadow(uint32_t word, uint32_t value);
  void SetVsConstantShadow(uint32_t word, uint32_t value);
  void SetPsConstantShadow(uint32_t word, uint32_t value);
  void SetBoolLoopShadow(uint32_t word, uint32_t value);
  void SetDirty(uint64_t vs, uint64_t ps, uint64_t fetch);
  uint64_t FetchSlotBit(uint32_t slot) const;  // the fetch dirty bit of a slot

  // Guest objects in memory.
  uint32_t Allocate(uint32_t size);          // system heap
  uint32_t AllocatePhysical(uint32_t size);  // 0xA0000000 range
  uint32_t MakeSurface(uint32_t width, uint32_t height, uint32_t info, uint32_t target_info);
  uint32_t MakeTexture(std::initializer_list<uint32_t> fetch_words);
  void BindTarget(uint32_t index, uint32_t surface);
  void BindDepth(uint32_t surface);

 private:
  dudovu_z_orovorad::Profile profile_;
  std::unique_ptr<rex::memory::Memory> memory_;
  uint32_t device_ = 0;
  uint32_t buffer_ = 0;
  uint32_t position_ = 0;
};

// A zeroed context, 16-byte aligned, with the device in r3 and a stack in r1.
std::unique_ptr<PPCContext> MakeContext(uint32_t r3 = 0);

}  // namespace renderer_test
