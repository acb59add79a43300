// Internal state shared by every object of one device: the Vulkan table and handles, the
// submission timeline, deferred destruction, memory helpers, the compile threads and the
// counters. Not part of the layer's public surface.
#pragma once

#include <vulkan/vulkan_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/vulkan_table.h"

namespace gfx {

// Vulkan format and aspect of a layer format.
struct VkFormatInfo {
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
};
VkFormatInfo ToVkFormat(TextureFormat format);
VkCompareOp ToVkCompare(ComparisonFunction func);

// A small pool of threads for asynchronous pipeline compilation.
class CompileThreads {
 public:
  explicit CompileThreads(uint32_t count);
  ~CompileThreads();
  void Post(std::function<void()> task);
  // Waits until every posted task has run.
  void Drain();

 private:
  // Shared with the threads: the last task of a thread may release the device and with it
  // this object, so a thread never touches the object itself.
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    uint32_t running = 0;
    bool stop = false;
  };
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::vector<std::thread> threads_;
};

struct DeviceCore : std::enable_shared_from_this<DeviceCore> {
  ~DeviceCore();

  // Messages go to the creator's callback, else to the log, with the "[gfx]" tag.
  void Message(DebugMessageSeverity severity, const std::string& text, const char* function = "",
               const char* file = "", int line = 0) const;
  void Error(const std::string& text) const { Message(DEBUG_MESSAGE_SEVERITY_ERROR, text); }
  void Warning(const std::string& text) const { Message(DEBUG_MESSAGE_SEVERITY_WARNING, text); }
  void Info(const std::string& text) const { Message(DEBUG_MESSAGE_SEVERITY_INFO, text); }

  // Memory of a type with the wanted properties (falls back to any allowed type without
  // the preferred ones); VK_NULL_HANDLE on failure.
  VkDeviceMemory Allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted);
  // Frees memory that Allocate made (null is ignored); the statistics follow both.
  void Free(VkDeviceMemory memory);
  // The live allocations: their bytes and count, and the host-visible share.
  void ReadMemoryStats(uint64_t* bytes, uint64_t* count, uint64_t* host_bytes) const;
  bool CreateBuffer(uint64_t size, VkBufferUsageFlags usage, bool host_visible, VkBuffer* buffer,
                    VkDeviceMemory* memory, void** mapped);

  // Destroys handles once the GPU is past every command recorded so far.
  void Defer(std::function<void()> destroy);
  void DeferUntil(uint64_t submission, std::function<void()> destroy);
  void CollectGarbage(bool wait_all);
  uint64_t CompletedSubmission() const;
  // Submits to the queue (under the queue lock), reporting and remembering device loss.
  VkResult Submit(const VkSubmitInfo& submit, const char* what);
  void NoteResult(VkResult result, const char* what);

  // Query slots: occlusion (one slot each) and timestamp pairs for durations.
  bool AllocateQuerySlot(QueryType type, VkQueryPool* pool, uint32_t* slot);
  void FreeQuerySlot(QueryType type, VkQueryPool pool, uint32_t slot);

  // Linear, clamped; point filtering for integer or stencil views, which cannot be filtered.
  VkSampler DefaultSampler(bool point = false);
  // A 1x1 texture view standing in for an unset sampled image of the given kind.
  TextureView* DummyView(uint32_t dim, bool arrayed, uint32_t sampled_kind);
  Buffer* DummyBuffer();
  // Records and runs commands on the queue at once, waiting for them (initial data).
  bool RunOneShot(const std::function<void(VkCommandBuffer)>& record, const char* what);

  EngineCreateInfo create_info;
  vk::Library library;
  vk::Table vk;
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  uint32_t api_version = 0;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceMemoryProperties memory_properties{};
  struct LiveMemory {
    uint64_t bytes = 0;
    bool host_visible = false;
  };
  mutable std::mutex memory_mutex;
  std::map<VkDeviceMemory, LiveMemory> live_memory;
  uint64_t live_bytes = 0, live_host_bytes = 0;
  GraphicsAdapterInfo adapter;
  RenderDeviceInfo info;
  bool surface_enabled = false;
  bool occlusion_precise = false;
  bool cache_control = false;  // pipelineCreationCacheControl
  // scalarBlockLayout: blocks laid out as C structs (modules are validated so).
  bool scalar_block_layout = false;

  // Submission timeline: the value the next submission signals.
  VkSemaphore timeline = VK_NULL_HANDLE;
  std::atomic<uint64_t> next_submission{1};
  std::recursive_mutex queue_mutex;    // also held by LockCommandQueue
  std::atomic<bool> recording{false};  // the context has commands not yet submitted
  std::atomic<bool> device_lost{false};
  std::atomic<bool> simulate_loss{false};
  std::atomic<uint32_t> validation_messages{0};
  std::mutex unsupported_mutex;
  std::vector<TextureFormat> unsupported_for_testing;

  std::mutex garbage_mutex;
  std::deque<std::pair<uint64_t, std::function<void()>>> garbage;

  std::mutex query_mutex;
  struct QueryPoolSet {
    std::vector<VkQueryPool> pools;
    std::vector<std::pair<VkQueryPool, uint32_t>> free;
    uint32_t pool_size = 0;
    uint32_t slots_per_query = 1;
  };
  QueryPoolSet occlusion_pools, timestamp_pools;

  std::mutex dummy_mutex;
  VkSampler default_sampler = VK_NULL_HANDLE;
  VkSampler default_point_sampler = VK_NULL_HANDLE;
  std::map<uint32_t, std::shared_ptr<Texture>> dummy_textures;
  std::map<uint32_t, std::shared_ptr<TextureView>> dummy_views;
  std::shared_ptr<Buffer> dummy_buffer;

  std::unique_ptr<CompileThreads> compile_threads;
  std::atomic<uint32_t> compiled{0}, from_cache{0}, compile_failed{0}, spirv_validated{0};
  std::atomic<uint32_t> parts_made{0}, parts_reused{0}, pipelines_linked{0}, pipelines_replaced{0},
      pipelines_made_whole{0};
  // Pipeline library parts by the hash of what they were made from.
  std::mutex parts_mutex;
  std::map<uint64_t, VkPipeline> parts;

  std::weak_ptr<DeviceContext> immediate_context;
};

}  // namespace gfx
