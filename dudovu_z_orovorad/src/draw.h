#pragma once
// The draw path: the object through which the renderer core draws the title's geometry. It owns
// what makes guest state usable by the host (the guest memory mirror, guest textures, primitive
// processing, the draw's texture and sampler bindings), the shader cache and the pipeline cache
// with their storage, the four constant buffers every game pipeline shares, and the state kept
// from draw to draw. Made by the first draw record; everything runs on the renderer thread.
// The core's operations are virtual so that a draw path of another kind (a test's) can stand
// behind them.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dudovu_z_orovorad/src/camera.h"
#include "dudovu_z_orovorad/src/draw_constants.h"
#include "dudovu_z_orovorad/src/draw_inputs.h"
#include "dudovu_z_orovorad/src/motion.h"
#include "dudovu_z_orovorad/src/pipelines.h"
#include "dudovu_z_orovorad/src/renderer.h"
#include "dudovu_z_orovorad/src/state.h"
#include "dudovu_z_orovorad/src/stored_pipelines.h"
#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "sdk/src/graphics/shared_memory.h"

// The draw path's options.
std::atomic<int32_t>& FLAGS_dudovu_z_orovorad_draw_log_storage_();
std::string& FLAGS_dudovu_z_orovorad_alpha_to_coverage_storage_();

namespace rex::memory {
class Memory;
}
namespace rex::graphics {
class SpirvShader;
}
namespace dudovu_z_orovorad {

struct Device;
struct HostTarget;
class ResolvedTextures;
class GuestMemory;
class GuestTextures;
class DrawTextures;
class Primitives;
class ShaderCache;
class PipelineStorage;
class TextureMemory;

struct GuestRange {
  uint32_t address = 0;
  uint32_t length = 0;
};

// The draw statistics of a frame, taken (and zeroed) at every frame end.
struct DrawFrameStats {
  uint64_t draw_calls = 0, drawn = 0, without_targets = 0, failed = 0, waiting = 0;
  uint64_t bytes_uploaded = 0, upload_copies = 0;
  uint64_t resolved_bound = 0, guest_bound = 0, placeholders = 0, placeholders_other = 0;
  uint64_t bindings_set = 0, resources_committed = 0, sets_created = 0, sets_kept = 0;
  uint64_t buffer_copies = 0, buffer_copies_max = 0;
  uint64_t guest_bytes_copied = 0, guest_bytes_unchanged = 0;
  uint64_t pages_unwatched = 0, unwatched_bytes_compared = 0, unwatched_copy_bytes = 0;
  uint64_t upload_ahead_batches = 0, upload_ahead_draws = 0;
  uint64_t analyses = 0, pipelines = 0, translations = 0;
  double analysis_ms = 0, analysis_ms_max = 0;
  double pipeline_ms = 0, pipeline_ms_max = 0;
  double translation_ms = 0, translation_ms_max = 0;
  uint64_t skipped_translating = 0, skipped_compiling = 0;
  uint64_t offscreen_waited = 0, steady_not_waited = 0;
  double offscreen_wait_ms = 0, offscreen_wait_ms_max = 0;
  uint64_t copies_uploaded = 0;
  uint64_t motion_drawn = 0, motion_camera_only = 0;
};

// Alpha to coverage by blending for surfaces the game draws with MSAA ([0]) and at 1x ([1]), as
// the option's text asks: "blend" both, "dither" neither, anything else ("auto") with MSAA only.
struct AlphaToCoverageMode {
  bool blend[2] = {true, false};
  const char* description = "";
};
AlphaToCoverageMode ParseAlphaToCoverage(std::string_view text);

class DrawPath {
 public:
  // What the executor writes before each Draw.
  struct DrawInputs {
    bool view_widened = false;       // the view hook widened the cameras
    bool wait_for_pipeline = false;  // an offscreen draw may wait for its shaders and pipeline
    bool steady = false;             // a pass drawn frame after frame
    bool jitter_on = false;          // draws belong to the main 3D view
    float jitter[2] = {};            // host pixels
    uint32_t output_size[2] = {};    // the game's output size in guest pixels
    bool look_for_view = false;      // the main view is to be found from the draws
    bool upscaled_last_frame = false;
    bool main_view_value = false;  // what jitter_on becomes when this draw finds the view
    bool object_motion = false;
    bool camera_vote = false;
  };

  DrawPath();
  virtual ~DrawPath();
  DrawPath(const DrawPath&) = delete;
  DrawPath& operator=(const DrawPath&) = delete;

  // The parts Initialize requires, in the order it creates them.
  enum Part : uint32_t {
    kPartGuestMemory = 1u << 0,
    kPartPrimitives = 1u << 1,
    kPartShaderCache = 1u << 2,
    kPartGuestTextures = 1u << 3,
    kPartDrawTextures = 1u << 4,
    kPartConstantBuffers = 1u << 5,
  };
  // Tests: the parts whose initialisation is made to fail.
  uint32_t failing_parts_for_testing = 0;

  // Creates every part; false when a required one fails (the caller then discards the object).
  virtual bool Initialize(Device& device, uint32_t* registers, rex::memory::Memory* memory,
                          ResolvedTextures* resolved, const float* scale,
                          const std::filesystem::path& storage_base);
  virtual void Draw(const StateTracker::Program& vertex, const StateTracker::Program& pixel,
                    std::span<const Copy> copies, HostTarget* const* targets, bool tiled);
  virtual void EndUploadAhead();
  virtual void CollectUploadRanges(const StateTracker::Program& vertex, const uint32_t* registers,
                                   std::vector<GuestRange>& ranges);
  virtual void UploadAhead(const std::vector<GuestRange>& ranges, uint32_t draws);
  // Draws the kept motion draws into the motion-vector target under the main view's depth;
  // returns how many were drawn.
  virtual uint32_t DrawKeptMotionDraws(gfx::TextureView* motion_view, gfx::TextureView* depth_view);
  virtual void EndFrame();
  virtual DrawFrameStats TakeFrameStats();
  virtual uint64_t ShaderCount() const;
  virtual uint64_t PipelineCount() const;

  // The guest address of the resolved texture the last draw sampled (0: none), then 0.
  uint32_t TakeSampledResolve();
  // Another pass used the device context (or the bound textures changed): the next draw sets
  // its targets, viewport, bindings and constants afresh.
  void ResetTextureBindings() {
    ++binding_resets_;
    InvalidateContextCaches();
  }
  uint64_t binding_resets() const { return binding_resets_; }

  // Rewrites the system constants image for a draw at this draw path's render scale.
  void FillSystemConstants(const DrawConstantsInputs& inputs);

  DrawInputs inputs;
  bool began_view = false;  // the draw found the main view; read and cleared by the executor
  std::function<void()> upload_ahead_hook;
  std::span<const TextureSizeConstant> texture_size_constants;
  // Camera state the scene upscale reads.
  CameraVote camera_vote;
  float viewport_depth[2] = {0, 1};
  double first_projection[16] = {};

  uint64_t guest_texture_loads = 0, guest_texture_load_bytes = 0, guest_texture_loads_skipped = 0,
           guest_textures_not_created = 0, host_texture_count = 0, host_texture_bytes = 0;

  // Parts, for the renderer core and tests; null before Initialize made them.
  GuestMemory* guest_memory() const { return guest_memory_.get(); }
  GuestTextures* guest_textures() const { return guest_textures_.get(); }
  ShaderCache* shader_cache() const { return shader_cache_.get(); }
  PipelineCache* pipeline_cache() const { return pipeline_cache_.get(); }
  Primitives* primitives() const { return primitives_.get(); }
  const XeSystemConstants& system_constants() const { return *system_constants_; }
  const bool* alpha_to_coverage_blend() const { return alpha_to_coverage_blend_; }
  // The last draw's pipeline key (tests read what the draw derived).
  const PipelineKey& last_key() const { return last_key_; }

 protected:
  void InvalidateContextCaches();
  // The draw itself: true when the host draw was issued.
  virtual bool DrawInternal(const StateTracker::Program& vertex, const StateTracker::Program& pixel,
                            std::span<const Copy> copies, HostTarget* const* targets);

  uint32_t* registers_ = nullptr;
  DrawFrameStats stats_;
  uint32_t sampled_resolve_ = 0;
  uint64_t binding_resets_ = 0;

 private:
  struct StoredPipeline {
    rex::graphics::SpirvShader* vertex_shader = nullptr;
    uint64_t vertex_modification = 0;
    rex::graphics::SpirvShader* pixel_shader = nullptr;
    uint64_t pixel_modification = 0;
    PipelineKey key;
  };

  struct ShaderLookupEntry {
    uint64_t hash = 0;
    uint32_t stage = 0xFFFFFFFF;
    rex::graphics::SpirvShader* shader = nullptr;
  };
  struct TranslationLookupEntry {
    const rex::graphics::SpirvShader* shader = nullptr;
    uint64_t modification = 0;
    gfx::Shader* translation = nullptr;
  };
  struct KeptMotionDraw {
    PipelineCache::Pipeline* pipeline = nullptr;
    uint64_t data_offset = 0;
    uint32_t constants_length = 0;
    float viewport[6] = {};
    int32_t scissor[4] = {};
    gfx::Buffer* index_buffer = nullptr;
    uint64_t index_offset = 0;
    uint8_t index_type = 0;
    uint32_t count = 0;
    bool has_reprojection = false;
    Matrix4 reprojection = {};
  };

  rex::graphics::SpirvShader* CachedShader(uint32_t stage, const StateTracker::Program& program,
                                           bool* failed_now);
  gfx::Shader* CachedTranslation(rex::graphics::SpirvShader* shader, uint64_t modification,
                                 bool* pending);
  void LogProgramOrigin(uint32_t stage, const StateTracker::Program& program) const;
  void KeepMotionDraw(rex::graphics::SpirvShader* vertex_shader, uint64_t vertex_modification,
                      const PipelineKey& key, const uint8_t* previous_constants,
                      const float* viewport, const int32_t* scissor, gfx::Buffer* index_buffer,
                      uint64_t index_offset, uint8_t index_type, uint32_t count,
                      const Matrix4* reprojection);
  bool EnsureMotionPixelShader();
  bool Injected(Part part) const { return (failing_parts_for_testing & part) != 0; }
  ConstantPatch TextureSizePatch(uint32_t stage, const rex::graphics::SpirvShader& shader);
  void OpenStorage(const std::filesystem::path& base);
  void PrepareStored();
  void NotePipelineCreated();
  void WriteBuffer(gfx::Buffer* buffer, const void* data, size_t size);

  Device* device_ = nullptr;
  gfx::RenderDevice* render_device_ = nullptr;
  gfx::DeviceContext* context_ = nullptr;
  rex::graphics::GpuRegisters* file_ = nullptr;  // the same words as registers_
  rex::memory::Memory* memory_ = nullptr;
  ResolvedTextures* resolved_ = nullptr;
  float render_scale_[2] = {1, 1};

  std::unique_ptr<GuestMemory> guest_memory_;
  std::unique_ptr<TextureMemory> texture_memory_;
  std::unique_ptr<Primitives> primitives_;
  std::unique_ptr<ShaderCache> shader_cache_;
  std::unique_ptr<GuestTextures> guest_textures_;
  std::unique_ptr<DrawTextures> draw_textures_;
  std::unique_ptr<PipelineCache> pipeline_cache_;
  std::unique_ptr<PipelineStorage> storage_;
  std::shared_ptr<gfx::PipelineStateCache> state_cache_;
  std::unique_ptr<PipelineCacheSaver> saver_;
  std::vector<StoredPipeline> stored_;
  size_t stored_at_opening_ = 0;
  std::chrono::steady_clock::time_point opened_at_;

  std::shared_ptr<gfx::Buffer> system_constants_buffer_, bool_loop_buffer_, fetch_buffer_,
      motion_buffer_;

  ObjectMotion object_motion_;
  bool alpha_to_coverage_blend_[2] = {true, false};

  std::vector<uint8_t> kept_constants_;
  std::vector<uint8_t> kept_registers_;
  std::vector<KeptMotionDraw> kept_draws_;
  std::vector<uint8_t> kept_data_;
  std::vector<gfx::DeviceObject*> resource_list_;
  std::vector<rex::graphics::SharedMemory::Range> upload_scratch_;

  std::unique_ptr<XeSystemConstants> system_constants_;
  PipelineKey last_key_;

  // What the context was last given.
  std::array<gfx::TextureView*, 4> bound_colors_{};
  gfx::TextureView* bound_depth_ = nullptr;
  uint32_t bound_count_ = 0;
  bool targets_valid_ = false;
  const void* last_binding_ = nullptr;
  std::array<float, 6> last_viewport_{};
  std::array<int32_t, 4> last_scissor_{};
  bool viewport_valid_ = false;
  std::array<uint32_t, 40> last_bool_loop_{};
  uint64_t bool_loop_frame_ = ~0ull;

  std::array<ShaderLookupEntry, 256> shader_lookup_{};
  std::array<TranslationLookupEntry, 1024> translation_lookup_{};

  std::shared_ptr<gfx::Shader> motion_pixel_shader_;
  bool motion_pixel_shader_failed_ = false;
  bool binding_drop_logged_ = false;
};

}  // namespace dudovu_z_orovorad
