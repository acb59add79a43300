// The platform's file names of the programs and libraries both programs start or load: the
// main program beside the launcher and the Vulkan loader.
#pragma once

#include <string_view>

namespace larkmoor::os {

// "LarkmoorRecomp.exe" on Windows, "LarkmoorRecomp" elsewhere.
constexpr std::string_view GameProgramFileName() {
#if defined(_WIN32)
  return "LarkmoorRecomp.exe";
#else
  return "LarkmoorRecomp";
#endif
}

// "Larkmoor Launcher.exe" on Windows, "Larkmoor Launcher" elsewhere.
constexpr std::string_view LauncherProgramFileName() {
#if defined(_WIN32)
  return "Larkmoor Launcher.exe";
#else
  return "Larkmoor Launcher";
#endif
}

// The Vulkan loader loaded by name: "vulkan-1.dll" on Windows, "libvulkan.so.1" elsewhere.
constexpr const char* VulkanLoaderFileName() {
#if defined(_WIN32)
  return "vulkan-1.dll";
#else
  return "libvulkan.so.1";
#endif
}

}  // namespace larkmoor::os
