#pragma once
// The temporal upscaler (DLSS or FSR 3.1) over the main 3D view. Neither provider's runtime is
// present in this build: Initialize answers false and the renderer takes SMAA instead. The
// mode names and the sub-pixel jitter sequence are the providers' own.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"

namespace dudovu_z_orovorad {

class Upscaler {
 public:
  enum Provider : uint8_t { kDlss = 0, kFsr3 = 1 };
  static constexpr uint32_t kJitterPhases = 64;

  // "FSR 3.1 Quality", "DLAA", ...; the provider's name for a quality above 4.
  static std::string ModeName(uint8_t provider, uint32_t quality);
  static const char* ProviderName(uint8_t provider) {
    return provider == kDlss ? "DLSS" : "FSR 3.1";
  }

  bool Initialize(gfx::RenderDevice* render_device, uint32_t width, uint32_t height,
                  uint32_t quality, uint8_t provider);
  // Advances the frame index and sets the jitter: Halton (2, 3) of the next phase, less 0.5.
  void NextJitter();
  bool Apply(gfx::DeviceContext* context, gfx::Texture* color, gfx::Texture* depth,
             gfx::TextureView* depth_view, gfx::Texture* output, const float* view_matrix,
             float depth_min, float depth_max,
             const std::function<void(gfx::DeviceContext*)>& motion, const float* camera);
  uint32_t TakeApplications() {
    const uint32_t n = applications_;
    applications_ = 0;
    return n;
  }

  bool frame_generation = false;
  uint32_t input_width = 0, input_height = 0;
  uint32_t output_width = 0, output_height = 0;
  uint32_t quality = 0;
  uint8_t provider = kDlss;
  float jitter[2] = {};
  uint64_t frame_index = 0;
  double dispatch_ms = -1;
  bool has_camera = false;
  float camera[19] = {};  // the matrix, then near, far and the vertical field of view

 private:
  uint32_t applications_ = 0;
};

// The near and far distances and the vertical field of view (radians) of a projection matrix
// (row vectors, depth 0 at near and 1 at far).
void ProjectionNearFarFov(const float* matrix, float* near_z, float* far_z, float* fov);

}  // namespace dudovu_z_orovorad
