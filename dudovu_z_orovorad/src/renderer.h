#pragma once
// The renderer's records and how they get to its thread: the record a device call becomes, the
// capture that fills records inside the device-call hooks, and the ring that carries them from
// the title's render thread to the renderer's own thread "DudovuZOrovorad".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "dudovu_z_orovorad/src/renderer_options.h"
#include "dudovu_z_orovorad/src/state.h"

namespace dudovu_z_orovorad {

// A guest surface object as a record keeps it; address 0 = no surface, all fields 0.
struct GuestSurface {
  uint32_t address = 0;
  uint32_t surface_info = 0;  // the object's RB_SURFACE_INFO
  uint32_t target_info = 0;   // its RB_COLOR_INFO or RB_DEPTH_INFO
  uint32_t width = 0;
  uint32_t height = 0;
  bool is_depth = false;
  bool operator==(const GuestSurface&) const = default;
};

// Guest data a draw record carries: where it came from and where it lies in the record's data.
struct CopyEntry {
  uint32_t address = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};
struct Copy {
  uint32_t address = 0;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
};

enum RecordKind : uint8_t {
  kRecordNone = 0,
  kRecordDraw = 1,
  kRecordClear = 2,
  kRecordResolve = 3,
  kRecordBeginTiling = 4,
  kRecordEndTiling = 5,
  kRecordQuery = 6,
  kRecordPresent = 7,
  kRecordFrameEnd = 8,
  kRecordBeginView = 9,
  kRecordEndViewGeometry = 10,
  kRecordViewFlag = 11,
};

// One ring slot, reused in place; its vectors keep their capacity.
struct RenderCommand {
  uint8_t kind = kRecordNone;
  uint8_t call = 0;
  std::vector<uint32_t> registers;  // a register-write stream (draw and present)
  uint32_t args[8] = {};            // r3..r10, low 32 bits
  double float_arg = 0;             // f1
  GuestSurface surfaces[5];
  const StateTracker::Program* vertex_program = nullptr;
  const StateTracker::Program* pixel_program = nullptr;
  CopyEntry copies[2];
  uint32_t copy_count = 0;
  std::vector<uint8_t> data;
  bool has_clear_color = false;
  bool has_rect = false;
  uint32_t clear_color[4] = {};
  uint32_t rect[4] = {};
  bool has_texture = false;
  bool has_source_rect = false;
  bool has_dest_point = false;
  bool scene_resolve = false;
  uint32_t texture[6] = {};
  uint32_t source_rect[4] = {};
  uint32_t dest_point[2] = {};
  uint32_t copy_dest_info = 0;
  uint32_t stencil_clear = 0;
  uint32_t caller = 0;
  uint32_t tile_count = 0;
  uint32_t tile_extent[2] = {};
  uint32_t sample_address = 0;
  uint32_t frame = 0;
  bool has_matrix = false;
  uint8_t value = 0;
  float matrix[16] = {};
  uint32_t record_count = 0;
  uint64_t swap = 0;

  // Back to an empty slot; the vectors keep their capacity.
  void Reset();
};

GuestSurface ReadGuestSurface(const uint8_t* base, uint32_t address, bool is_depth,
                              const ObjectLayout& layout);

// A single-producer, single-consumer ring of 4,096 records that are reused in place. Without
// its own thread, publishing a record executes it at once on the producing thread.
class RenderThread {
 public:
  static constexpr uint64_t kSize = 4096;
  using Callback = std::function<void(RenderCommand*)>;

  RenderThread();
  ~RenderThread();
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;

  void Start(bool threaded, Callback per_record, std::function<void()> idle);
  // How long a stop lets the records queued at it run, and how long after that the record in
  // hand then gets to end.
  static constexpr std::chrono::seconds kStopDrainTime{1};
  static constexpr std::chrono::seconds kStopRecordTime{1};

  // Stops the thread: the records published before the stop are still executed, up to
  // kStopDrainTime; what is left at that deadline is dropped (and counted in a warning), the
  // record in hand then is let end and the thread joined. Only a thread whose record has not
  // ended kStopRecordTime after the deadline is stuck: it is left detached (it keeps what it
  // touches alive) and nothing waits for it any more. Records published after the stop are
  // never executed. True when this call stopped a running thread (joined, or left detached).
  bool Stop();
  // A stop left the thread running detached in a record: whatever that record may touch (the
  // renderer's objects, the device, the swap chain, the window) must stay to the process's end.
  bool left_running() const { return left_running_; }

  // The next record, reset, for the producer to fill; the caller holds the producer lock.
  RenderCommand* Acquire();
  void Publish();
  // Returns once the consumer has reached `target`, or at once while no thread runs (never
  // started, ended, or left in its record by a stop).
  void WaitFor(uint64_t target, std::atomic<uint64_t>& stall_count,
               std::atomic<uint64_t>& stall_ns);
  void WakeForIdle();
  // The record queued `distance` places after the one executing (consumer thread only).
  RenderCommand* Peek(uint64_t distance);
  void TakeStallStats(uint64_t& count, double& milliseconds);

  uint64_t producer_index() const;
  uint64_t consumer_index() const;
  bool threaded() const;

 private:
  struct Shared;
  static void Run(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  uint64_t cached_consumer_ = 0;
  std::thread thread_;
  bool acquired_spare_ = false;
  bool left_running_ = false;
  RenderCommand spare_;  // handed out after a stop, never executed
};

namespace renderer {

// What the capture works with; the renderer's start sets it up.
struct CaptureSetup {
  const Profile* profile = nullptr;
  RenderThread* ring = nullptr;
  rex::system::IGraphicsSystem* graphics_system = nullptr;
  bool queries_measured = false;
  bool present_with_swaps = false;
  bool has_device = false;
  uint64_t last_swap = 0;
};
void SetUpCapture(const CaptureSetup& setup);
// The capture's state after set-up, for the renderer's own parts.
const CaptureSetup& CaptureState();

void CaptureCall(uint8_t call, PPCContext& ctx, uint8_t* base, bool nested);
void CaptureTrackedCall(const TrackedCall& tracked, StateTracker& tracker, PPCContext& ctx,
                        uint8_t* base);
void QueueFrameEnd(uint32_t frame);
void QueueBeginView(const float* matrix);
void QueueEndViewGeometry();
void QueueViewFlag(int value);

// The render and shadow-map scales the start derives from the title's output size, the swap
// chain's size, the device's largest texture and the options.
struct ScaleInputs {
  uint32_t game_width = 0, game_height = 0;      // the profile's output size
  uint32_t output_width = 0, output_height = 0;  // the swap chain's size
  uint32_t max_texture = 0;                      // 0: the device reports none
  bool profile_fill_screen = false;
  bool fill_screen = true;      // dudovu_z_orovorad_fill_screen
  double aspect = 0;            // dudovu_z_orovorad_aspect
  double resolution_scale = 0;  // dudovu_z_orovorad_resolution_scale
  double shadow_scale = 0;      // dudovu_z_orovorad_shadow_scale
};
struct RenderScale {
  float x = 1, y = 1;
  double camera_widening = 1;
  bool filling = false;
  bool from_option = false;  // the resolution-scale option chose it
  bool shadows_scaled = false;
  float shadow = 1;
};
// Logs the render scale line, and the shadow line when shadow maps are scaled. A NaN or
// infinite option value is warned about and its default (0) used.
RenderScale DeriveRenderScale(ScaleInputs in);
// A double option's value, or `fallback` with a warning when it is not a finite number.
double FiniteOption(const char* name, double value, double fallback);

// The renderer's start: true when it draws. When it is not on, nothing of it stays alive and
// the runtime's own GPU path draws.
bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                rex::ui::Window* window, const std::filesystem::path& cache_root);
// Stops the render thread and lets go of the draw path, whose guest memory watches live in the
// runtime's memory: the runtime is gone before the renderer's own objects are at exit. Nothing
// when the thread never started or has stopped. A thread the stop left running in a record
// keeps every object of the renderer: none of them is destroyed, now or at exit.
void StopRenderThread();
// The stop left the render thread running in a record: what it may use (the renderer's
// objects, and through them the device, the window and the runtime's memory) must stay until
// the process ends, and nothing on the way out may wait for it.
bool RenderThreadLeftRunning();
// Lets go of everything that holds the game's window (the swap chain and its surface), at the
// application's shutdown before the window goes; after StopRenderThread, as nothing presents
// then.
void ReleaseWindow();
double CameraWidening();

}  // namespace renderer
}  // namespace dudovu_z_orovorad
