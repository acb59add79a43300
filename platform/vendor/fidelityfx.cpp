/*
 * Opens the FidelityFX library at run time, gathers its entry points into a Runtime and resolves
 * Vulkan device functions for it. Load opens the library first, then asks for the Vulkan loader's
 * lookup, and gives the caller a Runtime when all the required functions were found. The lookup is
 * kept in one process-wide atomic that Load fills and DeviceProcAddrOrCore reads at each call, so
 * the resolver answers null until a lookup has been stored.
 */
#include "platform/vendor/fidelityfx.h"

#include <atomic>
#include <cstring>
#include <string>

namespace larkmoor::vendor::ffx {

namespace {

std::atomic<DeviceProcAddr>& ProcessDeviceProcAddr() {
  static std::atomic<DeviceProcAddr> lookup{nullptr};
  return lookup;
}

// The Vulkan loader stays loaded for the process once found (the renderer's device uses it too).
DeviceProcAddr LoaderDeviceProcAddr() {
#ifdef _WIN32
  static const char kLoader[] = "vulkan-1.dll";
#else
  static const char kLoader[] = "libvulkan.so.1";
#endif
  // The static is initialised once, and a failed open is remembered too: later calls then return
  // null without trying to open the loader again.
  static std::unique_ptr<larkmoor::os::DynamicLibrary> loader =
      larkmoor::os::DynamicLibrary::Open(kLoader);
  return loader ? reinterpret_cast<DeviceProcAddr>(loader->Symbol("vkGetDeviceProcAddr")) : nullptr;
}

template <typename F>
F Find(const larkmoor::os::DynamicLibrary& library, const char* name) {
  return reinterpret_cast<F>(library.Symbol(name));
}

}  // namespace

const char* LibraryName() {
#ifdef _WIN32
  return "amd_fidelityfx_vk.dll";
#else
  return "libamd_fidelityfx_vk.so";
#endif
}

std::filesystem::path ExecutableFolder() {
  const std::string path = larkmoor::os::ExecutablePath().string();
  const size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return {};
  return std::filesystem::path(path.substr(0, cut + 1));
}

LoadResult Load(const std::filesystem::path& folder, bool with_configure, Runtime* runtime) {
  std::unique_ptr<larkmoor::os::DynamicLibrary> library =
      larkmoor::os::DynamicLibrary::Open(folder / LibraryName());
  if (!library) return LoadResult::kNotFound;
  const DeviceProcAddr device_proc_addr = FindVulkanDeviceProcAddr();
  // The entry points are gathered in a local, so a failure leaves the caller's *runtime as it was.
  Runtime found;
  found.create_context = Find<CreateContextFn>(*library, "ffxCreateContext");
  found.destroy_context = Find<DestroyContextFn>(*library, "ffxDestroyContext");
  found.configure = Find<ConfigureFn>(*library, "ffxConfigure");
  found.dispatch = Find<DispatchFn>(*library, "ffxDispatch");
  found.query = Find<QueryFn>(*library, "ffxQuery");
  if (!device_proc_addr || !found.create_context || !found.destroy_context || !found.dispatch ||
      !found.query || (with_configure && !found.configure)) {
    return LoadResult::kMissingEntryPoint;  // the library is unloaded here
  }
  found.library = std::move(library);
  *runtime = std::move(found);
  return LoadResult::kLoaded;
}

DeviceProcAddr VulkanDeviceProcAddr() { return ProcessDeviceProcAddr().load(); }

DeviceProcAddr FindVulkanDeviceProcAddr() {
  const DeviceProcAddr found = LoaderDeviceProcAddr();
  // A failed search does not clear a lookup that was stored earlier.
  if (found) ProcessDeviceProcAddr().store(found);
  return found;
}

void SetVulkanDeviceProcAddrForTesting(DeviceProcAddr lookup) {
  ProcessDeviceProcAddr().store(lookup);
}

VoidFunction DeviceProcAddrOrCore(void* device, const char* name) {
  const DeviceProcAddr lookup = ProcessDeviceProcAddr().load();
  if (!lookup || !name) return nullptr;
  // For "vkQueueSubmit2KHR" the device is asked for that name first and, if it answers null, for
  // "vkQueueSubmit2".
  if (VoidFunction f = lookup(device, name)) return f;
  const size_t length = std::strlen(name);
  if (length <= 3) return nullptr;
  const char* suffix = name + length - 3;
  if (std::strcmp(suffix, "KHR") != 0 && std::strcmp(suffix, "EXT") != 0) return nullptr;
  const std::string core(name, length - 3);
  return lookup(device, core.c_str());
}

std::string NarrowMessage(const wchar_t* text) {
  std::string narrow;
  if (!text) return narrow;
  for (const wchar_t* c = text; *c != 0; ++c) {
    // The cast to unsigned also turns a negative wchar_t into a large value, so it becomes '?' as
    // well.
    narrow += static_cast<uint32_t>(*c) > 127 ? '?' : static_cast<char>(*c);
  }
  return narrow;
}

}  // namespace larkmoor::vendor::ffx
