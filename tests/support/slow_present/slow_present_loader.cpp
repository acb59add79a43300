// The slow-present layer's stand-in for the Windows lane: under Wine the environment a test
// gives the program it starts does not reach the host's loader, which alone would load the
// Linux layer, so this library, named vulkan-1.dll and put beside the program (which finds
// it there before the system's), loads the system's loader and passes everything to it, with
// vkQueuePresentKHR slowed as slow_present.h says. It exports what the program takes from the
// loader by name: vkGetInstanceProcAddr, vkGetDeviceProcAddr and the device probe's functions.

#define VK_NO_PROTOTYPES
#include <windows.h>

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstring>
#include <string>

#include "tests/support/slow_present/slow_present.h"

#define SLOW_PRESENT_EXPORT extern "C" __declspec(dllexport)

namespace {

HMODULE SystemLoader() {
  static const HMODULE module = [] {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return HMODULE{};
    return LoadLibraryW((std::wstring(folder, length) + L"\\vulkan-1.dll").c_str());
  }();
  return module;
}

template <typename F>
F SystemFunction(const char* name) {
  const HMODULE module = SystemLoader();
  return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                : nullptr;
}

// The system's present, as the program last asked for it (one device presents in a run).
std::atomic<PFN_vkQueuePresentKHR> g_present{nullptr};

VKAPI_ATTR VkResult VKAPI_CALL QueuePresent(VkQueue queue, const VkPresentInfoKHR* info) {
  const PFN_vkQueuePresentKHR present = g_present.load(std::memory_order_acquire);
  if (!present) return VK_ERROR_DEVICE_LOST;
  slow_present::BeforePresent();
  return present(queue, info);
}

PFN_vkVoidFunction Present(PFN_vkVoidFunction system) {
  if (!system) return nullptr;
  g_present.store(reinterpret_cast<PFN_vkQueuePresentKHR>(system), std::memory_order_release);
  return reinterpret_cast<PFN_vkVoidFunction>(&QueuePresent);
}

}  // namespace

SLOW_PRESENT_EXPORT PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device,
                                                                      const char* name);

SLOW_PRESENT_EXPORT PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance,
                                                                        const char* name) {
  static const auto system = SystemFunction<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
  if (!system || !name) return nullptr;
  if (std::strcmp(name, "vkGetInstanceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&vkGetInstanceProcAddr);
  }
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&vkGetDeviceProcAddr);
  }
  if (std::strcmp(name, "vkQueuePresentKHR") == 0) return Present(system(instance, name));
  return system(instance, name);
}

SLOW_PRESENT_EXPORT PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device,
                                                                      const char* name) {
  static const auto system = SystemFunction<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
  if (!system || !name) return nullptr;
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&vkGetDeviceProcAddr);
  }
  if (std::strcmp(name, "vkQueuePresentKHR") == 0) return Present(system(device, name));
  return system(device, name);
}

// The device probe's functions, passed on as they are.
#define SLOW_PRESENT_FORWARD(name, result, parameters, arguments) \
  SLOW_PRESENT_EXPORT result VKAPI_CALL name parameters {         \
    static const auto system = SystemFunction<PFN_##name>(#name); \
    if (!system) return result();                                 \
    return system arguments;                                      \
  }

SLOW_PRESENT_FORWARD(vkEnumerateInstanceExtensionProperties, VkResult,
                     (const char* layer, uint32_t* count, VkExtensionProperties* properties),
                     (layer, count, properties))
SLOW_PRESENT_FORWARD(vkCreateInstance, VkResult,
                     (const VkInstanceCreateInfo* info, const VkAllocationCallbacks* allocator,
                      VkInstance* instance),
                     (info, allocator, instance))
SLOW_PRESENT_FORWARD(vkDestroyInstance, void,
                     (VkInstance instance, const VkAllocationCallbacks* allocator),
                     (instance, allocator))
SLOW_PRESENT_FORWARD(vkEnumeratePhysicalDevices, VkResult,
                     (VkInstance instance, uint32_t* count, VkPhysicalDevice* devices),
                     (instance, count, devices))
SLOW_PRESENT_FORWARD(vkGetPhysicalDeviceProperties, void,
                     (VkPhysicalDevice device, VkPhysicalDeviceProperties* properties),
                     (device, properties))
SLOW_PRESENT_FORWARD(vkGetPhysicalDeviceProperties2, void,
                     (VkPhysicalDevice device, VkPhysicalDeviceProperties2* properties),
                     (device, properties))
SLOW_PRESENT_FORWARD(vkGetPhysicalDeviceFeatures2, void,
                     (VkPhysicalDevice device, VkPhysicalDeviceFeatures2* features),
                     (device, features))
SLOW_PRESENT_FORWARD(vkEnumerateDeviceExtensionProperties, VkResult,
                     (VkPhysicalDevice device, const char* layer, uint32_t* count,
                      VkExtensionProperties* properties),
                     (device, layer, count, properties))
