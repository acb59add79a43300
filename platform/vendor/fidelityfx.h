// Our description of AMD's FidelityFX runtime as the renderer calls it: the runtime is not
// linked but loaded at run time from the program's folder, and it takes plain descriptions
// chained by a 64-bit structure type and a next pointer. The structure types, fields and values
// below are the ones the renderer passes; they are our own definitions, written from what the
// renderer needs, and their layouts are NOT checked against the real runtime's published
// headers (there is none on this machine). A runtime built against different layouts would
// read them wrongly; the stand-in runtime of the tests is built against these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/os/process_image.h"

namespace larkmoor::vendor::ffx {

// The library's file name in this lane ("amd_fidelityfx_vk.dll" on Windows).
const char* LibraryName();

// Structure types.
inline constexpr uint64_t kTypeConfigureDebug = 1;
inline constexpr uint64_t kTypeBackendVulkan = 3;
inline constexpr uint64_t kTypeQueryVersion = 6;
inline constexpr uint64_t kTypeUpscaleContext = 0x10000;
inline constexpr uint64_t kTypeUpscaleDispatch = 0x10001;
inline constexpr uint64_t kTypeFrameGenerationContext = 0x20001;
inline constexpr uint64_t kTypeFrameGenerationConfigure = 0x20002;
inline constexpr uint64_t kTypeFrameGenerationDispatch = 0x20003;
inline constexpr uint64_t kTypeFrameGenerationPrepare = 0x20004;

// Surface formats.
inline constexpr uint32_t kSurfaceUnknown = 0;
inline constexpr uint32_t kSurfaceR32G32B32A32Float = 3;
inline constexpr uint32_t kSurfaceR16G16B16A16Float = 4;
inline constexpr uint32_t kSurfaceR8G8B8A8Unorm = 10;
inline constexpr uint32_t kSurfaceR8G8B8A8Srgb = 12;
inline constexpr uint32_t kSurfaceB8G8R8A8Unorm = 14;
inline constexpr uint32_t kSurfaceB8G8R8A8Srgb = 15;
inline constexpr uint32_t kSurfaceR11G11B10Float = 16;
inline constexpr uint32_t kSurfaceR10G10B10A2Unorm = 17;
inline constexpr uint32_t kSurfaceR16G16Float = 18;
inline constexpr uint32_t kSurfaceR32Float = 28;

// Resource values.
inline constexpr uint32_t kResourceTexture2D = 2;
inline constexpr uint32_t kUsageReadOnly = 0;
inline constexpr uint32_t kUsageUnorderedAccess = 2;
inline constexpr uint32_t kStateUnorderedAccess = 2;
inline constexpr uint32_t kStateComputeRead = 4;

// Upscale context flags, and the dispatch flag for colour in non-linear sRGB.
inline constexpr uint32_t kUpscaleHighDynamicRange = 0x1;
inline constexpr uint32_t kUpscaleDepthInverted = 0x8;
inline constexpr uint32_t kUpscaleAutoExposure = 0x20;
inline constexpr uint32_t kUpscaleNonLinearColor = 0x100;
inline constexpr uint32_t kDispatchColorSrgb = 2;

// The message type of errors; the runtime's other types are warnings to us.
inline constexpr uint32_t kMessageError = 0;

using ReturnCode = uint32_t;
inline constexpr ReturnCode kOk = 0;
using Context = void*;

using VoidFunction = void (*)();
// vkGetDeviceProcAddr's shape (VkDevice is a pointer-sized handle).
using DeviceProcAddr = VoidFunction (*)(void* device, const char* name);
using MessageCallback = void (*)(uint32_t type, const wchar_t* message);

struct Header {
  uint64_t type = 0;
  Header* next = nullptr;
};

struct Resource {
  void* resource = nullptr;  // the VkImage
  uint32_t type = 0;
  uint32_t surface_format = kSurfaceUnknown;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  uint32_t mip_count = 0;
  uint32_t flags = 0;
  uint32_t usage = 0;
  uint32_t state = 0;
};

struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

struct BackendVulkan {
  Header header{kTypeBackendVulkan};
  void* device = nullptr;           // VkDevice
  void* physical_device = nullptr;  // VkPhysicalDevice
  DeviceProcAddr device_proc_addr = nullptr;
};

struct UpscaleContext {
  Header header{kTypeUpscaleContext};
  uint32_t flags = 0;
  uint32_t max_render_width = 0, max_render_height = 0;
  uint32_t max_upscale_width = 0, max_upscale_height = 0;
  MessageCallback message = nullptr;
};

struct QueryVersion {
  Header header{kTypeQueryVersion};
  uint64_t version_id = 0;
  const char* version_name = nullptr;
};

struct UpscaleDispatch {
  Header header{kTypeUpscaleDispatch};
  void* command_list = nullptr;  // VkCommandBuffer
  Resource color, depth, motion_vectors, exposure, reactive, transparency_and_composition, output;
  float jitter_offset[2] = {};
  float motion_vector_scale[2] = {};
  uint32_t render_size[2] = {};
  uint32_t upscale_size[2] = {};
  bool enable_sharpening = false;
  float sharpness = 0;
  float frame_time_delta = 0;  // milliseconds
  float pre_exposure = 0;
  bool reset = false;
  float camera_near = 0, camera_far = 0, camera_fov_vertical = 0;
  float view_space_to_meters = 0;
  uint32_t flags = 0;
};

struct ConfigureDebug {
  Header header{kTypeConfigureDebug};
  MessageCallback message = nullptr;
  uint32_t debug_level = 0;
};

struct FrameGenerationContext {
  Header header{kTypeFrameGenerationContext};
  uint32_t flags = 0;
  uint32_t display_width = 0, display_height = 0;
  uint32_t max_render_width = 0, max_render_height = 0;
  uint32_t backbuffer_format = kSurfaceUnknown;
};

struct FrameGenerationPrepare {
  Header header{kTypeFrameGenerationPrepare};
  uint64_t frame_id = 0;
  uint32_t flags = 0;
  void* command_list = nullptr;
  uint32_t render_size[2] = {};
  float jitter_offset[2] = {};
  float motion_vector_scale[2] = {};
  float frame_time_delta = 0;
  bool reset = false;
  float camera_near = 0, camera_far = 0, camera_fov_vertical = 0;
  float view_space_to_meters = 0;
  Resource depth, motion_vectors;
};

struct FrameGenerationConfigure {
  Header header{kTypeFrameGenerationConfigure};
  void* swap_chain = nullptr;
  void* present_callback = nullptr;
  void* present_callback_context = nullptr;
  void* frame_generation_callback = nullptr;
  void* frame_generation_callback_context = nullptr;
  bool frame_generation_enabled = false;
  bool allow_async_workloads = false;
  Resource hudless_color;
  uint32_t flags = 0;
  bool only_present_generated = false;
  Rect generation_rect;
  uint64_t frame_id = 0;
};

struct FrameGenerationDispatch {
  Header header{kTypeFrameGenerationDispatch};
  void* command_list = nullptr;
  Resource present_color;
  Resource outputs[4];
  uint32_t generated_frames = 0;
  bool reset = false;
  uint32_t backbuffer_transfer_function = 0;
  float min_max_luminance[2] = {};
  Rect generation_rect;
  uint64_t frame_id = 0;
};

// The five entry points (C calling convention; no allocation callbacks are ever passed).
extern "C" {
using CreateContextFn = ReturnCode (*)(Context* context, Header* description,
                                       const void* allocation_callbacks);
using DestroyContextFn = ReturnCode (*)(Context* context, const void* allocation_callbacks);
using ConfigureFn = ReturnCode (*)(Context* context, const Header* description);
using QueryFn = ReturnCode (*)(Context* context, Header* description);
using DispatchFn = ReturnCode (*)(Context* context, const Header* description);
}

// A loaded runtime with its entry points.
struct Runtime {
  std::unique_ptr<larkmoor::os::DynamicLibrary> library;
  CreateContextFn create_context = nullptr;
  DestroyContextFn destroy_context = nullptr;
  ConfigureFn configure = nullptr;
  DispatchFn dispatch = nullptr;
  QueryFn query = nullptr;
};

enum class LoadResult {
  kLoaded,
  kNotFound,           // the library is not in the folder, or does not load
  kMissingEntryPoint,  // an entry point, or the Vulkan loader's vkGetDeviceProcAddr, is missing
};

// The folder of the running executable, with its separator ("" when it has none).
std::filesystem::path ExecutableFolder();

// Loads the runtime from `folder` and finds its entry points, `ffxConfigure` only when asked
// for, and the Vulkan loader's vkGetDeviceProcAddr (kept process-wide for DeviceProcAddrOrCore).
// On kMissingEntryPoint the library is unloaded again.
LoadResult Load(const std::filesystem::path& folder, bool with_configure, Runtime* runtime);

// vkGetDeviceProcAddr of the Vulkan loader found by Load (null before).
DeviceProcAddr VulkanDeviceProcAddr();
// Finds the Vulkan loader's vkGetDeviceProcAddr (the loaded module, else loaded) and keeps it
// process-wide; null when the loader is missing.
DeviceProcAddr FindVulkanDeviceProcAddr();
// Replaces the process-wide lookup (tests only: a loader that knows only core names).
void SetVulkanDeviceProcAddrForTesting(DeviceProcAddr lookup);
// The device-function resolver handed to the runtime: the loader's answer for `name`, else, for a
// name longer than three characters ending in "KHR" or "EXT", its answer for the name without
// those letters (the core version of an extension function).
VoidFunction DeviceProcAddrOrCore(void* device, const char* name);

// A wide runtime message as narrow text: characters above 127 become '?'; ends at the first 0.
std::string NarrowMessage(const wchar_t* text);

}  // namespace larkmoor::vendor::ffx
