#pragma once
// The renderer's running state and its frame functions: the settings the start derives, the
// objects it draws with (in the order they are made and, reversed, destroyed), the record
// executor's state, and the functions that choose targets, clear, resolve, upscale, compose and
// present. Everything here is touched only by the thread that executes records, except where a
// function says otherwise.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "dudovu_z_orovorad/src/aa.h"
#include "dudovu_z_orovorad/src/blit.h"
#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/draw.h"
#include "dudovu_z_orovorad/src/framegen.h"
#include "dudovu_z_orovorad/src/gamma.h"
#include "dudovu_z_orovorad/src/overlay.h"
#include "dudovu_z_orovorad/src/overlay_motion.h"
#include "dudovu_z_orovorad/src/queries.h"
#include "dudovu_z_orovorad/src/renderer.h"
#include "dudovu_z_orovorad/src/scaling.h"
#include "dudovu_z_orovorad/src/targets.h"
#include "dudovu_z_orovorad/src/upscaler.h"

namespace dudovu_z_orovorad::renderer {

// What the start derives; read-only once the renderer's thread runs.
struct Settings {
  const Profile* profile = nullptr;
  float render_scale[2] = {1, 1};
  double camera_widening = 1;
  float shadow_scale[2] = {1, 1};
  float upscale_input_scale[2] = {1, 1};
  bool shadows_scaled = false;
  bool keep_float_alpha = false;
  bool unscaled_fractions = false;
  bool queries_measured = false;
  bool upscaler_on = false;
  bool object_motion = false;
  bool camera_vote = false;
  bool views_auto = false;
  bool upscaling = false;
  bool frame_generation_on = false;
  bool threaded = false;
  bool present_with_swaps = false;
  // Tests only: the present and the antialiasing run every pass and clear, also those that
  // change no pixel of the frame (the chain before they were left out or joined).
  bool every_present_pass = false;
  rex::system::IGraphicsSystem* graphics_system = nullptr;
  rex::ui::Window* window = nullptr;
};
const Settings& CurrentSettings();
// The settings to change before records run (tests only).
Settings& SettingsForTesting();

// A window-sized colour image the frame is composed into.
struct FrameImage {
  std::shared_ptr<gfx::Texture> texture;
  gfx::TextureView* target_view = nullptr;
  gfx::TextureView* shader_view = nullptr;
};

// The GPU frame-time queries: one duration query per slot, read when the slot comes round.
struct FrameTimeQueries {
  static constexpr uint32_t kSlots = 32;
  std::vector<std::shared_ptr<gfx::Query>> queries;
  std::array<bool, kSlots> pending = {};
  uint32_t current = 0;
  bool open = false;
  double sum_ms = 0, max_ms = 0;
  uint32_t count = 0, late = 0;
};

struct ReducedTarget {
  GuestSurface surface;
  HostTarget* target = nullptr;
};

struct PacingEntry {
  uint64_t swap = 0;
  uint32_t image = 0;
  uint64_t queued_ns = 0;
};

// The renderer's objects, made in this order and destroyed in the reverse one, so the device
// outlives everything that holds its resources.
struct Statics {
  std::unique_ptr<Device> device;
  RenderTargets targets;
  ResolvedTextures resolved;
  Blitter blitter;
  std::unique_ptr<Overlay> overlay = std::make_unique<Overlay>();
  DisplayGamma gamma;
  Scaling scaling;
  Antialiasing antialiasing;
  Upscaler upscaler;
  // Behind a pointer so that tests can drive the frame flow against a frame generation of their
  // own.
  std::unique_ptr<FrameGeneration> frame_generation = std::make_unique<FrameGeneration>();
  OverlayMotion overlay_motion;
  OcclusionQueries queries;
  std::vector<ReducedTarget> reduced_targets;
  std::filesystem::path cache_root;
  std::unique_ptr<DrawPath> draw_path;
  RenderThread ring;
  std::vector<uint32_t> upload_snapshot;
  std::vector<GuestRange> upload_ranges;
  uint64_t upload_covered = 0;
  std::array<FrameImage, 3> pacing_images;
  FrameImage frame_image;
  std::shared_ptr<gfx::Texture> hudless_scene;
  gfx::TextureView* hudless_scene_view = nullptr;
  FrameImage hudless_frame_image;
  std::vector<uint32_t> registers;
  FrameTimeQueries frame_time;
};
Statics& Objects();

// The period statistics between two reports.
struct PeriodStats {
  uint32_t frames = 0;
  DrawFrameStats draws;  // sums, and maxima where reported
  double motion_matched = 0, motion_moved = 0, motion_draws = 0, motion_camera = 0;
  uint32_t motion_draws_max = 0;
  uint32_t votes_asked = 0, votes_found = 0;
  double vote_offers = 0, vote_winner = 0;
  double vote_difference_sum = 0, vote_difference_max = 0;
  uint32_t vote_compared = 0;
};

// GPU work recorded by the device context, as counted there (render passes, whole-image
// clears, image copies).
struct WorkTally {
  uint64_t passes = 0, clears = 0, copies = 0;
  void Add(const WorkTally& o) {
    passes += o.passes;
    clears += o.clears;
    copies += o.copies;
  }
};

// The record executor's state, with the frame and present state that goes with it.
struct ExecutorState {
  // The work of each frame: the present chain's (the scene resolve with its antialiasing, and
  // the present) and the game's own (its draws, clears and other resolves). The frame being
  // built, the last presented one, and the sums over every presented frame.
  WorkTally chain_work, game_work;
  WorkTally last_chain_work, last_game_work;
  WorkTally total_chain_work, total_game_work;
  uint64_t frames_tallied = 0;
  // The sums as the last present left them, for the stop's summary on another thread (also
  // while this one is still in a record): frames, then the chain's and the game's passes,
  // clears and copies.
  std::array<std::atomic<uint64_t>, 7> published_work{};
  uint64_t write_sequence = 0;
  bool draw_path_failed = false;
  bool tiled = false;
  uint32_t tile_extent[2] = {};
  uint32_t logged_extent[2] = {};
  // The game's 3D view.
  bool view_active = false;
  bool view_widened = false;
  bool upscaled_this_frame = false;
  bool upscaled_last_frame = false;
  bool view_at_input_scale = false;
  bool upscale_ran_this_frame = false;
  bool upscale_ran_once = false;
  bool view_found_this_frame = false;
  int64_t first_view_frame = -1;
  float view_matrix[16] = {};
  HostTarget* scene_target = nullptr;
  HostTarget* scene_depth = nullptr;
  GuestSurface scene_surface;
  bool motion_gathering = false;
  bool antialiased_this_frame = false;
  bool hudless_this_frame = false;
  // Per frame.
  uint32_t clears = 0, resolves = 0, resolves_skipped = 0;
  double cpu_ms = 0;
  // Once per run.
  bool warned_upscale_point = false, warned_dimension = false, logged_alias_color = false,
       logged_alias_depth = false, warned_one_sample = false, warned_end_tiling = false,
       logged_carry_resolve = false, logged_carry_words = false, warned_partial_clear = false,
       logged_camera = false, warned_no_upscale_point = false, logged_lagging_queue = false;
  // Present and frame end.
  uint32_t frame_count = 0;
  int32_t upload_ahead_limit = 0;
  uint32_t logged_view_state = 0, candidate_view_state = 0, candidate_count = 0;
  double game_interval_ms = 16.7;
  uint64_t last_generation_ns = 0;
  uint32_t next_pacing_image = 0;
  bool frame_camera_found = false;  // the upscale point handed frame generation its inputs
  FrameGeneration::Inputs frame_inputs;
  int32_t letterbox[4] = {};
  PeriodStats period;
  uint32_t upscale_dispatches = 0;
  double upscale_ms = 0, upscale_ms_max = 0;
  // Frame timing of the present function.
  uint32_t presents = 0;
  double interval_sum_ms = 0, interval_max_ms = 0;
  double gpu_wait_ms = 0, gpu_wait_max_ms = 0;
  double period_cpu_ms = 0;
  uint64_t last_present_ns = 0;
  // Pacing by the guest's swaps.
  std::vector<PacingEntry> pacing;
  std::atomic<uint64_t> swaps_executed{0};
  std::atomic<uint64_t> oldest_swap{0};
  uint32_t shown_at_swap = 0, shown_early = 0, shown_after_wait = 0, skipped = 0;
  std::atomic<uint64_t> gate_stalls{0};
  std::atomic<uint64_t> gate_stall_ns{0};
  uint32_t restored_inline_draws = 0;
  std::set<SurfaceKey> shadow_surfaces;
};
ExecutorState& Executor();

// --- Start (and the hooks it installs) ---

// Everything from the device on, with a device already made (the start makes it from the
// window; tests hand one in).
bool StartWithDevice(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                     rex::ui::Window* window, std::unique_ptr<Device> device);
// One info line of the work per presented frame so far (the stop writes it).
void LogWorkSummary();
// Back to before the start: the thread stopped, every object released (tests only).
void ResetForTesting();
// Makes the draw path the first draw asks for (tests put their own behind it).
void SetDrawPathFactory(std::function<std::unique_ptr<DrawPath>()> factory);

std::unique_ptr<DrawPath> MakeDrawPath();

bool CreateFrameTimeQueries();
void BeginFrameTimeQuery();
void EndFrameTimeQuery();
// Presents the back buffer, with the frame timing and the next frame-time query.
void PresentFrame();
// The same for a frame that is not shown (an empty client area).
void FinishFrameWithoutPresenting();
void PacePresents(bool early_show);
void ShowPaced(size_t index);
void OnSwapExecuted(uint64_t executed);
void OnSignalGate();

// --- Executor ---

void Execute(RenderCommand* record);

// --- Target choice and the frame functions ---

enum Purpose : int { kPurposeClearResolve = 0, kPurposeDepthOnly = 1, kPurposeColor = 2 };
HostTarget* TargetFor(GuestSurface surface, int purpose);
void CarryColorIntoDepth(const GuestSurface& surface, HostTarget* depth);
bool FillableTarget(const HostTarget& target);
// Rectangles are {x, y, width, height} in guest pixels.
void ClearColorRect(HostTarget* target, const int32_t* rect, const uint32_t* color);
void ClearDepthStencilRect(HostTarget* target, const int32_t* rect, bool clear_depth, float depth,
                           bool clear_stencil, uint8_t stencil);
void ResolveClears(const RenderCommand& record, HostTarget* source, const int32_t* rect);
void UpscaleScene();
void CopyBackReducedTargets(HostTarget* skip);
void ComposeFrame(const RenderCommand& record, gfx::TextureView* target);
void ComposeImage(gfx::TextureView* source, uint32_t width, uint32_t height, uint32_t format,
                  uint32_t swizzle, gfx::TextureView* target);
bool EnsureFrameImage(FrameImage& image);
void UploadAheadQueued();
// Whether a surface is a whole-number fraction of the output (640x360 of 1280x720).
bool IsScreenFraction(const GuestSurface& surface, uint32_t output_width, uint32_t output_height);

}  // namespace dudovu_z_orovorad::renderer
