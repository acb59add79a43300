/*
 * Gives the tests a primitive processor whose output can be read back, and a fixture that builds
 * it over guest memory, registers and a recording shared memory. A test writes indices to guest
 * memory, sets the draw registers through a chain of setters, and runs the processor. The
 * processor calls back for output space, and the handle it gets is the position of that request in
 * a list, which is how the rewritten indices are found again. Handles hold only until the frame
 * ends, when the index cache, the arena and the list are emptied together. InitializeCommon is
 * left to the test, because its arguments decide which conversions happen.
 */
#pragma once

// A primitive processor of the tests' own: it keeps the built-in index buffer in host memory
// and hands out converted-index space from a per-frame arena as the renderer does (4-byte
// aligned, co-aligned to the guest address modulo 16 when asked), recording every request.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/runtime/memory.h"
#include "sdk/src/graphics/primitive_processor.h"
#include "tests/gpu_model/shared_memory_fixture.h"

namespace rex::graphics::test {

class RecordingPrimitives : public PrimitiveProcessor {
 public:
  struct Request {
    bool format_32bit;
    uint32_t index_count;
    bool coalign;
    uint32_t address;
    uint8_t* memory;
  };

  RecordingPrimitives(const GpuRegisters& regs, rex::memory::Memory& memory, SharedMemory& shared)
      : PrimitiveProcessor(regs, memory, shared), arena_(kArenaSize + 16) {}
  // Shuts down here, while arena_ and the overrides still exist; both are gone once the base
  // destructor runs.
  ~RecordingPrimitives() override { ShutdownCommon(); }

  using PrimitiveProcessor::InitializeCommon;
  using PrimitiveProcessor::ShutdownCommon;

  // The cache has to go with the requests: an entry kept past this point would hold a handle to a
  // cleared or reused slot.
  void EndFrame() {
    ClearIndexCache();
    arena_used_ = 0;
    requests.clear();
  }

  // T must match the width of the request, since the byte count comes from T. A handle that is no
  // request makes at() throw.
  template <typename T>
  std::vector<T> Converted(uint64_t handle) const {
    const Request& r = requests.at(size_t(handle));
    EXPECT_EQ(sizeof(T) == 4, r.format_32bit);
    std::vector<T> out(r.index_count);
    std::memcpy(out.data(), r.memory, r.index_count * sizeof(T));
    return out;
  }
  // The offset is in bytes while the count is in elements of T, and neither is checked against the
  // buffer's size.
  template <typename T>
  std::vector<T> Builtin(uint64_t offset, size_t count) const {
    std::vector<T> out(count);
    std::memcpy(out.data(), builtin.data() + offset, count * sizeof(T));
    return out;
  }

  std::vector<uint8_t> builtin;
  int builtin_creations = 0;
  bool fail_builtin = false;
  bool fail_requests = false;
  std::vector<Request> requests;
  // Runs inside a request, between a cache miss and its commit.
  std::function<void()> on_request;

 protected:
  bool CreateBuiltinIndexBuffer(uint64_t size_bytes, const BuiltinIndexBufferFill& fill) override {
    // Counted before the failure switch, so refused attempts count too.
    ++builtin_creations;
    if (fail_builtin) return false;
    builtin.assign(size_t(size_bytes), 0);
    fill(builtin.data());
    return true;
  }
  void* RequestHostConvertedIndexBufferForCurrentFrame(bool format_32bit, uint32_t index_count,
                                                       bool coalign, uint32_t address,
                                                       uint64_t& handle_out) override {
    if (on_request) on_request();
    if (fail_requests) return nullptr;
    // Skips 0 to 15 bytes to reach a 16-byte boundary, which the 16 spare bytes of arena_ allow
    // for.
    uint8_t* base = arena_.data() + ((16 - (reinterpret_cast<uintptr_t>(arena_.data()) & 15)) & 15);
    size_t offset = (arena_used_ + 3) & ~size_t{3};
    // With address 0x51006 and offset 12, (6 - 12) & 15 adds 10, giving 22, which is 6 modulo 16
    // like the address.
    if (coalign) offset += (address - offset) & 15;
    const size_t size = size_t{index_count} * (format_32bit ? 4 : 2);
    // Refused before arena_used_ moves, so a failed request takes no space.
    if (offset + size > kArenaSize) return nullptr;
    arena_used_ = offset + size;
    handle_out = requests.size();
    requests.push_back({format_32bit, index_count, coalign, address, base + offset});
    return base + offset;
  }

 private:
  static constexpr size_t kArenaSize = 4 << 20;
  std::vector<uint8_t> arena_;
  size_t arena_used_ = 0;
};

// Sets the registers of one draw.
struct DrawRegisters {
  GpuRegisters& regs;
  DrawRegisters& Initiator(uint32_t type, uint32_t source, uint32_t count, bool index_32bit = false,
                           uint32_t major_mode = 0) {
    // A fan of four auto-indexed vertices, Initiator(5, 2, 4), packs to 0x00040085. Only 16 bits
    // of the count fit.
    regs[reg::VGT_DRAW_INITIATOR] =
        type | (source << 6) | (major_mode << 8) | (uint32_t(index_32bit) << 11) | (count << 16);
    return *this;
  }
  DrawRegisters& Buffer(uint32_t base, uint32_t count, uint32_t endian = 0) {
    regs[reg::VGT_DMA_BASE] = base;
    // The endian mode takes the top two bits, so the count must stay below 2^30.
    regs[reg::VGT_DMA_SIZE] = count | (endian << 30);
    return *this;
  }
  DrawRegisters& Reset(bool enabled, uint32_t index) {
    regs[reg::PA_SU_SC_MODE_CNTL] = enabled ? 1u << 21 : 0;
    regs[reg::VGT_MULTI_PRIM_IB_RESET_INDX] = index;
    return *this;
  }
  DrawRegisters& Tessellation(bool on, uint32_t mode) {
    regs[reg::VGT_OUTPUT_PATH_CNTL] = on ? 1 : 0;
    regs[reg::VGT_HOS_CNTL] = mode;
    return *this;
  }
};

class PrimitiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = MakeGuestMemory();
    ASSERT_TRUE(memory_);
    regs_ = std::make_unique<GpuRegisters>();
    shared_ = std::make_unique<RecordingSharedMemory>(memory_.get());
    primitives_ = std::make_unique<RecordingPrimitives>(*regs_, *memory_, *shared_);
  }
  void TearDown() override {
    // The processor goes first because it refers to the two objects released after it.
    primitives_.reset();
    shared_.reset();
    memory_.reset();
  }
  // Wraps the registers without clearing them, so a Reset or Tessellation setting from one draw
  // stays in force for later ones.
  DrawRegisters Draw() { return DrawRegisters{*regs_}; }
  // Indices in guest memory through the physical view (no write watch fires).
  template <typename T>
  void PutIndices(uint32_t address, const std::vector<T>& indices) {
    // Copies values in host byte order; a test that wants big-endian indices swaps them itself.
    std::memcpy(memory_->TranslatePhysical(address), indices.data(), indices.size() * sizeof(T));
  }
  // A guest CPU write through the guest's own view (fires the write watches).
  void GuestWrite(uint32_t address, uint8_t value) {
    memory_->TranslateVirtual(rex::memory::kPhysicalRangeA + address)[0] = value;
  }

  std::unique_ptr<rex::memory::Memory> memory_;
  std::unique_ptr<GpuRegisters> regs_;
  std::unique_ptr<RecordingSharedMemory> shared_;
  std::unique_ptr<RecordingPrimitives> primitives_;
};

}  // namespace rex::graphics::test
