// Stands in for the NVIDIA NGX SDK as the renderer calls it: the two Vulkan extension queries
// (the instance and device extensions a feature needs) and the kit's Vulkan functions that DLSS
// frame generation uses (initialisation, parameter blocks, features and their evaluation). NGX
// is not present on this machine: every call answers a failure code (0xBAD in the top twelve
// bits), lists nothing and hands out nothing. The kit's functions are reached through `Kit`, so
// that a test can put a kit of its own behind them. The records here are our own, written from
// what the renderer passes; they are not checked against the real kit's layouts.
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
inline constexpr uint32_t kResultFail = 0xBAD00000;
inline bool Failed(uint32_t result) { return (result >> 20) == 0xBAD; }
// The kit's text of a result code, narrow ("NVSDK_NGX_Result" when the kit has none).
std::string ResultText(uint32_t result);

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

// A parameter block: named values of four kinds.
class Parameter {
 public:
  virtual ~Parameter() = default;
  virtual void SetUnsigned(const char* name, uint32_t value) = 0;
  virtual void SetInt(const char* name, int32_t value) = 0;
  virtual void SetFloat(const char* name, float value) = 0;
  virtual void SetPointer(const char* name, void* value) = 0;
  // Each answers a failure and leaves `value` as it was when the block lacks the name.
  virtual uint32_t GetUnsigned(const char* name, uint32_t* value) const = 0;
  virtual uint32_t GetInt(const char* name, int32_t* value) const = 0;
  virtual uint32_t GetFloat(const char* name, float* value) const = 0;
  virtual uint32_t GetPointer(const char* name, void** value) const = 0;
};

// A feature made by the kit (opaque).
struct Handle {
  uint32_t id = 0;
};

// Common feature information: the folders the kit looks in for feature libraries.
struct FeatureCommonInfo {
  std::vector<std::wstring> paths;
};

// A Vulkan texture as DLSS frame generation takes it.
struct VulkanResource {
  void* image_view = nullptr;  // VkImageView
  void* image = nullptr;       // VkImage
  uint32_t aspect_mask = 1;
  uint32_t base_mip = 0, mip_count = 1, base_layer = 0, layer_count = 1;
  uint32_t format = 0;  // VkFormat
  uint32_t width = 0, height = 0;
  uint32_t type = 0;  // 0: image view
  bool read_write = false;
};

// The kit's Vulkan functions (NVSDK_NGX_VULKAN_...).
class Kit {
 public:
  virtual ~Kit() = default;
  virtual uint32_t InitWithProjectId(const char* project_id, uint32_t engine_type,
                                     const char* engine_version,
                                     const wchar_t* application_data_path, void* instance,
                                     void* physical_device, void* device,
                                     const FeatureCommonInfo* common, uint32_t sdk_version) = 0;
  virtual uint32_t GetCapabilityParameters(Parameter** parameters) = 0;
  virtual uint32_t AllocateParameters(Parameter** parameters) = 0;
  virtual uint32_t DestroyParameters(Parameter* parameters) = 0;
  virtual uint32_t CreateFeature(void* command_buffer, uint32_t feature, Parameter* parameters,
                                 Handle** handle) = 0;
  virtual uint32_t EvaluateFeature(void* command_buffer, const Handle* handle,
                                   const Parameter* parameters) = 0;
  virtual uint32_t ReleaseFeature(Handle* handle) = 0;
  virtual uint32_t Shutdown1(void* device) = 0;
};

// The kit the renderer calls: the absent kit of this machine unless a test set another.
Kit& CurrentKit();
// Puts `kit` behind CurrentKit (null: the absent kit again). Tests only.
void SetKitForTesting(Kit* kit);

}  // namespace larkmoor::vendor::ngx
