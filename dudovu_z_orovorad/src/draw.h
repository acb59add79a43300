#pragma once
// The draw path as the renderer core drives it: made by the first draw record, handed the
// renderer's register file, the guest memory and the resolved textures, then asked to draw each
// draw record into its host targets. This build has no geometry pipeline yet: Initialize
// answers false, so the executor logs once and skips draws. The operations are virtual so that
// a draw path of another kind (a test's, filling its targets) can stand behind them.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dudovu_z_orovorad/src/motion.h"
#include "dudovu_z_orovorad/src/renderer.h"
#include "dudovu_z_orovorad/src/state.h"
#include "platform/gfx/context.h"
#include "platform/gfx/device.h"

// The draw path's options.
std::atomic<int32_t>& FLAGS_dudovu_z_orovorad_draw_log_storage_();
std::string& FLAGS_dudovu_z_orovorad_alpha_to_coverage_storage_();

namespace dudovu_z_orovorad {

struct HostTarget;
class ResolvedTextures;

}  // namespace dudovu_z_orovorad
namespace rex::memory {
class Memory;
}
namespace dudovu_z_orovorad {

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
    bool view_widened = false;
    bool wait_for_pipeline = false;
    bool steady = false;
    bool jitter_on = false;
    float jitter[2] = {};
    uint32_t output_size[2] = {};
    bool look_for_view = false;
    bool upscaled_last_frame = false;
    bool main_view_value = false;  // what jitter_on becomes when this draw finds the main view
    bool object_motion = false;
    bool camera_vote = false;
  };

  DrawPath() = default;
  virtual ~DrawPath() = default;
  DrawPath(const DrawPath&) = delete;
  DrawPath& operator=(const DrawPath&) = delete;

  // True when the draw path can draw; this build's own cannot.
  virtual bool Initialize(gfx::RenderDevice* render_device, uint32_t* registers,
                          rex::memory::Memory* memory, ResolvedTextures* resolved,
                          const float* scale, const std::filesystem::path& storage_folder);
  // Counts the call, reads the guest surface as 1x (and, for a tiled pass drawn once, the window
  // as the whole target) for the length of DrawInternal, and counts what that drew.
  virtual void Draw(const StateTracker::Program& vertex, const StateTracker::Program& pixel,
                    std::span<const Copy> copies, HostTarget* const* targets, bool tiled);
  virtual void EndUploadAhead() {}
  virtual void CollectUploadRanges(const StateTracker::Program& vertex, const uint32_t* registers,
                                   std::vector<GuestRange>& ranges);
  virtual void UploadAhead(const std::vector<GuestRange>& ranges, uint32_t draws);
  virtual void DrawKeptMotionDraws(gfx::DeviceContext* context, gfx::TextureView* depth_view);
  virtual void EndFrame() {}
  virtual DrawFrameStats TakeFrameStats();
  virtual uint64_t ShaderCount() const { return 0; }
  virtual uint64_t PipelineCount() const { return 0; }

  // The guest address of the resolved texture the last draw sampled (0: none), then 0.
  uint32_t TakeSampledResolve();
  // Forgets the bound textures, so the next draw binds them afresh.
  void ResetTextureBindings() { ++binding_resets_; }
  uint64_t binding_resets() const { return binding_resets_; }

  DrawInputs inputs;
  bool began_view = false;  // read and cleared by the executor
  std::function<void()> upload_ahead_hook;
  std::span<const TextureSizeConstant> texture_size_constants;
  // Camera state the scene upscale reads.
  CameraVote camera_vote;
  float viewport_depth[2] = {0, 1};
  double first_projection[16] = {};

  uint64_t guest_texture_loads = 0, guest_texture_load_bytes = 0, guest_texture_loads_skipped = 0,
           guest_textures_not_created = 0, host_texture_count = 0, host_texture_bytes = 0;

 protected:
  // The draw itself: true when the host draw was issued.
  virtual bool DrawInternal(const StateTracker::Program& vertex, const StateTracker::Program& pixel,
                            std::span<const Copy> copies, HostTarget* const* targets);

  uint32_t* registers_ = nullptr;
  DrawFrameStats stats_;
  uint32_t sampled_resolve_ = 0;
  uint64_t binding_resets_ = 0;
};

}  // namespace dudovu_z_orovorad
