// The render device of the graphics layer, in place of Diligent Core's Vulkan engine: device
// creation with required, optional and disabled features, adapter information, format
// support, and the creation of every device object. Vulkan is loaded at run time.
#pragma once

#include <vulkan/vulkan_core.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/pipeline.h"
#include "platform/gfx/resources.h"
#include "platform/gfx/types.h"

namespace gfx {

class DeviceContext;

struct DeviceFeatures {
  DeviceFeatureState independent_blend = DEVICE_FEATURE_STATE_DISABLED;
  DeviceFeatureState wireframe_fill = DEVICE_FEATURE_STATE_DISABLED;
  DeviceFeatureState occlusion_queries = DEVICE_FEATURE_STATE_DISABLED;
  DeviceFeatureState duration_queries = DEVICE_FEATURE_STATE_DISABLED;
  DeviceFeatureState depth_bias_clamp = DEVICE_FEATURE_STATE_DISABLED;
  DeviceFeatureState depth_clamp = DEVICE_FEATURE_STATE_DISABLED;
  DeviceFeatureState texture_compression_bc = DEVICE_FEATURE_STATE_DISABLED;
  DeviceFeatureState native_fence = DEVICE_FEATURE_STATE_DISABLED;
  DeviceFeatureState async_shader_compilation = DEVICE_FEATURE_STATE_DISABLED;
  DeviceFeatureState shader_float16 = DEVICE_FEATURE_STATE_DISABLED;
};

struct VulkanFeatures {
  DeviceFeatureState dynamic_rendering = DEVICE_FEATURE_STATE_DISABLED;
  DeviceFeatureState host_image_copy = DEVICE_FEATURE_STATE_DISABLED;
  // Graphics pipeline libraries (VK_EXT_graphics_pipeline_library) for pipelines linked from
  // parts. Also switched on when the caller lists the extension and chains its features.
  DeviceFeatureState graphics_pipeline_library = DEVICE_FEATURE_STATE_DISABLED;
};

// Severity, message, function, file, line.
using DebugMessageCallback =
    std::function<void(DebugMessageSeverity, const char*, const char*, const char*, int)>;

struct EngineCreateInfo {
  uint32_t engine_api_version = 0;  // accepted for the record
  int32_t adapter_index = -1;       // -1: a discrete GPU first, then the first device
  DeviceFeatures features;
  VulkanFeatures vulkan_features;
  uint32_t async_shader_compilation_threads = 0;  // 0: 4 threads
  std::vector<std::string> instance_extensions;
  std::vector<std::string> device_extensions;
  // Feature records chained into the Vulkan device creation (left untouched by the layer).
  const void* device_extension_features = nullptr;
  bool enable_validation = false;  // also switched on by LARKMOOR_VK_VALIDATION=1
  // Every pipeline's shaders checked by SPIRV-Tools before the driver sees them, a bad module
  // failing its pipeline; costs several times the compilation, so for debugging and tests.
  bool validate_spirv = false;
  // The instance gets the surface extensions SDL reports and the device VK_KHR_swapchain.
  bool enable_surface = false;
  uint32_t occlusion_query_pool_size = 4096;
  uint32_t duration_query_pool_size = 256;
  uint64_t dynamic_heap_size = 256ull << 20;
  uint32_t dynamic_heap_page_size = 1u << 20;
  DebugMessageCallback message_callback;
};

struct GraphicsAdapterInfo {
  std::string description;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint32_t driver_version = 0;
  uint32_t api_version = 0;
  uint8_t pipeline_cache_uuid[16] = {};
  bool discrete = false;
  uint32_t max_texture_2d_dimension = 0;
  uint32_t max_texture_3d_dimension = 0;
  uint32_t max_texture_cube_dimension = 0;
  uint32_t max_texture_array_slices = 0;
  uint32_t max_viewport_width = 0;
  uint32_t max_viewport_height = 0;
  float max_anisotropy = 1.0f;
  uint64_t min_uniform_offset_alignment = 256;
  uint64_t min_storage_offset_alignment = 16;
  // The largest range of one storage-buffer binding (128 MiB on the software driver).
  uint64_t max_storage_buffer_range = 0;
};

// What the created device really has enabled.
struct RenderDeviceInfo {
  DeviceFeatures features;  // ENABLED or DISABLED only
  bool dynamic_rendering = false;
  bool host_image_copy = false;
  bool graphics_pipeline_library = false;
  bool graphics_pipeline_library_fast_linking = false;
  bool validation = false;
  bool validate_spirv = false;
};

struct TextureFormatInfoExt {
  TextureFormat format = TEX_FORMAT_UNKNOWN;
  bool supported = false;
  BindFlags bind_flags = BIND_NONE;
  uint32_t sample_counts = 0;  // bit n: 2^n samples
  bool filterable = false;
};

// Counters of pipelines linked from graphics pipeline library parts, since device creation.
struct PipelineLibraryCounts {
  uint32_t parts_made = 0;
  uint32_t parts_reused = 0;
  uint32_t pipelines_linked = 0;
  uint32_t pipelines_replaced = 0;    // a linked pipeline replaced by its whole pipeline
  uint32_t pipelines_made_whole = 0;  // asked to link, made whole for want of parts
};

// The device memory the layer holds: one allocation per buffer or texture, so the bytes in use
// are the bytes of its pages.
struct MemoryStats {
  uint64_t bytes = 0;
  uint64_t allocations = 0;
  uint64_t host_visible_bytes = 0;
};

// Counters of pipeline compilation, since device creation.
struct PipelineCompileCounts {
  uint32_t compiled = 0;    // whole pipelines the driver compiled
  uint32_t from_cache = 0;  // whole pipelines a pipeline state cache gave without compiling
  uint32_t failed = 0;
  uint32_t validated = 0;  // shader modules SPIRV-Tools checked (validate_spirv)
};

struct FenceDesc {
  std::string name;
};

class Fence final : public DeviceObject {
 public:
  Fence(std::shared_ptr<DeviceCore> core, std::string name, VkSemaphore semaphore);
  ~Fence() override;
  uint64_t GetCompletedValue() const;
  // Signals the value from the CPU.
  void Signal(uint64_t value);
  // Waits on the CPU until the fence reaches the value; false (at once) when nothing was
  // enqueued that could ever reach it, or the device was lost.
  bool Wait(uint64_t value);
  VkSemaphore GetVkSemaphore() const { return semaphore_; }

 private:
  friend class DeviceContext;
  VkSemaphore semaphore_;
  std::atomic<uint64_t> highest_enqueued_{0};
};

struct QueryDesc {
  std::string name;
  QueryType type = QUERY_TYPE_UNDEFINED;
};

class Query final : public DeviceObject {
 public:
  Query(std::shared_ptr<DeviceCore> core, std::string name, QueryType type, VkQueryPool pool,
        uint32_t first_slot);
  ~Query() override;
  QueryType GetType() const { return type_; }
  // Fills data (QueryDataOcclusion or QueryDataDuration) when the result has arrived; never
  // waits. With auto_invalidate the result is read once.
  bool GetData(void* data, uint32_t size, bool auto_invalidate = true);
  void Invalidate();

 private:
  friend class DeviceContext;
  QueryType type_;
  VkQueryPool pool_;
  uint32_t slot_;
  enum class State : uint8_t { kInactive, kQuerying, kEnded } state_ = State::kInactive;
  uint64_t end_submission_ = 0;
};

class RenderDevice {
 public:
  explicit RenderDevice(std::shared_ptr<DeviceCore> core);
  ~RenderDevice();
  RenderDevice(const RenderDevice&) = delete;
  RenderDevice& operator=(const RenderDevice&) = delete;

  std::shared_ptr<Buffer> CreateBuffer(const BufferDesc& desc, const BufferData* data = nullptr);
  std::shared_ptr<Texture> CreateTexture(const TextureDesc& desc,
                                         const TextureData* data = nullptr);
  std::shared_ptr<Sampler> CreateSampler(const SamplerDesc& desc);
  std::shared_ptr<Shader> CreateShader(const ShaderCreateInfo& info);
  std::shared_ptr<ResourceSignature> CreatePipelineResourceSignature(
      const PipelineResourceSignatureDesc& desc);
  std::shared_ptr<PipelineState> CreatePipelineState(const PipelineStateCreateInfo& info);
  std::shared_ptr<PipelineStateCache> CreatePipelineStateCache(const PipelineStateCacheDesc& desc);
  std::shared_ptr<Fence> CreateFence(const FenceDesc& desc);
  std::shared_ptr<Query> CreateQuery(const QueryDesc& desc);

  const GraphicsAdapterInfo& GetAdapterInfo() const;
  const RenderDeviceInfo& GetDeviceInfo() const;
  const DeviceFeatures& GetFeatures() const { return GetDeviceInfo().features; }
  TextureFormatInfoExt GetTextureFormatInfoExt(TextureFormat format) const;
  // Makes GetTextureFormatInfoExt report the format unsupported (fallback paths in tests).
  void SetFormatUnsupportedForTesting(TextureFormat format);

  // Destroys released objects whose GPU work has finished (all of them, after waiting for
  // the GPU, when forced).
  void ReleaseStaleResources(bool force_release = false);
  void IdleGPU();

  PipelineLibraryCounts GetPipelineLibraryCounts() const;
  MemoryStats GetMemoryStats() const;
  PipelineCompileCounts GetPipelineCompileCounts() const;
  // Messages the Vulkan validation layer reported since device creation.
  uint32_t GetValidationMessageCount() const;
  // A submit or present returned VK_ERROR_DEVICE_LOST.
  bool IsDeviceLost() const;
  // Makes every later queue submission report a lost device (fault injection for tests).
  void SimulateDeviceLossForTesting();

  // Native Vulkan objects, for the vendor libraries.
  VkInstance GetVkInstance() const;
  VkPhysicalDevice GetVkPhysicalDevice() const;
  VkDevice GetVkDevice() const;
  uint32_t GetVkApiVersion() const;
  PFN_vkGetInstanceProcAddr GetVkGetInstanceProcAddr() const;
  const std::shared_ptr<DeviceCore>& core() const { return core_; }

 private:
  std::shared_ptr<DeviceCore> core_;
};

// Creates the device and its immediate context; false (with a message) when no Vulkan device
// with the required features could be made.
bool CreateDeviceAndContext(const EngineCreateInfo& info, std::shared_ptr<RenderDevice>* device,
                            std::shared_ptr<DeviceContext>* context);

}  // namespace gfx
