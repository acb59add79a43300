#pragma once
// A guest memory mirror on the software driver over the runtime's real guest memory: guest
// writes through the guest's own view (which fire the write watches) or behind the watches,
// requests as draws make them, frames on a clock of the test's own, and the mirror's bytes read
// back from the GPU.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/guest_memory.h"
#include "platform/runtime/memory.h"
#include "tests/renderer/device_test_util.h"

namespace memory_test {

namespace dzo = dudovu_z_orovorad;
using Bytes = std::vector<uint8_t>;

// The bytes [offset, offset + length) of a buffer, copied to the CPU (waits for the GPU).
Bytes ReadBuffer(dzo::Device& device, gfx::Buffer* buffer, uint64_t offset, uint64_t length);

class MirrorTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kPage = 4096;
  // One frame at 60 frames per second, in nanoseconds.
  static constexpr uint64_t kFrameNs = 16666667;

  void SetUp() override;
  void TearDown() override;
  // Makes and initialises the mirror (SetUp does, unless a test changes what it starts with).
  void MakeMirror(const std::function<void(dzo::GuestMemory&)>& before_initialize = {});

  // A guest CPU store through the physical range at 0xA0000000: a watched page faults, and the
  // fault is delivered (the page invalidated) as the mirror's owner would ask next.
  void GuestWrite(uint32_t address, uint32_t value);
  // Fills a range through the physical view, behind the watches.
  void Fill(uint32_t address, uint32_t length, uint8_t value);
  const uint8_t* Guest(uint32_t address) const { return memory_->TranslatePhysical(address); }
  Bytes GuestBytes(uint32_t address, uint32_t length) const {
    return Bytes(Guest(address), Guest(address) + length);
  }
  Bytes MirrorBytes(uint32_t address, uint32_t length) {
    return ReadBuffer(device_, mirror_->buffer(), address, length);
  }
  void Request(uint32_t address, uint32_t length) { mirror_->EnsureRangeUploaded(address, length); }
  // Ends a frame 1/60 s after the last one.
  void EndFrame() {
    now_ns_ += kFrameNs;
    mirror_->EndFrame(now_ns_);
  }
  dzo::GuestMemory::PageState State(uint32_t address) const {
    return mirror_->page_record(address / kPage).state;
  }
  // Rewrites a page and requests it, once per frame, `frames` times.
  void RewriteEveryFrame(uint32_t address, uint32_t frames);

  std::unique_ptr<rex::memory::Memory> memory_;
  dzo::Device device_;
  std::unique_ptr<dzo::GuestMemory> mirror_;
  std::optional<renderer_test::OptionValue> map_ahead_off_;
  uint64_t now_ns_ = 1000000000;
  uint32_t write_serial_ = 0;
};

}  // namespace memory_test
