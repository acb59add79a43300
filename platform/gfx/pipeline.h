// Shaders, pipeline states, resource signatures, shader resource bindings and the pipeline
// state cache of the graphics layer (in place of Diligent Core's), over Vulkan.
//
// A pipeline's resources are the shaders' own (reflected from their SPIR-V) or those of one
// resource signature. Each resource is a variable: static ones are set on the pipeline or the
// signature and copied into every binding made with static resources initialised; mutable and
// dynamic ones are set on a binding. The layer renumbers the shaders' descriptor bindings into
// its own layout, so the set and binding numbers written in the shaders do not matter.
//
// Conventions kept from the layer's origin: the viewport's y axis points up in normalized
// device coordinates (the viewport is flipped), and clockwise triangles face front unless the
// rasterizer says front counter-clockwise.
#pragma once

#include <vulkan/vulkan_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gfx/resources.h"

namespace gfx {

struct Layout;
struct CompileJob;
class PipelineState;
class ResourceSignature;

struct ShaderCreateInfo {
  std::string name;
  ShaderType type = SHADER_TYPE_UNKNOWN;
  std::vector<uint32_t> spirv;
  std::string entry_point = "main";
  // Separate samplers named texture + suffix serve that texture; a combined image sampler
  // (GLSL sampler2D) is always one resource named as the texture.
  bool use_combined_texture_samplers = false;
  std::string combined_sampler_suffix = "_sampler";
};

struct ShaderResourceDesc {
  std::string name;
  ShaderResourceType type = SHADER_RESOURCE_TYPE_UNKNOWN;
  uint32_t array_size = 1;
};

class Shader final : public DeviceObject {
 public:
  Shader(std::shared_ptr<DeviceCore> core, ShaderCreateInfo info);
  ~Shader() override;
  ShaderType GetType() const { return info_.type; }
  uint32_t GetResourceCount() const;
  ShaderResourceDesc GetResourceDesc(uint32_t index) const;
  const ShaderCreateInfo& GetCreateInfo() const { return info_; }

 private:
  friend class RenderDevice;
  friend struct Layout;
  friend struct CompileJob;
  ShaderCreateInfo info_;
  struct Reflected;
  std::unique_ptr<Reflected> reflected_;
};

enum SetShaderResourceFlags : uint8_t { SET_SHADER_RESOURCE_FLAG_NONE = 0 };

// One resource of a layout, as the renderer sets it.
class ShaderResourceVariable {
 public:
  ShaderResourceVariable(class ResourceCache* cache, const Layout* layout, uint32_t resource,
                         uint32_t index)
      : cache_(cache), layout_(layout), resource_(resource), index_(index) {}
  // Binds a view (texture or buffer), a uniform buffer or a sampler; null unbinds.
  void Set(DeviceObject* object, SetShaderResourceFlags flags = SET_SHADER_RESOURCE_FLAG_NONE);
  void SetArray(DeviceObject* const* objects, uint32_t first_element, uint32_t count);
  // A uniform buffer bound from offset for size bytes (0: to its end).
  void SetBufferRange(DeviceObject* buffer, uint64_t offset, uint64_t size, uint32_t element = 0);
  // Inline constants (push constants): count 32-bit values starting at first.
  void SetInlineConstants(const void* data, uint32_t first, uint32_t count);
  DeviceObject* Get(uint32_t element = 0) const;
  ShaderResourceVariableType GetType() const;
  const PipelineResourceDesc& GetResourceDesc() const;
  uint32_t GetIndex() const;

 private:
  class ResourceCache* cache_;
  const Layout* layout_;
  uint32_t resource_;
  uint32_t index_;
};

class ShaderResourceBinding final : public DeviceObject {
 public:
  ShaderResourceBinding(std::shared_ptr<DeviceCore> core, std::shared_ptr<const Layout> layout,
                        std::shared_ptr<DeviceObject> owner);
  ~ShaderResourceBinding() override;
  // Mutable and dynamic variables of a stage, by name or by index (null when absent).
  ShaderResourceVariable* GetVariableByName(ShaderType stage, const std::string& name);
  ShaderResourceVariable* GetVariableByIndex(ShaderType stage, uint32_t index);
  uint32_t GetVariableCount(ShaderType stage) const;
  // Copies the static resources of the owning pipeline or signature.
  void InitializeStaticResources();
  bool StaticResourcesInitialized() const { return statics_initialized_; }
  const Layout& GetLayout() const { return *layout_; }

 private:
  friend class DeviceContext;
  std::shared_ptr<const Layout> layout_;
  std::shared_ptr<DeviceObject> owner_;  // pipeline or signature
  std::unique_ptr<ResourceCache> cache_;
  std::vector<ShaderResourceVariable> variables_;
  bool statics_initialized_ = false;
};

struct PipelineResourceSignatureDesc {
  std::string name;
  std::vector<PipelineResourceDesc> resources;
  std::vector<ImmutableSamplerDesc> immutable_samplers;
  uint8_t binding_index = 0;
  bool use_combined_texture_samplers = false;
  std::string combined_sampler_suffix = "_sampler";
  uint32_t srb_allocation_granularity = 1;
};

class ResourceSignature final : public DeviceObject {
 public:
  ResourceSignature(std::shared_ptr<DeviceCore> core, std::string name,
                    std::shared_ptr<Layout> layout);
  ~ResourceSignature() override;
  ShaderResourceVariable* GetStaticVariableByName(ShaderType stage, const std::string& name);
  ShaderResourceVariable* GetStaticVariableByIndex(ShaderType stage, uint32_t index);
  uint32_t GetStaticVariableCount(ShaderType stage) const;
  std::shared_ptr<ShaderResourceBinding> CreateShaderResourceBinding(bool init_static_resources);
  const std::shared_ptr<Layout>& GetLayout() const { return layout_; }

 private:
  friend class ShaderResourceBinding;
  std::shared_ptr<Layout> layout_;
  std::unique_ptr<ResourceCache> statics_;
  std::vector<ShaderResourceVariable> static_variables_;
};

class PipelineStateCache;

struct GraphicsPipelineDesc {
  BlendStateDesc blend;
  uint32_t sample_mask = 0xFFFFFFFFu;
  RasterizerStateDesc rasterizer;
  DepthStencilStateDesc depth_stencil;
  std::vector<LayoutElement> input_layout;
  PrimitiveTopology topology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  uint8_t num_viewports = 1;
  uint8_t num_render_targets = 0;
  std::array<TextureFormat, 8> rtv_formats{};
  TextureFormat dsv_format = TEX_FORMAT_UNKNOWN;
  bool read_only_dsv = false;
  SampleDesc sample;
  uint32_t node_mask = 0;
};

struct PipelineStateCreateInfo {
  std::string name;
  PipelineType type = PIPELINE_TYPE_GRAPHICS;
  PipelineResourceLayoutDesc resource_layout;  // ignored when a signature is given
  std::shared_ptr<ResourceSignature> signature;
  uint32_t flags = PSO_CREATE_FLAG_NONE;  // PipelineCreateFlags
  PipelineStateCache* cache = nullptr;
  uint32_t srb_allocation_granularity = 1;
  uint64_t immediate_context_mask = 1;
  GraphicsPipelineDesc graphics;
  Shader* vs = nullptr;
  Shader* ps = nullptr;
  Shader* cs = nullptr;
};

class PipelineState final : public DeviceObject {
 public:
  PipelineState(std::shared_ptr<DeviceCore> core, std::string name, PipelineType type);
  ~PipelineState() override;
  // Compiling, ready or failed; never waits unless asked to.
  PipelineStateStatus GetStatus(bool wait_for_completion = false);
  PipelineType GetType() const { return type_; }
  const GraphicsPipelineDesc& GetGraphicsDesc() const { return graphics_; }
  ShaderResourceVariable* GetStaticVariableByName(ShaderType stage, const std::string& name);
  ShaderResourceVariable* GetStaticVariableByIndex(ShaderType stage, uint32_t index);
  uint32_t GetStaticVariableCount(ShaderType stage) const;
  std::shared_ptr<ShaderResourceBinding> CreateShaderResourceBinding(bool init_static_resources);
  // The pipeline the context binds now: the whole one once compiled, else the one linked
  // from parts (null while neither exists).
  VkPipeline GetVkPipeline() const;
  VkPipelineLayout GetVkPipelineLayout() const;
  const std::shared_ptr<Layout>& GetLayout() const { return layout_; }

 private:
  friend class RenderDevice;
  friend class DeviceContext;
  friend struct CompileJob;
  friend class ShaderResourceBinding;
  PipelineType type_;
  GraphicsPipelineDesc graphics_;
  std::shared_ptr<Layout> layout_;
  std::shared_ptr<ResourceSignature> signature_;
  std::unique_ptr<ResourceCache> statics_;  // null on a signature: its statics serve
  std::vector<ShaderResourceVariable> static_variables_;
  std::atomic<PipelineStateStatus> status_{PIPELINE_STATE_STATUS_UNINITIALIZED};
  std::atomic<VkPipeline> whole_{VK_NULL_HANDLE};
  std::atomic<VkPipeline> linked_{VK_NULL_HANDLE};
  std::mutex wait_mutex_;
  // Per resource of the layout: whether the shaders use it, and the kind of stand-in an unset
  // one takes (image dimension, arrayed, sampled kind).
  std::vector<uint8_t> used_;
  std::vector<uint32_t> stand_in_;
};

struct PipelineStateCacheDesc {
  std::string name;
  std::vector<uint8_t> initial_data;  // a blob GetData gave earlier; empty for a new cache
};

// A Vulkan pipeline cache that pipelines are created through; several threads may create
// pipelines through it while another takes its data.
class PipelineStateCache final : public DeviceObject {
 public:
  PipelineStateCache(std::shared_ptr<DeviceCore> core, std::string name, VkPipelineCache cache);
  ~PipelineStateCache() override;
  // The cache's contents as a blob for a later PipelineStateCacheDesc::initial_data.
  bool GetData(std::vector<uint8_t>* blob) const;
  VkPipelineCache GetVkPipelineCache() const { return cache_; }

 private:
  VkPipelineCache cache_;
};

}  // namespace gfx
