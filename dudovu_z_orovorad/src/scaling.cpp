/*
 * Draws an image into a rectangle of a target through one chosen filter: edge-adaptive upscaling
 * with optional sharpening, NIS compute passes, or CAS sharpening with bilinear help for large
 * enlargements. Initialize must run first: it turns one sharpness number into the filter's own
 * setting, builds shaders and shared buffers, and decides whether anything is enabled. Apply then
 * plans the enlargement as steps of about two times at most, feeding each pass from the texture
 * the previous one wrote. Pipelines and intermediate textures are created on demand and cached
 * between calls. When Apply returns false, the rectangle is left to the caller's own copy.
 */
#include "dudovu_z_orovorad/src/scaling.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "dudovu_z_orovorad/src/blit.h"
#include "dudovu_z_orovorad/src/glsl.h"
#include "dudovu_z_orovorad/src/passes.h"
#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {
namespace {

// DispatchNis copies this struct byte for byte into the uniform buffer, so its layout has to match
// the shader's block. A field added or moved without using up reserved space stops the build here
// instead of shifting values silently.
static_assert(sizeof(Scaling::NisConstants) == 256, "the NIS block is 256 bytes");
static_assert(offsetof(Scaling::NisConstants, kInputViewportOriginX) == 72);
static_assert(offsetof(Scaling::NisConstants, reserved1) == 108);

// The graphics passes' uniform block (std140).
struct ScalingConstants {
  // x and y hold the rectangle's top left corner in the target; the other two stay 0.
  int32_t origin[4];
  // Input width and height, then the rectangle's width and height, all in pixels.
  float size[4];
  // Only x is used: RCAS stops or CAS sharpness, and 0 for EASU.
  float param[4];
};
static_assert(sizeof(ScalingConstants) == 48, "three 16-byte rows");

// PCI vendor ids, compared with the adapter's id to choose the compute thread group size.
constexpr uint32_t kVendorAmd = 0x1002;
constexpr uint32_t kVendorIntel = 0x8086;
constexpr auto kTransition = gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;

std::string ObjectName(uint8_t pass) {
  return std::string("DudovuZOrovorad ") + Scaling::PassName(pass);
}

}  // namespace

// The match is exact and case-sensitive, so "FSR" or an empty string falls back to bilinear with a
// warning. The caller gets a usable filter for any text.
Scaling::Filter Scaling::ParseFilter(std::string_view text) {
  if (text == "bilinear") return kBilinear;
  if (text == "fsr") return kFsr1;
  if (text == "nis") return kNis;
  rex::LogWarn(rex::CoreLogCategory(), "[dudovu_z_orovorad] scaling \"{}\" unknown: bilinear",
               text);
  return kBilinear;
}

const char* Scaling::FilterName(Filter filter) {
  switch (filter) {
    case kFsr1:
      return "AMD FSR 1";
    case kNis:
      return "NVIDIA Image Scaling";
    default:
      return "bilinear";
  }
}

const char* Scaling::PassName(uint8_t pass) {
  // Indexed by the pass value, so names must stay in enum order. A pass added without a name would
  // leave a null entry here, which ObjectName would then hand to std::string.
  static const char* const kNames[kPassCount] = {"FSR 1 EASU", "FSR 1 RCAS", "CAS", "NIS scaler",
                                                 "NIS sharpen"};
  return pass < kPassCount ? kNames[pass] : "?";
}

// Splits an enlargement into equal ratios, each about two times at most on the larger axis. The
// result is empty for an empty input, an unchanged size or a shrink on either axis; otherwise the
// last entry is exactly the output size. Example: 640x360 to 1920x1080 is a ratio of 3, log2 is
// 1.58, so n is 2 and the steps are 1109x624 and 1920x1080.
std::vector<Scaling::Size> Scaling::PlanSteps(Size input, Size output) {
  std::vector<Size> steps;
  if (input.width == 0 || input.height == 0) return steps;
  if (output.width < input.width || output.height < input.height || output == input) return steps;
  const double gx = static_cast<double>(output.width) / input.width;
  const double gy = static_cast<double>(output.height) / input.height;
  // The small subtraction keeps rounding error from adding a step: an exact doubling has log2 of 1
  // and must give n = 1, not 2.
  const int n = static_cast<int>(std::ceil(std::log2(std::max(gx, gy)) - 1e-9));
  for (int i = 1; i < n; ++i) {
    const double e = static_cast<double>(i) / n;
    // The exponent i/n spaces sizes geometrically, so every step enlarges by the same factor, and
    // each axis follows its own ratio.
    steps.push_back({static_cast<uint32_t>(std::lround(std::pow(gx, e) * input.width)),
                     static_cast<uint32_t>(std::lround(std::pow(gy, e) * input.height))});
  }
  steps.push_back(output);
  return steps;
}

// Fills the NIS block for one pass. Input is the image area, texture the full size of the texture
// holding it, which may be larger; a zero texture dimension falls back to the input's. Equal input
// and output sizes mean sharpening only, with a scale of 1.
Scaling::NisConstants Scaling::MakeNisConstants(float sharpness, Size input, Size texture,
                                                Size output) {
  // Value initialisation zeroes the viewport origins and reserved fields, which are not assigned
  // below.
  NisConstants c{};
  // Recentres the clamped sharpness to -0.5..0.5, so 0.5 is neutral. The multipliers below differ
  // on each side of that middle.
  const float s = std::min(std::max(sharpness, 0.0f), 1.0f) - 0.5f;
  const float min_scale = s >= 0 ? 1.25f : 1.0f;
  const float limit_scale = min_scale;
  const float max_scale = s >= 0 ? 1.25f : 1.75f;
  if (texture.width == 0) texture.width = input.width;
  if (texture.height == 0) texture.height = input.height;
  const bool scaler = !(input == output);
  c.kDetectRatio = 2.0f * 1127.0f / 1024.0f;
  c.kDetectThres = 64.0f / 1024.0f;
  c.kMinContrastRatio = 2.0f;
  c.kRatioNorm = 1.0f / (10.0f - 2.0f);
  c.kContrastBoost = 1.0f;
  c.kEps = 1.0f / 255.0f;
  c.kSharpStartY = 0.45f;
  c.kSharpScaleY = 1.0f / (0.9f - 0.45f);
  // Each Min and Scale pair is a start and a span: their sum is the upper value. At sharpness 0.5,
  // s is 0, giving strength 0.4 plus 1.2. At sharpness 0, s is -0.5 and 0.4 - 0.6 is clamped to 0,
  // leaving a span of only 0.025.
  c.kSharpStrengthMin = std::max(0.0f, 0.4f + s * min_scale * 1.2f);
  c.kSharpStrengthScale = 1.6f + s * max_scale * 1.8f - c.kSharpStrengthMin;
  c.kSharpLimitMin = std::max(0.1f, 0.14f + s * limit_scale * 0.32f);
  c.kSharpLimitScale = 0.5f + s * limit_scale * 0.6f - c.kSharpLimitMin;
  // Input over output, so below 1 when enlarging: 1280 to 1920 gives 0.667 source pixels per
  // output pixel.
  c.kScaleX = scaler ? static_cast<float>(input.width) / output.width : 1.0f;
  c.kScaleY = scaler ? static_cast<float>(input.height) / output.height : 1.0f;
  c.kDstNormX = 1.0f / (scaler ? output.width : texture.width);
  c.kDstNormY = 1.0f / (scaler ? output.height : texture.height);
  // Normalised by the whole texture, not the image area, because texture coordinates span the full
  // texture even when the image fills only part of it.
  c.kSrcNormX = 1.0f / texture.width;
  c.kSrcNormY = 1.0f / texture.height;
  c.kInputViewportWidth = input.width;
  c.kInputViewportHeight = input.height;
  c.kOutputViewportWidth = scaler ? output.width : input.width;
  c.kOutputViewportHeight = scaler ? output.height : input.height;
  return c;
}

// The value is compiled into the NIS shader source, so it has to be known before GetShader builds
// a NIS pass.
uint32_t Scaling::NisThreadGroupSize(uint32_t vendor_id) {
  return vendor_id == kVendorAmd || vendor_id == kVendorIntel ? 256 : 128;
}

// Rounds up so partial blocks at the right and bottom edges are still dispatched. For 1920x1080
// the scaler needs 60x45 groups of 32x24 pixels; sharpening uses 32x32 blocks and needs 60x34. The
// block sizes must agree with those SetUpNis records.
Scaling::Size Scaling::NisGroups(Pass pass, Size output) {
  const uint32_t block_height = pass == kNisScaler ? 24 : 32;
  return {(output.width + 31) / 32, (output.height + block_height - 1) / block_height};
}

// Compiles GLSL to SPIR-V, then creates the device shader; without a device it returns null.
// Graphics passes sample through combined texture samplers and take the CreateSpirvShader route,
// while compute passes declare their sampler separately and are created directly from the words.
std::shared_ptr<gfx::Shader> Scaling::CompileShader(gfx::ShaderType stage,
                                                    const std::string& source, const char* name,
                                                    bool combined_samplers) {
  const uint32_t glsl_stage = stage == gfx::SHADER_TYPE_VERTEX    ? 0
                              : stage == gfx::SHADER_TYPE_COMPUTE ? 2
                                                                  : 1;
  std::vector<uint32_t> words = CompileGlsl(glsl_stage, source, name);
  if (!render_device_) return nullptr;
  if (combined_samplers) return CreateSpirvShader(render_device_, stage, std::move(words), name);
  if (words.empty()) return nullptr;
  gfx::ShaderCreateInfo info;
  info.name = name;
  info.type = stage;
  info.spirv = std::move(words);
  info.entry_point = "main";
  return render_device_->CreateShader(info);
}

// Builds a pass's shader on first use and keeps it. A failed build leaves the slot null, so a
// later call compiles again; GetPipeline limits such retries by remembering its own failures.
std::shared_ptr<gfx::Shader> Scaling::GetShader(Pass pass) {
  if (pass >= kPassCount) return nullptr;
  if (!shaders_[pass]) {
    const bool compute = pass == kNisScaler || pass == kNisSharpen;
    shaders_[pass] = CompileShader(compute ? gfx::SHADER_TYPE_COMPUTE : gfx::SHADER_TYPE_PIXEL,
                                   ShaderSource(pass, nis_thread_group_size_),
                                   ObjectName(pass).c_str(), !compute);
  }
  return shaders_[pass];
}

// Creates what only the NIS passes need. It runs before their shaders are compiled because it
// chooses the thread group size they are built with.
bool Scaling::SetUpNis() {
  // A nonzero override replaces the adapter's vendor id.
  const uint32_t vendor =
      vendor_override_ ? vendor_override_ : render_device_->GetAdapterInfo().vendor_id;
  nis_thread_group_size_ = NisThreadGroupSize(vendor);
  nis_block_width_ = 32;
  nis_block_heights_[0] = 24;
  nis_block_heights_[1] = 32;
  nis_constants_ =
      DynamicUniformBuffer(render_device_, "DudovuZOrovorad NIS constants", sizeof(NisConstants));
  if (!nis_constants_) return false;
  auto table = [&](const char* name, const std::array<std::array<float, 8>, 64>& taps) {
    gfx::TextureDesc desc;
    desc.name = name;
    desc.width = 2;
    desc.height = 64;
    desc.format = gfx::TEX_FORMAT_RGBA32_FLOAT;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
    desc.usage = gfx::USAGE_IMMUTABLE;
    gfx::TextureData data;
    // Each of the 64 rows holds 8 floats, stored as two RGBA texels, hence a width of 2 and a row
    // stride of 32 bytes.
    data.subresources.push_back({taps.data(), 32, 0});
    return render_device_->CreateTexture(desc, &data);
  };
  nis_scaler_coefficients_ =
      table("DudovuZOrovorad NIS scaler coefficients", NisScalerCoefficients());
  if (!nis_scaler_coefficients_) return false;
  nis_sharpen_coefficients_ =
      table("DudovuZOrovorad NIS sharpening coefficients", NisSharpenCoefficients());
  return nis_sharpen_coefficients_ != nullptr;
}

// A negative sharpness asks for the filter's default, 0 turns sharpening off and values above 1
// count as 1. Returns false only when setup failed; plain bilinear returns true with enabled_
// false, needing no device and making no resources.
bool Scaling::Initialize(gfx::RenderDevice* render_device, Filter filter, float sharpness) {
  render_device_ = render_device;
  filter_ = filter;
  option_sharpness_ = sharpness;
  const float a = std::min(sharpness, 1.0f);
  enabled_ = false;
  switch (filter_) {
    case kFsr1:
      // Stops run opposite to sharpness: 1 gives 0 stops, the strongest, and 0.5 gives 1 stop. A
      // negative value marks RCAS as off, so tests elsewhere must treat 0 as on.
      rcas_stops_ = sharpness < 0 ? 0.2f : sharpness == 0 ? -1.0f : 2.0f * (1.0f - a);
      enabled_ = true;
      break;
    case kNis:
      nis_sharpness_ = sharpness < 0 ? 0.5f : a;
      enabled_ = true;
      break;
    default:
      // Unknown filter values end up here too. Bilinear is enabled only when CAS has something to
      // do, so a negative sharpness means no sharpening for this filter.
      filter_ = kBilinear;
      cas_sharpness_ = sharpness > 0 ? a : -1.0f;
      enabled_ = sharpness > 0;
      break;
  }
  if (filter_ == kBilinear && !enabled_) {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] scaling to the window: bilinear, not sharpened");
    return true;
  }
  bool ok = render_device_ != nullptr;
  if (ok) {
    constants_ = DynamicUniformBuffer(render_device_, "DudovuZOrovorad scaling constants",
                                      sizeof(ScalingConstants));
    ok = constants_ != nullptr;
  }
  if (ok) {
    vertex_shader_ = CompileShader(gfx::SHADER_TYPE_VERTEX, VertexShaderSource(),
                                   "DudovuZOrovorad scaling VS", true);
    ok = vertex_shader_ != nullptr;
  }
  // Must precede the shader builds below, which read the thread group size.
  if (ok && filter_ == kNis) ok = SetUpNis();
  if (ok) {
    // Every pass of the filter is made, even after one failed.
    auto make = [&](std::initializer_list<Pass> passes) {
      bool all = true;
      // GetShader is the left operand on purpose: with the operands swapped, the first failure
      // would short-circuit the remaining builds.
      for (Pass pass : passes) all = GetShader(pass) != nullptr && all;
      return all;
    };
    ok = filter_ == kFsr1  ? make({kFsr1Easu, kFsr1Rcas})
         : filter_ == kNis ? make({kNisScaler, kNisSharpen})
                           : make({kCas});
  }
  if (!ok) {
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] scaling ({}) could not be set up: bilinear instead",
                  FilterName(filter_));
    // Apply and SharpensAtSameSize both check this flag, so a failed setup makes them return false
    // from then on.
    enabled_ = false;
    return false;
  }
  std::string description;
  if (filter_ == kNis) {
    description = fmt::format("sharpness {:.2f}", nis_sharpness_);
  } else if (filter_ == kFsr1) {
    description =
        rcas_stops_ < 0 ? "without RCAS" : fmt::format("RCAS at {:.2f} stops", rcas_stops_);
  } else {
    description = fmt::format("AMD CAS at {:.2f}", cas_sharpness_);
  }
  rex::LogInfo(rex::CoreLogCategory(), "[dudovu_z_orovorad] scaling to the window: {}, {}",
               FilterName(filter_), description);
  return true;
}

// Returns the cached pipeline and binding for a pass, or null if they cannot be made. Graphics
// pipelines are tied to a target format and cached per format; compute passes write through an
// unordered access view, so they share the format key 0.
Scaling::Pipeline* Scaling::GetPipeline(Pass pass, gfx::TextureFormat target_format) {
  const bool compute = pass == kNisScaler || pass == kNisSharpen;
  const auto key =
      std::make_pair(static_cast<uint8_t>(pass), compute ? uint16_t{0} : uint16_t(target_format));
  auto found = pipelines_.find(key);
  if (found != pipelines_.end()) {
    return found->second.pipeline && found->second.binding ? &found->second : nullptr;
  }
  // The entry is inserted before anything can fail. A failure leaves it incomplete, and later
  // calls find it and return null at once, without rebuilding or logging on every frame.
  Pipeline& entry = pipelines_[key];
  std::shared_ptr<gfx::Shader> shader = GetShader(pass);
  if (!shader) return nullptr;
  const std::string name = ObjectName(pass);
  gfx::PipelineStateCreateInfo info;
  info.name = name;
  gfx::PipelineResourceLayoutDesc& layout = info.resource_layout;
  // Variables not listed below are static: constant buffers and coefficient tables are set once
  // per pipeline. The textures are dynamic because every pass in a chain reads and writes
  // different ones.
  layout.default_variable_type = gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
  if (compute) {
    info.type = gfx::PIPELINE_TYPE_COMPUTE;
    info.cs = shader.get();
    layout.variables.push_back(
        {gfx::SHADER_TYPE_COMPUTE, "in_texture", gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC});
    layout.variables.push_back(
        {gfx::SHADER_TYPE_COMPUTE, "out_texture", gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC});
    gfx::ImmutableSamplerDesc sampler;  // a separate sampler, not a texture's
    sampler.shader_stages = gfx::SHADER_TYPE_COMPUTE;
    sampler.sampler_or_texture_name = "samplerLinearClamp";
    sampler.desc = LinearClampSampler();
    layout.immutable_samplers.push_back(sampler);
  } else {
    // A format the device cannot draw into gets no pipeline (and the caller's plain copy).
    const gfx::TextureFormatInfoExt support =
        render_device_->GetTextureFormatInfoExt(target_format);
    if (!vertex_shader_ || !support.supported || !(support.bind_flags & gfx::BIND_RENDER_TARGET)) {
      rex::LogError(rex::CoreLogCategory(), "[dudovu_z_orovorad] {}: no pipeline", name);
      return nullptr;
    }
    info = ColorPassInfo(name, vertex_shader_.get(), shader.get(), target_format, true);
    AddSampledTexture(layout, gfx::SHADER_TYPE_PIXEL, "source",
                      gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC, LinearClampSampler());
  }
  std::shared_ptr<gfx::PipelineState> pipeline = render_device_->CreatePipelineState(info);
  if (!pipeline) {
    rex::LogError(rex::CoreLogCategory(), "[dudovu_z_orovorad] {}: no pipeline", name);
    return nullptr;
  }
  // Skips names the pipeline does not expose instead of dereferencing null.
  auto set_static = [&](gfx::ShaderType stage, const char* variable, gfx::DeviceObject* object) {
    if (gfx::ShaderResourceVariable* v = pipeline->GetStaticVariableByName(stage, variable)) {
      v->Set(object);
    }
  };
  if (compute) {
    set_static(gfx::SHADER_TYPE_COMPUTE, "const_buffer", nis_constants_.get());
    // The coefficient tables feed the scaler alone; the sharpening pass gets just its constants.
    if (pass == kNisScaler) {
      set_static(gfx::SHADER_TYPE_COMPUTE, "coef_scaler",
                 nis_scaler_coefficients_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
      set_static(gfx::SHADER_TYPE_COMPUTE, "coef_usm",
                 nis_sharpen_coefficients_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
    }
  } else {
    set_static(gfx::SHADER_TYPE_PIXEL, "ScalingConstants", constants_.get());
  }
  // Made after the static variables are set, and before the local pipeline pointer is moved into
  // the entry.
  entry.binding = pipeline->CreateShaderResourceBinding(true);
  entry.pipeline = std::move(pipeline);
  return entry.binding ? &entry : nullptr;
}

// Returns a texture of exactly the requested size, reusing the slot's texture when it already
// fits. Step j writes slot j mod 3 while reading the slot before it, so a pass never reads the
// texture it writes. The slot owns the texture, which keeps the raw views held by Apply valid
// until that slot is resized.
std::shared_ptr<gfx::Texture> Scaling::GetIntermediate(uint32_t slot, Size size) {
  std::shared_ptr<gfx::Texture>& texture = intermediates_[slot % 3];
  if (texture && texture->GetDesc().width == size.width &&
      texture->GetDesc().height == size.height) {
    return texture;
  }
  // The old texture is released before its replacement is made, and a failure below leaves the
  // slot empty rather than holding a wrong size.
  texture.reset();
  // Larger than the device allows, a texture cannot be made (drivers need not say so).
  const uint32_t limit = render_device_->GetAdapterInfo().max_texture_2d_dimension;
  if (limit != 0 && (size.width > limit || size.height > limit)) return nullptr;
  gfx::TextureDesc desc;
  desc.name = "DudovuZOrovorad scaling intermediate";
  desc.width = size.width;
  desc.height = size.height;
  desc.format = gfx::TEX_FORMAT_RGBA16_FLOAT;
  // NIS writes these through unordered access, the graphics passes and the bilinear blit draw into
  // them, and the next pass samples them.
  desc.bind_flags =
      gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET | gfx::BIND_UNORDERED_ACCESS;
  texture = render_device_->CreateTexture(desc);
  return texture;
}

// Draws one graphics pass over a rectangle given as x, y, width, height. Returns false, having
// drawn nothing, when the pipeline or the buffer mapping is unavailable.
bool Scaling::DrawPass(gfx::DeviceContext* context, Pass pass, gfx::TextureView* source, Size input,
                       gfx::TextureView* target, const int32_t* rect, float sharpness) {
  Pipeline* pipeline = GetPipeline(pass, target->GetDesc().format);
  if (!pipeline) return false;
  // All graphics passes share this buffer. Discarding on each map gives every draw fresh contents,
  // so an earlier draw in the same chain keeps its own values.
  auto* mapped = static_cast<ScalingConstants*>(
      context->MapBuffer(constants_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD));
  if (!mapped) return false;
  *mapped = ScalingConstants{{rect[0], rect[1], 0, 0},
                             {static_cast<float>(input.width), static_cast<float>(input.height),
                              static_cast<float>(rect[2]), static_cast<float>(rect[3])},
                             {sharpness, 0, 0, 0}};
  context->UnmapBuffer(constants_.get(), gfx::MAP_WRITE);
  context->SetRenderTargets(1, &target, nullptr, kTransition);
  if (auto* v = pipeline->binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "source")) {
    v->Set(source);
  }
  gfx::Viewport viewport;
  viewport.top_left_x = static_cast<float>(rect[0]);
  viewport.top_left_y = static_cast<float>(rect[1]);
  viewport.width = static_cast<float>(rect[2]);
  viewport.height = static_cast<float>(rect[3]);
  context->SetViewports(1, &viewport, 0, 0);
  // The scissor takes edges rather than a size: a rectangle of 100, 50, 800, 600 becomes 100, 50,
  // 900, 650. It keeps the oversized triangle from touching the rest of the target.
  const gfx::Rect scissor{rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]};
  context->SetScissorRects(1, &scissor, 0, 0);
  context->SetPipelineState(pipeline->pipeline.get());
  context->CommitShaderResources(pipeline->binding.get(), kTransition);
  gfx::DrawAttribs draw;
  // One triangle covers the viewport; no vertex buffer is bound.
  draw.num_vertices = 3;
  draw.num_instances = 1;
  context->Draw(draw);
  return true;
}

// Runs one NIS compute pass into output_texture, which needs unordered access. Equal input and
// output sizes select the sharpening pass, otherwise the scaler runs, which sharpens as well
// according to its constants.
bool Scaling::DispatchNis(gfx::DeviceContext* context, gfx::TextureView* source, Size input,
                          Size output, gfx::Texture* output_texture, float sharpness) {
  const Pass pass = input == output ? kNisSharpen : kNisScaler;
  Pipeline* pipeline = GetPipeline(pass, gfx::TEX_FORMAT_UNKNOWN);
  if (!pipeline) return false;
  const gfx::TextureDesc& texture = source->GetTexture()->GetDesc();
  // The real texture size is passed along with the image size, since the source may be larger than
  // the image it holds.
  const NisConstants constants =
      MakeNisConstants(sharpness, input, {texture.width, texture.height}, output);
  void* mapped = context->MapBuffer(nis_constants_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
  if (!mapped) return false;
  std::memcpy(mapped, &constants, sizeof(constants));
  context->UnmapBuffer(nis_constants_.get(), gfx::MAP_WRITE);
  // Unbinds the render targets, so that neither texture of the dispatch is still bound as one.
  context->SetRenderTargets(0, nullptr, nullptr, kTransition);
  if (auto* v = pipeline->binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "in_texture")) {
    v->Set(source);
  }
  if (auto* v = pipeline->binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "out_texture")) {
    v->Set(output_texture->GetDefaultView(gfx::TEXTURE_VIEW_UNORDERED_ACCESS));
  }
  context->SetPipelineState(pipeline->pipeline.get());
  context->CommitShaderResources(pipeline->binding.get(), kTransition);
  last_nis_groups_ = NisGroups(pass, output);
  context->DispatchCompute({last_nis_groups_.width, last_nis_groups_.height, 1});
  return true;
}

// Tells whether Apply has work to do when image and rectangle match in size. The conditions mirror
// Apply's early exits and must change together with them.
bool Scaling::SharpensAtSameSize() const {
  if (!enabled_) return false;
  if (filter_ == kNis) return nis_sharpness_ > 0;
  if (filter_ == kFsr1) return rcas_stops_ >= 0;
  return true;  // bilinear is enabled only with CAS
}

// Source holds an image of width by height pixels, and rect is x, y, width, height in the target.
// True means the rectangle was drawn; false means the caller must fill it.
bool Scaling::Apply(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* source,
                    uint32_t width, uint32_t height, gfx::TextureView* target,
                    const int32_t* rect) {
  // Rejecting non-positive rectangle sizes first keeps the casts to unsigned below from turning
  // them into huge values.
  if (width == 0 || height == 0 || !source || !target || !enabled_ || rect[2] <= 0 ||
      rect[3] <= 0) {
    return false;
  }
  const Size image{width, height};
  const Size r{static_cast<uint32_t>(rect[2]), static_cast<uint32_t>(rect[3])};
  const bool same = r == image;
  const bool smaller = r.width < width || r.height < height;
  const int32_t image_rect[4] = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  std::string description;
  // A pass that cannot draw leaves the rectangle to the caller's plain copy.
  bool drawn = true;
  if (filter_ == kNis) {
    if (smaller || (same && !(nis_sharpness_ > 0))) return false;
    // PlanSteps returns nothing for equal sizes, so a single step of the same size is supplied;
    // DispatchNis then picks the sharpening pass.
    const std::vector<Size> steps = same ? std::vector<Size>{image} : PlanSteps(image, r);
    gfx::TextureView* current = source;
    Size current_size = image;
    for (size_t j = 0; j < steps.size() && drawn; ++j) {
      std::shared_ptr<gfx::Texture> out = GetIntermediate(static_cast<uint32_t>(j), steps[j]);
      if (!out) return false;
      // Only the last step sharpens. Sharpening every step would have each one amplify the edges
      // already boosted by the one before.
      const float sharpness = j + 1 == steps.size() ? nis_sharpness_ : 0.0f;
      drawn = DispatchNis(context, current, current_size, steps[j], out.get(), sharpness);
      current = out->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
      current_size = steps[j];
    }
    if (!drawn) return false;
    const int32_t from[4] = {0, 0, static_cast<int32_t>(current_size.width),
                             static_cast<int32_t>(current_size.height)};
    // The compute result sits in an intermediate texture, so it is copied to the target's
    // rectangle. The last step equals the rectangle's size, making this a one-to-one copy.
    blitter.Blit(context, current, Blitter::kColor, from, target, rect, BlitOptions{});
    description =
        same ? "NVSharpen"
             : fmt::format("{} NVScaler pass{}", steps.size(), steps.size() == 1 ? "" : "es");
  } else if (filter_ == kFsr1) {
    if (smaller || (same && rcas_stops_ < 0)) return false;
    // Empty for equal sizes: the loop is skipped and RCAS reads the source directly.
    const std::vector<Size> steps = PlanSteps(image, r);
    gfx::TextureView* current = source;
    Size current_size = image;
    bool finished = false;
    for (size_t i = 0; i < steps.size() && drawn; ++i) {
      // Without RCAS the last enlargement draws straight into the target and needs no
      // intermediate; finished then keeps RCAS from running.
      if (i + 1 == steps.size() && rcas_stops_ < 0) {
        drawn = DrawPass(context, kFsr1Easu, current, current_size, target, rect, 0.0f);
        finished = true;
        break;
      }
      std::shared_ptr<gfx::Texture> out = GetIntermediate(static_cast<uint32_t>(i), steps[i]);
      if (!out) return false;
      const int32_t whole[4] = {0, 0, static_cast<int32_t>(steps[i].width),
                                static_cast<int32_t>(steps[i].height)};
      drawn = DrawPass(context, kFsr1Easu, current, current_size,
                       out->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET), whole, 0.0f);
      current = out->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
      current_size = steps[i];
    }
    if (drawn && !finished) {
      // The chain has already reached the rectangle's size, so RCAS sharpens without scaling.
      drawn = DrawPass(context, kFsr1Rcas, current, current_size, target, rect, rcas_stops_);
    }
    description = fmt::format("{} EASU pass{}{}", steps.size(), steps.size() == 1 ? "" : "es",
                              rcas_stops_ < 0 ? "" : ", RCAS");
  } else {
    // CAS scales by itself up to four times the area: 960x540 into 1920x1080 is exactly 4 and goes
    // direct, while 1280x720 into 2560x1600 is about 4.4 and does not. Multiplying in double
    // avoids 32-bit overflow. Unlike the other filters, this one also accepts a smaller rectangle.
    if (static_cast<double>(height) * (width * 4.0) >=
        static_cast<double>(r.width) * static_cast<double>(r.height)) {
      drawn = DrawPass(context, kCas, source, image, target, rect, cas_sharpness_);
      description = same ? "CAS" : "CAS, scaling";
    } else {
      std::shared_ptr<gfx::Texture> out = GetIntermediate(0, r);
      if (!out) return false;
      const int32_t whole[4] = {0, 0, rect[2], rect[3]};
      // Beyond that limit the bilinear blit does all the enlarging, and CAS then sharpens at the
      // rectangle's size.
      blitter.Blit(context, source, Blitter::kScaled, image_rect,
                   out->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET), whole, BlitOptions{});
      drawn = DrawPass(context, kCas, out->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE), r,
                       target, rect, cas_sharpness_);
      description = "bilinear, then CAS";
    }
  }
  if (!drawn) return false;
  // Logs only on the first success or when either size changes, so a steady stream of frames does
  // not fill the log.
  if (!sizes_logged_ || !(logged_input_ == image) || !(logged_rect_ == r)) {
    sizes_logged_ = true;
    logged_input_ = image;
    logged_rect_ = r;
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] scaling: {}x{} into {}x{} with {}: {}", width, height,
                 r.width, r.height, FilterName(filter_), description);
  }
  // Counts successful calls only; every failure has returned before this point.
  ++applied_;
  return true;
}

}  // namespace dudovu_z_orovorad
