// The graphics layer's super-resolution module (in place of Diligent Core's): a factory that
// lists the upscalers the GPU and driver offer, tells the input size each wants for an output
// size, and makes one. DLSS, the only kind the renderer asks for, is reached through NVIDIA's
// NGX, which is absent here: the layer's factory lists no variants. The types are virtual so
// that a test can stand a factory of its own behind them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/gfx/types.h"

namespace gfx {

class DeviceContext;
class RenderDevice;
class Texture;
class TextureView;

enum SuperResolutionType : uint8_t {
  SUPER_RESOLUTION_TYPE_SPATIAL = 0,
  SUPER_RESOLUTION_TYPE_TEMPORAL = 1,
};
// The variant also runs at the output's own size (anti-aliasing only).
inline constexpr uint32_t SUPER_RESOLUTION_FLAG_NATIVE = 0x1;
inline constexpr uint32_t SUPER_RESOLUTION_CREATE_AUTO_EXPOSURE = 0x1;

struct SuperResolutionVariant {
  std::array<uint8_t, 16> id = {};
  std::string name;
  SuperResolutionType type = SUPER_RESOLUTION_TYPE_SPATIAL;
  uint32_t flags = 0;
};

struct SuperResolutionSourceSettingsAttribs {
  std::array<uint8_t, 16> variant = {};
  uint32_t output_width = 0, output_height = 0;
  TextureFormat output_format = TEX_FORMAT_UNKNOWN;
  uint32_t flags = 0;
  uint8_t optimization_type = 0;
};

struct SuperResolutionSourceSettings {
  uint32_t optimal_input_width = 0, optimal_input_height = 0;
};

struct SuperResolutionDesc {
  std::string name;
  std::array<uint8_t, 16> variant = {};
  uint32_t input_width = 0, input_height = 0;
  uint32_t output_width = 0, output_height = 0;
  TextureFormat output_format = TEX_FORMAT_UNKNOWN;
  TextureFormat color_format = TEX_FORMAT_UNKNOWN;
  TextureFormat depth_format = TEX_FORMAT_UNKNOWN;
  TextureFormat motion_format = TEX_FORMAT_UNKNOWN;
  TextureFormat exposure_format = TEX_FORMAT_UNKNOWN;
  uint32_t flags = 0;
  uint8_t optimization_type = 0;
};

struct SuperResolutionExecuteAttribs {
  DeviceContext* context = nullptr;
  TextureView* color = nullptr;
  TextureView* depth = nullptr;
  TextureView* motion = nullptr;
  TextureView* output = nullptr;
  TextureView* exposure = nullptr;
  TextureView* reactive_mask = nullptr;
  TextureView* ignore_history_mask = nullptr;
  bool transition_states = true;
  float jitter_x = 0, jitter_y = 0;
  float motion_scale_x = 1, motion_scale_y = 1;
  float pre_exposure = 1, exposure_scale = 1;
  float sharpness = 0;
  bool reset_history = false;
  float camera_near = 0, camera_far = 0;
};

class SuperResolution {
 public:
  virtual ~SuperResolution() = default;
  virtual const SuperResolutionDesc& GetDesc() const = 0;
  // False when the upscale could not be recorded.
  virtual bool Execute(const SuperResolutionExecuteAttribs& attribs) = 0;
};

class SuperResolutionFactory {
 public:
  virtual ~SuperResolutionFactory() = default;
  // The number of variants; with `variants`, up to `*count` of them are written.
  virtual void EnumerateVariants(uint32_t* count, SuperResolutionVariant* variants) = 0;
  virtual void GetSourceSettings(const SuperResolutionSourceSettingsAttribs& attribs,
                                 SuperResolutionSourceSettings* settings) = 0;
  virtual std::shared_ptr<SuperResolution> CreateSuperResolution(
      const SuperResolutionDesc& desc) = 0;
};

// The factory of the device; null without a device.
std::shared_ptr<SuperResolutionFactory> CreateSuperResolutionFactory(RenderDevice* device);

}  // namespace gfx
