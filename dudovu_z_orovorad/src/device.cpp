/*
 * Registers the renderer's four device options, probes the Vulkan loader, creates the device, and
 * ends each frame while limiting how many are in flight. Option values live in one shared object:
 * Create reads three of them once, while the present mode is read again at each Present. Create
 * runs the probe first, because device creation needs its extension lists, and settles pipeline
 * linking only after the new device reports what it enabled. From then on frames_submitted and
 * frame_fence carry the pacing: ending a frame raises the counter, queues a signal of that value
 * and waits on an older one. A lost device is remembered for good, and later frames return at
 * once.
 */
#include "dudovu_z_orovorad/src/device.h"

#include <vulkan/vulkan_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "dudovu_z_orovorad/src/renderer_options.h"
#include "platform/os/process_image.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/window.h"
#include "platform/vendor/ngx.h"

namespace dudovu_z_orovorad {

// --- Options ---

namespace {

struct DeviceOptions {
  std::mutex mutex;  // guards present_mode: the registry may set it while frames are presented
  std::string present_mode;
  std::atomic<bool> dynamic_rendering{true};
  std::atomic<bool> validate_spirv{false};
  // Read and written under the same mutex as present_mode, since a std::string cannot be read
  // while another thread assigns it. The two flags above are atomics and need no lock.
  std::string pipeline_library = "auto";
};

// A function-local static is built on first use. The registrars below are initialised before main,
// and their callbacks reach the options through here, so the order of static initialisation does
// not matter.
DeviceOptions& Options() {
  static DeviceOptions options;
  return options;
}

rex::cvar::FlagRegistrar g_present_mode_option(renderer::OptionEntry(
    "dudovu_z_orovorad_present_mode", rex::cvar::kTypeString,
    "How frames reach the screen (D106, D107): empty = MAILBOX (no tearing, no wait for the "
    "display), else IMMEDIATE (tearing); \"vsync\" = FIFO, each frame shown once, never torn; "
    "\"mailbox\" = MAILBOX, else FIFO; \"immediate\" = IMMEDIATE (tearing, or a variable refresh "
    "rate display following the game), else MAILBOX. FIFO where the driver offers none of them",
    [](std::string_view text) {
      // Any text is accepted. An unknown word is only noticed in ApplyPresentMode, which warns and
      // falls back to the default.
      SetPresentModeOption(text);
      return true;
    },
    [] { return PresentModeOption(); }, ""));

// A boolean device option over one of DeviceOptions' flags.
rex::cvar::FlagEntry BoolOption(const char* name, const char* help,
                                std::atomic<bool> DeviceOptions::*member,
                                const char* default_text) {
  // The lambda captures which member to use, not its address, and looks the object up at each
  // call. The explicit reference return type is needed: a deduced one would try to copy the
  // atomic, which does not compile. The default text repeats the member's initialiser in
  // DeviceOptions, so change both together.
  return renderer::BoolOptionEntry(
      name, help, [member]() -> std::atomic<bool>& { return Options().*member; }, default_text);
}

rex::cvar::FlagRegistrar g_dynamic_rendering_option(BoolOption(
    "dudovu_z_orovorad_dynamic_rendering",
    "Draw with Vulkan's dynamic rendering (VK_KHR_dynamic_rendering, core in 1.3) where the "
    "device has it, without render pass objects (D130): a pipeline names its targets' formats "
    "only, the first step to pipelines linked from parts. False: DiligentCore's render passes, as "
    "before. Read at startup",
    &DeviceOptions::dynamic_rendering, "true"));

rex::cvar::FlagRegistrar g_validate_spirv_option(BoolOption(
    "dudovu_z_orovorad_validate_spirv",
    "Debugging: every pipeline's shaders are checked by SPIRV-Tools before the driver compiles "
    "them, and one that is not valid fails its pipeline with the validator's message instead of "
    "reaching the driver. Several times the cost of the compilation, on the path of each new "
    "pipeline. Read at startup",
    &DeviceOptions::validate_spirv, "false"));

rex::cvar::FlagRegistrar g_pipeline_library_option =
    rex::cvar::FlagRegistrar(
        renderer::OptionEntry(
            "dudovu_z_orovorad_pipeline_library", rex::cvar::kTypeString,
            "Game pipelines linked from parts (Vulkan's graphics pipeline libraries, D132): a "
            "draw whose pipeline is new gets one linked from parts in microseconds, and the whole "
            "pipeline, compiled behind it, replaces it. auto = on an NVIDIA GPU (an AMD one lost "
            "its device with it in Grendlow Recompiled), on, off. Needs dynamic rendering (D130) "
            "and the resource signature (D131). Read at startup",
            [](std::string_view text) {
              // Only the stored text changes here. Create has already copied the value it used, so
              // setting this later has no effect on an existing device.
              DeviceOptions& o = Options();
              std::lock_guard lock(o.mutex);
              o.pipeline_library.assign(text);
              return true;
            },
            [] { return PipelineLibraryOption(); }, "auto"))
        .allowed({"auto", "on", "off"});

}  // namespace

std::string PresentModeOption() {
  DeviceOptions& o = Options();
  std::lock_guard lock(o.mutex);
  return o.present_mode;
}

void SetPresentModeOption(std::string_view text) {
  DeviceOptions& o = Options();
  std::lock_guard lock(o.mutex);
  o.present_mode.assign(text);
}

bool DynamicRenderingOption() {
  // Relaxed order is enough, as the flag stands alone and publishes no other data.
  return Options().dynamic_rendering.load(std::memory_order_relaxed);
}

bool ValidateSpirvOption() { return Options().validate_spirv.load(std::memory_order_relaxed); }

// Returns a copy, because a reference or view into the string could be invalidated by the setter
// as soon as the lock is released.
std::string PipelineLibraryOption() {
  DeviceOptions& o = Options();
  std::lock_guard lock(o.mutex);
  return o.pipeline_library;
}

// --- Probe ---

const char* VulkanLoaderName() {
#ifdef _WIN32
  return "vulkan-1.dll";
#else
  return "libvulkan.so.1";
#endif
}

namespace {

// Entry points taken straight from the loader's exports. They point into the library, so they are
// usable only while ProbeVulkan keeps it open.
struct ProbeFunctions {
  PFN_vkEnumerateInstanceExtensionProperties enumerate_instance_extensions = nullptr;
  PFN_vkCreateInstance create_instance = nullptr;
  PFN_vkDestroyInstance destroy_instance = nullptr;
  PFN_vkEnumeratePhysicalDevices enumerate_devices = nullptr;
  PFN_vkGetPhysicalDeviceProperties properties = nullptr;
  PFN_vkGetPhysicalDeviceProperties2 properties2 = nullptr;
  PFN_vkGetPhysicalDeviceFeatures2 features2 = nullptr;
  PFN_vkEnumerateDeviceExtensionProperties enumerate_device_extensions = nullptr;
};

// Writes the result even when the symbol is missing, so the pointer is then null and the return
// value false.
template <typename F>
bool Resolve(const larkmoor::os::DynamicLibrary& library, const char* name, F* into) {
  *into = reinterpret_cast<F>(library.Symbol(name));
  return *into != nullptr;
}

bool Has(const std::vector<VkExtensionProperties>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(),
                     [&](const VkExtensionProperties& e) { return name == e.extensionName; });
}

// Keeps the order of first appearance. Both NGX features may ask for the same extension, and it
// must be listed once.
void AppendOnce(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

larkmoor::vendor::ngx::FeatureDiscoveryInfo Discovery(uint32_t feature) {
  larkmoor::vendor::ngx::FeatureDiscoveryInfo info;
  info.feature = feature;
  info.project_id = larkmoor::vendor::ngx::kProjectId;
  info.engine_version = "0";
  info.application_data_path = L".";
  return info;
}

// The requirements of both features are merged into one instance list and one device list.
constexpr uint32_t kNgxFeatures[2] = {larkmoor::vendor::ngx::kFeatureFrameGeneration,
                                      larkmoor::vendor::ngx::kFeatureSuperSampling};

}  // namespace

// Creates a throwaway instance to ask questions that must be answered before the real device is
// made. `wanted` governs only the pipeline library check and the reason; NGX extensions are
// gathered either way. When it is false, the caller's reason comes back unchanged. Each early
// return leaves library_ok false and the extension lists empty.
DeviceProbe ProbeVulkan(const char* loader_name, bool wanted, bool automatic, std::string reason) {
  DeviceProbe probe;
  probe.reason = std::move(reason);
  std::unique_ptr<larkmoor::os::DynamicLibrary> library =
      larkmoor::os::DynamicLibrary::Open(loader_name);
  if (!library) {
    if (wanted) probe.reason = "no Vulkan loader";
    return probe;
  }
  ProbeFunctions f;
  // The single & is deliberate in effect: unlike &&, it evaluates every operand, so all pointers
  // are filled in or set to null whichever one is missing.
  const bool all =
      Resolve(*library, "vkEnumerateInstanceExtensionProperties",
              &f.enumerate_instance_extensions) &
      Resolve(*library, "vkCreateInstance", &f.create_instance) &
      Resolve(*library, "vkDestroyInstance", &f.destroy_instance) &
      Resolve(*library, "vkEnumeratePhysicalDevices", &f.enumerate_devices) &
      Resolve(*library, "vkGetPhysicalDeviceProperties", &f.properties) &
      Resolve(*library, "vkGetPhysicalDeviceProperties2", &f.properties2) &
      Resolve(*library, "vkGetPhysicalDeviceFeatures2", &f.features2) &
      Resolve(*library, "vkEnumerateDeviceExtensionProperties", &f.enumerate_device_extensions);
  if (!all) {
    if (wanted) probe.reason = "an old Vulkan loader";
    return probe;
  }
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = 0x403000;  // Vulkan 1.3.0
  VkInstanceCreateInfo create{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  create.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (f.create_instance(&create, nullptr, &instance) != VK_SUCCESS || !instance) {
    if (wanted) probe.reason = "no Vulkan 1.3 instance";
    return probe;
  }

  // The usual Vulkan pair of calls: the first gets the count, the second fills the array and
  // writes back how many entries it really wrote. The resize drops the unused tail if the list
  // shrank in between. The same pattern is used below for devices and their extensions.
  uint32_t count = 0;
  f.enumerate_instance_extensions(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> instance_extensions(count);
  f.enumerate_instance_extensions(nullptr, &count, instance_extensions.data());
  instance_extensions.resize(count);
  // Extensions named here are left out of the probe's result even when an NGX feature requires
  // them.
  static const char* const kManaged[] = {"VK_KHR_surface", "VK_KHR_win32_surface",
                                         "VK_KHR_get_physical_device_properties2",
                                         "VK_EXT_debug_utils", "VK_EXT_debug_report"};
  for (uint32_t feature : kNgxFeatures) {
    std::vector<std::string> required;
    const uint32_t result = larkmoor::vendor::ngx::VulkanGetFeatureInstanceExtensionRequirements(
        Discovery(feature), &required);
    // A failed query contributes nothing for this feature but does not stop the probe; the other
    // feature is still asked.
    if (larkmoor::vendor::ngx::Failed(result)) continue;
    for (const std::string& name : required) {
      if (std::find(std::begin(kManaged), std::end(kManaged), name) != std::end(kManaged)) {
        continue;
      }
      // An extension the loader does not offer is dropped, because requesting an unavailable one
      // makes vkCreateInstance fail.
      if (Has(instance_extensions, name)) AppendOnce(probe.ngx_instance_extensions, name);
    }
  }

  // Set ahead of the loop so that it stands if no GPU reaches the library check. With "auto" on a
  // machine that has only an AMD GPU, check_library stays false and the answer is "no NVIDIA GPU".
  if (wanted) probe.reason = automatic ? "no NVIDIA GPU" : "no GPU";
  count = 0;
  f.enumerate_devices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  f.enumerate_devices(instance, &count, devices.data());
  devices.resize(count);
  bool gathered = false;
  for (VkPhysicalDevice physical : devices) {
    VkPhysicalDeviceProperties props{};
    f.properties(physical, &props);
    // Only discrete GPUs count, unless there is just one device. A laptop with an integrated and a
    // discrete GPU has the integrated one skipped, while a machine with only an integrated GPU
    // still has it examined.
    if (props.deviceType != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU && devices.size() != 1) continue;
    // Two independent reasons to look at a GPU. 0x10DE is NVIDIA's PCI vendor ID: "auto" limits
    // the library check to it, "on" checks other vendors too. NGX extensions are gathered from the
    // first NVIDIA GPU that gets this far, even when libraries are not wanted.
    const bool check_library = wanted && (!automatic || props.vendorID == 0x10DE);
    const bool gather_ngx = props.vendorID == 0x10DE && !gathered;
    if (!check_library && !gather_ngx) continue;
    uint32_t n = 0;
    f.enumerate_device_extensions(physical, nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> extensions(n);
    f.enumerate_device_extensions(physical, nullptr, &n, extensions.data());
    extensions.resize(n);
    if (gather_ngx) {
      gathered = true;
      for (uint32_t feature : kNgxFeatures) {
        std::vector<std::string> required;
        const uint32_t result = larkmoor::vendor::ngx::VulkanGetFeatureDeviceExtensionRequirements(
            instance, physical, Discovery(feature), &required);
        if (larkmoor::vendor::ngx::Failed(result)) continue;
        for (const std::string& name : required) {
          if (Has(extensions, name)) AppendOnce(probe.ngx_device_extensions, name);
        }
      }
    }
    if (check_library) {
      // Vulkan packs a version as major << 22 | minor << 12 | patch, so 1.3.0 is 0x403000 and
      // 0x402FFF is the highest possible 1.2 patch. The device is checked separately because a 1.3
      // instance can still list GPUs with older drivers.
      if (props.apiVersion <= 0x402FFF) {
        probe.reason = "Vulkan 1.3 missing";
      } else if (!Has(extensions, "VK_EXT_graphics_pipeline_library") ||
                 !Has(extensions, "VK_KHR_pipeline_library")) {
        probe.reason = "the driver has no graphics pipeline libraries";
      } else {
        // The feature and property structures are chained only once the extension is known to be
        // present, since a driver without it would not fill them in. The braces set sType and zero
        // the rest, so an unanswered field reads as false.
        VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT gpl_features{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT};
        VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
        features.pNext = &gpl_features;
        f.features2(physical, &features);
        VkPhysicalDeviceGraphicsPipelineLibraryPropertiesEXT gpl_props{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_PROPERTIES_EXT};
        VkPhysicalDeviceProperties2 props2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        props2.pNext = &gpl_props;
        f.properties2(physical, &props2);
        // Both are required. A driver can support libraries without fast linking, and then linking
        // a new pipeline may take too long to do at the draw that needs it.
        if (gpl_features.graphicsPipelineLibrary && gpl_props.graphicsPipelineLibraryFastLinking) {
          probe.library_ok = true;
        } else {
          probe.reason = "the driver's graphics pipeline libraries have no fast linking";
        }
      }
    }
    // Stops once nothing is left to learn: NGX extensions are gathered and the library check has
    // succeeded or was not wanted. Without an NVIDIA GPU `gathered` stays false and the whole list
    // is visited. A later GPU may then overwrite the reason, but library_ok is not reset, so the
    // reason counts only while library_ok is false.
    if (gathered && (!wanted || probe.library_ok)) break;
  }
  // Nothing between the instance's creation and this point returns, so it is destroyed on every
  // path that made it. Keep it that way when adding checks, or destroy the instance before
  // returning. The library must still be open here.
  f.destroy_instance(instance, nullptr);
  return probe;
}

// --- Device ---

void OnDiligentMessage(gfx::DebugMessageSeverity severity, const char* message,
                       const char* function, const char*, int) {
  // Null pointers become empty strings, because formatting a null C string is not allowed.
  const char* text = message ? message : "";
  const char* where = function ? function : "";
  switch (severity) {
    case gfx::DEBUG_MESSAGE_SEVERITY_INFO:
      rex::LogInfo(rex::CoreLogCategory(), "[dudovu_z_orovorad] DiligentCore: {}", text);
      break;
    case gfx::DEBUG_MESSAGE_SEVERITY_WARNING:
      rex::LogWarn(rex::CoreLogCategory(), "[dudovu_z_orovorad] DiligentCore: {} ({})", text,
                   where);
      break;
    // Errors, fatal errors and any unknown severity are all logged as errors.
    default:
      rex::LogError(rex::CoreLogCategory(), "[dudovu_z_orovorad] DiligentCore: {} ({})", text,
                    where);
      break;
  }
}

Device::~Device() {
  // What was made from the device is released before render_device itself. These are shared
  // pointers, so an object held elsewhere lives on until its last holder lets go.
  present_mode.clear();
  frame_fence.reset();
  swap_chain.reset();
  context.reset();
  render_device.reset();
}

// Fills in the engine's settings, probes, creates the device and fence, then compares what was
// asked for with what was enabled, and creates the swap chain last. A false return can leave some
// members set, such as render_device when the swap chain failed; the destructor releases them.
bool Device::Create(rex::ui::Window* game_window, bool want_float16, uint32_t compile_threads) {
  window = game_window;
  using gfx::DEVICE_FEATURE_STATE_DISABLED;
  using gfx::DEVICE_FEATURE_STATE_ENABLED;
  using gfx::DEVICE_FEATURE_STATE_OPTIONAL;
  gfx::EngineCreateInfo info;
  info.engine_api_version = 256020;
  info.message_callback = &OnDiligentMessage;
  // ENABLED makes the feature a condition of device creation, while OPTIONAL takes it if the GPU
  // has it. What became of an optional one is known only after creation, which is why dynamic
  // rendering is read back below.
  info.features.independent_blend = DEVICE_FEATURE_STATE_ENABLED;
  info.features.wireframe_fill = DEVICE_FEATURE_STATE_OPTIONAL;
  info.features.occlusion_queries = DEVICE_FEATURE_STATE_OPTIONAL;
  info.features.duration_queries = DEVICE_FEATURE_STATE_OPTIONAL;
  info.features.depth_bias_clamp = DEVICE_FEATURE_STATE_OPTIONAL;
  info.features.depth_clamp = DEVICE_FEATURE_STATE_OPTIONAL;
  info.features.texture_compression_bc = DEVICE_FEATURE_STATE_OPTIONAL;
  info.features.native_fence = DEVICE_FEATURE_STATE_OPTIONAL;
  info.features.async_shader_compilation = DEVICE_FEATURE_STATE_OPTIONAL;
  info.features.shader_float16 =
      want_float16 ? DEVICE_FEATURE_STATE_OPTIONAL : DEVICE_FEATURE_STATE_DISABLED;
  const bool dynamic_option = DynamicRenderingOption();
  info.vulkan_features.dynamic_rendering =
      dynamic_option ? DEVICE_FEATURE_STATE_OPTIONAL : DEVICE_FEATURE_STATE_DISABLED;
  info.vulkan_features.host_image_copy = DEVICE_FEATURE_STATE_OPTIONAL;
  // Zero threads means the caller has no preference and gives 4.
  info.async_shader_compilation_threads = compile_threads ? compile_threads : 4;
  info.occlusion_query_pool_size = 4096;
  info.dynamic_heap_size = 256ull << 20;
  info.dynamic_heap_page_size = 1u << 20;
  info.enable_surface = window != nullptr;
  info.validate_spirv = ValidateSpirvOption();

  const std::string library_option = PipelineLibraryOption();
  // Linking from parts needs dynamic rendering, so turning that off also makes libraries unwanted,
  // and the reason names that cause. Any text other than "off" and "auto" acts as "on". The probe
  // runs in all cases because it also finds the NGX extensions.
  const bool wanted = library_option != "off" && dynamic_option;
  std::string reason = "dudovu_z_orovorad_pipeline_library off";
  if (library_option != "off" && !dynamic_option) reason = "dynamic rendering off (D130)";
  DeviceProbe probe =
      ProbeVulkan(probe_loader.c_str(), wanted, library_option == "auto", std::move(reason));

  info.instance_extensions = probe.ngx_instance_extensions;
  // info keeps a pointer to this local, so it must stay alive until CreateDeviceAndContext has
  // returned. Do not move it into the if block below.
  VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT gpl{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT};
  gpl.graphicsPipelineLibrary = VK_TRUE;
  if (probe.library_ok) {
    info.device_extensions = {"VK_KHR_pipeline_library", "VK_EXT_graphics_pipeline_library"};
    info.device_extension_features = &gpl;
  }
  // Added whether or not libraries are used, and without repeating a name already in the list.
  for (const std::string& name : probe.ngx_device_extensions) {
    AppendOnce(info.device_extensions, name);
  }
  if (!probe.ngx_instance_extensions.empty() || !probe.ngx_device_extensions.empty()) {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] NGX Vulkan extensions (D142): {} instance, {} device",
                 probe.ngx_instance_extensions.size(), probe.ngx_device_extensions.size());
  }
  // Runs after all other settings, so the hook sees the final values and can override any of them.
  if (configure) configure(&info);

  if (!gfx::CreateDeviceAndContext(info, &render_device, &context) || !render_device || !context) {
    rex::LogError(rex::CoreLogCategory(), "[dudovu_z_orovorad] could not create the Vulkan device");
    return false;
  }
  frame_fence = render_device->CreateFence({"DudovuZOrovorad frames"});
  if (!frame_fence) {
    rex::LogError(rex::CoreLogCategory(), "[dudovu_z_orovorad] could not create the frame fence");
    return false;
  }

  const gfx::RenderDeviceInfo& enabled = render_device->GetDeviceInfo();
  dynamic_rendering = enabled.dynamic_rendering;
  // Needs both answers: the probe's, and the real device's on dynamic rendering, which was only
  // optional.
  pipeline_library = dynamic_rendering && probe.library_ok;
  // On success the probe leaves its provisional reason in place. With "auto" and a capable NVIDIA
  // GPU that is still "no NVIDIA GPU", and the log line below would give it as the cause if it
  // were not replaced here.
  if (probe.library_ok && !dynamic_rendering) {
    probe.reason = "the device has no dynamic rendering (D130)";
  }
  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] game pipelines linked from parts (graphics pipeline "
               "libraries, D132): {}",
               pipeline_library ? std::string("on") : "off: " + probe.reason);
  rex::LogInfo(rex::CoreLogCategory(), "[dudovu_z_orovorad] drawing with {} (D130)",
               dynamic_rendering ? "dynamic rendering"
               : dynamic_option  ? "render passes: the device has no dynamic rendering"
                                 : "render passes (dudovu_z_orovorad_dynamic_rendering off)");

  const gfx::GraphicsAdapterInfo& adapter = render_device->GetAdapterInfo();
  // Vulkan requires at least 4096 in each dimension. A lower value, such as an unfilled 0, is not
  // taken and the field keeps its 16384.
  if (adapter.max_viewport_width > 4095) max_viewport_width = adapter.max_viewport_width;
  if (adapter.max_viewport_height > 4095) max_viewport_height = adapter.max_viewport_height;
  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] viewports up to {}x{} host pixels (D134)", max_viewport_width,
               max_viewport_height);

  gfx::SwapChainDesc desc;
  desc.color_format = gfx::TEX_FORMAT_RGBA8_UNORM;
  desc.buffer_count = 3;
  if (window) {
    swap_chain = gfx::CreateSwapChain(render_device.get(), context, desc, window->sdl_window());
    if (!swap_chain) {
      rex::LogError(rex::CoreLogCategory(),
                    "[dudovu_z_orovorad] could not create the swap chain on the game window");
      return false;
    }
  } else if (offscreen_width && offscreen_height) {
    desc.width = offscreen_width;
    desc.height = offscreen_height;
    swap_chain = gfx::CreateSwapChain(render_device.get(), context, desc, nullptr);
  }
  if (swap_chain) {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] Vulkan device on {}; swap chain {}x{}", adapter.description,
                 swap_chain->GetDesc().width, swap_chain->GetDesc().height);
  } else {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] Vulkan device on {}, without a window", adapter.description);
  }
  return true;
}

void Device::ApplyPresentMode() {
  // force_vsync overrides the option without changing it, so clearing it brings the option's value
  // back at the next Present.
  const std::string text = force_vsync ? std::string("vsync") : PresentModeOption();
  // Called at each Present, so unchanged text must cost little. The flag is needed for the first
  // call: present_mode starts empty, which is also a valid option value, and the comparison alone
  // would skip applying it. Unknown text is remembered too, so its warning appears once, not every
  // frame.
  if (present_mode_applied && text == present_mode) return;
  present_mode_applied = true;
  present_mode = text;
  // Listed in order of preference. The list stays empty for the default and for unknown text.
  std::vector<gfx::PresentMode> modes;
  const char* shown = "default (MAILBOX, else IMMEDIATE)";
  if (text == "vsync") {
    modes = {gfx::PRESENT_MODE_FIFO};
    shown = "vsync (FIFO)";
  } else if (text == "mailbox") {
    modes = {gfx::PRESENT_MODE_MAILBOX, gfx::PRESENT_MODE_FIFO};
    shown = "mailbox (MAILBOX, else FIFO)";
  } else if (text == "immediate") {
    modes = {gfx::PRESENT_MODE_IMMEDIATE, gfx::PRESENT_MODE_MAILBOX, gfx::PRESENT_MODE_FIFO};
    shown = "immediate (IMMEDIATE, else MAILBOX)";
  } else if (!text.empty()) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] dudovu_z_orovorad_present_mode \"{}\" is not one: the "
                 "default",
                 text);
  }
  if (swap_chain) swap_chain->SetPresentModes(std::move(modes));
  rex::LogInfo(rex::CoreLogCategory(), "[dudovu_z_orovorad] present mode: {}", shown);
}

bool Device::Lost() {
  // Once set, lost_ is not cleared, so the loss is logged once and the device is no longer asked.
  if (!lost_ && render_device && render_device->IsDeviceLost()) {
    lost_ = true;
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] the Vulkan device was lost: frames are no longer "
                  "submitted");
  }
  return lost_;
}

// Ends the frame and returns the milliseconds spent waiting for the GPU, 0.0 if there was no wait.
// Without a swap chain the work is only flushed.
double Device::Present() {
  ApplyPresentMode();
  if (Lost() || !context || !frame_fence) return 0.0;
  // With no image to show the frame still ends, so the frame fence and its limit go on.
  if (!BackBufferReady()) return FinishFrameWithoutPresent();
  ++frames_submitted;
  // The signal is queued before the submission so that it goes out with this frame's work. Queued
  // afterwards, it would wait for the next submission and the frame limit would lag.
  context->EnqueueSignal(frame_fence.get(), frames_submitted);
  const bool shown = swap_chain ? swap_chain->Present(0) : context->Flush();
  if (!shown && !lost_) {
    lost_ = true;
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] the Vulkan device was lost: frames are no longer "
                  "submitted");
  }
  return WaitForFramesInFlight();
}

double Device::FinishFrameWithoutPresent() {
  if (Lost() || !context || !frame_fence) return 0.0;
  // Counts and signals just as Present does, so the fence values keep rising by one per frame
  // whether or not the frame is shown.
  ++frames_submitted;
  context->EnqueueSignal(frame_fence.get(), frames_submitted);
  context->Flush();
  context->FinishFrame();
  render_device->ReleaseStaleResources(false);
  return WaitForFramesInFlight();
}

double Device::WaitForFramesInFlight() {
  // Allows two frames in flight. With 5 submitted the target is 3, so frames 4 and 5 may still be
  // running. At 2 the target would be 0, with nothing to wait for, and at 1 the unsigned
  // subtraction would wrap to a huge value.
  if (frames_submitted < 3 || !frame_fence || Lost()) return 0.0;
  const uint64_t target = frames_submitted - 2;
  if (frame_fence->GetCompletedValue() >= target) return 0.0;
  const auto start = std::chrono::steady_clock::now();
  frame_fence->Wait(target);
  // Called for its side effect: a loss during the wait is recorded and logged now.
  Lost();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Takes the size from client_size if set, else the window, else the swap chain itself, in which
// case nothing is resized. False means there is no usable size or no swap chain; a minimised
// window with a zero size leaves the swap chain as it was.
bool Device::ResizeSwapChainToWindow() {
  uint32_t width = 0, height = 0;
  bool ok = false;
  if (client_size) {
    ok = client_size(&width, &height);
  } else if (window) {
    width = window->GetActualPhysicalWidth();
    height = window->GetActualPhysicalHeight();
    ok = true;
  } else if (swap_chain) {
    width = swap_chain->GetDesc().width;
    height = swap_chain->GetDesc().height;
    ok = true;
  }
  if (!ok || width == 0 || height == 0 || !swap_chain) return false;
  if (swap_chain->GetDesc().width != width || swap_chain->GetDesc().height != height) {
    swap_chain->Resize(width, height);
  }
  return true;
}

bool Device::BackBufferReady() {
  if (!swap_chain || swap_chain->GetCurrentBackBuffer()) {
    without_image_ = false;
    return true;
  }
  // Only the first frame of a stretch gets in here, as without_image_ is set below and cleared
  // when an image returns. If images are missing in frames 10 to 20 and again from 30, frames 10
  // and 30 are logged.
  if (!without_image_ && without_image_logged_ < 32) {
    ++without_image_logged_;
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] the swap chain has no image to draw into ({}): frames are "
                 "not shown until it can be made again{}",
                 swap_chain->GetUnavailableReason(),
                 without_image_logged_ == 32 ? " (not logged again)" : "");
  }
  without_image_ = true;
  return false;
}

// Gathers the counters for diagnosis. Values whose object does not exist stay 0. They are read one
// after another, not as one snapshot, so the GPU may advance between them.
FrameFences Device::ReadFrameFences() {
  FrameFences fences;
  fences.presented = frames_submitted;
  if (frame_fence) fences.completed = frame_fence->GetCompletedValue();
  if (context) {
    gfx::CommandQueue* queue = context->LockCommandQueue();
    if (queue) {
      fences.queue_next = queue->GetNextFenceValue();
      fences.queue_completed = queue->GetCompletedFenceValue();
    }
    // Outside the null check on purpose in effect: the context was locked even if no queue came
    // back, so each lock is matched by an unlock.
    context->UnlockCommandQueue();
  }
  return fences;
}

PipelineLibraryCounts Device::PipelineLibraryStats() const {
  return render_device ? render_device->GetPipelineLibraryCounts() : PipelineLibraryCounts{};
}

std::string Device::DriverIdentity() const {
  if (!render_device) return {};
  const gfx::GraphicsAdapterInfo& a = render_device->GetAdapterInfo();
  char text[64];
  // Fixed-width, zero-padded hex keeps the text comparable: vendor 0x10DE gives "10de", and a UUID
  // byte of 5 gives "05". Even with three eight-digit numbers this is 27 characters, well within
  // the buffer.
  std::snprintf(text, sizeof(text), "%04x %04x %08x ", a.vendor_id, a.device_id, a.driver_version);
  std::string out = text;
  for (uint8_t byte : a.pipeline_cache_uuid) {
    std::snprintf(text, sizeof(text), "%02x", byte);
    out += text;
  }
  return out;
}

}  // namespace dudovu_z_orovorad
