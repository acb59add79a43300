/*
 * Takes guest microcode to host shaders in two stages: the caller's thread analyses a new shader
 * at once, and worker threads fed by one queue translate it to SPIR-V and create the host shader.
 * The maps own the guest shaders and the Pending records, while a job holds bare pointers to them,
 * so entries are kept until the destructor has joined the workers. A worker fills the record and
 * then stores its state, and later requests poll that state. The two mutexes cover the queue and
 * the statistics, not the maps, so requests must come from one thread at a time.
 */
#include "dudovu_z_orovorad/src/shaders.h"

#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "dudovu_z_orovorad/src/pipelines.h"
#include "dudovu_z_orovorad/src/renderer_options.h"
#include "dudovu_z_orovorad/src/spirv.h"
#include "dudovu_z_orovorad/src/storage.h"
#include "platform/gfx/core.h"
#include "platform/runtime/logging.h"

// The value is built on first use, so a static initialiser such as the registrar below can reach
// it at any point of program start.
std::atomic<bool>& FLAGS_dudovu_z_orovorad_scale_in_constants_storage_() {
  static std::atomic<bool> value{true};
  return value;
}

namespace {

// Both callbacks work on the atomic above. Initialize takes its choice as an argument and does not
// read the flag, so a change made later does not reach a cache that is already running.
rex::cvar::FlagRegistrar g_scale_in_constants(dudovu_z_orovorad::renderer::OptionEntry(
    "dudovu_z_orovorad_scale_in_constants", rex::cvar::kTypeBool,
    "The translated shaders read the render scale they revert from each draw's constants (read "
    "at startup, D128): one translation, and so one driver pipeline cache, for every window size "
    "and internal resolution, and a draw at another scale (reduced, a shadow map, a native copy "
    "of the screen) reads its pixel position right; false: the scale is written into each "
    "translation",
    [](std::string_view text) {
      return dudovu_z_orovorad::renderer::ParseBoolOption(
          text, FLAGS_dudovu_z_orovorad_scale_in_constants_storage_());
    },
    [] {
      // Relaxed order is enough because no other data is published through this flag.
      return dudovu_z_orovorad::renderer::FormatBoolOption(
          FLAGS_dudovu_z_orovorad_scale_in_constants_storage_().load(std::memory_order_relaxed));
    },
    "true"));

}  // namespace

namespace dudovu_z_orovorad {

namespace {

using rex::graphics::Shader;
using rex::graphics::SpirvShader;
using rex::graphics::SpirvShaderTranslator;

rex::LogCategoryId Core() { return rex::CoreLogCategory(); }

// The steady clock never runs backwards, so a change of the system time cannot give a negative
// duration.
double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The references are fields of `stats_`, which the caller and the workers both update, so call
// this with `stats_mutex_` held.
void AddTime(uint32_t& count, double& total, double& longest, double ms) {
  ++count;
  total += ms;
  longest = std::max(longest, ms);
}

// Joins bytes lowest first whatever the host's byte order: 03 02 23 07 becomes 0x07230203. The
// size is divided rounding down, so one to three bytes left at the end are dropped.
std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 |
               uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 3]) << 24;
  }
  return words;
}

const char* StageWord(uint32_t stage) { return stage == kStageVertex ? "vertex" : "pixel"; }

}  // namespace

// A range of 0 means the device gave none, and the translator's own limit then stands. Otherwise
// the smaller of the two wins, so the device can lower the limit but never raise it.
SpirvShaderTranslator::Features ShaderCacheFeatures(uint32_t vulkan_api_version,
                                                    uint32_t max_storage_buffer_range) {
  SpirvShaderTranslator::Features features =
      SpirvShaderTranslator::Features::ForShaderCache(vulkan_api_version);
  // A device whose storage buffers cannot span the whole guest memory gets it as an array of
  // blocks; binding one block past the device's range would be undefined.
  if (max_storage_buffer_range != 0) {
    features.storage_buffer_limit =
        std::min(features.storage_buffer_limit, max_storage_buffer_range);
  }
  return features;
}

uint32_t SharedMemoryBlockCount(const SpirvShaderTranslator::Features& features) {
  // As the translator declares the blocks.
  if (features.storage_buffer_limit >= 0x20000000u) return 1;
  // A limit of 256 MiB gives two blocks of 256 MiB, and so does one just short of 512 MiB; 128 MiB
  // gives four of 128 MiB. Vulkan guarantees at least 128 MiB, so four is the most that is needed.
  return features.storage_buffer_limit < 0x10000000u ? 4 : 2;
}

uint32_t MaxStorageBufferRange(const gfx::RenderDevice& device) {
  return device.core() ? device.core()->properties.limits.maxStorageBufferRange : 0;
}

// The features are provisional until Initialize replaces them. No worker runs yet, which is why
// the test hooks can still be set without a lock.
ShaderCache::ShaderCache() : features_(false) {}

ShaderCache::~ShaderCache() {
  // Without the queue mutex: each wait lasts at most 50 ms, so a missed wake-up only delays.
  stop_.store(true);
  queue_condition_.notify_all();
  // The joins must come before the maps are cleared, because a running job still writes through
  // its bare pointers. A worker finishes the job it has taken; jobs still in the queue are dropped
  // and their records stay pending.
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  queue_.clear();
  motion_translations_.clear();
  translations_.clear();
  shaders_.clear();
  analysis_buffer_.Reset();
  translator_.reset();
}

// The standard library may report 0 hardware threads when it cannot tell, which falls under the
// "fewer than 4" case and gives one worker. An explicit request is used as it is, with no upper
// bound.
uint32_t ShaderCache::ThreadCount(uint32_t requested, uint32_t hardware) {
  if (requested != 0) return requested;
  return hardware < 4 ? 1 : 2;
}

// With the scale in the constants the pixel scale keeps what the caller put there, so the
// translation does not depend on the window size. Otherwise a scale of 1.5 by 0.5 is written as
// 1.5 by 1.0.
void ShaderCache::ConfigureTranslator(Settings& settings, const float render_scale[2],
                                      bool scale_in_constants) {
  if (scale_in_constants) {
    settings.scale_in_constants = true;
    return;
  }
  settings.pixel_scale_x = std::max(1.0f, render_scale[0]);
  settings.pixel_scale_y = std::max(1.0f, render_scale[1]);
}

// The log messages print the hash in hexadecimal, so a shader logged as 0000000000001234 is the
// one named 4660 here.
std::string ShaderCache::ShaderName(const char* kind, uint64_t hash, uint64_t modification) {
  return std::string(kind) + " " + std::to_string(hash) + " mod " + std::to_string(modification);
}

// Each worker calls this on its own thread without a lock, so the scale members it reads must not
// change once Initialize has started the threads. The render scale goes into the pixel scale
// alone; the resolution scale stays 1 by 1.
ShaderCache::Settings ShaderCache::TranslatorSettings() const {
  Settings settings;
  settings.host_2x_msaa = true;
  settings.host_2x_msaa_no_targets = true;
  settings.edram_interlock = false;
  settings.resolution_scale_x = 1;
  settings.resolution_scale_y = 1;
  settings.pixel_scale_x = 1.0f;
  settings.pixel_scale_y = 1.0f;
  settings.scale_in_constants = false;
  ConfigureTranslator(settings, render_scale_, scale_in_constants_);
  return settings;
}

// The order matters: what the workers read (device, features, scale, `rebind_`) is set before the
// first thread starts, and starting a thread makes those writes visible to it.
bool ShaderCache::Initialize(gfx::RenderDevice* device, const float* render_scale,
                             bool scale_in_constants, uint32_t thread_count) {
  device_ = device;
  if (render_scale) {
    render_scale_[0] = render_scale[0];
    render_scale_[1] = render_scale[1];
  }
  scale_in_constants_ = scale_in_constants;
  // Read once, so that the whole cache names its bindings in one way even if the flag changes
  // later.
  rebind_ = FLAGS_dudovu_z_orovorad_resource_signature_storage_().load(std::memory_order_relaxed);
  if (device_) {
    features_ = ShaderCacheFeatures(device_->GetVkApiVersion(), MaxStorageBufferRange(*device_));
  } else {
    // Without a device the workers still translate, but CreateHostShader has nothing to create
    // with and each job ends as failed.
    features_ = ShaderCacheFeatures(0, 0);
  }
  translator_ = std::make_unique<SpirvShaderTranslator>(features_, TranslatorSettings());
  const uint32_t count = ThreadCount(thread_count, std::thread::hardware_concurrency());
  for (uint32_t i = 0; i < count; ++i) threads_.emplace_back([this] { TranslationThread(); });
  return true;
}

// The hash and the stage alone identify a shader: on a hit the microcode passed in is not looked
// at. A failed analysis is stored as a null entry, so it is not tried again, and later calls
// return null with `failed` false. The cache owns the result until it is destroyed.
SpirvShader* ShaderCache::Get(uint32_t stage, const uint32_t* microcode, uint32_t dword_count,
                              uint64_t hash, bool* failed) {
  if (failed) *failed = false;
  const std::pair<uint64_t, uint32_t> key{hash, stage};
  const auto found = shaders_.find(key);
  if (found != shaders_.end()) return found->second.get();

  const auto start = std::chrono::steady_clock::now();
  auto shader = std::make_unique<SpirvShader>(
      stage == kStageVertex ? rex::graphics::ShaderType::Vertex : rex::graphics::ShaderType::Pixel,
      hash, microcode, dword_count, true);
  std::string failure;
  try {
    if (analysis_) {
      analysis_(*shader, analysis_buffer_);
    } else {
      shader->AnalyzeUcode(analysis_buffer_);
    }
  } catch (const std::exception& e) {
    failure = e.what();
    // An empty `failure` means success below, so an exception without text needs some word of its
    // own.
    if (failure.empty()) failure = "exception";
  }
  if (!failure.empty()) {
    rex::LogError(Core(), "[dudovu_z_orovorad] {} shader {:016X} ({} dwords): analysis failed: {}",
                  StageWord(stage), hash, dword_count, failure);
    // One buffer serves all analyses, so what a broken-off one left behind is cleared before the
    // next shader.
    analysis_buffer_.Reset();
    shader.reset();
    if (failed) *failed = true;
  }
  {
    // Failed analyses are counted and timed too.
    std::lock_guard<std::mutex> lock(stats_mutex_);
    AddTime(stats_.analyses, stats_.analysis_ms, stats_.analysis_ms_max, MillisecondsSince(start));
  }
  // A shader whose analysis failed is not recorded, as `shader` is null by then.
  if (shader && storage_) {
    storage_->AddShader(static_cast<uint8_t>(stage), hash, microcode, dword_count);
  }
  return shaders_.emplace(key, std::move(shader)).first->second.get();
}

SpirvShader* ShaderCache::GetByUcode(uint32_t stage, const uint32_t* microcode,
                                     uint32_t dword_count, bool* failed) {
  // The cast widens before the multiplication; in 32 bits a count of 0x40000000 dwords would wrap
  // to a length of 0.
  const uint64_t hash = XXH3_64bits(microcode, size_t(dword_count) * 4);
  return Get(stage, microcode, dword_count, hash, failed);
}

// Null stands both for a shader never seen and for one whose analysis failed.
SpirvShader* ShaderCache::Find(uint32_t stage, uint64_t hash) const {
  const auto found = shaders_.find({hash, stage});
  return found == shaders_.end() ? nullptr : found->second.get();
}

// The state is read once, so the result and `is_pending` always agree. The acquire load pairs with
// the worker's release store, and `shader` is read only after a done state; before that the worker
// may still be writing it. Null with `is_pending` false means failed.
gfx::Shader* ShaderCache::Answer(const Pending& pending, bool* is_pending) {
  const int32_t state = pending.state.load(std::memory_order_acquire);
  if (is_pending) *is_pending = state == int32_t(State::kPending);
  return state == int32_t(State::kDone) ? pending.shader.get() : nullptr;
}

void ShaderCache::Queue(Translation* translation, Pending* pending, JobKind kind) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_back({translation, pending, kind});
  }
  // Notified after the lock is released, so the woken worker does not block on the mutex straight
  // away.
  queue_condition_.notify_one();
}

// The map entry is what keeps a translation from being queued twice, and since it is never
// removed, a failed translation is not tried again.
gfx::Shader* ShaderCache::GetTranslation(SpirvShader* shader, uint64_t modification,
                                         bool* pending) {
  if (pending) *pending = false;
  if (!shader) return nullptr;
  Translation* translation = shader->GetOrCreateTranslation(modification);
  auto found = translations_.find(translation);
  if (found == translations_.end()) {
    // Held by pointer, so the record's address, which the job keeps, survives a rehash of the map.
    found = translations_.emplace(translation, std::make_unique<Pending>()).first;
    // Recorded when queued, before the outcome is known, so translations that later fail are in
    // the storage as well.
    if (storage_) {
      storage_->AddTranslation(shader->is_vertex_shader() ? kStageVertex : kStagePixel,
                               shader->ucode_hash(), modification);
    }
    Queue(translation, found->second.get(), JobKind::kTranslate);
  }
  return Answer(*found->second, pending);
}

// Does not queue the base translation. Until GetTranslation has been called and its job is done,
// this returns null with `pending` false, which looks the same as a failure, so the caller has to
// ask again later. The wait is needed because the motion job reads the SPIR-V that the base job
// produces.
gfx::Shader* ShaderCache::GetMotionTranslation(SpirvShader* shader, uint64_t modification,
                                               bool* pending) {
  if (pending) *pending = false;
  if (!shader) return nullptr;
  Translation* translation = shader->GetOrCreateTranslation(modification);
  const auto base = translations_.find(translation);
  if (base == translations_.end() ||
      base->second->state.load(std::memory_order_acquire) != int32_t(State::kDone)) {
    return nullptr;
  }
  auto found = motion_translations_.find(translation);
  if (found == motion_translations_.end()) {
    found = motion_translations_.emplace(translation, std::make_unique<Pending>()).first;
    Queue(translation, found->second.get(), JobKind::kMotion);
  }
  return Answer(*found->second, pending);
}

size_t ShaderCache::QueuedJobs() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return queue_.size();
}

ShaderCache::Stats ShaderCache::TakeStats() {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  // Copy and reset happen under one lock, so a job finishing in between is not lost from the
  // counts.
  const Stats taken = stats_;
  stats_ = Stats();
  return taken;
}

// Each worker has its own translator, so translations run side by side without a lock. Jobs are
// taken in the order they were queued, and the queue lock is released before the slow work starts.
void ShaderCache::TranslationThread() {
  SpirvShaderTranslator translator(features_, TranslatorSettings());
  while (!stop_.load()) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(queue_mutex_);
      queue_condition_.wait_until(lock,
                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(50),
                                  [this] { return !queue_.empty() || stop_.load(); });
      // A timeout with nothing queued also comes through here and goes round the loop to test
      // `stop_` again.
      if (stop_.load() || queue_.empty()) continue;
      job = queue_.front();
      queue_.pop_front();
    }
    if (job_hook_) job_hook_();
    const auto start = std::chrono::steady_clock::now();
    const State outcome =
        job.kind == JobKind::kMotion ? MakeMotionShader(job) : Translate(translator, job);
    {
      std::lock_guard<std::mutex> lock(stats_mutex_);
      AddTime(stats_.translations, stats_.translation_ms, stats_.translation_ms_max,
              MillisecondsSince(start));
    }
    // Kept as the last step: after this store the requesting thread may use the host shader
    // without a lock.
    job.pending->state.store(int32_t(outcome), std::memory_order_release);
  }
}

ShaderCache::State ShaderCache::CreateHostShader(const Job& job, std::vector<uint32_t> words,
                                                 const std::string& name, gfx::ShaderType type) {
  gfx::ShaderCreateInfo info;
  info.name = name;
  info.type = type;
  // Taken before the words are moved into `info`, as the error message still needs the size.
  const size_t bytes = words.size() * 4;
  info.spirv = std::move(words);
  info.entry_point = "main";
  // Textures and samplers stay separate variables, which fits Rebind giving them separate names
  // such as xe_ps_t0 and xe_ps_s0.
  info.use_combined_texture_samplers = false;
  info.combined_sampler_suffix = "_sampler";
  std::shared_ptr<gfx::Shader> shader = device_ ? device_->CreateShader(info) : nullptr;
  if (!shader) {
    rex::LogError(Core(),
                  "[dudovu_z_orovorad] {}: DiligentCore did not accept the SPIR-V ({} bytes)", name,
                  bytes);
    return State::kFailed;
  }
  job.pending->shader = std::move(shader);
  return State::kDone;
}

ShaderCache::State ShaderCache::Translate(SpirvShaderTranslator& translator, const Job& job) {
  Translation& translation = *job.translation;
  const Shader& shader = translation.shader();
  const uint32_t stage = shader.is_vertex_shader() ? kStageVertex : kStagePixel;
  bool translated = false;
  try {
    // An exception leaving a thread's function would end the program, so it is caught here and
    // turned into a failed job.
    translated = translator.TranslateAnalyzedShader(translation);
  } catch (const std::exception& e) {
    rex::LogError(Core(), "[dudovu_z_orovorad] translation threw: {}", e.what());
  }
  if (!translated) {
    rex::LogError(Core(),
                  "[dudovu_z_orovorad] {} shader {:016X} (modification {:016X}): translation "
                  "failed",
                  StageWord(stage), shader.ucode_hash(), translation.modification());
    return State::kFailed;
  }
  if (!translation.is_valid()) return State::kFailed;
  const std::vector<uint32_t> raw = Words(translation.translated_binary());
  // With no names asked for, Parse adds an OpSource where the module has none and changes nothing
  // else.
  std::vector<uint32_t> words = SpirvModule::Parse(raw.data(), raw.size(), {});
  // Rebind leaves the words untouched when it refuses a module, and the shader then goes on with
  // the translator's names. Vertex resources are looked for in set 2 and pixel resources in set 3,
  // each with its own limits on textures and samplers.
  if (rebind_) {
    if (stage == kStageVertex) {
      SpirvModule::Rebind(words, 2, "xe_vs_", 8, 8);
    } else {
      SpirvModule::Rebind(words, 3, "xe_ps_", 32, 16);
    }
  }
  return CreateHostShader(job, std::move(words),
                          ShaderName(stage == kStageVertex ? "VS" : "PS", shader.ucode_hash(),
                                     translation.modification()),
                          stage == kStageVertex ? gfx::SHADER_TYPE_VERTEX : gfx::SHADER_TYPE_PIXEL);
}

// Works from the SPIR-V the base job left in the translation, without running the translator
// again. A module that cannot be rewritten gives a failed state and just a debug message, since
// the base shader stays usable.
ShaderCache::State ShaderCache::MakeMotionShader(const Job& job) {
  const Translation& translation = *job.translation;
  const uint64_t hash = translation.shader().ucode_hash();
  const std::vector<uint32_t> raw = Words(translation.translated_binary());
  // 30 and 31 are the output locations for the two positions; a vertex shader that already writes
  // to either gets no variant.
  const std::vector<uint32_t> motion = MakeMotionVertexShader(raw.data(), raw.size(), 30, 31);
  if (motion.empty()) {
    rex::LogDebug(Core(),
                  "[dudovu_z_orovorad] VS {:016X} (modification {:016X}): no motion vertex shader",
                  hash, translation.modification());
    return State::kFailed;
  }
  std::vector<uint32_t> words = SpirvModule::Parse(motion.data(), motion.size(), {});
  return CreateHostShader(job, std::move(words),
                          ShaderName("Motion VS", hash, translation.modification()),
                          gfx::SHADER_TYPE_VERTEX);
}

}  // namespace dudovu_z_orovorad
