/*
 * Gives each test its own registers, 16 MiB of guest memory and guest textures, and a short way
 * from a described fetch to a loaded texture. Prepare writes the fetch's six words into the
 * registers, has that slot prepared and returns the texture bound to it, which tests check for
 * null before reading back. The textures are built on the registers and memory, so they come last
 * in SetUp.
 */
#pragma once
// A device on the software driver with guest textures over plain guest memory.
#include <memory>

#include "tests/gfx/gfx_test_util.h"
#include "tests/renderer_textures/texture_support.h"

namespace textures_test {

inline constexpr uint32_t kMemorySize = 16u << 20;

// The guest textures with their protected operations open to the tests.
class TestGuestTextures : public dudovu_z_orovorad::GuestTextures {
 public:
  using dudovu_z_orovorad::GuestTextures::GuestTextures;
  using dudovu_z_orovorad::GuestTextures::LoadGuestData;
};

class GuestTexturesTest : public gfx::testing::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone; without this check the
    // code below would go on without a working device.
    if (HasFatalFailure()) return;
    registers_ = std::make_unique<rex::graphics::GpuRegisters>();
    memory_ = std::make_unique<PlainMemory>(device_.get(), context_.get(), kMemorySize);
    ASSERT_NE(memory_->buffer(), nullptr);
    textures_ = std::make_unique<TestGuestTextures>(*registers_, *memory_, nullptr, device_.get(),
                                                    context_.get());
    ASSERT_TRUE(textures_->Initialize());
    textures_->NextFrame(1, 0);
  }
  void TearDown() override {
    // Released in reverse order of creation, before the base class tears down the device.
    textures_.reset();
    memory_.reset();
    GpuTest::TearDown();
  }

  void SetFetch(uint32_t slot, const Fetch& fetch) {
    const auto constant = fetch.Build();
    for (uint32_t i = 0; i < 6; ++i) {
      (*registers_)[rex::graphics::reg::FetchConstant(slot, i)] = constant.words[i];
    }
  }
  dudovu_z_orovorad::GuestTextures::HostTexture* Prepare(uint32_t slot, const Fetch& fetch) {
    SetFetch(slot, fetch);
    textures_->PrepareTextures(1u << slot);
    return static_cast<dudovu_z_orovorad::GuestTextures::HostTexture*>(
        textures_->GetBinding(slot).texture);
  }

  std::unique_ptr<rex::graphics::GpuRegisters> registers_;
  std::unique_ptr<PlainMemory> memory_;
  std::unique_ptr<TestGuestTextures> textures_;
};

}  // namespace textures_test
