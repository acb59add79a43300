#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"

#include <thread>

#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"

REXCVAR_DEFINE_BOOL(dudovu_z_orovorad, false, "DudovuZOrovorad",
                    "Draw with DudovuZOrovorad, the program's own Vulkan renderer (false = the "
                    "runtime's Xenos GPU path draws)");
REXCVAR_DEFINE_BOOL(dudovu_z_orovorad_frame_generation, false, "DudovuZOrovorad",
                    "Generate a frame between each two of the game's (FSR 3.1 or DLSS-G)");
REXCVAR_DEFINE_STRING(dudovu_z_orovorad_antialiasing, "smaa", "DudovuZOrovorad",
                      "Anti-aliasing or upscaling: smaa, fxaa, dlaa, off, dlss_quality, "
                      "dlss_balanced, dlss_performance, dlss_ultra_performance, fsr_native, "
                      "fsr_quality, fsr_balanced, fsr_performance or fsr_ultra_performance");

namespace dudovu_z_orovorad {

std::atomic<uint8_t> guest_calls_observed{0};

// Indices follow the renderer's record format; the wrappers pass only the index.
const DeviceCallRow DeviceCallInfo[kDeviceCallCount] = {
    {"DrawIndexedVertices", "device, primitive, start_index, index_count", 0, 1},
    {"DrawVertices", "device, primitive, start_vertex, vertex_count", 0, 1},
    {"DrawVerticesUP", "device, primitive, vertex_count, data, stride", 0, 1},
    {"BeginVertices", "device, primitive, vertex_count, stride", 0, 1},
    {"BeginIndexedVertices", "device, primitive, base_vertex, vertex_count, index_count", 0, 1},
    {"EndVertices", "device", 0, 1},
    {"SetRenderTarget", "device, index, surface", 0, 1},
    {"SetDepthStencilSurface", "device, surface", 0, 1},
    {"Clear", "device, count, rects, flags, color, z, stencil", 0, 1},
    {"ClearF", "device, flags, rect, color, z, stencil", 0, 1},
    {"Resolve", "device, flags, rect, texture, point, level, face, color, z, stencil", 0, 1},
    {"BeginTiling", "device, flags, count, rects, color, z, stencil", 0, 1},
    {"EndTiling", "device, flags, rect, texture, color, z, stencil", 0, 1},
    {"BeginZPass", "device, flags", 0, 1},
    {"EndZPass", "device", 0, 1},
    {"SetPredication", "device, predication", 0, 1},
    {"SetViewport", "device, viewport", 0, 1},
    {"SetScissorRect", "device, rect", 0, 1},
    {"SetVertexShader", "device, shader", 0, 1},
    {"SetPixelShader", "device, shader", 0, 1},
    {"SetVertexDeclaration", "device, declaration", 0, 1},
    {"SetStreamSource", "device, stream, buffer, offset, stride", 0, 1},
    {"SetIndices", "device, buffer", 0, 1},
    {"SetTexture", "device, sampler, texture", 0, 1},
    {"SetVertexShaderConstantF", "device, start, data, count", 0, 1},
    {"SetPixelShaderConstantF", "device, start, data, count", 0, 1},
    {"VertexBufferLock", "buffer, offset, size, data, flags", kDeviceCallAlwaysRecorded, 0},
    {"VertexBufferUnlock", "buffer", kDeviceCallAlwaysRecorded, 0},
    {"IndexBufferLock", "buffer, offset, size, data, flags", kDeviceCallAlwaysRecorded, 0},
    {"IndexBufferUnlock", "buffer", kDeviceCallAlwaysRecorded, 0},
    {"TextureUnlock", "texture, level", kDeviceCallAlwaysRecorded, 0},
    {"FlushCpuRange", "address, size", kDeviceCallAlwaysRecorded, 0},
    {"KickSegment", "device, segment", 0, 1},
    {"NewSegment", "device", 0, 1},
    {"SetShaderGPRAllocation", "device, flags, vertex_gprs, pixel_gprs", 0, 1},
    {"QueryIssue", "query, flags", 0, 0},
    {"QueryGetData", "query, data, size, flags", 0, 0},
    {"Swap", "device, front_buffer, parameters", 0, 1},
    {"Present", "device, source, dest, window, dirty", 0, 1},
};

namespace {

thread_local uint32_t t_depth = 0;
std::atomic<DeviceCallListener> g_listener{nullptr};
std::atomic<uint64_t> g_frame_number{0};
std::atomic<std::thread::id> g_present_thread{};

}  // namespace

const char* Version() {
  return "DudovuZOrovorad 0.7 (--dudovu_z_orovorad draws with DudovuZOrovorad, the Xenos path "
         "otherwise; trace and observer)";
}

void Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                rex::ui::Window* window, std::filesystem::path cache_root) {
  (void)graphics_system;
  (void)window;
  (void)cache_root;
  const auto category = rex::GpuLogCategory();
  rex::LogInfo(category, "[dudovu_z_orovorad] profile: {} (XDK {})",
               profile.title_name ? profile.title_name : "",
               profile.xdk_version ? profile.xdk_version : "");
  // The trace, the verifier and the renderer are not part of this build: each stays off, and
  // with none of them on the wrappers keep to the title's own functions.
  bool renderer_on = false;
  if (FLAGS_dudovu_z_orovorad_storage_.load(std::memory_order_relaxed)) {
    rex::LogWarn(category,
                 "[dudovu_z_orovorad] the renderer is not available in this build; drawing stays "
                 "with the Xenos path");
  }
  const bool trace_on = false;
  const bool verifier_on = false;
  guest_calls_observed.store(trace_on || verifier_on || renderer_on ? 1 : 0,
                             std::memory_order_relaxed);
}

bool IsRecordedCall(uint8_t index) {
  if (index >= kDeviceCallCount) return false;
  const DeviceCallRow& row = DeviceCallInfo[index];
  return row.takes_device != 0 || (row.flags & kDeviceCallAlwaysRecorded) != 0;
}

void OnDeviceCallEnter(uint8_t index, PPCContext& ctx, uint8_t* base) {
  const uint32_t depth = ++t_depth;
  // At the outermost level the state tracker would report a pending inline draw (as an
  // EndVertices call) and start the record of a recorded call; there is none in this build.
  if (auto listener = g_listener.load(std::memory_order_acquire)) {
    listener(index, true, depth, ctx, base);
  }
}

void OnDeviceCallExit(uint8_t index, PPCContext& ctx, uint8_t* base) {
  const uint32_t depth = t_depth;
  if (t_depth > 0) --t_depth;
  if (auto listener = g_listener.load(std::memory_order_acquire)) {
    listener(index, false, depth, ctx, base);
  }
  if (index == kPresentCall && depth == 1) {
    g_frame_number.fetch_add(1, std::memory_order_relaxed);
    g_present_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
}

void SetDeviceCallListener(DeviceCallListener listener) {
  g_listener.store(listener, std::memory_order_release);
}

uint64_t FrameNumber() { return g_frame_number.load(std::memory_order_relaxed); }

}  // namespace dudovu_z_orovorad
