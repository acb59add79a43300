// Stands in for GetModuleFileNameW and LoadLibraryW/GetProcAddress as the runtime layer uses them:
// the running program's file and loading a library by path.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace larkmoor::os {

// Full path of the running program's file; empty when it cannot be found.
std::filesystem::path ExecutablePath();

// A loaded shared library; unloaded when destroyed.
class DynamicLibrary {
 public:
  // Loads the library at `path`. Null when it cannot be loaded; `error` then says why.
  static std::unique_ptr<DynamicLibrary> Open(const std::filesystem::path& path,
                                              std::string* error = nullptr);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Address of an exported symbol; null when the library does not export it.
  void* Symbol(const char* name) const;

  // The library stays loaded for the rest of the process: this object no longer unloads it
  // (for runtimes that keep threads and code of their own). Symbol is not called after it.
  void KeepLoaded() { handle_ = nullptr; }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace larkmoor::os
