/*
 * Draws one triangle over a target rectangle to copy, convert or fill textures. Initialize
 * compiles the shaders and makes the single constant buffer, and has to succeed before the first
 * draw. Blit, FillColor and FillDepthStencil then share a path: drop empty input, take a pipeline
 * from GetPipeline's cache, write the constants, bind textures where the kind reads them, and call
 * Draw. The kind selects the shader text and, through DepthTarget, whether the target is bound as
 * depth or colour. Constants and the GLSL block BlitConstants describe the same bytes and have to
 * change together.
 */
#include "dudovu_z_orovorad/src/blit.h"

#include <cstring>
#include <tuple>

#include "dudovu_z_orovorad/src/glsl.h"
#include "platform/gfx/resources.h"
#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

// Returns null without touching the device when there is no code or no device, so callers need
// only test the result. A null name becomes an empty string.
std::shared_ptr<gfx::Shader> CreateSpirvShader(gfx::RenderDevice* render_device,
                                               gfx::ShaderType stage, std::vector<uint32_t> words,
                                               const char* name) {
  if (words.empty() || !render_device) return nullptr;
  gfx::ShaderCreateInfo info;
  info.name = name ? name : "";
  info.type = stage;
  info.spirv = std::move(words);
  info.entry_point = "main";
  info.use_combined_texture_samplers = true;
  info.combined_sampler_suffix = "_sampler";
  return render_device->CreateShader(info);
}

// A field left out of this comparison would make two different pipelines equal in the map, and one
// would be used for the other.
bool BlitPipelineKey::operator<(const BlitPipelineKey& o) const {
  return std::tie(kind, target_format, write_mask) <
         std::tie(o.kind, o.target_format, o.write_mask);
}

// The uniform block of every pixel shader (std140, seven rows).
struct Blitter::Constants {
  // x, y, width and height. The rows keep the order of the GLSL block, and as each is four 4-byte
  // values, C++ and std140 place them alike.
  int32_t source_origin[4] = {};
  int32_t target_origin[4] = {};
  int32_t options[4] = {};
  // Colour factor, range mode (0 leaves values alone, 1 clamps and rounds alpha to two bits, 2
  // only clamps), tile scale.
  float scale[4] = {};
  int32_t gamma[4] = {};
  int32_t depth[4] = {};
  float fill[4] = {};
};

namespace {

// Vertex indices 0, 1 and 2 give positions (-1,-1), (3,-1) and (-1,3): one triangle that covers
// the clip square without a vertex buffer. v_uv runs from 0 to 1 over the visible part, flipped so
// that v is 0 at clip y = +1.
constexpr char kVertexShader[] = R"(#version 450
layout(location = 0) out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
  v_uv = vec2(p.x, 1.0 - p.y);
}
)";

// Shared by the pixel shaders. SourcePixel shifts a fragment by the distance between the
// rectangles: with target x 100 and source x 8, fragment 103 reads texel 11. Stretched spreads
// v_uv over the source rectangle instead. Float32To20e4 lowers the exponent by 112 and rounds
// three mantissa bits away, ties to even, so 1.0 becomes 0xF00000, which Float20e4To32 turns back
// into 1.0. Zero, negative and NaN depths pack to 0; values from just under 2.0 up pack to
// 0xFFFFFF.
constexpr char kCommon[] = R"(layout(location = 0) in vec2 v_uv;
layout(set = 0, binding = 1, std140) uniform BlitConstants {
  ivec4 source_origin;
  ivec4 target_origin;
  ivec4 options;
  vec4 scale;
  ivec4 gamma;
  ivec4 depth;
  vec4 fill;
};
vec4 GuestRange(vec4 c) {
  if (scale.y == 0.0) return c;
  float a = clamp(c.a, 0.0, 1.0);
  if (scale.y == 1.0) a = round(a * 3.0) / 3.0;
  return vec4(clamp(c.rgb, vec3(0.0), vec3(31.875)), a);
}
ivec2 SourcePixel() { return ivec2(gl_FragCoord.xy) - target_origin.xy + source_origin.xy; }
vec2 Stretched() { return vec2(source_origin.xy) + v_uv * vec2(source_origin.zw); }
vec4 Swap(vec4 c) { return options.x != 0 ? c.bgra : c; }
// A value of 0..1 as a 16-bit float holds it, rounded toward zero.
float HalfTowardZero(float f) {
  if (f < 6.103515625e-05) return floor(f * 16777216.0) / 16777216.0;
  return uintBitsToFloat(floatBitsToUint(f) & 0xFFFFE000u);
}
vec4 Swizzle(vec4 c) {
  vec4 o;
  for (int i = 0; i < 4; ++i) {
    int f = (options.w >> (3 * i)) & 7;
    o[i] = f < 4 ? c[f] : ((f == 5 || f == 7) ? 1.0 : 0.0);
  }
  return o;
}
uint Float32To20e4(float f) {
  if (!(f > 0.0)) return 0u;
  uint u = floatBitsToUint(f);
  if (u >= 0x3FFFFFF8u) return 0xFFFFFFu;
  if (u < 0x38800000u) {
    u = (0x800000u | (u & 0x7FFFFFu)) >> min(113u - (u >> 23), 24u);
  } else {
    u += 0xC8000000u;
  }
  u += 3u + ((u >> 3) & 1u);
  return (u >> 3) & 0xFFFFFFu;
}
float Float20e4To32(uint f) {
  if (f == 0u) return 0.0;
  int e = int(f >> 20);
  uint m = f & 0xFFFFFu;
  if (e == 0) {
    int shift = 20 - findMSB(m);
    e = 1 - shift;
    m = (m << uint(shift)) & 0xFFFFFu;
  }
  return uintBitsToFloat((uint(e + 112) << 23) | (m << 3));
}
)";

// The names source, ramp and stencil are looked up as strings in GetPipeline and Blit, so a rename
// here has to be made there too.
const char* Body(Blitter::Kind kind) {
  switch (kind) {
    case Blitter::kColor:
      return R"(layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() { o_color = Swap(GuestRange(texelFetch(source, SourcePixel(), 0))) * scale.x; }
)";
    case Blitter::kColorMsaa:
      // Samples are limited to the guest range before they are averaged, so a single oversized one
      // counts as 31.875 at most. The divisor is at least 1 to avoid dividing by a zero sample
      // count.
      return R"(layout(set = 0, binding = 0) uniform sampler2DMS source;
layout(location = 0) out vec4 o_color;
void main() {
  ivec2 p = SourcePixel();
  vec4 c;
  if (options.z >= 0) {
    c = GuestRange(texelFetch(source, p, options.z));
  } else {
    c = vec4(0.0);
    for (int s = 0; s < options.y; ++s) c += GuestRange(texelFetch(source, p, s));
    c /= float(max(options.y, 1));
  }
  o_color = Swap(c) * scale.x;
}
)";
    case Blitter::kDepth:
      return R"(layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(texelFetch(source, SourcePixel(), 0).r); }
)";
    case Blitter::kDepthMsaa:
      // Depth is not averaged: a negative sample index, which asks for the average in colour,
      // falls back to sample 0.
      return R"(layout(set = 0, binding = 0) uniform sampler2DMS source;
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(texelFetch(source, SourcePixel(), max(options.z, 0)).r); }
)";
    case Blitter::kScaled:
      // Swizzle follows Swap, so its selectors refer to channels already swapped. The default
      // 0x688 reads 0, 1, 2, 3 from the lowest bits up and changes nothing.
      return R"(layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() {
  vec4 c = texture(source, Stretched() / vec2(textureSize(source, 0)));
  o_color = Swizzle(GuestRange(Swap(c))) * scale.x;
}
)";
    case Blitter::kBox:
      // Averages a grid of taps over the source area one target pixel covers, about one tap per
      // two texels in each direction. Shrinking 1920 to 480 gives a footprint of 4, so 2 taps at
      // offsets -1 and +1 from the centre. The 0.001 keeps rounding error in an exact ratio from
      // adding a tap.
      return R"(layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() {
  vec2 footprint = vec2(source_origin.zw) / max(vec2(target_origin.zw), vec2(1.0));
  ivec2 taps = max(ivec2(ceil(footprint * 0.5 - 0.001)), ivec2(1));
  vec2 spacing = footprint / vec2(taps);
  vec2 first = Stretched() - footprint * 0.5 + spacing * 0.5;
  vec2 size = vec2(textureSize(source, 0));
  vec4 sum = vec4(0.0);
  for (int y = 0; y < taps.y; ++y) {
    for (int x = 0; x < taps.x; ++x) {
      sum += texture(source, (first + spacing * vec2(x, y)) / size);
    }
  }
  vec4 c = sum / float(taps.x * taps.y);
  o_color = Swizzle(GuestRange(Swap(c))) * scale.x;
}
)";
    case Blitter::kGamma:
      // Row 0 of the ramp holds 256 entries of three 10-bit fields, red highest. Rows 1 to 3 hold
      // one channel each, with a 16-bit base and a 16-bit step per entry: 517 out of 1023 takes
      // entry 64 plus 5/8 of its step.
      return R"(layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 2) uniform usampler2D ramp;
layout(location = 0) out vec4 o_color;
void main() {
  vec4 c = Swizzle(texelFetch(source, SourcePixel(), 0));
  vec4 o = vec4(0.0, 0.0, 0.0, 1.0);
  for (int ch = 0; ch < 3; ++ch) {
    float value = clamp(c[ch], 0.0, 1.0);
    if (gamma.x == 2) {
      o[ch] = value;
    } else if (gamma.x == 0) {
      uint t = texelFetch(ramp, ivec2(int(value * 255.0 + 0.5), 0), 0).r;
      o[ch] = float((t >> uint(20 - 10 * ch)) & 0x3FFu) / 1023.0;
    } else {
      uint v = uint(value * 1023.0 + 0.5);
      uint t = texelFetch(ramp, ivec2(int(v >> 3), 1 + ch), 0).r;
      float base = float(t & 0xFFFFu);
      float step = float(t >> 16);
      o[ch] = clamp((base + float(v & 7u) * step * 0.125) * 1.52737048e-05, 0.0, 1.0);
    }
  }
  // Straight into the window: rounded as the 16-bit float image between two passes would be
  // (toward zero, as the driver stores colour into RGBA16F targets).
  if (gamma.y != 0) {
    for (int ch = 0; ch < 3; ++ch) o[ch] = HalfTowardZero(o[ch]);
  }
  o_color = o;
}
)";
    case Blitter::kDepthScaled:
      // Takes the nearest texel, as blending depths across an edge would give a depth that neither
      // surface has.
      return R"(layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(texelFetch(source, ivec2(floor(Stretched())), 0).r); }
)";
    case Blitter::kDepthToDepth:
      return R"(layout(set = 0, binding = 0) uniform sampler2D source;
void main() { gl_FragDepth = texelFetch(source, ivec2(floor(Stretched())), 0).r; }
)";
    case Blitter::kDepthStencilPacked:
      // Stencil goes to red, and depth to green, blue and alpha with the low byte first. Dividing
      // by 255 lets an 8-bit normalised target store these exact bytes.
      return R"(layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 2) uniform usampler2D stencil;
layout(location = 0) out vec4 o_color;
void main() {
  ivec2 p = SourcePixel();
  float d = texelFetch(source, p, 0).r;
  uint s = texelFetch(stencil, p, 0).r & 0xFFu;
  // In single precision 1.0 * 16777215 + 0.5 rounds up to 2^24: bound it to 24 bits.
  uint d24 = depth.x != 0 ? Float32To20e4(d)
                          : min(uint(clamp(d, 0.0, 1.0) * 16777215.0 + 0.5), 0xFFFFFFu);
  o_color = vec4(float(s), float(d24 & 0xFFu), float((d24 >> 8) & 0xFFu), float(d24 >> 16)) /
            255.0;
}
)";
    case Blitter::kPackedToDepth:
      // Undoes the packing and swaps the 40-pixel halves of each 80-pixel span: guest x 10 reads
      // 50, 50 reads 10, and 100 reads 140. The tile scale converts host pixels to guest pixels
      // and back, so it must not be zero.
      return R"(layout(set = 0, binding = 0) uniform sampler2D source;
void main() {
  vec2 at = Stretched();
  float guest_x = at.x / scale.z;
  float tile = floor(guest_x / 80.0) * 80.0;
  float x = (tile + mod(guest_x - tile + 40.0, 80.0)) * scale.z;
  vec4 c = texelFetch(source, ivec2(floor(x), floor(at.y)), 0);
  uvec4 b = uvec4(round(c * 255.0));
  uint d24 = b.g | (b.b << 8) | (b.a << 16);
  gl_FragDepth = depth.x != 0 ? Float20e4To32(d24) : float(d24) / 16777215.0;
}
)";
    case Blitter::kFillColor:
      return R"(layout(location = 0) out vec4 o_color;
void main() { o_color = fill; }
)";
    case Blitter::kFillDepthStencil:
      return R"(void main() { gl_FragDepth = fill.x; }
)";
  }
  return "";
}

// These kinds write gl_FragDepth and need a depth view; the other depth kinds put depth values
// into a colour target. GetPipeline and Blit both ask here, so pipeline formats and bound target
// agree.
bool DepthTarget(uint8_t kind) {
  return kind == Blitter::kDepthToDepth || kind == Blitter::kPackedToDepth ||
         kind == Blitter::kFillDepthStencil;
}

}  // namespace

const char* Blitter::PixelShaderName(Kind kind) {
  // Indexed by enumerator value, not by the order of the cases in Body, which is why kBox (12)
  // comes last.
  static const char* const kNames[kKindCount] = {
      "DudovuZOrovorad blit color PS",
      "DudovuZOrovorad blit color MSAA PS",
      "DudovuZOrovorad blit depth PS",
      "DudovuZOrovorad blit depth MSAA PS",
      "DudovuZOrovorad blit scaled PS",
      "DudovuZOrovorad blit gamma PS",
      "DudovuZOrovorad blit depth scaled PS",
      "DudovuZOrovorad blit depth to depth PS",
      "DudovuZOrovorad blit depth stencil packed PS",
      "DudovuZOrovorad blit packed to depth PS",
      "DudovuZOrovorad fill color PS",
      "DudovuZOrovorad fill depth stencil PS",
      "DudovuZOrovorad blit box PS",
  };
  return kind < kKindCount ? kNames[kind] : "";
}

std::string Blitter::PixelShaderSource(Kind kind) {
  return std::string("#version 450\n") + kCommon + Body(kind);
}

std::string Blitter::VertexShaderSource() { return kVertexShader; }

bool Blitter::Initialize(gfx::RenderDevice* render_device) {
  render_device_ = render_device;
  vertex_shader_ =
      CreateSpirvShader(render_device, gfx::SHADER_TYPE_VERTEX,
                        CompileGlsl(0, kVertexShader, "blit vs"), "DudovuZOrovorad blit VS");
  static const Kind kOrder[kKindCount] = {
      kColor,         kColorMsaa, kDepth,           kDepthMsaa,    kScaled,
      kBox,           kGamma,     kDepthScaled,     kDepthToDepth, kDepthStencilPacked,
      kPackedToDepth, kFillColor, kFillDepthStencil};
  for (Kind kind : kOrder) {
    const char* name = PixelShaderName(kind);
    std::shared_ptr<gfx::Shader> shader = CreateSpirvShader(
        render_device, gfx::SHADER_TYPE_PIXEL, CompileGlsl(1, PixelShaderSource(kind), name), name);
    // A null device ends here too, since CreateSpirvShader returns null for it, before the device
    // is used to create the buffer.
    if (!shader) return false;
    pixel_shaders_[kind] = std::move(shader);
  }
  gfx::BufferDesc desc;
  desc.name = "DudovuZOrovorad blit constants";
  desc.size = sizeof(Constants);
  desc.bind_flags = gfx::BIND_UNIFORM_BUFFER;
  desc.usage = gfx::USAGE_DYNAMIC;
  desc.cpu_access = gfx::CPU_ACCESS_WRITE;
  constants_ = render_device->CreateBuffer(desc);
  return constants_ && vertex_shader_;
}

BlitPipeline* Blitter::GetPipeline(Kind kind, uint16_t target_format, uint8_t write_mask) {
  const BlitPipelineKey key{write_mask, target_format, kind};
  auto [it, inserted] = pipelines_.try_emplace(key);
  BlitPipeline& entry = it->second;
  // The entry is inserted before its pipeline exists, so a failed build leaves it empty and later
  // calls return null without building or logging again. The shaders therefore have to be loaded
  // before the first call for a key.
  if (!inserted) return entry.pipeline ? &entry : nullptr;
  auto shader = pixel_shaders_.find(kind);
  if (shader == pixel_shaders_.end() || !vertex_shader_) return nullptr;

  gfx::PipelineStateCreateInfo info;
  info.name = "DudovuZOrovorad blit " + std::to_string(kind) + "/" + std::to_string(target_format) +
              "/" + std::to_string(write_mask);
  info.type = gfx::PIPELINE_TYPE_GRAPHICS;
  gfx::GraphicsPipelineDesc& g = info.graphics;
  g.topology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  g.num_viewports = 1;
  g.rasterizer.cull_mode = gfx::CULL_MODE_NONE;
  g.rasterizer.scissor_enable = true;
  const auto format = static_cast<gfx::TextureFormat>(target_format);
  if (DepthTarget(kind)) {
    g.num_render_targets = 0;
    g.dsv_format = format;
    // Depth is written only while the depth test is enabled, so the test is on and ALWAYS lets the
    // fragments through.
    g.depth_stencil.depth_enable = true;
    g.depth_stencil.depth_func = gfx::COMPARISON_FUNC_ALWAYS;
    // The mask matters only to the depth-stencil fill: bit 0 writes depth, bit 1 stencil. The
    // other depth kinds are requested with 0 and still write depth.
    g.depth_stencil.depth_write_enable = kind != kFillDepthStencil || (write_mask & 1);
    if (kind == kFillDepthStencil && (write_mask & 2)) {
      g.depth_stencil.stencil_enable = true;
      g.depth_stencil.stencil_read_mask = 0xFF;
      g.depth_stencil.stencil_write_mask = 0xFF;
      // Culling is off, so both faces get the same setup, and REPLACE on each outcome stores the
      // stencil reference value.
      for (gfx::StencilOpDesc* face : {&g.depth_stencil.front_face, &g.depth_stencil.back_face}) {
        face->stencil_fail_op = gfx::STENCIL_OP_REPLACE;
        face->stencil_depth_fail_op = gfx::STENCIL_OP_REPLACE;
        face->stencil_pass_op = gfx::STENCIL_OP_REPLACE;
        face->stencil_func = gfx::COMPARISON_FUNC_ALWAYS;
      }
    }
  } else {
    g.num_render_targets = 1;
    g.rtv_formats[0] = format;
    g.dsv_format = gfx::TEX_FORMAT_UNKNOWN;
    g.depth_stencil.depth_enable = false;
    g.depth_stencil.depth_write_enable = false;
  }
  info.vs = vertex_shader_.get();
  info.ps = shader->second.get();
  gfx::PipelineResourceLayoutDesc& layout = info.resource_layout;
  // The constant block is bound once per pipeline, while the textures are made dynamic below
  // because Blit sets them for each draw.
  layout.default_variable_type = gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
  if (kind != kFillColor && kind != kFillDepthStencil) {
    layout.variables.push_back(
        {gfx::SHADER_TYPE_PIXEL, "source", gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC});
    gfx::ImmutableSamplerDesc linear;
    linear.shader_stages = gfx::SHADER_TYPE_PIXEL;
    linear.sampler_or_texture_name = "source";
    layout.immutable_samplers.push_back(linear);
    // Both extra textures hold integers, which cannot be filtered linearly, so they get a point
    // sampler.
    const char* extra = kind == kGamma ? "ramp" : kind == kDepthStencilPacked ? "stencil" : nullptr;
    if (extra) {
      layout.variables.push_back(
          {gfx::SHADER_TYPE_PIXEL, extra, gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC});
      gfx::ImmutableSamplerDesc point;
      point.shader_stages = gfx::SHADER_TYPE_PIXEL;
      point.sampler_or_texture_name = extra;
      point.desc.min_filter = point.desc.mag_filter = point.desc.mip_filter =
          gfx::FILTER_TYPE_POINT;
      layout.immutable_samplers.push_back(point);
    }
  }
  std::shared_ptr<gfx::PipelineState> pipeline = render_device_->CreatePipelineState(info);
  if (!pipeline) {
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] blit: no pipeline for source {} and target format {}",
                  static_cast<int>(kind), target_format);
    return nullptr;
  }
  // Done before the resource binding is created, so that the binding starts with the shared buffer
  // in place.
  if (gfx::ShaderResourceVariable* block =
          pipeline->GetStaticVariableByName(gfx::SHADER_TYPE_PIXEL, "BlitConstants")) {
    block->Set(constants_.get());
  }
  entry.binding = pipeline->CreateShaderResourceBinding(true);
  entry.pipeline = std::move(pipeline);
  return &entry;
}

bool Blitter::WriteConstants(gfx::DeviceContext* context, const Constants& constants) {
  static_assert(sizeof(Constants) == 112, "seven 16-byte rows");
  // Discarding the old contents is fine because all 112 bytes are rewritten, and it lets earlier
  // draws keep their data although they share the buffer.
  void* mapped = context->MapBuffer(constants_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
  if (!mapped) return false;
  std::memcpy(mapped, &constants, sizeof(constants));
  context->UnmapBuffer(constants_.get(), gfx::MAP_WRITE);
  return true;
}

void Blitter::Draw(gfx::DeviceContext* context, BlitPipeline& pipeline, gfx::TextureView* target,
                   bool depth_target, const int32_t* dst) {
  const auto mode = gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
  if (depth_target) {
    context->SetRenderTargets(0, nullptr, target, mode);
  } else {
    context->SetRenderTargets(1, &target, nullptr, mode);
  }
  gfx::Viewport viewport;
  viewport.top_left_x = static_cast<float>(dst[0]);
  viewport.top_left_y = static_cast<float>(dst[1]);
  viewport.width = static_cast<float>(dst[2]);
  viewport.height = static_cast<float>(dst[3]);
  context->SetViewports(1, &viewport, 0, 0);
  // The scissor takes edges, not sizes: {100, 50, 64, 32} becomes 100, 50, 164, 82.
  gfx::Rect scissor{dst[0], dst[1], dst[0] + dst[2], dst[1] + dst[3]};
  context->SetScissorRects(1, &scissor, 0, 0);
  context->SetPipelineState(pipeline.pipeline.get());
  context->CommitShaderResources(pipeline.binding.get(), mode);
  gfx::DrawAttribs draw;
  draw.num_vertices = 3;
  draw.num_instances = 1;
  context->Draw(draw);
}

// src and dst each point to four ints: x, y, width, height. One-to-one kinds use only the source's
// x and y; the stretching kinds also use its size.
void Blitter::Blit(gfx::DeviceContext* context, gfx::TextureView* source, Kind kind,
                   const int32_t* src, gfx::TextureView* target, const int32_t* dst,
                   const BlitOptions& options) {
  if (!source || !target || dst[2] <= 0 || dst[3] <= 0) return;
  // A kind without its second texture is skipped; the cached binding could otherwise still hold
  // the one from an earlier draw.
  if (kind == kGamma && !options.ramp) return;
  if (kind == kDepthStencilPacked && !options.stencil) return;
  BlitPipeline* pipeline = GetPipeline(kind, static_cast<uint16_t>(target->GetDesc().format), 0);
  if (!pipeline) return;
  Constants c;
  std::memcpy(c.source_origin, src, sizeof(c.source_origin));
  std::memcpy(c.target_origin, dst, sizeof(c.target_origin));
  c.options[0] = options.swap_red_blue ? 1 : 0;
  c.options[1] = options.samples;
  c.options[2] = options.sample;
  c.options[3] = options.swizzle;
  c.scale[0] = options.color_factor;
  c.scale[1] = options.float_7e3_source ? (options.alpha_two_bits ? 1.0f : 2.0f) : 0.0f;
  c.scale[2] = options.tile_scale;
  c.gamma[0] = options.gamma_mode;
  c.gamma[1] = options.gamma_to_half ? 1 : 0;
  c.depth[0] = options.depth_float24 ? 1 : 0;
  if (!WriteConstants(context, c)) return;
  if (auto* v = pipeline->binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "source")) {
    v->Set(source);
  }
  if (kind == kGamma) {
    if (auto* v = pipeline->binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "ramp")) {
      v->Set(options.ramp);
    }
  } else if (kind == kDepthStencilPacked) {
    if (auto* v = pipeline->binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "stencil")) {
      v->Set(options.stencil);
    }
  }
  Draw(context, *pipeline, target, DepthTarget(kind), dst);
}

void Blitter::FillColor(gfx::DeviceContext* context, gfx::TextureView* target, const int32_t* rect,
                        const float* color) {
  if (!target || rect[2] <= 0 || rect[3] <= 0) return;
  BlitPipeline* pipeline =
      GetPipeline(kFillColor, static_cast<uint16_t>(target->GetDesc().format), 0);
  if (!pipeline) return;
  Constants c;
  std::memcpy(c.fill, color, sizeof(c.fill));
  if (!WriteConstants(context, c)) return;
  Draw(context, *pipeline, target, false, rect);
}

void Blitter::FillDepthStencil(gfx::DeviceContext* context, gfx::TextureView* target,
                               const int32_t* rect, bool write_depth, float depth,
                               bool write_stencil, uint8_t stencil) {
  if (!target || rect[2] <= 0 || rect[3] <= 0) return;
  const auto format = target->GetDesc().format;
  const bool has_stencil =
      gfx::GetTextureFormatAttribs(format).component_type == gfx::COMPONENT_TYPE_DEPTH_STENCIL;
  write_stencil = write_stencil && has_stencil;
  if (!write_depth && !write_stencil) return;
  // Depth and stencil together give 3. Each combination needs its own pipeline, as the write
  // switches are part of the pipeline state.
  const uint8_t mask = (write_depth ? 1 : 0) | (write_stencil ? 2 : 0);
  BlitPipeline* pipeline = GetPipeline(kFillDepthStencil, static_cast<uint16_t>(format), mask);
  if (!pipeline) return;
  Constants c;
  c.fill[0] = depth;
  if (!WriteConstants(context, c)) return;
  // The reference is context state rather than pipeline state, so it is set for each stencil fill,
  // and the REPLACE operations write it.
  if (write_stencil) context->SetStencilRef(stencil);
  Draw(context, *pipeline, target, true, rect);
}

}  // namespace dudovu_z_orovorad
