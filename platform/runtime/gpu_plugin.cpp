/*
 * Turns a plug-in name into a library beside the executable, opens it and asks its exported entry
 * for a graphics system. LoadGpuPlugin checks the name before it builds a path, and a step that
 * fails logs and returns null. On success the library moves into a process-wide list guarded by a
 * mutex, which keeps the plug-in's code loaded.
 */
#include "platform/runtime/gpu_plugin.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/os/process_image.h"
#include "platform/runtime/filesystem.h"
#include "platform/runtime/logging.h"

namespace rex::system {
namespace {

// A plug-in's code backs the graphics system it made: its library is never unloaded.
std::mutex g_libraries_mutex;
// The vector is allocated once and never freed, so no static destructor closes the libraries at
// exit while a graphics system may still run their code.
std::vector<std::unique_ptr<larkmoor::os::DynamicLibrary>>& LoadedLibraries() {
  static auto* libraries = new std::vector<std::unique_ptr<larkmoor::os::DynamicLibrary>>();
  return *libraries;
}

// Plug-in names come from the command line: only plain names, never a path.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path GpuPluginLibraryPath(std::string_view name) {
#if defined(_WIN32)
  const std::string file = "rexgpu-" + std::string(name) + ".dll";
#else
  const std::string file = "librexgpu-" + std::string(name) + ".so";
#endif
  return filesystem::GetExecutableFolder() / to_path(file);
}

std::unique_ptr<IGraphicsSystem> LoadGpuPlugin(std::string_view name, std::string_view backend) {
  if (!IsPlainName(name)) {
    LogError(GpuLogCategory(), "[gpu] '{}' is not a GPU plugin name (letters, digits, - and _)",
             name);
    return nullptr;
  }
  const std::filesystem::path path = GpuPluginLibraryPath(name);
  std::error_code error;
  // With the error code a failed lookup counts as absent instead of throwing.
  if (!std::filesystem::is_regular_file(path, error)) {
    LogError(GpuLogCategory(), "[gpu] GPU plugin '{}' not found: {}", name, path_to_utf8(path));
    return nullptr;
  }
  std::string why;
  auto library = larkmoor::os::DynamicLibrary::Open(path, &why);
  if (!library) {
    LogError(GpuLogCategory(), "[gpu] Could not load {}: {}", path_to_utf8(path), why);
    return nullptr;
  }
  auto create = reinterpret_cast<GpuPluginFactory>(library->Symbol(kGpuPluginEntrySymbol));
  if (!create) {
    LogError(GpuLogCategory(), "[gpu] {} has no {} entry", path_to_utf8(path),
             kGpuPluginEntrySymbol);
    return nullptr;
  }
  // The entry takes a C string, and a string_view need not end in a null character.
  const std::string backend_text(backend);
  std::unique_ptr<IGraphicsSystem> system(create(backend_text.c_str()));
  // The library enters the list only after this check, so a refused backend leaves no entry
  // behind.
  if (!system) {
    LogError(GpuLogCategory(), "[gpu] GPU plugin '{}' refused the backend '{}'", name, backend);
    return nullptr;
  }
  LogInfo(GpuLogCategory(), "[gpu] Loaded GPU plugin '{}' (backend '{}')", name, backend);
  std::lock_guard lock(g_libraries_mutex);
  LoadedLibraries().push_back(std::move(library));
  return system;
}

}  // namespace rex::system
