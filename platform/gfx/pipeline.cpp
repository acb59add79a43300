// Shaders, layouts, resource signatures, bindings, pipeline states and the pipeline cache.
#include "platform/gfx/pipeline.h"

#include <spirv-tools/libspirv.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/gfx/core.h"
#include "platform/gfx/device.h"
#include "platform/gfx/layout.h"

namespace gfx {

namespace {

// Turns a resource type into a descriptor type. Uniform buffers are always dynamic, so their
// offsets are given when the set is bound and a new offset needs no rewrite of the set.
// VK_DESCRIPTOR_TYPE_MAX_ENUM means "no descriptor type", which CreatePipelineResourceSignature
// turns into an error.
VkDescriptorType ToVkDescriptor(ShaderResourceType type, bool combined) {
  switch (type) {
    case SHADER_RESOURCE_TYPE_CONSTANT_BUFFER:
      return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    case SHADER_RESOURCE_TYPE_TEXTURE_SRV:
      // Only sampled textures look at the combined flag; a combined one shares its binding with
      // the sampler.
      return combined ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER
                      : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case SHADER_RESOURCE_TYPE_BUFFER_SRV:
    case SHADER_RESOURCE_TYPE_BUFFER_UAV:
      return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case SHADER_RESOURCE_TYPE_TEXTURE_UAV:
      return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case SHADER_RESOURCE_TYPE_SAMPLER:
      return VK_DESCRIPTOR_TYPE_SAMPLER;
    default:
      return VK_DESCRIPTOR_TYPE_MAX_ENUM;
  }
}

// Expects a single stage bit: a mask of several stages, or a stage not listed, reads as "shader".
// Used for error text only.
const char* StageName(uint32_t stage) {
  switch (stage) {
    case SHADER_TYPE_VERTEX:
      return "vertex";
    case SHADER_TYPE_PIXEL:
      return "pixel";
    case SHADER_TYPE_COMPUTE:
      return "compute";
    default:
      return "shader";
  }
}

}  // namespace

// Maps bit by bit, so a mask of several stages gives the union: vertex | pixel becomes VERTEX_BIT
// | FRAGMENT_BIT. Bits without a case here are dropped, and a mask of nothing else gives 0.
VkShaderStageFlags ToVkStages(uint32_t stages) {
  VkShaderStageFlags flags = 0;
  if (stages & SHADER_TYPE_VERTEX) flags |= VK_SHADER_STAGE_VERTEX_BIT;
  if (stages & SHADER_TYPE_PIXEL) flags |= VK_SHADER_STAGE_FRAGMENT_BIT;
  if (stages & SHADER_TYPE_GEOMETRY) flags |= VK_SHADER_STAGE_GEOMETRY_BIT;
  if (stages & SHADER_TYPE_COMPUTE) flags |= VK_SHADER_STAGE_COMPUTE_BIT;
  return flags;
}

// ---- Shader -------------------------------------------------------------------------------

Shader::Shader(std::shared_ptr<DeviceCore> core, ShaderCreateInfo info)
    : DeviceObject(ObjectKind::kShader, std::move(core), info.name),
      info_(std::move(info)),
      reflected_(std::make_unique<Reflected>()) {}

// Defined here because the unique_ptr needs the full Reflected type, which layout.h supplies.
Shader::~Shader() = default;

uint32_t Shader::GetResourceCount() const {
  return static_cast<uint32_t>(reflected_->reflection.resources.size());
}

ShaderResourceDesc Shader::GetResourceDesc(uint32_t index) const {
  const auto& list = reflected_->reflection.resources;
  // An index past the end gives an empty description instead of an error.
  if (index >= list.size()) return {};
  return {list[index].name, list[index].type, list[index].array_size};
}

// Each failure is reported through the core and gives null, so a shader that is returned has been
// reflected and has a known stage.
std::shared_ptr<Shader> RenderDevice::CreateShader(const ShaderCreateInfo& info) {
  if (info.spirv.empty()) {
    core_->Error("shader \"" + info.name + "\": no SPIR-V");
    return nullptr;
  }
  auto shader = std::make_shared<Shader>(core_, info);
  shader->reflected_->reflection = spirv::Reflect(info.spirv, info.entry_point);
  const spirv::Reflection& r = shader->reflected_->reflection;
  if (!r.ok) {
    core_->Error("shader \"" + info.name + "\": " + r.error);
    return nullptr;
  }
  // SHADER_TYPE_UNKNOWN lets the SPIR-V decide the stage; any other type must equal the stage of
  // the entry point exactly.
  if (info.type != SHADER_TYPE_UNKNOWN && r.stage != info.type) {
    core_->Error("shader \"" + info.name + "\": its entry point is a " + StageName(r.stage) +
                 " shader, not a " + StageName(info.type) + " one");
    return nullptr;
  }
  // Replaces a requested SHADER_TYPE_UNKNOWN with the stage found by reflection.
  shader->info_.type = r.stage;
  return shader;
}

// ---- Layout -------------------------------------------------------------------------------

Layout::~Layout() {
  DeviceCore* c = core.get();
  // The handles are copied so that the deferred call does not touch this Layout, which may be gone
  // by the time it runs.
  VkDescriptorSetLayout set = set_layout;
  VkPipelineLayout pipe = pipeline_layout;
  core->Defer([c, set, pipe] {
    // Either handle can be null: Build may have failed before creating one or both.
    if (pipe) c->vk.vkDestroyPipelineLayout(c->device, pipe, nullptr);
    if (set) c->vk.vkDestroyDescriptorSetLayout(c->device, set, nullptr);
  });
}

// Returns the first match in resource order. One name may occur several times for different
// stages, so the stage mask has to overlap as well.
int Layout::Find(uint32_t stage, const std::string& name) const {
  for (size_t i = 0; i < resources.size(); ++i) {
    if ((resources[i].desc.shader_stages & stage) && resources[i].desc.name == name) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Returns indices into resources. The position within the returned list is the variable's index
// for that stage, which MakeVariables relies on.
std::vector<uint32_t> Layout::VariablesOf(uint32_t stage, bool statics) const {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < resources.size(); ++i) {
    const bool is_static = resources[i].desc.var_type == SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
    // A sampler fixed in the layout is nobody's variable.
    const bool fixed =
        resources[i].vk_type == VK_DESCRIPTOR_TYPE_SAMPLER && resources[i].immutable_sampler;
    // A combined image sampler with an immutable sampler stays in the list, since its texture must
    // still be bound.
    if ((resources[i].desc.shader_stages & stage) && is_static == statics && !fixed) {
      out.push_back(i);
    }
  }
  return out;
}

// Numbers the bindings, then creates both Vulkan layouts. Call it once, after the resources and
// their immutable samplers are final: it appends to dynamic_buffers and overwrites the handles. On
// failure, whatever was created is left to the destructor.
bool Layout::Build(const std::string& owner_name) {
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  // One list per resource, sized up front: pImmutableSamplers points into these lists, so they
  // must stay alive and unmoved until vkCreateDescriptorSetLayout has read them.
  std::vector<std::vector<VkSampler>> immutables(resources.size());
  uint32_t next = 0;
  for (size_t i = 0; i < resources.size(); ++i) {
    LayoutResource& r = resources[i];
    if (r.inline_constants) {
      // Inline constants take no descriptor and use up no binding number. A buffer, an inline
      // constant block and a texture, in that order, get bindings 0, ~0u and 1.
      r.binding = ~0u;
      // array_size counts 4-byte values here. The single push range starts at 0 and is as long as
      // the largest block, not their sum: blocks of 4 and 16 values give 64 bytes.
      push_size = std::max(push_size, r.desc.array_size * 4);
      push_stages |= ToVkStages(r.desc.shader_stages);
      continue;
    }
    r.binding = next++;
    VkDescriptorSetLayoutBinding b{};
    b.binding = r.binding;
    b.descriptorType = r.vk_type;
    // An array_size of 0 counts as one descriptor. The ResourceCache constructor clamps in the
    // same way, so cache elements and descriptors match one to one.
    b.descriptorCount = std::max(1u, r.desc.array_size);
    b.stageFlags = ToVkStages(r.desc.shader_stages);
    if (r.immutable_sampler && (r.vk_type == VK_DESCRIPTOR_TYPE_SAMPLER ||
                                r.vk_type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER)) {
      // Vulkan reads one immutable sampler per array element, so the same handle is repeated for
      // the whole array.
      immutables[i].assign(b.descriptorCount, r.immutable_sampler->GetVkSampler());
      b.pImmutableSamplers = immutables[i].data();
    }
    if (r.vk_type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) {
      // Vulkan takes dynamic offsets in order of binding, then array element. Bindings rise with
      // the loop, so appending here keeps that order.
      for (uint32_t e = 0; e < b.descriptorCount; ++e) dynamic_buffers.emplace_back(uint32_t(i), e);
    }
    bindings.push_back(b);
  }
  VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  set_info.bindingCount = static_cast<uint32_t>(bindings.size());
  set_info.pBindings = bindings.data();
  if (core->vk.vkCreateDescriptorSetLayout(core->device, &set_info, nullptr, &set_layout) !=
      VK_SUCCESS) {
    core->Error(owner_name + ": cannot create the descriptor set layout");
    return false;
  }
  VkPushConstantRange push{push_stages, 0, push_size};
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = 1;
  info.pSetLayouts = &set_layout;
  // Vulkan does not allow a push range of size zero, so without inline constants no range is
  // passed.
  info.pushConstantRangeCount = push_size ? 1 : 0;
  info.pPushConstantRanges = &push;
  if (core->vk.vkCreatePipelineLayout(core->device, &info, nullptr, &pipeline_layout) !=
      VK_SUCCESS) {
    core->Error(owner_name + ": cannot create the pipeline layout");
    return false;
  }
  return true;
}

ResourceCache::ResourceCache(const Layout& layout) {
  // Entries run parallel to layout.resources, inline constants included, so one resource index
  // serves both lists. All elements start empty and the push bytes start at zero.
  entries.resize(layout.resources.size());
  for (size_t i = 0; i < layout.resources.size(); ++i) {
    entries[i].resize(std::max(1u, layout.resources[i].desc.array_size));
  }
  push_data.resize(layout.push_size);
}

// ---- Variables and bindings ---------------------------------------------------------------

namespace {

// Whether an object may be bound to a resource of the given type.
bool Accepts(const LayoutResource& r, DeviceObject* object, std::string* why) {
  // Null fits every resource type; it is how an element gets unbound. On a mismatch, why receives
  // what the resource would have taken, for the caller's message.
  if (!object) return true;
  switch (r.desc.resource_type) {
    case SHADER_RESOURCE_TYPE_CONSTANT_BUFFER:
      // The kind is tested before the cast, since only a kBuffer object may be read as a Buffer.
      if (object->kind() == ObjectKind::kBuffer &&
          (static_cast<Buffer*>(object)->GetDesc().bind_flags & BIND_UNIFORM_BUFFER)) {
        return true;
      }
      *why = "a uniform buffer";
      return false;
    case SHADER_RESOURCE_TYPE_TEXTURE_SRV:
      if (object->kind() == ObjectKind::kTextureView &&
          static_cast<TextureView*>(object)->GetDesc().view_type == TEXTURE_VIEW_SHADER_RESOURCE) {
        return true;
      }
      *why = "a shader-resource texture view";
      return false;
    case SHADER_RESOURCE_TYPE_TEXTURE_UAV:
      if (object->kind() == ObjectKind::kTextureView &&
          static_cast<TextureView*>(object)->GetDesc().view_type == TEXTURE_VIEW_UNORDERED_ACCESS) {
        return true;
      }
      *why = "an unordered-access texture view";
      return false;
    case SHADER_RESOURCE_TYPE_BUFFER_SRV:
    case SHADER_RESOURCE_TYPE_BUFFER_UAV:
      if (object->kind() == ObjectKind::kBufferView) return true;
      *why = "a buffer view";
      return false;
    case SHADER_RESOURCE_TYPE_SAMPLER:
      if (object->kind() == ObjectKind::kSampler) return true;
      *why = "a sampler";
      return false;
    default:
      *why = "nothing (unknown resource type)";
      return false;
  }
}

}  // namespace

void ShaderResourceVariable::Set(DeviceObject* object, SetShaderResourceFlags) {
  // Sets element 0 only; the remaining elements of an array keep what they hold.
  SetArray(&object, 0, 1);
}

// Binds count objects from element first on. An object of the wrong type is reported and skipped,
// while an index past the array ends the call; elements already set stay set. With an array of 4,
// first 3 and count 2, element 3 is bound and element 4 gives the error.
void ShaderResourceVariable::SetArray(DeviceObject* const* objects, uint32_t first,
                                      uint32_t count) {
  const LayoutResource& r = layout_->resources[resource_];
  auto& list = cache_->entries[resource_];
  for (uint32_t i = 0; i < count; ++i) {
    if (first + i >= list.size()) {
      layout_->core->Error("variable \"" + r.desc.name + "\": element " +
                           std::to_string(first + i) + " is past its array");
      return;
    }
    std::string why;
    if (!Accepts(r, objects[i], &why)) {
      layout_->core->Error("variable \"" + r.desc.name + "\" takes " + why + ", not \"" +
                           objects[i]->name() + "\"");
      continue;
    }
    ResourceCache::Entry& e = list[first + i];
    // Binding the same object again leaves the version alone, so the cache does not look changed.
    // An entry with a range from SetBufferRange fails this test and is reset to offset 0 and size
    // 0.
    if (e.object.get() == objects[i] && e.offset == 0 && e.size == 0) continue;
    // The cache shares ownership, so a bound object lives at least until its element is replaced
    // or the cache is destroyed.
    e.object = objects[i] ? objects[i]->Keep() : nullptr;
    e.offset = 0;
    e.size = 0;
    cache_->version++;
  }
}

void ShaderResourceVariable::SetBufferRange(DeviceObject* buffer, uint64_t offset, uint64_t size,
                                            uint32_t element) {
  // SetArray does the type and bounds checks and takes ownership; it also clears any earlier
  // range, so the new one has to be stored afterwards.
  SetArray(&buffer, element, 1);
  auto& list = cache_->entries[resource_];
  // The range is stored only if the element now holds this buffer. After a rejected object, the
  // former entry normally keeps its own range.
  if (element < list.size() && list[element].object.get() == buffer) {
    list[element].offset = offset;
    list[element].size = size;
    cache_->version++;
  }
}

// first and count are in 4-byte values, and first is measured from the start of the layout's push
// block.
void ShaderResourceVariable::SetInlineConstants(const void* data, uint32_t first, uint32_t count) {
  const LayoutResource& r = layout_->resources[resource_];
  if (!r.inline_constants) {
    layout_->core->Error("variable \"" + r.desc.name + "\" holds no inline constants");
    return;
  }
  // Ending exactly at the limit is allowed. With 64 bytes of push data, first 12 and count 4 end
  // at 64 and pass, while first 13 ends at 68 and is refused.
  if ((first + count) * 4 > cache_->push_data.size()) {
    layout_->core->Error("variable \"" + r.desc.name + "\": inline constants out of range");
    return;
  }
  // Pushed at every draw: no descriptor set needs rewriting.
  std::memcpy(cache_->push_data.data() + first * 4, data, count * 4);
}

// The pointer is borrowed from the cache. Null means either an empty element or an index past the
// array.
DeviceObject* ShaderResourceVariable::Get(uint32_t element) const {
  const auto& list = cache_->entries[resource_];
  return element < list.size() ? list[element].object.get() : nullptr;
}

ShaderResourceVariableType ShaderResourceVariable::GetType() const {
  return layout_->resources[resource_].desc.var_type;
}

const PipelineResourceDesc& ShaderResourceVariable::GetResourceDesc() const {
  return layout_->resources[resource_].desc;
}

uint32_t ShaderResourceVariable::GetIndex() const { return index_; }

namespace {

// Makes the variables of one class for every stage; a resource shared by stages gets one
// variable, found from each of them.
std::vector<ShaderResourceVariable> MakeVariables(ResourceCache* cache, const Layout* layout,
                                                  bool statics) {
  std::vector<ShaderResourceVariable> out;
  for (uint32_t i = 0; i < layout->resources.size(); ++i) {
    const LayoutResource& r = layout->resources[i];
    const bool is_static = r.desc.var_type == SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
    if (is_static != statics) continue;
    // Same exclusion as in Layout::VariablesOf; the two must agree, or the index lookup below
    // would not find the resource.
    if (r.vk_type == VK_DESCRIPTOR_TYPE_SAMPLER && r.immutable_sampler) continue;
    // The index within the first stage the resource belongs to.
    uint32_t stage = layout->resources[i].desc.shader_stages;
    // Keeps the lowest set bit only: for a mask of 6 (binary 110), 6 & ~5 leaves 2.
    stage &= ~(stage - 1);
    const std::vector<uint32_t> of_stage = layout->VariablesOf(stage, statics);
    // The find succeeds because VariablesOf applies the same class and sampler filters and the
    // stage bit comes from this very resource.
    const uint32_t index =
        static_cast<uint32_t>(std::find(of_stage.begin(), of_stage.end(), i) - of_stage.begin());
    // Each variable gets plain pointers, so the cache and the layout must outlive it. The binding
    // and the signature hold both as members next to their variables.
    out.emplace_back(cache, layout, i, index);
  }
  return out;
}

ShaderResourceVariable* FindVariable(std::vector<ShaderResourceVariable>& vars,
                                     const Layout& layout, ShaderType stage,
                                     const std::string& name) {
  // The first match wins. The returned pointer refers into vars, so it lasts only as long as that
  // vector is neither resized nor destroyed.
  for (ShaderResourceVariable& v : vars) {
    const PipelineResourceDesc& d = v.GetResourceDesc();
    if ((d.shader_stages & stage) && d.name == name) return &v;
  }
  (void)layout;
  return nullptr;
}

// Counts only variables visible to the stage, in resource order. For a shared resource the index
// can differ from GetIndex, which counts within the lowest stage bit: given a vertex variable
// followed by a vertex and pixel one, pixel index 0 finds the second, whose GetIndex is 1 if
// vertex is the lower bit.
ShaderResourceVariable* VariableAt(std::vector<ShaderResourceVariable>& vars, ShaderType stage,
                                   uint32_t index) {
  uint32_t n = 0;
  for (ShaderResourceVariable& v : vars) {
    if (!(v.GetResourceDesc().shader_stages & stage)) continue;
    if (n++ == index) return &v;
  }
  return nullptr;
}

// The number of valid indices for VariableAt. A shared variable counts once in each of its stages,
// so the sum over stages can exceed the size of the list.
uint32_t CountVariables(const std::vector<ShaderResourceVariable>& vars, ShaderType stage) {
  uint32_t n = 0;
  for (const ShaderResourceVariable& v : vars)
    n += (v.GetResourceDesc().shader_stages & stage) != 0;
  return n;
}

}  // namespace

// The base class reads owner->name() before owner is moved into owner_. The cache is sized from
// *layout_, so layout_ has to be declared ahead of cache_.
ShaderResourceBinding::ShaderResourceBinding(std::shared_ptr<DeviceCore> core,
                                             std::shared_ptr<const Layout> layout,
                                             std::shared_ptr<DeviceObject> owner)
    : DeviceObject(ObjectKind::kShaderResourceBinding, std::move(core), owner->name() + " binding"),
      layout_(std::move(layout)),
      owner_(std::move(owner)),
      cache_(std::make_unique<ResourceCache>(*layout_)) {
  // Only mutable and dynamic variables are offered here; static values arrive through
  // InitializeStaticResources.
  variables_ = MakeVariables(cache_.get(), layout_.get(), false);
}

ShaderResourceBinding::~ShaderResourceBinding() = default;

ShaderResourceVariable* ShaderResourceBinding::GetVariableByName(ShaderType stage,
                                                                 const std::string& name) {
  return FindVariable(variables_, *layout_, stage, name);
}

ShaderResourceVariable* ShaderResourceBinding::GetVariableByIndex(ShaderType stage,
                                                                  uint32_t index) {
  return VariableAt(variables_, stage, index);
}

uint32_t ShaderResourceBinding::GetVariableCount(ShaderType stage) const {
  return CountVariables(variables_, stage);
}

// Copies the static entries of the owning pipeline or signature into this binding. It is a
// snapshot: static variables changed on the owner later do not show here until this is called
// again.
void ShaderResourceBinding::InitializeStaticResources() {
  ResourceCache* source = nullptr;
  if (owner_->kind() == ObjectKind::kPipelineState) {
    // The kind decides which cast is valid; an owner of any other kind supplies no static values.
    source = static_cast<PipelineState*>(owner_.get())->statics_.get();
  } else if (owner_->kind() == ObjectKind::kResourceSignature) {
    source = static_cast<ResourceSignature*>(owner_.get())->statics_.get();
  }
  statics_initialized_ = true;
  if (!source) return;
  for (size_t i = 0; i < layout_->resources.size(); ++i) {
    if (layout_->resources[i].desc.var_type != SHADER_RESOURCE_VARIABLE_TYPE_STATIC) continue;
    // The same index works on both sides because the owner created this binding with its own
    // Layout. Copying the entries also shares ownership of the bound objects.
    cache_->entries[i] = source->entries[i];
  }
  // The push bytes are replaced as one block, so inline constants written to this binding before
  // the call are overwritten.
  if (!source->push_data.empty()) cache_->push_data = source->push_data;
  cache_->version++;
}

// ---- Resource signature -------------------------------------------------------------------

ResourceSignature::ResourceSignature(std::shared_ptr<DeviceCore> core, std::string name,
                                     std::shared_ptr<Layout> layout)
    : DeviceObject(ObjectKind::kResourceSignature, std::move(core), std::move(name)),
      layout_(std::move(layout)),
      statics_(std::make_unique<ResourceCache>(*layout_)) {
  // These variables write into statics_, from which bindings later copy.
  static_variables_ = MakeVariables(statics_.get(), layout_.get(), true);
}

ResourceSignature::~ResourceSignature() = default;

ShaderResourceVariable* ResourceSignature::GetStaticVariableByName(ShaderType stage,
                                                                   const std::string& name) {
  return FindVariable(static_variables_, *layout_, stage, name);
}
ShaderResourceVariable* ResourceSignature::GetStaticVariableByIndex(ShaderType stage,
                                                                    uint32_t index) {
  return VariableAt(static_variables_, stage, index);
}
uint32_t ResourceSignature::GetStaticVariableCount(ShaderType stage) const {
  return CountVariables(static_variables_, stage);
}

std::shared_ptr<ShaderResourceBinding> ResourceSignature::CreateShaderResourceBinding(
    bool init_static_resources) {
  // The binding holds a shared pointer to the signature, which keeps statics_ alive for a later
  // InitializeStaticResources when init_static_resources is false.
  auto binding = std::make_shared<ShaderResourceBinding>(core_, layout_, shared_from_this());
  if (init_static_resources) binding->InitializeStaticResources();
  return binding;
}

namespace {

std::shared_ptr<Sampler> MakeImmutable(RenderDevice* device, const SamplerDesc& desc) {
  return device->CreateSampler(desc);
}

}  // namespace

// Works in three steps: translate each resource, attach the immutable samplers, then build the
// Vulkan layouts. One bad resource refuses the whole signature with null.
std::shared_ptr<ResourceSignature> RenderDevice::CreatePipelineResourceSignature(
    const PipelineResourceSignatureDesc& desc) {
  auto layout = std::make_shared<Layout>(core_);
  layout->use_combined_samplers = desc.use_combined_texture_samplers;
  layout->combined_sampler_suffix = desc.combined_sampler_suffix;
  for (const PipelineResourceDesc& d : desc.resources) {
    // A resource without stages could never be found by any stage lookup, and one without a name
    // could not be addressed by name.
    if (d.name.empty() || d.shader_stages == 0) {
      core_->Error("signature \"" + desc.name + "\": a resource without name or stages");
      return nullptr;
    }
    LayoutResource r;
    r.desc = d;
    r.inline_constants = (d.flags & PIPELINE_RESOURCE_FLAG_INLINE_CONSTANTS) != 0;
    r.combined =
        d.resource_type == SHADER_RESOURCE_TYPE_TEXTURE_SRV && desc.use_combined_texture_samplers;
    r.vk_type = ToVkDescriptor(d.resource_type, r.combined);
    // Inline constants are exempt, since Build gives them no descriptor.
    if (!r.inline_constants && r.vk_type == VK_DESCRIPTOR_TYPE_MAX_ENUM) {
      core_->Error("signature \"" + desc.name + "\": resource \"" + d.name + "\" has no type");
      return nullptr;
    }
    layout->resources.push_back(std::move(r));
  }
  for (const ImmutableSamplerDesc& s : desc.immutable_samplers) {
    for (LayoutResource& r : layout->resources) {
      // An immutable sampler may name the sampler itself or its texture. With the suffix
      // "_sampler", the name "albedo" matches both "albedo" and "albedo_sampler".
      const bool name_match =
          r.desc.name == s.sampler_or_texture_name ||
          r.desc.name == s.sampler_or_texture_name + desc.combined_sampler_suffix;
      // The type test matters because a separate texture can match by name too, yet has no sampler
      // to fix. If several descriptions match one resource, the last one wins.
      if ((r.desc.shader_stages & s.shader_stages) && name_match &&
          (r.vk_type == VK_DESCRIPTOR_TYPE_SAMPLER ||
           r.vk_type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER)) {
        r.immutable_sampler = MakeImmutable(this, s.desc);
      }
    }
  }
  // Has to come after the loop above, since Build writes the immutable samplers into the set
  // layout.
  if (!layout->Build("signature \"" + desc.name + "\"")) return nullptr;
  return std::make_shared<ResourceSignature>(core_, desc.name, layout);
}

// ---- Pipeline state -----------------------------------------------------------------------

PipelineState::PipelineState(std::shared_ptr<DeviceCore> core, std::string name, PipelineType type)
    : DeviceObject(ObjectKind::kPipelineState, std::move(core), std::move(name)), type_(type) {}

PipelineState::~PipelineState() {
  DeviceCore* core = core_.get();
  // The handles are read into locals so that the deferred call does not reach into this object.
  // The whole and the linked pipeline are separate handles, and each is destroyed if present.
  VkPipeline whole = whole_.load();
  VkPipeline linked = linked_.load();
  if (!whole && !linked) return;
  core_->Defer([core, whole, linked] {
    if (whole) core->vk.vkDestroyPipeline(core->device, whole, nullptr);
    if (linked) core->vk.vkDestroyPipeline(core->device, linked, nullptr);
  });
}

PipelineStateStatus PipelineState::GetStatus(bool wait_for_completion) {
  if (wait_for_completion) {
    // Polls until compilation ends in any status or a linked pipeline appears, whichever comes
    // first. There is no time limit, so another thread has to bring about one of the two.
    while (status_.load() == PIPELINE_STATE_STATUS_COMPILING && !linked_.load()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // A pipeline linked from parts can draw while its whole pipeline compiles.
  if (status_.load() == PIPELINE_STATE_STATUS_COMPILING && linked_.load()) {
    return PIPELINE_STATE_STATUS_READY;
  }
  return status_.load();
}

// Prefers the whole pipeline and falls back to the linked one; null when neither exists yet. The
// result can change between calls once the whole pipeline is stored.
VkPipeline PipelineState::GetVkPipeline() const {
  VkPipeline whole = whole_.load();
  return whole ? whole : linked_.load();
}

VkPipelineLayout PipelineState::GetVkPipelineLayout() const { return layout_->pipeline_layout; }

ShaderResourceVariable* PipelineState::GetStaticVariableByName(ShaderType stage,
                                                               const std::string& name) {
  return FindVariable(static_variables_, *layout_, stage, name);
}
ShaderResourceVariable* PipelineState::GetStaticVariableByIndex(ShaderType stage, uint32_t index) {
  return VariableAt(static_variables_, stage, index);
}
uint32_t PipelineState::GetStaticVariableCount(ShaderType stage) const {
  return CountVariables(static_variables_, stage);
}

std::shared_ptr<ShaderResourceBinding> PipelineState::CreateShaderResourceBinding(
    bool init_static_resources) {
  // With a signature, the binding belongs to the signature and takes its static values from there,
  // not from this pipeline's own static variables.
  if (signature_) return signature_->CreateShaderResourceBinding(init_static_resources);
  auto binding = std::make_shared<ShaderResourceBinding>(core_, layout_, shared_from_this());
  if (init_static_resources) binding->InitializeStaticResources();
  return binding;
}

}  // namespace gfx
