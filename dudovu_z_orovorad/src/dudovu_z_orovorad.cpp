/*
 * Passes each observed guest device call to the trace, the observer, the state tracker and the
 * renderer's capture. Initialize starts the parts, makes the tracker when the observer or the
 * renderer is on, and raises guest_calls_observed last. From then on the enter hook opens a call
 * in the tracker, and the exit hook takes the tracked result from it and hands it on. A per-thread
 * depth tells outer calls from nested ones, and an outer call claims the tracker for its thread
 * before anything is recorded. An outer Present also ends the frame.
 */
#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"

#include <memory>

#include "dudovu_z_orovorad/src/observer.h"
#include "dudovu_z_orovorad/src/renderer.h"
#include "dudovu_z_orovorad/src/state.h"
#include "dudovu_z_orovorad/src/trace.h"
#include "platform/os/host_thread.h"
#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

namespace {

constexpr uint32_t kDraw = kCallDraw;
constexpr uint32_t kInline = kCallInlineBegin;

// Indexed by the call index the wrappers pass.
constexpr DeviceCallInfo kDeviceCalls[kDeviceCallCount] = {
    {"DrawIndexedVertices", "dev prim baseVertex startIndex indexCount", kDraw, true},
    {"DrawVertices", "dev prim startVertex vertexCount", kDraw, true},
    {"DrawVerticesUP", "dev prim vertexCount data stride", kDraw, true},
    {"BeginVertices", "dev prim vertexCount stride", kInline, true},
    {"BeginIndexedVertices", "dev prim baseVertex numVertices indexCount indexFormat stride",
     kInline, true},
    {"EndVertices", "dev", kDraw | kCallInlineEnd, true},
    {"SetRenderTarget", "dev index surface", 0, true},
    {"SetDepthStencilSurface", "dev surface", 0, true},
    {"Clear", "dev count rects flags color .z stencil", 0, true},
    {"ClearF", "dev flags rect color .z stencil", 0, true},
    {"Resolve", "dev flags srcRect destTexture destPoint level slice clearColor .z", 0, true},
    {"BeginTiling", "dev flags count tileRects clearColor .z stencil", 0, true},
    {"EndTiling", "dev resolveFlags resolveRects destTexture clearColor .z stencil params", 0,
     true},
    {"BeginZPass", "dev flags", 0, true},
    {"EndZPass", "dev", 0, true},
    {"SetPredication", "dev mask", 0, true},
    {"SetViewport", "dev viewport", 0, true},
    {"SetScissorRect", "dev rect", 0, true},
    {"SetVertexShader", "dev shader", 0, true},
    {"SetPixelShader", "dev shader", 0, true},
    {"SetVertexDeclaration", "dev declaration", 0, true},
    {"SetStreamSource", "dev stream buffer offset stride", 0, true},
    {"SetIndices", "dev buffer", 0, true},
    {"SetTexture", "dev sampler texture", 0, true},
    {"SetVertexShaderConstantF", "dev start data count", 0, true},
    {"SetPixelShaderConstantF", "dev start data count", 0, true},
    {"VertexBufferLock", "buffer offset size data flags", 0, false},
    {"VertexBufferUnlock", "buffer", 0, false},
    {"IndexBufferLock", "buffer offset size data flags", 0, false},
    {"IndexBufferUnlock", "buffer", 0, false},
    {"TextureUnlock", "texture", 0, false},
    {"FlushCpuRange", "start end", 0, false},
    {"KickSegment", "dev", 0, true},
    {"NewSegment", "dev dwords", 0, true},
    {"SetShaderGPRAllocation", "dev flags vertexGprs pixelGprs", 0, true},
    {"QueryIssue", "query flags", kCallWithoutDevice, false},
    {"QueryGetData", "query data size flags", 0, false},
    {"Swap", "dev frontBuffer params", 0, true},
    {"Present", "dev params", kCallPresent, true},
};

// What an index past the table reads: no flags, no device, so it is never recorded.
constexpr DeviceCallInfo kUnknownCall = {"?", "", 0, false};

// --- Component state ---

std::unique_ptr<StateTracker> g_tracker;
// Plain bools written only by Initialize, so they have to be settled before guest_calls_observed
// lets the wrappers into the hooks.
bool g_trace_on = false;
bool g_observer_on = false;
bool g_renderer_on = false;
std::atomic<uint32_t> g_last_present_thread{0};
std::atomic<uint32_t> g_frame{0};
// The thread whose outer recorded call is open: the tracker and the capture have no locks, so
// a second thread's calls meanwhile are traced only.
std::atomic<uint32_t> g_recording_thread{0};
std::atomic<bool> g_logged_second_thread{false};
std::atomic<DeviceCallListener> g_listener{nullptr};
std::atomic<CallStepListener> g_step_listener{nullptr};

// Depth of the open device calls on this thread. An exit whose enter was not observed takes it
// below 0, and the enter hook counts 0 and below as outer.
thread_local int32_t t_depth = 0;
// The claim result of the thread's outer call, which its nested calls inherit, so that a call and
// everything inside it are recorded together or not at all.
thread_local bool t_recorded = false;

CallParts& Parts() {
  static CallParts parts = DefaultCallParts();
  return parts;
}

inline void Step(CallStep step, uint8_t index) {
  if (auto listener = g_step_listener.load(std::memory_order_acquire)) listener(step, index);
}

// QueryIssue passes a query in r3 but carries kCallWithoutDevice and is recorded; VertexBufferLock
// has neither mark and as an outer call makes no claim.
bool Recordable(const DeviceCallInfo& row) {
  return row.takes_device || (row.flags & kCallWithoutDevice) != 0;
}

// Claims the tracker for this thread's outer call; false while another thread's is open.
bool ClaimRecording() {
  const uint32_t me = CallingThreadId();
  uint32_t holder = 0;
  // On failure the exchange writes the present owner into holder, so a claim this thread already
  // holds still counts as success.
  if (g_recording_thread.compare_exchange_strong(holder, me, std::memory_order_acq_rel) ||
      holder == me) {
    return true;
  }
  if (!g_logged_second_thread.exchange(true, std::memory_order_relaxed)) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] a device call from a second guest thread while another "
                 "thread's call is open: traced only (not logged again)");
  }
  return false;
}

// Feeds an inline draw that the tracker found committed through the same steps as an EndVertices
// call: trace enter and exit, observer, capture, tracked capture. The tracker itself is not
// stepped, since the draw came from it.
void ReplayInlineDraw(const TrackedCall& tracked, PPCContext& ctx, uint8_t* base) {
  const CallParts& parts = Parts();
  const uint64_t saved_r3 = ctx.r3.u64;
  // The call being entered may be QueryIssue, whose r3 is a query, so the consumers get the draw's
  // own device here and the title's argument is put back afterwards.
  ctx.r3.u64 = tracked.device;
  if (g_trace_on) {
    parts.trace_enter(kEndVerticesCall, ctx, base, false, false);
    parts.trace_exit(kEndVerticesCall, ctx, base);
  }
  if (g_observer_on) parts.observer_call(tracked, *g_tracker);
  if (g_renderer_on) {
    Step(CallStep::kCapture, kEndVerticesCall);
    renderer::CaptureCall(kEndVerticesCall, ctx, base, false);
    Step(CallStep::kCaptureTracked, kEndVerticesCall);
    renderer::CaptureTrackedCall(tracked, *g_tracker, ctx, base);
  }
  ctx.r3.u64 = saved_r3;
}

}  // namespace

// Constant initialisation makes this false before any dynamic initialiser runs, so a wrapper that
// tests it that early skips the hooks.
constinit std::atomic<bool> guest_calls_observed{false};

const DeviceCallInfo& DeviceCallInfoFor(uint8_t index) {
  return index < kDeviceCallCount ? kDeviceCalls[index] : kUnknownCall;
}

const char* DeviceCallName(uint8_t index) { return DeviceCallInfoFor(index).name; }

const char* Version() {
  return "DudovuZOrovorad 0.7 (--dudovu_z_orovorad draws with DudovuZOrovorad, the Xenos path "
         "otherwise; trace and observer)";
}

CallParts DefaultCallParts() {
  return CallParts{&trace::Initialize,    &trace::OnCallEnter,   &trace::OnCallExit,
                   &trace::OnFrameEnd,    &observer::Initialize, &observer::OnCall,
                   &observer::OnFrameEnd, &renderer::Initialize};
}

void SetCallParts(const CallParts& parts) { Parts() = parts; }

StateTracker* Tracker() { return g_tracker.get(); }

void Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                rex::ui::Window* window, std::filesystem::path cache_root) {
  rex::LogInfo(rex::CoreLogCategory(), "[dudovu_z_orovorad] profile: {} (XDK {})",
               profile.name ? profile.name : "", profile.xdk_version ? profile.xdk_version : "");
  const CallParts& parts = Parts();
  g_trace_on = parts.trace_initialize(profile);
  g_observer_on = parts.observer_initialize(profile, graphics_system);
  g_renderer_on = parts.renderer_initialize(profile, graphics_system, window, cache_root);
  g_tracker.reset();
  // With the trace alone there is no tracker, so the hooks test the pointer even for a recorded
  // call. A repeated start drops the old tracker first.
  if (g_renderer_on || g_observer_on) {
    g_tracker = std::make_unique<StateTracker>(profile);
    g_tracker->set_skip_unchanged(!g_observer_on);
    g_tracker->set_mirror(g_observer_on);
    g_tracker->set_keep_stream(g_renderer_on);
    g_tracker->set_swaps_present(g_renderer_on && renderer::CaptureState().present_with_swaps);
  }
  g_recording_thread.store(0, std::memory_order_relaxed);
  guest_calls_observed.store(g_trace_on || g_observer_on || g_renderer_on,
                             std::memory_order_release);
}

// Runs before the title's body. The order matters: claim, replay of a committed inline draw, then
// the listener, the trace, the tracker and the capture for the new call, so the replayed draw
// reaches the consumers ahead of the call that follows it.
void OnDeviceCallEnter(uint32_t call_index, PPCContext& ctx, uint8_t* base) {
  // The cast keeps the low 8 bits: 0x105 becomes 5, EndVertices, while 0xFF lands on the unknown
  // row.
  const uint8_t index = static_cast<uint8_t>(call_index);
  const DeviceCallInfo& row = DeviceCallInfoFor(index);
  const int32_t d = t_depth;
  const bool outer = d <= 0;
  bool claimed = false;
  if (outer && Recordable(row)) claimed = ClaimRecording();
  if (d == 0 && claimed && g_tracker) {
    if (const TrackedCall* tracked = g_tracker->TakeCommittedInlineDraw(base)) {
      ReplayInlineDraw(*tracked, ctx, base);
    }
  }
  t_depth = d + 1;
  if (outer) t_recorded = claimed;
  const bool nested = !outer;
  if (auto listener = g_listener.load(std::memory_order_acquire)) {
    listener(index, true, static_cast<uint32_t>(d + 1), ctx, base);
  }
  if (g_trace_on) {
    const uint32_t last = g_last_present_thread.load(std::memory_order_relaxed);
    Parts().trace_enter(index, ctx, base, nested, last != 0 && last != CallingThreadId());
  }
  if (t_recorded) {
    if (g_tracker) {
      Step(CallStep::kTrackerBegin, index);
      g_tracker->BeginCall(index, ctx.r3.u32, base, nested);
    }
    if (g_renderer_on) {
      Step(CallStep::kCapture, index);
      renderer::CaptureCall(index, ctx, base, nested);
    }
  }
}

// Here d is the depth the ending call ran at. An outer call with one nested call enters at d 0 and
// 1 and exits at d 2 and 1, so d >= 2 means nested and d < 2 outer.
void OnDeviceCallExit(uint32_t call_index, PPCContext& ctx, uint8_t* base) {
  const uint8_t index = static_cast<uint8_t>(call_index);
  const int32_t d = t_depth;
  t_depth = d - 1;
  if (auto listener = g_listener.load(std::memory_order_acquire)) {
    listener(index, false, static_cast<uint32_t>(d), ctx, base);
  }
  const CallParts& parts = Parts();
  if (g_trace_on) parts.trace_exit(index, ctx, base);
  if (g_tracker && t_recorded) {
    Step(CallStep::kTrackerEnd, index);
    if (const TrackedCall* tracked = g_tracker->EndCall(index, base, d >= 2)) {
      if (g_observer_on) parts.observer_call(*tracked, *g_tracker);
      if (g_renderer_on) {
        Step(CallStep::kCaptureTracked, index);
        renderer::CaptureTrackedCall(*tracked, *g_tracker, ctx, base);
      }
    }
  }
  // Given up only after the tracker and the capture are done with the outer call; the release
  // store pairs with the exchange in ClaimRecording, so the next owner sees their writes.
  if (d < 2 && t_recorded) g_recording_thread.store(0, std::memory_order_release);
  // A Present nested in another call does not end a frame.
  if (d < 2 && index == kPresentCall) {
    g_last_present_thread.store(CallingThreadId(), std::memory_order_relaxed);
    // fetch_add returns the count before the increment, so the first outer Present gives 0 + 1 =
    // 1.
    const uint32_t frame = g_frame.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (g_trace_on) parts.trace_frame_end(frame);
    if (g_observer_on) parts.observer_frame_end(frame);
    if (g_renderer_on) {
      Step(CallStep::kRendererFrameEnd, index);
      renderer::QueueFrameEnd(frame);
    }
  }
}

bool RendererOn() { return g_renderer_on; }

// The thread is stopped before the window is released, because a running record may still use the
// window.
bool Shutdown() {
  if (!g_renderer_on) return true;
  renderer::StopRenderThread();
  renderer::ReleaseWindow();
  return !renderer::RenderThreadLeftRunning();
}

double CameraWidening() { return g_renderer_on ? renderer::CameraWidening() : 1.0; }

void BeginView(const float* matrix) {
  if (g_renderer_on) renderer::QueueBeginView(matrix);
}
void EndViewGeometry() {
  if (g_renderer_on) renderer::QueueEndViewGeometry();
}
void SetViewFlag(int value) {
  if (g_renderer_on) renderer::QueueViewFlag(value);
}

uint32_t CallingThreadId() {
  thread_local const uint32_t id = larkmoor::os::CurrentThreadId();
  return id;
}

uint32_t FrameNumber() { return g_frame.load(std::memory_order_relaxed); }

void SetDeviceCallListener(DeviceCallListener listener) {
  g_listener.store(listener, std::memory_order_release);
}

void SetCallStepListener(CallStepListener listener) {
  g_step_listener.store(listener, std::memory_order_release);
}

}  // namespace dudovu_z_orovorad
