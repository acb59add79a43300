#pragma once
// AMD FidelityFX FSR 3.1 upscaling through the FidelityFX runtime, bound at run time from the
// program's folder: an upscale context for the renderer's Vulkan device, one upscale per frame
// recorded into the device context's command buffer, and the runtime's messages in the log.
// Also the input size of each quality mode and the number of jitter phases, which the upscaler
// needs before any context exists.

#include <atomic>
#include <cstdint>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "platform/gfx/resources.h"
#include "platform/vendor/fidelityfx.h"

namespace dudovu_z_orovorad {

// What FSR 3.1 and frame generation share of the FidelityFX runtime, each under the prefix of
// its own log lines ("FSR 3.1", "frame generation").
namespace fidelityfx {
// Loads the runtime from the executable's folder; a failure is logged as a warning.
bool LoadRuntime(const char* who, bool with_configure, larkmoor::vendor::ffx::Runtime* runtime);
// One runtime message: the first 32 counted in `count` are logged (errors for type 0).
void LogMessage(std::atomic<uint32_t>& count, const char* who, uint32_t type, const wchar_t* text);
// Creates a context for `description`, chained before the Vulkan back end of `device`, first
// destroying `*context` after an idle wait; a refusal is logged as an error.
bool CreateContext(const larkmoor::vendor::ffx::Runtime& runtime, const char* who,
                   gfx::RenderDevice* device, larkmoor::vendor::ffx::Header* description,
                   larkmoor::vendor::ffx::Context* context);
// A texture as the runtime takes it, with the surface format of the caller's table.
larkmoor::vendor::ffx::Resource MakeResource(gfx::Texture* texture, uint32_t surface_format,
                                             uint32_t state, bool written);
}  // namespace fidelityfx

// The monotonic clock frame times are measured with, in nanoseconds (tests set their own).
using MonotonicClock = int64_t (*)();
int64_t SteadyNowNs();

class Fsr {
 public:
  struct Inputs {
    gfx::Texture* color = nullptr;
    gfx::Texture* depth = nullptr;
    gfx::Texture* motion = nullptr;
    gfx::Texture* output = nullptr;
    float jitter_x = 0, jitter_y = 0;  // input pixels
    bool reset = false;
    bool depth_inverted = false;
    float camera_near = 0.1f, camera_far = 1000.0f;
    float fov = 1.0f;  // vertical, radians
  };

  Fsr() = default;
  Fsr(const Fsr&) = delete;
  Fsr& operator=(const Fsr&) = delete;
  // The context and the library stay until the process ends (the runtime may still hold work).
  ~Fsr();

  // Binds the runtime once; later calls only store the device.
  bool Load(gfx::RenderDevice* device);
  bool CreateContext(uint32_t render_width, uint32_t render_height, uint32_t upscale_width,
                     uint32_t upscale_height, uint32_t flags);
  // Records one upscale; the caller then invalidates the context's cached state.
  bool Dispatch(gfx::DeviceContext* context, const Inputs& inputs);

  static void RenderSize(uint32_t output_width, uint32_t output_height, int32_t mode,
                         uint32_t* width, uint32_t* height);
  static uint32_t JitterPhaseCount(uint32_t input_width, uint32_t output_width);
  static uint32_t SurfaceFormat(gfx::TextureFormat format);
  static larkmoor::vendor::ffx::Resource MakeResource(gfx::Texture* texture, uint32_t state,
                                                      bool written);
  static void Message(uint32_t type, const wchar_t* text);
  static larkmoor::vendor::ffx::VoidFunction DeviceProcAddr(void* device, const char* name);

  MonotonicClock clock = &SteadyNowNs;

  bool loaded() const { return runtime_.library != nullptr; }
  uint32_t flags() const { return flags_; }
  larkmoor::vendor::ffx::Context context() const { return context_; }

 private:
  gfx::RenderDevice* device_ = nullptr;
  larkmoor::vendor::ffx::Runtime runtime_;
  larkmoor::vendor::ffx::Context context_ = nullptr;
  uint32_t max_render_width_ = 0, max_render_height_ = 0;
  uint32_t max_upscale_width_ = 0, max_upscale_height_ = 0;
  uint32_t flags_ = 0;
  int64_t last_dispatch_ns_ = 0;
  bool version_logged_ = false;
};

}  // namespace dudovu_z_orovorad
