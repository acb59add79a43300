#pragma once
// The renderer's public face: the title profile the main program fills, the table of the
// title's device calls, the component's start, and the two hooks every device-call wrapper
// calls around the title's body. The hooks feed the trace and the verifier of the diagnostics,
// the state tracker and the renderer's capture.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/runtime/ppc_context.h"

namespace rex::system {
class IGraphicsSystem;
}  // namespace rex::system
namespace rex::ui {
class Window;
}  // namespace rex::ui

namespace dudovu_z_orovorad {

// --- Title profile ---

// An offset or field the profile does not give.
inline constexpr uint32_t kAbsent = 0xFFFFFFFFu;

// Byte offsets into the guest device object (kAbsent: not given).
struct DeviceLayout {
  uint32_t vs_constants_dirty;     // big-endian 64-bit dirty mask of the VS float constants
  uint32_t ps_constants_dirty;     // the same for the PS float constants
  uint32_t fetch_constants_dirty;  // the same for the fetch constants
  uint32_t fetch_dirty_slot0_bit;  // not an offset: the mask bit (31 to 63) of fetch constant 0
  uint32_t command_buffer_write;   // guest address of the next packet (big-endian)
  uint32_t fetch_constants;        // 192 words, registers 0x4800 onward
  uint32_t vs_float_constants;     // 1,024 words, registers 0x4000 onward
  uint32_t ps_float_constants;     // 1,024 words, registers 0x4400 onward
  uint32_t bool_loop_constants;    // 8 + 32 words, registers 0x4900 onward
};

// Registers the guest device shadows in its own memory; count 0 is an empty block.
struct RegisterBlock {
  uint32_t device_offset;
  uint16_t first_register;
  uint16_t count;
};

// Further guest device fields (byte offsets; kAbsent: not given).
struct DeviceFields {
  uint32_t device_flags;
  uint32_t vertex_declaration;
  uint32_t index_buffer;
  uint32_t render_target0;  // the first of four pointers to the bound colour surfaces
  uint32_t depth_stencil;
  uint32_t pixel_shader;
  uint32_t vertex_shader;
  uint32_t predication;
  uint32_t inline_draw_commit;
};

// Where guest texture, surface and buffer objects keep what the renderer reads (byte offsets,
// -1 = absent; a surface's size word keeps width - 1 and height - 1 at the given bits).
struct ObjectLayout {
  int32_t texture_fetch;
  int32_t surface_info;
  int32_t surface_target_info;
  int32_t surface_size;
  uint8_t width_shift;
  uint8_t width_bits;
  uint8_t height_shift;
  uint8_t height_bits;
  int32_t buffer_base;
  int32_t buffer_size;
};

// A shader float constant that carries the size of the texture at a fetch constant.
struct TextureSizeConstant {
  uint8_t stage;  // 0 vertex shader, 1 pixel shader
  uint32_t float_constant;
  uint32_t fetch_constant;
};

// One 2D draw of the frame handed to the title's draw-constant patch.
struct OverlayMotionItem {
  uint64_t key;
  uint32_t vertex_count;  // x, y pairs
  const float* current;   // this frame's positions
  float* previous;        // the matched positions of the previous frame; may be rewritten
  uint8_t matched;        // 1 when matched to a draw of the previous frame
};
using PatchDrawConstants = void (*)(OverlayMotionItem* items, uint64_t count);

// Visits every file of the title's archives under the data folder.
using ArchiveVisitor = std::function<void(const uint8_t* bytes, uint64_t size)>;
using ReadArchives = void (*)(const std::filesystem::path& data_folder,
                              const ArchiveVisitor& visit);

// The renderer's description of the one title it serves; built once, never changed.
struct Profile {
  const char* name;
  const char* xdk_version;
  DeviceLayout device;
  RegisterBlock register_blocks[8];
  DeviceFields device_fields;
  ObjectLayout objects;
  uint32_t output_width;
  uint32_t output_height;
  uint32_t scene_resolve_caller;        // 0 = none
  uint32_t scene_resolve_outer_caller;  // 0 = the direct caller alone decides
  bool scene_resolve_once;
  bool views_from_hooks;
  uint32_t upscale_resolve_caller;  // 0 = none
  bool upscale_resolve_depth;
  bool overlay_motion;
  PatchDrawConstants patch_draw_constants;  // may be null
  bool fill_screen;
  bool unscaled_screen_fractions;
  bool float_7e3_full_alpha;
  const TextureSizeConstant* texture_size_constants;  // may be null
  uint32_t texture_size_constant_count;
  uint32_t title_id;
  const char* const* shader_files;
  uint32_t shader_file_count;
  ReadArchives read_archives;  // null when the title has none
};

// Whether the device layout gives every field the tracker needs; names the missing ones in a
// warning for `who` ("renderer", "verify").
bool DeviceLayoutComplete(const DeviceLayout& layout, const char* who);

// --- Device-call table ---

inline constexpr uint32_t kCallDraw = 0x1;
inline constexpr uint32_t kCallPresent = 0x2;
inline constexpr uint32_t kCallWithoutDevice = 0x4;  // recorded although r3 is not the device
inline constexpr uint32_t kCallInlineBegin = 0x8;
inline constexpr uint32_t kCallInlineEnd = 0x10;

struct DeviceCallInfo {
  const char* name;
  const char* arguments;  // blank-separated; a leading "." marks the one float argument (f1)
  uint32_t flags;
  bool takes_device;
};

inline constexpr int kDeviceCallCount = 39;
inline constexpr uint8_t kDrawVerticesUPCall = 2;
inline constexpr uint8_t kEndVerticesCall = 5;
inline constexpr uint8_t kClearFCall = 9;
inline constexpr uint8_t kResolveCall = 10;
inline constexpr uint8_t kBeginTilingCall = 11;
inline constexpr uint8_t kEndTilingCall = 12;
inline constexpr uint8_t kKickSegmentCall = 32;
inline constexpr uint8_t kNewSegmentCall = 33;
inline constexpr uint8_t kQueryIssueCall = 35;
inline constexpr uint8_t kSwapCall = 37;
inline constexpr uint8_t kPresentCall = 38;

// The row of a call index; an index above 38 gives the "?" row (no flags, never recorded).
const DeviceCallInfo& DeviceCallInfoFor(uint8_t index);
// The row's name, "?" above 38.
const char* DeviceCallName(uint8_t index);

// --- Component start and hooks ---

// Set once by Initialize; every device-call wrapper tests it before the title's body. Hidden
// where the platform allows it, so the wrappers reach it directly rather than through the
// global offset table.
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((visibility("hidden")))
#endif
extern std::atomic<bool>
    guest_calls_observed;
inline bool GuestCallsObserved() { return guest_calls_observed.load(std::memory_order_relaxed); }

const char* Version();

// Starts the trace, the verifier and the renderer for the title; a part that cannot start
// stays off with a log line. Called once by the application when the runtime is ready.
void Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                rex::ui::Window* window, std::filesystem::path cache_root);
// Stops the renderer's thread before the application takes its window down, so that no record
// presents into a window that is gone, and lets go of what watches the runtime's memory and of
// the swap chain on the window; the thread is also stopped at exit. False when the thread was
// left running in a record: it may still use the device, the window and its display
// connection and the runtime's memory, so the caller must destroy none of them and not wait
// for it (the process ends without its shutdown).
bool Shutdown();

// The hooks around the title's body. Only the low 8 bits of the index count. r3 may change
// while an inline draw is replayed and is restored before returning.
void OnDeviceCallEnter(uint32_t index, PPCContext& ctx, uint8_t* base);
void OnDeviceCallExit(uint32_t index, PPCContext& ctx, uint8_t* base);

bool RendererOn();
double CameraWidening();

// View hooks for a title profile that marks its main 3D view; nothing unless the renderer is on.
void BeginView(const float* matrix);  // 16 floats, or null
void EndViewGeometry();
void SetViewFlag(int value);

// The operating system's id of the calling thread.
uint32_t CallingThreadId();

// Frames ended by an outer Present so far (the first frame is number 1).
uint32_t FrameNumber();

// --- Neighbours and observation ---

class StateTracker;
struct TrackedCall;

// The parts the hooks feed besides the tracker: the diagnostics' trace and verifier and the
// renderer's start. The defaults are the real ones; a test installs its own before Initialize.
struct CallParts {
  bool (*trace_initialize)(const Profile& profile);
  void (*trace_enter)(uint8_t index, PPCContext& ctx, uint8_t* base, bool nested,
                      bool other_thread);
  void (*trace_exit)(uint8_t index, PPCContext& ctx, uint8_t* base);
  void (*trace_frame_end)(uint32_t frame);
  bool (*observer_initialize)(const Profile& profile, rex::system::IGraphicsSystem* graphics);
  void (*observer_call)(const TrackedCall& call, const StateTracker& tracker);
  void (*observer_frame_end)(uint32_t frame);
  bool (*renderer_initialize)(const Profile& profile, rex::system::IGraphicsSystem* graphics,
                              rex::ui::Window* window, const std::filesystem::path& cache_root);
};
CallParts DefaultCallParts();
void SetCallParts(const CallParts& parts);

// The tracker made by Initialize, or null.
StateTracker* Tracker();

// Every enter and exit of an observed call, with the depth it runs at (1 = outer). One
// listener; null removes it.
using DeviceCallListener = void (*)(uint8_t index, bool enter, uint32_t depth, PPCContext& ctx,
                                    uint8_t* base);
void SetDeviceCallListener(DeviceCallListener listener);

// The tracker's and the capture's steps of each call as the hooks take them, in order.
enum class CallStep : uint8_t {
  kTrackerBegin,
  kTrackerEnd,
  kCapture,
  kCaptureTracked,
  kRendererFrameEnd,
};
using CallStepListener = void (*)(CallStep step, uint8_t index);
void SetCallStepListener(CallStepListener listener);

}  // namespace dudovu_z_orovorad
