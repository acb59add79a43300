// Stands in for the NVIDIA NGX SDK's two Vulkan extension queries (the instance and device
// extensions a feature needs). NGX is not present on this machine: both answer a failure code
// and list nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace larkmoor::vendor::ngx {

inline constexpr uint32_t kApiVersion = 0x15;
inline constexpr uint32_t kFeatureSuperSampling = 1;
inline constexpr uint32_t kFeatureFrameGeneration = 11;
inline constexpr uint32_t kEngineTypeCustom = 0;

// The program's NGX project id, the one frame generation initialises NGX with.
inline constexpr char kProjectId[] = "5b0f5e5c-8d4e-4c8a-9a77-3f6d0c2b9e41";

// Results: a failure has 0xBAD in its top twelve bits.
inline constexpr uint32_t kResultSuccess = 0x1;
inline constexpr uint32_t kResultFeatureNotSupported = 0xBAD00001;
inline constexpr uint32_t kResultNotInitialized = 0xBAD00009;
inline bool Failed(uint32_t result) { return (result >> 20) == 0xBAD; }

struct FeatureDiscoveryInfo {
  uint32_t api_version = kApiVersion;
  uint32_t feature = 0;
  std::string project_id;  // identifier of kind "project id"
  uint32_t engine_type = kEngineTypeCustom;
  std::string engine_version;
  std::wstring application_data_path;
};

// The Vulkan instance extensions the feature needs, into `extensions`.
uint32_t VulkanGetFeatureInstanceExtensionRequirements(const FeatureDiscoveryInfo& info,
                                                       std::vector<std::string>* extensions);
// The device extensions the feature needs on a physical device (VkInstance and
// VkPhysicalDevice handles), into `extensions`.
uint32_t VulkanGetFeatureDeviceExtensionRequirements(void* instance, void* physical_device,
                                                     const FeatureDiscoveryInfo& info,
                                                     std::vector<std::string>* extensions);

}  // namespace larkmoor::vendor::ngx
