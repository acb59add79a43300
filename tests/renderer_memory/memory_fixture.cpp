/*
 * Runs a guest memory mirror on a test device, with a new set of objects for each test. SetUp
 * creates guest memory, then the device, then the mirror, which is built from raw pointers to
 * both; TearDown waits for the GPU and frees the mirror before the memory. In between, tests
 * change guest memory, request ranges and read the GPU's copy back through a staging buffer.
 */
#include "tests/renderer_memory/memory_fixture.h"

#include <cstring>

namespace memory_test {

Bytes ReadBuffer(dzo::Device& device, gfx::Buffer* buffer, uint64_t offset, uint64_t length) {
  gfx::BufferDesc desc;
  desc.name = "test readback";
  desc.size = length;
  desc.usage = gfx::USAGE_STAGING;
  desc.cpu_access = gfx::CPU_ACCESS_READ;
  auto staging = device.render_device->CreateBuffer(desc);
  if (!staging) return {};
  device.context->CopyBuffer(buffer, offset, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                             staging.get(), 0, length,
                             gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // The copy is only queued until here; mapping sooner could read bytes the GPU has not written.
  device.context->WaitForIdle();
  const auto* data =
      static_cast<const uint8_t*>(device.context->MapBuffer(staging.get(), gfx::MAP_READ, 0));
  Bytes bytes(data, data + length);
  device.context->UnmapBuffer(staging.get(), gfx::MAP_READ);
  return bytes;
}

void MirrorTest::SetUp() {
  // The map-ahead thread reads all 512 MiB; only its own tests want it.
  map_ahead_off_.emplace("dudovu_z_orovorad_map_guest_memory", "false");
  memory_ = rex::memory::Memory::Create();
  ASSERT_TRUE(memory_);
  ASSERT_TRUE(renderer_test::CreateTestDevice(device_));
  MakeMirror();
}

void MirrorTest::MakeMirror(const std::function<void(dzo::GuestMemory&)>& before_initialize) {
  if (mirror_) device_.context->WaitForIdle();
  // The old mirror goes first, so two never exist over the same guest memory.
  mirror_.reset();
  mirror_ = std::make_unique<dzo::GuestMemory>(memory_.get(), device_.render_device.get(),
                                               device_.context.get());
  if (before_initialize) before_initialize(*mirror_);
  ASSERT_TRUE(mirror_->Initialize());
}

void MirrorTest::TearDown() {
  // TearDown also runs after a failed assert in SetUp, when the context may still be null.
  if (device_.context) device_.context->WaitForIdle();
  mirror_.reset();
  memory_.reset();
  map_ahead_off_.reset();
}

void MirrorTest::GuestWrite(uint32_t address, uint32_t value) {
  memory_->Store<uint32_t>(rex::memory::kPhysicalRangeA + address, value);
  memory_->DeliverWriteFaults();  // as the mirror's owner asks before its next use
}

void MirrorTest::Fill(uint32_t address, uint32_t length, uint8_t value) {
  std::memset(memory_->TranslatePhysical(address), value, length);
}

void MirrorTest::RewriteEveryFrame(uint32_t address, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) {
    // The serial counts on across calls (0x1001, 0x1002), so a page is not rewritten with the
    // value it holds.
    GuestWrite(address, 0x1000 + ++write_serial_);
    Request(address, kPage);
    EndFrame();
  }
}

}  // namespace memory_test
