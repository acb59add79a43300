/*
 * Makes one interpolated picture per frame with AMD's FidelityFX or NVIDIA's DLSS-G. Load picks
 * the provider; after that a frame runs as Prepare, Generate, EndFrame. Prepare takes the depth
 * and motion, which the AMD path dispatches at once and the NVIDIA path keeps for Generate.
 * Generate writes the in-between picture into generated_ and returns true when it can be shown.
 * Both paths share the size fields, the generated texture and the history flag, which FailFrame
 * clears so that the next dispatch starts with a reset. An NVIDIA failure is only marked during
 * the frame; EndFrame then releases that provider and may change to AMD.
 */
#include "dudovu_z_orovorad/src/framegen.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>

#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

namespace ffx = larkmoor::vendor::ffx;
namespace ngx = larkmoor::vendor::ngx;

namespace {

std::atomic<uint32_t>& MessageCount() {
  static std::atomic<uint32_t> count{0};
  return count;
}

// The prepare pass's kept time, and the once-per-process flags of the two dispatch messages.
int64_t& PrepareTimeNs() {
  static int64_t time = 0;
  return time;
}
bool& PrepareFailureLogged() {
  static bool logged = false;
  return logged;
}
bool& DispatchFailureLogged() {
  static bool logged = false;
  return logged;
}

// True when a dispatch went through; a failed one is logged once per process for each kind.
bool Dispatched(ffx::ReturnCode result, bool& logged, const char* what) {
  if (result == ffx::kOk) return true;
  if (!logged) {
    logged = true;
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] frame generation: the {} failed (FidelityFX error {})", what,
                  result);
  }
  return false;
}

// The Vulkan functions of DLSS-G's command objects, resolved once per process.
struct CommandFunctions {
  PFN_vkCreateCommandPool create_pool = nullptr;
  PFN_vkDestroyCommandPool destroy_pool = nullptr;
  PFN_vkAllocateCommandBuffers allocate = nullptr;
  PFN_vkFreeCommandBuffers free = nullptr;
  PFN_vkBeginCommandBuffer begin = nullptr;
  PFN_vkEndCommandBuffer end = nullptr;
  PFN_vkResetCommandBuffer reset = nullptr;
  PFN_vkCreateFence create_fence = nullptr;
  PFN_vkDestroyFence destroy_fence = nullptr;
  // True only when all nine functions were found; ReleaseCommandObjects calls none of them before
  // that.
  bool loaded = false;
};
CommandFunctions& Commands() {
  static CommandFunctions functions;
  return functions;
}

bool LoadVulkanCommandFunctions(VkDevice device) {
  CommandFunctions& f = Commands();
  if (f.loaded) return true;
  // The second lookup is asked for only when the first gives null. A failure is not remembered:
  // loaded stays false and the next call resolves everything again.
  ffx::DeviceProcAddr lookup = ffx::VulkanDeviceProcAddr();
  if (!lookup) lookup = ffx::FindVulkanDeviceProcAddr();
  if (!lookup || device == VK_NULL_HANDLE) return false;
  auto get = [&](const char* name) { return lookup(reinterpret_cast<void*>(device), name); };
  f.create_pool = reinterpret_cast<PFN_vkCreateCommandPool>(get("vkCreateCommandPool"));
  f.destroy_pool = reinterpret_cast<PFN_vkDestroyCommandPool>(get("vkDestroyCommandPool"));
  f.allocate = reinterpret_cast<PFN_vkAllocateCommandBuffers>(get("vkAllocateCommandBuffers"));
  f.free = reinterpret_cast<PFN_vkFreeCommandBuffers>(get("vkFreeCommandBuffers"));
  f.begin = reinterpret_cast<PFN_vkBeginCommandBuffer>(get("vkBeginCommandBuffer"));
  f.end = reinterpret_cast<PFN_vkEndCommandBuffer>(get("vkEndCommandBuffer"));
  f.reset = reinterpret_cast<PFN_vkResetCommandBuffer>(get("vkResetCommandBuffer"));
  f.create_fence = reinterpret_cast<PFN_vkCreateFence>(get("vkCreateFence"));
  f.destroy_fence = reinterpret_cast<PFN_vkDestroyFence>(get("vkDestroyFence"));
  f.loaded = f.create_pool && f.destroy_pool && f.allocate && f.free && f.begin && f.end &&
             f.reset && f.create_fence && f.destroy_fence;
  return f.loaded;
}

ffx::Resource MakeResource(gfx::Texture* texture, uint32_t state, bool written) {
  return fidelityfx::MakeResource(
      texture, texture ? FrameGeneration::SurfaceFormat(texture->GetDesc().format) : 0, state,
      written);
}

// Moves the inputs to shader-read and the output to unordered access in one batch. Null textures
// are skipped, which lets GenerateAmd pass its optional hudless picture unchecked. Inputs and
// output together must fit the six barriers.
void Transition(gfx::DeviceContext* context, std::initializer_list<gfx::Texture*> shader,
                gfx::Texture* unordered) {
  gfx::StateTransitionDesc barriers[6];
  uint32_t n = 0;
  for (gfx::Texture* t : shader) {
    if (!t) continue;
    barriers[n].resource = t;
    barriers[n].new_state = gfx::RESOURCE_STATE_SHADER_RESOURCE;
    barriers[n++].update_resource_state = true;
  }
  if (unordered) {
    barriers[n].resource = unordered;
    barriers[n].new_state = gfx::RESOURCE_STATE_UNORDERED_ACCESS;
    barriers[n++].update_resource_state = true;
  }
  context->TransitionResourceStates(n, barriers);
}

ngx::VulkanResource NgxResource(gfx::Texture* texture, bool written) {
  ngx::VulkanResource r;
  // A null texture gives the default record, as for a frame without a hudless picture.
  if (!texture) return r;
  const gfx::TextureDesc& d = texture->GetDesc();
  gfx::TextureView* view = texture->GetDefaultView(written ? gfx::TEXTURE_VIEW_UNORDERED_ACCESS
                                                           : gfx::TEXTURE_VIEW_SHADER_RESOURCE);
  r.image_view = view ? reinterpret_cast<void*>(view->GetVkImageView()) : nullptr;
  r.image = reinterpret_cast<void*>(texture->GetVkImage());
  r.aspect_mask = 1;
  r.mip_count = std::max<uint32_t>(1, d.mip_levels);
  r.layer_count = std::max<uint32_t>(1, d.array_size_or_depth);
  r.format = FrameGeneration::VulkanFormat(d.format);
  r.width = d.width;
  r.height = d.height;
  r.type = 0;
  r.read_write = written;
  return r;
}

}  // namespace

// Waits for the GPU before destroying the context, because submitted commands may still use its
// resources. The NVIDIA side does its own wait in ReleaseFeature.
FrameGeneration::~FrameGeneration() {
  if (ffx_context_ && ffx_.destroy_context) {
    if (device_) device_->IdleGPU();
    ffx_.destroy_context(&ffx_context_, nullptr);
    ffx_context_ = nullptr;
  }
  ReleaseNvidia();
  generated_.reset();
  // The runtime stays loaded for the rest of the process.
  if (ffx_.library) ffx_.library->KeepLoaded();
}

// Case does not matter and an empty text means auto, so "DLSS" gives kNvidia. For an unknown text,
// "off" included, it returns false and leaves *provider as it was.
bool FrameGeneration::ParseProvider(std::string_view text, Provider* provider) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.empty() || lower == "auto") {
    *provider = kAuto;
  } else if (lower == "nvidia" || lower == "dlssg" || lower == "dlss") {
    *provider = kNvidia;
  } else if (lower == "amd" || lower == "fsr3" || lower == "fsr") {
    *provider = kAmd;
  } else {
    return false;
  }
  return true;
}

// kSurfaceUnknown makes GenerateAmd refuse the picture. The sRGB and RGBA16_FLOAT formats that
// VulkanFormat knows end there, so such a picture can only go through the NVIDIA path.
uint32_t FrameGeneration::SurfaceFormat(gfx::TextureFormat format) {
  switch (format) {
    case gfx::TEX_FORMAT_RGBA8_UNORM:
      return ffx::kSurfaceR8G8B8A8Unorm;
    case gfx::TEX_FORMAT_RG16_FLOAT:
      return ffx::kSurfaceR16G16Float;
    case gfx::TEX_FORMAT_R32_FLOAT:
      return ffx::kSurfaceR32Float;
    case gfx::TEX_FORMAT_BGRA8_UNORM:
      return ffx::kSurfaceB8G8R8A8Unorm;
    default:
      return ffx::kSurfaceUnknown;
  }
}

// 0 marks a format without a mapping, which GenerateNvidia refuses. The UNORM and sRGB variants
// have different values, 37 and 43 for RGBA8, so a change between them also makes GenerateNvidia
// build a new feature.
uint32_t FrameGeneration::VulkanFormat(gfx::TextureFormat format) {
  switch (format) {
    case gfx::TEX_FORMAT_RGBA16_FLOAT:
      return 97;
    case gfx::TEX_FORMAT_RGBA8_UNORM:
      return 37;
    case gfx::TEX_FORMAT_RGBA8_UNORM_SRGB:
      return 43;
    case gfx::TEX_FORMAT_RG16_FLOAT:
      return 83;
    case gfx::TEX_FORMAT_R32_FLOAT:
      return 100;
    case gfx::TEX_FORMAT_BGRA8_UNORM:
      return 44;
    case gfx::TEX_FORMAT_BGRA8_UNORM_SRGB:
      return 50;
    default:
      return 0;
  }
}

const char* FrameGeneration::ProviderName() const {
  return active_ == kNvidia ? "NVIDIA DLSS-G" : active_ == kAmd ? "AMD FSR 3.1" : "off";
}

// Clears state that outlives an instance: the kept prepare time and the two logged flags. The
// message count and the resolved Vulkan functions stay.
void FrameGeneration::ResetProcessStateForTesting() {
  PrepareTimeNs() = 0;
  PrepareFailureLogged() = false;
  DispatchFailureLogged() = false;
}

// Only kAuto tries a second provider; a named one that fails leaves active_ off. The request is
// kept because a later NVIDIA failure consults it to decide whether AMD may take over.
bool FrameGeneration::Load(gfx::RenderDevice* render_device, Provider provider) {
  device_ = render_device;
  requested_ = provider;
  active_ = kOff;
  creation_logged_ = false;
  switch (provider) {
    case kOff:
      return false;
    case kAmd:
      if (LoadAmd()) active_ = kAmd;
      break;
    case kNvidia:
      if (LoadNvidia()) active_ = kNvidia;
      break;
    case kAuto:
      if (LoadNvidia()) {
        active_ = kNvidia;
      } else {
        rex::LogInfo(rex::CoreLogCategory(),
                     "[dudovu_z_orovorad] frame generation: falling back to AMD FidelityFX "
                     "(provider=auto, D142)");
        if (LoadAmd()) active_ = kAmd;
      }
      break;
  }
  return active_ != kOff;
}

bool FrameGeneration::LoadAmd() {
  if (ffx_.library) return true;
  return fidelityfx::LoadRuntime("frame generation", true, &ffx_);
}

void FrameGeneration::Message(uint32_t type, const wchar_t* text) {
  fidelityfx::LogMessage(MessageCount(), "frame generation", type, text);
}

bool FrameGeneration::CreateContext(uint32_t picture_width, uint32_t picture_height,
                                    uint32_t view_width, uint32_t view_height,
                                    uint32_t backbuffer_format) {
  if (!device_) return false;
  ffx::FrameGenerationContext description;
  description.flags = 0;
  description.display_width = picture_width;
  description.display_height = picture_height;
  description.max_render_width = view_width;
  description.max_render_height = view_height;
  description.backbuffer_format = backbuffer_format;
  if (!fidelityfx::CreateContext(ffx_, "frame generation", device_, &description.header,
                                 &ffx_context_)) {
    return false;
  }
  // Kept only after success. Prepare compares them with the next frame's inputs, so after a failed
  // attempt the missing context or the differing values make it try again.
  picture_width_ = picture_width;
  picture_height_ = picture_height;
  view_width_ = view_width;
  view_height_ = view_height;
  context_format_ = backbuffer_format;
  // The message callback is configured on the context, so each new context has to be given it
  // again.
  ffx::ConfigureDebug debug;
  debug.message = &FrameGeneration::Message;
  debug.debug_level = 2;
  ffx_.configure(&ffx_context_, &debug.header);
  if (!creation_logged_) {
    creation_logged_ = true;
    ffx::QueryVersion version;
    ffx_.query(&ffx_context_, &version.header);
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] frame generation: AMD's {} frame interpolation, the view "
                 "{}x{}, the picture {}x{} (D123)",
                 version.version_name ? version.version_name : "?", view_width, view_height,
                 picture_width, picture_height);
  }
  return true;
}

// Hands over the frame's depth and motion before Generate. prepared_ is cleared first, so a return
// on missing inputs, a failed context or a failed dispatch makes Generate count the frame as one
// without a generated picture.
void FrameGeneration::Prepare(gfx::DeviceContext* context, const Inputs& in, uint32_t width,
                              uint32_t height) {
  prepared_ = false;
  if (!context || !in.depth || !in.motion || width == 0 || height == 0) return;
  if (active_ == kNvidia) {
    // NVIDIA runs no pass here; the inputs wait for GenerateNvidia in the same frame, and EndFrame
    // clears them. After a failure nothing is kept until EndFrame has dealt with it.
    if (!dlssg_failed_) {
      nvidia_inputs_ = in;
      prepared_ = true;
      reset_requested_ = in.reset != 0;
    }
    return;
  }
  if (active_ != kAmd || !ffx_.library) return;
  bool reset = in.reset != 0;
  const gfx::TextureDesc& depth = in.depth->GetDesc();
  // A context serves fixed sizes and one format. GenerateAmd sets next_format_ when it refuses a
  // picture for its format, so the context made here fits the next picture of that kind.
  if (!ffx_context_ || picture_width_ != width || picture_height_ != height ||
      view_width_ != depth.width || view_height_ != depth.height ||
      context_format_ != next_format_) {
    if (!CreateContext(width, height, depth.width, depth.height, next_format_)) return;
    // The new context has no earlier picture, so its first dispatch has to be a reset.
    history_valid_ = false;
    reset = true;
  }
  Transition(context, {in.depth, in.motion}, nullptr);
  const VkCommandBuffer command_buffer = context->GetVkCommandBuffer();
  if (command_buffer == VK_NULL_HANDLE) return;
  // The times are in nanoseconds and the runtime gets milliseconds: 33,000,000 apart gives 33.0,
  // while a two-second pause is cut to 100 and a zero gap raised to 1. The very first pass assumes
  // 16.7.
  const int64_t now = clock();
  int64_t& kept = PrepareTimeNs();
  float delta = kept == 0 ? 16.7f : static_cast<float>(now - kept) / 1e6f;
  kept = now;
  delta = std::clamp(delta, 1.0f, 100.0f);

  ffx::FrameGenerationPrepare d;
  // The same id goes into the configure and dispatch calls of GenerateAmd, which ties the prepared
  // inputs to that picture; EndFrame raises it afterwards.
  d.frame_id = frame_id_;
  d.flags = 0;
  d.command_list = reinterpret_cast<void*>(command_buffer);
  d.render_size[0] = depth.width;
  d.render_size[1] = depth.height;
  d.jitter_offset[0] = in.jitter_x;
  d.jitter_offset[1] = in.jitter_y;
  d.motion_vector_scale[0] = d.motion_vector_scale[1] = 1.0f;
  d.frame_time_delta = delta;
  // The reset is not given to this pass; it travels in reset_requested_ to the dispatch in
  // GenerateAmd.
  d.reset = false;
  d.camera_near = in.near_plane;
  d.camera_far = in.far_plane;
  d.camera_fov_vertical = in.fov;
  d.view_space_to_meters = 1.0f;
  d.depth = MakeResource(in.depth, ffx::kStateComputeRead, false);
  d.motion_vectors = MakeResource(in.motion, ffx::kStateComputeRead, false);
  const ffx::ReturnCode result = ffx_.dispatch(&ffx_context_, &d.header);
  // The runtime recorded its own commands into Diligent's command buffer, so Diligent has to
  // forget the pipeline and bindings it believes are set.
  context->InvalidateState();
  if (!Dispatched(result, PrepareFailureLogged(), "prepare pass")) return;
  prepared_ = true;
  reset_requested_ = reset;
}

bool FrameGeneration::EnsureGeneratedFrame(uint32_t width, uint32_t height,
                                           gfx::TextureFormat format) {
  if (generated_ && generated_->GetDesc().width == width &&
      generated_->GetDesc().height == height && generated_->GetDesc().format == format) {
    return true;
  }
  // The view belongs to the texture, so it is cleared with it; if the creation below fails, no
  // pointer into the released texture remains.
  generated_.reset();
  generated_view = nullptr;
  if (!device_) return false;
  gfx::TextureDesc d;
  d.name = "DudovuZOrovorad generated frame";
  d.type = gfx::RESOURCE_DIM_TEX_2D;
  d.width = width;
  d.height = height;
  d.format = format;
  d.bind_flags =
      static_cast<gfx::BindFlags>(gfx::BIND_SHADER_RESOURCE | gfx::BIND_UNORDERED_ACCESS);
  d.usage = gfx::USAGE_DEFAULT;
  generated_ = device_->CreateTexture(d);
  if (generated_) generated_view = generated_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
  return generated_ != nullptr;
}

// Breaks the history as well as counting the frame: the provider did not take in this picture, so
// interpolating across the gap would use the wrong neighbour. The next dispatch is therefore a
// reset.
bool FrameGeneration::FailFrame() {
  history_valid_ = false;
  ++frames_without;
  return false;
}

bool FrameGeneration::Generate(gfx::DeviceContext* context, gfx::Texture* picture,
                               gfx::Texture* hudless, const uint32_t* rect) {
  // The mark is used up by one Generate, so a second call without a new Prepare fails instead of
  // reusing old depth and motion.
  const bool prepared = prepared_;
  prepared_ = false;
  if (active_ == kNvidia) return GenerateNvidia(context, picture, hudless, rect, prepared);
  if (active_ != kAmd) return FailFrame();
  return GenerateAmd(context, picture, hudless, rect, prepared);
}

bool FrameGeneration::GenerateAmd(gfx::DeviceContext* context, gfx::Texture* picture,
                                  gfx::Texture* hudless, const uint32_t* rect, bool prepared) {
  if (!ffx_context_ || !picture || !context || !prepared) return FailFrame();
  const gfx::TextureDesc& p = picture->GetDesc();
  if (p.width != picture_width_ || p.height != picture_height_) return FailFrame();
  // The context was made for one back-buffer format; a picture in another one (lavapipe's X11
  // surfaces offer only BGRA8) is not handed to the runtime: the next Prepare makes a context
  // for it, and a format the runtime does not take at all fails every frame.
  const uint32_t format = SurfaceFormat(p.format);
  if (format == ffx::kSurfaceUnknown) return FailFrame();
  if (format != context_format_) {
    next_format_ = format;
    return FailFrame();
  }
  if (!EnsureGeneratedFrame(p.width, p.height, p.format)) return FailFrame();
  ffx::Rect area{static_cast<int32_t>(rect[0]), static_cast<int32_t>(rect[1]),
                 static_cast<int32_t>(rect[2]), static_cast<int32_t>(rect[3])};

  // Sets up this frame before its dispatch. The area and the frame id are the same in both calls;
  // without a hudless picture that field keeps its default.
  ffx::FrameGenerationConfigure configure;
  configure.frame_generation_enabled = true;
  configure.allow_async_workloads = false;
  if (hudless) configure.hudless_color = MakeResource(hudless, ffx::kStateComputeRead, false);
  configure.flags = 8;
  configure.only_present_generated = false;
  configure.generation_rect = area;
  configure.frame_id = frame_id_;
  ffx_.configure(&ffx_context_, &configure.header);

  // Diligent's barriers have to be recorded before the command buffer is handed to the runtime,
  // because the states named in MakeResource must hold by then.
  Transition(context, {picture, hudless}, generated_.get());
  const VkCommandBuffer command_buffer = context->GetVkCommandBuffer();
  if (command_buffer == VK_NULL_HANDLE) return false;
  // A reset is due after a failed frame, for a new context, or when the caller asked for one in
  // Prepare.
  const bool reset = !history_valid_ || reset_requested_;
  ffx::FrameGenerationDispatch d;
  d.command_list = reinterpret_cast<void*>(command_buffer);
  d.present_color = MakeResource(picture, ffx::kStateComputeRead, false);
  d.outputs[0] = MakeResource(generated_.get(), ffx::kStateUnorderedAccess, true);
  d.generated_frames = 1;
  d.reset = reset;
  d.backbuffer_transfer_function = 0;
  d.min_max_luminance[0] = 0.0f;
  d.min_max_luminance[1] = 1.0f;
  d.generation_rect = area;
  d.frame_id = frame_id_;
  const ffx::ReturnCode result = ffx_.dispatch(&ffx_context_, &d.header);
  context->InvalidateState();
  if (!Dispatched(result, DispatchFailureLogged(), "dispatch")) return FailFrame();
  history_valid_ = true;
  // A reset dispatch only supplies the first picture of a new history, so nothing is shown for it.
  // After a new context the first frame gives false and frames_without + 1; the second, with
  // history and no reset, gives true and frames_generated + 1.
  if (reset) {
    ++frames_without;
    return false;
  }
  ++frames_generated;
  return true;
}

void FrameGeneration::ResetNvidiaInputs() { nvidia_inputs_ = Inputs{}; }

void FrameGeneration::EndFrame() {
  ++frame_id_;
  prepared_ = false;
  ResetNvidiaInputs();
  // The change of provider waits until here, so that Prepare and Generate see one provider for the
  // whole frame. The flag is cleared first, because it would otherwise trigger the fallback again
  // at the end of the next frame.
  if (dlssg_failed_) {
    dlssg_failed_ = false;
    FallbackAfterNvidiaFailure();
  }
}

// --- NVIDIA DLSS-G ---

bool FrameGeneration::LoadNvidia() {
  // The allocated parameter block is also the mark that loading succeeded, so a second call ends
  // here.
  if (ngx_parameters_) return true;
  if (!device_) return false;
  ngx::Kit& kit = ngx::CurrentKit();
  ngx::Parameter* capabilities = nullptr;
  uint32_t result = kit.GetCapabilityParameters(&capabilities);
  // If NGX answers without an init, it has already been started elsewhere in the process and this
  // instance leaves its shutdown alone. Otherwise it starts NGX itself, with the executable's
  // folder as a search path, and asks once more.
  if (ngx::Failed(result) || !capabilities) {
    ngx::FeatureCommonInfo common;
    const std::filesystem::path folder = ffx::ExecutableFolder();
    if (!folder.empty()) common.paths.push_back(folder.wstring());
    result = kit.InitWithProjectId(ngx::kProjectId, ngx::kEngineTypeCustom, "0", L".",
                                   reinterpret_cast<void*>(device_->GetVkInstance()),
                                   reinterpret_cast<void*>(device_->GetVkPhysicalDevice()),
                                   reinterpret_cast<void*>(device_->GetVkDevice()), &common,
                                   ngx::kApiVersion);
    if (ngx::Failed(result)) {
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] frame generation: NVIDIA NGX Vulkan init failed ({}: "
                   "0x{:08X})",
                   ngx::ResultText(result), result);
      return false;
    }
    // Set straight after the init, so that each later failure can call ReleaseNvidia and have NGX
    // shut down again.
    ngx_initialised_here_ = true;
    capabilities = nullptr;
    result = kit.GetCapabilityParameters(&capabilities);
    if (ngx::Failed(result) || !capabilities) {
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] frame generation: NVIDIA NGX GetCapabilityParameters "
                   "failed ({}: 0x{:08X})",
                   ngx::ResultText(result), result);
      ReleaseNvidia();
      return false;
    }
  }
  // The start values describe an unavailable feature, so a query that writes nothing leads to the
  // refusal below.
  int32_t available = 0, init_result = static_cast<int32_t>(ngx::kResultFail), needs_driver = 0;
  uint32_t major = 0, minor = 0;
  capabilities->GetInt("FrameGeneration.Available", &available);
  capabilities->GetInt("FrameGeneration.FeatureInitResult", &init_result);
  capabilities->GetInt("FrameGeneration.NeedsUpdatedDriver", &needs_driver);
  capabilities->GetUnsigned("FrameGeneration.MinDriverVersionMajor", &major);
  capabilities->GetUnsigned("FrameGeneration.MinDriverVersionMinor", &minor);
  kit.DestroyParameters(capabilities);
  if (available == 0) {
    const auto code = static_cast<uint32_t>(init_result);
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] frame generation: NVIDIA DLSS-G is not available on this "
                 "GPU/driver (FrameGeneration.Available=0, FeatureInitResult={} [0x{:08X}], "
                 "needsUpdatedDriver={}, minDriver={}.{})",
                 ngx::ResultText(code), code, needs_driver, major, minor);
    ReleaseNvidia();
    return false;
  }
  ngx::Parameter* parameters = nullptr;
  result = kit.AllocateParameters(&parameters);
  if (ngx::Failed(result) || !parameters) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] frame generation: NVIDIA NGX AllocateParameters failed "
                 "({}: 0x{:08X})",
                 ngx::ResultText(result), result);
    ReleaseNvidia();
    return false;
  }
  ngx_parameters_ = parameters;
  return true;
}

// Returns true with the command buffer open for recording. An open one is used as it is, a closed
// one is reset and begun, and with any object missing the whole set is made anew.
bool FrameGeneration::EnsureCommandBuffer(gfx::DeviceContext* context) {
  if (!device_ || !context) return false;
  const VkDevice device = device_->GetVkDevice();
  if (device == VK_NULL_HANDLE || !LoadVulkanCommandFunctions(device)) return false;
  CommandFunctions& f = Commands();
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (command_pool_ && command_buffer_ && fence_) {
    if (recording_) return true;
    if (f.reset(command_buffer_, 0) != VK_SUCCESS) return false;
    if (f.begin(command_buffer_, &begin) != VK_SUCCESS) return false;
    recording_ = true;
    return true;
  }
  ReleaseCommandObjects();
  gfx::CommandQueue* queue = context->LockCommandQueue();
  // Vulkan lets a command buffer go only to queues of its pool's family, so the pool takes the
  // family of Diligent's queue.
  const uint32_t family = queue ? queue->GetQueueFamilyIndex() : 0;
  context->UnlockCommandQueue();
  if (!queue) return false;
  VkCommandPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool.flags =
      VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = family;
  bool ok = f.create_pool(device, &pool, nullptr, &command_pool_) == VK_SUCCESS;
  if (ok) {
    VkCommandBufferAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocate.commandPool = command_pool_;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    ok = f.allocate(device, &allocate, &command_buffer_) == VK_SUCCESS;
  }
  if (ok) {
    VkFenceCreateInfo fence{};
    fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    ok = f.create_fence(device, &fence, nullptr, &fence_) == VK_SUCCESS;
  }
  if (ok) ok = f.begin(command_buffer_, &begin) == VK_SUCCESS;
  if (!ok) {
    ReleaseCommandObjects();
    return false;
  }
  recording_ = true;
  return true;
}

// Does not wait for the GPU: a caller whose buffer may have been submitted has to idle the device
// first, as ReleaseFeature does. The handles are cleared even when there is no device to destroy
// them with.
void FrameGeneration::ReleaseCommandObjects() {
  const CommandFunctions& f = Commands();
  const VkDevice device = device_ ? device_->GetVkDevice() : VK_NULL_HANDLE;
  if (device != VK_NULL_HANDLE && f.loaded) {
    if (command_buffer_ && command_pool_) f.free(device, command_pool_, 1, &command_buffer_);
    if (command_pool_) f.destroy_pool(device, command_pool_, nullptr);
    if (fence_) f.destroy_fence(device, fence_, nullptr);
  }
  command_pool_ = VK_NULL_HANDLE;
  command_buffer_ = VK_NULL_HANDLE;
  fence_ = VK_NULL_HANDLE;
  recording_ = false;
}

bool FrameGeneration::CreateNvidiaFeature(gfx::DeviceContext* context, uint32_t picture_width,
                                          uint32_t picture_height, uint32_t view_width,
                                          uint32_t view_height, uint32_t format) {
  ngx::Kit& kit = ngx::CurrentKit();
  // Sends off what Diligent has recorded so far, so that the idle wait in ReleaseFeature covers it
  // before the old objects are destroyed.
  if (context && (dlssg_feature_ || command_pool_ || fence_)) context->Flush();
  ReleaseFeature();
  if (!context || !ngx_parameters_ || !EnsureCommandBuffer(context)) return false;
  gfx::CommandQueue* queue = context->LockCommandQueue();
  const VkQueue vk_queue = queue ? queue->GetVkQueue() : VK_NULL_HANDLE;
  context->UnlockCommandQueue();
  if (vk_queue == VK_NULL_HANDLE) {
    ReleaseCommandObjects();
    return false;
  }
  ngx::Parameter& p = *ngx_parameters_;
  p.SetUnsigned("DLSSG.InternalWidth", view_width);
  p.SetUnsigned("DLSSG.InternalHeight", view_height);
  p.SetUnsigned("DLSSG.DynamicResolution", 0);
  // The raw handles go in as pointer values. IsRecording is 1 because EnsureCommandBuffer has
  // already begun the buffer.
  p.SetPointer("DLSSG.CmdQueue", reinterpret_cast<void*>(vk_queue));
  p.SetPointer("DLSSG.CmdAlloc", reinterpret_cast<void*>(command_pool_));
  p.SetPointer("DLSSG.FenceEvent", reinterpret_cast<void*>(fence_));
  p.SetUnsigned("DLSSG.IsRecording", 1);
  p.SetUnsigned("CreationNodeMask", 1);
  p.SetUnsigned("VisibilityNodeMask", 1);
  p.SetUnsigned("Width", picture_width);
  p.SetUnsigned("Height", picture_height);
  p.SetUnsigned("DLSSG.BackbufferFormat", format);
  ngx::Handle* handle = nullptr;
  const uint32_t result = kit.CreateFeature(reinterpret_cast<void*>(command_buffer_),
                                            ngx::kFeatureFrameGeneration, ngx_parameters_, &handle);
  if (ngx::Failed(result) || !handle) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] frame generation: NVIDIA DLSS-G feature creation failed for "
                 "{}x{} -> {}x{} ({}: 0x{:08X})",
                 view_width, view_height, picture_width, picture_height, ngx::ResultText(result),
                 result);
    if (device_) device_->IdleGPU();
    ReleaseCommandObjects();
    return false;
  }
  dlssg_feature_ = handle;
  // The sizes and format the feature was made for; GenerateNvidia compares them with each picture
  // and depth.
  backbuffer_format_ = format;
  picture_width_ = picture_width;
  picture_height_ = picture_height;
  view_width_ = view_width;
  view_height_ = view_height;
  if (!creation_logged_) {
    creation_logged_ = true;
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] frame generation: NVIDIA DLSS-G frame interpolation, the "
                 "view {}x{}, the picture {}x{} (D142)",
                 view_width, view_height, picture_width, picture_height);
  }
  return true;
}

bool FrameGeneration::GenerateNvidia(gfx::DeviceContext* context, gfx::Texture* picture,
                                     gfx::Texture* hudless, const uint32_t* rect, bool prepared) {
  gfx::Texture* depth = nvidia_inputs_.depth;
  gfx::Texture* motion = nvidia_inputs_.motion;
  if (dlssg_failed_ || !ngx_parameters_ || !picture || !context || !prepared || !depth || !motion) {
    return FailFrame();
  }
  const gfx::TextureDesc& p = picture->GetDesc();
  const uint32_t format = VulkanFormat(p.format);
  if (format == 0) return FailFrame();
  const gfx::TextureDesc& dd = depth->GetDesc();
  if (!dlssg_feature_ || picture_width_ != p.width || picture_height_ != p.height ||
      view_width_ != dd.width || view_height_ != dd.height || backbuffer_format_ != format) {
    if (!CreateNvidiaFeature(context, p.width, p.height, dd.width, dd.height, format)) {
      // The rest of the frame is refused and EndFrame changes the provider; the plain FailFrame
      // returns above leave NVIDIA active for the next frame.
      dlssg_failed_ = true;
      return FailFrame();
    }
    reset_requested_ = true;
    history_valid_ = false;
  }
  // After CreateNvidiaFeature recording_ is still true, so the same buffer is used on with the
  // creation commands in it; in later frames this call may have to begin it again.
  if (!EnsureGeneratedFrame(p.width, p.height, p.format) || !EnsureCommandBuffer(context)) {
    return FailFrame();
  }
  gfx::StateTransitionDesc barriers[5];
  uint32_t n = 0;
  for (gfx::Texture* t : {picture, depth, motion, hudless}) {
    if (!t) continue;
    barriers[n].resource = t;
    barriers[n].new_state = gfx::RESOURCE_STATE_SHADER_RESOURCE;
    barriers[n++].update_resource_state = true;
  }
  barriers[n].resource = generated_.get();
  barriers[n].new_state = gfx::RESOURCE_STATE_UNORDERED_ACCESS;
  barriers[n++].update_resource_state = true;
  context->TransitionResourceStates(n, barriers);
  (void)context->GetVkCommandBuffer();
  // NGX records into a separate command buffer, so Diligent's own draws and transitions have to
  // reach the queue first, or the evaluation would run ahead of them.
  context->Flush();

  // The parameters receive the addresses of these local records, so they have to live until
  // EvaluateFeature returns.
  ngx::VulkanResource back = NgxResource(picture, false);
  ngx::VulkanResource mvecs = NgxResource(motion, false);
  ngx::VulkanResource depth_record = NgxResource(depth, false);
  ngx::VulkanResource hudless_record = NgxResource(hudless, false);
  ngx::VulkanResource output = NgxResource(generated_.get(), true);
  const bool reset = !history_valid_ || reset_requested_;
  // The picture rectangle clamped into the picture.
  const int32_t W = static_cast<int32_t>(p.width), H = static_cast<int32_t>(p.height);
  // With a picture of 1280x720, rect {100, 0, 1300, 0} gives bx 100, bw min(1300, 1180) = 1180, by
  // 0 and bh 720: a width or height of 0 means the rest of the picture.
  const int32_t x = static_cast<int32_t>(rect[0]), y = static_cast<int32_t>(rect[1]);
  const int32_t w = static_cast<int32_t>(rect[2]), h = static_cast<int32_t>(rect[3]);
  const int32_t bx = x >= 1 ? std::min(x, W) : 0, by = y >= 1 ? std::min(y, H) : 0;
  const uint32_t bw = static_cast<uint32_t>(w >= 1 ? std::min(w, W - bx) : W - bx);
  const uint32_t bh = static_cast<uint32_t>(h >= 1 ? std::min(h, H - by) : H - by);

  // The queue stays locked through the evaluation, because NGX gets the raw VkQueue and Vulkan
  // requires access to a queue to be synchronised.
  gfx::CommandQueue* queue = context->LockCommandQueue();
  const VkQueue vk_queue = queue ? queue->GetVkQueue() : VK_NULL_HANDLE;
  ngx::Parameter& P = *ngx_parameters_;
  P.SetPointer("DLSSG.CmdQueue", reinterpret_cast<void*>(vk_queue));
  P.SetPointer("DLSSG.CmdAlloc", reinterpret_cast<void*>(command_pool_));
  P.SetPointer("DLSSG.FenceEvent", reinterpret_cast<void*>(fence_));
  P.SetUnsigned("DLSSG.IsRecording", 1);

  // Static storage keeps the pointer valid after the call. All five camera matrices are given as
  // zeros, as are the camera position and axes below.
  static float zero_matrix[16] = {};
  const gfx::TextureDesc& md = motion->GetDesc();
  auto u = [&P](const char* name, uint32_t v) { P.SetUnsigned(name, v); };
  auto f = [&P](const char* name, float v) { P.SetFloat(name, v); };
  auto ptr = [&P](const char* name, void* v) { P.SetPointer(name, v); };
  ptr("DLSSG.Backbuffer", &back);
  ptr("DLSSG.MVecs", &mvecs);
  ptr("DLSSG.Depth", &depth_record);
  ptr("DLSSG.HUDLess", hudless ? &hudless_record : nullptr);
  ptr("DLSSG.UI", nullptr);
  ptr("DLSSG.NoPostProcessingColor", nullptr);
  ptr("DLSSG.BidirectionalDistortionField", nullptr);
  ptr("DLSSG.OutputInterpolated", &output);
  ptr("DLSSG.OutputReal", nullptr);
  ptr("DLSSG.OutputDisableInterpolation", nullptr);
  u("DLSSG.MultiFrameCount", 1);
  u("DLSSG.MultiFrameIndex", 1);
  for (const char* m : {"DLSSG.CameraViewToClip", "DLSSG.ClipToCameraView", "DLSSG.ClipToLensClip",
                        "DLSSG.ClipToPrevClip", "DLSSG.PrevClipToClip"}) {
    ptr(m, zero_matrix);
  }
  f("DLSSG.JitterOffsetX", nvidia_inputs_.jitter_x);
  f("DLSSG.JitterOffsetY", nvidia_inputs_.jitter_y);
  // Scales motion by the size of its texture: at a width of 1280 the factor is 0.00078125, so a
  // vector of 1280 becomes 1. AMD's prepare pass uses a factor of 1 instead.
  f("DLSSG.MvecScaleX", md.width ? 1.0f / static_cast<float>(md.width) : 1.0f);
  f("DLSSG.MvecScaleY", md.height ? 1.0f / static_cast<float>(md.height) : 1.0f);
  for (const char* c :
       {"DLSSG.CameraPinholeOffsetX", "DLSSG.CameraPinholeOffsetY", "DLSSG.CameraPosX",
        "DLSSG.CameraPosY", "DLSSG.CameraPosZ", "DLSSG.CameraUpX", "DLSSG.CameraUpY",
        "DLSSG.CameraUpZ", "DLSSG.CameraRightX", "DLSSG.CameraRightY", "DLSSG.CameraRightZ",
        "DLSSG.CameraFwdX", "DLSSG.CameraFwdY", "DLSSG.CameraFwdZ"}) {
    f(c, 0.0f);
  }
  f("DLSSG.CameraNear", nvidia_inputs_.near_plane);
  f("DLSSG.CameraFar", nvidia_inputs_.far_plane);
  f("DLSSG.CameraFOV", nvidia_inputs_.fov);
  // Taken from the depth, so from the view and not the picture: 1280x720 gives about 1.7778, which
  // is also the value used for a height of 0.
  f("DLSSG.CameraAspectRatio",
    dd.height ? static_cast<float>(dd.width) / static_cast<float>(dd.height) : 1.7777778f);
  u("DLSSG.ColorBuffersHDR", 0);
  u("DLSSG.DepthInverted", 0);
  u("DLSSG.CameraMotionIncluded", 1);
  u("DLSSG.Reset", reset ? 1 : 0);
  u("DLSSG.AutomodeOverrideReset", 0);
  u("DLSSG.NotRenderingGameFrames", 0);
  u("DLSSG.OrthoProjection", 0);
  f("DLSSG.MvecInvalidValue", 0.0f);
  u("DLSSG.MvecDilated", 0);
  u("DLSSG.MenuDetectionEnabled", 0);
  u("DLSSG.MVecsSubrectBaseX", 0);
  u("DLSSG.MVecsSubrectBaseY", 0);
  u("DLSSG.MVecsSubrectWidth", md.width);
  u("DLSSG.MVecsSubrectHeight", md.height);
  u("DLSSG.DepthSubrectBaseX", 0);
  u("DLSSG.DepthSubrectBaseY", 0);
  u("DLSSG.DepthSubrectWidth", dd.width);
  u("DLSSG.DepthSubrectHeight", dd.height);
  u("DLSSG.HUDLessSubrectBaseX", hudless ? static_cast<uint32_t>(bx) : 0);
  u("DLSSG.HUDLessSubrectBaseY", hudless ? static_cast<uint32_t>(by) : 0);
  u("DLSSG.HUDLessSubrectWidth", hudless ? bw : 0);
  u("DLSSG.HUDLessSubrectHeight", hudless ? bh : 0);
  for (const char* r : {"DLSSG.UISubrectBaseX", "DLSSG.UISubrectBaseY", "DLSSG.UISubrectWidth",
                        "DLSSG.UISubrectHeight", "DLSSG.BidirectionalDistortionFieldSubrectBaseX",
                        "DLSSG.BidirectionalDistortionFieldSubrectBaseY",
                        "DLSSG.BidirectionalDistortionFieldSubrectWidth",
                        "DLSSG.BidirectionalDistortionFieldSubrectHeight",
                        "DLSSG.BidirectionalDistortionFieldLowPrecision.IsLowPrecision"}) {
    u(r, 0);
  }
  f("DLSSG.BidirectionalDistortionFieldLowPrecision.Bias", 0.0f);
  f("DLSSG.BidirectionalDistortionFieldLowPrecision.Scale", 0.0f);
  f("DLSSG.MinRelativeLinearDepthObjectSeparation", 40.0f);
  u("DLSSG.BackbufferSubrectBaseX", static_cast<uint32_t>(bx));
  u("DLSSG.BackbufferSubrectBaseY", static_cast<uint32_t>(by));
  u("DLSSG.BackbufferSubrectWidth", bw);
  u("DLSSG.BackbufferSubrectHeight", bh);
  const uint32_t result = ngx::CurrentKit().EvaluateFeature(
      reinterpret_cast<void*>(command_buffer_), dlssg_feature_, ngx_parameters_);
  // NGX may change IsRecording to tell whether the buffer is still open. When it reads 0, the next
  // EnsureCommandBuffer resets and begins the buffer; an unreadable value counts as still open.
  uint32_t still_recording = 1;
  if (ngx::Failed(P.GetUnsigned("DLSSG.IsRecording", &still_recording))) still_recording = 1;
  recording_ = still_recording != 0;
  if (queue) context->UnlockCommandQueue();

  if (ngx::Failed(result)) {
    if (!evaluate_failure_logged_) {
      evaluate_failure_logged_ = true;
      rex::LogError(rex::CoreLogCategory(),
                    "[dudovu_z_orovorad] frame generation: NVIDIA DLSS-G evaluate failed ({}: "
                    "0x{:08X})",
                    ngx::ResultText(result), result);
    }
    dlssg_failed_ = true;
    return FailFrame();
  }
  history_valid_ = true;
  if (reset) {
    ++frames_without;
    return false;
  }
  ++frames_generated;
  return true;
}

void FrameGeneration::ReleaseFeature() {
  // With nothing to release the sizes stay untouched: the AMD path uses the same fields, and
  // ReleaseNvidia also runs when AMD is active, as in the destructor.
  if (!dlssg_feature_ && !command_pool_ && !fence_) return;
  // Submitted work may still use the feature and the command objects, so the device is idled
  // before either goes.
  if (device_) device_->IdleGPU();
  if (dlssg_feature_) ngx::CurrentKit().ReleaseFeature(dlssg_feature_);
  dlssg_feature_ = nullptr;
  ReleaseCommandObjects();
  backbuffer_format_ = 0;
  picture_width_ = picture_height_ = view_width_ = view_height_ = 0;
}

// Undoes LoadNvidia in reverse: the feature, the parameters, then NGX itself, and that only if
// this instance started it. Each step is guarded, so it can follow a partial load, and a second
// call finds nothing left to do.
void FrameGeneration::ReleaseNvidia() {
  ngx::Kit& kit = ngx::CurrentKit();
  ReleaseFeature();
  if (ngx_parameters_) {
    kit.DestroyParameters(ngx_parameters_);
    ngx_parameters_ = nullptr;
  }
  if (ngx_initialised_here_) {
    kit.Shutdown1(device_ ? reinterpret_cast<void*>(device_->GetVkDevice()) : nullptr);
    ngx_initialised_here_ = false;
  }
}

// Returns whether AMD took over. The history starts anew, and the cleared log flag lets AMD's
// context announce itself; that context is made by the next Prepare.
bool FrameGeneration::FallbackAfterNvidiaFailure() {
  ReleaseNvidia();
  creation_logged_ = false;
  history_valid_ = false;
  if (requested_ == kAuto) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] frame generation: falling back to AMD FidelityFX after "
                 "NVIDIA DLSS-G failed (provider=auto, D142)");
    active_ = LoadAmd() ? kAmd : kOff;
    return active_ == kAmd;
  }
  // With NVIDIA named explicitly nothing replaces it, and later frames fail without work until
  // another Load.
  active_ = kOff;
  return false;
}

}  // namespace dudovu_z_orovorad
