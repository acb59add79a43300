// The Vulkan loader is loaded at run time, as the renderer does, and reaches Mesa's software
// driver.
#include <gtest/gtest.h>

#include <SDL3/SDL_loadso.h>
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

#ifdef _WIN32
// Checks that Vulkan is usable without linking to it, by fetching each function pointer at run
// time. The order is fixed: the library gives vkGetInstanceProcAddr, that gives vkCreateInstance,
// and the instance gives the functions that find and open a device. A ThreadSanitizer build adds a
// second test, which runs a deliberate data race in a child process and expects it to be reported.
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
  // No instance exists yet, so the lookup passes null, which Vulkan allows only for a few global
  // functions such as this one.
  auto create_instance =
      reinterpret_cast<PFN_vkCreateInstance>(get_instance_proc(nullptr, "vkCreateInstance"));
  ASSERT_NE(create_instance, nullptr);

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  // Version 1.2 makes the driver properties structure and vkGetPhysicalDeviceProperties2 core, so
  // neither needs an extension to be enabled.
  app.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  ASSERT_EQ(create_instance(&info, nullptr, &instance), VK_SUCCESS);

// Builds both the pointer type and the looked-up string from one name: LOAD(vkCreateDevice) casts
// to PFN_vkCreateDevice and asks for "vkCreateDevice".
#define LOAD(name) auto name = reinterpret_cast<PFN_##name>(get_instance_proc(instance, #name))
  LOAD(vkEnumeratePhysicalDevices);
  LOAD(vkGetPhysicalDeviceProperties2);
  LOAD(vkCreateDevice);
  LOAD(vkGetDeviceProcAddr);
  LOAD(vkDestroyInstance);
#undef LOAD

  uint32_t count = 0;
  // The first call only fills in the count, which sizes the vector for the second. With no devices
  // the loop is skipped and the assertion below reports 0.
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance, &count, devices.data());
  VkPhysicalDevice chosen = VK_NULL_HANDLE;
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
    VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    // Chaining the structure through pNext makes the one query fill in the driver's ID too. The
    // device is recognised by that ID rather than by its name.
    props.pNext = &driver;
    vkGetPhysicalDeviceProperties2(device, &props);
    if (driver.driverID == VK_DRIVER_ID_MESA_LLVMPIPE) chosen = device;
  }
  ASSERT_NE(chosen, VK_NULL_HANDLE) << "no llvmpipe device among " << count;

  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = 0;
  queue.queueCount = 1;
  // Only the address is stored, so priority must stay alive until vkCreateDevice has read it.
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue;
  VkDevice device = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateDevice(chosen, &device_info, nullptr, &device), VK_SUCCESS);
  auto destroy_device =
      reinterpret_cast<PFN_vkDestroyDevice>(vkGetDeviceProcAddr(device, "vkDestroyDevice"));
  ASSERT_NE(destroy_device, nullptr);
  // Teardown runs backwards: the device before its instance, and the library last, because the
  // function pointers lead into it.
  destroy_device(device, nullptr);
  vkDestroyInstance(instance, nullptr);
  SDL_UnloadObject(library);
}

#if defined(__SANITIZE_THREAD__)
// A race in this project's own code is reported under ThreadSanitizer also when the Vulkan
// loader is below it on the stack: the debug messenger's callback, which the loader calls,
// counts without a lock while another thread counts too. The suppressions hide only the
// software driver's own accesses, never a stack of ours that the loader called.
int g_messages = 0;

VKAPI_ATTR VkBool32 VKAPI_CALL CountMessage(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                            VkDebugUtilsMessageTypeFlagsEXT,
                                            const VkDebugUtilsMessengerCallbackDataEXT*, void*) {
  ++g_messages;
  // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would ask for it to
  // be aborted.
  return VK_FALSE;
}

// Body of the death test's child process. Setup failures exit with 1 and an unreported race with
// 0, so neither can be mistaken for the expected 66.
void RaceUnderTheLoader() {
  SDL_SharedObject* library = SDL_LoadObject(kVulkanLibrary);
  if (!library) std::exit(1);
  auto get_instance_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
      SDL_LoadFunction(library, "vkGetInstanceProcAddr"));
  auto create_instance =
      reinterpret_cast<PFN_vkCreateInstance>(get_instance_proc(nullptr, "vkCreateInstance"));
  // The two debug functions fetched below belong to this extension, so it has to be enabled when
  // the instance is created.
  const char* extension = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.enabledExtensionCount = 1;
  info.ppEnabledExtensionNames = &extension;
  VkInstance instance = VK_NULL_HANDLE;
  if (create_instance(&info, nullptr, &instance) != VK_SUCCESS) std::exit(1);
  auto create_messenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
      get_instance_proc(instance, "vkCreateDebugUtilsMessengerEXT"));
  auto submit = reinterpret_cast<PFN_vkSubmitDebugUtilsMessageEXT>(
      get_instance_proc(instance, "vkSubmitDebugUtilsMessageEXT"));
  if (!create_messenger || !submit) std::exit(1);
  VkDebugUtilsMessengerCreateInfoEXT messenger_info{
      VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  // Severity and type must match those passed to submit, or the messages are filtered out, the
  // callback never runs and there is no race.
  messenger_info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT;
  messenger_info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
  messenger_info.pfnUserCallback = CountMessage;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  if (create_messenger(instance, &messenger_info, nullptr, &messenger) != VK_SUCCESS) std::exit(1);
  // ThreadSanitizer looks for accesses that no synchronization orders, so the two loops need not
  // collide at the same instant.
  std::thread other([] {
    for (int i = 0; i < 1000; ++i) ++g_messages;
  });
  VkDebugUtilsMessengerCallbackDataEXT data{
      VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT};
  data.pMessage = "counted";
  for (int i = 0; i < 1000; ++i) {
    submit(instance, VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT,
           VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, &data);
  }
  // Joining before the submit loop would order the two sets of increments and remove the race.
  other.join();
  std::exit(0);
}

TEST(DependenciesDeathTest, ThreadSanitizerReportsOurRaceUnderTheVulkanLoader) {
  // The threadsafe style starts the test program anew for the child instead of continuing in a
  // plain fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 66 is ThreadSanitizer's default exit code after a report. The text must match as well, so
  // another failure with the same code would not pass.
  EXPECT_EXIT(RaceUnderTheLoader(), ::testing::ExitedWithCode(66), "ThreadSanitizer: data race");
}
#endif

}  // namespace
