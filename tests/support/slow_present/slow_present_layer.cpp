// The tests' Vulkan layer "VK_LAYER_LARKMOOR_slow_present": it passes every call down the chain
// and slows vkQueuePresentKHR as slow_present.h says. Enabled in a program by the environment
// (VK_ADD_LAYER_PATH naming the folder of its manifest, VK_INSTANCE_LAYERS naming the layer).

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "tests/support/slow_present/slow_present.h"

#if defined(_WIN32)
#define SLOW_PRESENT_EXPORT extern "C" __declspec(dllexport)
#else
#define SLOW_PRESENT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The loader's dispatch table pointer, which an instance, its physical devices, a device and
// its queues begin with: the key of what the layer keeps for them.
void* Key(const void* dispatchable) { return *static_cast<void* const*>(dispatchable); }

struct InstanceChain {
  PFN_vkGetInstanceProcAddr next_get_instance_proc = nullptr;
  PFN_vkDestroyInstance destroy = nullptr;
};

struct DeviceChain {
  PFN_vkGetDeviceProcAddr next_get_device_proc = nullptr;
  PFN_vkQueuePresentKHR present = nullptr;
  PFN_vkDestroyDevice destroy = nullptr;
};

// The chains of every live instance and device. Never destroyed: a program may destroy its
// instance from its own static destructors, after this library's would have run.
struct Chains {
  std::mutex mutex;
  std::unordered_map<void*, InstanceChain> instances;
  std::unordered_map<void*, DeviceChain> devices;
};
Chains& TheChains() {
  static Chains* chains = new Chains;
  return *chains;
}

template <typename Info>
Info* LinkInfo(const void* next, VkStructureType type) {
  auto* info = static_cast<Info*>(const_cast<void*>(next));
  while (info && !(info->sType == type && info->function == VK_LAYER_LINK_INFO)) {
    info = static_cast<Info*>(const_cast<void*>(info->pNext));
  }
  return info;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* name);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name);

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* info,
                                              const VkAllocationCallbacks* allocator,
                                              VkInstance* instance) {
  auto* link = LinkInfo<VkLayerInstanceCreateInfo>(info->pNext,
                                                   VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
  if (!link) return VK_ERROR_INITIALIZATION_FAILED;
  const PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  const auto create = reinterpret_cast<PFN_vkCreateInstance>(next(nullptr, "vkCreateInstance"));
  if (!create) return VK_ERROR_INITIALIZATION_FAILED;
  const VkResult result = create(info, allocator, instance);
  if (result != VK_SUCCESS) return result;
  InstanceChain chain;
  chain.next_get_instance_proc = next;
  chain.destroy = reinterpret_cast<PFN_vkDestroyInstance>(next(*instance, "vkDestroyInstance"));
  Chains& chains = TheChains();
  std::lock_guard lock(chains.mutex);
  chains.instances[Key(*instance)] = chain;
  return result;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance,
                                           const VkAllocationCallbacks* allocator) {
  if (!instance) return;
  PFN_vkDestroyInstance destroy = nullptr;
  {
    Chains& chains = TheChains();
    std::lock_guard lock(chains.mutex);
    const auto found = chains.instances.find(Key(instance));
    if (found == chains.instances.end()) return;
    destroy = found->second.destroy;
    chains.instances.erase(found);
  }
  if (destroy) destroy(instance, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice physical_device,
                                            const VkDeviceCreateInfo* info,
                                            const VkAllocationCallbacks* allocator,
                                            VkDevice* device) {
  auto* link =
      LinkInfo<VkLayerDeviceCreateInfo>(info->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
  if (!link) return VK_ERROR_INITIALIZATION_FAILED;
  const PFN_vkGetInstanceProcAddr next_instance = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  const PFN_vkGetDeviceProcAddr next_device = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  const auto create =
      reinterpret_cast<PFN_vkCreateDevice>(next_instance(nullptr, "vkCreateDevice"));
  if (!create) return VK_ERROR_INITIALIZATION_FAILED;
  const VkResult result = create(physical_device, info, allocator, device);
  if (result != VK_SUCCESS) return result;
  DeviceChain chain;
  chain.next_get_device_proc = next_device;
  chain.present =
      reinterpret_cast<PFN_vkQueuePresentKHR>(next_device(*device, "vkQueuePresentKHR"));
  chain.destroy = reinterpret_cast<PFN_vkDestroyDevice>(next_device(*device, "vkDestroyDevice"));
  Chains& chains = TheChains();
  std::lock_guard lock(chains.mutex);
  chains.devices[Key(*device)] = chain;
  return result;
}

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
  if (!device) return;
  PFN_vkDestroyDevice destroy = nullptr;
  {
    Chains& chains = TheChains();
    std::lock_guard lock(chains.mutex);
    const auto found = chains.devices.find(Key(device));
    if (found == chains.devices.end()) return;
    destroy = found->second.destroy;
    chains.devices.erase(found);
  }
  if (destroy) destroy(device, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL QueuePresent(VkQueue queue, const VkPresentInfoKHR* info) {
  PFN_vkQueuePresentKHR present = nullptr;
  {
    Chains& chains = TheChains();
    std::lock_guard lock(chains.mutex);
    const auto found = chains.devices.find(Key(queue));
    if (found != chains.devices.end()) present = found->second.present;
  }
  if (!present) return VK_ERROR_DEVICE_LOST;
  slow_present::BeforePresent();
  return present(queue, info);
}

// The layer's own entry points by name, or null.
PFN_vkVoidFunction Own(const char* name) {
  struct Entry {
    const char* name;
    PFN_vkVoidFunction function;
  };
  static const Entry kEntries[] = {
      {"vkGetInstanceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&GetInstanceProcAddr)},
      {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&GetDeviceProcAddr)},
      {"vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction>(&CreateInstance)},
      {"vkDestroyInstance", reinterpret_cast<PFN_vkVoidFunction>(&DestroyInstance)},
      {"vkCreateDevice", reinterpret_cast<PFN_vkVoidFunction>(&CreateDevice)},
      {"vkDestroyDevice", reinterpret_cast<PFN_vkVoidFunction>(&DestroyDevice)},
      {"vkQueuePresentKHR", reinterpret_cast<PFN_vkVoidFunction>(&QueuePresent)},
  };
  for (const Entry& entry : kEntries) {
    if (std::strcmp(entry.name, name) == 0) return entry.function;
  }
  return nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance,
                                                             const char* name) {
  if (PFN_vkVoidFunction own = Own(name)) return own;
  if (!instance) return nullptr;
  PFN_vkGetInstanceProcAddr next = nullptr;
  {
    Chains& chains = TheChains();
    std::lock_guard lock(chains.mutex);
    const auto found = chains.instances.find(Key(instance));
    if (found != chains.instances.end()) next = found->second.next_get_instance_proc;
  }
  return next ? next(instance, name) : nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name) {
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0 || std::strcmp(name, "vkDestroyDevice") == 0 ||
      std::strcmp(name, "vkQueuePresentKHR") == 0) {
    return Own(name);
  }
  if (!device) return nullptr;
  PFN_vkGetDeviceProcAddr next = nullptr;
  {
    Chains& chains = TheChains();
    std::lock_guard lock(chains.mutex);
    const auto found = chains.devices.find(Key(device));
    if (found != chains.devices.end()) next = found->second.next_get_device_proc;
  }
  return next ? next(device, name) : nullptr;
}

}  // namespace

SLOW_PRESENT_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* negotiate) {
  if (!negotiate || negotiate->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  if (negotiate->loaderLayerInterfaceVersion > 2) negotiate->loaderLayerInterfaceVersion = 2;
  negotiate->pfnGetInstanceProcAddr = &GetInstanceProcAddr;
  negotiate->pfnGetDeviceProcAddr = &GetDeviceProcAddr;
  negotiate->pfnGetPhysicalDeviceProcAddr = nullptr;
  return VK_SUCCESS;
}
