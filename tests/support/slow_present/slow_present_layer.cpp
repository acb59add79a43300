// The tests' Vulkan layer "VK_LAYER_LARKMOOR_slow_present": it passes every call down the chain
// and slows vkQueuePresentKHR as slow_present.h says. Enabled in a program by the environment
// (VK_ADD_LAYER_PATH naming the folder of its manifest, VK_INSTANCE_LAYERS naming the layer).

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstring>
#include <mutex>

#include "tests/support/slow_present/slow_present.h"

#if defined(_WIN32)
#define SLOW_PRESENT_EXPORT extern "C" __declspec(dllexport)
#else
// The default visibility keeps the symbol exported even in a build that hides symbols, and extern
// "C" keeps its name unmangled for a lookup by name.
#define SLOW_PRESENT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The loader's dispatch table pointer, which an instance, its physical devices, a device and
// its queues begin with: the key of what the layer keeps for them.
void* Key(const void* dispatchable) { return *static_cast<void* const*>(dispatchable); }

// What CreateInstance resolves from the next link of the chain. The destroy function is looked up
// at creation, so DestroyInstance needs no lookup on an instance that is going away.
struct InstanceChain {
  PFN_vkGetInstanceProcAddr next_get_instance_proc = nullptr;
  PFN_vkDestroyInstance destroy = nullptr;
};

struct DeviceChain {
  PFN_vkGetDeviceProcAddr next_get_device_proc = nullptr;
  PFN_vkQueuePresentKHR present = nullptr;
  PFN_vkDestroyDevice destroy = nullptr;
};

// The chains of the live instances and devices, in slots keyed by their dispatch table. Plain
// arrays, destroyed with nothing to do: a program may destroy its instance from its own static
// destructors, after this library's would have run, and the loader unloads the library when
// the last instance goes (so nothing it allocated may outlive that).
template <typename Chain>
struct Slots {
  // A limit for each table by itself: 32 instances and, apart from them, 32 devices.
  static constexpr size_t kCount = 32;
  void* keys[kCount] = {};
  Chain chains[kCount] = {};
  // A null key marks a free slot, so Find(nullptr) gives the first free one. The pointer is good
  // only while the caller holds the mutex, since another thread may refill the slot afterwards;
  // callers copy what they need out of it.
  Chain* Find(void* key) {
    for (size_t i = 0; i < kCount; ++i) {
      if (keys[i] == key) return &chains[i];
    }
    return nullptr;
  }
  // A key already present has its chain replaced, otherwise the first free slot is taken. With
  // keys {A, null, B}, Put(C) fills slot 1 and Put(A) overwrites slot 0.
  void Put(void* key, const Chain& chain) {
    Chain* slot = Find(key);
    if (!slot) slot = Find(nullptr);
    if (!slot) return;  // more live objects than slots: not passed through the layer
    // Both arrays share one index, so the chain's position gives the key's.
    keys[slot - chains] = key;
    *slot = chain;
  }
  // The chain, and the slot freed.
  Chain Take(void* key) {
    // An unknown key gives a chain of null pointers, which the destroy functions test before
    // calling. Clearing the key is enough to free the slot: the old chain stays in the array but
    // can't be found, and the next Put there overwrites it.
    Chain* slot = Find(key);
    if (!slot) return {};
    keys[slot - chains] = nullptr;
    return *slot;
  }
};

// One mutex guards both tables. It is held for table access only and released before a call goes
// on down the chain, except in the create functions, which take it after that call.
struct Chains {
  std::mutex mutex;
  Slots<InstanceChain> instances;
  Slots<DeviceChain> devices;
};
Chains g_chains;
Chains& TheChains() { return g_chains; }

// Walks the pNext list to the loader's link entry. The type alone does not settle it, because the
// loader passes other data under the same sType; only an entry whose function is
// VK_LAYER_LINK_INFO holds pLayerInfo. The const is cast away because the callers advance that
// entry in place.
template <typename Info>
Info* LinkInfo(const void* next, VkStructureType type) {
  auto* info = static_cast<Info*>(const_cast<void*>(next));
  while (info && !(info->sType == type && info->function == VK_LAYER_LINK_INFO)) {
    info = static_cast<Info*>(const_cast<void*>(info->pNext));
  }
  return info;
}

// Declared ahead because Own's table takes their addresses while their bodies call Own.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* name);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name);

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* info,
                                              const VkAllocationCallbacks* allocator,
                                              VkInstance* instance) {
  auto* link = LinkInfo<VkLayerInstanceCreateInfo>(info->pNext,
                                                   VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
  if (!link) return VK_ERROR_INITIALIZATION_FAILED;
  const PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  // The next layer reads its own link from this same entry, so it must be advanced before the call
  // down. Left as it was, that layer would be handed its own entry point as the next one. The
  // pointer for this layer is therefore read first.
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  const auto create = reinterpret_cast<PFN_vkCreateInstance>(next(nullptr, "vkCreateInstance"));
  if (!create) return VK_ERROR_INITIALIZATION_FAILED;
  const VkResult result = create(info, allocator, instance);
  // After a failure there is no instance to take a key from, so nothing is recorded.
  if (result != VK_SUCCESS) return result;
  InstanceChain chain;
  chain.next_get_instance_proc = next;
  chain.destroy = reinterpret_cast<PFN_vkDestroyInstance>(next(*instance, "vkDestroyInstance"));
  Chains& chains = TheChains();
  std::lock_guard lock(chains.mutex);
  chains.instances.Put(Key(*instance), chain);
  return result;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance,
                                           const VkAllocationCallbacks* allocator) {
  // Vulkan allows destroying a null handle, and Key would read through it.
  if (!instance) return;
  PFN_vkDestroyInstance destroy = nullptr;
  {
    Chains& chains = TheChains();
    std::lock_guard lock(chains.mutex);
    // The key is read and the slot freed before the destroy call: afterwards the handle can't be
    // read, and a new instance could already have the same key.
    destroy = chains.instances.Take(Key(instance)).destroy;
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
  // A device's link carries two next pointers: the instance one finds vkCreateDevice, the device
  // one everything called on the new device.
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
  chains.devices.Put(Key(*device), chain);
  return result;
}

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
  if (!device) return;
  PFN_vkDestroyDevice destroy = nullptr;
  {
    Chains& chains = TheChains();
    std::lock_guard lock(chains.mutex);
    destroy = chains.devices.Take(Key(device)).destroy;
  }
  if (destroy) destroy(device, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL QueuePresent(VkQueue queue, const VkPresentInfoKHR* info) {
  PFN_vkQueuePresentKHR present = nullptr;
  {
    Chains& chains = TheChains();
    std::lock_guard lock(chains.mutex);
    // A queue begins with its device's dispatch table pointer, so the device's entry is found
    // without any record of queues.
    if (const DeviceChain* chain = chains.devices.Find(Key(queue))) present = chain->present;
  }
  if (!present) return VK_ERROR_DEVICE_LOST;
  // The wait comes after the lock is released; a present held for seconds would otherwise block
  // every other call that needs the tables. A present that found no chain has returned already and
  // is not counted.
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
  // Own names are answered before the instance is looked at, since vkCreateInstance is asked for
  // while there is none.
  if (PFN_vkVoidFunction own = Own(name)) return own;
  if (!instance) return nullptr;
  PFN_vkGetInstanceProcAddr next = nullptr;
  {
    Chains& chains = TheChains();
    std::lock_guard lock(chains.mutex);
    if (const InstanceChain* chain = chains.instances.Find(Key(instance))) {
      next = chain->next_get_instance_proc;
    }
  }
  return next ? next(instance, name) : nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name) {
  // Only the device-level functions of Own's table are answered here; any other name,
  // vkCreateDevice included, goes to the next link.
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0 || std::strcmp(name, "vkDestroyDevice") == 0 ||
      std::strcmp(name, "vkQueuePresentKHR") == 0) {
    return Own(name);
  }
  if (!device) return nullptr;
  PFN_vkGetDeviceProcAddr next = nullptr;
  {
    Chains& chains = TheChains();
    std::lock_guard lock(chains.mutex);
    if (const DeviceChain* chain = chains.devices.Find(Key(device))) {
      next = chain->next_get_device_proc;
    }
  }
  return next ? next(device, name) : nullptr;
}

}  // namespace

// The loader's first call into the layer: it settles the interface version and hands over the two
// lookup functions through which the rest is reached.
SLOW_PRESENT_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* negotiate) {
  if (!negotiate || negotiate->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  // Lowers the version but never raises it: an offer of 5 becomes 2, an offer of 1 stays 1.
  if (negotiate->loaderLayerInterfaceVersion > 2) negotiate->loaderLayerInterfaceVersion = 2;
  negotiate->pfnGetInstanceProcAddr = &GetInstanceProcAddr;
  negotiate->pfnGetDeviceProcAddr = &GetDeviceProcAddr;
  // Null tells the loader that the layer has no physical-device functions of its own to offer.
  negotiate->pfnGetPhysicalDeviceProcAddr = nullptr;
  return VK_SUCCESS;
}
