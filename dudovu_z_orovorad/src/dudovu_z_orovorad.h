#pragma once
// The renderer core's public face: start-up, banner, the title profile record the main program
// fills, the dispatch of the title's device calls that the device-call wrappers call, and the
// renderer's own options. This build carries no renderer of its own yet: every part stays off,
// and drawing stays with the runtime's own GPU path.

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "platform/runtime/ppc_context.h"

namespace rex::system {
class IGraphicsSystem;
}  // namespace rex::system
namespace rex::ui {
class Window;
}  // namespace rex::ui

namespace dudovu_z_orovorad {

// Where the title's guest device keeps its state (byte offsets into the guest device object;
// -1 marks a field the profile does not give).
struct DeviceLayout {
  int32_t vs_constants_dirty;
  int32_t ps_constants_dirty;
  int32_t fetch_constants_dirty;
  int32_t fetch_dirty_slot0_bit;  // a bit number, 31 to 63
  int32_t command_buffer_write;
  int32_t fetch_constants;
  int32_t vs_float_constants;
  int32_t ps_float_constants;
  int32_t bool_loop_constants;
};

// A block of GPU registers the device shadows at a device offset; {0, 0, 0} ends the list.
struct RegisterShadowBlock {
  uint32_t device_offset;
  uint16_t first_register;
  uint16_t count;
};

// How the title's surface objects are laid out. Each size field holds the size minus 1; a bit
// count of 0 marks a field the profile does not give.
struct ObjectLayout {
  int32_t fields[4];  // [1], [2]: a surface's data words; [3]: its size word
  uint8_t width_first_bit;
  uint8_t width_bit_count;
  uint8_t height_first_bit;
  uint8_t height_bit_count;
};

// One recorded 2D draw handed to the title's overlay-motion patch.
struct OverlayMotionItem {
  uint64_t key;
  uint32_t vertex_count;  // x, y pairs
  const float* current;   // this frame's positions
  float* previous;        // the matched positions of the previous frame; may be rewritten
  uint8_t matched;        // 1 when matched to a draw of the previous frame
};
using OverlayMotionPatch = void (*)(OverlayMotionItem* items, uint64_t count);

// Reads one file out of the title's archives; false when it has none of that name.
using ArchiveReader = bool (*)(const char* file_name, void* out_bytes, uint64_t* size);

// The renderer's per-title record, filled by the main program.
struct Profile {
  const char* title_name;
  const char* xdk_version;
  DeviceLayout device;
  RegisterShadowBlock register_shadows[8];
  uint32_t device_fields[16];  // [5]: four render-target pointers, [6]: depth-stencil pointer
  ObjectLayout object;
  uint32_t object_fields[2];
  uint32_t output_width;
  uint32_t output_height;
  uint32_t scene_resolve_caller;  // guest address, 0 = none
  uint32_t scene_value;
  uint8_t scene_bytes[2];
  uint32_t upscale_resolve_caller;  // guest address, 0 = none
  bool upscale_resolve_depth;
  uint8_t overlay_motion;  // 1: draw the 2D layer's motion through the patch below
  OverlayMotionPatch overlay_motion_patch;
  uint8_t title_switches[3];  // [1]: reduced screen copies, [2]: host-precision resolve alpha
  uint64_t draw_value64;
  uint32_t draw_value32;
  uint32_t title_id;
  const char* const* shader_files;
  uint32_t shader_file_count;
  ArchiveReader archive_reader;  // null = none
};

// One row of the device-call table.
struct DeviceCallRow {
  const char* name;
  const char* arguments;
  uint32_t flags;        // kDeviceCallAlwaysRecorded: recorded even without the device
  uint8_t takes_device;  // 1: r3 holds the device
};
inline constexpr uint32_t kDeviceCallAlwaysRecorded = 4;
inline constexpr int kDeviceCallCount = 39;
inline constexpr uint8_t kEndVerticesCall = 5;
inline constexpr uint8_t kPresentCall = 38;
extern const DeviceCallRow DeviceCallInfo[kDeviceCallCount];

// Process-wide: 1 when the trace, the verifier or the renderer watches the device calls. Set by
// Initialize before the title's first instruction; read by every device-call wrapper.
extern std::atomic<uint8_t> guest_calls_observed;
inline bool GuestCallsObserved() {
  return guest_calls_observed.load(std::memory_order_relaxed) != 0;
}

const char* Version();

// Starts the trace, the verifier and the renderer with the profile; a part that lacks what it
// needs turns itself off with a log line. Called once on the UI thread.
void Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                rex::ui::Window* window, std::filesystem::path cache_root);

// Called by every device-call wrapper around the title's body. They keep a per-thread depth
// and leave the context's registers as they found them.
void OnDeviceCallEnter(uint8_t index, PPCContext& ctx, uint8_t* base);
void OnDeviceCallExit(uint8_t index, PPCContext& ctx, uint8_t* base);

// Whether the call at this index is recorded for the state tracker.
bool IsRecordedCall(uint8_t index);

// The trace's view of the dispatch: called at every enter and exit with the nesting depth the
// call runs at (1 = outermost). One listener; null removes it.
using DeviceCallListener = void (*)(uint8_t index, bool enter, uint32_t depth, PPCContext& ctx,
                                    uint8_t* base);
void SetDeviceCallListener(DeviceCallListener listener);

// Frames ended by an outermost Present so far.
uint64_t FrameNumber();

}  // namespace dudovu_z_orovorad
