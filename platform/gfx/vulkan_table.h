// The Vulkan entry points the graphics layer calls, fetched at run time through
// vkGetInstanceProcAddr and vkGetDeviceProcAddr from the loader library (libvulkan.so.1,
// vulkan-1.dll). One table per device; nothing is linked against the loader.
#pragma once

#include <vulkan/vulkan_core.h>

#include <memory>
#include <string>

namespace larkmoor::os {
// A forward declaration is enough for the unique_ptr member below, and it keeps the operating
// system header out of everything that includes this one.
class DynamicLibrary;
}

namespace gfx::vk {

// Each list is expanded twice, once to declare the pointers in Table and once to fetch them in the
// matching load method, so adding a name here does both. Of these four, LoadGlobal checks only
// vkCreateInstance; an older loader may leave vkEnumerateInstanceVersion null, so test it before
// calling.
#define GFX_VK_GLOBAL_FUNCTIONS(X)          \
  X(vkCreateInstance)                       \
  X(vkEnumerateInstanceExtensionProperties) \
  X(vkEnumerateInstanceLayerProperties)     \
  X(vkEnumerateInstanceVersion)

// The surface and debug messenger entries belong to extensions and can be null when the instance
// was created without them. vkGetDeviceProcAddr has to stay in this list because LoadDevice
// fetches every device entry through it.
#define GFX_VK_INSTANCE_FUNCTIONS(X)           \
  X(vkDestroyInstance)                         \
  X(vkEnumeratePhysicalDevices)                \
  X(vkGetPhysicalDeviceProperties)             \
  X(vkGetPhysicalDeviceProperties2)            \
  X(vkGetPhysicalDeviceFeatures2)              \
  X(vkGetPhysicalDeviceMemoryProperties)       \
  X(vkGetPhysicalDeviceQueueFamilyProperties)  \
  X(vkGetPhysicalDeviceFormatProperties)       \
  X(vkGetPhysicalDeviceImageFormatProperties)  \
  X(vkEnumerateDeviceExtensionProperties)      \
  X(vkCreateDevice)                            \
  X(vkGetDeviceProcAddr)                       \
  X(vkDestroySurfaceKHR)                       \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)      \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)      \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR) \
  X(vkCreateDebugUtilsMessengerEXT)            \
  X(vkDestroyDebugUtilsMessengerEXT)

// LoadDevice treats a name containing KHR as part of the swap chain, which holds for the five at
// the end. Another KHR function added here would also become optional without a swap chain.
// vkCmdBeginRendering and vkWaitSemaphores carry no suffix, so they are required in either case.
#define GFX_VK_DEVICE_FUNCTIONS(X) \
  X(vkDestroyDevice)               \
  X(vkGetDeviceQueue)              \
  X(vkDeviceWaitIdle)              \
  X(vkQueueSubmit)                 \
  X(vkQueueWaitIdle)               \
  X(vkAllocateMemory)              \
  X(vkFreeMemory)                  \
  X(vkMapMemory)                   \
  X(vkUnmapMemory)                 \
  X(vkCreateBuffer)                \
  X(vkDestroyBuffer)               \
  X(vkGetBufferMemoryRequirements) \
  X(vkBindBufferMemory)            \
  X(vkCreateImage)                 \
  X(vkDestroyImage)                \
  X(vkGetImageMemoryRequirements)  \
  X(vkBindImageMemory)             \
  X(vkCreateImageView)             \
  X(vkDestroyImageView)            \
  X(vkCreateBufferView)            \
  X(vkDestroyBufferView)           \
  X(vkCreateSampler)               \
  X(vkDestroySampler)              \
  X(vkCreateShaderModule)          \
  X(vkDestroyShaderModule)         \
  X(vkCreateDescriptorSetLayout)   \
  X(vkDestroyDescriptorSetLayout)  \
  X(vkCreatePipelineLayout)        \
  X(vkDestroyPipelineLayout)       \
  X(vkCreateGraphicsPipelines)     \
  X(vkCreateComputePipelines)      \
  X(vkDestroyPipeline)             \
  X(vkCreatePipelineCache)         \
  X(vkDestroyPipelineCache)        \
  X(vkGetPipelineCacheData)        \
  X(vkCreateDescriptorPool)        \
  X(vkDestroyDescriptorPool)       \
  X(vkResetDescriptorPool)         \
  X(vkAllocateDescriptorSets)      \
  X(vkUpdateDescriptorSets)        \
  X(vkCreateCommandPool)           \
  X(vkDestroyCommandPool)          \
  X(vkResetCommandPool)            \
  X(vkAllocateCommandBuffers)      \
  X(vkFreeCommandBuffers)          \
  X(vkBeginCommandBuffer)          \
  X(vkEndCommandBuffer)            \
  X(vkCreateSemaphore)             \
  X(vkDestroySemaphore)            \
  X(vkGetSemaphoreCounterValue)    \
  X(vkWaitSemaphores)              \
  X(vkSignalSemaphore)             \
  X(vkCreateQueryPool)             \
  X(vkDestroyQueryPool)            \
  X(vkGetQueryPoolResults)         \
  X(vkCmdBeginRendering)           \
  X(vkCmdEndRendering)             \
  X(vkCmdPipelineBarrier)          \
  X(vkCmdBindPipeline)             \
  X(vkCmdBindDescriptorSets)       \
  X(vkCmdPushConstants)            \
  X(vkCmdBindVertexBuffers)        \
  X(vkCmdBindIndexBuffer)          \
  X(vkCmdSetViewport)              \
  X(vkCmdSetScissor)               \
  X(vkCmdSetStencilReference)      \
  X(vkCmdSetBlendConstants)        \
  X(vkCmdDraw)                     \
  X(vkCmdDrawIndexed)              \
  X(vkCmdDispatch)                 \
  X(vkCmdCopyBuffer)               \
  X(vkCmdCopyBufferToImage)        \
  X(vkCmdCopyImageToBuffer)        \
  X(vkCmdCopyImage)                \
  X(vkCmdClearColorImage)          \
  X(vkCmdClearDepthStencilImage)   \
  X(vkCmdResetQueryPool)           \
  X(vkCmdBeginQuery)               \
  X(vkCmdEndQuery)                 \
  X(vkCmdWriteTimestamp)           \
  X(vkCreateSwapchainKHR)          \
  X(vkDestroySwapchainKHR)         \
  X(vkGetSwapchainImagesKHR)       \
  X(vkAcquireNextImageKHR)         \
  X(vkQueuePresentKHR)

// Holds plain pointers and owns neither the instance nor the device. The device entries come from
// vkGetDeviceProcAddr, so they may be used only with the device given to LoadDevice and the queues
// and command buffers that belong to it.
struct Table {
// For example, vkCreateInstance becomes the member PFN_vkCreateInstance vkCreateInstance, null
// until loaded. The type name is pasted together from the function name, so a list entry must
// match the Vulkan spelling exactly.
#define GFX_VK_DECLARE(name) PFN_##name name = nullptr;
  // Kept out of the lists because it is handed to LoadGlobal rather than looked up by name.
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
  GFX_VK_GLOBAL_FUNCTIONS(GFX_VK_DECLARE)
  GFX_VK_INSTANCE_FUNCTIONS(GFX_VK_DECLARE)
  GFX_VK_DEVICE_FUNCTIONS(GFX_VK_DECLARE)
#undef GFX_VK_DECLARE

  // Fetches the global entry points; false when vkCreateInstance is missing.
  bool LoadGlobal(PFN_vkGetInstanceProcAddr get_instance_proc);
  // Needs an earlier LoadGlobal, as it calls through the stored vkGetInstanceProcAddr. It reports
  // nothing: an entry that could not be found is simply left null, so callers must check the
  // extension ones themselves.
  void LoadInstance(VkInstance instance);
  // Fetches the device entry points; the name of the first missing required one goes to
  // `missing` (the swap-chain ones are only required when `with_swapchain`).
  bool LoadDevice(VkDevice device, bool with_swapchain, std::string* missing);
};

// The loader library, opened by name; the handle is released with the object.
class Library {
 public:
  // The constructor and destructor are defined in the source file because destroying the
  // unique_ptr needs the complete DynamicLibrary type, which is only declared here.
  Library();
  ~Library();
  // With copying deleted and no move declared, a Library stays where it was built and the handle
  // has a single owner.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  // Opens the loader; false (with the reason in `error`) when it is missing.
  bool Open(std::string* error = nullptr);
  // Null until Open has succeeded. The pointer leads into the loaded library, so the Library must
  // outlive every use of it and of the entry points fetched through it.
  PFN_vkGetInstanceProcAddr get_instance_proc() const { return get_instance_proc_; }
  static const char* Name();

 private:
  // Also marks the opened state: once it is set, Open returns true at once without touching error.
  std::unique_ptr<larkmoor::os::DynamicLibrary> library_;
  PFN_vkGetInstanceProcAddr get_instance_proc_ = nullptr;
};

}  // namespace gfx::vk
