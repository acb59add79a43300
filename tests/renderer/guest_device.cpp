/*
 * Builds a fake guest device in emulated memory for the renderer tests and keeps the replaceable
 * bodies that stand behind the title's wrappers. A test describes the device through a profile,
 * then writes PM4 packets into a command buffer and register or constant values into the device's
 * shadow copies. Packet writers only advance a local position; Commit or Reposition must follow
 * before the device's write field reflects them. Shadow setters and binders store straight into
 * the device structure. The body table is shared by the whole process, so entries last until they
 * are replaced or cleared.
 */
#include "tests/renderer/guest_device.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "src/device_wrappers.h"
#include "src/title_hooks.h"

namespace renderer_test {

namespace {

std::mutex g_bodies_mutex;
std::map<uint32_t, GuestBody>& Bodies() {
  static std::map<uint32_t, GuestBody> bodies;
  return bodies;
}

}  // namespace

// Copies the body out under the lock and calls it after the lock is released. The mutex is not
// recursive, so a body that calls SetBody or reaches another wrapped function would otherwise
// deadlock. An address with no body set does nothing and leaves the context untouched.
void RunBody(uint32_t address, PPCContext& ctx, uint8_t* base) {
  GuestBody body;
  {
    std::lock_guard lock(g_bodies_mutex);
    auto it = Bodies().find(address);
    if (it == Bodies().end()) return;
    body = it->second;
  }
  body(ctx, base);
}

void SetBody(uint32_t guest_address, GuestBody body) {
  std::lock_guard lock(g_bodies_mutex);
  Bodies()[guest_address] = std::move(body);
}

void ClearBodies() {
  std::lock_guard lock(g_bodies_mutex);
  Bodies().clear();
}

// Linear search of the wrapper table; an index that is not listed gives nullptr, so check before
// calling.
PPCFunc* WrapperFor(uint8_t index) {
  for (const auto& w : larkmoor::kDeviceWrappers) {
    if (w.index == index) return w.wrapper;
  }
  return nullptr;
}

uint32_t BodyAddressFor(uint8_t index) {
  for (const auto& w : larkmoor::kDeviceWrappers) {
    if (w.index == index) return w.guest_address;
  }
  return 0;
}

dudovu_z_orovorad::Profile TitleProfile() {
  dudovu_z_orovorad::Profile p{};
  p.name = "Brennick: Larkmoor (5A3C17E2)";
  p.xdk_version = "2.0.7645";
  p.device = {0x0, 0x8, 0x18, 31, 0x30, 0x480, 0x780, 0x1780, 0x2780};
  // Each entry is device offset, first register and register count. An offset advances by four
  // bytes per register: 0x28CC plus 21 registers gives 0x2920, where the next block begins. The
  // last entry has a count of zero, which SetShadow skips.
  const dudovu_z_orovorad::RegisterBlock blocks[8] = {
      {0x2880, 0x2000, 16}, {0x28CC, 0x2100, 21}, {0x2920, 0x2180, 5}, {0x2934, 0x2200, 12},
      {0x2964, 0x2280, 21}, {0x29B8, 0x2300, 38}, {0x2A50, 0x2380, 8}, {0, 0, 0}};
  std::copy(std::begin(blocks), std::end(blocks), p.register_blocks);
  p.device_fields = {0x2ABC, 0x2E2C, 0x3094, 0x3098, 0x30A8, 0x3194, 0x3198, 0x31A4, 0x3484};
  p.objects = {0x1C, 0x18, 0x1C, 0x24, 18, 14, 3, 15, 0x18, 0x1C};
  p.output_width = 1280;
  p.output_height = 720;
  p.scene_resolve_caller = 0x824AE0D0;
  p.upscale_resolve_caller = 0x824AE0D0;
  p.upscale_resolve_depth = true;
  p.overlay_motion = true;
  p.unscaled_screen_fractions = true;
  p.title_id = 0x5A3C17E2;
  return p;
}

GuestDevice::GuestDevice(const dudovu_z_orovorad::Profile& profile)
    : profile_(profile), memory_(rex::memory::Memory::Create()) {
  if (!memory_) throw std::runtime_error("no guest memory");
  device_ = memory_->SystemHeapAlloc(kDeviceSize, 0x1000);
  buffer_ = memory_->PhysicalAlloc(kCommandBufferSize, 0x10000);
  position_ = buffer_;
  // Gives the write field a defined value before any packet exists: four bytes below the buffer
  // start.
  Commit();
}

GuestDevice::~GuestDevice() = default;

void GuestDevice::Store32(uint32_t address, uint32_t value) {
  memory_->Store<uint32_t>(address, value);
}
uint32_t GuestDevice::Load32(uint32_t address) { return memory_->Load<uint32_t>(address); }
void GuestDevice::Store64(uint32_t address, uint64_t value) {
  memory_->Store<uint64_t>(address, value);
}

// Appends at the local position without touching the device's write field and without a bounds
// check, so the caller must stay within kCommandBufferSize.
void GuestDevice::Write(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    Store32(position_, w);
    position_ += 4;
  }
}
void GuestDevice::Write(const std::vector<uint32_t>& words) {
  for (uint32_t w : words) {
    Store32(position_, w);
    position_ += 4;
  }
}

// The write field holds the address of the last word written, not the next free one. With a buffer
// at 0x10000 and three words written, the position is 0x1000C and the field becomes 0x10008.
void GuestDevice::Commit() { SetWriteField(position_ - 4); }

void GuestDevice::SetWriteField(uint32_t value) {
  Store32(device_ + profile_.device.command_buffer_write, value);
}

void GuestDevice::Reposition(uint32_t position) {
  position_ = position;
  Commit();
}

void GuestDevice::Registers(uint32_t first, std::initializer_list<uint32_t> values) {
  Write({Pm4::Type0(first, static_cast<uint32_t>(values.size()))});
  Write(values);
}

// The packet's count covers the kind and index word as well as the values, hence the extra one:
// two values give a count of 3. Kind 4 with index 0x10 packs to 0x00040010.
void GuestDevice::SetConstant(uint32_t kind, uint32_t index, std::initializer_list<uint32_t> values,
                              bool predicate) {
  Write({Pm4::Type3(0x2D, static_cast<uint32_t>(values.size()) + 1, predicate),
         (kind << 16) | index});
  Write(values);
}

// Bits 6 and 7 of the initiator select the index source. Zero means indices are fetched from
// memory, so the base and size words follow; an initiator of 0x80 selects 2, and both DMA
// arguments are dropped.
void GuestDevice::Draw(uint32_t initiator, uint32_t dma_base, uint32_t dma_size) {
  if (((initiator >> 6) & 3) == 0) {
    Write({Pm4::Type3(0x36, 3), initiator, dma_base, dma_size});
  } else {
    Write({Pm4::Type3(0x36, 1), initiator});
  }
}

// Finds the block containing the register and stores at its slot. With TitleProfile, register
// 0x2203 lies three into the block at 0x2934, so the value lands at 0x2940. A register outside the
// blocks throws rather than corrupting other device state.
void GuestDevice::SetShadow(uint32_t reg, uint32_t value) {
  for (const auto& block : profile_.register_blocks) {
    if (block.count && reg >= block.first_register && reg < block.first_register + block.count) {
      Store32(device_ + block.device_offset + 4 * (reg - block.first_register), value);
      return;
    }
  }
  throw std::runtime_error("register outside the shadow blocks");
}
void GuestDevice::SetFetchShadow(uint32_t word, uint32_t value) {
  Store32(device_ + profile_.device.fetch_constants + 4 * word, value);
}
void GuestDevice::SetVsConstantShadow(uint32_t word, uint32_t value) {
  Store32(device_ + profile_.device.vs_float_constants + 4 * word, value);
}
void GuestDevice::SetPsConstantShadow(uint32_t word, uint32_t value) {
  Store32(device_ + profile_.device.ps_float_constants + 4 * word, value);
}
void GuestDevice::SetBoolLoopShadow(uint32_t word, uint32_t value) {
  Store32(device_ + profile_.device.bool_loop_constants + 4 * word, value);
}
void GuestDevice::SetDirty(uint64_t vs, uint64_t ps, uint64_t fetch) {
  Store64(device_ + profile_.device.vs_constants_dirty, vs);
  Store64(device_ + profile_.device.ps_constants_dirty, ps);
  Store64(device_ + profile_.device.fetch_constants_dirty, fetch);
}
// Slots count downwards from slot 0's bit. If that bit is 31, slot 3 maps to bit 28, and slot 32
// wraps through the mask to bit 63.
uint64_t GuestDevice::FetchSlotBit(uint32_t slot) const {
  return 1ull << ((profile_.device.fetch_dirty_slot0_bit - slot) & 63);
}

uint32_t GuestDevice::Allocate(uint32_t size) { return memory_->SystemHeapAlloc(size, 16); }
uint32_t GuestDevice::AllocatePhysical(uint32_t size) {
  return memory_->PhysicalAlloc(size, 0x1000);
}

uint32_t GuestDevice::MakeSurface(uint32_t width, uint32_t height, uint32_t info,
                                  uint32_t target_info) {
  const uint32_t s = Allocate(0x40);
  const auto& o = profile_.objects;
  Store32(s + o.surface_info, info);
  Store32(s + o.surface_target_info, target_info);
  // Sizes are stored minus one, so 1280 by 720 is packed as 1279 and 719. Both must be at least 1,
  // since zero would wrap and fill neighbouring bits.
  Store32(s + o.surface_size, ((width - 1) << o.width_shift) | ((height - 1) << o.height_shift));
  return s;
}

// The fetch words must fit in the 0x40-byte object after the profile's texture_fetch offset.
uint32_t GuestDevice::MakeTexture(std::initializer_list<uint32_t> fetch_words) {
  const uint32_t t = Allocate(0x40);
  uint32_t at = t + profile_.objects.texture_fetch;
  for (uint32_t w : fetch_words) {
    Store32(at, w);
    at += 4;
  }
  return t;
}

void GuestDevice::BindTarget(uint32_t index, uint32_t surface) {
  Store32(device_ + profile_.device_fields.render_target0 + 4 * index, surface);
}
void GuestDevice::BindDepth(uint32_t surface) {
  Store32(device_ + profile_.device_fields.depth_stencil, surface);
}

std::unique_ptr<PPCContext> MakeContext(uint32_t r3) {
  auto ctx = std::make_unique<PPCContext>();
  // Clears every register so tests start from a known state; r3, the first argument in the PowerPC
  // calling convention, is set afterwards or it would be wiped.
  std::memset(ctx.get(), 0, sizeof(PPCContext));
  ctx->r3.u64 = r3;
  return ctx;
}

}  // namespace renderer_test
