/*
 * Locates the running executable through /proc and wraps dlopen handles in an owner that closes
 * them.
 */
#include "platform/os/process_image.h"

#include <dlfcn.h>

#include <system_error>

namespace larkmoor::os {

std::filesystem::path ExecutablePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::filesystem::path& path,
                                                     std::string* error) {
  // RTLD_NOW resolves undefined functions here, so a missing one fails the open instead of a later
  // call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) {
      // dlerror may return null, which must not be assigned to a string.
      const char* text = dlerror();
      *error = text ? text : "unknown error";
    }
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

// Pointers obtained from Symbol must not be used after this.
DynamicLibrary::~DynamicLibrary() {
  if (handle_) dlclose(handle_);
}

void* DynamicLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace larkmoor::os
