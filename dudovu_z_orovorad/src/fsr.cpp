/*
 * Drives the FidelityFX upscaler on the renderer's Vulkan device. Load stores the device and binds
 * the runtime, and must come before Dispatch, which refuses to run without a library. Dispatch
 * picks context flags from the texture formats, rebuilds the context when sizes or flags differ
 * from the stored ones, moves the textures into the states the runtime is told about, and records
 * one upscale into the command buffer. The helpers in the inner fidelityfx namespace hold no state
 * of their own: runtime, context and log prefix come from the caller.
 */
#include "dudovu_z_orovorad/src/fsr.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

namespace ffx = larkmoor::vendor::ffx;

namespace {

// A function-local static, so the count starts at zero on first use and is shared by all Fsr
// instances: the message allowance is per process, not per context.
std::atomic<uint32_t>& MessageCount() {
  static std::atomic<uint32_t> count{0};
  return count;
}

// Decides between the two flag sets in Dispatch. Only float formats count, so RGB10A2 is handled
// as display-encoded color despite its 10 bits.
bool HighDynamicRange(gfx::TextureFormat format) {
  return format == gfx::TEX_FORMAT_RGBA32_FLOAT || format == gfx::TEX_FORMAT_RGBA16_FLOAT ||
         format == gfx::TEX_FORMAT_R11G11B10_FLOAT;
}

}  // namespace

namespace fidelityfx {

bool LoadRuntime(const char* who, bool with_configure, ffx::Runtime* runtime) {
  switch (ffx::Load(ffx::ExecutableFolder(), with_configure, runtime)) {
    case ffx::LoadResult::kLoaded:
      return true;
    case ffx::LoadResult::kNotFound:
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] {}: amd_fidelityfx_vk.dll is not next to the game's "
                   "executable",
                   who);
      return false;
    case ffx::LoadResult::kMissingEntryPoint:
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] {}: amd_fidelityfx_vk.dll or the Vulkan loader lacks an "
                   "entry point",
                   who);
      return false;
  }
  // Reached only for a value outside the cases above, which is taken as a failure without a log
  // line.
  return false;
}

void LogMessage(std::atomic<uint32_t>& count, const char* who, uint32_t type, const wchar_t* text) {
  // fetch_add returns the value before the addition: the 32nd message sees 31 and is logged, the
  // 33rd sees 32 and is dropped.
  if (count.fetch_add(1) > 31) return;
  const std::string narrow = ffx::NarrowMessage(text);
  if (type == ffx::kMessageError) {
    rex::LogError(rex::CoreLogCategory(), "[dudovu_z_orovorad] {}: {}", who, narrow);
  } else {
    rex::LogWarn(rex::CoreLogCategory(), "[dudovu_z_orovorad] {}: {}", who, narrow);
  }
}

// The old context goes before the new one is made, so after a failure the caller's handle is null
// rather than stale, and a later call can simply try again.
bool CreateContext(const ffx::Runtime& runtime, const char* who, gfx::RenderDevice* device,
                   ffx::Header* description, ffx::Context* context) {
  if (*context) {
    // Commands already submitted may still use the old context's resources, so the GPU has to
    // finish before they are destroyed.
    device->IdleGPU();
    runtime.destroy_context(context, nullptr);
    *context = nullptr;
  }
  ffx::BackendVulkan backend;
  backend.device = reinterpret_cast<void*>(device->GetVkDevice());
  backend.physical_device = reinterpret_cast<void*>(device->GetVkPhysicalDevice());
  backend.device_proc_addr = &ffx::DeviceProcAddrOrCore;
  // The back end description is a local. It is linked in only for the create call and unlinked
  // right after, so the caller's description never keeps a pointer into this stack frame.
  description->next = &backend.header;
  ffx::Context created = nullptr;
  const ffx::ReturnCode result = runtime.create_context(&created, description, nullptr);
  description->next = nullptr;
  // A success code with a null handle also counts as a failure.
  if (result != ffx::kOk || !created) {
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] {}: the context could not be created (FidelityFX error {})",
                  who, result);
    return false;
  }
  *context = created;
  return true;
}

// A null texture gives a default-constructed resource. Otherwise the size comes from the texture
// itself, and one mip level is described however many the texture has.
ffx::Resource MakeResource(gfx::Texture* texture, uint32_t surface_format, uint32_t state,
                           bool written) {
  ffx::Resource r;
  if (!texture) return r;
  const gfx::TextureDesc& d = texture->GetDesc();
  r.resource = reinterpret_cast<void*>(texture->GetVkImage());
  r.type = ffx::kResourceTexture2D;
  r.surface_format = surface_format;
  r.width = d.width;
  r.height = d.height;
  r.depth = 1;
  r.mip_count = 1;
  r.flags = 0;
  r.usage = written ? ffx::kUsageUnorderedAccess : ffx::kUsageReadOnly;
  r.state = state;
  return r;
}

}  // namespace fidelityfx

// The steady clock never runs backwards, so the difference of two readings is not negative. Its
// epoch is arbitrary, so only differences mean anything.
int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Fsr::~Fsr() {
  // The runtime keeps its context and code for the rest of the process.
  if (runtime_.library) runtime_.library->KeepLoaded();
}

// Formats outside the table become kSurfaceUnknown, which Dispatch uses to refuse a color or
// output texture before a context is built for it.
uint32_t Fsr::SurfaceFormat(gfx::TextureFormat format) {
  switch (format) {
    case gfx::TEX_FORMAT_RGBA32_FLOAT:
      return ffx::kSurfaceR32G32B32A32Float;
    case gfx::TEX_FORMAT_RGBA16_FLOAT:
      return ffx::kSurfaceR16G16B16A16Float;
    case gfx::TEX_FORMAT_RGB10A2_UNORM:
      return ffx::kSurfaceR10G10B10A2Unorm;
    case gfx::TEX_FORMAT_R11G11B10_FLOAT:
      return ffx::kSurfaceR11G11B10Float;
    case gfx::TEX_FORMAT_RGBA8_UNORM:
      return ffx::kSurfaceR8G8B8A8Unorm;
    case gfx::TEX_FORMAT_RGBA8_UNORM_SRGB:
      return ffx::kSurfaceR8G8B8A8Srgb;
    case gfx::TEX_FORMAT_RG16_FLOAT:
      return ffx::kSurfaceR16G16Float;
    case gfx::TEX_FORMAT_R32_FLOAT:
      return ffx::kSurfaceR32Float;
    case gfx::TEX_FORMAT_BGRA8_UNORM:
      return ffx::kSurfaceB8G8R8A8Unorm;
    case gfx::TEX_FORMAT_BGRA8_UNORM_SRGB:
      return ffx::kSurfaceB8G8R8A8Srgb;
    default:
      return ffx::kSurfaceUnknown;
  }
}

// The format is read only from a real texture; the 0 passed for a null one is never used, because
// the helper returns first.
ffx::Resource Fsr::MakeResource(gfx::Texture* texture, uint32_t state, bool written) {
  return fidelityfx::MakeResource(texture, texture ? SurfaceFormat(texture->GetDesc().format) : 0,
                                  state, written);
}

// Static, so that its address fits the plain function pointer in the context description; that is
// also why the count cannot live in an instance.
void Fsr::Message(uint32_t type, const wchar_t* text) {
  fidelityfx::LogMessage(MessageCount(), "FSR 3.1", type, text);
}

ffx::VoidFunction Fsr::DeviceProcAddr(void* device, const char* name) {
  return ffx::DeviceProcAddrOrCore(device, name);
}

// The device is stored even when binding fails, and as long as no library is bound a further call
// tries again.
bool Fsr::Load(gfx::RenderDevice* device) {
  device_ = device;
  if (runtime_.library) return true;
  return fidelityfx::LoadRuntime("FSR 3.1", false, &runtime_);
}

bool Fsr::CreateContext(uint32_t render_width, uint32_t render_height, uint32_t upscale_width,
                        uint32_t upscale_height, uint32_t flags) {
  if (!runtime_.library || !device_) return false;
  ffx::UpscaleContext description;
  description.flags = flags;
  description.max_render_width = render_width;
  description.max_render_height = render_height;
  description.max_upscale_width = upscale_width;
  description.max_upscale_height = upscale_height;
  description.message = &Fsr::Message;
  if (!fidelityfx::CreateContext(runtime_, "FSR 3.1", device_, &description.header, &context_)) {
    return false;
  }
  // Recorded only after success. Dispatch compares the next frame against these values to decide
  // whether the context still fits.
  max_render_width_ = render_width;
  max_render_height_ = render_height;
  max_upscale_width_ = upscale_width;
  max_upscale_height_ = upscale_height;
  flags_ = flags;
  // Zero means that no dispatch has been timed on this context, so the next one uses a nominal
  // frame time.
  last_dispatch_ns_ = 0;
  // Contexts are rebuilt on size changes, but the version is logged once per instance.
  if (!version_logged_) {
    version_logged_ = true;
    ffx::QueryVersion version;
    runtime_.query(&context_, &version.header);
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] FSR 3.1: AMD's {} upscaler, {}x{} to {}x{}{}{}",
                 version.version_name ? version.version_name : "?", render_width, render_height,
                 upscale_width, upscale_height,
                 (flags & ffx::kUpscaleHighDynamicRange) ? ", HDR" : ", LDR",
                 (flags & ffx::kUpscaleDepthInverted) ? ", inverted depth" : "");
  }
  return true;
}

// Returns false without recording an upscale when an input is missing, a format is unsupported, or
// no context or command buffer can be had. True means that the runtime accepted the dispatch, not
// that the GPU has run it.
bool Fsr::Dispatch(gfx::DeviceContext* context, const Inputs& in) {
  if (!runtime_.library || !context || !in.color || !in.depth || !in.motion || !in.output) {
    return false;
  }
  const gfx::TextureDesc& color = in.color->GetDesc();
  const gfx::TextureDesc& output = in.output->GetDesc();
  if (SurfaceFormat(color.format) == ffx::kSurfaceUnknown ||
      SurfaceFormat(output.format) == ffx::kSurfaceUnknown) {
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] FSR 3.1: a format it does not take (color {}, output {})",
                  static_cast<int>(color.format), static_cast<int>(output.format));
    return false;
  }
  const bool hdr = HighDynamicRange(color.format);
  // Float color is declared as HDR with automatic exposure; other formats are declared as
  // non-linear color, which goes with the sRGB dispatch flag set further down.
  uint32_t flags = hdr ? (ffx::kUpscaleHighDynamicRange | ffx::kUpscaleAutoExposure)
                       : ffx::kUpscaleNonLinearColor;
  if (in.depth_inverted) flags |= ffx::kUpscaleDepthInverted;
  bool reset = in.reset;
  // The full texture sizes serve as the context's limits, and an exact match is required. Going
  // from a 1920x1080 to a 2560x1440 output therefore rebuilds the context, including its idle
  // wait, and so does a change of depth direction.
  if (!context_ || max_render_width_ != color.width || max_render_height_ != color.height ||
      max_upscale_width_ != output.width || max_upscale_height_ != output.height ||
      flags_ != flags) {
    if (!CreateContext(color.width, color.height, output.width, output.height, flags)) {
      return false;
    }
    // A new context has no history from earlier frames, so the upscaler must not try to reuse it,
    // whatever the caller asked for.
    reset = true;
  }

  gfx::StateTransitionDesc barriers[4];
  gfx::Texture* textures[4] = {in.color, in.depth, in.motion, in.output};
  // Index 3 is the output, the one texture the upscaler writes. These states must agree with the
  // ones given to MakeResource below, since the runtime relies on what it is told.
  for (int i = 0; i < 4; ++i) {
    barriers[i].resource = textures[i];
    barriers[i].new_state =
        i == 3 ? gfx::RESOURCE_STATE_UNORDERED_ACCESS : gfx::RESOURCE_STATE_SHADER_RESOURCE;
    barriers[i].update_resource_state = true;
  }
  context->TransitionResourceStates(4, barriers);
  const VkCommandBuffer command_buffer = context->GetVkCommandBuffer();
  if (command_buffer == VK_NULL_HANDLE) return false;

  const int64_t now = clock();
  // Nanoseconds become milliseconds: 8,000,000 ns gives 8.0. The first dispatch on a context has
  // no predecessor and assumes 16.7, about one frame at 60 Hz.
  float delta = last_dispatch_ns_ == 0 ? 16.7f : static_cast<float>(now - last_dispatch_ns_) / 1e6f;
  last_dispatch_ns_ = now;
  // Keeps pauses and bursts from reaching the upscaler as they are: a 250 ms stall is reported as
  // 100 ms, and a 0.2 ms gap as 1 ms.
  delta = std::clamp(delta, 1.0f, 100.0f);

  ffx::UpscaleDispatch d;
  d.command_list = reinterpret_cast<void*>(command_buffer);
  d.color = MakeResource(in.color, ffx::kStateComputeRead, false);
  d.depth = MakeResource(in.depth, ffx::kStateComputeRead, false);
  d.motion_vectors = MakeResource(in.motion, ffx::kStateComputeRead, false);
  d.output = MakeResource(in.output, ffx::kStateUnorderedAccess, true);
  d.jitter_offset[0] = in.jitter_x;
  d.jitter_offset[1] = in.jitter_y;
  // A scale of one means that the motion texture's values are used as they are.
  d.motion_vector_scale[0] = d.motion_vector_scale[1] = 1.0f;
  d.render_size[0] = color.width;
  d.render_size[1] = color.height;
  d.upscale_size[0] = output.width;
  d.upscale_size[1] = output.height;
  d.enable_sharpening = false;
  d.sharpness = 0;
  d.frame_time_delta = delta;
  d.pre_exposure = 1.0f;
  d.reset = reset;
  d.camera_near = in.camera_near;
  d.camera_far = in.camera_far;
  d.camera_fov_vertical = in.fov;
  d.view_space_to_meters = 1.0f;
  d.flags = hdr ? 0 : ffx::kDispatchColorSrgb;
  const ffx::ReturnCode status = runtime_.dispatch(&context_, &d.header);
  if (status != ffx::kOk) {
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] FSR 3.1: the upscale failed (FidelityFX error {})", status);
  }
  return status == ffx::kOk;
}

// Divides both sides by the mode's factor and drops the fraction: 1920x1080 in mode 2 gives
// 1129x635. Modes outside 0 to 4 are clamped to the nearest end, and a side never falls below one
// pixel.
void Fsr::RenderSize(uint32_t output_width, uint32_t output_height, int32_t mode, uint32_t* width,
                     uint32_t* height) {
  static constexpr float kFactors[] = {1.0f, 1.5f, 1.7f, 2.0f, 3.0f};
  const float factor = kFactors[std::clamp(mode, 0, 4)];
  *width = std::max<uint32_t>(1, static_cast<uint32_t>(static_cast<float>(output_width) / factor));
  *height =
      std::max<uint32_t>(1, static_cast<uint32_t>(static_cast<float>(output_height) / factor));
}

// The count grows with the square of the scale, because more output pixels share one input pixel:
// 1280 to 1920 is a ratio of 1.5 and gives 8 * 2.25 = 18 phases. A zero input width is taken as 1
// to avoid dividing by zero.
uint32_t Fsr::JitterPhaseCount(uint32_t input_width, uint32_t output_width) {
  const float ratio =
      static_cast<float>(output_width) / static_cast<float>(input_width == 0 ? 1 : input_width);
  return std::max<uint32_t>(1, static_cast<uint32_t>(8.0f * ratio * ratio));
}

}  // namespace dudovu_z_orovorad
