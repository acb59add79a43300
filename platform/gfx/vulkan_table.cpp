#include "platform/gfx/vulkan_table.h"

#include <SDL3/SDL_loadso.h>

#include <cstring>

namespace gfx::vk {

bool Table::LoadGlobal(PFN_vkGetInstanceProcAddr get_instance_proc) {
  vkGetInstanceProcAddr = get_instance_proc;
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

Library::~Library() {
  if (handle_) SDL_UnloadObject(static_cast<SDL_SharedObject*>(handle_));
}

const char* Library::Name() {
#ifdef _WIN32
  return "vulkan-1.dll";
#else
  return "libvulkan.so.1";
#endif
}

bool Library::Open() {
  if (handle_) return true;
  SDL_SharedObject* object = SDL_LoadObject(Name());
  if (!object) return false;
  get_instance_proc_ = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
      SDL_LoadFunction(object, "vkGetInstanceProcAddr"));
  if (!get_instance_proc_) {
    SDL_UnloadObject(object);
    return false;
  }
  handle_ = object;
  return true;
}

}  // namespace gfx::vk
