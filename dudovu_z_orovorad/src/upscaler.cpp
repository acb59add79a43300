#include "dudovu_z_orovorad/src/upscaler.h"

#include <cmath>

namespace dudovu_z_orovorad {

namespace {
double Halton(uint32_t index, uint32_t base) {
  double result = 0;
  double f = 1;
  while (index > 0) {
    f /= base;
    result += f * static_cast<double>(index % base);
    index /= base;
  }
  return result;
}
}  // namespace

std::string Upscaler::ModeName(uint8_t provider, uint32_t quality) {
  static const char* const kDlssNames[] = {"DLAA", "DLSS Quality", "DLSS Balanced",
                                           "DLSS Performance", "DLSS Ultra Performance"};
  static const char* const kFsrNames[] = {"FSR 3.1 Native AA", "FSR 3.1 Quality",
                                          "FSR 3.1 Balanced", "FSR 3.1 Performance",
                                          "FSR 3.1 Ultra Performance"};
  if (quality > 4) return ProviderName(provider);
  return provider == kDlss ? kDlssNames[quality] : kFsrNames[quality];
}

bool Upscaler::Initialize(gfx::RenderDevice* render_device, uint32_t width, uint32_t height,
                          uint32_t mode_quality, uint8_t mode_provider) {
  (void)render_device;
  output_width = width;
  output_height = height;
  quality = mode_quality;
  provider = mode_provider;
  return false;
}

void Upscaler::NextJitter() {
  ++frame_index;
  const uint32_t n = static_cast<uint32_t>(frame_index % kJitterPhases) + 1;
  jitter[0] = static_cast<float>(Halton(n, 2) - 0.5);
  jitter[1] = static_cast<float>(Halton(n, 3) - 0.5);
}

bool Upscaler::Apply(gfx::DeviceContext* context, gfx::Texture* color, gfx::Texture* depth,
                     gfx::TextureView* depth_view, gfx::Texture* output, const float* view_matrix,
                     float depth_min, float depth_max,
                     const std::function<void(gfx::DeviceContext*)>& motion, const float* cam) {
  (void)context, (void)color, (void)depth, (void)depth_view, (void)output, (void)view_matrix;
  (void)depth_min, (void)depth_max, (void)motion, (void)cam;
  dispatch_ms = -1;
  return false;
}

void ProjectionNearFarFov(const float* m, float* near_z, float* far_z, float* fov) {
  // Row vectors: z' = z * m[10] + m[14], w' = z * m[11] with m[11] = 1, so z' = 0 at near and
  // z' = w' at far.
  const float a = m[10];
  const float b = m[14];
  *near_z = a != 0 ? -b / a : 0.0f;
  *far_z = (1.0f - a) != 0 ? -b / (a - 1.0f) : 0.0f;
  *fov = m[5] != 0 ? 2.0f * std::atan(1.0f / m[5]) : 0.0f;
}

}  // namespace dudovu_z_orovorad
