#pragma once
// The renderer's Vulkan device: the render device, the immediate context, the swap chain on the
// game's window and the fence that counts frames. At creation it decides for the whole run
// whether drawing uses dynamic rendering and whether game pipelines are linked from parts, after
// probing the Vulkan loader itself for the GPUs' graphics-pipeline-library support and the
// extensions NGX needs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "platform/gfx/swap_chain.h"

namespace rex::ui {
class Window;
}

namespace dudovu_z_orovorad {

using PipelineLibraryCounts = gfx::PipelineLibraryCounts;

struct FrameFences {
  uint64_t presented = 0;        // frames signalled on the frame fence
  uint64_t completed = 0;        // the frame fence's completed value
  uint64_t queue_next = 0;       // the queue's fence value next to be signalled
  uint64_t queue_completed = 0;  // the queue's completed fence value
};

// What the loader probe found, before the device exists.
struct DeviceProbe {
  bool library_ok = false;  // a probed GPU links pipelines from parts with fast linking
  std::string reason;       // why not, when pipeline libraries were wanted
  std::vector<std::string> ngx_instance_extensions;
  std::vector<std::string> ngx_device_extensions;
};

// Runs the probe with the loader of that file name; `wanted` and `automatic` as the options
// decide them. The reason starts as `reason`.
DeviceProbe ProbeVulkan(const char* loader_name, bool wanted, bool automatic, std::string reason);
// The system's loader: "vulkan-1.dll" on Windows, "libvulkan.so.1" elsewhere.
const char* VulkanLoaderName();

// The device options' values, for the renderer's parts and tests.
std::string PresentModeOption();  // a copy taken under the option's lock
void SetPresentModeOption(std::string_view text);
bool DynamicRenderingOption();
// dudovu_z_orovorad_validate_spirv: SPIRV-Tools checks every pipeline's shaders (debugging).
bool ValidateSpirvOption();
std::string PipelineLibraryOption();

struct Device {
  Device() = default;
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // True when the device (and, with a window, the swap chain) exists. Without a window, a
  // nonzero offscreen size gives an offscreen swap chain of that size.
  bool Create(rex::ui::Window* game_window, bool want_float16, uint32_t compile_threads);
  void ApplyPresentMode();
  double Present();
  double FinishFrameWithoutPresent();
  double WaitForFramesInFlight();
  bool ResizeSwapChainToWindow();
  // True when the swap chain has an image to draw into (or there is no swap chain). False when
  // it has none (its window's surface lost, out of date, or without area): the frame is then
  // not drawn or shown, and the swap chain is made again at a later frame once the window
  // allows. The first frame of each such stretch is logged, at most 32 stretches a run.
  bool BackBufferReady();
  FrameFences ReadFrameFences();
  PipelineLibraryCounts PipelineLibraryStats() const;
  std::string DriverIdentity() const;
  // The device was lost (reported by the layer or a failed present): frames are no longer
  // submitted or waited for.
  bool Lost();

  rex::ui::Window* window = nullptr;
  bool dynamic_rendering = false;
  bool pipeline_library = false;
  uint32_t max_viewport_width = 16384;
  uint32_t max_viewport_height = 16384;
  std::shared_ptr<gfx::RenderDevice> render_device;
  std::shared_ptr<gfx::DeviceContext> context;
  std::shared_ptr<gfx::SwapChain> swap_chain;
  std::shared_ptr<gfx::Fence> frame_fence;
  uint64_t frames_submitted = 0;
  std::string present_mode;
  bool present_mode_applied = false;
  bool force_vsync = false;

  // Without a window: an offscreen swap chain of this size when nonzero (tests and tools).
  uint32_t offscreen_width = 0;
  uint32_t offscreen_height = 0;
  // The window's client size in pixels; by default read from the window (or the offscreen
  // swap chain). Tests replace it to model a minimised window.
  std::function<bool(uint32_t* width, uint32_t* height)> client_size;
  // The loader the probe opens (tests point it at a missing one).
  std::string probe_loader = VulkanLoaderName();
  // Extra engine settings for tests (validation, a small heap).
  std::function<void(gfx::EngineCreateInfo*)> configure;

 private:
  bool lost_ = false;
  bool without_image_ = false;         // the last frame found no image
  uint32_t without_image_logged_ = 0;  // stretches without an image logged
};

// The Diligent-style debug-message callback: logs into the "core" category.
void OnDiligentMessage(gfx::DebugMessageSeverity severity, const char* message,
                       const char* function, const char* file, int line);

}  // namespace dudovu_z_orovorad
