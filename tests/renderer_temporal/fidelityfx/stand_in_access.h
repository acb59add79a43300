#pragma once
// The test's view of the stand-in FidelityFX runtime beside the program: the same library the
// renderer loads (by its path in the executable's folder), its recorded calls and its switches;
// and a device on lavapipe with texture helpers.

#include <cstdint>
#include <memory>
#include <vector>

#include "dudovu_z_orovorad/src/device.h"
#include "platform/gfx/resources.h"
#include "platform/os/process_image.h"
#include "tests/renderer_temporal/fidelityfx/stand_in/stand_in_fidelityfx.h"

namespace fidelityfx_test {

using stand_in_fidelityfx::Call;

class StandIn {
 public:
  StandIn();
  bool loaded() const { return library_ != nullptr; }
  std::vector<Call> Calls() const;
  // The calls of one entry point, or dispatches of one structure type.
  std::vector<Call> Of(uint32_t entry) const;
  std::vector<Call> Dispatches(uint64_t type) const;
  void Clear() { clear_(); }
  void SetResult(uint32_t entry, uint32_t result) { set_result_(entry, result); }
  void SendMessages(uint32_t count, uint32_t type) { send_messages_(count, type); }

 private:
  std::unique_ptr<larkmoor::os::DynamicLibrary> library_;
  StandInCallCountFn count_ = nullptr;
  StandInCallAtFn at_ = nullptr;
  StandInClearFn clear_ = nullptr;
  StandInSetResultFn set_result_ = nullptr;
  StandInSendMessagesFn send_messages_ = nullptr;
};

std::shared_ptr<gfx::Texture> MakeTexture(dudovu_z_orovorad::Device& device, const char* name,
                                          uint32_t width, uint32_t height,
                                          gfx::TextureFormat format, gfx::BindFlags bind);
// Fills a colour render target with one colour.
void Fill(dudovu_z_orovorad::Device& device, gfx::Texture* texture, const float* rgba);
// The RGBA8 or BGRA8 pixel at (x, y), read back as RGBA.
std::vector<uint8_t> PixelAt(dudovu_z_orovorad::Device& device, gfx::Texture* texture, uint32_t x,
                             uint32_t y);

}  // namespace fidelityfx_test
