#pragma once
// The shader cache: the title's guest shaders, analysed once each and keyed by stage and
// microcode hash, and their host translations, one per modification. Translation is slow, so it
// runs on the cache's own threads: a request queues a job and answers at once (pending), and a
// later request finds the host shader done or failed. The cache also makes the motion variant
// of a vertex shader and records every new shader and translation in the pipeline storage.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/runtime/string_buffer.h"
#include "sdk/src/graphics/pipeline/shader/shader.h"
#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

// Read by the shader cache's owner at its initialisation and by the preparation tool.
std::atomic<bool>& FLAGS_dudovu_z_orovorad_scale_in_constants_storage_();

namespace dudovu_z_orovorad {

class PipelineStorage;

// Stages as the shader translator numbers them.
inline constexpr uint32_t kStageVertex = 0;
inline constexpr uint32_t kStagePixel = 1;

// The translator features the cache gives every translator on a device of this Vulkan API
// version whose storage buffers may span at most `max_storage_buffer_range` bytes: SPIR-V 1.5
// from Vulkan 1.2 on (1.3 on 1.1, else 1.0), 32-bit indices read by the host, and the guest
// memory in storage blocks no larger than the device allows.
rex::graphics::SpirvShaderTranslator::Features ShaderCacheFeatures(
    uint32_t vulkan_api_version, uint32_t max_storage_buffer_range);
// How many storage blocks the translated shaders split the 512 MiB of guest memory into, for a
// translator with these features (1 when one block may span it all). The resource signature and
// the pipelines' own layouts declare `XeSharedMemory` with this array size.
uint32_t SharedMemoryBlockCount(const rex::graphics::SpirvShaderTranslator::Features& features);
// The largest storage-buffer range of the device (0 when it cannot tell).
uint32_t MaxStorageBufferRange(const gfx::RenderDevice& device);

class ShaderCache {
 public:
  using Features = rex::graphics::SpirvShaderTranslator::Features;
  using Settings = rex::graphics::SpirvShaderTranslator::Settings;

  struct Stats {
    uint32_t analyses = 0;
    double analysis_ms = 0.0;
    double analysis_ms_max = 0.0;
    uint32_t translations = 0;  // jobs finished, motion variants and failures included
    double translation_ms = 0.0;
    double translation_ms_max = 0.0;
  };

  ShaderCache();
  ~ShaderCache();
  ShaderCache(const ShaderCache&) = delete;
  ShaderCache& operator=(const ShaderCache&) = delete;

  // Completes the translator features from the device, builds the cache's own translator and
  // starts the translation threads (0: one on machines with fewer than 4 hardware threads,
  // else two). `render_scale` points at two floats (null: 1 by 1). Called once.
  bool Initialize(gfx::RenderDevice* device, const float* render_scale, bool scale_in_constants,
                  uint32_t thread_count);

  // The analysed guest shader of that stage and hash (microcode in guest order), made and
  // analysed now when new; null when its analysis failed, now (`failed` set) or earlier.
  rex::graphics::SpirvShader* Get(uint32_t stage, const uint32_t* microcode, uint32_t dword_count,
                                  uint64_t hash, bool* failed = nullptr);
  // Get with the hash computed here: XXH3-64 of the microcode as given.
  rex::graphics::SpirvShader* GetByUcode(uint32_t stage, const uint32_t* microcode,
                                         uint32_t dword_count, bool* failed = nullptr);
  // The guest shader when known; creates nothing.
  rex::graphics::SpirvShader* Find(uint32_t stage, uint64_t hash) const;

  // The host shader of the translation, or null: `pending` tells a translation still on the
  // threads (the first request queues it) from one that failed.
  gfx::Shader* GetTranslation(rex::graphics::SpirvShader* shader, uint64_t modification,
                              bool* pending);
  // The motion variant of a vertex translation: made only once the translation is done.
  gfx::Shader* GetMotionTranslation(rex::graphics::SpirvShader* shader, uint64_t modification,
                                    bool* pending);

  // The statistics since the last call, which start again from zero.
  Stats TakeStats();

  // New shaders and translations are recorded there from now on (null: nowhere). Not owned.
  void set_storage(PipelineStorage* storage) { storage_ = storage; }
  // The cache's own translator, for default modifications; it never translates.
  const rex::graphics::SpirvShaderTranslator& translator() const { return *translator_; }
  const Features& features() const { return features_; }
  // The settings every translator of this cache is built with.
  Settings TranslatorSettings() const;
  size_t thread_count() const { return threads_.size(); }
  size_t shader_count() const { return shaders_.size(); }
  // Jobs not yet taken by a thread.
  size_t QueuedJobs();
  // Set once the cache is being destroyed.
  bool stopping() const { return stop_.load(); }

  // Fault injection for tests: the analysis of new guest shaders (default AnalyzeUcode), and a
  // call on the translation thread before each job it takes. Set before Initialize.
  using Analysis = std::function<void(rex::graphics::Shader&, rex::string::StringBuffer&)>;
  void set_analysis_for_testing(Analysis analysis) { analysis_ = std::move(analysis); }
  void set_job_hook_for_testing(std::function<void()> hook) { job_hook_ = std::move(hook); }

  // Thread count for a requested count (0: the default) on a machine with `hardware` threads.
  static uint32_t ThreadCount(uint32_t requested, uint32_t hardware);
  // The render-scale rule: with the scale in the constants the translators read it from each
  // draw's system constants; otherwise they get the render scale, each axis at least 1.
  static void ConfigureTranslator(Settings& settings, const float render_scale[2],
                                  bool scale_in_constants);
  // "VS 4660 mod 5" (and "PS ...", "Motion VS ..."): decimal hash and modification.
  static std::string ShaderName(const char* kind, uint64_t hash, uint64_t modification);

 private:
  using Translation = rex::graphics::Shader::Translation;
  enum class State : int32_t { kPending = 0, kDone = 1, kFailed = 2 };
  struct Pending {
    std::atomic<int32_t> state{0};
    std::shared_ptr<gfx::Shader> shader;  // stored before the state becomes done
  };
  enum class JobKind : uint8_t { kTranslate = 0, kMotion = 1 };
  struct Job {
    Translation* translation = nullptr;
    Pending* pending = nullptr;
    JobKind kind = JobKind::kTranslate;
  };

  void TranslationThread();
  // A job's work gives its outcome (kDone with the job's shader set, or kFailed); the
  // translation thread counts the job, then publishes the outcome, so that whoever sees a job
  // finished also sees it counted.
  State Translate(rex::graphics::SpirvShaderTranslator& translator, const Job& job);
  State MakeMotionShader(const Job& job);
  // Creates the host shader of the words.
  State CreateHostShader(const Job& job, std::vector<uint32_t> words, const std::string& name,
                         gfx::ShaderType type);
  void Queue(Translation* translation, Pending* pending, JobKind kind);
  static gfx::Shader* Answer(const Pending& pending, bool* is_pending);

  gfx::RenderDevice* device_ = nullptr;
  Features features_;
  float render_scale_[2] = {1.0f, 1.0f};
  bool scale_in_constants_ = true;
  bool rebind_ = true;  // name the bindings by their place in the shared resource signature
  PipelineStorage* storage_ = nullptr;
  std::unique_ptr<rex::graphics::SpirvShaderTranslator> translator_;
  rex::string::StringBuffer analysis_buffer_{0};
  std::map<std::pair<uint64_t, uint32_t>, std::unique_ptr<rex::graphics::SpirvShader>> shaders_;
  std::unordered_map<Translation*, std::unique_ptr<Pending>> translations_;
  std::unordered_map<Translation*, std::unique_ptr<Pending>> motion_translations_;
  std::vector<std::thread> threads_;
  std::mutex queue_mutex_;
  std::condition_variable queue_condition_;
  std::deque<Job> queue_;
  std::atomic<bool> stop_{false};
  std::mutex stats_mutex_;
  Stats stats_;
  Analysis analysis_;
  std::function<void()> job_hook_;
};

}  // namespace dudovu_z_orovorad
