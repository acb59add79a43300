/*
 * Turns a PipelineKey and its two shaders into a graphics pipeline, and a list of textures and
 * samplers into a shader resource binding, keeping both for reuse. Initialize comes first: it
 * reads the two options and tries to build the resource signature that game pipelines share. Get
 * creates a pipeline and may return while it still compiles; Ready is then asked until it has set
 * up the buffers, a binding and the variable lookups that GetBinding relies on. DropBindings and
 * ReleaseTextures let go of what has gone unused for a number of frames. Pipelines that cannot use
 * the signature get a layout of their own.
 */
#include "dudovu_z_orovorad/src/pipelines.h"

#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string_view>

#include "dudovu_z_orovorad/src/renderer_options.h"
#include "dudovu_z_orovorad/src/shaders.h"
#include "dudovu_z_orovorad/src/targets.h"
#include "platform/gfx/pipeline.h"
#include "platform/runtime/logging.h"
#include "sdk/src/graphics/pipeline/shader/shader.h"

// The value lives in a function so that it is constructed on first use. The registrars below run
// during static initialization and can reach it whatever the order of initialization.
std::atomic<bool>& FLAGS_dudovu_z_orovorad_binding_cache_storage_() {
  static std::atomic<bool> value{true};
  return value;
}
std::atomic<bool>& FLAGS_dudovu_z_orovorad_resource_signature_storage_() {
  static std::atomic<bool> value{true};
  return value;
}

namespace {

// Builds the registration of an on/off option around its atomic. The two callbacks capture the
// accessor, not a value, so parsing writes to the live atomic and formatting reads from it. The
// text "true" at the end matches the value both atomics start with, and has to change with them.
rex::cvar::FlagRegistrar BoolOption(const char* name, const char* help,
                                    std::atomic<bool>& (*storage)()) {
  return rex::cvar::FlagRegistrar(dudovu_z_orovorad::renderer::OptionEntry(
      name, rex::cvar::kTypeBool, help,
      [storage](std::string_view text) {
        return dudovu_z_orovorad::renderer::ParseBoolOption(text, storage());
      },
      [storage] {
        return dudovu_z_orovorad::renderer::FormatBoolOption(
            storage().load(std::memory_order_relaxed));
      },
      "true"));
}

rex::cvar::FlagRegistrar g_binding_cache = BoolOption(
    "dudovu_z_orovorad_binding_cache",
    "Each set of textures and samplers a pipeline draws with keeps a shader resource binding of "
    "its own, written once, instead of a descriptor set written at every commit (read at "
    "startup, D111)",
    FLAGS_dudovu_z_orovorad_binding_cache_storage_);
rex::cvar::FlagRegistrar g_resource_signature = BoolOption(
    "dudovu_z_orovorad_resource_signature",
    "The game pipelines share one resource signature, their textures and samplers named by their "
    "place (read at startup, D131): one pipeline layout for all of them. False: each pipeline's "
    "own layout from its shaders, as before",
    FLAGS_dudovu_z_orovorad_resource_signature_storage_);

}  // namespace

namespace dudovu_z_orovorad {

namespace {

using rex::graphics::SpirvShader;

rex::LogCategoryId Core() { return rex::CoreLogCategory(); }

// Stage 0 is vertex and stage 1 is pixel in the loops and two-element arrays of this file; the
// tables below use the same order.
constexpr gfx::ShaderType kStages[2] = {gfx::SHADER_TYPE_VERTEX, gfx::SHADER_TYPE_PIXEL};
// Sizes of the shared signature, vertex first: 8 textures and 8 samplers, against 32 and 16 for
// pixel shaders. The log line at the end of Initialize spells these numbers out and has to be
// changed together with them.
constexpr uint32_t kSignatureTextures[2] = {8, 32};
constexpr uint32_t kSignatureSamplers[2] = {8, 16};
// Stored in place of a variable index when the lookup by name found nothing; GetBinding skips such
// entries.
constexpr uint32_t kNoVariable = 0xFFFFFFFFu;

// A missing shader gives 0, so log lines can print a hash for pipelines without a pixel shader.
uint64_t HashOf(const SpirvShader* shader) { return shader ? shader->ucode_hash() : 0; }

// Sized at 16 bytes per constant, with room for at least one: 10 constants give 160 bytes, while a
// null shader or one without constants gives 16, so the size is never zero.
std::shared_ptr<gfx::Buffer> FloatConstantBuffer(gfx::RenderDevice& device, const char* name,
                                                 const SpirvShader* shader) {
  const uint32_t count = shader ? shader->float_constant_count() : 0;
  gfx::BufferDesc desc;
  desc.name = name;
  desc.size = 16ull * std::max<uint32_t>(1, count);
  desc.usage = gfx::USAGE_DYNAMIC;
  desc.cpu_access = gfx::CPU_ACCESS_WRITE;
  desc.bind_flags = gfx::BIND_UNIFORM_BUFFER;
  return device.CreateBuffer(desc);
}

// With blending off, the factors and operations keep the descriptor's defaults and the record's
// values for them are ignored. The write mask is copied in both cases, since it also applies to
// targets that do not blend.
gfx::RenderTargetBlendDesc BlendOf(const PipelineKey::Blend& record) {
  gfx::RenderTargetBlendDesc desc;
  if (record.enable != 0) {
    desc.blend_enable = true;
    desc.src_blend = static_cast<gfx::BlendFactor>(record.source);
    desc.dest_blend = static_cast<gfx::BlendFactor>(record.destination);
    desc.blend_op = static_cast<gfx::BlendOperation>(record.operation);
    desc.src_blend_alpha = static_cast<gfx::BlendFactor>(record.source_alpha);
    desc.dest_blend_alpha = static_cast<gfx::BlendFactor>(record.destination_alpha);
    desc.blend_op_alpha = static_cast<gfx::BlendOperation>(record.alpha_operation);
  }
  desc.logic_operation_enable = false;
  desc.render_target_write_mask = record.write_mask;
  return desc;
}

gfx::StencilOpDesc StencilOf(const PipelineKey::Stencil& s) {
  gfx::StencilOpDesc desc;
  desc.stencil_fail_op = static_cast<gfx::StencilOp>(s.fail);
  desc.stencil_depth_fail_op = static_cast<gfx::StencilOp>(s.depth_fail);
  desc.stencil_pass_op = static_cast<gfx::StencilOp>(s.pass);
  desc.stencil_func = static_cast<gfx::ComparisonFunction>(s.function);
  return desc;
}

// Copies the fixed-function state out of the key. Enum fields are cast without translation, so the
// key must already hold the numeric values of the gfx enums. Anything set here to a constant is
// not part of what tells two keys apart; state that starts to vary between draws has to be added
// to the key as well, or Get would hand out a pipeline made for another state.
gfx::GraphicsPipelineDesc GraphicsDescOf(const PipelineKey& key) {
  gfx::GraphicsPipelineDesc g;
  g.blend.alpha_to_coverage_enable = false;
  g.blend.independent_blend_enable = true;
  for (size_t i = 0; i < 4; ++i) g.blend.render_targets[i] = BlendOf(key.blend[i]);
  g.sample_mask = 0xFFFFFFFFu;
  g.rasterizer.fill_mode = key.wireframe != 0 ? gfx::FILL_MODE_WIREFRAME : gfx::FILL_MODE_SOLID;
  g.rasterizer.cull_mode = static_cast<gfx::CullMode>(key.cull_mode);
  g.rasterizer.front_counter_clockwise = key.front_counter_clockwise != 0;
  g.rasterizer.depth_clip_enable = key.depth_clip != 0;
  g.rasterizer.scissor_enable = true;
  g.rasterizer.antialiased_line_enable = false;
  g.rasterizer.depth_bias = key.depth_bias;
  g.rasterizer.depth_bias_clamp = 0.0f;
  g.rasterizer.slope_scaled_depth_bias = key.slope_scaled_depth_bias;
  g.depth_stencil.depth_enable = key.depth_enable != 0;
  g.depth_stencil.depth_write_enable = key.depth_write != 0;
  g.depth_stencil.depth_func = static_cast<gfx::ComparisonFunction>(key.depth_function);
  g.depth_stencil.stencil_enable = key.stencil_enable != 0;
  g.depth_stencil.stencil_read_mask = key.stencil_read_mask;
  g.depth_stencil.stencil_write_mask = key.stencil_write_mask;
  // The face operations are copied just for an enabled stencil test; otherwise they keep the
  // descriptor's defaults.
  if (key.stencil_enable != 0) {
    g.depth_stencil.front_face = StencilOf(key.front_stencil);
    g.depth_stencil.back_face = StencilOf(key.back_stencil);
  }
  g.topology = static_cast<gfx::PrimitiveTopology>(key.topology);
  g.num_viewports = 1;
  g.num_render_targets = key.color_target_count;
  for (size_t i = 0; i < 4; ++i) {
    g.rtv_formats[i] = static_cast<gfx::TextureFormat>(key.color_formats[i]);
  }
  g.dsv_format = static_cast<gfx::TextureFormat>(key.depth_format);
  g.read_only_dsv = false;
  g.sample.count = key.sample_count;
  g.sample.quality = 0;
  g.node_mask = 0;
  return g;
}

// The static buffers a layout of its own lists, per stage.
constexpr const char* kStaticBuffers[] = {"XeSharedMemory", "XeSystemConstants", "XeFloatConstants",
                                          "XeBoolLoopConstants", "XeFetchConstants"};

}  // namespace

// The format has to be usable both as a depth-stencil target and as a shader resource; support for
// one of the two is not enough.
bool SupportsD24S8(const gfx::RenderDevice& device) {
  const gfx::TextureFormatInfoExt info =
      device.GetTextureFormatInfoExt(gfx::TEX_FORMAT_D24_UNORM_S8_UINT);
  return (info.bind_flags & gfx::BIND_SHADER_RESOURCE) != 0 &&
         (info.bind_flags & gfx::BIND_DEPTH_STENCIL) != 0;
}

// Clears the pipelines explicitly so that they and their bindings go while the cache's other
// members, the signature among them, still exist, whatever order the members are declared in.
PipelineCache::~PipelineCache() { pipelines_.clear(); }

// Names a signature slot by its place: index 5 of a stage other than kStageVertex gives "xe_ps_t5"
// for a texture and "xe_ps_s5" for a sampler. Initialize declares the slots under these names and
// Ready looks them up again, so both must go through this function.
std::string PipelineCache::SignatureBindingName(uint32_t stage, bool texture, uint32_t index) {
  return std::string(stage == kStageVertex ? "xe_vs_" : "xe_ps_") + (texture ? "t" : "s") +
         std::to_string(index);
}

// Unpacks a texture binding word: bits 0-4 are the number, bits 5-6 the dimension (0 and 1 both
// give "2d") and bit 7 picks the suffix. For example 0xC3 has number 3, dimension 2 and bit 7 set,
// which gives "xe_texture3_3d_s". Used for pipelines with a layout of their own.
std::string PipelineCache::TextureVariableName(uint32_t word) {
  const uint32_t dimension = (word >> 5) & 3;
  return "xe_texture" + std::to_string(word & 31) + "_" +
         (dimension == 3   ? "cube"
          : dimension == 2 ? "3d"
                           : "2d") +
         (word >> 7 & 1 ? "_s" : "_u");
}

// Unpacks a sampler binding word: bits 0-4 are the number, then three two-bit fields each pick a
// letter, and bits 11-13 hold the anisotropy. For example 0x18A2 has number 2, letters 1, 1, 0 and
// anisotropy 3, which gives "xe_sampler2_llp_a4".
std::string PipelineCache::SamplerVariableName(uint32_t word) {
  static constexpr char kLetters[] = "plbf";
  std::string name = "xe_sampler" + std::to_string(word & 31) + "_";
  name += kLetters[(word >> 5) & 3];
  name += kLetters[(word >> 7) & 3];
  name += kLetters[(word >> 9) & 3];
  // The field is an exponent plus one: 1 gives "_a1", 3 gives "_a4". 0 gives "_a0", and 7 adds no
  // suffix at all.
  const uint32_t anisotropy = (word >> 11) & 7;
  if (anisotropy == 0) {
    name += "_a0";
  } else if (anisotropy != 7) {
    name += "_a" + std::to_string(1u << (anisotropy - 1));
  }
  return name;
}

// A shader that still has resources under the xe_texture or xe_sampler names does not use the
// signature's place names, so its pipeline needs its own layout. A null shader asks for nothing
// and fits.
bool PipelineCache::FitsSignature(const gfx::Shader* shader) {
  if (!shader) return true;
  for (uint32_t i = 0; i < shader->GetResourceCount(); ++i) {
    const std::string name = shader->GetResourceDesc(i).name;
    if (name.size() >= 10 &&
        (name.compare(0, 10, "xe_texture") == 0 || name.compare(0, 10, "xe_sampler") == 0)) {
      return false;
    }
  }
  return true;
}

// Sets the buffers that pipelines have in common. The lookup is passed in because static variables
// live on the signature in one case and on a pipeline state in the other. Missing variables and
// empty buffers are skipped. XeFloatConstants is left to the callers, as that buffer belongs to a
// single pipeline.
void PipelineCache::SetStaticBuffers(
    const std::function<gfx::ShaderResourceVariable*(gfx::ShaderType, const char*)>& find,
    gfx::ShaderType stage) {
  if (gfx::ShaderResourceVariable* v = find(stage, "XeSharedMemory");
      v && !buffers_.shared_memory.empty()) {
    v->SetArray(buffers_.shared_memory.data(), 0, uint32_t(buffers_.shared_memory.size()));
  }
  const std::pair<const char*, gfx::DeviceObject*> singles[] = {
      {"XeSystemConstants", buffers_.system_constants},
      {"XeBoolLoopConstants", buffers_.bool_loop_constants},
      {"XeFetchConstants", buffers_.fetch_constants}};
  for (const auto& [name, buffer] : singles) {
    if (!buffer) continue;
    if (gfx::ShaderResourceVariable* v = find(stage, name)) v->Set(buffer);
  }
}

// Must run before Get. The options are read here once, so later changes to them have no effect on
// this cache. Without a device, with the signature option off or when its creation fails,
// signature_ stays empty and Get gives pipelines their own layouts.
void PipelineCache::Initialize(gfx::RenderDevice* device, const Buffers& buffers,
                               bool pipeline_libraries, uint32_t shared_memory_blocks) {
  device_ = device;
  buffers_ = buffers;
  pipeline_libraries_ = pipeline_libraries;
  // Used as an array size in the signature, so it is kept at one or more.
  shared_memory_blocks_ = std::max<uint32_t>(1, shared_memory_blocks);
  // Read ahead of the early return because pipelines with their own layout depend on it too.
  binding_sets_on_ = FLAGS_dudovu_z_orovorad_binding_cache_storage_().load();
  if (!FLAGS_dudovu_z_orovorad_resource_signature_storage_().load() || !device_) return;

  gfx::PipelineResourceSignatureDesc desc;
  desc.name = "DudovuZOrovorad game pipelines";
  desc.binding_index = 0;
  desc.use_combined_texture_samplers = false;
  desc.combined_sampler_suffix = "_sampler";
  desc.srb_allocation_granularity = 1;
  // With binding sets on, GetBinding writes a set's textures and samplers once when it makes the
  // set, which a mutable variable allows. Without them one binding is rewritten as draws change,
  // which needs dynamic variables.
  const gfx::ShaderResourceVariableType bound = binding_sets_on_
                                                    ? gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE
                                                    : gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
  for (uint32_t stage = 0; stage < 2; ++stage) {
    const uint32_t stages = kStages[stage];
    // The buffer names are the same in both stages, so an entry is told apart by its stage as well
    // as its name.
    const auto add = [&](std::string name, gfx::ShaderResourceType type,
                         gfx::ShaderResourceVariableType variable, uint32_t array_size = 1) {
      gfx::PipelineResourceDesc r;
      r.shader_stages = stages;
      r.name = std::move(name);
      r.array_size = array_size;
      r.resource_type = type;
      r.var_type = variable;
      desc.resources.push_back(std::move(r));
    };
    add("XeSharedMemory", gfx::SHADER_RESOURCE_TYPE_BUFFER_SRV,
        gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC, shared_memory_blocks_);
    add("XeSystemConstants", gfx::SHADER_RESOURCE_TYPE_CONSTANT_BUFFER,
        gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC);
    add("XeBoolLoopConstants", gfx::SHADER_RESOURCE_TYPE_CONSTANT_BUFFER,
        gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC);
    add("XeFetchConstants", gfx::SHADER_RESOURCE_TYPE_CONSTANT_BUFFER,
        gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC);
    // The float constants come last of the uniform buffers: Mesa's software driver (22.x)
    // inlines uniform buffer words that branches read and overruns its table for a buffer past
    // the fourth, crashing the draw. Fetch, system and loop constants are read by branches in
    // nearly every shader; float constants only by the few that branch on a constant.
    add("XeFloatConstants", gfx::SHADER_RESOURCE_TYPE_CONSTANT_BUFFER,
        gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE);
    // The slots are declared in full, xe_vs_t0 to xe_vs_t7 and xe_ps_t0 to xe_ps_t31, however few
    // a shader uses. That is what lets pipelines with different shaders share one layout.
    for (uint32_t i = 0; i < kSignatureTextures[stage]; ++i) {
      add(SignatureBindingName(stage, true, i), gfx::SHADER_RESOURCE_TYPE_TEXTURE_SRV, bound);
    }
    for (uint32_t i = 0; i < kSignatureSamplers[stage]; ++i) {
      add(SignatureBindingName(stage, false, i), gfx::SHADER_RESOURCE_TYPE_SAMPLER, bound);
    }
  }
  signature_ = device_->CreatePipelineResourceSignature(desc);
  if (!signature_) {
    rex::LogError(Core(),
                  "[dudovu_z_orovorad] could not create the game pipelines' resource signature "
                  "(D131); each pipeline gets its own layout");
    return;
  }
  // The shared buffers are put on the signature before bindings are created from it in Ready and
  // GetBinding, so those two only have to add the float constants.
  for (gfx::ShaderType stage : kStages) {
    SetStaticBuffers(
        [this](gfx::ShaderType s, const char* name) {
          return signature_->GetStaticVariableByName(s, name);
        },
        stage);
  }
  rex::LogInfo(Core(),
               "[dudovu_z_orovorad] game pipelines: one resource signature, {} textures and {} "
               "samplers per pixel shader, {} and {} per vertex shader (D131)",
               32, 16, 8, 8);
}

uint64_t PipelineCache::PixelHash(const Pipeline& pipeline) const {
  return HashOf(pipeline.pixel_shader);
}

// Returns the pipeline for a key, creating it on the first call. The key alone decides the match:
// on later calls the shaders and `motion` are ignored, so keys must differ wherever those do.
// `created` becomes true only for a new pipeline that can be used. The cache owns the result,
// which must not be drawn with until Ready returns true.
PipelineCache::Pipeline* PipelineCache::Get(const PipelineKey& key, SpirvShader* vertex_shader,
                                            SpirvShader* pixel_shader, bool* created, bool motion) {
  if (created) *created = false;
  const auto found = pipelines_.find(key);
  if (found != pipelines_.end()) return found->second.get();

  const auto start = std::chrono::steady_clock::now();
  // Reserves the key with a null entry before anything can fail. The failure returns below leave
  // it null, so a later call finds it and returns null at once instead of trying and logging
  // again.
  auto& slot = pipelines_[key];
  // The exits after this point go through here, so failed attempts are timed as well. Lookups that
  // hit are not, and neither is compilation that goes on after the return.
  const auto finish = [&](Pipeline* result) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ++timing_.count;
    timing_.total_ms += ms;
    timing_.longest_ms = std::max(timing_.longest_ms, ms);
    return result;
  };
  // The new entry is already in the map, so the numbering starts at 1, and a failed pipeline uses
  // up a number too.
  const std::string name =
      std::string(motion ? "DudovuZOrovorad motion pipeline " : "DudovuZOrovorad draw pipeline ") +
      std::to_string(pipelines_.size());
  gfx::Shader* vs = key.VertexHostShader();
  gfx::Shader* ps = key.PixelHostShader();
  // Motion pipelines read XeFloatConstantsPrevious and XeMotionConstants, which the signature does
  // not declare, so they get their own layout. For the rest both shaders must fit, because one
  // layout serves the two stages.
  const bool on_signature = !motion && signature_ && FitsSignature(vs) && FitsSignature(ps);

  gfx::PipelineStateCreateInfo info;
  info.name = name;
  info.type = gfx::PIPELINE_TYPE_GRAPHICS;
  info.srb_allocation_granularity = 1;
  info.immediate_context_mask = 1;
  // This default covers what is not listed below as static, namely textures and samplers. Motion
  // pipelines do not use binding sets, so theirs stay dynamic even when the option is on.
  info.resource_layout.default_variable_type = !motion && binding_sets_on_
                                                   ? gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE
                                                   : gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
  info.resource_layout.default_variable_merge_stages = 0;
  if (on_signature) {
    info.signature = signature_;
  } else {
    const auto add = [&](gfx::ShaderType stage, const char* variable) {
      info.resource_layout.variables.push_back(
          {static_cast<uint32_t>(stage), variable, gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC});
    };
    // The float constants can be static here because this layout serves one pipeline with one
    // buffer. On the shared signature they are mutable, since the buffer differs from pipeline to
    // pipeline.
    for (const char* variable : kStaticBuffers) add(gfx::SHADER_TYPE_VERTEX, variable);
    if (motion) add(gfx::SHADER_TYPE_VERTEX, "XeFloatConstantsPrevious");
    if (pixel_shader || ps) {
      for (const char* variable : kStaticBuffers) add(gfx::SHADER_TYPE_PIXEL, variable);
      if (motion) add(gfx::SHADER_TYPE_PIXEL, "XeMotionConstants");
    }
  }
  // The static list names buffers that a given shader may not read, so missing variables must be
  // tolerated. Compilation may still be running when the state is returned, which is why Ready
  // checks its status.
  info.flags = gfx::PSO_CREATE_FLAG_IGNORE_MISSING_VARIABLES | gfx::PSO_CREATE_FLAG_ASYNCHRONOUS;
  if (on_signature && pipeline_libraries_) info.flags |= gfx::PSO_CREATE_FLAG_LINK_FROM_PARTS;
  info.cache = state_cache_;
  info.graphics = GraphicsDescOf(key);
  info.vs = vs;
  info.ps = ps;

  auto pipeline = std::make_unique<Pipeline>();
  pipeline->name = name;
  // A missing device takes the same path as a failed creation.
  pipeline->state = device_ ? device_->CreatePipelineState(info) : nullptr;
  if (!pipeline->state) {
    rex::LogError(Core(), "[dudovu_z_orovorad] could not create {} (VS {:016X}, PS {:016X})", name,
                  HashOf(vertex_shader), HashOf(pixel_shader));
    return finish(nullptr);
  }
  pipeline->vertex_shader = vertex_shader;
  pipeline->pixel_shader = pixel_shader;
  pipeline->vertex_float_constants =
      FloatConstantBuffer(*device_, "DudovuZOrovorad VS float constants", vertex_shader);
  if (motion) {
    pipeline->vertex_float_constants_previous = FloatConstantBuffer(
        *device_, "DudovuZOrovorad VS float constants, last frame", vertex_shader);
  }
  // Made even without a pixel shader, at the minimum size, so that a null pointer in the check
  // below can only mean a failed creation.
  pipeline->pixel_float_constants =
      FloatConstantBuffer(*device_, "DudovuZOrovorad PS float constants", pixel_shader);
  if (!pipeline->vertex_float_constants || !pipeline->pixel_float_constants ||
      (motion && !pipeline->vertex_float_constants_previous)) {
    // A draw must never fill a buffer that does not exist: the key stays without a pipeline.
    rex::LogError(Core(), "[dudovu_z_orovorad] could not create {} (VS {:016X}, PS {:016X})", name,
                  HashOf(vertex_shader), HashOf(pixel_shader));
    return finish(nullptr);
  }
  pipeline->motion = motion;
  pipeline->on_signature = on_signature;
  // Counts how many game pipelines share the signature and how many fell back. The warning is
  // logged for the first fallback and the others are merely counted; without a signature there is
  // nothing to fall back from.
  if (!motion) {
    if (on_signature) {
      ++on_signature_;
    } else if (signature_) {
      if (own_layout_++ == 0) {
        rex::LogWarn(Core(),
                     "[dudovu_z_orovorad] {} has a layout of its own: VS {:016X} or PS {:016X} has "
                     "more textures or samplers than the game pipelines' resource signature (D131)",
                     name, HashOf(vertex_shader), HashOf(pixel_shader));
      }
    }
  }
  pipeline->uses_binding_sets = !motion && binding_sets_on_;
  // The pipeline enters the map only once it is complete. `pipeline` is empty after the move, so
  // the result is read from the slot.
  slot = std::move(pipeline);
  if (created) *created = true;
  return finish(slot.get());
}

// Asked before drawing. While the state compiles it returns false and leaves both flags alone, so
// the next call checks again. Success and failure are final: `ready` skips the setup from then on,
// and `failed` keeps the error from being logged at each draw.
bool PipelineCache::Ready(Pipeline* pipeline) {
  if (!pipeline || pipeline->failed) return false;
  if (pipeline->ready) return true;
  switch (pipeline->state->GetStatus(false)) {
    case gfx::PIPELINE_STATE_STATUS_COMPILING:
      return false;
    case gfx::PIPELINE_STATE_STATUS_READY:
      break;
    default:
      pipeline->failed = true;
      rex::LogError(Core(), "[dudovu_z_orovorad] {} failed to compile (VS {:016X}, PS {:016X})",
                    pipeline->name, HashOf(pipeline->vertex_shader), PixelHash(*pipeline));
      return false;
  }
  gfx::PipelineState& state = *pipeline->state;
  const bool has_pixel = pipeline->pixel_shader != nullptr;
  // An own layout keeps its static variables on the pipeline state. They are filled before the
  // bindings are created, both the one below and those GetBinding makes later.
  if (!pipeline->on_signature) {
    for (uint32_t stage = 0; stage < (has_pixel ? 2u : 1u); ++stage) {
      const gfx::ShaderType type = kStages[stage];
      const auto find = [&state](gfx::ShaderType s, const char* name) {
        return state.GetStaticVariableByName(s, name);
      };
      SetStaticBuffers(find, type);
      gfx::Buffer* floats = stage == 0 ? pipeline->vertex_float_constants.get()
                                       : pipeline->pixel_float_constants.get();
      if (gfx::ShaderResourceVariable* v = find(type, "XeFloatConstants")) v->Set(floats);
      if (pipeline->motion) {
        if (stage == 0) {
          if (gfx::ShaderResourceVariable* v = find(type, "XeFloatConstantsPrevious")) {
            v->Set(pipeline->vertex_float_constants_previous.get());
          }
        } else if (buffers_.motion_constants) {
          if (gfx::ShaderResourceVariable* v = find(type, "XeMotionConstants")) {
            v->Set(buffers_.motion_constants);
          }
        }
      }
    }
  }
  // On the signature the shared buffers were set in Initialize, so what remains is to put this
  // pipeline's float constants into its binding.
  if (pipeline->on_signature) {
    pipeline->binding = signature_->CreateShaderResourceBinding(true);
    if (pipeline->binding) {
      if (auto* v =
              pipeline->binding->GetVariableByName(gfx::SHADER_TYPE_VERTEX, "XeFloatConstants")) {
        v->Set(pipeline->vertex_float_constants.get());
      }
      if (has_pixel) {
        if (auto* v =
                pipeline->binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "XeFloatConstants")) {
          v->Set(pipeline->pixel_float_constants.get());
        }
      }
    }
  } else {
    pipeline->binding = state.CreateShaderResourceBinding(true);
  }
  if (!pipeline->binding) {
    pipeline->failed = true;
    rex::LogError(Core(), "[dudovu_z_orovorad] {}: no shader resource binding", pipeline->name);
    return false;
  }
  // Resolves names to variables once, so that draws work with pointers and indices. The vectors
  // follow the order of the shader's binding words, and that order is what GetBinding expects of
  // its resources.
  for (uint32_t stage = 0; stage < 2; ++stage) {
    const SpirvShader* shader = stage == 0 ? pipeline->vertex_shader : pipeline->pixel_shader;
    if (!shader) continue;
    const gfx::ShaderType type = kStages[stage];
    // A variable that is not found still takes an entry, null and kNoVariable, because dropping it
    // would shift the bindings after it by one.
    const auto lookup = [&](const std::string& name, auto& variables, auto& indices) {
      gfx::ShaderResourceVariable* v = pipeline->binding->GetVariableByName(type, name);
      variables.push_back(v);
      indices.push_back(v ? v->GetIndex() : kNoVariable);
    };
    const std::vector<uint32_t>& textures = shader->texture_binding_words();
    for (uint32_t i = 0; i < textures.size(); ++i) {
      // On the signature only the place counts: a pixel shader's third texture is "xe_ps_t2"
      // whatever its word says. In an own layout the name comes from the word.
      lookup(pipeline->on_signature ? SignatureBindingName(stage, true, i)
                                    : TextureVariableName(textures[i]),
             pipeline->texture_variables[stage], pipeline->texture_variable_indices[stage]);
    }
    const std::vector<uint32_t>& samplers = shader->sampler_binding_words();
    for (uint32_t i = 0; i < samplers.size(); ++i) {
      lookup(pipeline->on_signature ? SignatureBindingName(stage, false, i)
                                    : SamplerVariableName(samplers[i]),
             pipeline->sampler_variables[stage], pipeline->sampler_variable_indices[stage]);
    }
    // Remembered resources start out null, one per variable, so the two lists can be compared by
    // position.
    pipeline->last_textures[stage].assign(pipeline->texture_variables[stage].size(), nullptr);
    pipeline->last_samplers[stage].assign(pipeline->sampler_variables[stage].size(), nullptr);
  }
  pipeline->ready = true;
  return true;
}

// Finds or makes the binding for exactly these resources, listed as vertex textures, vertex
// samplers, pixel textures, pixel samplers. Ready must have succeeded first, as it fills the index
// lists used here. The pipeline owns the set, and the pointer is valid until DropBindings or
// ReleaseTextures erases it. Null means the binding could not be created; nothing is stored then,
// so the next call tries again.
PipelineCache::BindingSet* PipelineCache::GetBinding(
    Pipeline* pipeline, const std::vector<gfx::DeviceObject*>& resources, uint64_t frame,
    bool* created) {
  if (created) *created = false;
  const size_t bytes = resources.size() * sizeof(gfx::DeviceObject*);
  BindingSet* last = pipeline->last_binding_set;
  // Repeating the previous draw's resources avoids the hash and the map. The test for zero bytes
  // keeps memcmp from being given the null pointer an empty vector may return.
  if (last && last->resources.size() == resources.size() &&
      (bytes == 0 || std::memcmp(last->resources.data(), resources.data(), bytes) == 0)) {
    last->last_used_frame = frame;
    return last;
  }
  // The hash covers the pointer values, not what they point to. Different lists can share a hash,
  // so the candidates are compared in full and the map holds several sets per hash.
  const uint64_t hash = XXH3_64bits(resources.data(), bytes);
  const auto [begin, end] = pipeline->binding_sets.equal_range(hash);
  for (auto it = begin; it != end; ++it) {
    BindingSet& set = *it->second;
    if (set.resources == resources) {
      pipeline->last_binding_set = &set;
      set.last_used_frame = frame;
      return &set;
    }
  }

  auto set = std::make_unique<BindingSet>();
  set->binding = pipeline->on_signature ? signature_->CreateShaderResourceBinding(true)
                                        : pipeline->state->CreateShaderResourceBinding(true);
  if (!set->binding) return nullptr;
  // Sets of one pipeline share its float constant buffers, so new constants are written in one
  // place whichever set is drawn with.
  if (pipeline->on_signature) {
    if (pipeline->vertex_shader) {
      if (auto* v = set->binding->GetVariableByName(gfx::SHADER_TYPE_VERTEX, "XeFloatConstants")) {
        v->Set(pipeline->vertex_float_constants.get());
      }
    }
    if (pipeline->pixel_shader) {
      if (auto* v = set->binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "XeFloatConstants")) {
        v->Set(pipeline->pixel_float_constants.get());
      }
    }
  }
  // Runs on across both stages. With one vertex texture, one vertex sampler and two pixel
  // textures, the pixel textures are at positions 2 and 3.
  size_t position = 0;
  for (uint32_t stage = 0; stage < 2; ++stage) {
    const gfx::ShaderType type = kStages[stage];
    const auto bind = [&](const std::vector<uint32_t>& indices, bool textures) {
      for (uint32_t index : indices) {
        // Advances before the checks, so that a skipped entry does not move the resources that
        // follow it.
        const size_t at = position++;
        if (at >= resources.size() || index == kNoVariable || !resources[at]) continue;
        if (gfx::ShaderResourceVariable* v = set->binding->GetVariableByIndex(type, index)) {
          v->Set(resources[at]);
          ++binding_variable_writes_;
        }
        // Textures are listed separately because ReleaseTextures needs to know which ones a set
        // was holding; samplers are of no interest there.
        if (textures) set->textures.push_back(resources[at]);
      }
    };
    bind(pipeline->texture_variable_indices[stage], true);
    bind(pipeline->sampler_variable_indices[stage], false);
  }
  set->resources = resources;
  set->last_used_frame = frame;
  // Taken before the move. The set itself stays where it is on the heap, so the pointer outlives
  // both the move and any growth of the map.
  BindingSet* made = set.get();
  pipeline->binding_sets.emplace(hash, std::move(set));
  ++live_binding_sets_;
  if (created) *created = true;
  pipeline->last_binding_set = made;
  return made;
}

// Erases sets unused for at least `frames` frames and returns how many. A set last used in frame
// 100 with `frames` at 60 survives frame 159 and goes in frame 160. The comparison adds rather
// than subtracts, so a set used later than `frame` does not wrap around to a huge age.
uint32_t PipelineCache::DropBindings(uint64_t frame, uint64_t frames) {
  uint32_t dropped = 0;
  for (auto& [key, pipeline] : pipelines_) {
    // A null entry is a key whose pipeline could not be created.
    if (!pipeline) continue;
    for (auto it = pipeline->binding_sets.begin(); it != pipeline->binding_sets.end();) {
      if (frame >= it->second->last_used_frame + frames) {
        // GetBinding reads this shortcut before it looks in the map, so it must not outlive the
        // set it points to.
        if (pipeline->last_binding_set == it->second.get()) pipeline->last_binding_set = nullptr;
        it = pipeline->binding_sets.erase(it);
        --live_binding_sets_;
        ++dropped;
      } else {
        ++it;
      }
    }
  }
  return dropped;
}

// Drops old binding sets as DropBindings does, also clears the textures of pipelines not drawn
// with for `frames` frames, and reports what that freed. Textures are noted before their
// references go and checked at the end, so the report covers those actually destroyed, not merely
// unbound.
PipelineCache::Released PipelineCache::ReleaseTextures(uint64_t frame, uint64_t frames) {
  Released released;
  struct Collected {
    std::weak_ptr<gfx::DeviceObject> texture;
    uint64_t bytes = 0;
  };
  // Keyed by texture, so one that appears in several sets or through several views is counted
  // once. The weak pointer does not keep it alive, and the size is saved now because it cannot be
  // asked for after the texture is gone.
  std::map<const gfx::Texture*, Collected> collected;
  const auto collect = [&collected](gfx::DeviceObject* object) {
    // The cast below is valid only for texture views, so other kinds are turned away first.
    if (!object || object->kind() != gfx::ObjectKind::kTextureView) return;
    gfx::Texture* texture = static_cast<gfx::TextureView*>(object)->GetTexture();
    if (!texture || collected.count(texture)) return;
    collected[texture] = {texture->weak_from_this(), TextureBytes(texture->GetDesc())};
  };
  for (auto& [key, pipeline] : pipelines_) {
    if (!pipeline) continue;
    for (auto it = pipeline->binding_sets.begin(); it != pipeline->binding_sets.end();) {
      if (it->second->last_used_frame + frames <= frame) {
        // The views are collected while the set still exists; after the erase they may be gone.
        for (gfx::DeviceObject* view : it->second->textures) collect(view);
        if (pipeline->last_binding_set == it->second.get()) pipeline->last_binding_set = nullptr;
        it = pipeline->binding_sets.erase(it);
        --live_binding_sets_;
        ++released.binding_sets;
      } else {
        ++it;
      }
    }
    // Covers the pipeline's own binding, which is outside the sets and would otherwise hold its
    // textures for as long as the pipeline exists.
    if (pipeline->textures_bound && pipeline->last_drawn_frame + frames <= frame) {
      // The remembered pointers are cleared along with the variables, so that they do not name
      // views that are no longer bound.
      for (auto& list : pipeline->last_textures) std::fill(list.begin(), list.end(), nullptr);
      for (auto& variables : pipeline->texture_variables) {
        for (gfx::ShaderResourceVariable* v : variables) {
          if (!v) continue;
          gfx::DeviceObject* held = v->Get();
          if (!held) continue;
          // Collected before the variable lets go, since that may be the last reference to the
          // view.
          collect(held);
          v->Set(nullptr);
        }
      }
      pipeline->textures_bound = false;
      ++released.pipelines;
    }
  }
  // Runs after the last release. A texture that something else still holds has not expired and is
  // left out of both the count and the bytes.
  for (const auto& [texture, entry] : collected) {
    if (entry.texture.expired()) {
      ++released.textures;
      released.bytes += entry.bytes;
    }
  }
  return released;
}

}  // namespace dudovu_z_orovorad
