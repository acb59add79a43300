// Pipeline creation: the layout a pipeline gets, the renumbering of its shaders' bindings,
// SPIR-V validation, whole compilation (synchronous or on the compile threads), linking from
// graphics pipeline library parts, and the pipeline state cache.
#include <spirv-tools/libspirv.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/gfx/core.h"
#include "platform/gfx/device.h"
#include "platform/gfx/layout.h"
#include "platform/gfx/pipeline.h"
#include "platform/gfx/spirv_reflect.h"

namespace gfx {

namespace {

// Types without a case of their own become the compute stage. CreatePipelineState passes vertex,
// pixel and compute shaders here, so a new stage type needs its own case before it can be used.
VkShaderStageFlagBits ToVkStage(ShaderType type) {
  switch (type) {
    case SHADER_TYPE_VERTEX:
      return VK_SHADER_STAGE_VERTEX_BIT;
    case SHADER_TYPE_PIXEL:
      return VK_SHADER_STAGE_FRAGMENT_BIT;
    case SHADER_TYPE_GEOMETRY:
      return VK_SHADER_STAGE_GEOMETRY_BIT;
    default:
      return VK_SHADER_STAGE_COMPUTE_BIT;
  }
}

// CreatePipelineState calls this twice for a shader resource: once to fill a layout made from the
// shaders, and once to check the shader against the final layout. Both must give the same type, or
// a pipeline would reject its own layout.
VkDescriptorType ToVkDescriptor(spirv::Descriptor d) {
  switch (d) {
    case spirv::Descriptor::kUniformBuffer:
      // Uniform buffers are the dynamic kind, whose offset is given when the set is bound. Code
      // that binds such a set has to supply one dynamic offset per uniform buffer descriptor.
      return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    case spirv::Descriptor::kStorageBuffer:
      return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case spirv::Descriptor::kSampledImage:
      return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case spirv::Descriptor::kCombinedImageSampler:
      return VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    case spirv::Descriptor::kStorageImage:
      return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case spirv::Descriptor::kSampler:
      return VK_DESCRIPTOR_TYPE_SAMPLER;
    default:
      // The value is a marker, not a usable type. CreatePipelineState tests for it and fails the
      // pipeline before a layout is built from it.
      return VK_DESCRIPTOR_TYPE_MAX_ENUM;  // texel buffers: not offered
  }
}

// Packs three facts into one number: the dimension from bit 4 up, the arrayed flag in bit 3 and
// the sampled kind in the low three bits. Dimension 1, arrayed, kind 2 gives 16 + 8 + 2 = 26. A
// sampled kind of 8 or more would run into the arrayed bit.
uint32_t StandIn(const spirv::Resource& r) {
  return r.image_dim * 16 + (r.image_arrayed ? 8 : 0) + static_cast<uint32_t>(r.sampled_kind);
}

// A factor with no case here becomes ONE, so a new BlendFactor value blends at full weight until
// it is added.
VkBlendFactor ToVkBlend(BlendFactor f) {
  switch (f) {
    case BLEND_FACTOR_ZERO:
      return VK_BLEND_FACTOR_ZERO;
    case BLEND_FACTOR_ONE:
      return VK_BLEND_FACTOR_ONE;
    case BLEND_FACTOR_SRC_COLOR:
      return VK_BLEND_FACTOR_SRC_COLOR;
    case BLEND_FACTOR_INV_SRC_COLOR:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case BLEND_FACTOR_SRC_ALPHA:
      return VK_BLEND_FACTOR_SRC_ALPHA;
    case BLEND_FACTOR_INV_SRC_ALPHA:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BLEND_FACTOR_DEST_ALPHA:
      return VK_BLEND_FACTOR_DST_ALPHA;
    case BLEND_FACTOR_INV_DEST_ALPHA:
      return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case BLEND_FACTOR_DEST_COLOR:
      return VK_BLEND_FACTOR_DST_COLOR;
    case BLEND_FACTOR_INV_DEST_COLOR:
      return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case BLEND_FACTOR_SRC_ALPHA_SAT:
      return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case BLEND_FACTOR_BLEND_FACTOR:
      return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case BLEND_FACTOR_INV_BLEND_FACTOR:
      return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    default:
      return VK_BLEND_FACTOR_ONE;
  }
}

VkBlendOp ToVkBlendOp(BlendOperation op) {
  switch (op) {
    case BLEND_OPERATION_SUBTRACT:
      return VK_BLEND_OP_SUBTRACT;
    case BLEND_OPERATION_REV_SUBTRACT:
      return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BLEND_OPERATION_MIN:
      return VK_BLEND_OP_MIN;
    case BLEND_OPERATION_MAX:
      return VK_BLEND_OP_MAX;
    default:
      return VK_BLEND_OP_ADD;
  }
}

VkStencilOp ToVkStencil(StencilOp op) {
  switch (op) {
    case STENCIL_OP_ZERO:
      return VK_STENCIL_OP_ZERO;
    case STENCIL_OP_REPLACE:
      return VK_STENCIL_OP_REPLACE;
    case STENCIL_OP_INCR_SAT:
      return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case STENCIL_OP_DECR_SAT:
      return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case STENCIL_OP_INVERT:
      return VK_STENCIL_OP_INVERT;
    case STENCIL_OP_INCR_WRAP:
      return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case STENCIL_OP_DECR_WRAP:
      return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    default:
      return VK_STENCIL_OP_KEEP;
  }
}

// The read and write masks come from the shared depth-stencil description, so both faces get the
// same ones. The reference value stays zero here because it is a dynamic state, set while
// recording commands.
VkStencilOpState ToVkStencilState(const StencilOpDesc& d, const DepthStencilStateDesc& ds) {
  VkStencilOpState s{};
  s.failOp = ToVkStencil(d.stencil_fail_op);
  s.passOp = ToVkStencil(d.stencil_pass_op);
  s.depthFailOp = ToVkStencil(d.stencil_depth_fail_op);
  s.compareOp = ToVkCompare(d.stencil_func);
  s.compareMask = ds.stencil_read_mask;
  s.writeMask = ds.stencil_write_mask;
  return s;
}

VkPrimitiveTopology ToVkTopology(PrimitiveTopology t) {
  switch (t) {
    case PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP:
      return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    case PRIMITIVE_TOPOLOGY_POINT_LIST:
      return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case PRIMITIVE_TOPOLOGY_LINE_LIST:
      return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case PRIMITIVE_TOPOLOGY_LINE_STRIP:
      return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    default:
      return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  }
}

// Each table is indexed by component count less one, so VT_UINT8 with 4 components and normalized
// set gives u8n[3], VK_FORMAT_R8G8B8A8_UNORM. The normalized flag has no effect on floats or on
// 32-bit integers, which have no normalized table.
VkFormat VertexFormat(ValueType type, uint32_t n, bool normalized) {
  static const VkFormat f32[] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT,
                                 VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT};
  static const VkFormat f16[] = {VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16G16_SFLOAT,
                                 VK_FORMAT_R16G16B16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT};
  static const VkFormat u8n[] = {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8B8_UNORM,
                                 VK_FORMAT_R8G8B8A8_UNORM};
  static const VkFormat u8[] = {VK_FORMAT_R8_UINT, VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8B8_UINT,
                                VK_FORMAT_R8G8B8A8_UINT};
  static const VkFormat s8n[] = {VK_FORMAT_R8_SNORM, VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8B8_SNORM,
                                 VK_FORMAT_R8G8B8A8_SNORM};
  static const VkFormat s8[] = {VK_FORMAT_R8_SINT, VK_FORMAT_R8G8_SINT, VK_FORMAT_R8G8B8_SINT,
                                VK_FORMAT_R8G8B8A8_SINT};
  static const VkFormat u16n[] = {VK_FORMAT_R16_UNORM, VK_FORMAT_R16G16_UNORM,
                                  VK_FORMAT_R16G16B16_UNORM, VK_FORMAT_R16G16B16A16_UNORM};
  static const VkFormat u16[] = {VK_FORMAT_R16_UINT, VK_FORMAT_R16G16_UINT,
                                 VK_FORMAT_R16G16B16_UINT, VK_FORMAT_R16G16B16A16_UINT};
  static const VkFormat s16n[] = {VK_FORMAT_R16_SNORM, VK_FORMAT_R16G16_SNORM,
                                  VK_FORMAT_R16G16B16_SNORM, VK_FORMAT_R16G16B16A16_SNORM};
  static const VkFormat s16[] = {VK_FORMAT_R16_SINT, VK_FORMAT_R16G16_SINT,
                                 VK_FORMAT_R16G16B16_SINT, VK_FORMAT_R16G16B16A16_SINT};
  static const VkFormat u32[] = {VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT,
                                 VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32A32_UINT};
  static const VkFormat s32[] = {VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT,
                                 VK_FORMAT_R32G32B32_SINT, VK_FORMAT_R32G32B32A32_SINT};
  // Guards the n - 1 index below: zero components would wrap to a huge index and five would run
  // past the tables.
  if (n < 1 || n > 4) return VK_FORMAT_UNDEFINED;
  switch (type) {
    case VT_FLOAT32:
      return f32[n - 1];
    case VT_FLOAT16:
      return f16[n - 1];
    case VT_UINT8:
      return (normalized ? u8n : u8)[n - 1];
    case VT_INT8:
      return (normalized ? s8n : s8)[n - 1];
    case VT_UINT16:
      return (normalized ? u16n : u16)[n - 1];
    case VT_INT16:
      return (normalized ? s16n : s16)[n - 1];
    case VT_UINT32:
      return u32[n - 1];
    case VT_INT32:
      return s32[n - 1];
    default:
      return VK_FORMAT_UNDEFINED;
  }
}

// Bytes in one component. Fill multiplies this by the component count to place elements that
// follow one another, so the sizes must agree with the formats VertexFormat picks.
uint32_t ValueSize(ValueType type) {
  switch (type) {
    case VT_INT8:
    case VT_UINT8:
      return 1;
    case VT_INT16:
    case VT_UINT16:
    case VT_FLOAT16:
      return 2;
    default:
      return 4;
  }
}

// The two typeless depth formats become formats that hold stencil as well, which Fill relies on
// when it compares the result with those same two formats to decide whether stencil exists.
VkFormat AttachmentFormat(TextureFormat format) {
  // A typeless target format draws as the typed format its default views take.
  switch (format) {
    case TEX_FORMAT_RGBA8_TYPELESS:
      return VK_FORMAT_R8G8B8A8_UNORM;
    case TEX_FORMAT_R24G8_TYPELESS:
      return VK_FORMAT_D24_UNORM_S8_UINT;
    case TEX_FORMAT_R32G8X24_TYPELESS:
      return VK_FORMAT_D32_SFLOAT_S8_UINT;
    default:
      return ToVkFormat(format).format;
  }
}

// Takes the bytes one by one, xor first and then multiply, so their order matters. Passing an
// earlier result as the seed continues that hash, which is how Link folds several fields into one
// key.
uint64_t Hash(const void* data, size_t size, uint64_t seed = 1469598103934665603ull) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t h = seed;
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

// One pipeline's compilation, shared between the creating thread and a compile thread.
struct CompileJob {
  struct Stage {
    ShaderType type;
    std::vector<uint32_t> words;
    std::string entry;
  };
  std::shared_ptr<DeviceCore> core;
  std::string name;
  PipelineType type = PIPELINE_TYPE_GRAPHICS;
  GraphicsPipelineDesc graphics;
  std::vector<Stage> stages;
  std::vector<uint32_t> vertex_inputs;
  std::shared_ptr<Layout> layout;
  // Keeps the pipeline cache object alive for as long as the job exists, since the cache member
  // below is a bare Vulkan handle that owns nothing.
  std::shared_ptr<DeviceObject> cache_ref;
  VkPipelineCache cache = VK_NULL_HANDLE;

  // SPIRV-Tools' check of every stage when the device asks for it (validate_spirv); true when
  // it does not.
  bool Validate(std::string* error) const;
  // Whole compilation; VK_NULL_HANDLE on failure with the reason.
  VkPipeline Compile(std::string* error);
  // Linking from parts; VK_NULL_HANDLE when a part cannot be made.
  VkPipeline Link();

 private:
  struct GraphicsState;
  VkPipeline CreateLibrary(VkGraphicsPipelineLibraryFlagsEXT part, uint64_t hash);
};

// Checks the words after renumbering, as they will reach the driver. It stops at the first bad
// stage and leaves that stage's message in error, which is untouched on success.
bool CompileJob::Validate(std::string* error) const {
  if (!core->info.validate_spirv) return true;
  spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_3);
  spv_validator_options options = spvValidatorOptionsCreate();
  // The validator has to be told what the device allows: without this option it rejects blocks
  // laid out by scalar rules even where the device accepts them.
  spvValidatorOptionsSetScalarBlockLayout(options, core->scalar_block_layout);
  bool ok = true;
  for (const Stage& s : stages) {
    spv_diagnostic diagnostic = nullptr;
    spv_const_binary_t binary{s.words.data(), s.words.size()};
    const spv_result_t result = spvValidateWithOptions(context, options, &binary, &diagnostic);
    core->spirv_validated++;
    if (result != SPV_SUCCESS) {
      *error = std::string("invalid SPIR-V: ") +
               (diagnostic && diagnostic->error ? diagnostic->error : "unknown error");
      ok = false;
    }
    spvDiagnosticDestroy(diagnostic);
    // Leaves the loop rather than the function, so that the options and the context are still
    // destroyed below.
    if (!ok) break;
  }
  spvValidatorOptionsDestroy(options);
  spvContextDestroy(context);
  return ok;
}

// Everything a graphics pipeline create info points at, kept together.
struct CompileJob::GraphicsState {
  std::vector<VkShaderModule> modules;
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  VkPipelineVertexInputStateCreateInfo vertex{
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo assembly{
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  VkPipelineRasterizationStateCreateInfo raster{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  VkPipelineMultisampleStateCreateInfo multisample{
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  // Kept as a member because the multisample record stores its address. One 32-bit word covers
  // sample counts up to 32.
  uint32_t sample_mask = ~0u;
  VkPipelineDepthStencilStateCreateInfo depth{
      VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  std::vector<VkPipelineColorBlendAttachmentState> blend_targets;
  VkPipelineColorBlendStateCreateInfo blend{
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  // These four are left out of the compiled pipeline, so changing them needs no new one. In
  // exchange, the commands that use the pipeline must set them before drawing.
  VkDynamicState dynamic_states[4] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                      VK_DYNAMIC_STATE_STENCIL_REFERENCE,
                                      VK_DYNAMIC_STATE_BLEND_CONSTANTS};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  std::vector<VkFormat> color_formats;
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  DeviceCore* core = nullptr;

  // Modules are needed only while a pipeline is being created, so they go with this object on
  // success and failure alike. core is still null before Fill, but then there are no modules to
  // destroy.
  ~GraphicsState() {
    for (VkShaderModule m : modules) core->vk.vkDestroyShaderModule(core->device, m, nullptr);
  }

  // Translates the whole description for every use: whole compilation, each library part and the
  // final link. Callers then narrow the result. The job must outlive this object, because the
  // stage records point at the job's entry point names.
  bool Fill(const CompileJob& job, std::string* error) {
    core = job.core.get();
    const GraphicsPipelineDesc& g = job.graphics;
    for (const Stage& s : job.stages) {
      VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      info.codeSize = s.words.size() * 4;
      info.pCode = s.words.data();
      VkShaderModule module = VK_NULL_HANDLE;
      if (core->vk.vkCreateShaderModule(core->device, &info, nullptr, &module) != VK_SUCCESS) {
        *error = "cannot create a shader module";
        // Modules made for earlier stages are already in the list, so the destructor releases
        // them.
        return false;
      }
      modules.push_back(module);
      VkPipelineShaderStageCreateInfo stage{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
      stage.stage = ToVkStage(s.type);
      stage.module = module;
      stage.pName = s.entry.c_str();
      stages.push_back(stage);
    }
    // Vertex input: offsets and strides filled in where the layout leaves them.
    std::vector<uint32_t> slot_end(32, 0);
    std::vector<uint32_t> slot_stride(32, 0);
    std::vector<bool> slot_instance(32, false);
    for (const LayoutElement& e : g.input_layout) {
      if (e.buffer_slot >= 32) continue;
      const uint32_t size = ValueSize(e.value_type) * e.num_components;
      // An offset of all ones means right after what the slot holds so far. With three floats and
      // then four bytes, both left open, the offsets are 0 and 12 and the slot ends at 16, which
      // is also its stride if none is given.
      const uint32_t offset =
          e.relative_offset == 0xFFFFFFFFu ? slot_end[e.buffer_slot] : e.relative_offset;
      // Taking the maximum keeps the end at the furthest byte when elements are listed out of
      // offset order.
      slot_end[e.buffer_slot] = std::max(slot_end[e.buffer_slot], offset + size);
      // Stride and step rate belong to the slot, not the element: the last explicit stride wins,
      // and so does the last element's per_instance. Elements of one slot should therefore agree.
      if (e.stride != 0xFFFFFFFFu) slot_stride[e.buffer_slot] = e.stride;
      slot_instance[e.buffer_slot] = e.per_instance;
      // This comes after the slot bookkeeping on purpose. An element the shader ignores still
      // takes up room in the vertex, so the offsets and stride of the others must count it.
      if (std::find(job.vertex_inputs.begin(), job.vertex_inputs.end(), e.input_index) ==
          job.vertex_inputs.end()) {
        continue;  // the shader does not read it
      }
      VkVertexInputAttributeDescription a{};
      a.location = e.input_index;
      a.binding = e.buffer_slot;
      a.format = VertexFormat(e.value_type, e.num_components, e.is_normalized);
      a.offset = offset;
      attributes.push_back(a);
    }
    for (uint32_t slot = 0; slot < 32; ++slot) {
      // A zero end means that no element took room in this slot. A slot whose elements are all
      // unread still gets a binding, though no attribute refers to it.
      if (!slot_end[slot]) continue;
      VkVertexInputBindingDescription b{};
      b.binding = slot;
      b.stride = slot_stride[slot] ? slot_stride[slot] : slot_end[slot];
      b.inputRate =
          slot_instance[slot] ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX;
      bindings.push_back(b);
    }
    // Counts and data pointers are taken only now that both vectors are complete, since a later
    // push_back could move their storage and leave these pointers dangling.
    vertex.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
    vertex.pVertexBindingDescriptions = bindings.data();
    vertex.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vertex.pVertexAttributeDescriptions = attributes.data();
    assembly.topology = ToVkTopology(g.topology);
    // Strips restart at the all-ones index, as their indices are written.
    assembly.primitiveRestartEnable = g.topology == PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP ||
                                      g.topology == PRIMITIVE_TOPOLOGY_LINE_STRIP;
    // Vulkan wants at least one viewport and as many scissors as viewports. The rectangles
    // themselves are dynamic, so only the counts are given.
    viewport.viewportCount = std::max<uint32_t>(1, g.num_viewports);
    viewport.scissorCount = viewport.viewportCount;
    const RasterizerStateDesc& r = g.rasterizer;
    // Wireframe needs a device feature. Without it the pipeline draws filled instead of failing.
    raster.polygonMode = r.fill_mode == FILL_MODE_WIREFRAME &&
                                 core->info.features.wireframe_fill == DEVICE_FEATURE_STATE_ENABLED
                             ? VK_POLYGON_MODE_LINE
                             : VK_POLYGON_MODE_FILL;
    raster.cullMode = r.cull_mode == CULL_MODE_FRONT  ? VK_CULL_MODE_FRONT_BIT
                      : r.cull_mode == CULL_MODE_BACK ? VK_CULL_MODE_BACK_BIT
                                                      : VK_CULL_MODE_NONE;
    raster.frontFace =
        r.front_counter_clockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
    // Turning depth clipping off is expressed as depth clamping, which is also a device feature.
    // Where the device lacks it, clamping stays off and primitives are still clipped in depth.
    raster.depthClampEnable =
        !r.depth_clip_enable && core->info.features.depth_clamp == DEVICE_FEATURE_STATE_ENABLED;
    raster.depthBiasEnable = r.depth_bias != 0 || r.slope_scaled_depth_bias != 0.0f;
    raster.depthBiasConstantFactor = static_cast<float>(r.depth_bias);
    raster.depthBiasClamp = core->info.features.depth_bias_clamp == DEVICE_FEATURE_STATE_ENABLED
                                ? r.depth_bias_clamp
                                : 0;
    raster.depthBiasSlopeFactor = r.slope_scaled_depth_bias;
    raster.lineWidth = 1.0f;
    multisample.rasterizationSamples =
        static_cast<VkSampleCountFlagBits>(std::max<uint32_t>(1, g.sample.count));
    sample_mask = g.sample_mask;
    multisample.pSampleMask = &sample_mask;
    multisample.alphaToCoverageEnable = g.blend.alpha_to_coverage_enable;
    const bool has_depth = g.dsv_format != TEX_FORMAT_UNKNOWN;
    const DepthStencilStateDesc& ds = g.depth_stencil;
    depth.depthTestEnable = has_depth && ds.depth_enable;
    // A read-only depth view turns writes off whatever the depth-stencil state says. With no depth
    // format, both test and write are off.
    depth.depthWriteEnable =
        has_depth && ds.depth_enable && ds.depth_write_enable && !g.read_only_dsv;
    depth.depthCompareOp = ToVkCompare(ds.depth_func);
    const VkFormat depth_format = has_depth ? AttachmentFormat(g.dsv_format) : VK_FORMAT_UNDEFINED;
    const bool has_stencil =
        depth_format == VK_FORMAT_D24_UNORM_S8_UINT || depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT;
    depth.stencilTestEnable = has_stencil && ds.stencil_enable;
    depth.front = ToVkStencilState(ds.front_face, ds);
    depth.back = ToVkStencilState(ds.back_face, ds);
    depth.maxDepthBounds = 1.0f;
    for (uint32_t i = 0; i < g.num_render_targets && i < 8; ++i) {
      // Unless blending is independent, the first target's settings apply to all targets. With
      // three targets and independent blending off, entry 0 is read three times.
      const RenderTargetBlendDesc& b =
          g.blend.render_targets[g.blend.independent_blend_enable ? i : 0];
      VkPipelineColorBlendAttachmentState t{};
      t.blendEnable = b.blend_enable;
      t.srcColorBlendFactor = ToVkBlend(b.src_blend);
      t.dstColorBlendFactor = ToVkBlend(b.dest_blend);
      t.colorBlendOp = ToVkBlendOp(b.blend_op);
      t.srcAlphaBlendFactor = ToVkBlend(b.src_blend_alpha);
      t.dstAlphaBlendFactor = ToVkBlend(b.dest_blend_alpha);
      t.alphaBlendOp = ToVkBlendOp(b.blend_op_alpha);
      // Keeps the four channel bits, red, green, blue and alpha, since Vulkan defines no others
      // for this mask.
      t.colorWriteMask = b.render_target_write_mask & 0xF;
      blend_targets.push_back(t);
      color_formats.push_back(AttachmentFormat(g.rtv_formats[i]));
    }
    blend.attachmentCount = static_cast<uint32_t>(blend_targets.size());
    blend.pAttachments = blend_targets.data();
    dynamic.dynamicStateCount = 4;
    dynamic.pDynamicStates = dynamic_states;
    rendering.colorAttachmentCount = static_cast<uint32_t>(color_formats.size());
    rendering.pColorAttachmentFormats = color_formats.data();
    // The attachment formats given here take the place of a render pass, so drawing must begin
    // with dynamic rendering that uses the same formats.
    rendering.depthAttachmentFormat = depth_format;
    rendering.stencilAttachmentFormat = has_stencil ? depth_format : VK_FORMAT_UNDEFINED;
    return true;
  }

  // Fill must have succeeded first. It stores addresses inside this object, so later changes to
  // the records, such as extending rendering.pNext, still reach the driver.
  void FillInfo(VkGraphicsPipelineCreateInfo* info, VkPipelineLayout layout) {
    info->pNext = &rendering;
    info->stageCount = static_cast<uint32_t>(stages.size());
    info->pStages = stages.data();
    info->pVertexInputState = &vertex;
    info->pInputAssemblyState = &assembly;
    info->pViewportState = &viewport;
    info->pRasterizationState = &raster;
    info->pMultisampleState = &multisample;
    info->pDepthStencilState = &depth;
    info->pColorBlendState = &blend;
    info->pDynamicState = &dynamic;
    info->layout = layout;
  }
};

// Makes the complete pipeline in one driver call. Compute takes the first stage as its only
// shader, and graphics goes through GraphicsState. The caller owns the handle returned.
VkPipeline CompileJob::Compile(std::string* error) {
  auto& vk = core->vk;
  VkPipelineCreationFeedback feedback{};
  VkPipelineCreationFeedbackCreateInfo feedback_info{
      VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO};
  feedback_info.pPipelineCreationFeedback = &feedback;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkResult result;
  if (type == PIPELINE_TYPE_COMPUTE) {
    VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    module_info.codeSize = stages[0].words.size() * 4;
    module_info.pCode = stages[0].words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (vk.vkCreateShaderModule(core->device, &module_info, nullptr, &module) != VK_SUCCESS) {
      *error = "cannot create the shader module";
      return VK_NULL_HANDLE;
    }
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.pNext = &feedback_info;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = stages[0].entry.c_str();
    info.layout = layout->pipeline_layout;
    result = vk.vkCreateComputePipelines(core->device, cache, 1, &info, nullptr, &pipeline);
    // The module is released whether or not the pipeline was made, as Vulkan needs it only during
    // the call.
    vk.vkDestroyShaderModule(core->device, module, nullptr);
  } else {
    GraphicsState state;
    if (!state.Fill(*this, error)) return VK_NULL_HANDLE;
    feedback_info.pNext = &state.rendering;
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    state.FillInfo(&info, layout->pipeline_layout);
    // FillInfo has just pointed pNext at the rendering record, and this replaces it. The formats
    // still arrive because feedback_info was chained to the rendering record above: info,
    // feedback, rendering. Swapping these two statements would drop the feedback.
    info.pNext = &feedback_info;
    result = vk.vkCreateGraphicsPipelines(core->device, cache, 1, &info, nullptr, &pipeline);
  }
  if (result != VK_SUCCESS) {
    *error = "the driver could not compile it (" + std::to_string(result) + ")";
    return VK_NULL_HANDLE;
  }
  // The hit flag means something only when the driver marks its feedback valid. A driver that
  // reports nothing is counted as having compiled.
  const bool hit =
      (feedback.flags & VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT) &&
      (feedback.flags & VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT);
  (hit ? core->from_cache : core->compiled)++;
  return pipeline;
}

// Returns the part stored under the hash, or makes and stores it. The table in the core keeps the
// handles and other pipelines share them, so callers must not destroy what they get. The hash must
// cover whatever state shapes this part, or a pipeline could be given another's part.
VkPipeline CompileJob::CreateLibrary(VkGraphicsPipelineLibraryFlagsEXT part, uint64_t hash) {
  {
    // The lock covers just the lookup and is released before the driver call, so that slow part
    // creation does not hold up other threads.
    std::lock_guard lock(core->parts_mutex);
    auto found = core->parts.find(hash);
    if (found != core->parts.end()) {
      core->parts_reused++;
      return found->second;
    }
  }
  GraphicsState state;
  std::string error;
  if (!state.Fill(*this, &error)) return VK_NULL_HANDLE;
  VkGraphicsPipelineLibraryCreateInfoEXT library{
      VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT};
  library.flags = part;
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  state.FillInfo(&info, layout->pipeline_layout);
  // Extends the chain at its end: info leads to rendering, and rendering to the library record
  // that says which part this is.
  state.rendering.pNext = &library;
  info.flags = VK_PIPELINE_CREATE_LIBRARY_BIT_KHR;
  // Each part carries only its own state.
  std::vector<VkPipelineShaderStageCreateInfo> stage_list;
  // The vertex shader goes to the pre-rasterization part and any other stage to the fragment part.
  // The vertex input and fragment output parts match neither test and get no stages.
  for (const VkPipelineShaderStageCreateInfo& s : state.stages) {
    const bool vertex_stage = s.stage == VK_SHADER_STAGE_VERTEX_BIT;
    if ((part == VK_GRAPHICS_PIPELINE_LIBRARY_PRE_RASTERIZATION_SHADERS_BIT_EXT && vertex_stage) ||
        (part == VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_SHADER_BIT_EXT && !vertex_stage)) {
      stage_list.push_back(s);
    }
  }
  info.stageCount = static_cast<uint32_t>(stage_list.size());
  info.pStages = stage_list.data();
  // State a part does not include is ignored by the driver, so every pointer stays set.
  // Attachment formats belong to the fragment parts only (the vertex stage part names none,
  // which also keeps older validation layers from asking it for blend state).
  if (part == VK_GRAPHICS_PIPELINE_LIBRARY_PRE_RASTERIZATION_SHADERS_BIT_EXT ||
      part == VK_GRAPHICS_PIPELINE_LIBRARY_VERTEX_INPUT_INTERFACE_BIT_EXT) {
    state.rendering.colorAttachmentCount = 0;
    state.rendering.depthAttachmentFormat = VK_FORMAT_UNDEFINED;
    state.rendering.stencilAttachmentFormat = VK_FORMAT_UNDEFINED;
  }
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (core->vk.vkCreateGraphicsPipelines(core->device, cache, 1, &info, nullptr, &pipeline) !=
      VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  std::lock_guard lock(core->parts_mutex);
  // Another thread may have stored the same part since the lookup. The first one stored wins, and
  // the newcomer is destroyed at once because nothing else has seen it yet.
  auto [it, inserted] = core->parts.emplace(hash, pipeline);
  if (!inserted) {
    core->vk.vkDestroyPipeline(core->device, pipeline, nullptr);
    core->parts_reused++;
    return it->second;
  }
  core->parts_made++;
  return pipeline;
}

// Builds a usable pipeline quickly from four parts, so drawing need not wait for the whole
// compilation that follows. It sets no flag asking for link-time optimization. The caller owns the
// linked pipeline but not its parts.
VkPipeline CompileJob::Link() {
  // Parts are shared by the hash of what each is made of.
  const GraphicsPipelineDesc& g = graphics;
  // The different seeds, 11 to 14, keep the four kinds of part apart in their common table, even
  // where the hashed bytes are alike. The topology and the locations the shader reads belong here
  // because Fill derives the assembly state and attributes from them.
  uint64_t vi = Hash(&g.topology, sizeof(g.topology), 11);
  for (const LayoutElement& e : g.input_layout) vi = Hash(&e, sizeof(e), vi);
  for (uint32_t loc : vertex_inputs) vi = Hash(&loc, sizeof(loc), vi);
  uint64_t pre = Hash(&g.rasterizer, sizeof(g.rasterizer), 12);
  pre = Hash(&g.num_viewports, 1, pre);
  uint64_t frag = Hash(&g.depth_stencil, sizeof(g.depth_stencil), 13);
  frag = Hash(&g.dsv_format, sizeof(g.dsv_format), frag);
  frag = Hash(&g.sample, sizeof(g.sample), frag);
  for (const Stage& s : stages) {
    if (s.type == SHADER_TYPE_VERTEX) {
      pre = Hash(s.words.data(), s.words.size() * 4, pre);
    } else {
      frag = Hash(s.words.data(), s.words.size() * 4, frag);
    }
  }
  // Shaders are compiled against a pipeline layout, so the two shader parts are shared only under
  // the same one. The vertex input and output keys leave it out and can match across layouts.
  const uint64_t layout_id = reinterpret_cast<uintptr_t>(layout->pipeline_layout);
  pre = Hash(&layout_id, sizeof(layout_id), pre);
  frag = Hash(&layout_id, sizeof(layout_id), frag);
  uint64_t out = Hash(&g.blend, sizeof(g.blend), 14);
  out = Hash(g.rtv_formats.data(), sizeof(g.rtv_formats), out);
  out = Hash(&g.num_render_targets, 1, out);
  out = Hash(&g.dsv_format, sizeof(g.dsv_format), out);
  out = Hash(&g.sample, sizeof(g.sample), out);
  out = Hash(&g.sample_mask, sizeof(g.sample_mask), out);

  VkPipeline libraries[4] = {
      CreateLibrary(VK_GRAPHICS_PIPELINE_LIBRARY_VERTEX_INPUT_INTERFACE_BIT_EXT, vi),
      CreateLibrary(VK_GRAPHICS_PIPELINE_LIBRARY_PRE_RASTERIZATION_SHADERS_BIT_EXT, pre),
      CreateLibrary(VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_SHADER_BIT_EXT, frag),
      CreateLibrary(VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_OUTPUT_INTERFACE_BIT_EXT, out)};
  // All four parts have been tried by now. If one is missing there is nothing to link, but those
  // that were made stay in the table for later pipelines.
  for (VkPipeline l : libraries) {
    if (!l) return VK_NULL_HANDLE;
  }
  VkPipelineLibraryCreateInfoKHR link{VK_STRUCTURE_TYPE_PIPELINE_LIBRARY_CREATE_INFO_KHR};
  link.libraryCount = 4;
  link.pLibraries = libraries;
  // All state comes from the parts; the state records are repeated for validation layers
  // that look for them, and ignored by the driver.
  GraphicsState state;
  std::string error;
  if (!state.Fill(*this, &error)) return VK_NULL_HANDLE;
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  state.FillInfo(&info, layout->pipeline_layout);
  state.rendering.pNext = &link;
  // The shaders are already inside the parts, so the stages that FillInfo set are removed again.
  info.stageCount = 0;
  info.pStages = nullptr;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (core->vk.vkCreateGraphicsPipelines(core->device, cache, 1, &info, nullptr, &pipeline) !=
      VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  core->pipelines_linked++;
  return pipeline;
}

// ---- CreatePipelineState ------------------------------------------------------------------

namespace {

// Pairs a shader with the stage it was passed for. The pointer owns nothing and is used only
// during CreatePipelineState.
struct StageShader {
  ShaderType type;
  Shader* shader;
};

}  // namespace

// Works in order: check the shaders, settle the layout, patch a copy of each shader to match it,
// set up static variables, then compile. Any error before compilation returns null. After that, a
// failure returns null only if compilation ran on this thread; otherwise it shows in the
// pipeline's status.
std::shared_ptr<PipelineState> RenderDevice::CreatePipelineState(
    const PipelineStateCreateInfo& ci) {
  const std::string& name = ci.name;
  std::vector<StageShader> shaders;
  if (ci.type == PIPELINE_TYPE_COMPUTE) {
    if (!ci.cs) {
      core_->Error("pipeline \"" + name + "\": a compute pipeline needs a compute shader");
      return nullptr;
    }
    shaders.push_back({SHADER_TYPE_COMPUTE, ci.cs});
  } else {
    if (!ci.vs) {
      core_->Error("pipeline \"" + name + "\": a graphics pipeline needs a vertex shader");
      return nullptr;
    }
    shaders.push_back({SHADER_TYPE_VERTEX, ci.vs});
    if (ci.ps) shaders.push_back({SHADER_TYPE_PIXEL, ci.ps});
  }
  for (const StageShader& s : shaders) {
    if (s.shader->GetType() != s.type) {
      core_->Error("pipeline \"" + name + "\": shader \"" + s.shader->name() +
                   "\" is of the wrong stage");
      return nullptr;
    }
  }
  auto pso = std::make_shared<PipelineState>(core_, name, ci.type);
  pso->graphics_ = ci.graphics;

  // The layout: the signature's, or one made from the shaders' resources.
  std::shared_ptr<Layout> layout;
  // Pipelines made with one signature share its layout object. Without one, the pipeline gets a
  // layout of its own, and resource_layout decides the variable types.
  if (ci.signature) {
    layout = ci.signature->GetLayout();
    pso->signature_ = ci.signature;
  } else {
    layout = std::make_shared<Layout>(core_);
    const PipelineResourceLayoutDesc& rl = ci.resource_layout;
    // The first entry whose stages and exact name match wins, so put a specific entry before a
    // broader one of the same name. Names without an entry take the default type.
    auto var_type = [&](uint32_t stage, const std::string& n) {
      for (const ShaderResourceVariableDesc& v : rl.variables) {
        if ((v.shader_stages & stage) && v.name == n) return v.type;
      }
      return rl.default_variable_type;
    };
    for (const StageShader& s : shaders) {
      const spirv::Reflection& refl = s.shader->reflected_->reflection;
      const ShaderCreateInfo& info = s.shader->GetCreateInfo();
      // Resources are added per stage and not merged: a buffer used by both the vertex and the
      // pixel shader becomes two entries of the same name, each with its own variable.
      for (const spirv::Resource& r : refl.resources) {
        LayoutResource lr;
        lr.desc.shader_stages = s.type;
        lr.desc.name = r.name;
        lr.desc.array_size = std::max(1u, r.array_size);
        lr.desc.resource_type = r.type;
        lr.desc.var_type = var_type(s.type, r.name);
        // A separate sampler that serves a texture takes the texture's variable type.
        const std::string& suffix = info.combined_sampler_suffix;
        // The name must be longer than the suffix, so that something is left to look up. With the
        // suffix "_sampler", the sampler "albedo_sampler" takes the variable type set for
        // "albedo".
        if (r.descriptor == spirv::Descriptor::kSampler && info.use_combined_texture_samplers &&
            r.name.size() > suffix.size() &&
            r.name.compare(r.name.size() - suffix.size(), suffix.size(), suffix) == 0) {
          lr.desc.var_type = var_type(s.type, r.name.substr(0, r.name.size() - suffix.size()));
        }
        lr.vk_type = ToVkDescriptor(r.descriptor);
        if (lr.vk_type == VK_DESCRIPTOR_TYPE_MAX_ENUM) {
          core_->Error("pipeline \"" + name + "\": resource \"" + r.name +
                       "\" is a texel buffer, which the layer does not offer");
          return nullptr;
        }
        lr.combined = r.descriptor == spirv::Descriptor::kCombinedImageSampler;
        lr.stand_in = StandIn(r);
        // An immutable sampler may be named by the resource itself or by the texture it serves, so
        // "albedo" also matches "albedo_sampler". It applies only to resources that contain a
        // sampler, and if several entries match, the last one is used.
        for (const ImmutableSamplerDesc& im : rl.immutable_samplers) {
          const bool name_match =
              im.sampler_or_texture_name == r.name || im.sampler_or_texture_name + suffix == r.name;
          if ((im.shader_stages & s.type) && name_match &&
              (lr.combined || r.descriptor == spirv::Descriptor::kSampler)) {
            lr.immutable_sampler = CreateSampler(im.desc);
          }
        }
        layout->resources.push_back(std::move(lr));
      }
      if (refl.has_push_constants) {
        LayoutResource lr;
        lr.desc.shader_stages = s.type;
        lr.desc.name = refl.push_constant_name;
        // Inline constants are counted in 32-bit values, rounded up: a block of 68 bytes gives 17,
        // and one of 70 bytes gives 18.
        lr.desc.array_size = (refl.push_constant_size + 3) / 4;
        lr.desc.resource_type = SHADER_RESOURCE_TYPE_CONSTANT_BUFFER;
        lr.desc.var_type = var_type(s.type, refl.push_constant_name);
        lr.desc.flags = PIPELINE_RESOURCE_FLAG_INLINE_CONSTANTS;
        lr.inline_constants = true;
        layout->resources.push_back(std::move(lr));
      }
    }
    // A listed variable that no shader uses brings a warning and not a failure. One match in any
    // of its stages is enough.
    if (!(ci.flags & PSO_CREATE_FLAG_IGNORE_MISSING_VARIABLES)) {
      for (const ShaderResourceVariableDesc& v : rl.variables) {
        bool found = false;
        for (const LayoutResource& r : layout->resources) {
          found |= (r.desc.shader_stages & v.shader_stages) && r.desc.name == v.name;
        }
        if (!found) {
          core_->Warning("pipeline \"" + name + "\": no shader resource \"" + v.name + "\"");
        }
      }
    }
    if (!layout->Build("pipeline \"" + name + "\"")) return nullptr;
  }
  pso->layout_ = layout;
  pso->used_.assign(layout->resources.size(), 0);
  // 16 is what StandIn gives for dimension 1, not arrayed, kind 0. It remains for layout resources
  // that these shaders do not use, as the loop below overwrites the rest.
  pso->stand_in_.assign(layout->resources.size(), 16);

  // The shaders with their bindings renumbered into the layout.
  auto job = std::make_shared<CompileJob>();
  job->core = core_;
  job->name = name;
  job->type = ci.type;
  job->graphics = ci.graphics;
  job->layout = layout;
  if (ci.cache) {
    job->cache = ci.cache->GetVkPipelineCache();
    job->cache_ref = ci.cache->Keep();
  }
  for (const StageShader& s : shaders) {
    const spirv::Reflection& refl = s.shader->reflected_->reflection;
    // The words are copied because they are patched below. The Shader keeps its original code and
    // can serve other pipelines whose layouts number the bindings differently.
    CompileJob::Stage stage{s.type, s.shader->GetCreateInfo().spirv,
                            s.shader->GetCreateInfo().entry_point};
    for (const spirv::Resource& r : refl.resources) {
      // Resources are matched by stage and name, never by the numbers in the shader. This matters
      // most with a signature, which was made independently of these shaders.
      const int index = layout->Find(s.type, r.name);
      if (index < 0) {
        core_->Error("pipeline \"" + name + "\": the signature has no resource \"" + r.name +
                     "\" for the " + s.shader->name() + " shader");
        return nullptr;
      }
      const LayoutResource& lr = layout->resources[index];
      // The descriptor type compiled into the pipeline must equal the one in the set layout. A
      // combined image sampler, for instance, cannot stand where the signature declares a separate
      // texture.
      if (lr.vk_type != ToVkDescriptor(r.descriptor) || lr.inline_constants) {
        core_->Error("pipeline \"" + name + "\": resource \"" + r.name +
                     "\" is of another kind in the shader than in the layout");
        return nullptr;
      }
      // The shader may use fewer elements than the layout has, but not more. A layout count of
      // zero is treated as one.
      if (r.array_size > std::max(1u, lr.desc.array_size)) {
        core_->Error("pipeline \"" + name + "\": resource \"" + r.name +
                     "\" has more elements in the shader than in the layout");
        return nullptr;
      }
      // set_word and binding_word are positions in the SPIR-V, so renumbering just overwrites two
      // words and moves nothing. All resources end up in set 0, at the binding the layout chose.
      stage.words[r.set_word] = 0;
      stage.words[r.binding_word] = lr.binding;
      pso->used_[index] = 1;
      pso->stand_in_[index] = StandIn(r);
    }
    if (refl.has_push_constants) {
      // Unlike the resources above, a push constant block missing from the layout is not an error
      // here; it is only not marked as used.
      const int index = layout->Find(s.type, refl.push_constant_name);
      if (index >= 0) pso->used_[index] = 1;
    }
    if (s.type == SHADER_TYPE_VERTEX) job->vertex_inputs = refl.input_locations;
    job->stages.push_back(std::move(stage));
  }
  if (!ci.signature) {
    // The cache has to exist before the variables, which keep raw pointers to it and to the
    // layout. The pipeline owns the one and shares the other, so both last as long as its
    // variables.
    pso->statics_ = std::make_unique<ResourceCache>(*layout);
    // Static variables of the pipeline's own layout.
    std::vector<ShaderResourceVariable> vars;
    for (uint32_t i = 0; i < layout->resources.size(); ++i) {
      if (layout->resources[i].desc.var_type != SHADER_RESOURCE_VARIABLE_TYPE_STATIC) continue;
      // A separate sampler fixed in the layout leaves nothing to set, so it gets no variable. A
      // combined image sampler with a fixed sampler still needs its texture and keeps one.
      if (layout->resources[i].vk_type == VK_DESCRIPTOR_TYPE_SAMPLER &&
          layout->resources[i].immutable_sampler) {
        continue;
      }
      const uint32_t stage = layout->resources[i].desc.shader_stages;
      // The index is the resource's position in the list for its own stage, not in the whole
      // layout, so numbering starts again for each stage.
      const std::vector<uint32_t> of_stage = layout->VariablesOf(stage, true);
      const uint32_t index =
          static_cast<uint32_t>(std::find(of_stage.begin(), of_stage.end(), i) - of_stage.begin());
      vars.emplace_back(pso->statics_.get(), layout.get(), i, index);
    }
    pso->static_variables_ = std::move(vars);
  }

  const bool async = (ci.flags & PSO_CREATE_FLAG_ASYNCHRONOUS) &&
                     core_->info.features.async_shader_compilation == DEVICE_FEATURE_STATE_ENABLED;
  // Linking needs a signature as well as the flag and device support. Pipelines of one signature
  // have the same pipeline layout, which is part of the shader parts' keys, so they can share
  // those parts.
  const bool link = (ci.flags & PSO_CREATE_FLAG_LINK_FROM_PARTS) &&
                    ci.type == PIPELINE_TYPE_GRAPHICS && ci.signature &&
                    core_->info.graphics_pipeline_library;
  // Runs on this thread or on a compile thread. It captures nothing and takes shared pointers, so
  // the pipeline and the job stay alive until it ends, even if the caller has dropped the
  // pipeline.
  auto finish = [](std::shared_ptr<PipelineState> p, std::shared_ptr<CompileJob> j) {
    std::string error;
    VkPipeline whole = VK_NULL_HANDLE;
    if (j->Validate(&error)) whole = j->Compile(&error);
    if (!whole) {
      j->core->compile_failed++;
      j->core->Error("pipeline \"" + j->name + "\" failed: " + error);
      p->status_ = PIPELINE_STATE_STATUS_FAILED;
      return;
    }
    // The handle is stored before the status, so a thread that sees READY also finds the whole
    // pipeline. The linked one is not destroyed here, since commands may still be using it.
    p->whole_ = whole;
    if (p->linked_.load()) j->core->pipelines_replaced++;
    p->status_ = PIPELINE_STATE_STATUS_READY;
  };
  // Must come before the job is posted: set later, it could overwrite the READY or FAILED that a
  // fast compile thread has already stored.
  pso->status_ = PIPELINE_STATE_STATUS_COMPILING;
  if (link) {
    std::string error;
    // Parts are only made from valid modules; a bad one fails the pipeline instead.
    if (job->Validate(&error)) {
      pso->linked_ = job->Link();
      if (!pso->linked_.load()) core_->pipelines_made_whole++;
    }
  } else if (ci.flags & PSO_CREATE_FLAG_LINK_FROM_PARTS) {
    // Counts pipelines that asked for linking but could not have it, such as compute pipelines or
    // those without a signature.
    core_->pipelines_made_whole++;
  }
  // A linked pipeline can already be drawn with, so its whole compilation goes to the compile
  // threads even when the caller did not ask for asynchronous creation.
  if (async || pso->linked_.load()) {
    core_->compile_threads->Post([pso, job, finish] { finish(pso, job); });
    return pso;
  }
  finish(pso, job);
  if (pso->status_ == PIPELINE_STATE_STATUS_FAILED) return nullptr;
  return pso;
}

// ---- PipelineStateCache -------------------------------------------------------------------

namespace {

// Blob: "LKPC", version, the device's pipeline-cache UUID, then the Vulkan cache data.
constexpr char kCacheMagic[4] = {'L', 'K', 'P', 'C'};
constexpr uint32_t kCacheVersion = 1;
// The header takes 24 bytes: the magic at 0, the version at 4, the UUID at 8 and the Vulkan data
// from 24. GetData and CreatePipelineStateCache both use these offsets, so a change to them needs
// a new version number.
constexpr size_t kCacheHeader = 4 + 4 + 16;

}  // namespace

PipelineStateCache::PipelineStateCache(std::shared_ptr<DeviceCore> core, std::string name,
                                       VkPipelineCache cache)
    : DeviceObject(ObjectKind::kPipelineStateCache, std::move(core), std::move(name)),
      cache_(cache) {}

PipelineStateCache::~PipelineStateCache() {
  // The lambda takes the core pointer and the handle by value and not this object, whose members
  // are gone once the destructor returns.
  DeviceCore* core = core_.get();
  VkPipelineCache cache = cache_;
  core_->Defer([core, cache] { core->vk.vkDestroyPipelineCache(core->device, cache, nullptr); });
}

// Asks for the size, then fetches the data behind space left for the header. On false, the blob
// may already have been resized and holds nothing usable.
bool PipelineStateCache::GetData(std::vector<uint8_t>* blob) const {
  size_t size = 0;
  if (core_->vk.vkGetPipelineCacheData(core_->device, cache_, &size, nullptr) != VK_SUCCESS) {
    return false;
  }
  // The cache may grow between the two calls while other threads create pipelines.
  for (int attempt = 0; attempt < 4; ++attempt) {
    blob->assign(kCacheHeader + size, 0);
    const VkResult result =
        core_->vk.vkGetPipelineCacheData(core_->device, cache_, &size, blob->data() + kCacheHeader);
    if (result == VK_SUCCESS) {
      // The driver may write less than was asked for, and size now holds what it wrote, so the
      // unused tail is cut off.
      blob->resize(kCacheHeader + size);
      std::memcpy(blob->data(), kCacheMagic, 4);
      std::memcpy(blob->data() + 4, &kCacheVersion, 4);
      std::memcpy(blob->data() + 8, core_->properties.pipelineCacheUUID, 16);
      return true;
    }
    // Only VK_INCOMPLETE, meaning the buffer was too small, is worth another try. It leaves size
    // at the amount written, so the full size has to be asked for again first.
    if (result != VK_INCOMPLETE) return false;
    core_->vk.vkGetPipelineCacheData(core_->device, cache_, &size, nullptr);
  }
  return false;
}

// A blob that cannot be used never fails the call: the cache starts empty and fills as pipelines
// are created. Null is returned only when the driver cannot make even an empty cache.
std::shared_ptr<PipelineStateCache> RenderDevice::CreatePipelineStateCache(
    const PipelineStateCacheDesc& desc) {
  VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  const std::vector<uint8_t>& blob = desc.initial_data;
  if (!blob.empty()) {
    uint32_t version = 0;
    // The version is read only when a full header is there. For a shorter blob it stays 0, and the
    // size test below rejects the blob anyway.
    if (blob.size() >= kCacheHeader) std::memcpy(&version, blob.data() + 4, 4);
    if (blob.size() < kCacheHeader || std::memcmp(blob.data(), kCacheMagic, 4) != 0 ||
        version != kCacheVersion) {
      core_->Warning("pipeline cache \"" + desc.name +
                     "\": the data is not a cache blob; empty cache");
    } else if (std::memcmp(blob.data() + 8, core_->properties.pipelineCacheUUID, 16) != 0) {
      core_->Info("pipeline cache \"" + desc.name + "\": made by another driver; empty cache");
    } else {
      info.initialDataSize = blob.size() - kCacheHeader;
      info.pInitialData = blob.data() + kCacheHeader;
    }
  }
  VkPipelineCache cache = VK_NULL_HANDLE;
  VkResult result = core_->vk.vkCreatePipelineCache(core_->device, &info, nullptr, &cache);
  // The header can match while the driver still rejects the data behind it, so creation is tried
  // once more without data. With no data in the first attempt, a second would change nothing and
  // is skipped.
  if (result != VK_SUCCESS && info.initialDataSize) {
    core_->Warning("pipeline cache \"" + desc.name +
                   "\": the driver refused the data; empty cache");
    info.initialDataSize = 0;
    info.pInitialData = nullptr;
    result = core_->vk.vkCreatePipelineCache(core_->device, &info, nullptr, &cache);
  }
  if (result != VK_SUCCESS) {
    core_->Error("cannot create the pipeline cache \"" + desc.name + "\"");
    return nullptr;
  }
  return std::make_shared<PipelineStateCache>(core_, desc.name, cache);
}

}  // namespace gfx
