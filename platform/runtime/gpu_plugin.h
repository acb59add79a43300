#pragma once
// The GPU plug-in loader in place of the SDK runtime's rex::system::LoadGpuPlugin. No plug-in
// ships here, so loading fails cleanly with a log line.

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/runtime/graphics_system.h"

namespace rex::system {

// The entry a GPU plug-in library exports (extern "C") under kGpuPluginEntrySymbol: it makes
// the graphics system for a backend name ("any", "d3d12", "vulkan") or returns null.
using GpuPluginFactory = IGraphicsSystem* (*)(const char* backend);
inline constexpr const char* kGpuPluginEntrySymbol = "rex_gpu_plugin_create";

// The library file of a plug-in name beside the program: "rexgpu-<name>.dll" on Windows,
// "librexgpu-<name>.so" elsewhere.
std::filesystem::path GpuPluginLibraryPath(std::string_view name);
// Loads the named plug-in and makes its graphics system; null, with a log line saying why,
// when the name is not a plain name, the library is absent or has no entry, or the backend is
// refused. A loaded library stays loaded for the process.
std::unique_ptr<IGraphicsSystem> LoadGpuPlugin(std::string_view name, std::string_view backend);

}  // namespace rex::system
