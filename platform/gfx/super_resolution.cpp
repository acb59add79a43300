/*
 * A placeholder factory answers each query with nothing: a count of zero, zeroed settings, a null
 * upscaler, so callers take their path without upscaling.
 */
#include "platform/gfx/super_resolution.h"

namespace gfx {

namespace {

// Without NGX no GPU or driver offers an upscaler.
class AbsentFactory final : public SuperResolutionFactory {
 public:
  void EnumerateVariants(uint32_t* count, SuperResolutionVariant*) override {
    if (count) *count = 0;
  }
  void GetSourceSettings(const SuperResolutionSourceSettingsAttribs&,
                         SuperResolutionSourceSettings* settings) override {
    if (settings) *settings = {};
  }
  std::shared_ptr<SuperResolution> CreateSuperResolution(const SuperResolutionDesc&) override {
    return nullptr;
  }
};

}  // namespace

std::shared_ptr<SuperResolutionFactory> CreateSuperResolutionFactory(RenderDevice* device) {
  // The device is only checked for null; the factory keeps no reference to it.
  if (!device) return nullptr;
  return std::make_shared<AbsentFactory>();
}

}  // namespace gfx
