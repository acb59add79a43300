#pragma once
// Frame generation: a frame between each two of the title's. Neither provider can be loaded in
// this build (no NGX, no FidelityFX runtime), so Load answers false; the provider text is
// parsed as the option documents it.

#include <cstdint>
#include <string_view>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"

namespace dudovu_z_orovorad {

class FrameGeneration {
 public:
  enum Provider : uint8_t { kAuto = 0, kNvidia = 1, kAmd = 2 };

  // Empty or "auto" (any case), "nvidia"/"dlssg"/"dlss", "amd"/"fsr3"/"fsr"; false for
  // another text, leaving `provider` as it was.
  static bool ParseProvider(std::string_view text, Provider* provider);

  bool Load(gfx::RenderDevice* render_device, Provider provider) {
    (void)render_device, (void)provider;
    return false;
  }
  const char* ProviderName() const { return loaded_ == kNvidia ? "NVIDIA DLSS-G" : "AMD FSR 3.1"; }
  void Prepare(gfx::DeviceContext* context, const float* camera, uint32_t width, uint32_t height) {
    (void)context, (void)camera, (void)width, (void)height;
  }
  bool Generate(gfx::DeviceContext* context, gfx::Texture* frame, gfx::Texture* hudless,
                const int32_t* letterbox) {
    (void)context, (void)frame, (void)hudless, (void)letterbox;
    ++missed_;
    return false;
  }
  gfx::Texture* output() const { return nullptr; }
  void EndFrame() {}
  void TakeCounts(uint32_t* generated, uint32_t* missed) {
    *generated = generated_;
    *missed = missed_;
    generated_ = missed_ = 0;
  }

 private:
  Provider loaded_ = kAuto;
  uint32_t generated_ = 0;
  uint32_t missed_ = 0;
};

}  // namespace dudovu_z_orovorad
