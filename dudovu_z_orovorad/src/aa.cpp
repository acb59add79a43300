/*
 * Smooths jagged edges in a finished image by drawing one full-screen triangle per pass, once for
 * FXAA and three times for SMAA. Initialize has to succeed first: it makes the constant buffer the
 * passes share and, for SMAA, the lookup textures and the edge and weight pipelines. Apply then
 * finds the final pipeline for the image's format, sizes the working textures, fills the constants
 * and runs the passes in order, edges feeding weights and weights feeding the blend. Shader text
 * is put together at run time by ShaderSource and compiled in CreatePass. A failure in Initialize
 * turns the mode off, after which Apply returns false at once.
 */
#include "dudovu_z_orovorad/src/aa.h"

#include <iterator>

// SMAA's published area and search textures: areaTexBytes and searchTexBytes.
#include <AreaTex.h>
#include <SearchTex.h>

#include "dudovu_z_orovorad/src/blit.h"
#include "dudovu_z_orovorad/src/glsl.h"
#include "dudovu_z_orovorad/src/passes.h"
#include "dudovu_z_orovorad/src/published_shaders.h"
#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {
namespace {

constexpr auto kTransition = gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;

// The block is one vec4, 16 bytes in std140: the size Initialize gives the buffer and the four
// floats Apply writes. SmaaPreamble repeats the declaration, so a change to the layout has to be
// made in all of these places.
constexpr char kHeader[] = R"(#version 450
layout(set = 0, binding = 0, std140) uniform AAConstants { vec4 rt_metrics; };
)";

// Needs no vertex buffer: vertex indices 0, 1 and 2 give p = (0,0), (2,0) and (0,2), so positions
// (-1,-1), (3,-1) and (-1,3), one triangle that covers the whole target. The texture's v runs
// against clip-space y: y = -1 reads v = 1 and y = +1 reads v = 0.
constexpr char kFullScreen[] = R"(layout(location = 0) out vec2 v_texcoord;
void FullScreen() {
  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
  v_texcoord = vec2(p.x, 1.0 - p.y);
}
)";

// Pixels whose luma range is under max(0.0833, 16.6% of the brightest) pass through unchanged.
// Otherwise dir runs along the edge: with the upper two corners at 1 and the lower two at 0, dir
// is (-2, 0), reduce is 0.0625, rcp is 16, and -32 is clamped to -8 texels. rgbA samples a sixth
// of dir to each side, rgbB adds samples at half of it, and rgbB is dropped when its luma leaves
// the local range, a sign that the far samples met something else. The reduce term also keeps the
// division away from zero.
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

// The defines have to stand before the SMAA source, which reads them as it is preprocessed. Each
// stage switches off the other stage's functions, since pixel-only operations such as discard do
// not compile in a vertex shader.
std::string SmaaPreamble(bool vertex) {
  std::string s = "#version 450\n#define SMAA_GLSL_4 1\n#define SMAA_PRESET_HIGH 1\n";
  s += "#define SMAA_RT_METRICS rt_metrics\n";
  s += vertex ? "#define SMAA_INCLUDE_PS 0\n" : "#define SMAA_INCLUDE_VS 0\n";
  s += "layout(set = 0, binding = 0, std140) uniform AAConstants { vec4 rt_metrics; };\n";
  s += published::SmaaReference();
  s += "\n";
  if (vertex) s += kFullScreen;
  return s;
}

// Point filtering is for SMAA's search texture, whose texels are encoded distances that must not
// be blended. The edges texture does need linear filtering, because SMAA samples between texels to
// read several edges in one fetch.
gfx::SamplerDesc Sampler(bool linear) {
  gfx::SamplerDesc desc = LinearClampSampler();
  if (!linear) desc.min_filter = desc.mag_filter = desc.mip_filter = gfx::FILTER_TYPE_POINT;
  return desc;
}

}  // namespace

// Copied once, on the first call, and kept for the life of the program, so the reference and its
// data pointer stay valid for the texture upload.
const std::vector<uint8_t>& Antialiasing::AreaTexture() {
  static const std::vector<uint8_t> bytes(std::begin(areaTexBytes), std::end(areaTexBytes));
  return bytes;
}

const std::vector<uint8_t>& Antialiasing::SearchTexture() {
  static const std::vector<uint8_t> bytes(std::begin(searchTexBytes), std::end(searchTexBytes));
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

// A name other than "fxaa", "edges" or "weights" falls through to the blending pass without a
// warning. The in and out locations of a pass's two stages are written separately here and have to
// agree.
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
      // The array of three vec4 takes locations 1 to 3, so v_pixcoord starts at 4.
      return s +
             "layout(location = 1) out vec4 v_offset[3];\n"
             "layout(location = 4) out vec2 v_pixcoord;\n"
             "void main() {\n  FullScreen();\n"
             "  SMAABlendingWeightCalculationVS(v_texcoord, v_pixcoord, v_offset);\n}\n";
    }
    // The last argument is SMAA's subsample indices; zero is the value for plain SMAA without
    // temporal or multisampled input.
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
  // A null shader makes CreatePass fail, so a missing device ends as an ordinary set-up failure.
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
  // The row pitch is in bytes: 160 texels of two bytes make 320 for the area texture, and 64 of
  // one byte make 64 for the search texture. An immutable texture has to get its contents here, at
  // creation.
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
  // The pipeline is built for one render-target format, so the format given here has to be that of
  // the texture the pass later draws into.
  gfx::PipelineStateCreateInfo info = ColorPassInfo(name, vs.get(), ps.get(), format, false);
  gfx::PipelineResourceLayoutDesc& layout = info.resource_layout;
  for (const TextureUse& use : textures) {
    // The names must match the sampler names in the GLSL. The variables are dynamic because Apply
    // sets new views on the same binding from call to call.
    AddSampledTexture(layout, gfx::SHADER_TYPE_PIXEL, use.name,
                      gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC, Sampler(use.linear));
  }
  pass->pipeline = render_device_->CreatePipelineState(info);
  if (!pass->pipeline) {
    rex::LogError(rex::CoreLogCategory(), "[dudovu_z_orovorad] {}: no pipeline", name);
    return false;
  }
  for (gfx::ShaderType stage : {gfx::SHADER_TYPE_VERTEX, gfx::SHADER_TYPE_PIXEL}) {
    // The variable can be absent from a stage: FXAA's vertex shader, for one, never reads
    // rt_metrics.
    if (auto* v = pass->pipeline->GetStaticVariableByName(stage, "AAConstants")) {
      v->Set(constants_.get());
    }
  }
  // If this fails the pass is left with a pipeline but no binding, which is why GetFinalPass tests
  // both.
  pass->binding = pass->pipeline->CreateShaderResourceBinding(true);
  return pass->binding != nullptr;
}

bool Antialiasing::Initialize(gfx::RenderDevice* render_device, Mode mode) {
  render_device_ = render_device;
  mode_ = mode;
  // A mode value outside the enum also ends up as off, and off counts as success with nothing
  // created.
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
    // The chain stops at the first failure. The formats given here must equal those EnsureTargets
    // uses for the edges and weights textures. The blending pass is not built yet, because its
    // format is known only when Apply sees the image.
    ok =
        area_ && search_ &&
        CreatePass(&edge_pass_, "DudovuZOrovorad SMAA edges", ShaderSource("edges", true),
                   ShaderSource("edges", false), {{"colorTex", true}}, gfx::TEX_FORMAT_RG8_UNORM) &&
        CreatePass(&weight_pass_, "DudovuZOrovorad SMAA weights", ShaderSource("weights", true),
                   ShaderSource("weights", false),
                   {{"edgesTex", true}, {"areaTex", true}, {"searchTex", false}},
                   gfx::TEX_FORMAT_RGBA8_UNORM);
    if (ok) {
      // The lookup textures never change, so they are bound once here; Apply sets only the edges
      // texture on this binding.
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
    // Reset only after the message above, so that the log names the mode that failed.
    mode_ = kOff;
    return false;
  }
  rex::LogInfo(rex::CoreLogCategory(), "[dudovu_z_orovorad] antialiasing: {}", ModeName(mode_));
  return true;
}

// Pipelines are built on the first use of each format and then kept. The pointer stays valid when
// other formats are added, since a std::map does not move its elements.
Antialiasing::Pass* Antialiasing::GetFinalPass(gfx::TextureFormat format) {
  const auto key = static_cast<uint16_t>(format);
  auto found = final_passes_.find(key);
  if (found != final_passes_.end()) {
    return found->second.pipeline && found->second.binding ? &found->second : nullptr;
  }
  // The entry goes into the map before the build, so a format that failed stays there incomplete
  // and later calls return null without compiling again.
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
    // A texture is reused while size and format match, so a steady image size allocates nothing
    // after the first call.
    if (texture && texture->GetDesc().width == width && texture->GetDesc().height == height &&
        texture->GetDesc().format == texture_format) {
      return true;
    }
    // Lets go of the old texture before asking for the new one. If creation fails the pointer
    // stays null and the next call tries again.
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
  // FXAA writes straight into the image and needs no textures between passes.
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
  // The viewport comes from the target's own size, so the triangle fills whatever texture is
  // passed in.
  gfx::Viewport viewport;
  viewport.width = static_cast<float>(target.width);
  viewport.height = static_cast<float>(target.height);
  context->SetViewports(1, &viewport, 0, 0);
  context->SetPipelineState(pass.pipeline.get());
  // Commits the views set on the binding so far, so Apply has to set a pass's textures before
  // calling this.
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
  // The pipeline is chosen by the texture's format, not the view's, so the two have to agree. The
  // steps that can fail come before any drawing, which leaves the image untouched when false is
  // returned.
  Pass* final_pass = GetFinalPass(desc.format);
  if (!final_pass || !EnsureTargets(desc.width, desc.height, desc.format, !source)) return false;
  // Discard throws away the old contents, so all four floats have to be written each time. One
  // fill serves every pass, as their targets all have the image's size.
  float* metrics = static_cast<float*>(
      context->MapBuffer(constants_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD));
  if (!metrics) return false;
  // For a 1280x720 image this gives (0.00078125, 0.00138889, 1280, 720), the layout
  // SMAA_RT_METRICS expects; FXAA uses only the first two as its texel step.
  metrics[0] = 1.0f / desc.width;
  metrics[1] = 1.0f / desc.height;
  metrics[2] = static_cast<float>(desc.width);
  metrics[3] = static_cast<float>(desc.height);
  context->UnmapBuffer(constants_.get(), gfx::MAP_WRITE);
  // The image may still be bound as a render target from the scene, and it is about to be copied
  // or read.
  context->SetRenderTargets(0, nullptr, nullptr, kTransition);
  gfx::TextureView* input = source;
  // The final pass writes into the image, and a draw must not sample the texture it renders to, so
  // without a source the pixels are copied first. EnsureTargets has already given the copy the
  // same size and format.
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
    // This clear is never skipped: edges left from an earlier call would otherwise remain in the
    // pixels this pass does not write, and the weights pass would blend along them.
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
  // No clear is needed, because the triangle writes every pixel of the image.
  DrawInto(context, *final_pass, view, false);
  // Unbinds the image so that it can be read next; the caller has to set its own render targets
  // again before drawing.
  context->SetRenderTargets(0, nullptr, nullptr, kTransition);
  ++applied_;
  return true;
}

}  // namespace dudovu_z_orovorad
