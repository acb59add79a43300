#include "dudovu_z_orovorad/src/aa.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dudovu_z_orovorad/src/blit.h"
#include "dudovu_z_orovorad/src/glsl.h"
#include "dudovu_z_orovorad/src/passes.h"
#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {
namespace {

constexpr auto kTransition = gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
constexpr uint32_t kMaxDistance = 15;  // an edge line is followed 15 pixels each way

constexpr char kHeader[] = R"(#version 450
layout(set = 0, binding = 0, std140) uniform AAConstants { vec4 rt_metrics; };
)";

constexpr char kFullScreen[] = R"(layout(location = 0) out vec2 v_texcoord;
void FullScreen() {
  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
  v_texcoord = vec2(p.x, 1.0 - p.y);
}
)";

// The morphological antialiaser. Edges: a pixel marks its left (x) and top (y) edge where the
// luma differs from that neighbour's by the threshold and by at least half the largest
// difference around it. Weights: for each marked edge the line of marked edges it belongs to
// is followed both ways; the line's length and the shapes at its ends (a crossing edge to
// either side, looked up in the search texture) give, through the area texture, what this
// pixel takes from the one across the edge (r for top, b for left) and what that one takes
// from it (g, a). Blending: each pixel mixes with its neighbours across edges along the axis
// with the larger weights.
constexpr char kSmaaCore[] = R"(#ifndef SMAA_INCLUDE_VS
#define SMAA_INCLUDE_VS 1
#endif
#ifndef SMAA_INCLUDE_PS
#define SMAA_INCLUDE_PS 1
#endif
#define SMAA_THRESHOLD 0.1
#define SMAA_MAX_SEARCH_STEPS 16
#define SMAA_MAX_SEARCH_STEPS_DIAG 8
#define SMAA_CORNER_ROUNDING 25
#define SMAA_LOCAL_CONTRAST_ADAPTATION_FACTOR 2.0
ivec2 SMAAPixel(vec2 texcoord) { return ivec2(texcoord * SMAA_RT_METRICS.zw); }
ivec2 SMAAClamp(ivec2 p) { return clamp(p, ivec2(0), ivec2(SMAA_RT_METRICS.zw) - 1); }
#if SMAA_INCLUDE_VS
void SMAAEdgeDetectionVS(vec2 texcoord, out vec4 offset[3]) {
  offset[0] = SMAA_RT_METRICS.xyxy * vec4(-1.0, 0.0, 0.0, -1.0) + texcoord.xyxy;
  offset[1] = SMAA_RT_METRICS.xyxy * vec4(1.0, 0.0, 0.0, 1.0) + texcoord.xyxy;
  offset[2] = SMAA_RT_METRICS.xyxy * vec4(-2.0, 0.0, 0.0, -2.0) + texcoord.xyxy;
}
void SMAABlendingWeightCalculationVS(vec2 texcoord, out vec2 pixcoord, out vec4 offset[3]) {
  pixcoord = texcoord * SMAA_RT_METRICS.zw;
  offset[0] = SMAA_RT_METRICS.xyxy * vec4(-0.25, -0.125, 1.25, -0.125) + texcoord.xyxy;
  offset[1] = SMAA_RT_METRICS.xyxy * vec4(-0.125, -0.25, -0.125, 1.25) + texcoord.xyxy;
  offset[2] = SMAA_RT_METRICS.xxyy * vec4(-2.0, 2.0, -2.0, 2.0) * float(SMAA_MAX_SEARCH_STEPS) +
              vec4(offset[0].xz, offset[1].yw);
}
void SMAANeighborhoodBlendingVS(vec2 texcoord, out vec4 offset) {
  offset = SMAA_RT_METRICS.xyxy * vec4(1.0, 0.0, 0.0, 1.0) + texcoord.xyxy;
}
#endif
#if SMAA_INCLUDE_PS
float SMAALuma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
float SMAALumaAt(sampler2D tex, ivec2 p) { return SMAALuma(texelFetch(tex, SMAAClamp(p), 0).rgb); }
vec2 SMAALumaEdgeDetectionPS(vec2 texcoord, vec4 offset[3], sampler2D colorTex) {
  ivec2 p = SMAAPixel(texcoord);
  float l = SMAALumaAt(colorTex, p);
  // The image's first column and row have no neighbour to the left or above.
  float left = p.x > 0 ? SMAALumaAt(colorTex, p + ivec2(-1, 0)) : l;
  float top = p.y > 0 ? SMAALumaAt(colorTex, p + ivec2(0, -1)) : l;
  vec4 delta = vec4(abs(l - left), abs(l - top), 0.0, 0.0);
  vec2 edges = step(vec2(SMAA_THRESHOLD), delta.xy);
  if (dot(edges, vec2(1.0)) == 0.0) return vec2(0.0);
  float right = SMAALumaAt(colorTex, p + ivec2(1, 0));
  float bottom = SMAALumaAt(colorTex, p + ivec2(0, 1));
  delta.zw = abs(l - vec2(right, bottom));
  vec2 max_delta = max(delta.xy, delta.zw);
  float left2 = SMAALumaAt(colorTex, p + ivec2(-2, 0));
  float top2 = SMAALumaAt(colorTex, p + ivec2(0, -2));
  delta.zw = abs(vec2(left, top) - vec2(left2, top2));
  max_delta = max(max_delta, delta.zw);
  float final_delta = max(max_delta.x, max_delta.y);
  edges *= step(final_delta, SMAA_LOCAL_CONTRAST_ADAPTATION_FACTOR * delta.xy);
  return edges;
}
vec2 SMAAEdge(sampler2D edgesTex, ivec2 p) {
  if (any(lessThan(p, ivec2(0))) || any(greaterThanEqual(p, ivec2(SMAA_RT_METRICS.zw)))) {
    return vec2(0.0);
  }
  return texelFetch(edgesTex, p, 0).rg;
}
// The end-shape code of a pair of crossing flags (on this pixel's side, on the other side).
int SMAAEndShape(sampler2D searchTex, bool near_side, bool far_side) {
  int flags = (near_side ? 1 : 0) | (far_side ? 2 : 0);
  return int(round(texelFetch(searchTex, ivec2(flags, 0), 0).r * 255.0 / 64.0));
}
vec2 SMAAArea(sampler2D areaTex, int e1, int d1, int e2, int d2) {
  return texelFetch(areaTex, ivec2(e1 * 16 + d1, e2 * 16 + d2), 0).rg;
}
vec4 SMAABlendingWeightCalculationPS(vec2 texcoord, vec2 pixcoord, vec4 offset[3],
                                     sampler2D edgesTex, sampler2D areaTex, sampler2D searchTex,
                                     vec4 subsampleIndices) {
  ivec2 p = ivec2(pixcoord);
  vec2 e = SMAAEdge(edgesTex, p);
  vec4 weights = vec4(0.0);
  if (e.y > 0.5) {
    // A horizontal line between this row and the one above.
    int d1 = 0, d2 = 0;
    while (d1 < 15 && SMAAEdge(edgesTex, p + ivec2(-d1 - 1, 0)).y > 0.5) ++d1;
    while (d2 < 15 && SMAAEdge(edgesTex, p + ivec2(d2 + 1, 0)).y > 0.5) ++d2;
    ivec2 first = p + ivec2(-d1, 0);
    ivec2 past = p + ivec2(d2 + 1, 0);
    int e1 = SMAAEndShape(searchTex, SMAAEdge(edgesTex, first).x > 0.5,
                          SMAAEdge(edgesTex, first + ivec2(0, -1)).x > 0.5);
    int e2 = SMAAEndShape(searchTex, SMAAEdge(edgesTex, past).x > 0.5,
                          SMAAEdge(edgesTex, past + ivec2(0, -1)).x > 0.5);
    weights.rg = SMAAArea(areaTex, e1, d1, e2, d2);
  }
  if (e.x > 0.5) {
    // A vertical line between this column and the one to the left.
    int d1 = 0, d2 = 0;
    while (d1 < 15 && SMAAEdge(edgesTex, p + ivec2(0, -d1 - 1)).x > 0.5) ++d1;
    while (d2 < 15 && SMAAEdge(edgesTex, p + ivec2(0, d2 + 1)).x > 0.5) ++d2;
    ivec2 first = p + ivec2(0, -d1);
    ivec2 past = p + ivec2(0, d2 + 1);
    int e1 = SMAAEndShape(searchTex, SMAAEdge(edgesTex, first).y > 0.5,
                          SMAAEdge(edgesTex, first + ivec2(-1, 0)).y > 0.5);
    int e2 = SMAAEndShape(searchTex, SMAAEdge(edgesTex, past).y > 0.5,
                          SMAAEdge(edgesTex, past + ivec2(-1, 0)).y > 0.5);
    weights.ba = SMAAArea(areaTex, e1, d1, e2, d2);
  }
  return weights;
}
vec4 SMAANeighborhoodBlendingPS(vec2 texcoord, vec4 offset, sampler2D colorTex, sampler2D blendTex) {
  ivec2 p = SMAAPixel(texcoord);
  ivec2 size = ivec2(SMAA_RT_METRICS.zw);
  vec4 w = texelFetch(blendTex, p, 0);
  float from_top = w.r;
  float from_bottom = p.y + 1 < size.y ? texelFetch(blendTex, p + ivec2(0, 1), 0).g : 0.0;
  float from_left = w.b;
  float from_right = p.x + 1 < size.x ? texelFetch(blendTex, p + ivec2(1, 0), 0).a : 0.0;
  vec4 color = texelFetch(colorTex, p, 0);
  float vertical = from_top + from_bottom;
  float horizontal = from_left + from_right;
  if (max(vertical, horizontal) < 1.0 / 512.0) return color;
  if (vertical >= horizontal) {
    vec4 top = texelFetch(colorTex, SMAAClamp(p + ivec2(0, -1)), 0);
    vec4 bottom = texelFetch(colorTex, SMAAClamp(p + ivec2(0, 1)), 0);
    return color * (1.0 - vertical) + top * from_top + bottom * from_bottom;
  }
  vec4 left = texelFetch(colorTex, SMAAClamp(p + ivec2(-1, 0)), 0);
  vec4 right = texelFetch(colorTex, SMAAClamp(p + ivec2(1, 0)), 0);
  return color * (1.0 - horizontal) + left * from_left + right * from_right;
}
#endif
)";

constexpr char kFxaaPixel[] = R"(layout(location = 0) in vec2 v_texcoord;
layout(set = 0, binding = 1) uniform sampler2D colorTex;
layout(location = 0) out vec4 out_color;
float FxaaLuma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
vec4 FxaaSample(vec2 uv) { return textureLod(colorTex, uv, 0.0); }
void main() {
  vec2 t = rt_metrics.xy;
  vec4 rgbM = FxaaSample(v_texcoord);
  float lumaM = FxaaLuma(rgbM.rgb);
  float lumaNW = FxaaLuma(FxaaSample(v_texcoord + vec2(-t.x, -t.y)).rgb);
  float lumaNE = FxaaLuma(FxaaSample(v_texcoord + vec2(t.x, -t.y)).rgb);
  float lumaSW = FxaaLuma(FxaaSample(v_texcoord + vec2(-t.x, t.y)).rgb);
  float lumaSE = FxaaLuma(FxaaSample(v_texcoord + vec2(t.x, t.y)).rgb);
  float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));
  float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));
  float range = lumaMax - lumaMin;
  vec3 result = rgbM.rgb;
  if (range >= max(0.0833, lumaMax * 0.166)) {
    vec2 dir;
    dir.x = -((lumaNW + lumaNE) - (lumaSW + lumaSE));
    dir.y = (lumaNW + lumaSW) - (lumaNE + lumaSE);
    float reduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * 0.25 * 0.125, 1.0 / 128.0);
    float rcp = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
    dir = clamp(dir * rcp, vec2(-8.0), vec2(8.0)) * t;
    vec3 rgbA = 0.5 * (FxaaSample(v_texcoord + dir * (1.0 / 3.0 - 0.5)).rgb +
                       FxaaSample(v_texcoord + dir * (2.0 / 3.0 - 0.5)).rgb);
    vec3 rgbB = rgbA * 0.5 + 0.25 * (FxaaSample(v_texcoord - 0.5 * dir).rgb +
                                     FxaaSample(v_texcoord + 0.5 * dir).rgb);
    float lumaB = FxaaLuma(rgbB);
    result = (lumaB < lumaMin || lumaB > lumaMax) ? rgbA : rgbB;
  }
  out_color = vec4(result, rgbM.a);
}
)";

std::string SmaaPreamble(bool vertex) {
  std::string s = "#version 450\n#define SMAA_GLSL_4 1\n#define SMAA_PRESET_HIGH 1\n";
  s += "#define SMAA_RT_METRICS rt_metrics\n";
  s += vertex ? "#define SMAA_INCLUDE_PS 0\n" : "#define SMAA_INCLUDE_VS 0\n";
  s += "layout(set = 0, binding = 0, std140) uniform AAConstants { vec4 rt_metrics; };\n";
  s += kSmaaCore;
  if (vertex) s += kFullScreen;
  return s;
}

gfx::SamplerDesc Sampler(bool linear) {
  gfx::SamplerDesc desc = LinearClampSampler();
  if (!linear) desc.min_filter = desc.mag_filter = desc.mip_filter = gfx::FILTER_TYPE_POINT;
  return desc;
}

// The boundary's offset from the edge line at t (0 to length) along a line whose ends are
// shaped e1 and e2: a Z from one side to the other, else a fall to the line's middle from
// either end.
double Silhouette(double t, double length, uint32_t e1, uint32_t e2) {
  auto end_height = [](uint32_t e) { return e == 1 ? 0.5 : e == 2 ? -0.5 : 0.0; };
  const double h1 = end_height(e1), h2 = end_height(e2);
  if (h1 != 0 && h2 != 0 && h1 != h2) return h1 + (h2 - h1) * (t / length);
  const double half = length * 0.5;
  return t < half ? h1 * (1.0 - t / half) : h2 * ((t - half) / half);
}

}  // namespace

std::pair<float, float> Antialiasing::EdgeArea(uint32_t first_end, uint32_t first_distance,
                                               uint32_t second_end, uint32_t second_distance) {
  const double length = first_distance + second_distance + 1.0;
  double mine = 0, theirs = 0;
  constexpr int kSamples = 64;
  for (int i = 0; i < kSamples; ++i) {
    const double t = first_distance + (i + 0.5) / kSamples;
    const double h = Silhouette(t, length, first_end, second_end);
    mine += std::max(h, 0.0) / kSamples;
    theirs += std::max(-h, 0.0) / kSamples;
  }
  return {static_cast<float>(mine), static_cast<float>(theirs)};
}

const std::vector<uint8_t>& Antialiasing::AreaTexture() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> t(size_t(kAreaWidth) * kAreaHeight * 2, 0);
    for (uint32_t e1 = 0; e1 < 4; ++e1) {
      for (uint32_t e2 = 0; e2 < 4; ++e2) {
        for (uint32_t d1 = 0; d1 <= kMaxDistance; ++d1) {
          for (uint32_t d2 = 0; d2 <= kMaxDistance; ++d2) {
            const auto [mine, theirs] = EdgeArea(e1, d1, e2, d2);
            const size_t at = (size_t(e2 * 16 + d2) * kAreaWidth + e1 * 16 + d1) * 2;
            t[at] = static_cast<uint8_t>(std::lround(mine * 255));
            t[at + 1] = static_cast<uint8_t>(std::lround(theirs * 255));
          }
        }
      }
    }
    return t;
  }();
  return bytes;
}

const std::vector<uint8_t>& Antialiasing::SearchTexture() {
  // Column c (c mod 4 in every block of four) holds the end shape of the crossing flags c:
  // bit 0 a crossing edge on the pixel's own side, bit 1 on the far side; stored times 64.
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> t(size_t(kSearchWidth) * kSearchHeight);
    for (uint32_t y = 0; y < kSearchHeight; ++y) {
      for (uint32_t x = 0; x < kSearchWidth; ++x) t[y * kSearchWidth + x] = uint8_t((x & 3) * 64);
    }
    return t;
  }();
  return bytes;
}

Antialiasing::Mode Antialiasing::ParseMode(std::string_view text) {
  if (text == "off") return kOff;
  if (text == "fxaa") return kFxaa;
  if (text == "smaa") return kSmaa;
  rex::LogWarn(rex::CoreLogCategory(), "[dudovu_z_orovorad] antialiasing \"{}\" unknown: SMAA",
               text);
  return kSmaa;
}

const char* Antialiasing::ModeName(Mode mode) {
  switch (mode) {
    case kFxaa:
      return "FXAA";
    case kSmaa:
      return "SMAA";
    default:
      return "off";
  }
}

std::string Antialiasing::ShaderSource(std::string_view pass, bool vertex) {
  if (pass == "fxaa") {
    std::string s = kHeader;
    if (vertex) return s + kFullScreen + "void main() { FullScreen(); }\n";
    return s + kFxaaPixel;
  }
  std::string s = SmaaPreamble(vertex);
  if (pass == "edges") {
    if (vertex) {
      return s +
             "layout(location = 1) out vec4 v_offset[3];\n"
             "void main() { FullScreen(); SMAAEdgeDetectionVS(v_texcoord, v_offset); }\n";
    }
    return s + R"(layout(location = 0) in vec2 v_texcoord;
layout(location = 1) in vec4 v_offset[3];
layout(set = 0, binding = 1) uniform sampler2D colorTex;
layout(location = 0) out vec2 out_edges;
void main() { out_edges = SMAALumaEdgeDetectionPS(v_texcoord, v_offset, colorTex); }
)";
  }
  if (pass == "weights") {
    if (vertex) {
      return s +
             "layout(location = 1) out vec4 v_offset[3];\n"
             "layout(location = 4) out vec2 v_pixcoord;\n"
             "void main() {\n  FullScreen();\n"
             "  SMAABlendingWeightCalculationVS(v_texcoord, v_pixcoord, v_offset);\n}\n";
    }
    return s + R"(layout(location = 0) in vec2 v_texcoord;
layout(location = 1) in vec4 v_offset[3];
layout(location = 4) in vec2 v_pixcoord;
layout(set = 0, binding = 1) uniform sampler2D edgesTex;
layout(set = 0, binding = 2) uniform sampler2D areaTex;
layout(set = 0, binding = 3) uniform sampler2D searchTex;
layout(location = 0) out vec4 out_weights;
void main() {
  out_weights = SMAABlendingWeightCalculationPS(v_texcoord, v_pixcoord, v_offset, edgesTex,
                                                areaTex, searchTex, vec4(0.0));
}
)";
  }
  if (vertex) {
    return s +
           "layout(location = 1) out vec4 v_offset;\n"
           "void main() { FullScreen(); SMAANeighborhoodBlendingVS(v_texcoord, v_offset); }\n";
  }
  return s + R"(layout(location = 0) in vec2 v_texcoord;
layout(location = 1) in vec4 v_offset;
layout(set = 0, binding = 1) uniform sampler2D colorTex;
layout(set = 0, binding = 2) uniform sampler2D blendTex;
layout(location = 0) out vec4 out_color;
void main() { out_color = SMAANeighborhoodBlendingPS(v_texcoord, v_offset, colorTex, blendTex); }
)";
}

std::shared_ptr<gfx::Shader> Antialiasing::CompileShader(gfx::ShaderType stage,
                                                         const std::string& source,
                                                         const std::string& name) {
  if (!render_device_) return nullptr;
  return CreateSpirvShader(
      render_device_, stage,
      CompileGlsl(stage == gfx::SHADER_TYPE_VERTEX ? 0 : 1, source, name.c_str()), name.c_str());
}

std::shared_ptr<gfx::Texture> Antialiasing::MakeLookupTexture(const char* name, uint32_t width,
                                                              uint32_t height,
                                                              gfx::TextureFormat format,
                                                              const std::vector<uint8_t>& bytes,
                                                              uint32_t row_pitch) {
  gfx::TextureDesc desc;
  desc.name = name;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
  desc.usage = gfx::USAGE_IMMUTABLE;
  gfx::TextureData data;
  data.subresources.push_back({bytes.data(), row_pitch, 0});
  return render_device_->CreateTexture(desc, &data);
}

bool Antialiasing::CreatePass(Pass* pass, const std::string& name, const std::string& vertex_source,
                              const std::string& pixel_source,
                              const std::vector<TextureUse>& textures, gfx::TextureFormat format) {
  std::shared_ptr<gfx::Shader> vs =
      CompileShader(gfx::SHADER_TYPE_VERTEX, vertex_source, name + " VS");
  std::shared_ptr<gfx::Shader> ps =
      CompileShader(gfx::SHADER_TYPE_PIXEL, pixel_source, name + " PS");
  if (!vs || !ps) return false;
  gfx::PipelineStateCreateInfo info = ColorPassInfo(name, vs.get(), ps.get(), format, false);
  gfx::PipelineResourceLayoutDesc& layout = info.resource_layout;
  for (const TextureUse& use : textures) {
    AddSampledTexture(layout, gfx::SHADER_TYPE_PIXEL, use.name,
                      gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC, Sampler(use.linear));
  }
  pass->pipeline = render_device_->CreatePipelineState(info);
  if (!pass->pipeline) {
    rex::LogError(rex::CoreLogCategory(), "[dudovu_z_orovorad] {}: no pipeline", name);
    return false;
  }
  for (gfx::ShaderType stage : {gfx::SHADER_TYPE_VERTEX, gfx::SHADER_TYPE_PIXEL}) {
    if (auto* v = pass->pipeline->GetStaticVariableByName(stage, "AAConstants")) {
      v->Set(constants_.get());
    }
  }
  pass->binding = pass->pipeline->CreateShaderResourceBinding(true);
  return pass->binding != nullptr;
}

bool Antialiasing::Initialize(gfx::RenderDevice* render_device, Mode mode) {
  render_device_ = render_device;
  mode_ = mode;
  if (mode_ != kFxaa && mode_ != kSmaa) {
    mode_ = kOff;
    return true;
  }
  bool ok = render_device_ != nullptr;
  if (ok) {
    constants_ = DynamicUniformBuffer(render_device_, "DudovuZOrovorad antialiasing constants", 16);
    ok = constants_ != nullptr;
  }
  if (ok && mode_ == kSmaa) {
    area_ = MakeLookupTexture("DudovuZOrovorad SMAA area", kAreaWidth, kAreaHeight,
                              gfx::TEX_FORMAT_RG8_UNORM, AreaTexture(), kAreaWidth * 2);
    search_ = area_ ? MakeLookupTexture("DudovuZOrovorad SMAA search", kSearchWidth, kSearchHeight,
                                        gfx::TEX_FORMAT_R8_UNORM, SearchTexture(), kSearchWidth)
                    : nullptr;
    ok =
        area_ && search_ &&
        CreatePass(&edge_pass_, "DudovuZOrovorad SMAA edges", ShaderSource("edges", true),
                   ShaderSource("edges", false), {{"colorTex", true}}, gfx::TEX_FORMAT_RG8_UNORM) &&
        CreatePass(&weight_pass_, "DudovuZOrovorad SMAA weights", ShaderSource("weights", true),
                   ShaderSource("weights", false),
                   {{"edgesTex", true}, {"areaTex", true}, {"searchTex", false}},
                   gfx::TEX_FORMAT_RGBA8_UNORM);
    if (ok) {
      weight_pass_.binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "areaTex")
          ->Set(area_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
      weight_pass_.binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "searchTex")
          ->Set(search_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
    }
  }
  if (!ok) {
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] antialiasing ({}) could not be set up: the image is not "
                  "antialiased",
                  ModeName(mode_));
    mode_ = kOff;
    return false;
  }
  rex::LogInfo(rex::CoreLogCategory(), "[dudovu_z_orovorad] antialiasing: {}", ModeName(mode_));
  return true;
}

Antialiasing::Pass* Antialiasing::GetFinalPass(gfx::TextureFormat format) {
  const auto key = static_cast<uint16_t>(format);
  auto found = final_passes_.find(key);
  if (found != final_passes_.end()) {
    return found->second.pipeline && found->second.binding ? &found->second : nullptr;
  }
  Pass& pass = final_passes_[key];
  const bool ok = mode_ == kSmaa
                      ? CreatePass(&pass, "DudovuZOrovorad SMAA blending",
                                   ShaderSource("blending", true), ShaderSource("blending", false),
                                   {{"colorTex", true}, {"blendTex", true}}, format)
                      : CreatePass(&pass, "DudovuZOrovorad FXAA", ShaderSource("fxaa", true),
                                   ShaderSource("fxaa", false), {{"colorTex", true}}, format);
  return ok ? &pass : nullptr;
}

bool Antialiasing::EnsureTargets(uint32_t width, uint32_t height, gfx::TextureFormat format,
                                 bool input) {
  auto make = [&](std::shared_ptr<gfx::Texture>& texture, const char* name,
                  gfx::TextureFormat texture_format, gfx::BindFlags binds) {
    if (texture && texture->GetDesc().width == width && texture->GetDesc().height == height &&
        texture->GetDesc().format == texture_format) {
      return true;
    }
    texture.reset();
    gfx::TextureDesc desc;
    desc.name = name;
    desc.width = width;
    desc.height = height;
    desc.format = texture_format;
    desc.bind_flags = binds;
    texture = render_device_->CreateTexture(desc);
    return texture != nullptr;
  };
  if (input &&
      !make(input_, "DudovuZOrovorad antialiasing input", format, gfx::BIND_SHADER_RESOURCE)) {
    return false;
  }
  if (mode_ != kSmaa) return true;
  const gfx::BindFlags target = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
  return make(edges_, "DudovuZOrovorad SMAA edges", gfx::TEX_FORMAT_RG8_UNORM, target) &&
         make(weights_, "DudovuZOrovorad SMAA weights", gfx::TEX_FORMAT_RGBA8_UNORM, target);
}

void Antialiasing::DrawInto(gfx::DeviceContext* context, Pass& pass, gfx::TextureView* view,
                            bool clear) {
  const gfx::TextureDesc& target = view->GetTexture()->GetDesc();
  context->SetRenderTargets(1, &view, nullptr, kTransition);
  if (clear) {
    const float zero[4] = {0, 0, 0, 0};
    context->ClearRenderTarget(view, zero, kTransition);
  }
  gfx::Viewport viewport;
  viewport.width = static_cast<float>(target.width);
  viewport.height = static_cast<float>(target.height);
  context->SetViewports(1, &viewport, 0, 0);
  context->SetPipelineState(pass.pipeline.get());
  context->CommitShaderResources(pass.binding.get(), kTransition);
  gfx::DrawAttribs draw;
  draw.num_vertices = 3;
  draw.num_instances = 1;
  context->Draw(draw);
}

bool Antialiasing::Apply(gfx::DeviceContext* context, gfx::Texture* texture, gfx::TextureView* view,
                         gfx::TextureView* source) {
  if (!view || !texture || mode_ == kOff) return false;
  const gfx::TextureDesc& desc = texture->GetDesc();
  Pass* final_pass = GetFinalPass(desc.format);
  if (!final_pass || !EnsureTargets(desc.width, desc.height, desc.format, !source)) return false;
  float* metrics = static_cast<float*>(
      context->MapBuffer(constants_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD));
  if (!metrics) return false;
  metrics[0] = 1.0f / desc.width;
  metrics[1] = 1.0f / desc.height;
  metrics[2] = static_cast<float>(desc.width);
  metrics[3] = static_cast<float>(desc.height);
  context->UnmapBuffer(constants_.get(), gfx::MAP_WRITE);
  context->SetRenderTargets(0, nullptr, nullptr, kTransition);
  gfx::TextureView* input = source;
  if (!input) {
    gfx::CopyTextureAttribs copy;
    copy.src = texture;
    copy.dst = input_.get();
    context->CopyTexture(copy);
    input = input_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
  }
  auto set = [](Pass& pass, const char* name, gfx::TextureView* value) {
    if (auto* v = pass.binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, name)) v->Set(value);
  };
  if (mode_ == kSmaa) {
    set(edge_pass_, "colorTex", input);
    DrawInto(context, edge_pass_, edges_->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET), true);
    set(weight_pass_, "edgesTex", edges_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
    // The weights pass writes every pixel of its target; the edges pass only the edges.
    DrawInto(context, weight_pass_, weights_->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET),
             every_pass_);
    set(*final_pass, "colorTex", input);
    set(*final_pass, "blendTex", weights_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
  } else {
    set(*final_pass, "colorTex", input);
  }
  DrawInto(context, *final_pass, view, false);
  context->SetRenderTargets(0, nullptr, nullptr, kTransition);
  ++applied_;
  return true;
}

}  // namespace dudovu_z_orovorad
