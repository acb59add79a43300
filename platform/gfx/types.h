// Value types of the graphics layer: the enumerations and description records that the
// renderer fills. The layer stands in for Diligent Core's Vulkan engine; the numbers of the
// enumerations that the renderer stores in its pipeline files (topology, cull, fill,
// comparison, stencil and blend values, texture formats, shader types) are fixed and must
// never be renumbered.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace gfx {

// Texture formats, numbered as the renderer stores them (45 is D24_UNORM_S8_UINT, 20 is
// D32_FLOAT_S8X24_UINT); the order follows the common DXGI-style numbering.
enum TextureFormat : uint16_t {
  TEX_FORMAT_UNKNOWN = 0,
  TEX_FORMAT_RGBA32_TYPELESS = 1,
  TEX_FORMAT_RGBA32_FLOAT = 2,
  TEX_FORMAT_RGBA32_UINT = 3,
  TEX_FORMAT_RGBA32_SINT = 4,
  TEX_FORMAT_RGB32_TYPELESS = 5,
  TEX_FORMAT_RGB32_FLOAT = 6,
  TEX_FORMAT_RGB32_UINT = 7,
  TEX_FORMAT_RGB32_SINT = 8,
  TEX_FORMAT_RGBA16_TYPELESS = 9,
  TEX_FORMAT_RGBA16_FLOAT = 10,
  TEX_FORMAT_RGBA16_UNORM = 11,
  TEX_FORMAT_RGBA16_UINT = 12,
  TEX_FORMAT_RGBA16_SNORM = 13,
  TEX_FORMAT_RGBA16_SINT = 14,
  TEX_FORMAT_RG32_TYPELESS = 15,
  TEX_FORMAT_RG32_FLOAT = 16,
  TEX_FORMAT_RG32_UINT = 17,
  TEX_FORMAT_RG32_SINT = 18,
  TEX_FORMAT_R32G8X24_TYPELESS = 19,
  TEX_FORMAT_D32_FLOAT_S8X24_UINT = 20,
  TEX_FORMAT_R32_FLOAT_X8X24_TYPELESS = 21,
  TEX_FORMAT_X32_TYPELESS_G8X24_UINT = 22,
  TEX_FORMAT_RGB10A2_TYPELESS = 23,
  TEX_FORMAT_RGB10A2_UNORM = 24,
  TEX_FORMAT_RGB10A2_UINT = 25,
  TEX_FORMAT_R11G11B10_FLOAT = 26,
  TEX_FORMAT_RGBA8_TYPELESS = 27,
  TEX_FORMAT_RGBA8_UNORM = 28,
  TEX_FORMAT_RGBA8_UNORM_SRGB = 29,
  TEX_FORMAT_RGBA8_UINT = 30,
  TEX_FORMAT_RGBA8_SNORM = 31,
  TEX_FORMAT_RGBA8_SINT = 32,
  TEX_FORMAT_RG16_TYPELESS = 33,
  TEX_FORMAT_RG16_FLOAT = 34,
  TEX_FORMAT_RG16_UNORM = 35,
  TEX_FORMAT_RG16_UINT = 36,
  TEX_FORMAT_RG16_SNORM = 37,
  TEX_FORMAT_RG16_SINT = 38,
  TEX_FORMAT_R32_TYPELESS = 39,
  TEX_FORMAT_D32_FLOAT = 40,
  TEX_FORMAT_R32_FLOAT = 41,
  TEX_FORMAT_R32_UINT = 42,
  TEX_FORMAT_R32_SINT = 43,
  TEX_FORMAT_R24G8_TYPELESS = 44,
  TEX_FORMAT_D24_UNORM_S8_UINT = 45,
  TEX_FORMAT_R24_UNORM_X8_TYPELESS = 46,
  TEX_FORMAT_X24_TYPELESS_G8_UINT = 47,
  TEX_FORMAT_RG8_TYPELESS = 48,
  TEX_FORMAT_RG8_UNORM = 49,
  TEX_FORMAT_RG8_UINT = 50,
  TEX_FORMAT_RG8_SNORM = 51,
  TEX_FORMAT_RG8_SINT = 52,
  TEX_FORMAT_R16_TYPELESS = 53,
  TEX_FORMAT_R16_FLOAT = 54,
  TEX_FORMAT_D16_UNORM = 55,
  TEX_FORMAT_R16_UNORM = 56,
  TEX_FORMAT_R16_UINT = 57,
  TEX_FORMAT_R16_SNORM = 58,
  TEX_FORMAT_R16_SINT = 59,
  TEX_FORMAT_R8_TYPELESS = 60,
  TEX_FORMAT_R8_UNORM = 61,
  TEX_FORMAT_R8_UINT = 62,
  TEX_FORMAT_R8_SNORM = 63,
  TEX_FORMAT_R8_SINT = 64,
  TEX_FORMAT_A8_UNORM = 65,
  TEX_FORMAT_BC1_TYPELESS = 70,
  TEX_FORMAT_BC1_UNORM = 71,
  TEX_FORMAT_BC1_UNORM_SRGB = 72,
  TEX_FORMAT_BC2_TYPELESS = 73,
  TEX_FORMAT_BC2_UNORM = 74,
  TEX_FORMAT_BC2_UNORM_SRGB = 75,
  TEX_FORMAT_BC3_TYPELESS = 76,
  TEX_FORMAT_BC3_UNORM = 77,
  TEX_FORMAT_BC3_UNORM_SRGB = 78,
  TEX_FORMAT_BC4_TYPELESS = 79,
  TEX_FORMAT_BC4_UNORM = 80,
  TEX_FORMAT_BC4_SNORM = 81,
  TEX_FORMAT_BC5_TYPELESS = 82,
  TEX_FORMAT_BC5_UNORM = 83,
  TEX_FORMAT_BC5_SNORM = 84,
  TEX_FORMAT_B5G6R5_UNORM = 85,
  TEX_FORMAT_B5G5R5A1_UNORM = 86,
  TEX_FORMAT_BGRA8_UNORM = 87,
  TEX_FORMAT_BGRA8_TYPELESS = 90,
  TEX_FORMAT_BGRA8_UNORM_SRGB = 91,
};

// What a format's components hold.
enum ComponentType : uint8_t {
  COMPONENT_TYPE_UNDEFINED = 0,
  COMPONENT_TYPE_FLOAT = 1,
  COMPONENT_TYPE_SNORM = 2,
  COMPONENT_TYPE_UNORM = 3,
  COMPONENT_TYPE_UNORM_SRGB = 4,
  COMPONENT_TYPE_SINT = 5,
  COMPONENT_TYPE_UINT = 6,
  COMPONENT_TYPE_DEPTH = 7,
  COMPONENT_TYPE_DEPTH_STENCIL = 8,
  COMPONENT_TYPE_COMPOUND = 9,
  COMPONENT_TYPE_COMPRESSED = 10,
};

// Static attributes of a texture format.
struct TextureFormatAttribs {
  const char* name = "TEX_FORMAT_UNKNOWN";
  uint8_t component_size = 0;  // bytes per component, or per block for compressed formats
  uint8_t component_count = 0;
  ComponentType component_type = COMPONENT_TYPE_UNDEFINED;
  bool is_typeless = false;
  uint8_t block_width = 1;  // 4 for block-compressed formats
  uint8_t block_height = 1;
};

enum ShaderType : uint32_t {
  SHADER_TYPE_UNKNOWN = 0,
  SHADER_TYPE_VERTEX = 0x01,
  SHADER_TYPE_PIXEL = 0x02,
  SHADER_TYPE_GEOMETRY = 0x04,
  SHADER_TYPE_COMPUTE = 0x20,
};

enum PrimitiveTopology : uint8_t {
  PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
  PRIMITIVE_TOPOLOGY_TRIANGLE_LIST = 1,
  PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP = 2,
  PRIMITIVE_TOPOLOGY_POINT_LIST = 3,
  PRIMITIVE_TOPOLOGY_LINE_LIST = 4,
  PRIMITIVE_TOPOLOGY_LINE_STRIP = 5,
};

enum FillMode : uint8_t { FILL_MODE_UNDEFINED = 0, FILL_MODE_WIREFRAME = 1, FILL_MODE_SOLID = 2 };

enum CullMode : uint8_t {
  CULL_MODE_UNDEFINED = 0,
  CULL_MODE_NONE = 1,
  CULL_MODE_FRONT = 2,
  CULL_MODE_BACK = 3,
};

enum ComparisonFunction : uint8_t {
  COMPARISON_FUNC_UNKNOWN = 0,
  COMPARISON_FUNC_NEVER = 1,
  COMPARISON_FUNC_LESS = 2,
  COMPARISON_FUNC_EQUAL = 3,
  COMPARISON_FUNC_LESS_EQUAL = 4,
  COMPARISON_FUNC_GREATER = 5,
  COMPARISON_FUNC_NOT_EQUAL = 6,
  COMPARISON_FUNC_GREATER_EQUAL = 7,
  COMPARISON_FUNC_ALWAYS = 8,
};

enum StencilOp : uint8_t {
  STENCIL_OP_UNDEFINED = 0,
  STENCIL_OP_KEEP = 1,
  STENCIL_OP_ZERO = 2,
  STENCIL_OP_REPLACE = 3,
  STENCIL_OP_INCR_SAT = 4,
  STENCIL_OP_DECR_SAT = 5,
  STENCIL_OP_INVERT = 6,
  STENCIL_OP_INCR_WRAP = 7,
  STENCIL_OP_DECR_WRAP = 8,
};

enum BlendFactor : uint8_t {
  BLEND_FACTOR_UNDEFINED = 0,
  BLEND_FACTOR_ZERO = 1,
  BLEND_FACTOR_ONE = 2,
  BLEND_FACTOR_SRC_COLOR = 3,
  BLEND_FACTOR_INV_SRC_COLOR = 4,
  BLEND_FACTOR_SRC_ALPHA = 5,
  BLEND_FACTOR_INV_SRC_ALPHA = 6,
  BLEND_FACTOR_DEST_ALPHA = 7,
  BLEND_FACTOR_INV_DEST_ALPHA = 8,
  BLEND_FACTOR_DEST_COLOR = 9,
  BLEND_FACTOR_INV_DEST_COLOR = 10,
  BLEND_FACTOR_SRC_ALPHA_SAT = 11,
  BLEND_FACTOR_BLEND_FACTOR = 12,
  BLEND_FACTOR_INV_BLEND_FACTOR = 13,
};

enum BlendOperation : uint8_t {
  BLEND_OPERATION_UNDEFINED = 0,
  BLEND_OPERATION_ADD = 1,
  BLEND_OPERATION_SUBTRACT = 2,
  BLEND_OPERATION_REV_SUBTRACT = 3,
  BLEND_OPERATION_MIN = 4,
  BLEND_OPERATION_MAX = 5,
};

enum ColorMask : uint8_t {
  COLOR_MASK_NONE = 0,
  COLOR_MASK_RED = 1,
  COLOR_MASK_GREEN = 2,
  COLOR_MASK_BLUE = 4,
  COLOR_MASK_ALPHA = 8,
  COLOR_MASK_ALL = 15,
};

enum BindFlags : uint32_t {
  BIND_NONE = 0,
  BIND_VERTEX_BUFFER = 0x01,
  BIND_INDEX_BUFFER = 0x02,
  BIND_UNIFORM_BUFFER = 0x04,
  BIND_SHADER_RESOURCE = 0x08,
  BIND_RENDER_TARGET = 0x20,
  BIND_DEPTH_STENCIL = 0x40,
  BIND_UNORDERED_ACCESS = 0x80,
  BIND_INDIRECT_DRAW_ARGS = 0x100,
};
inline BindFlags operator|(BindFlags a, BindFlags b) {
  return static_cast<BindFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

enum Usage : uint8_t {
  USAGE_IMMUTABLE = 0,  // initial data only
  USAGE_DEFAULT = 1,    // GPU memory, updated through the context
  USAGE_DYNAMIC = 2,    // rewritten by map with discard; contents live until the frame ends
  USAGE_STAGING = 3,    // CPU-visible copy source or destination
};

enum CpuAccessFlags : uint8_t { CPU_ACCESS_NONE = 0, CPU_ACCESS_READ = 1, CPU_ACCESS_WRITE = 2 };

enum BufferMode : uint8_t {
  BUFFER_MODE_UNDEFINED = 0,
  BUFFER_MODE_FORMATTED = 1,
  BUFFER_MODE_STRUCTURED = 2,
  BUFFER_MODE_RAW = 3,
};

enum MapType : uint8_t { MAP_READ = 1, MAP_WRITE = 2, MAP_READ_WRITE = 3 };
enum MapFlags : uint8_t { MAP_FLAG_NONE = 0, MAP_FLAG_DO_NOT_WAIT = 1, MAP_FLAG_DISCARD = 2 };

// Resource states, as bit masks (undefined is 1, copy destination 2048, copy source 4096).
enum ResourceState : uint32_t {
  RESOURCE_STATE_UNKNOWN = 0,
  RESOURCE_STATE_UNDEFINED = 0x00001,
  RESOURCE_STATE_VERTEX_BUFFER = 0x00002,
  RESOURCE_STATE_CONSTANT_BUFFER = 0x00004,
  RESOURCE_STATE_INDEX_BUFFER = 0x00008,
  RESOURCE_STATE_RENDER_TARGET = 0x00010,
  RESOURCE_STATE_UNORDERED_ACCESS = 0x00020,
  RESOURCE_STATE_DEPTH_WRITE = 0x00040,
  RESOURCE_STATE_DEPTH_READ = 0x00080,
  RESOURCE_STATE_SHADER_RESOURCE = 0x00100,
  RESOURCE_STATE_INDIRECT_ARGUMENT = 0x00400,
  RESOURCE_STATE_COPY_DEST = 0x00800,
  RESOURCE_STATE_COPY_SOURCE = 0x01000,
  RESOURCE_STATE_PRESENT = 0x08000,
  RESOURCE_STATE_COMMON = 0x20000,
};
inline ResourceState operator|(ResourceState a, ResourceState b) {
  return static_cast<ResourceState>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// How a context call treats the states of the resources it uses.
enum ResourceStateTransitionMode : uint8_t {
  RESOURCE_STATE_TRANSITION_MODE_NONE = 0,        // the caller keeps the states right
  RESOURCE_STATE_TRANSITION_MODE_TRANSITION = 1,  // the context moves resources as needed
  RESOURCE_STATE_TRANSITION_MODE_VERIFY = 2,      // like none; the states are only checked
};

enum ResourceDimension : uint8_t {
  RESOURCE_DIM_UNDEFINED = 0,
  RESOURCE_DIM_BUFFER = 1,
  RESOURCE_DIM_TEX_2D = 4,
  RESOURCE_DIM_TEX_2D_ARRAY = 5,
  RESOURCE_DIM_TEX_3D = 6,
  RESOURCE_DIM_TEX_CUBE = 7,
};

enum TextureViewType : uint8_t {
  TEXTURE_VIEW_UNDEFINED = 0,
  TEXTURE_VIEW_SHADER_RESOURCE = 1,
  TEXTURE_VIEW_RENDER_TARGET = 2,
  TEXTURE_VIEW_DEPTH_STENCIL = 3,
  TEXTURE_VIEW_UNORDERED_ACCESS = 4,
};

enum BufferViewType : uint8_t {
  BUFFER_VIEW_UNDEFINED = 0,
  BUFFER_VIEW_SHADER_RESOURCE = 1,
  BUFFER_VIEW_UNORDERED_ACCESS = 2,
};

enum FilterType : uint8_t {
  FILTER_TYPE_UNKNOWN = 0,
  FILTER_TYPE_POINT = 1,
  FILTER_TYPE_LINEAR = 2,
  FILTER_TYPE_ANISOTROPIC = 3,
  FILTER_TYPE_COMPARISON_POINT = 4,
  FILTER_TYPE_COMPARISON_LINEAR = 5,
  FILTER_TYPE_COMPARISON_ANISOTROPIC = 6,
};

enum TextureAddressMode : uint8_t {
  TEXTURE_ADDRESS_UNKNOWN = 0,
  TEXTURE_ADDRESS_WRAP = 1,
  TEXTURE_ADDRESS_MIRROR = 2,
  TEXTURE_ADDRESS_CLAMP = 3,
  TEXTURE_ADDRESS_BORDER = 4,
  TEXTURE_ADDRESS_MIRROR_ONCE = 5,
};

enum ValueType : uint8_t {
  VT_UNDEFINED = 0,
  VT_INT8 = 1,
  VT_INT16 = 2,
  VT_INT32 = 3,
  VT_UINT8 = 4,
  VT_UINT16 = 5,
  VT_UINT32 = 6,
  VT_FLOAT16 = 7,
  VT_FLOAT32 = 8,
};

enum ShaderResourceType : uint8_t {
  SHADER_RESOURCE_TYPE_UNKNOWN = 0,
  SHADER_RESOURCE_TYPE_CONSTANT_BUFFER = 1,
  SHADER_RESOURCE_TYPE_TEXTURE_SRV = 2,
  SHADER_RESOURCE_TYPE_BUFFER_SRV = 3,
  SHADER_RESOURCE_TYPE_TEXTURE_UAV = 4,
  SHADER_RESOURCE_TYPE_BUFFER_UAV = 5,
  SHADER_RESOURCE_TYPE_SAMPLER = 6,
};

enum ShaderResourceVariableType : uint8_t {
  SHADER_RESOURCE_VARIABLE_TYPE_STATIC = 0,   // set once on the pipeline or signature
  SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE = 1,  // set on a binding, rarely changed
  SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC = 2,  // set on a binding, may change every draw
};

enum PipelineResourceFlags : uint8_t {
  PIPELINE_RESOURCE_FLAG_NONE = 0,
  PIPELINE_RESOURCE_FLAG_INLINE_CONSTANTS = 0x08,  // array size counts 32-bit push constants
};

enum PipelineType : uint8_t { PIPELINE_TYPE_GRAPHICS = 0, PIPELINE_TYPE_COMPUTE = 1 };

enum PipelineCreateFlags : uint32_t {
  PSO_CREATE_FLAG_NONE = 0,
  PSO_CREATE_FLAG_IGNORE_MISSING_VARIABLES = 0x01,
  PSO_CREATE_FLAG_IGNORE_MISSING_IMMUTABLE_SAMPLERS = 0x02,
  PSO_CREATE_FLAG_ASYNCHRONOUS = 0x08,
  // Link the pipeline from graphics pipeline library parts at once; the whole pipeline,
  // compiled behind it, replaces it later. Only on a device with pipeline libraries and for
  // pipelines on a resource signature.
  PSO_CREATE_FLAG_LINK_FROM_PARTS = 0x10,
};

enum PipelineStateStatus : uint8_t {
  PIPELINE_STATE_STATUS_UNINITIALIZED = 0,
  PIPELINE_STATE_STATUS_COMPILING = 1,
  PIPELINE_STATE_STATUS_READY = 2,
  PIPELINE_STATE_STATUS_FAILED = 3,
};

enum QueryType : uint8_t {
  QUERY_TYPE_UNDEFINED = 0,
  QUERY_TYPE_OCCLUSION = 1,
  QUERY_TYPE_DURATION = 6,
};

enum ClearDepthStencilFlags : uint8_t {
  CLEAR_DEPTH_FLAG = 1,
  CLEAR_STENCIL_FLAG = 2,
};

enum DrawFlags : uint8_t { DRAW_FLAG_NONE = 0 };

enum DeviceFeatureState : uint8_t {
  DEVICE_FEATURE_STATE_DISABLED = 0,
  DEVICE_FEATURE_STATE_ENABLED = 1,   // required: device creation fails without it
  DEVICE_FEATURE_STATE_OPTIONAL = 2,  // used when the device has it
};

enum DebugMessageSeverity : uint8_t {
  DEBUG_MESSAGE_SEVERITY_INFO = 0,
  DEBUG_MESSAGE_SEVERITY_WARNING = 1,
  DEBUG_MESSAGE_SEVERITY_ERROR = 2,
  DEBUG_MESSAGE_SEVERITY_FATAL_ERROR = 3,
};

// Present modes, with the values of the Vulkan present modes they select.
enum PresentMode : uint8_t {
  PRESENT_MODE_IMMEDIATE = 0,
  PRESENT_MODE_MAILBOX = 1,
  PRESENT_MODE_FIFO = 2,
};

// ---- Descriptions ---------------------------------------------------------------------

struct BufferDesc {
  std::string name;
  uint64_t size = 0;
  BindFlags bind_flags = BIND_NONE;
  Usage usage = USAGE_DEFAULT;
  CpuAccessFlags cpu_access = CPU_ACCESS_NONE;
  BufferMode mode = BUFFER_MODE_UNDEFINED;
  uint32_t element_byte_stride = 0;
  uint64_t immediate_context_mask = 1;
};

struct BufferData {
  const void* data = nullptr;
  uint64_t size = 0;
};

struct BufferViewDesc {
  BufferViewType view_type = BUFFER_VIEW_UNDEFINED;
  uint64_t byte_offset = 0;
  uint64_t byte_width = 0;  // 0: to the end of the buffer
};

struct TextureDesc {
  std::string name;
  ResourceDimension type = RESOURCE_DIM_TEX_2D;
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t array_size_or_depth = 1;  // layers (6 per cube), or depth of a 3D texture
  TextureFormat format = TEX_FORMAT_UNKNOWN;
  uint32_t mip_levels = 1;
  uint32_t sample_count = 1;
  BindFlags bind_flags = BIND_NONE;
  Usage usage = USAGE_DEFAULT;
  CpuAccessFlags cpu_access = CPU_ACCESS_NONE;
  // Optimised clear value; accepted and kept, the Vulkan image has no use for it.
  TextureFormat clear_format = TEX_FORMAT_UNKNOWN;
  float clear_color[4] = {0, 0, 0, 0};
  float clear_depth = 1.0f;
  uint8_t clear_stencil = 0;
  uint64_t immediate_context_mask = 1;
};

class Buffer;

struct TextureSubResData {
  const void* data = nullptr;
  uint64_t stride = 0;        // bytes per row (per block row for compressed formats)
  uint64_t depth_stride = 0;  // bytes per slice of a 3D texture
  // An update from a GPU buffer instead of `data`: its bytes from `src_offset` on.
  Buffer* src_buffer = nullptr;
  uint64_t src_offset = 0;
};

struct TextureData {
  std::vector<TextureSubResData> subresources;  // mip 0 of slice 0, mip 1 of slice 0, ...
};

struct TextureViewDesc {
  TextureViewType view_type = TEXTURE_VIEW_UNDEFINED;
  ResourceDimension texture_dim = RESOURCE_DIM_UNDEFINED;  // undefined: the texture's own
  TextureFormat format = TEX_FORMAT_UNKNOWN;               // unknown: the texture's own
  uint32_t most_detailed_mip = 0;
  uint32_t mip_count = 0;  // 0: all remaining
  uint32_t first_slice = 0;
  uint32_t slice_count = 0;  // 0: all remaining
};

struct MipLevelProperties {
  uint32_t logical_width = 0;
  uint32_t logical_height = 0;
  uint32_t depth = 1;
  uint64_t row_size = 0;  // bytes of one row of blocks
  uint64_t mip_size = 0;  // bytes of the whole level (one slice)
  uint32_t storage_width = 0;
  uint32_t storage_height = 0;
};

struct SamplerDesc {
  std::string name;
  FilterType min_filter = FILTER_TYPE_LINEAR;
  FilterType mag_filter = FILTER_TYPE_LINEAR;
  FilterType mip_filter = FILTER_TYPE_LINEAR;
  TextureAddressMode address_u = TEXTURE_ADDRESS_CLAMP;
  TextureAddressMode address_v = TEXTURE_ADDRESS_CLAMP;
  TextureAddressMode address_w = TEXTURE_ADDRESS_CLAMP;
  float mip_lod_bias = 0.0f;
  uint32_t max_anisotropy = 0;
  ComparisonFunction comparison_func = COMPARISON_FUNC_NEVER;
  float border_color[4] = {0, 0, 0, 0};
  float min_lod = 0.0f;
  float max_lod = std::numeric_limits<float>::max();
};

struct Viewport {
  float top_left_x = 0, top_left_y = 0, width = 0, height = 0, min_depth = 0, max_depth = 1;
};

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct Box {
  uint32_t min_x = 0, max_x = 0, min_y = 0, max_y = 0, min_z = 0, max_z = 1;
};

struct SampleDesc {
  uint8_t count = 1;
  uint8_t quality = 0;
};

struct RenderTargetBlendDesc {
  bool blend_enable = false;
  bool logic_operation_enable = false;
  BlendFactor src_blend = BLEND_FACTOR_ONE;
  BlendFactor dest_blend = BLEND_FACTOR_ZERO;
  BlendOperation blend_op = BLEND_OPERATION_ADD;
  BlendFactor src_blend_alpha = BLEND_FACTOR_ONE;
  BlendFactor dest_blend_alpha = BLEND_FACTOR_ZERO;
  BlendOperation blend_op_alpha = BLEND_OPERATION_ADD;
  uint8_t render_target_write_mask = COLOR_MASK_ALL;
};

struct BlendStateDesc {
  bool alpha_to_coverage_enable = false;
  bool independent_blend_enable = false;
  std::array<RenderTargetBlendDesc, 8> render_targets{};
};

struct RasterizerStateDesc {
  FillMode fill_mode = FILL_MODE_SOLID;
  CullMode cull_mode = CULL_MODE_BACK;
  bool front_counter_clockwise = false;
  bool depth_clip_enable = true;
  bool scissor_enable = false;
  bool antialiased_line_enable = false;
  int32_t depth_bias = 0;
  float depth_bias_clamp = 0.0f;
  float slope_scaled_depth_bias = 0.0f;
};

struct StencilOpDesc {
  StencilOp stencil_fail_op = STENCIL_OP_KEEP;
  StencilOp stencil_depth_fail_op = STENCIL_OP_KEEP;
  StencilOp stencil_pass_op = STENCIL_OP_KEEP;
  ComparisonFunction stencil_func = COMPARISON_FUNC_ALWAYS;
};

struct DepthStencilStateDesc {
  bool depth_enable = true;
  bool depth_write_enable = true;
  ComparisonFunction depth_func = COMPARISON_FUNC_LESS;
  bool stencil_enable = false;
  uint8_t stencil_read_mask = 0xFF;
  uint8_t stencil_write_mask = 0xFF;
  StencilOpDesc front_face;
  StencilOpDesc back_face;
};

struct LayoutElement {
  uint32_t input_index = 0;  // vertex shader input location
  uint32_t buffer_slot = 0;
  uint32_t num_components = 0;
  ValueType value_type = VT_FLOAT32;
  bool is_normalized = false;
  uint32_t relative_offset = 0xFFFFFFFFu;  // all ones: right after the previous element
  uint32_t stride = 0xFFFFFFFFu;           // all ones: the slot's elements packed
  bool per_instance = false;
};

struct ShaderResourceVariableDesc {
  uint32_t shader_stages = SHADER_TYPE_UNKNOWN;
  std::string name;
  ShaderResourceVariableType type = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
};

struct ImmutableSamplerDesc {
  uint32_t shader_stages = SHADER_TYPE_UNKNOWN;
  std::string sampler_or_texture_name;
  SamplerDesc desc;
};

struct PipelineResourceLayoutDesc {
  ShaderResourceVariableType default_variable_type = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
  uint32_t default_variable_merge_stages = 0;
  std::vector<ShaderResourceVariableDesc> variables;
  std::vector<ImmutableSamplerDesc> immutable_samplers;
};

struct PipelineResourceDesc {
  uint32_t shader_stages = SHADER_TYPE_UNKNOWN;
  std::string name;
  uint32_t array_size = 1;
  ShaderResourceType resource_type = SHADER_RESOURCE_TYPE_UNKNOWN;
  ShaderResourceVariableType var_type = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
  PipelineResourceFlags flags = PIPELINE_RESOURCE_FLAG_NONE;
};

struct DrawAttribs {
  uint32_t num_vertices = 0;
  DrawFlags flags = DRAW_FLAG_NONE;
  uint32_t num_instances = 1;
  uint32_t start_vertex_location = 0;
  uint32_t first_instance_location = 0;
};

struct DrawIndexedAttribs {
  uint32_t num_indices = 0;
  ValueType index_type = VT_UINT16;
  DrawFlags flags = DRAW_FLAG_NONE;
  uint32_t num_instances = 1;
  uint32_t first_index_location = 0;
  int32_t base_vertex = 0;
  uint32_t first_instance_location = 0;
};

struct DispatchComputeAttribs {
  uint32_t thread_group_count_x = 1;
  uint32_t thread_group_count_y = 1;
  uint32_t thread_group_count_z = 1;
};

struct QueryDataOcclusion {
  QueryType type = QUERY_TYPE_OCCLUSION;
  uint64_t num_samples = 0;
};

struct QueryDataDuration {
  QueryType type = QUERY_TYPE_DURATION;
  uint64_t duration = 0;   // ticks
  uint64_t frequency = 0;  // ticks per second
};

}  // namespace gfx
