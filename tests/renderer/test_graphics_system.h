#pragma once
// A graphics system for the verifier's tests: it keeps a register file of its own (set by the
// test, never taken from the state tracker), executes the PM4 packets a test wrote into guest
// memory (type-0 and type-1 register writes, draw packets) and reports every draw packet to
// the installed draw observer, as a command processor would.

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/runtime/graphics_system.h"

namespace renderer_test {

class TestGraphicsSystem final : public rex::system::IGraphicsSystem {
 public:
  uint32_t SetupPresentation(rex::ui::WindowedAppContext&) override { return 0; }
  rex::ui::GraphicsProvider* provider() const override { return nullptr; }
  rex::ui::Presenter* presenter() const override { return nullptr; }
  bool SetDrawObserver(rex::system::DrawObserver callback, void* context) override;

  // Runs the packets between two guest addresses of the command buffer.
  void Execute(const uint8_t* base, uint32_t from, uint32_t to);
  // Reports one draw packet at a (physical) address with the current register file.
  void Draw(uint32_t packet_address);

  bool has_observer = true;
  int installs = 0;
  int removals = 0;
  std::vector<uint32_t> registers = std::vector<uint32_t>(0x5003, 0);
  uint64_t vertex_hash = 0;
  uint64_t pixel_hash = 0;
  const rex::system::ShaderConstantUse* vertex_use = nullptr;
  const rex::system::ShaderConstantUse* pixel_use = nullptr;
  uint8_t vertex_memexport = 0;
  uint8_t pixel_memexport = 0;

 private:
  // Set on the frame-end thread, read on the thread that executes packets.
  std::atomic<rex::system::DrawObserver> observer_{nullptr};
  std::atomic<void*> context_{nullptr};
};

}  // namespace renderer_test
