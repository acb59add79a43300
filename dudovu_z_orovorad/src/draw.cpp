/*
 * Turns one guest draw, described by the register file and two shader programs, into a host draw
 * on the device context. A draw passes through shader lookup, primitive processing, translation,
 * pipeline lookup, guest memory upload and constant packing, then goes out with its resources
 * bound, and each stage can end it early. Shaders and pipelines may still be in preparation on
 * first use, so a draw is skipped, or waits for a limited time if its inputs ask for that.
 * Main-view draws can also be kept and replayed by DrawKeptMotionDraws into a motion target, which
 * must happen before EndFrame empties the list. State set on the context is cached between draws,
 * and InvalidateContextCaches must follow any change made outside that path. With a storage path,
 * shaders and pipelines of earlier runs are loaded in Initialize and built step by step from
 * EndFrame.
 */
#include "dudovu_z_orovorad/src/draw.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <xxhash.h>

#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/draw_inputs.h"
#include "dudovu_z_orovorad/src/draw_state.h"
#include "dudovu_z_orovorad/src/glsl.h"
#include "dudovu_z_orovorad/src/guest_memory.h"
#include "dudovu_z_orovorad/src/guest_textures.h"
#include "dudovu_z_orovorad/src/passes.h"
#include "dudovu_z_orovorad/src/primitives.h"
#include "dudovu_z_orovorad/src/renderer_options.h"
#include "dudovu_z_orovorad/src/shaders.h"
#include "dudovu_z_orovorad/src/storage.h"
#include "dudovu_z_orovorad/src/targets.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"
#include "sdk/src/graphics/pipeline/texture/layout.h"
#include "sdk/src/graphics/util/draw.h"

// The value lives inside the function so that it exists on first use. The registrars below run
// during static initialization, where the order between source files is not fixed, and a plain
// global could be touched before its constructor ran.
std::atomic<int32_t>& FLAGS_dudovu_z_orovorad_draw_log_storage_() {
  static std::atomic<int32_t> value{0};
  return value;
}
// Unlike the draw-log count this is a plain string without synchronization. Initialize parses it
// into alpha_to_coverage_blend_, and the draws read those two flags, not the text.
std::string& FLAGS_dudovu_z_orovorad_alpha_to_coverage_storage_() {
  static std::string value = "auto";
  return value;
}

namespace dudovu_z_orovorad {

namespace {

namespace reg = rex::graphics::reg;
namespace draw_util = rex::graphics::draw_util;
using Processor = rex::graphics::PrimitiveProcessor;
using IndexKind = Processor::IndexBufferKind;
using Clock = std::chrono::steady_clock;
// Lets the engine move a resource from its current tracked state to the one the call needs. It is
// used where a target, a texture or an index buffer may have been written or copied to since its
// last use.
constexpr auto kTransition = gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;

// --- Options ---

rex::cvar::FlagEntry DrawLogEntry() {
  return renderer::OptionEntry(
      "dudovu_z_orovorad_draw_log", rex::cvar::kTypeInt32,
      "Bring-up: log the first N draws DudovuZOrovorad processes (primitive, indices, shaders)",
      [](std::string_view text) {
        return renderer::ParseInt32Option(text, FLAGS_dudovu_z_orovorad_draw_log_storage_());
      },
      [] {
        return renderer::FormatInt32Option(
            FLAGS_dudovu_z_orovorad_draw_log_storage_().load(std::memory_order_relaxed));
      },
      "0");
}

// The setter accepts whatever text it gets and reports success. Text that is neither "blend" nor
// "dither" therefore stays in the option as typed and behaves as "auto" once ParseAlphaToCoverage
// reads it.
rex::cvar::FlagEntry AlphaToCoverageEntry() {
  return renderer::OptionEntry(
      "dudovu_z_orovorad_alpha_to_coverage", rex::cvar::kTypeString,
      "Alpha to coverage on targets without MSAA (D69, D114): auto (blend on surfaces the game "
      "draws with MSAA, dither on those it draws at 1x), blend (the color blended by its alpha, "
      "depth written where the alpha is at least 0.5: close to the game's MSAA) or dither (the "
      "shader's 2x2 pattern, as on the console without MSAA)",
      [](std::string_view text) {
        FLAGS_dudovu_z_orovorad_alpha_to_coverage_storage_().assign(text);
        return true;
      },
      [] { return FLAGS_dudovu_z_orovorad_alpha_to_coverage_storage_(); }, "auto");
}

const rex::cvar::FlagRegistrar g_draw_log_flag{DrawLogEntry()};
const rex::cvar::FlagRegistrar g_alpha_to_coverage_flag{AlphaToCoverageEntry()};

// --- Once-only log lines and the draw-log count (process-wide, renderer thread only) ---

struct OnceFlags {
  // These flags are shared by the whole process and are not cleared when a DrawPath is destroyed,
  // so a second DrawPath does not repeat a message the first one logged. The draw-log count
  // likewise runs on across instances.
  bool vertex_export = false, pixel_export = false, processing = false, host_primitive = false;
  bool sample_counts = false, target_kinds = false, pipeline = false, size_patch = false;
  int32_t draws_logged = 0;
};
OnceFlags& Once() {
  static OnceFlags flags;
  return flags;
}

// The flag is set before the message is written, and the arguments are evaluated only on the first
// pass. The do/while wrapper makes the macro one statement, so it can stand in an if without
// braces.
#define DRAW_WARN_ONCE(flag, ...)                        \
  do {                                                   \
    if (!Once().flag) {                                  \
      Once().flag = true;                                \
      rex::LogWarn(rex::CoreLogCategory(), __VA_ARGS__); \
    }                                                    \
  } while (false)

// Takes count bits starting at bit first. For example Bits(0x2A5, 5, 2) shifts to 0x15 and masks
// with 3, giving 1. Both first and count must stay below 32, because a shift by the full width of
// the type is undefined.
uint32_t Bits(uint32_t value, uint32_t first, uint32_t count) {
  return (value >> first) & ((1u << count) - 1);
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

rex::graphics::TextureFetchConstant FetchOf(const rex::graphics::GpuRegisters& r, uint32_t slot) {
  return rex::graphics::TextureFetchConstant::FromRegisters(r, slot);
}

// Whether every texture of the views is in a state shaders read it in.
bool ReadyToSample(const std::vector<gfx::DeviceObject*>& views) {
  // The entries must really be texture views, since the cast below is not checked. Null entries
  // stand for unbound slots and do not count against the result; one texture in another state is
  // enough for false, and the caller then commits with transitions.
  for (gfx::DeviceObject* o : views) {
    if (!o) continue;
    const gfx::ResourceState state = static_cast<gfx::TextureView*>(o)->GetTexture()->GetState();
    if (state != gfx::RESOURCE_STATE_SHADER_RESOURCE && state != gfx::RESOURCE_STATE_DEPTH_READ) {
      return false;
    }
  }
  return true;
}

// The guest memory as the guest textures read it.
class MirrorTextureMemory final : public TextureMemory {
 public:
  MirrorTextureMemory(GuestMemory& mirror, rex::memory::Memory& memory)
      : mirror_(mirror), memory_(memory) {}
  rex::graphics::SharedMemory& shared_memory() override { return mirror_; }
  const uint8_t* PhysicalBytes(uint32_t address, uint32_t length) const override {
    // The length is compared with the room left above the address, because address + length could
    // wrap in 32 bits. At 0x1FFFF000 the room is 0x1000 bytes: a length of 0x1000 passes and
    // 0x1001 gives null.
    if (address >= 0x20000000u || length > 0x20000000u - address) return nullptr;
    return memory_.physical_membase() + address;
  }
  gfx::Buffer* buffer() const override { return mirror_.buffer(); }
  void TransitionForReading(gfx::DeviceContext* context) override {
    mirror_.TransitionForReading(context);
  }
  void RaiseNestingCounter() override { mirror_.BeginTexturePreparation(); }
  void LowerNestingCounter() override { mirror_.EndTexturePreparation(); }

 private:
  GuestMemory& mirror_;
  rex::memory::Memory& memory_;
};

// The draw's texture bindings as the system constants ask them.
class BindingFacts final : public TextureFacts {
 public:
  explicit BindingFacts(DrawTextures& textures) : textures_(textures) {}
  void SwizzleFor(uint32_t slot, const uint32_t* fetch, uint32_t& swizzle,
                  uint8_t& signs) const override {
    textures_.SwizzleFor(slot, Fetch(fetch), &swizzle, &signs);
  }
  bool ReadsResolvedTexture(uint32_t slot, const uint32_t* fetch) const override {
    return textures_.ReadsResolvedTexture(slot, Fetch(fetch));
  }

 private:
  static rex::graphics::TextureFetchConstant Fetch(const uint32_t* words) {
    rex::graphics::TextureFetchConstant f;
    // Copies a whole fetch constant, so the pointer must have as many words behind it as f.words
    // holds. Copying also avoids viewing raw register words through an unrelated type.
    std::memcpy(f.words, words, sizeof(f.words));
    return f;
  }
  DrawTextures& textures_;
};

// Sets registers for the length of a draw and puts the old values back however it ends, the
// last set first.
class RegisterOverride {
 public:
  explicit RegisterOverride(uint32_t* registers) : registers_(registers) {}
  ~RegisterOverride() {
    while (count_ > 0) {
      --count_;
      registers_[saved_[count_].first] = saved_[count_].second;
    }
  }
  RegisterOverride(const RegisterOverride&) = delete;
  RegisterOverride& operator=(const RegisterOverride&) = delete;
  void Set(uint32_t index, uint32_t value) {
    // The array holds four entries, which is exactly what Draw needs for a tiled pass: one
    // register for the surface and three for the window. A further Set in the same scope needs a
    // larger array. Restoring in reverse order means that a register set twice ends with its
    // oldest value.
    saved_[count_++] = {index, registers_[index]};
    registers_[index] = value;
  }

 private:
  uint32_t* registers_;
  std::pair<uint32_t, uint32_t> saved_[4];
  size_t count_ = 0;
};

// Both positions are divided by their own w before the subtraction, so the result is the screen
// movement from the current position back to the previous one. Locations 30 and 31 must match the
// outputs of the motion translation of the vertex shader, and the block must match the 16-byte
// motion buffer.
constexpr const char* kMotionPixelShader = R"(#version 450
layout(set = 0, binding = 0, std140) uniform XeMotionConstants { vec4 ndc_to_pixels; };
layout(location = 30) in vec4 previous_position;
layout(location = 31) in vec4 current_position;
layout(location = 0) out vec2 out_motion;
void main() {
  out_motion = (previous_position.xy / previous_position.w -
                current_position.xy / current_position.w) * ndc_to_pixels.xy;
}
)";

}  // namespace

// Index 0 is for surfaces the game draws with MSAA and index 1 for those it draws at 1x. "auto"
// gives true and false, "blend" gives true for both and "dither" gives false for both. Other text
// takes the "auto" result, since each comparison looks for one exact word.
AlphaToCoverageMode ParseAlphaToCoverage(std::string_view text) {
  AlphaToCoverageMode mode;
  mode.blend[0] = text != "dither";
  mode.blend[1] = text == "blend";
  mode.description = mode.blend[1]   ? "blended by alpha, depth where alpha >= 0.5 (D69)"
                     : mode.blend[0] ? "blended by alpha on surfaces with MSAA in the game (D69), "
                                       "the shader's 2x2 dither at 1x as on the console (D114)"
                                     : "the shader's 2x2 dither, as at 1x on the console";
  return mode;
}

// --- Object ---

DrawPath::DrawPath() : system_constants_(std::make_unique<XeSystemConstants>()) {
  // Starts the whole block at zero, padding included, because it is later uploaded and copied into
  // kept draws as raw bytes.
  std::memset(system_constants_.get(), 0, sizeof(XeSystemConstants));
}

DrawPath::~DrawPath() {
  // A save in progress completes first, and the GPU finishes the work that reads the parts.
  saver_.reset();
  if (render_device_) render_device_->IdleGPU();
  // The resolved textures belong to the caller and outlive this object, so they must let go of the
  // guest memory before it is freed further down.
  if (resolved_ && guest_memory_) resolved_->Attach(nullptr);
  // Kept draws hold plain pointers to pipelines and index buffers, so they go before the caches
  // that own those objects.
  kept_draws_.clear();
  kept_data_.clear();
  motion_buffer_.reset();
  motion_pixel_shader_.reset();
  system_constants_buffer_.reset();
  bool_loop_buffer_.reset();
  fetch_buffer_.reset();
  // The pipeline cache still exists here and holds a pointer to the state cache, so it is detached
  // first. The shader cache and storage_ get the same treatment just below.
  if (pipeline_cache_) pipeline_cache_->set_state_cache(nullptr);
  state_cache_.reset();
  stored_.clear();
  if (shader_cache_) shader_cache_->set_storage(nullptr);
  storage_.reset();
  // From here on the parts are freed from user to used: the draw textures were given the guest
  // textures, which read through texture_memory_, which in turn refers to guest_memory_. Another
  // order would leave a living object with a dangling reference.
  draw_textures_.reset();
  pipeline_cache_.reset();
  shader_cache_.reset();
  primitives_.reset();
  guest_textures_.reset();
  texture_memory_.reset();
  guest_memory_.reset();
}

// Builds the parts in the order of their dependencies, since most take references to earlier ones.
// The first failure returns false and leaves the parts built so far in place; the destructor copes
// with that because it checks or resets each pointer. When Injected returns true for a part, that
// part counts as failed and its own Initialize is not called.
bool DrawPath::Initialize(Device& device, uint32_t* registers, rex::memory::Memory* memory,
                          ResolvedTextures* resolved, const float* scale,
                          const std::filesystem::path& storage_base) {
  device_ = &device;
  render_device_ = device.render_device.get();
  context_ = device.context.get();
  // The renderer's register file is 0x5003 words, laid out as GpuRegisters.
  registers_ = registers;
  // registers_ and file_ are two views of the same memory. This is why the values Draw overrides
  // through registers_ are seen by everything that reads *file_ during the draw.
  file_ = reinterpret_cast<rex::graphics::GpuRegisters*>(registers);
  memory_ = memory;
  resolved_ = resolved;
  // A null scale leaves the values render_scale_ already had.
  if (scale) render_scale_[0] = scale[0], render_scale_[1] = scale[1];
  if (!render_device_ || !context_ || !file_ || !memory_) return false;

  guest_memory_ = std::make_unique<GuestMemory>(memory_, render_device_, context_);
  if (Injected(kPartGuestMemory) || !guest_memory_->Initialize()) return false;
  if (resolved_) resolved_->Attach(guest_memory_.get());

  primitives_ =
      std::make_unique<Primitives>(*file_, *memory_, *guest_memory_, render_device_, context_);
  if (Injected(kPartPrimitives) || !primitives_->Initialize()) {
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] could not initialize primitive processing");
    return false;
  }

  shader_cache_ = std::make_unique<ShaderCache>();
  if (Injected(kPartShaderCache) ||
      !shader_cache_->Initialize(
          render_device_, render_scale_,
          FLAGS_dudovu_z_orovorad_scale_in_constants_storage_().load(std::memory_order_relaxed),
          0)) {
    return false;
  }

  // Adapts guest_memory_ to the interface the guest textures read through. The adapter holds a
  // reference to guest_memory_, so textures and vertex data share one mirror buffer and one set of
  // uploads.
  texture_memory_ = std::make_unique<MirrorTextureMemory>(*guest_memory_, *memory_);
  guest_textures_ = std::make_unique<GuestTextures>(*file_, *texture_memory_, resolved_,
                                                    render_device_, context_);
  if (Injected(kPartGuestTextures) || !guest_textures_->Initialize()) return false;
  guest_textures_->NextFrame(context_->GetFrameNumber() + 1, device.ReadFrameFences().completed);

  draw_textures_ = std::make_unique<DrawTextures>();
  if (Injected(kPartDrawTextures) ||
      !draw_textures_->Initialize(render_device_, resolved_, guest_textures_.get())) {
    return false;
  }

  auto uniform = [&](const char* name, uint64_t size) {
    return DynamicUniformBuffer(render_device_, name, size);
  };
  system_constants_buffer_ = uniform("DudovuZOrovorad system constants", XeSystemConstants::kSize);
  // The sizes here are repeated wherever these buffers are written and in the layout of kept
  // draws: 160 bytes are 40 register words, 768 bytes are 192 words, or two for each of 96 vertex
  // fetch slots, and 16 bytes are one vec4. A change must be made in all of those places.
  bool_loop_buffer_ = uniform("DudovuZOrovorad bool/loop constants", 160);
  fetch_buffer_ = uniform("DudovuZOrovorad fetch constants", 768);
  motion_buffer_ = uniform("DudovuZOrovorad motion constants", 16);
  if (Injected(kPartConstantBuffers) || !system_constants_buffer_ || !bool_loop_buffer_ ||
      !fetch_buffer_ || !motion_buffer_) {
    return false;
  }

  pipeline_cache_ = std::make_unique<PipelineCache>();
  // These buffers are shared by the pipelines, and only their contents change from draw to draw.
  // The cache gets plain pointers, so the buffers have to exist before this point and must not be
  // replaced while pipelines are in use. Float constants are different: each pipeline has its own
  // buffers for them.
  PipelineCache::Buffers shared;
  const auto views = guest_memory_->shared_memory_views();
  shared.shared_memory.assign(views.begin(), views.end());
  shared.system_constants = system_constants_buffer_.get();
  shared.bool_loop_constants = bool_loop_buffer_.get();
  shared.fetch_constants = fetch_buffer_.get();
  shared.motion_constants = motion_buffer_.get();
  pipeline_cache_->Initialize(render_device_, shared, device.pipeline_library,
                              SharedMemoryBlockCount(shader_cache_->features()));

  // Needs both caches, as it feeds stored shaders into one and a state cache into the other. An
  // empty path means that nothing is loaded or saved between runs.
  if (!storage_base.empty()) OpenStorage(storage_base);

  const AlphaToCoverageMode mode =
      ParseAlphaToCoverage(FLAGS_dudovu_z_orovorad_alpha_to_coverage_storage_());
  alpha_to_coverage_blend_[0] = mode.blend[0];
  alpha_to_coverage_blend_[1] = mode.blend[1];
  rex::LogInfo(rex::CoreLogCategory(), "[dudovu_z_orovorad] alpha to coverage: {}",
               mode.description);
  return true;
}

uint64_t DrawPath::ShaderCount() const { return shader_cache_ ? shader_cache_->shader_count() : 0; }
uint64_t DrawPath::PipelineCount() const { return pipeline_cache_ ? pipeline_cache_->size() : 0; }

// Returns the address and forgets it, so each one is reported once. An address noted by
// draw_textures_ wins over the one held here, and zero means there was none.
uint32_t DrawPath::TakeSampledResolve() {
  uint32_t address = sampled_resolve_;
  if (draw_textures_) {
    const uint32_t noted = draw_textures_->TakeSampledResolve();
    if (noted) address = noted;
  }
  sampled_resolve_ = 0;
  return address;
}

// Hands out the counts gathered since the last call and starts them again from zero. Some values
// come from the parts rather than from stats_, so those fields are filled in after the copy.
DrawFrameStats DrawPath::TakeFrameStats() {
  DrawFrameStats s = stats_;
  stats_ = {};
  if (draw_textures_) {
    const DrawTextures::Counters t = draw_textures_->TakeCounters();
    s.resolved_bound = t.resolved, s.guest_bound = t.guest, s.placeholders = t.placeholder;
    s.placeholders_other = t.mismatch;
  }
  if (pipeline_cache_) {
    s.bindings_set += pipeline_cache_->TakeBindingVariableWrites();
    s.sets_kept = pipeline_cache_->live_binding_sets();
    const PipelineCache::Timing timing = pipeline_cache_->TakeTiming();
    s.pipelines = timing.count, s.pipeline_ms = timing.total_ms;
    s.pipeline_ms_max = timing.longest_ms;
  }
  if (guest_memory_) {
    // The count is signed, and a negative value turned straight into uint64_t would become
    // enormous, so it is held at zero first.
    s.pages_unwatched = static_cast<uint64_t>(std::max(guest_memory_->unwatched_page_count(), 0));
    s.unwatched_copy_bytes = guest_memory_->committed_bytes();
  }
  if (shader_cache_) {
    const ShaderCache::Stats c = shader_cache_->TakeStats();
    s.analyses = c.analyses, s.analysis_ms = c.analysis_ms, s.analysis_ms_max = c.analysis_ms_max;
    s.translations = c.translations, s.translation_ms = c.translation_ms;
    s.translation_ms_max = c.translation_ms_max;
  }
  if (guest_textures_) {
    // These totals go into public members of DrawPath and not into the returned struct, so a
    // caller that wants them has to read them after this call.
    guest_texture_loads = guest_textures_->loads();
    guest_texture_load_bytes = guest_textures_->loaded_bytes();
    guest_texture_loads_skipped = guest_textures_->loads_skipped();
    guest_textures_not_created = guest_textures_->textures_not_created();
    host_texture_count = guest_textures_->host_textures();
    host_texture_bytes = guest_textures_->host_texture_bytes();
  }
  s.waiting = s.skipped_translating + s.skipped_compiling;
  return s;
}

// Closes the frame for every part. The context caches are dropped even when there is no device,
// since the next frame may start with other state bound.
void DrawPath::EndFrame() {
  InvalidateContextCaches();
  if (!device_) return;
  // Stored pipelines are advanced first, so that the flush that follows and the saver's notice of
  // whether stored pipelines remain both reflect this frame's progress.
  PrepareStored();
  if (storage_) storage_->Flush();
  if (saver_) saver_->EndFrame(!stored_.empty());
  const uint64_t frame = context_->GetFrameNumber();
  if (primitives_) primitives_->EndFrame();
  if (guest_memory_) guest_memory_->EndFrame();
  if (guest_textures_) guest_textures_->NextFrame(frame + 1, device_->ReadFrameFences().completed);
  if (draw_textures_) draw_textures_->AdvanceGeneration();
  object_motion_.EndFrame();
  // The kept draws point to this frame's index buffers and to data in kept_data_, so those that
  // were not replayed by now are discarded.
  kept_draws_.clear();
  kept_data_.clear();
  if (!pipeline_cache_) return;
  if (pipeline_cache_->live_binding_sets() > 16384) {
    // Above 16384 live sets, those unused for 8 frames are dropped. The set that last_binding_
    // points to may be among them; left in place, the pointer could match a new set at the same
    // address and a needed commit would be skipped.
    const uint32_t dropped = pipeline_cache_->DropBindings(frame, 8);
    last_binding_ = nullptr;
    if (dropped && !binding_drop_logged_) {
      binding_drop_logged_ = true;
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] frame {}: over 16384 binding sets kept; {} not used in "
                   "8 frames dropped (D111, logged once)",
                   frame, dropped);
    }
  }
  // Every 600th frame, long-unused pipelines and sets give up their textures, which frees those
  // nothing else holds. last_binding_ is cleared for the same reason as above, but only if sets
  // were dropped.
  if (frame % 600 == 0) {
    const PipelineCache::Released r = pipeline_cache_->ReleaseTextures(frame, 600);
    if (r.binding_sets) last_binding_ = nullptr;
    if (r.pipelines || r.binding_sets) {
      rex::LogInfo(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] frame {}: {} pipelines not drawn in 600 frames let go of "
                   "their textures, {} binding sets not used in 600 frames dropped (D111); {} "
                   "textures only they held freed ({} MB)",
                   frame, r.pipelines, r.binding_sets, r.textures, r.bytes / 1048576);
    }
  }
}

// --- Shader lookups ---

rex::graphics::SpirvShader* DrawPath::CachedShader(uint32_t stage,
                                                   const StateTracker::Program& program,
                                                   bool* failed_now) {
  *failed_now = false;
  // A small table in front of the shader cache with one slot per hash and stage combination.
  // Different programs can fall into the same slot, so hash and stage are both compared before a
  // hit counts, and a newcomer replaces the old entry.
  ShaderLookupEntry& e = shader_lookup_[ShaderLookupSlot(program.hash, stage)];
  if (e.shader && e.hash == program.hash && e.stage == stage) return e.shader;
  rex::graphics::SpirvShader* shader =
      shader_cache_->Get(stage, program.words.data(), static_cast<uint32_t>(program.words.size()),
                         program.hash, failed_now);
  // Failures are not stored here, so a later draw with the same program asks the shader cache
  // again. failed_now then tells whether the failure happened in that very call, which limits how
  // often the program is logged.
  if (shader) e = {program.hash, stage, shader};
  return shader;
}

// Returns null in two cases that callers must tell apart: with pending true the translation is
// still being made and can be asked for again, with pending false it failed. The table works as in
// CachedShader, with the shader pointer and modification as the key.
gfx::Shader* DrawPath::CachedTranslation(rex::graphics::SpirvShader* shader, uint64_t modification,
                                         bool* pending) {
  TranslationLookupEntry& e = translation_lookup_[TranslationLookupSlot(shader, modification)];
  if (e.translation && e.shader == shader && e.modification == modification) {
    *pending = false;
    return e.translation;
  }
  gfx::Shader* translation = shader_cache_->GetTranslation(shader, modification, pending);
  // Only finished translations enter the table. Storing a null would hide the moment when a
  // pending one becomes ready.
  if (translation) e = {shader, modification, translation};
  return translation;
}

// Writes the program's words to the log together with where they were loaded from, so that a
// failing shader can be studied afterwards. At most the first 512 words are printed.
void DrawPath::LogProgramOrigin(uint32_t stage, const StateTracker::Program& program) const {
  std::string words;
  const size_t n = std::min<size_t>(program.words.size(), 512);
  // Each word takes nine characters, a space and eight hex digits, so 512 words need 4608. The
  // bytes are swapped for printing: a word held as 0x01020304 appears as 04030201.
  words.reserve(9 * n);
  for (size_t i = 0; i < n; ++i) {
    words += fmt::format(" {:08X}", __builtin_bswap32(program.words[i]));
  }
  rex::LogError(rex::CoreLogCategory(),
                "[dudovu_z_orovorad] the {} program came from {} at {:#x} (packet {:#x}) in {}:{}",
                stage == 0 ? "vertex" : "pixel",
                program.immediate ? "IM_LOAD_IMMEDIATE" : "IM_LOAD", program.address,
                program.packet_address, DeviceCallName(program.call), words);
}

// --- The draw ---

void DrawPath::Draw(const StateTracker::Program& vertex, const StateTracker::Program& pixel,
                    std::span<const Copy> copies, HostTarget* const* targets, bool tiled) {
  // Counted before any check, so draw_calls includes draws that are later skipped, while drawn
  // counts those for which DrawInternal returned true.
  ++stats_.draw_calls;
  if (!registers_) return;
  // The destructor restores the registers on every way out of this function, so the next draw
  // starts from the game's own values and not from the ones set below.
  RegisterOverride override(registers_);
  // The host targets carry their own sample counts: within the draw the guest surface is 1x.
  override.Set(reg::RB_SURFACE_INFO, registers_[reg::RB_SURFACE_INFO] & ~(3u << 16));
  if (tiled) {
    // The renderer draws a tiled pass once over the whole target.
    override.Set(reg::PA_SC_WINDOW_OFFSET, 0);
    // Bit 31 is kept and the corner itself becomes zero. Together with the zero window offset and
    // a bottom right of 0x2000 (8192) in each half, the window no longer cuts the pass down to a
    // single tile.
    override.Set(reg::PA_SC_WINDOW_SCISSOR_TL,
                 registers_[reg::PA_SC_WINDOW_SCISSOR_TL] & 0x80000000u);
    override.Set(reg::PA_SC_WINDOW_SCISSOR_BR, 0x20002000u);
  }
  if (DrawInternal(vertex, pixel, copies, targets)) ++stats_.drawn;
}

// Returns true once the host draw has been recorded. False has two meanings: through fail() it is
// counted as a failure, and as a plain return the draw had no effect, is not supported or is not
// ready yet. Earlier steps may already have uploaded memory or changed context state, which stays
// valid for the next draw.
bool DrawPath::DrawInternal(const StateTracker::Program& vertex_program,
                            const StateTracker::Program& pixel_program,
                            std::span<const Copy> copies, HostTarget* const* targets) {
  if (!shader_cache_ || !pipeline_cache_) return false;
  const rex::graphics::GpuRegisters& r = *file_;
  auto fail = [this] {
    ++stats_.failed;
    return false;
  };
  // Remembers how many uploads had been made before this draw. The comparison after the uploads
  // shows whether this draw added one.
  const uint64_t serial = guest_memory_ ? guest_memory_->upload_serial() : 0;

  // 1. Only colour-and-depth or depth-only draws with a vertex program.
  const uint32_t edram_mode = Bits(r[reg::RB_MODECONTROL], 0, 3);
  // Both modes draw, but the pixel shader is looked up only in mode 4. In mode 5 ps stays null,
  // which also makes the color mask zero, so only depth can be written.
  if (edram_mode != 4 && edram_mode != 5) return false;
  if (vertex_program.words.empty()) return false;

  // 2-3. The vertex shader.
  bool failed_now = false;
  rex::graphics::SpirvShader* vs = CachedShader(0, vertex_program, &failed_now);
  if (!vs) {
    if (failed_now) LogProgramOrigin(0, vertex_program);
    return fail();
  }
  if (vs->export_data_written()) {
    DRAW_WARN_ONCE(vertex_export,
                   "[dudovu_z_orovorad] a vertex shader uses memory export: not supported yet");
    return false;
  }

  // 4. Polygonal, and whether anything can be drawn.
  const bool polygonal = IsPolygonal(r);
  if (!draw_util::DrawMayRasterize(r, polygonal)) return false;

  // 5. The pixel shader, only where its results can matter.
  rex::graphics::SpirvShader* ps = nullptr;
  uint32_t interpolators = 0;
  uint32_t parameter_generation = kNoParameterGeneration;
  if (edram_mode == 4 && !pixel_program.words.empty()) {
    rex::graphics::SpirvShader* candidate = CachedShader(1, pixel_program, &failed_now);
    if (!candidate) {
      if (failed_now) LogProgramOrigin(1, pixel_program);
      return fail();
    }
    if (candidate->export_data_written()) {
      DRAW_WARN_ONCE(pixel_export,
                     "[dudovu_z_orovorad] a pixel shader uses memory export: not supported yet");
      return false;
    }
    if (draw_util::PixelShaderHasEffect(*candidate, r, true)) {
      ps = candidate;
      // Keeps the interpolators that one shader writes and the other reads: 0b0111 written and
      // 0b0101 read gives 0b0101. The same mask goes into both modifications below, so the two
      // translations agree on what passes between them. The call also fills parameter_generation.
      interpolators = vs->interpolators_written() &
                      ps->ComputeInterpolatorInputMask(
                          r[reg::SQ_PROGRAM_CNTL], r[reg::SQ_CONTEXT_MISC], parameter_generation);
    }
  }

  // 6-7. Depth control and primitive processing.
  const uint32_t depth_control = draw_util::GetEffectiveDepthControl(r);
  Processor::ProcessedDraw processed{};
  if (!primitives_->Process(processed)) {
    if (!Once().processing) {
      Once().processing = true;
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] primitive processing failed (primitive type {})",
                   Bits(r[reg::VGT_DRAW_INITIATOR], 0, 6));
    }
    return fail();
  }

  // 8. The bring-up log.
  const int32_t draw_log =
      FLAGS_dudovu_z_orovorad_draw_log_storage_().load(std::memory_order_relaxed);
  // Counted after primitive processing and before the remaining checks, so a logged draw may still
  // be skipped. Draws that returned earlier do not use up the limit.
  if (Once().draws_logged < draw_log) {
    ++Once().draws_logged;
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] draw {}: VGT_DRAW_INITIATOR {:08X} DMA base {:08X} size "
                 "{:08X}; guest {} x{} -> host {} x{}, index buffer type {}, VS type {}, VS "
                 "{:016X} PS {:016X}",
                 Once().draws_logged, r[reg::VGT_DRAW_INITIATOR], r[reg::VGT_DMA_BASE],
                 r[reg::VGT_DMA_SIZE], processed.guest_primitive_type,
                 processed.guest_draw_vertex_count, processed.host_primitive_type,
                 processed.host_draw_vertex_count,
                 static_cast<uint32_t>(processed.index_buffer_type),
                 processed.host_vertex_shader_type, vs->ucode_hash(), ps ? ps->ucode_hash() : 0);
  }

  // 9-10. Something to draw, of a type the host draws.
  if (processed.host_draw_vertex_count == 0) return false;
  // Zero marks a primitive type the host cannot draw. It becomes part of the pipeline key, so it
  // has to be settled before the lookup.
  const uint8_t topology = TopologyOf(processed.host_primitive_type);
  if (topology == 0) {
    if (!Once().host_primitive) {
      Once().host_primitive = true;
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] host primitive type {} not supported",
                   processed.host_primitive_type);
    }
    return fail();
  }

  // 11-12. Modifications and translations.
  const rex::graphics::SpirvShaderTranslator& translator = shader_cache_->translator();
  const bool point_list = processed.guest_primitive_type == Processor::kPointList;
  // When points are expanded into strips, the point output is needed only if the pixel shader uses
  // generated parameters. Otherwise it depends on the draw being a point list whose vertex shader
  // writes bit 0 of the point outputs.
  const bool point_output =
      processed.host_vertex_shader_type == Processor::kVertexShaderPointListAsStrips
          ? parameter_generation != kNoParameterGeneration
          : point_list && (vs->point_outputs_written() & 1);
  const uint64_t vertex_modification =
      VertexModification(translator.DefaultVertexModification(DynamicRegisterCount(*vs, r),
                                                              processed.host_vertex_shader_type),
                         interpolators, point_output, r[reg::PA_CL_CLIP_CNTL]);
  bool vertex_pending = false, pixel_pending = false;
  // A pending vertex translation does not stop the code here. The pixel translation is requested
  // as well, so both can be prepared at once rather than one after the other.
  gfx::Shader* vertex_translation = CachedTranslation(vs, vertex_modification, &vertex_pending);
  if (!vertex_translation && !vertex_pending) return fail();
  uint64_t pixel_modification = 0;
  gfx::Shader* pixel_translation = nullptr;
  if (ps) {
    pixel_modification = PixelModification(
        translator.DefaultPixelModification(DynamicRegisterCount(*ps, r)), interpolators,
        CentroidMask(r, interpolators), parameter_generation, point_list, DepthStencilMode(*ps, r));
    pixel_translation = CachedTranslation(ps, pixel_modification, &pixel_pending);
    if (!pixel_translation && !pixel_pending) return fail();
  }

  // 13-14. An offscreen draw may wait for its translations.
  const Clock::time_point start = Clock::now();
  // Just under three seconds, measured from start. The wait for the pipeline further down uses the
  // same start, so translation and compilation share this limit: if the first took two seconds,
  // about one remains for the second.
  constexpr auto kBudget = std::chrono::nanoseconds(2999999999);
  bool waited = false;
  auto missing = [&] { return (!vertex_translation) || (ps && !pixel_translation); };
  if (missing() && inputs.wait_for_pipeline) {
    waited = true;
    // Polls every 200 microseconds and asks only for what is still absent. A translation that
    // comes back null and no longer pending has failed, so the draw ends at once instead of using
    // up the budget.
    while (missing() && Clock::now() - start <= kBudget) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (!vertex_translation) {
        vertex_translation = CachedTranslation(vs, vertex_modification, &vertex_pending);
        if (!vertex_translation && !vertex_pending) return fail();
      }
      if (ps && !pixel_translation) {
        pixel_translation = CachedTranslation(ps, pixel_modification, &pixel_pending);
        if (!pixel_translation && !pixel_pending) return fail();
      }
    }
  }
  if (missing()) {
    ++stats_.skipped_translating;
    if (inputs.steady) ++stats_.steady_not_waited;
    return false;
  }

  // 15-17. Targets.
  PipelineKey key{};
  // The key identifies the translations by their addresses, which are good only for this run. What
  // goes to storage instead are the microcode hashes and modifications, recorded where the
  // pipeline is created.
  key.vertex_shader = reinterpret_cast<uint64_t>(vertex_translation);
  key.pixel_shader = reinterpret_cast<uint64_t>(pixel_translation);
  key.topology = topology;
  uint32_t color_mask = ps ? draw_util::GetEffectiveColorMask(r, ps->color_targets_written()) : 0;
  std::array<gfx::TextureView*, 4> colors{};
  uint32_t color_count = 0;
  uint32_t color_samples = 0;
  HostTarget* reference = nullptr;
  for (uint32_t i = 0; i < 4; ++i) {
    // Each target owns four bits of the mask. With a mask of 0x00F0 only target 1 is used:
    // color_count becomes 2 and slot 0 stays null, because the shader's output numbers must keep
    // their places.
    if (!Bits(color_mask, 4 * i, 4)) continue;
    HostTarget* t = targets[i];
    if (!t || !t->target_view) {
      // A target without a host view loses its four bits, so the render state does not ask for
      // writes to a slot that has nothing bound.
      color_mask &= ~(0xFu << (4 * i));
      continue;
    }
    colors[i] = t->target_view;
    key.color_formats[i] = t->host_format;
    color_samples = t->sample_count;
    color_count = i + 1;
    if (!reference) reference = t;
  }
  // With both low bits of the depth control clear, the draw has no use for a depth target and none
  // is bound, even if the caller supplied one.
  HostTarget* depth = (depth_control & 3) ? targets[4] : nullptr;
  if (depth && !depth->target_view) depth = nullptr;
  if (!color_count && !depth) {
    ++stats_.without_targets;
    return false;
  }
  if (color_count && depth) {
    if (depth->sample_count != color_samples) {
      DRAW_WARN_ONCE(sample_counts,
                     "[dudovu_z_orovorad] color and depth targets with different sample counts");
      return fail();
    }
    if (reference->reduced != depth->reduced || reference->shadow != depth->shadow ||
        reference->native != depth->native) {
      DRAW_WARN_ONCE(target_kinds,
                     "[dudovu_z_orovorad] color and depth targets at different scales (one "
                     "reduced, D49, a shadow map, D92, or a native reduced copy of the screen, "
                     "D127)");
      return fail();
    }
  }
  // The first color target, or the depth target if there is none. It cannot be null here because a
  // draw without both has already returned. Scale, viewport and scissor are taken from it, which
  // is why color and depth had to agree above.
  if (!reference) reference = depth;
  key.color_target_count = static_cast<uint8_t>(color_count);
  key.sample_count = static_cast<uint8_t>(color_count ? color_samples : depth->sample_count);
  if (depth) key.depth_format = depth->host_format;

  // 18. Render state.
  RenderStateInputs state;
  state.registers = &r;
  state.polygonal = polygonal;
  state.effective_depth_control = depth_control;
  state.has_depth_target = depth != nullptr;
  state.target_scale[0] = reference->scale_x;
  state.target_scale[1] = reference->scale_y;
  state.color_write_mask = color_mask;
  state.color_target_count = color_count;
  state.has_pixel_shader = ps != nullptr;
  const gfx::DeviceFeatures& features = render_device_->GetFeatures();
  state.wireframe_supported = features.wireframe_fill != gfx::DEVICE_FEATURE_STATE_DISABLED;
  state.depth_clamp_supported = features.depth_clamp != gfx::DEVICE_FEATURE_STATE_DISABLED;
  state.alpha_to_coverage_blend[0] = alpha_to_coverage_blend_[0];
  state.alpha_to_coverage_blend[1] = alpha_to_coverage_blend_[1];
  RenderStateOutputs state_out;
  // Completes the key with blend, depth and stencil state and must therefore run before the
  // pipeline lookup. state_out carries what does not belong in the pipeline, such as the stencil
  // reference used later.
  FillRenderState(state, key, state_out);
  last_key_ = key;

  // 19-22. The pipeline.
  bool created = false;
  // A pipeline can be returned before it is compiled, so a non-null pointer does not yet mean it
  // can be drawn with. created is true when this call added it, which is when it has to be
  // recorded for later runs.
  PipelineCache::Pipeline* pipeline = pipeline_cache_->Get(key, vs, ps, &created, false);
  if (created) {
    if (storage_) {
      PipelineRecord record;
      key.ToRecord(record);
      record.set_vertex(vs->ucode_hash(), vertex_modification);
      record.set_pixel(ps ? ps->ucode_hash() : 0, pixel_modification);
      storage_->AddPipeline(record);
    }
    if (saver_) saver_->NotePipelineCreated();
  }
  if (!pipeline) {
    DRAW_WARN_ONCE(pipeline,
                   "[dudovu_z_orovorad] pipeline creation failed (more failures are not logged)");
    return fail();
  }
  // Waits only if the draw asks for it, and stops on failure as well as on success. If the
  // translation wait already used up the budget, the loop ends without sleeping.
  if (inputs.wait_for_pipeline && !pipeline->failed && !pipeline_cache_->Ready(pipeline)) {
    waited = true;
    while (!pipeline->failed && !pipeline_cache_->Ready(pipeline) &&
           Clock::now() - start <= kBudget) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  if (waited) {
    const double ms = MsSince(start);
    ++stats_.offscreen_waited;
    stats_.offscreen_wait_ms += ms;
    stats_.offscreen_wait_ms_max = std::max(stats_.offscreen_wait_ms_max, ms);
    if (ms >= 50) {
      const HostTarget* first = nullptr;
      for (int i = 0; i < 5 && !first; ++i) first = targets[i];
      if (first) {
        rex::LogInfo(rex::CoreLogCategory(),
                     "[dudovu_z_orovorad] a draw waited {:.0f} ms for its pipeline (D101): "
                     "target {}x{}{}, drawn on {} frames",
                     ms, first->guest_width, first->guest_height, first->is_depth ? " depth" : "",
                     first->steady_frames);
      }
    }
  }
  // Tells a failed pipeline from one that is still compiling. The second is only skipped, so the
  // same draw can succeed in a later frame.
  if (!pipeline_cache_->Ready(pipeline)) {
    if (pipeline->failed) return fail();
    ++stats_.skipped_compiling;
    if (inputs.steady) ++stats_.steady_not_waited;
    return false;
  }

  // 23. Viewport and scissor.
  const uint32_t x_limit =
      std::clamp<uint32_t>(static_cast<uint32_t>(std::floor(device_->max_viewport_width /
                                                            std::max(1.0f, reference->scale_x))),
                           1, 16384);
  // The limits are in guest pixels because the viewport is computed at 1x and scaled afterwards. A
  // host limit of 16384 at scale 2 allows 8192 guest pixels. A scale below 1 counts as 1, so it
  // does not raise the limit.
  const uint32_t y_limit =
      std::clamp<uint32_t>(static_cast<uint32_t>(std::floor(device_->max_viewport_height /
                                                            std::max(1.0f, reference->scale_y))),
                           1, 16384);
  draw_util::ViewportInfo viewport{};
  draw_util::ComputeViewport(r, 1, 1, true, x_limit, y_limit, true, depth_control, false, false,
                             ps && ps->depth_written(), viewport);
  if (viewport.width == 0 || viewport.height == 0) return false;
  draw_util::Scissor scissor{};
  draw_util::ComputeScissor(r, scissor, true);
  if (scissor.width == 0 || scissor.height == 0) return false;

  // 24-28. Guest data.
  const uint32_t texture_mask =
      vs->texture_fetch_constants_used() | (ps ? ps->texture_fetch_constants_used() : 0);
  // One mask covers both stages, so a texture used by both is prepared once. This comes before the
  // buffer is moved to its reading state, since loading textures can go through the same guest
  // memory.
  guest_textures_->PrepareTextures(texture_mask);
  uint32_t vertex_base = 0;
  bool have_vertex_base = false;
  const std::array<uint32_t, 3>& fetches = vs->vertex_fetch_slots_used();
  for (uint32_t i = 0; i < 96; ++i) {
    // The 96 slots are spread over three 32-bit words. Slot 70, for example, is bit 6 of word 2.
    if (!((fetches[i / 32] >> (i % 32)) & 1)) continue;
    const uint32_t w0 = r[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * i];
    const uint32_t w1 = r[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * i + 1];
    // A slot takes part only if its low two bits are 3. Those bits are not part of the address: a
    // first word of 0x01000003 means address 0x01000000, and vertex_base, counted in words,
    // becomes 0x00400000.
    if ((w0 & 3) != 3) continue;
    guest_memory_->EnsureRangeUploaded(w0 & 0xFFFFFFFCu, w1 & 0x03FFFFFCu);
    // Only the first usable slot sets vertex_base. It serves as part of the draw's identity for
    // object motion and does not affect what is uploaded.
    if (!have_vertex_base) vertex_base = w0 >> 2, have_vertex_base = true;
  }
  for (const Copy& c : copies) {
    if (guest_memory_->UploadCopy(context_, c.address, c.bytes, c.length)) {
      ++stats_.copies_uploaded;
    }
  }
  if (primitives_->UploadConverted()) ++stats_.buffer_copies;
  // Runs only if this draw caused an upload, so draws whose memory is already in the mirror do not
  // trigger the work behind the hook.
  if (upload_ahead_hook && guest_memory_->upload_serial() != serial) upload_ahead_hook();
  const GuestMemory::Counters moved = guest_memory_->TakeCounters();
  stats_.buffer_copies += static_cast<uint64_t>(std::max(moved.uploads, 0));
  stats_.upload_copies += static_cast<uint64_t>(std::max(moved.uploads, 0));
  stats_.bytes_uploaded += moved.uploaded_bytes;
  stats_.guest_bytes_copied += moved.uploaded_bytes;
  stats_.guest_bytes_unchanged += moved.unchanged_bytes;
  stats_.unwatched_bytes_compared += moved.compared_bytes;
  // Comes after the last upload of the draw. Any write to the mirror after this line would take
  // the buffer out of the state the shaders read it in.
  guest_memory_->TransitionForReading(context_);

  // 29. System constants.
  BindingFacts facts(*draw_textures_);
  DrawConstantsInputs constants;
  constants.registers = &r;
  constants.processed = &processed;
  constants.viewport_width = viewport.width;
  constants.viewport_height = viewport.height;
  std::copy(std::begin(viewport.ndc_scale), std::end(viewport.ndc_scale), constants.ndc_scale);
  std::copy(std::begin(viewport.ndc_offset), std::end(viewport.ndc_offset), constants.ndc_offset);
  constants.polygonal = polygonal;
  constants.used_texture_mask = texture_mask;
  constants.alpha_to_coverage_blend = state_out.alpha_to_coverage_blend;
  constants.writes_depth = depth && key.depth_write;
  constants.target_scale[0] = reference->scale_x;
  constants.target_scale[1] = reference->scale_y;
  constants.textures = &facts;
  FillSystemConstants(constants);
  // The block is uploaded as a whole, but system_constants_ also keeps the values. KeepMotionDraw
  // reads them from there to replay the draw with the same constants.
  WriteBuffer(system_constants_buffer_.get(), system_constants_.get(), XeSystemConstants::kSize);

  // 30. Float constants, packed.
  const bool keep_constants = inputs.object_motion || inputs.camera_vote;
  // Cleared for every draw, also when nothing is kept. The later tests of kept_registers_.empty()
  // then speak about this draw and not about an earlier one.
  kept_constants_.clear();
  kept_registers_.clear();
  for (uint32_t stage = 0; stage < 2; ++stage) {
    rex::graphics::SpirvShader* shader = stage == 0 ? vs : ps;
    if (!shader || shader->float_constant_count() == 0) continue;
    gfx::Buffer* buffer =
        stage == 0 ? pipeline->vertex_float_constants.get() : pipeline->pixel_float_constants.get();
    if (!buffer) continue;
    // The vertex constants start at register 0x4000 and the pixel constants 0x400 words later,
    // which leaves room for 256 constants of four words each.
    const uint32_t base = stage == 0 ? 0x4000 : 0x4400;
    ConstantPatch patch = TextureSizePatch(stage, *shader);
    auto* out =
        static_cast<uint8_t*>(context_->MapBuffer(buffer, gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD));
    if (!out) continue;
    // Writes just the constants the shader uses straight into the mapped buffer, with the size
    // patch applied. Copies of the values and their register numbers are made for the vertex stage
    // only, because the search for the projection matrix and object motion work from those.
    PackFloatConstants(shader->float_constants_used(), &r.values[base], patch, out,
                       stage == 0 && keep_constants ? &kept_constants_ : nullptr,
                       stage == 0 && keep_constants ? &kept_registers_ : nullptr);
    context_->UnmapBuffer(buffer, gfx::MAP_WRITE);
  }

  // 31. Bool/loop constants when changed, fetch constants always.
  const uint64_t frame = context_->GetFrameNumber();
  const uint32_t* bool_loop = &r.values[reg::SHADER_CONSTANT_BOOL_000_031];
  // The contents of a dynamic buffer do not carry over to the next frame, so the first draw of a
  // frame writes them even if nothing changed. Within a frame, equal values skip the write.
  if (bool_loop_frame_ != frame ||
      std::memcmp(last_bool_loop_.data(), bool_loop, sizeof(last_bool_loop_)) != 0) {
    std::memcpy(last_bool_loop_.data(), bool_loop, sizeof(last_bool_loop_));
    bool_loop_frame_ = frame;
    WriteBuffer(bool_loop_buffer_.get(), bool_loop, 160);
  }
  WriteBuffer(fetch_buffer_.get(), &r.values[reg::SHADER_CONSTANT_FETCH_00_0], 768);

  // 32-33. Textures and samplers.
  const float lod_bias =
      reference->reduced ? std::log2(reference->scale_x / render_scale_[0]) : 0.0f;
  bool binding_changed = false;
  gfx::ShaderResourceBinding* set = nullptr;
  const std::vector<gfx::DeviceObject*>* set_textures = nullptr;
  // There are two ways to bind. Pipelines with binding sets look up a ready-made set by the full
  // list of resources; the others have one binding whose variables are changed in place.
  if (pipeline->uses_binding_sets) {
    resource_list_.clear();
    for (uint32_t stage = 0; stage < 2; ++stage) {
      rex::graphics::SpirvShader* shader = stage == 0 ? vs : ps;
      if (!shader) continue;
      const auto& texture_words = shader->texture_binding_words();
      const auto& sampler_words = shader->sampler_binding_words();
      for (size_t i = 0; i < texture_words.size(); ++i) {
        const bool has =
            i < pipeline->texture_variables[stage].size() && pipeline->texture_variables[stage][i];
        const uint32_t w = texture_words[i];
        // A variable the pipeline lacks still adds a null, so each resource keeps a fixed position
        // in the list. The word holds the fetch slot in bits 0 to 4 and two more arguments above
        // it: 0xA3 gives slot 3, then 1, then 1.
        resource_list_.push_back(has ? draw_textures_->TextureFor(Bits(w, 0, 5),
                                                                  FetchOf(r, Bits(w, 0, 5)),
                                                                  Bits(w, 5, 2), Bits(w, 7, 1))
                                     : nullptr);
      }
      for (size_t i = 0; i < sampler_words.size(); ++i) {
        const bool has =
            i < pipeline->sampler_variables[stage].size() && pipeline->sampler_variables[stage][i];
        gfx::Sampler* sampler = nullptr;
        if (has) {
          // The bias is zero except on reduced targets. With a target scale of 1 and a render
          // scale of 2 it is log2(0.5) = -1, which picks a more detailed level to match the
          // sharpness of the full-size image.
          sampler = draw_textures_->SamplerFor(FetchOf(r, Bits(sampler_words[i], 0, 5)),
                                               sampler_words[i], lod_bias);
          if (!sampler) return fail();
        }
        resource_list_.push_back(sampler);
      }
    }
    bool set_created = false;
    // Sets are shared by draws whose resource lists are equal. The frame number marks the set as
    // used now, which is what the dropping of old sets in EndFrame goes by.
    PipelineCache::BindingSet* binding_set =
        pipeline_cache_->GetBinding(pipeline, resource_list_, frame, &set_created);
    if (!binding_set || !binding_set->binding) return fail();
    set = binding_set->binding.get();
    set_textures = &binding_set->textures;
    if (set_created) ++stats_.sets_created;
  } else {
    for (uint32_t stage = 0; stage < 2; ++stage) {
      rex::graphics::SpirvShader* shader = stage == 0 ? vs : ps;
      if (!shader) continue;
      const auto& texture_words = shader->texture_binding_words();
      const auto& sampler_words = shader->sampler_binding_words();
      for (size_t i = 0; i < texture_words.size() && i < pipeline->texture_variables[stage].size();
           ++i) {
        gfx::ShaderResourceVariable* variable = pipeline->texture_variables[stage][i];
        if (!variable) continue;
        const uint32_t w = texture_words[i];
        gfx::DeviceObject* view = draw_textures_->TextureFor(
            Bits(w, 0, 5), FetchOf(r, Bits(w, 0, 5)), Bits(w, 5, 2), Bits(w, 7, 1));
        pipeline->textures_bound = true;
        // Sets a variable only when its view differs from the last one. binding_changed is needed
        // as well, since the binding object stays the same and a comparison of pointers alone
        // would not show that its contents changed.
        if (pipeline->last_textures[stage][i] != view) {
          variable->Set(view);
          pipeline->last_textures[stage][i] = view;
          ++stats_.bindings_set;
          binding_changed = true;
        }
      }
      for (size_t i = 0; i < sampler_words.size() && i < pipeline->sampler_variables[stage].size();
           ++i) {
        gfx::ShaderResourceVariable* variable = pipeline->sampler_variables[stage][i];
        if (!variable) continue;
        gfx::Sampler* sampler = draw_textures_->SamplerFor(FetchOf(r, Bits(sampler_words[i], 0, 5)),
                                                           sampler_words[i], lod_bias);
        if (!sampler) return fail();
        if (pipeline->last_samplers[stage][i] != sampler) {
          variable->Set(sampler);
          pipeline->last_samplers[stage][i] = sampler;
          ++stats_.bindings_set;
          binding_changed = true;
        }
      }
    }
  }

  // 34. Render targets.
  if (!targets_valid_ || bound_count_ != color_count || bound_colors_ != colors ||
      bound_depth_ != (depth ? depth->target_view : nullptr)) {
    bound_colors_ = colors;
    bound_count_ = color_count;
    bound_depth_ = depth ? depth->target_view : nullptr;
    context_->SetRenderTargets(color_count, colors.data(), bound_depth_, kTransition);
    targets_valid_ = true;
    // Binding new targets resets the viewport on the context, so the cached viewport and scissor
    // no longer describe what is set. The resources are committed again too, since a texture bound
    // earlier may be among the new targets.
    viewport_valid_ = false;
    last_binding_ = nullptr;
  }

  // 35. Pipeline and resources.
  context_->SetPipelineState(pipeline->state.get());
  gfx::ShaderResourceBinding* binding = set ? set : pipeline->binding.get();
  // A texture drawn into since it was bound must move back to the state shaders read it in.
  const bool needs_transition = set ? !ReadyToSample(*set_textures)
                                    : !ReadyToSample(pipeline->last_textures[0]) ||
                                          !ReadyToSample(pipeline->last_textures[1]);
  // Commits only if the binding, its contents or the state of a texture changed. Transitions are
  // requested just in the last case; otherwise all the bound textures can already be read and the
  // mode saves the check.
  if (binding != last_binding_ || binding_changed || needs_transition) {
    context_->CommitShaderResources(
        binding, needs_transition ? kTransition : gfx::RESOURCE_STATE_TRANSITION_MODE_NONE);
    last_binding_ = binding;
    ++stats_.resources_committed;
  }
  pipeline->last_drawn_frame = frame;

  // 36. Viewport, scissor, stencil reference, blend factors.
  const ViewportScale scale =
      ScaleOfTarget(reference->scale_x, reference->scale_y, inputs.view_widened,
                    reference->guest_width, reference->guest_height);
  // The guest viewport was computed at 1x and is brought to the size of the target here. The
  // scissor goes through the same scale below, so the two keep matching.
  HostViewport host_viewport = ScaledViewport(viewport, scale);
  const bool main_size = reference->guest_width == inputs.output_size[0] &&
                         reference->guest_height == inputs.output_size[1];
  const bool writes_depth = depth && key.depth_write;
  // Looks for the first draw of the main view: one on a target of the output size that writes
  // depth and has a projection matrix among its vertex constants. Until it is found, draws go
  // without jitter.
  if (inputs.look_for_view && !inputs.jitter_on && writes_depth && main_size &&
      !kept_registers_.empty()) {
    const ProjectionPosition found =
        FindProjectionMatrix(reinterpret_cast<const float*>(kept_constants_.data()),
                             kept_registers_.data(), static_cast<uint32_t>(kept_registers_.size()));
    if (found.found) {
      // Switches the jitter on before this draw's viewport is set, so the draw that revealed the
      // view is shifted as well. look_for_view is cleared, so the search ends with this draw and
      // first_projection keeps its matrix.
      inputs.jitter_on = inputs.main_view_value;
      inputs.look_for_view = false;
      began_view = true;
      const Matrix4 m = MatrixFromConstants(reinterpret_cast<const float*>(kept_constants_.data()),
                                            found.position, found.transposed);
      std::copy(m.begin(), m.end(), first_projection);
    }
  }
  if (main_size && inputs.jitter_on) {
    // Only the viewport moves. The scissor stays where it is, so the jitter shifts the image by
    // part of a pixel without changing the area that may be drawn to.
    host_viewport.x += inputs.jitter[0];
    host_viewport.y += inputs.jitter[1];
    viewport_depth[0] = host_viewport.min_depth;
    viewport_depth[1] = host_viewport.max_depth;
  }
  const HostScissor host_scissor = ScaledScissor(scissor, scale);
  const std::array<float, 6> viewport_words = {host_viewport.x,         host_viewport.y,
                                               host_viewport.width,     host_viewport.height,
                                               host_viewport.min_depth, host_viewport.max_depth};
  const std::array<int32_t, 4> scissor_words = {host_scissor.left, host_scissor.top,
                                                host_scissor.right, host_scissor.bottom};
  // The comparison uses the final values, jitter included, so a change of jitter alone also
  // reaches the context. An invalid cache forces the call even if the numbers are equal.
  if (!viewport_valid_ || viewport_words != last_viewport_) {
    gfx::Viewport v;
    v.top_left_x = host_viewport.x, v.top_left_y = host_viewport.y;
    v.width = host_viewport.width, v.height = host_viewport.height;
    v.min_depth = host_viewport.min_depth, v.max_depth = host_viewport.max_depth;
    context_->SetViewports(1, &v, 0, 0);
    last_viewport_ = viewport_words;
  }
  if (!viewport_valid_ || scissor_words != last_scissor_) {
    const gfx::Rect rect{host_scissor.left, host_scissor.top, host_scissor.right,
                         host_scissor.bottom};
    context_->SetScissorRects(1, &rect, 0, 0);
    last_scissor_ = scissor_words;
  }
  viewport_valid_ = true;
  if (key.stencil_enable) context_->SetStencilRef(Bits(state_out.stencil_reference_mask, 0, 8));
  const float blend_factors[4] = {r.GetFloat(reg::RB_BLEND_RED), r.GetFloat(reg::RB_BLEND_GREEN),
                                  r.GetFloat(reg::RB_BLEND_BLUE), r.GetFloat(reg::RB_BLEND_ALPHA)};
  context_->SetBlendFactors(blend_factors);

  // 37. The draw call.
  const gfx::ValueType index_type =
      processed.host_index_format_32bit ? gfx::VT_UINT32 : gfx::VT_UINT16;
  const uint32_t index_size = processed.host_index_format_32bit ? 4 : 2;
  gfx::Buffer* index_buffer = nullptr;
  uint64_t index_offset = 0;
  switch (processed.index_buffer_type) {
    case IndexKind::kAuto:
      break;
    case IndexKind::kGuest:
      // The indices must end inside the mirror: the GPU would read past it otherwise.
      if (uint64_t{processed.guest_index_base} +
              uint64_t{processed.host_draw_vertex_count} * index_size >
          0x20000000ull) {
        // The sum is done in 64 bits so that it cannot wrap. Eight 16-bit indices at 0x1FFFFFF0
        // end exactly at 0x20000000 and are accepted; a ninth would fail.
        return fail();
      }
      index_buffer = guest_memory_->buffer();
      index_offset = processed.guest_index_base;
      break;
    case IndexKind::kConverted:
      // A handle from another frame, or from none, names no indices of this frame.
      if (processed.host_index_buffer_handle >= primitives_->request_count()) return fail();
      // For converted indices the handle is the number of a request, and the byte offset is looked
      // up. For the built-in buffers below the handle is the byte offset itself.
      index_buffer = primitives_->converted_buffer();
      index_offset = primitives_->request_offset(processed.host_index_buffer_handle);
      break;
    case IndexKind::kBuiltinAuto:
    case IndexKind::kBuiltinGuest:
      index_buffer = primitives_->builtin_buffer();
      index_offset = processed.host_index_buffer_handle;
      break;
    default:
      return fail();
  }
  // A null index buffer means the vertices are drawn in sequence. The offset is in bytes and is
  // given with the buffer, so the draw starts at its first index.
  if (index_buffer) {
    context_->SetIndexBuffer(index_buffer, index_offset, kTransition);
    gfx::DrawIndexedAttribs a;
    a.num_indices = processed.host_draw_vertex_count;
    a.index_type = index_type;
    context_->DrawIndexed(a);
  } else {
    gfx::DrawAttribs a;
    a.num_vertices = processed.host_draw_vertex_count;
    context_->Draw(a);
  }

  // 38. Main view: camera vote and object motion.
  if (main_size && inputs.jitter_on && (inputs.object_motion || inputs.camera_vote) &&
      writes_depth && !kept_registers_.empty()) {
    struct {
      uint64_t vertex_hash;
      uint32_t vertex_base, dma_base, vertex_count, index_source;
    } motion_key{vs->ucode_hash(), vertex_base, r[reg::VGT_DMA_BASE],
                 processed.guest_draw_vertex_count,
                 static_cast<uint32_t>(processed.index_buffer_type)};
    // The struct is hashed as raw bytes, so it must have no padding, whose contents would be
    // undefined and would make equal draws hash differently. One 8-byte and four 4-byte fields
    // give the 24. Constants are left out on purpose: they are what changes when an object moves.
    static_assert(sizeof(motion_key) == 24);
    const uint64_t hash = XXH3_64bits(&motion_key, sizeof(motion_key));
    const float* values = reinterpret_cast<const float*>(kept_constants_.data());
    const uint32_t count = static_cast<uint32_t>(kept_registers_.size());
    const float* same_draw = nullptr;
    // Looks up the constants this draw had before. A null result means there is nothing to compare
    // with and no motion is kept for it; same_draw is filled separately and serves the camera
    // vote.
    const float* previous = object_motion_.FindPreviousConstants(
        hash, values, kept_registers_.data(), count, &same_draw);
    const Matrix4* reprojection = nullptr;
    ProjectionPosition projection;
    if (inputs.camera_vote && same_draw) {
      projection = FindProjectionMatrix(values, kept_registers_.data(), count);
      if (projection.found) {
        // Reads the matrix from both sets of constants at the same position, found in the current
        // set. The returned reprojection is used within this block, and KeepMotionDraw copies it
        // by value.
        reprojection = camera_vote.Vote(
            MatrixFromConstants(values, projection.position, projection.transposed),
            MatrixFromConstants(same_draw, projection.position, projection.transposed));
      }
    }
    // Vertex shaders that read textures are left out, because a kept draw stores constants and
    // fetch words but no textures.
    if (previous && inputs.object_motion && vs->texture_binding_words().empty()) {
      Matrix4 winner;
      uint32_t votes = 0, draws = 0;
      // Drops the draw if its movement comes from the camera alone. Its other constants must be
      // unchanged, the leading matrix must have at least 8 votes and half of the draws, and the
      // draw's own movement must lie within 0.1 of it. Eight votes of 16 are enough, eight of 17
      // are not. projection.position is valid here because a reprojection exists only after a
      // projection was found.
      if (reprojection &&
          object_motion_.StableConstantsMatch(values, previous, projection.position,
                                              projection.position + 4) &&
          camera_vote.Result(&winner, &votes, &draws) && votes >= 8 && votes * 2 >= draws &&
          ScreenMotionWithin(*reprojection, winner, inputs.output_size[0], inputs.output_size[1],
                             0.1)) {
        ++stats_.motion_camera_only;
      } else {
        KeepMotionDraw(vs, vertex_modification, key, reinterpret_cast<const uint8_t*>(previous),
                       viewport_words.data(), scissor_words.data(), index_buffer, index_offset,
                       static_cast<uint8_t>(index_type), processed.host_draw_vertex_count,
                       reprojection);
      }
    }
  }
  return true;
}

void DrawPath::FillSystemConstants(const DrawConstantsInputs& in) {
  // Works on a copy because the input is const and the caller does not fill in the render scale.
  // The call below names the namespace, as the plain name would find this member function again.
  DrawConstantsInputs inputs_with_scale = in;
  inputs_with_scale.render_scale[0] = render_scale_[0];
  inputs_with_scale.render_scale[1] = render_scale_[1];
  dudovu_z_orovorad::FillSystemConstants(inputs_with_scale, *system_constants_);
}

// Some shaders hold the size of a texture in a constant. When that texture is rendered at another
// size on the host, the constant is replaced by the host size. The result is at most one replaced
// constant per stage, and an untouched patch if no entry fits.
ConstantPatch DrawPath::TextureSizePatch(uint32_t stage, const rex::graphics::SpirvShader& shader) {
  ConstantPatch patch;
  const rex::graphics::GpuRegisters& r = *file_;
  for (const TextureSizeConstant& c : texture_size_constants) {
    // The limits keep the indices below within the bit masks: constant 70 is bit 6 of word 1, and
    // a fetch constant must fit in one 32-bit mask. Entries the shader does not use are passed
    // over.
    if (c.stage != stage || c.float_constant > 255 || c.fetch_constant > 31) continue;
    if (!((shader.float_constants_used()[c.float_constant / 64] >> (c.float_constant % 64)) & 1))
      continue;
    if (!((shader.texture_fetch_constants_used() >> c.fetch_constant) & 1)) continue;
    ResolvedTexture* texture = draw_textures_->ResolvedTextureFor(FetchOf(r, c.fetch_constant));
    if (!texture) continue;
    const uint32_t gw = texture->guest_width, gh = texture->guest_height;
    const uint32_t hw = texture->host_width, hh = texture->host_height;
    // Equal sizes need no patch, and a zero size would divide by zero in the expected values.
    if (gw == 0 || gh == 0 || (hw == gw && hh == gh)) continue;
    const float* v = reinterpret_cast<const float*>(
        &r.values[(stage == 0 ? 0x4000 : 0x4400) + 4 * c.float_constant]);
    // The constant is replaced only if it really holds width, height and their inverses. For
    // 1280x720 these are 1280, 720, 1/1280 and 1/720, each allowed to differ by a
    // hundred-thousandth of itself, about 0.013 for 1280. With a host size of 2560x1440 the patch
    // holds those numbers and their inverses.
    const float expected[4] = {float(gw), float(gh), 1.0f / gw, 1.0f / gh};
    bool match = true;
    for (int i = 0; i < 4; ++i) {
      match &= std::fabs(v[i] - expected[i]) <= expected[i] * 0.00001f;
    }
    if (!match) continue;
    patch.constant = c.float_constant;
    patch.values[0] = float(hw), patch.values[1] = float(hh);
    patch.values[2] = 1.0f / hw, patch.values[3] = 1.0f / hh;
    if (!Once().size_patch) {
      Once().size_patch = true;
      rex::LogInfo(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] the {} shader's c{} holds the size of the texture at fetch "
                   "constant {}: its host size {}x{} instead of the game's {}x{} (D93)",
                   stage == 0 ? "vertex" : "pixel", c.float_constant, c.fetch_constant, hw, hh, gw,
                   gh);
    }
    break;
  }
  return patch;
}

void DrawPath::WriteBuffer(gfx::Buffer* buffer, const void* data, size_t size) {
  // Discarding gives the buffer fresh memory, so draws already recorded keep the values they were
  // given. The old contents are lost with it, which is why callers write the complete block each
  // time.
  void* out = context_->MapBuffer(buffer, gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
  if (!out) return;
  std::memcpy(out, data, size);
  context_->UnmapBuffer(buffer, gfx::MAP_WRITE);
}

void DrawPath::InvalidateContextCaches() {
  targets_valid_ = false;
  viewport_valid_ = false;
  last_binding_ = nullptr;
  // No frame reaches this number, so the next draw writes the bool and loop constants again.
  // Replayed motion draws overwrite that buffer, and the values remembered by the draw path would
  // otherwise look current.
  bool_loop_frame_ = ~0ull;
}

// --- Kept motion draws ---

bool DrawPath::EnsureMotionPixelShader() {
  // Compiled on first need, so runs without object motion do not pay for it.
  if (motion_pixel_shader_) return true;
  // A failure is remembered. Without this, every moving draw of every frame would compile the
  // shader again and log the same error.
  if (motion_pixel_shader_failed_) return false;
  std::vector<uint32_t> spirv = CompileGlsl(1, kMotionPixelShader, "DudovuZOrovorad motion PS");
  if (!spirv.empty()) {
    gfx::ShaderCreateInfo info;
    info.name = "DudovuZOrovorad motion PS";
    info.type = gfx::SHADER_TYPE_PIXEL;
    info.spirv = std::move(spirv);
    info.entry_point = "main";
    info.combined_sampler_suffix = "_sampler";
    motion_pixel_shader_ = render_device_->CreateShader(info);
  }
  if (!motion_pixel_shader_) {
    motion_pixel_shader_failed_ = true;
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] object motion: the motion pixel shader could not be "
                  "created");
    return false;
  }
  return true;
}

// Draws nothing itself: it stores what a replay needs, because registers and constant buffers are
// reused by the next draw. previous_constants must be as long as kept_constants_, since both are
// copied with that length.
void DrawPath::KeepMotionDraw(rex::graphics::SpirvShader* vertex_shader,
                              uint64_t vertex_modification, const PipelineKey& key,
                              const uint8_t* previous_constants, const float* viewport,
                              const int32_t* scissor, gfx::Buffer* index_buffer,
                              uint64_t index_offset, uint8_t index_type, uint32_t count,
                              const Matrix4* reprojection) {
  if (!EnsureMotionPixelShader()) return;
  bool pending = false;
  gfx::Shader* motion_vs =
      shader_cache_->GetMotionTranslation(vertex_shader, vertex_modification, &pending);
  if (!motion_vs) return;
  PipelineKey motion = MotionKey(key, reinterpret_cast<uint64_t>(motion_vs),
                                 reinterpret_cast<uint64_t>(motion_pixel_shader_.get()));
  bool created = false;
  PipelineCache::Pipeline* pipeline =
      pipeline_cache_->Get(motion, vertex_shader, nullptr, &created, true);
  if (created && saver_) saver_->NotePipelineCreated();
  // Motion shaders and pipelines are not waited for. While one is being prepared the draw is
  // simply not kept, so the object has no motion of its own in that frame.
  if (!pipeline || !pipeline_cache_->Ready(pipeline)) return;

  KeptMotionDraw d;
  d.pipeline = pipeline;
  // An offset and not a pointer, because kept_data_ may move in memory as later draws are added.
  d.data_offset = kept_data_.size();
  d.constants_length = static_cast<uint32_t>(kept_constants_.size());
  std::copy(viewport, viewport + 6, d.viewport);
  std::copy(scissor, scissor + 4, d.scissor);
  d.index_buffer = index_buffer;
  d.index_offset = index_offset;
  d.index_type = index_type;
  d.count = count;
  d.has_reprojection = reprojection != nullptr;
  if (reprojection) d.reprojection = *reprojection;
  // The order is fixed, and DrawKeptMotionDraws relies on it: current constants, previous
  // constants, system constants, 160 bytes of bool and loop constants, 768 bytes of fetch
  // constants. With 64 bytes of constants, the previous ones start at 64 and the system constants
  // at 128 from data_offset.
  kept_data_.insert(kept_data_.end(), kept_constants_.begin(), kept_constants_.end());
  kept_data_.insert(kept_data_.end(), previous_constants,
                    previous_constants + kept_constants_.size());
  const auto* system = reinterpret_cast<const uint8_t*>(system_constants_.get());
  kept_data_.insert(kept_data_.end(), system, system + XeSystemConstants::kSize);
  const auto* bool_loop =
      reinterpret_cast<const uint8_t*>(&file_->values[reg::SHADER_CONSTANT_BOOL_000_031]);
  kept_data_.insert(kept_data_.end(), bool_loop, bool_loop + 160);
  const auto* fetch =
      reinterpret_cast<const uint8_t*>(&file_->values[reg::SHADER_CONSTANT_FETCH_00_0]);
  kept_data_.insert(kept_data_.end(), fetch, fetch + 768);
  kept_draws_.push_back(d);
}

// Replays the kept draws into the motion target and returns how many were drawn. The list is
// emptied even when a view is null, so each kept draw is offered once.
uint32_t DrawPath::DrawKeptMotionDraws(gfx::TextureView* motion_view,
                                       gfx::TextureView* depth_view) {
  uint32_t drawn = 0;
  if (motion_view && depth_view && !kept_draws_.empty()) {
    context_->SetRenderTargets(1, &motion_view, depth_view, kTransition);
    // The loop sets targets, pipelines, viewports and shared buffers without updating the caches.
    // Marking them invalid makes the next ordinary draw set everything anew.
    InvalidateContextCaches();
    guest_memory_->TransitionForReading(context_);
    for (const KeptMotionDraw& d : kept_draws_) {
      // A second check against the vote result stored in camera_vote. A draw that was kept while
      // the vote was still open can turn out to follow the camera and is left out here.
      if (d.has_reprojection && camera_vote.stored.found &&
          ScreenMotionWithin(d.reprojection, camera_vote.stored.matrix, inputs.output_size[0],
                             inputs.output_size[1], 0.1)) {
        ++stats_.motion_camera_only;
        continue;
      }
      const uint8_t* data = kept_data_.data() + d.data_offset;
      PipelineCache::Pipeline& p = *d.pipeline;
      if (d.constants_length) {
        WriteBuffer(p.vertex_float_constants.get(), data, d.constants_length);
        if (p.vertex_float_constants_previous) {
          WriteBuffer(p.vertex_float_constants_previous.get(), data + d.constants_length,
                      d.constants_length);
        }
      }
      // Both sets of constants are skipped whether or not they were written. With a length of zero
      // the system constants come first.
      data += 2 * size_t{d.constants_length};
      WriteBuffer(system_constants_buffer_.get(), data, XeSystemConstants::kSize);
      WriteBuffer(bool_loop_buffer_.get(), data + XeSystemConstants::kSize, 160);
      WriteBuffer(fetch_buffer_.get(), data + XeSystemConstants::kSize + 160, 768);
      // Normalized coordinates span two units, so half the viewport size turns a difference into
      // pixels: 1280x720 gives 640 and -360. The height is negated because y points up in
      // normalized coordinates and down in pixels.
      const float ndc_to_pixels[4] = {d.viewport[2] * 0.5f, d.viewport[3] * -0.5f, 0, 0};
      WriteBuffer(motion_buffer_.get(), ndc_to_pixels, sizeof(ndc_to_pixels));
      context_->SetPipelineState(p.state.get());
      context_->CommitShaderResources(p.binding.get(), kTransition);
      gfx::Viewport v;
      v.top_left_x = d.viewport[0], v.top_left_y = d.viewport[1];
      v.width = d.viewport[2], v.height = d.viewport[3];
      v.min_depth = d.viewport[4], v.max_depth = d.viewport[5];
      context_->SetViewports(1, &v, 0, 0);
      const gfx::Rect rect{d.scissor[0], d.scissor[1], d.scissor[2], d.scissor[3]};
      context_->SetScissorRects(1, &rect, 0, 0);
      if (d.index_buffer) {
        context_->SetIndexBuffer(d.index_buffer, d.index_offset, kTransition);
        gfx::DrawIndexedAttribs a;
        a.num_indices = d.count;
        a.index_type = static_cast<gfx::ValueType>(d.index_type);
        context_->DrawIndexed(a);
      } else {
        gfx::DrawAttribs a;
        a.num_vertices = d.count;
        context_->Draw(a);
      }
      ++drawn;
    }
  }
  stats_.motion_drawn += drawn;
  kept_draws_.clear();
  kept_data_.clear();
  return drawn;
}

// --- Uploads ahead of queued draws ---

void DrawPath::CollectUploadRanges(const StateTracker::Program& vertex, const uint32_t* registers,
                                   std::vector<GuestRange>& ranges) {
  // Gathers the memory a queued draw will read, using the registers passed in and not the live
  // ones. A shader that is not known yet is not created here; the draw adds no ranges and uploads
  // its memory itself when it runs.
  if (vertex.words.empty() || !shader_cache_) return;
  const ShaderLookupEntry& e = shader_lookup_[ShaderLookupSlot(vertex.hash, 0)];
  rex::graphics::SpirvShader* shader = e.shader && e.hash == vertex.hash && e.stage == 0
                                           ? e.shader
                                           : shader_cache_->Find(0, vertex.hash);
  if (!shader) return;
  // The scratch list is shared with UploadAhead and holds nothing of value between calls. It is a
  // member so that its memory is reused.
  upload_scratch_.clear();
  AppendDrawUploadRanges(shader->vertex_fetch_slots_used().data(), registers, upload_scratch_);
  for (const rex::graphics::SharedMemory::Range& r : upload_scratch_) {
    ranges.push_back({r.start, r.length});
  }
}

// Uploads the ranges of several queued draws together. The batch and its draws are counted only if
// the guest memory reports that it did something.
void DrawPath::UploadAhead(const std::vector<GuestRange>& ranges, uint32_t draws) {
  if (!guest_memory_) return;
  upload_scratch_.clear();
  for (const GuestRange& r : ranges) upload_scratch_.push_back({r.address, r.length});
  if (guest_memory_->UploadAhead(upload_scratch_)) {
    ++stats_.upload_ahead_batches;
    stats_.upload_ahead_draws += draws;
  }
}

void DrawPath::EndUploadAhead() {
  if (guest_memory_) guest_memory_->EndUploadAhead();
}

}  // namespace dudovu_z_orovorad

// --- Pipelines of earlier runs ---

namespace dudovu_z_orovorad {

void DrawPath::OpenStorage(const std::filesystem::path& base) {
  // The suffix is appended to the file name itself, without a separator: a base of "dir/game"
  // gives "dir/game.vkcache" and, further down, "dir/game.pipelines".
  std::filesystem::path cache_path = base;
  cache_path += ".vkcache";
  const std::vector<uint8_t> blob = ReadPipelineCacheFile(cache_path);
  gfx::PipelineStateCacheDesc desc;
  desc.name = "DudovuZOrovorad pipeline cache";
  desc.initial_data = blob;
  state_cache_ = render_device_->CreatePipelineStateCache(desc);
  // Without a state cache pipelines are still created, but compiled results are neither reused nor
  // saved. The saver's callback holds its own copy of the handle and returns no value when the
  // data cannot be read.
  if (state_cache_) {
    pipeline_cache_->set_state_cache(state_cache_.get());
    saver_ = std::make_unique<PipelineCacheSaver>(
        cache_path, [cache = state_cache_]() -> std::optional<std::vector<uint8_t>> {
          std::vector<uint8_t> data;
          if (!cache->GetData(&data)) return std::nullopt;
          return data;
        });
  }

  std::filesystem::path storage_path = base;
  storage_path += ".pipelines";
  storage_ = std::make_unique<PipelineStorage>();
  std::vector<ShaderRecord> shaders;
  std::vector<TranslationRecord> translations;
  std::vector<PipelineRecord> pipelines;
  // If the file cannot be opened, the run goes on without storage. storage_ stays null, which
  // turns off recording, and no stored pipelines are queued.
  if (!storage_->Open(storage_path, shaders, translations, pipelines)) {
    storage_.reset();
    return;
  }
  // Shaders come first because translations and pipelines name them by hash and are found through
  // the shader cache.
  for (const ShaderRecord& s : shaders) {
    shader_cache_->GetByUcode(s.stage, s.microcode.data(),
                              static_cast<uint32_t>(s.microcode.size()));
  }
  // The results are not looked at here. These calls only get the translations started, and
  // PrepareStored asks again later whether they are done.
  bool pending = false;
  for (const TranslationRecord& t : translations) {
    if (rex::graphics::SpirvShader* shader = shader_cache_->Find(t.stage, t.hash)) {
      shader_cache_->GetTranslation(shader, t.modification, &pending);
    }
  }
  const bool d24s8 = SupportsD24S8(*render_device_);
  size_t damaged = 0;
  for (const PipelineRecord& p : pipelines) {
    rex::graphics::SpirvShader* vs = shader_cache_->Find(0, p.vertex_hash());
    rex::graphics::SpirvShader* ps =
        p.pixel_hash() ? shader_cache_->Find(1, p.pixel_hash()) : nullptr;
    // A pipeline whose shader is not in the cache cannot be built and is passed over. It does not
    // count as damaged, which is kept for an unknown depth format.
    if (!vs || (p.pixel_hash() && !ps)) continue;
    StoredPipeline stored;
    stored.key = PipelineKey::FromRecord(p);
    // The stored depth format is turned into one this device can use, depending on whether it
    // supports D24S8. No value means that the stored number is unknown.
    const std::optional<uint16_t> depth_format = StoredDepthFormat(stored.key.depth_format, d24s8);
    if (!depth_format) {
      ++damaged;
      continue;
    }
    stored.key.depth_format = *depth_format;
    stored.vertex_shader = vs;
    stored.vertex_modification = p.vertex_modification();
    stored.pixel_shader = ps;
    stored.pixel_modification = p.pixel_modification();
    shader_cache_->GetTranslation(vs, stored.vertex_modification, &pending);
    if (ps) shader_cache_->GetTranslation(ps, stored.pixel_modification, &pending);
    stored_.push_back(stored);
  }
  if (damaged != 0) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] pipeline storage {}: {} pipeline records with an unknown "
                 "depth format skipped (damaged)",
                 storage_path.string(), damaged);
  }
  // Connected only after the records are loaded, so that what was just read from the file is not
  // passed back to the storage as new.
  shader_cache_->set_storage(storage_.get());
  stored_at_opening_ = stored_.size();
  opened_at_ = std::chrono::steady_clock::now();
  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] pipeline storage {}: {} shaders, {} translations and {} "
               "pipelines from earlier runs; pipeline cache {} KB",
               storage_path.string(), shaders.size(), translations.size(), pipelines.size(),
               blob.size() / 1024);
}

// Called at the end of each frame until stored_ is empty. An entry waits until its translations
// are done, is dropped if one failed, and otherwise has its pipeline requested, so that later
// draws with the same key find it already there.
void DrawPath::PrepareStored() {
  if (stored_.empty() || !shader_cache_ || !pipeline_cache_) return;
  PrepareStoredEntries(stored_, [this](StoredPipeline& s) {
    bool vertex_pending = false, pixel_pending = false;
    gfx::Shader* vs =
        shader_cache_->GetTranslation(s.vertex_shader, s.vertex_modification, &vertex_pending);
    gfx::Shader* ps = s.pixel_shader ? shader_cache_->GetTranslation(
                                           s.pixel_shader, s.pixel_modification, &pixel_pending)
                                     : nullptr;
    if (vertex_pending || pixel_pending) return StoredOutcome::kPending;
    if (!vs || (s.pixel_shader && !ps)) return StoredOutcome::kDropped;
    // The stored key has no usable shader addresses, as those differ in each run. They are filled
    // in here, which makes the key equal to the one DrawInternal builds for the same draw.
    s.key.SetShaders(vs, ps);
    // No created flag is passed, since the record is already in the file and must not be added
    // again. Compilation may continue after the call, and a draw checks Ready before it uses the
    // pipeline.
    pipeline_cache_->Get(s.key, s.vertex_shader, s.pixel_shader, nullptr, false);
    return StoredOutcome::kCreated;
  });
  // Reached once, in the call that settles the last entry, because later calls return at the top.
  // The count in the message is the number queued at opening, which includes entries that were
  // dropped on the way.
  if (stored_.empty()) {
    rex::LogInfo(
        rex::CoreLogCategory(),
        "[dudovu_z_orovorad] pipeline storage: the {} stored pipelines created in {:.0f} "
        "ms after the first draw (their compilation continues on DiligentCore's "
        "threads); {} pipelines with the resource signature, {} with their own layout "
        "(D131)",
        stored_at_opening_,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opened_at_)
            .count(),
        pipeline_cache_->on_signature_count(), pipeline_cache_->own_layout_count());
  }
}

}  // namespace dudovu_z_orovorad
