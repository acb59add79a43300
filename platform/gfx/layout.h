// Internal: the descriptor layout behind pipelines, signatures and bindings, and the cache
// of what is bound to each resource.
#pragma once

#include <vulkan/vulkan_core.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/pipeline.h"
#include "platform/gfx/spirv_reflect.h"

namespace gfx {

struct Shader::Reflected {
  spirv::Reflection reflection;
};

struct LayoutResource {
  PipelineResourceDesc desc;
  uint32_t binding = 0;
  VkDescriptorType vk_type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
  bool combined = false;  // a combined image sampler: bound with a texture view
  bool inline_constants = false;
  std::shared_ptr<Sampler> immutable_sampler;
  // The stand-in an unset image takes: dimension * 16 + arrayed * 8 + sampled kind.
  uint32_t stand_in = 16;
};

struct Layout {
  explicit Layout(std::shared_ptr<DeviceCore> core) : core(std::move(core)) {}
  ~Layout();
  // Index of the resource a stage sees under a name, -1 when none.
  int Find(uint32_t stage, const std::string& name) const;
  // Creates the Vulkan descriptor set and pipeline layouts from the resources.
  bool Build(const std::string& owner_name);
  // Variables of one type class (static or not) for a stage, in resource order.
  std::vector<uint32_t> VariablesOf(uint32_t stage, bool statics) const;

  std::shared_ptr<DeviceCore> core;
  std::vector<LayoutResource> resources;
  uint32_t push_size = 0;
  VkShaderStageFlags push_stages = 0;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  // (resource, element) of each dynamic uniform buffer descriptor, in binding order.
  std::vector<std::pair<uint32_t, uint32_t>> dynamic_buffers;
  std::string combined_sampler_suffix = "_sampler";
  bool use_combined_samplers = false;
};

class ResourceCache {
 public:
  struct Entry {
    std::shared_ptr<DeviceObject> object;
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  explicit ResourceCache(const Layout& layout);
  std::vector<std::vector<Entry>> entries;  // per resource, per array element
  std::vector<uint8_t> push_data;
  uint64_t version = 1;  // raised by every change

  // Owned by the context: the descriptor set last written from this cache.
  VkDescriptorSet set = VK_NULL_HANDLE;
  const void* set_pool = nullptr;
  uint64_t set_pool_generation = 0;
  uint64_t set_version = 0;
  const PipelineState* set_pipeline = nullptr;
};

VkShaderStageFlags ToVkStages(uint32_t stages);

}  // namespace gfx
