/*
 * Fills a table of Vulkan function pointers at run time and opens the loader library that supplies
 * the first of them. Library::Open finds vkGetInstanceProcAddr; LoadGlobal stores the one it is
 * given and LoadInstance queries through it. That step also fetches the vkGetDeviceProcAddr that
 * LoadDevice calls, so the three loads must run in that order.
 */
#include "platform/gfx/vulkan_table.h"

#include "platform/os/process_image.h"
#include "platform/os/program_files.h"

#include <cstring>

namespace gfx::vk {

bool Table::LoadGlobal(PFN_vkGetInstanceProcAddr get_instance_proc) {
  vkGetInstanceProcAddr = get_instance_proc;
// Global commands are queried with a null instance, since none exists yet.
#define GFX_VK_LOAD(name) name = reinterpret_cast<PFN_##name>(get_instance_proc(nullptr, #name));
  GFX_VK_GLOBAL_FUNCTIONS(GFX_VK_LOAD)
#undef GFX_VK_LOAD
  return vkCreateInstance != nullptr;
}

void Table::LoadInstance(VkInstance instance) {
#define GFX_VK_LOAD(name) \
  name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(instance, #name));
  GFX_VK_INSTANCE_FUNCTIONS(GFX_VK_LOAD)
#undef GFX_VK_LOAD
}

bool Table::LoadDevice(VkDevice device, bool with_swapchain, std::string* missing) {
  bool ok = true;
// With with_swapchain false, a null vkQueuePresentKHR is passed over, while a null vkQueueSubmit
// still fails the load. Testing ok before writing keeps the earliest name in missing, and the
// entries after it are still fetched.
#define GFX_VK_LOAD(name)                                                  \
  name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device, #name)); \
  if (!name) {                                                             \
    const bool swapchain_fn = std::strstr(#name, "KHR") != nullptr;        \
    if (!swapchain_fn || with_swapchain) {                                 \
      if (ok && missing) *missing = #name;                                 \
      ok = false;                                                          \
    }                                                                      \
  }
  GFX_VK_DEVICE_FUNCTIONS(GFX_VK_LOAD)
#undef GFX_VK_LOAD
  return ok;
}

Library::Library() = default;
Library::~Library() = default;

const char* Library::Name() { return larkmoor::os::VulkanLoaderFileName(); }

bool Library::Open(std::string* error) {
  if (library_) return true;
  // A bare name: the system's loader search finds the installed Vulkan loader.
  std::unique_ptr<larkmoor::os::DynamicLibrary> library =
      larkmoor::os::DynamicLibrary::Open(Name(), error);
  if (!library) return false;
  get_instance_proc_ =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(library->Symbol("vkGetInstanceProcAddr"));
  if (!get_instance_proc_) {
    if (error) *error = "no vkGetInstanceProcAddr";
    return false;
  }
  // Kept only once the symbol is found: on the failure path above, the local pointer releases the
  // library and a later Open tries again.
  library_ = std::move(library);
  return true;
}

}  // namespace gfx::vk
