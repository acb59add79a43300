// The Vulkan loader is loaded at run time, as the renderer does, and reaches Mesa's software
// driver.
#include <gtest/gtest.h>

#include <SDL3/SDL_loadso.h>
#include <vulkan/vulkan.h>

#include <vector>

namespace {

#ifdef _WIN32
constexpr const char* kVulkanLibrary = "vulkan-1.dll";
#else
constexpr const char* kVulkanLibrary = "libvulkan.so.1";
#endif

TEST(Dependencies, VulkanDeviceOnLlvmpipe) {
  SDL_SharedObject* library = SDL_LoadObject(kVulkanLibrary);
  ASSERT_NE(library, nullptr) << SDL_GetError();
  auto get_instance_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
      SDL_LoadFunction(library, "vkGetInstanceProcAddr"));
  ASSERT_NE(get_instance_proc, nullptr);
  auto create_instance =
      reinterpret_cast<PFN_vkCreateInstance>(get_instance_proc(nullptr, "vkCreateInstance"));
  ASSERT_NE(create_instance, nullptr);

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  ASSERT_EQ(create_instance(&info, nullptr, &instance), VK_SUCCESS);

#define LOAD(name) auto name = reinterpret_cast<PFN_##name>(get_instance_proc(instance, #name))
  LOAD(vkEnumeratePhysicalDevices);
  LOAD(vkGetPhysicalDeviceProperties2);
  LOAD(vkCreateDevice);
  LOAD(vkGetDeviceProcAddr);
  LOAD(vkDestroyInstance);
#undef LOAD

  uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance, &count, devices.data());
  VkPhysicalDevice chosen = VK_NULL_HANDLE;
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
    VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    props.pNext = &driver;
    vkGetPhysicalDeviceProperties2(device, &props);
    if (driver.driverID == VK_DRIVER_ID_MESA_LLVMPIPE) chosen = device;
  }
  ASSERT_NE(chosen, VK_NULL_HANDLE) << "no llvmpipe device among " << count;

  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = 0;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue;
  VkDevice device = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateDevice(chosen, &device_info, nullptr, &device), VK_SUCCESS);
  auto destroy_device =
      reinterpret_cast<PFN_vkDestroyDevice>(vkGetDeviceProcAddr(device, "vkDestroyDevice"));
  ASSERT_NE(destroy_device, nullptr);
  destroy_device(device, nullptr);
  vkDestroyInstance(instance, nullptr);
  SDL_UnloadObject(library);
}

}  // namespace
