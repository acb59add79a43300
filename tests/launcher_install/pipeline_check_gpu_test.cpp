// The driver identities of the pipeline stamp against the test's own Vulkan query, and the
// loader's layer variable put back after the probe.
#include <vulkan/vulkan.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/install/pipeline_check.h"
#include "platform/os/environment.h"
#include "platform/os/process_image.h"
#include "platform/os/program_files.h"

namespace {

// The identities through vkGetInstanceProcAddr and the highest API version the loader offers.
std::vector<std::string> OwnQuery() {
  std::vector<std::string> out;
  auto loader = larkmoor::os::DynamicLibrary::Open(larkmoor::os::VulkanLoaderFileName());
  // A missing loader, a missing entry point or a failed instance creation gives the empty list,
  // which the first test reports as having no device.
  if (!loader) return out;
  const auto get =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(loader->Symbol("vkGetInstanceProcAddr"));
  if (!get) return out;
  // vkCreateInstance is looked up with a null instance because none exists yet; the device
  // functions further down need the created one.
  const auto create =
      reinterpret_cast<PFN_vkCreateInstance>(get(VK_NULL_HANDLE, "vkCreateInstance"));
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (!create || create(&info, nullptr, &instance) != VK_SUCCESS) return out;
  const auto enumerate =
      reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get(instance, "vkEnumeratePhysicalDevices"));
  const auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
      get(instance, "vkGetPhysicalDeviceProperties"));
  uint32_t count = 0;
  // The first call only fills in the count; the second fills the vector that was sized from it.
  enumerate(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  enumerate(instance, &count, devices.data());
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties p{};
    properties(device, &p);
    std::string text;
    char part[16];
    // Each number becomes at least four hex digits and a blank, so 0x10de gives "10de ". Even
    // eight digits, the blank and the terminator need only 10 of the 16 bytes in the buffer.
    for (const uint32_t value : {p.vendorID, p.deviceID}) {
      std::snprintf(part, sizeof(part), "%04x ", value);
      text += part;
    }
    std::snprintf(part, sizeof(part), "%08x ", p.driverVersion);
    text += part;
    // The 16 bytes follow without separators as 32 digits, which end the text.
    for (const uint8_t byte : p.pipelineCacheUUID) {
      std::snprintf(part, sizeof(part), "%02x", byte);
      text += part;
    }
    out.push_back(text);
  }
  reinterpret_cast<PFN_vkDestroyInstance>(get(instance, "vkDestroyInstance"))(instance, nullptr);
  return out;
}

TEST(DriverIdentities, MatchTheDevicesVulkanLists) {
  const std::vector<std::string> own = OwnQuery();
  // Stops here on an empty list, since two empty lists would compare as equal below.
  ASSERT_FALSE(own.empty()) << "no Vulkan device (lavapipe expected)";
  EXPECT_EQ(launcher::ReadDriverIdentities(), own);
  EXPECT_EQ(launcher::DriverIdentities(), own);
  // Equal addresses show that both calls return a reference to the same list.
  EXPECT_EQ(&launcher::DriverIdentities(), &launcher::DriverIdentities());
}

TEST(DriverIdentities, TheLayerVariableComesBack) {
  // The values are an unset variable, a short one and one of 300 characters, which would expose a
  // restore that cuts long text.
  const std::vector<std::optional<std::string>> values = {std::nullopt, std::string("short"),
                                                          std::string(300, 'x')};
  for (const auto& value : values) {
    SCOPED_TRACE(value ? value->size() : 0);
    {
      // The inner block releases the lock before the probe runs, so this thread does not hold it
      // during ReadDriverIdentities.
      const std::lock_guard<std::mutex> lock(larkmoor::os::EnvironmentLock());
      larkmoor::os::SetEnvironmentValue("VK_LOADER_LAYERS_DISABLE", value);
    }
    EXPECT_FALSE(launcher::ReadDriverIdentities().empty());
    EXPECT_EQ(larkmoor::os::EnvironmentValue("VK_LOADER_LAYERS_DISABLE"), value);
  }
  const std::lock_guard<std::mutex> lock(larkmoor::os::EnvironmentLock());
  // Unset the variable, so that later tests in this process do not inherit the 300 characters.
  larkmoor::os::SetEnvironmentValue("VK_LOADER_LAYERS_DISABLE", std::nullopt);
}

}  // namespace
