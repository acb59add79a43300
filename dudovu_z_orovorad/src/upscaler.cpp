/*
 * Runs a temporal upscale in two stages: a fullscreen pass derives per-pixel motion from depth and
 * a reprojection matrix, then FSR or DLSS writes an output texture that is copied over the
 * destination. Initialize has to succeed first, since it settles the input size, the jitter phase
 * count and the pipelines. After that each frame takes one NextJitter and then one Apply, which
 * compares frame_counter with the last applied frame to decide whether history may be used.
 * EnsureResources rebuilds the size-dependent objects when the textures change, and that also
 * drops the history. A failure inside Apply sets failed_, after which Apply turns down further
 * calls.
 */
#include "dudovu_z_orovorad/src/upscaler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "dudovu_z_orovorad/src/blit.h"
#include "dudovu_z_orovorad/src/glsl.h"
#include "platform/gfx/resources.h"
#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

namespace {

// One oversized triangle made from the vertex index alone, so no vertex buffer is bound. Indices
// 0, 1 and 2 give p = (0,0), (2,0) and (0,2), hence clip positions (-1,-1), (3,-1) and (-1,3),
// which cover the whole viewport.
constexpr char kVertexShader[] = R"(#version 450
void main() {
  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The motion of each pixel from the depth and the reprojection; the combined pass also writes
// the depth, normalised to 0 at the near plane and 1 at the far plane.
constexpr char kMotionCommon[] = R"(#version 450
layout(set = 0, binding = 0, std140) uniform MotionConstants {
  mat4 reprojection;
  vec4 size;
  vec4 jitter;
  vec4 depth_range;
};
layout(set = 0, binding = 1) uniform sampler2D depthTex;
layout(location = 0) out vec2 out_motion;
)";

// Kept apart from the common part so that the WITH_DEPTH define and second output can be placed
// between them. The jitter is subtracted so that a still camera yields zero motion, and y is
// flipped because uv runs down while clip space runs up. Motion points from this frame to the
// last, in pixels: at width 1920, a point now at uv.x 0.50 and formerly at 0.51 gets 19.2.
constexpr char kMotionBody[] = R"(
void main() {
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  float depth = (texelFetch(depthTex, pixel, 0).r - depth_range.x) /
                (depth_range.y - depth_range.x);
  vec2 uv = (vec2(pixel) + 0.5 - jitter.xy) * size.zw;
  vec4 last = reprojection * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
  vec2 last_uv = vec2(last.x / last.w * 0.5 + 0.5, 0.5 - last.y / last.w * 0.5);
  out_motion = (last_uv - uv) * size.xy;
#ifdef WITH_DEPTH
  out_depth = depth;
#endif
}
)";

// The row index is the mode number, 0 to 4. The dlss_list entry of row 0 is null and must not be
// formatted; InitializeDlss starts its list at mode 1 for that reason.
struct ModeRow {
  const char* fsr_name;
  const char* dlss_name;
  const char* fsr_list;
  const char* dlss_list;
};
constexpr ModeRow kModes[] = {
    {"FSR 3.1 Native AA", "DLAA", "native AA", nullptr},
    {"FSR 3.1 Quality", "DLSS Quality", "quality", "quality"},
    {"FSR 3.1 Balanced", "DLSS Balanced", "balanced", "balanced"},
    {"FSR 3.1 Performance", "DLSS Performance", "performance", "performance"},
    {"FSR 3.1 Ultra Performance", "DLSS Ultra Performance", "ultra performance",
     "ultra performance"},
};

// Mirrors the digits of index in the given base about the point, giving a value from 0 up to but
// not including 1. Index 6 in base 2 is 110, which becomes 0.011, or 0.375. Index 0 gives 0; the
// base must be at least 2, or the loop would divide by zero or never end.
float RadicalInverse(uint32_t index, uint32_t base) {
  float result = 0;
  float f = 1;
  while (index > 0) {
    f /= static_cast<float>(base);
    result += f * static_cast<float>(index % base);
    index /= base;
  }
  return result;
}

// The result may be null; EnsureResources tests for that once it has requested its whole set.
std::shared_ptr<gfx::Texture> MakeTexture(gfx::RenderDevice* device, const char* name,
                                          uint32_t width, uint32_t height,
                                          gfx::TextureFormat format, gfx::BindFlags bind) {
  gfx::TextureDesc d;
  d.name = name;
  d.type = gfx::RESOURCE_DIM_TEX_2D;
  d.width = width;
  d.height = height;
  d.format = format;
  d.bind_flags = bind;
  d.usage = gfx::USAGE_DEFAULT;
  d.clear_depth = 1.0f;
  return device->CreateTexture(d);
}

// A missing texture counts as a mismatch, so the first call leads to creation. Formats are not
// compared here; callers that depend on one check it themselves.
bool SameSize(const gfx::Texture* t, const gfx::TextureDesc& d) {
  return t && t->GetDesc().width == d.width && t->GetDesc().height == d.height;
}

}  // namespace

Upscaler::Upscaler() { ResetFrameGenerationInputs(); }

// Lets go of the textures and passes before the upscalers, and of the DLSS object before the
// factory that created it.
Upscaler::~Upscaler() {
  output_.reset();
  motion_vectors_.reset();
  constants_.reset();
  motion_binding_.reset();
  motion_pipeline_.reset();
  depth_.reset();
  combined_binding_.reset();
  combined_pipeline_.reset();
  fsr_.reset();
  dlss_.reset();
  dlss_factory_.reset();
}

// The test for modes above 4 also keeps the index inside kModes.
std::string Upscaler::ModeName(uint8_t backend, uint32_t mode) {
  if (mode > 4) return ProviderName(backend);
  return backend == kFsr3 ? kModes[mode].fsr_name : kModes[mode].dlss_name;
}

// Starting the product with 8.0 makes it a double, so large sizes can't overflow 32 bits, and the
// floor of 1.0 avoids dividing by zero. From 1920x1080 to 3840x2160 the ratio is 32, raised to 64;
// from 1280x720 it is 72 and stays 72.
uint32_t Upscaler::DlssJitterPhases(uint32_t output_width, uint32_t output_height,
                                    uint32_t input_width, uint32_t input_height) {
  const double ratio = 8.0 * output_width * output_height /
                       std::max(1.0, static_cast<double>(input_width) * input_height);
  return std::max<uint32_t>(64, static_cast<uint32_t>(std::ceil(ratio)));
}

// Apply calls this ahead of the upscale and fills the inputs again only after success, so a failed
// upscale leaves them at their defaults.
void Upscaler::ResetFrameGenerationInputs() { frame_generation_inputs = FrameGeneration::Inputs{}; }

// Input size starts equal to output size, so a mode for which the provider finds no smaller size
// stays at native resolution. ready_ is set only at the very end; until then Apply returns false.
bool Upscaler::Initialize(gfx::RenderDevice* render_device, uint32_t width, uint32_t height,
                          uint32_t mode, uint8_t backend) {
  device_ = render_device;
  quality = mode;
  provider = backend;
  input_width = output_width = width;
  input_height = output_height = height;
  if (!device_) return false;
  // The provider goes first because it settles input_width, input_height and jitter_phases_, which
  // NextJitter needs below, and may lower quality to 0, which changes what Name() logs.
  if (backend == kFsr3 ? !InitializeFsr(width, height) : !InitializeDlss(width, height)) {
    return false;
  }
  // Dynamic and CPU-writable because Apply maps it anew for each motion pass. A failed creation of
  // this buffer or of the vertex shader is caught in CreateMotionPass, which refuses to go on
  // without them.
  gfx::BufferDesc b;
  b.name = "DudovuZOrovorad motion vector constants";
  b.size = sizeof(MotionConstants);
  b.bind_flags = gfx::BIND_UNIFORM_BUFFER;
  b.usage = gfx::USAGE_DYNAMIC;
  b.cpu_access = gfx::CPU_ACCESS_WRITE;
  constants_ = device_->CreateBuffer(b);
  vertex_shader_ = CreateSpirvShader(device_, gfx::SHADER_TYPE_VERTEX,
                                     CompileGlsl(0, kVertexShader, "motion vectors VS"),
                                     "DudovuZOrovorad motion vectors VS");
  const std::string plain = std::string(kMotionCommon) + kMotionBody;
  if (!CreateMotionPass("DudovuZOrovorad motion vectors", "DudovuZOrovorad motion vectors PS",
                        plain.c_str(), false, &motion_pipeline_, &motion_binding_)) {
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] {}: the motion vector pass could not be set up", Name());
    return false;
  }
  // FSR always reads the normalised depth this pass writes, while DLSS needs it only for frame
  // generation. With DLSS, frame_generation therefore has to be set before Initialize for this
  // pass to exist.
  if (backend == kFsr3 || frame_generation) {
    // The define follows the common part because GLSL wants #version first. Location 1 matches the
    // second render target set up in CreateMotionPass.
    const std::string combined = std::string(kMotionCommon) +
                                 "#define WITH_DEPTH 1\nlayout(location = 1) out float out_depth;" +
                                 kMotionBody;
    if (!CreateMotionPass("DudovuZOrovorad motion and depth", "DudovuZOrovorad motion and depth PS",
                          combined.c_str(), true, &combined_pipeline_, &combined_binding_)) {
      rex::LogError(rex::CoreLogCategory(),
                    "[dudovu_z_orovorad] {}: the combined motion and depth pass could not be set "
                    "up",
                    Name());
      return false;
    }
  }
  // Both pipelines have been built from it by now. CreateMotionPass needs this shader, so it can't
  // be called after this point.
  vertex_shader_.reset();
  ready_ = true;
  // Gives the first frame a valid jitter and moves frame_counter from 0 to 1.
  NextJitter();
  return true;
}

// Builds one variant of the motion pass. The target count and formats chosen here have to agree
// with the textures made in EnsureResources and the targets bound in Apply.
bool Upscaler::CreateMotionPass(const char* name, const char* pixel_name, const char* source,
                                bool with_depth, std::shared_ptr<gfx::PipelineState>* pipeline,
                                std::shared_ptr<gfx::ShaderResourceBinding>* binding) {
  std::shared_ptr<gfx::Shader> pixel = CreateSpirvShader(
      device_, gfx::SHADER_TYPE_PIXEL, CompileGlsl(1, source, pixel_name), pixel_name);
  if (!pixel || !constants_ || !vertex_shader_) return false;
  gfx::PipelineStateCreateInfo info;
  info.name = name;
  info.type = gfx::PIPELINE_TYPE_GRAPHICS;
  gfx::PipelineResourceLayoutDesc& layout = info.resource_layout;
  // Static suits the constants, since the same buffer serves every frame; depthTex is the
  // exception, because the caller passes a depth view to each Apply.
  layout.default_variable_type = gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
  layout.variables.push_back(
      {gfx::SHADER_TYPE_PIXEL, "depthTex", gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC});
  gfx::ImmutableSamplerDesc point;
  point.shader_stages = gfx::SHADER_TYPE_PIXEL;
  point.sampler_or_texture_name = "depthTex";
  point.desc.min_filter = point.desc.mag_filter = point.desc.mip_filter = gfx::FILTER_TYPE_POINT;
  point.desc.address_u = point.desc.address_v = point.desc.address_w = gfx::TEXTURE_ADDRESS_CLAMP;
  layout.immutable_samplers.push_back(point);
  gfx::GraphicsPipelineDesc& g = info.graphics;
  g.topology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  g.num_viewports = 1;
  g.rasterizer.cull_mode = gfx::CULL_MODE_NONE;
  // No depth buffer is bound in this pass: the scene depth is read as a texture, and every pixel
  // has to be written.
  g.depth_stencil.depth_enable = false;
  g.depth_stencil.depth_write_enable = false;
  g.num_render_targets = with_depth ? 2 : 1;
  g.rtv_formats[0] = gfx::TEX_FORMAT_RG16_FLOAT;
  if (with_depth) g.rtv_formats[1] = gfx::TEX_FORMAT_R32_FLOAT;
  g.dsv_format = gfx::TEX_FORMAT_UNKNOWN;
  info.vs = vertex_shader_.get();
  info.ps = pixel.get();
  *pipeline = device_->CreatePipelineState(info);
  if (!*pipeline) return false;
  // The static block is set on the pipeline before the resource binding is created from it.
  if (gfx::ShaderResourceVariable* block =
          (*pipeline)->GetStaticVariableByName(gfx::SHADER_TYPE_PIXEL, "MotionConstants")) {
    block->Set(constants_.get());
  }
  *binding = (*pipeline)->CreateShaderResourceBinding(true);
  return *binding != nullptr;
}

// Walks all five modes so the log can list their sizes, and takes over the size of the one that
// matches quality.
bool Upscaler::InitializeFsr(uint32_t width, uint32_t height) {
  fsr_ = std::make_unique<Fsr>();
  if (!fsr_->Load(device_)) return false;
  std::string list;
  for (int32_t mode = 0; mode <= 4; ++mode) {
    uint32_t w = 0, h = 0;
    Fsr::RenderSize(width, height, mode, &w, &h);
    if (!list.empty()) list += ", ";
    list += fmt::format("{} {}x{}", kModes[mode].fsr_list, w, h);
    if (static_cast<uint32_t>(mode) == quality) {
      // Clamped so that the input is never larger than the output, whatever size RenderSize
      // reports.
      input_width = std::min(width, w);
      input_height = std::min(height, h);
    }
  }
  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] FSR 3.1 available; for a {}x{} output: {}", width, height,
               list);
  jitter_phases_ = Fsr::JitterPhaseCount(input_width, width);
  return true;
}

// Fails when there is no factory, no temporal DLSS variant, or when native resolution is needed
// and the variant lacks the native flag.
bool Upscaler::InitializeDlss(uint32_t width, uint32_t height) {
  dlss_factory_ = make_super_resolution_factory ? make_super_resolution_factory(device_) : nullptr;
  if (!dlss_factory_) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] DLSS: DiligentCore's super resolution factory could not be "
                 "created");
    return false;
  }
  // Asked twice: first for the count alone, then to fill the array. The resize afterwards follows
  // the count the second call reported.
  uint32_t count = 0;
  dlss_factory_->EnumerateVariants(&count, nullptr);
  std::vector<gfx::SuperResolutionVariant> variants(count);
  if (count) dlss_factory_->EnumerateVariants(&count, variants.data());
  variants.resize(count);
  // Points into the local vector, so the variant is copied to dlss_variant_ before the function
  // returns. The loop doesn't stop at a match, so the last matching variant wins.
  const gfx::SuperResolutionVariant* chosen = nullptr;
  for (const gfx::SuperResolutionVariant& v : variants) {
    if (v.type == gfx::SUPER_RESOLUTION_TYPE_TEMPORAL && v.name.find("DLSS") != std::string::npos) {
      chosen = &v;
    }
  }
  if (!chosen) {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] DLSS: not available on this GPU or driver ({} other "
                 "upscalers)",
                 count);
    return false;
  }
  dlss_variant_ = *chosen;
  std::string list;
  for (uint32_t mode = 1; mode <= 4; ++mode) {
    gfx::SuperResolutionSourceSettingsAttribs attribs;
    attribs.variant = dlss_variant_.id;
    attribs.output_width = width;
    attribs.output_height = height;
    attribs.optimization_type = static_cast<uint8_t>(mode);
    gfx::SuperResolutionSourceSettings settings;
    dlss_factory_->GetSourceSettings(attribs, &settings);
    if (!list.empty()) list += ", ";
    list += fmt::format("{} {}x{}", kModes[mode].dlss_list, settings.optimal_input_width,
                        settings.optimal_input_height);
    // A zero size means the mode offers no input resolution; the input then stays at the output
    // size, which the fallback further down detects.
    if (settings.optimal_input_width && settings.optimal_input_height && mode == quality) {
      input_width = std::min(width, settings.optimal_input_width);
      input_height = std::min(height, settings.optimal_input_height);
      dlss_optimization_ = static_cast<uint8_t>(mode);
    }
  }
  const bool native = (dlss_variant_.flags & gfx::SUPER_RESOLUTION_FLAG_NATIVE) != 0;
  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] DLSS available ({}{}); for a {}x{} output: {}",
               dlss_variant_.name, native ? ", native resolution (DLAA)" : "", width, height, list);
  // A reduced mode that still ends up at full size becomes mode 0. The warning is logged before
  // quality changes so that Name() still gives the requested mode.
  if (quality != 0 && input_width == width && input_height == height) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] DLSS: no input resolution for {}; DLAA instead", Name());
    quality = 0;
    if (!native) return false;
  } else if (quality == 0 && !native) {
    return false;
  }
  jitter_phases_ = DlssJitterPhases(width, height, input_width, input_height);
  return true;
}

// The index runs from 1 to jitter_phases_, skipping 0, which would put both axes at -0.5. With 64
// phases, frame 1 uses index 2: x = 0.25 - 0.5 = -0.25 and y = 2/3 - 0.5, about 0.167. Call it
// once per frame, since Apply treats a counter step of exactly one as consecutive.
void Upscaler::NextJitter() {
  ++frame_counter;
  const uint32_t i = frame_counter % jitter_phases_ + 1;
  jitter[0] = RadicalInverse(i, 2) - 0.5f;
  jitter[1] = RadicalInverse(i, 3) - 0.5f;
}

// Returns early while the existing objects still fit. Any rebuild sets last_applied_frame_ to -1,
// so the next reprojection in Apply starts with a reset instead of using history from another size
// or format.
bool Upscaler::EnsureResources(gfx::Texture* color, gfx::Texture* depth,
                               gfx::Texture* destination) {
  const gfx::TextureDesc& c = color->GetDesc();
  const gfx::TextureDesc& dst = destination->GetDesc();
  const auto rt = static_cast<gfx::BindFlags>(gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET);
  const auto uav =
      static_cast<gfx::BindFlags>(gfx::BIND_SHADER_RESOURCE | gfx::BIND_UNORDERED_ACCESS);
  auto log_ready = [&] {
    rex::LogInfo(
        rex::CoreLogCategory(), "[dudovu_z_orovorad] {}: {}x{} to {}x{}, color {}, depth {}",
        Name(), c.width, c.height, dst.width, dst.height,
        gfx::GetTextureFormatAttribs(c.format).name,
        gfx::GetTextureFormatAttribs(depth_ ? depth_->GetDesc().format : depth->GetDesc().format)
            .name);
  };
  if (provider == kFsr3) {
    // depth_ is tested only for presence because it is created along with the motion vectors at
    // the same size.
    if (SameSize(motion_vectors_.get(), c) && depth_ && SameSize(output_.get(), dst) &&
        output_->GetDesc().format == dst.format) {
      return true;
    }
    motion_vectors_ = MakeTexture(device_, "DudovuZOrovorad motion vectors", c.width, c.height,
                                  gfx::TEX_FORMAT_RG16_FLOAT, rt);
    depth_ = MakeTexture(device_, "DudovuZOrovorad FSR depth", c.width, c.height,
                         gfx::TEX_FORMAT_R32_FLOAT, rt);
    output_ =
        MakeTexture(device_, "DudovuZOrovorad FSR output", dst.width, dst.height, dst.format, uav);
    last_applied_frame_ = -1;
    if (!motion_vectors_ || !depth_ || !output_) return false;
    log_ready();
    return true;
  }
  if (dlss_) {
    const gfx::SuperResolutionDesc& d = dlss_->GetDesc();
    if (d.input_width == c.width && d.input_height == c.height && d.output_width == dst.width &&
        d.output_height == dst.height && d.color_format == c.format &&
        d.output_format == dst.format && d.depth_format == depth->GetDesc().format) {
      return true;
    }
  }
  // The old object is released before its replacement is requested, so this class doesn't hold two
  // at once.
  dlss_.reset();
  gfx::SuperResolutionDesc d;
  d.name = "DudovuZOrovorad DLSS";
  d.variant = dlss_variant_.id;
  d.input_width = c.width;
  d.input_height = c.height;
  d.output_width = dst.width;
  d.output_height = dst.height;
  d.output_format = dst.format;
  d.color_format = c.format;
  d.depth_format = depth->GetDesc().format;
  d.motion_format = gfx::TEX_FORMAT_RG16_FLOAT;
  d.flags = gfx::SUPER_RESOLUTION_CREATE_AUTO_EXPOSURE;
  d.optimization_type = dlss_optimization_;
  dlss_ = dlss_factory_ ? dlss_factory_->CreateSuperResolution(d) : nullptr;
  last_applied_frame_ = -1;
  if (!dlss_) return false;
  motion_vectors_ = MakeTexture(device_, "DudovuZOrovorad motion vectors", c.width, c.height,
                                gfx::TEX_FORMAT_RG16_FLOAT, rt);
  output_ =
      MakeTexture(device_, "DudovuZOrovorad DLSS output", dst.width, dst.height, dst.format, uav);
  // DLSS reads the caller's depth view directly; this copy exists for frame generation.
  if (frame_generation) {
    depth_ = MakeTexture(device_, "DudovuZOrovorad depth copy", c.width, c.height,
                         gfx::TEX_FORMAT_R32_FLOAT, rt);
  }
  if (!motion_vectors_ || !output_ || (frame_generation && !depth_)) return false;
  log_ready();
  return true;
}

// The matrix is row-major and applied to a column, so x, y and w come from rows 0, 1 and 3 at the
// point (0, 0, 0.5, 1). For x = 0.4 and w = 0.5 the centre has moved 0.8, which is over the limit,
// so history is dropped. The identity returned on rejection makes the shader write zero camera
// motion.
Matrix4 Upscaler::CheckedReprojection(const Matrix4* candidate, bool* reset) {
  *reset = true;
  if (!candidate) return IdentityMatrix();
  const Matrix4& m = *candidate;
  // The screen centre at depth 0.5 must stay in front and within 0.75 of the half screen.
  const double x = m[2] * 0.5 + m[3], y = m[6] * 0.5 + m[7], w = m[14] * 0.5 + m[15];
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !(w > 1e-6) ||
      std::max(std::fabs(x / w), std::fabs(y / w)) > 0.75) {
    return IdentityMatrix();
  }
  *reset = false;
  return m;
}

// The order matters: resources, reprojection, motion pass, upscale, copy, and only then the
// bookkeeping for the next frame. On false, the destination has not been written by this call.
bool Upscaler::Apply(gfx::DeviceContext* context, gfx::Texture* color, gfx::Texture* depth,
                     gfx::TextureView* depth_view, gfx::Texture* destination, const float* camera,
                     float near_depth, float far_depth, const MotionDraws& motion_draws,
                     const Matrix4* vote) {
  dispatch_ms = -1;
  if (!ready_ || failed_ || !context || !color || !depth || !depth_view || !destination) {
    return false;
  }
  if (!EnsureResources(color, depth, destination)) {
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] {}: could not be set up; the scene is not antialiased",
                  Name());
    failed_ = true;
    return false;
  }

  // The reprojection: the game camera's G (clip_last = clip_this × G, so Gᵀ as matrix times
  // column), or the vote's V (already matrix times column), or the identity with a reset.
  Matrix4 chosen = IdentityMatrix();
  bool reset = true;
  camera_agreement = -1;
  // The sentinel is tested before the cast. If frame 41 was applied and this is 42,
  // previous_camera is one frame old; after a skipped frame it would be older, so the history is
  // reset.
  const bool consecutive =
      last_applied_frame_ != -1 && static_cast<uint32_t>(last_applied_frame_) == frame_counter - 1;
  if (consecutive) {
    bool have_g = false;
    Matrix4 gt{};
    if (camera) {
      Matrix4 now{}, last{}, inverse;
      for (int i = 0; i < 16; ++i) now[i] = camera[i], last[i] = previous_camera[i];
      // With positions as row vectors, clip_this = p × now, so p = clip_this × inverse and
      // clip_last = clip_this × inverse × last. The transpose turns that into the
      // matrix-times-column form the shader and CheckedReprojection use. A matrix that can't be
      // inverted simply offers no candidate.
      if (InvertMatrixAbsolute(now, 1e-12, &inverse)) {
        gt = TransposeMatrix(MultiplyMatrices(inverse, last));
        have_g = true;
      }
    }
    const Matrix4* candidate = nullptr;
    // The vote takes precedence over the camera. When both exist the camera only supplies
    // camera_agreement, which otherwise stays at -1.
    if (vote) {
      candidate = vote;
      if (have_g) camera_agreement = MaxScreenMotion(gt, *vote, output_width, output_height);
    } else if (have_g) {
      candidate = &gt;
    }
    chosen = CheckedReprojection(candidate, &reset);
  }

  MotionConstants k{};
  // Changes row-major storage to the column-major order of a std140 mat4: chosen[3], the x
  // translation, lands in reprojection[12].
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row)
      k.reprojection[4 * column + row] = float(chosen[4 * row + column]);
  }
  const gfx::TextureDesc& c = color->GetDesc();
  k.size[0] = float(c.width);
  k.size[1] = float(c.height);
  k.size[2] = 1.0f / float(c.width);
  k.size[3] = 1.0f / float(c.height);
  k.jitter[0] = jitter[0];
  k.jitter[1] = jitter[1];
  k.depth_range[0] = near_depth;
  // Equal depths would make the shader divide by zero, so the range becomes 1. A reversed range
  // works unchanged: with near 1 and far 0, a stored 1 gives 0 and a stored 0 gives 1.
  k.depth_range[1] = far_depth == near_depth ? near_depth + 1.0f : far_depth;
  last_constants_ = k;
  last_reset_ = reset;
  if (void* mapped = context->MapBuffer(constants_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD)) {
    std::memcpy(mapped, &k, sizeof(k));
    context->UnmapBuffer(constants_.get(), gfx::MAP_WRITE);
  }

  const auto mode = gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
  const bool combined = (provider == kFsr3 || frame_generation) && depth_ && combined_binding_;
  gfx::TextureView* motion_target =
      motion_vectors_->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
  gfx::TextureView* targets[2] = {
      motion_target, combined ? depth_->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET) : nullptr};
  // The number of targets has to match the pipeline picked below, so both follow the same combined
  // flag.
  context->SetRenderTargets(combined ? 2 : 1, targets, nullptr, mode);
  gfx::Viewport viewport;
  viewport.width = float(c.width);
  viewport.height = float(c.height);
  context->SetViewports(1, &viewport, 0, 0);
  gfx::ShaderResourceBinding* binding = combined ? combined_binding_.get() : motion_binding_.get();
  context->SetPipelineState(combined ? combined_pipeline_.get() : motion_pipeline_.get());
  if (gfx::ShaderResourceVariable* v =
          binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "depthTex")) {
    v->Set(depth_view);
  }
  context->CommitShaderResources(binding, mode);
  gfx::DrawAttribs draw;
  draw.num_vertices = 3;
  draw.num_instances = 1;
  context->Draw(draw);
  // Drawn after the camera's motion so that it overwrites those pixels, while the motion target is
  // still bound. On a reset the history is discarded, so these draws are left out.
  if (!reset && motion_draws) motion_draws(context, motion_target);
  // The textures just written are read by the upscaler next, so they are unbound as targets first.
  context->SetRenderTargets(0, nullptr, nullptr, mode);
  ResetFrameGenerationInputs();

  // Stand in when there is no camera matrix to derive the planes and field of view from.
  float near_plane = 0.1f, far_plane = 1000.0f, fov = 1.0f;
  if (camera) ProjectionNearFarFov(camera, &near_plane, &far_plane, &fov);
  const auto start = std::chrono::steady_clock::now();
  bool upscaled = false;
  if (provider == kFsr3) {
    Fsr::Inputs in;
    in.color = color;
    in.depth = depth_.get();
    in.motion = motion_vectors_.get();
    in.output = output_.get();
    in.jitter_x = jitter[0];
    in.jitter_y = jitter[1];
    in.reset = reset;
    // depth_ was normalised by the motion pass to 0 at near and 1 at far, whichever way the source
    // depth runs.
    in.depth_inverted = false;
    in.camera_near = near_plane;
    in.camera_far = far_plane;
    in.fov = fov;
    upscaled = fsr_ && fsr_->Dispatch(context, in);
  } else {
    gfx::SuperResolutionExecuteAttribs a;
    a.context = context;
    a.color = color->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    a.depth = depth_view;
    a.motion = motion_vectors_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    a.output = output_->GetDefaultView(gfx::TEXTURE_VIEW_UNORDERED_ACCESS);
    a.transition_states = true;
    a.jitter_x = jitter[0];
    a.jitter_y = jitter[1];
    a.reset_history = reset;
    // DLSS gets the caller's depth as stored, so a reversed range has to be signalled here,
    // through a near value above the far one.
    if (near_depth > far_depth) a.camera_near = 1, a.camera_far = 0;
    // A failed execute leaves no upscaled image: it must not count as applied or feed history.
    upscaled = dlss_->Execute(a);
  }
  // The runtime recorded into the command buffer behind the context's back.
  context->InvalidateState();
  // Leaving here skips the copy and the history update, and failed_ makes later calls return at
  // the top.
  if (!upscaled) {
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] {}: the upscale failed; the scene is not antialiased",
                  Name());
    failed_ = true;
    return false;
  }
  // Measures CPU time spent recording the upscale, not GPU time; the copy below is not included.
  dispatch_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  // The upscaler writes with unordered access to its own texture, which EnsureResources keeps at
  // the destination's size and format so that this plain copy fits.
  gfx::CopyTextureAttribs copy;
  copy.src = output_.get();
  copy.dst = destination;
  context->CopyTexture(copy);

  if (frame_generation && depth_) {
    FrameGeneration::Inputs& f = frame_generation_inputs;
    f.depth = depth_.get();
    f.motion = motion_vectors_.get();
    f.jitter_x = jitter[0];
    f.jitter_y = jitter[1];
    f.near_plane = near_plane;
    f.far_plane = far_plane;
    f.fov = fov;
    f.reset = reset ? 1 : 0;
  }
  // Saved only after a successful upscale, together with last_applied_frame_, so the stored camera
  // belongs to the frame the history was built from.
  if (camera) std::copy(camera, camera + 16, previous_camera);
  last_applied_frame_ = static_cast<int32_t>(frame_counter);
  ++applications_;
  return true;
}

}  // namespace dudovu_z_orovorad
