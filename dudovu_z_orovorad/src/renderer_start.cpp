// The renderer's start: whether it draws, what it draws with and the settings the rest reads;
// then the present function, the frame-time queries and the pacing of presents by the guest's
// swaps, with the hooks the command processor calls.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "dudovu_z_orovorad/src/renderer_frame.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/graphics_system.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/window.h"
#include "sdk/src/graphics/register_file.h"

namespace dudovu_z_orovorad::renderer {

namespace {

// Members are destroyed from the last to the first, so the executor goes before the statics that
// own the targets its raw pointers refer to. The profile and the window in the settings are
// borrowed and must outlive their use here.
struct Running {
  Settings settings;
  std::unique_ptr<Statics> statics = std::make_unique<Statics>();
  std::unique_ptr<ExecutorState> executor = std::make_unique<ExecutorState>();
  std::function<std::unique_ptr<DrawPath>()> draw_path_factory;
};

// The running state lives to the end of the process; at exit it is destroyed, unless the
// render thread was left running in a record: then it is kept (deliberately never freed), as
// the thread may still use any of it.
class RunningHolder {
 public:
  ~RunningHolder() {
    // release() gives up ownership without deleting, so the unique_ptr's own destructor then finds
    // nothing to free.
    if (running_->statics && running_->statics->ring.left_running()) (void)running_.release();
  }
  // Dereferences the pointer, so it may not be called once the destructor has released it; State()
  // calls it a single time and keeps the reference.
  Running& get() { return *running_; }

 private:
  std::unique_ptr<Running> running_ = std::make_unique<Running>();
};

// Built on the first call, which the language makes thread-safe. That moment also fixes its place
// in the exit order, which the exit handler registered in StartWithDevice relies on.
Running& State() {
  static RunningHolder holder;
  // Stays valid when the holder keeps the state at exit.
  static Running& running = holder.get();
  return running;
}

// The steady clock does not run backwards, so an unsigned difference of two readings cannot wrap
// when the earlier one is subtracted. The origin is arbitrary: compare these times only with each
// other.
uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// One accepted antialiasing text that asks for an upscaler. Quality 0 is the mode at the render
// resolution for both providers, and 1 to 4 are the modes that draw the 3D view at a lower one.
struct UpscalerMode {
  const char* name;
  uint32_t quality;
  uint8_t provider;
};
constexpr UpscalerMode kUpscalerModes[] = {
    {"dlaa", 0, Upscaler::kDlss},
    {"dlss_quality", 1, Upscaler::kDlss},
    {"dlss_balanced", 2, Upscaler::kDlss},
    {"dlss_performance", 3, Upscaler::kDlss},
    {"dlss_ultra_performance", 4, Upscaler::kDlss},
    {"fsr_native", 0, Upscaler::kFsr3},
    {"fsr_quality", 1, Upscaler::kFsr3},
    {"fsr_balanced", 2, Upscaler::kFsr3},
    {"fsr_performance", 3, Upscaler::kFsr3},
    {"fsr_ultra_performance", 4, Upscaler::kFsr3},
};

// Undoes a start that got as far as taking the window and returns false, so that callers can write
// return Fail(...). The SDK's presenter goes back on the window, or none if there is no graphics
// system. Only use it before the targets and later objects are initialized, since it releases just
// the blitter and the device.
bool Fail(rex::system::IGraphicsSystem* graphics_system, rex::ui::Window* window,
          const char* reason) {
  Statics& s = Objects();
  // Emptied before the device is reset, because the blitter holds resources made by that device.
  s.blitter = Blitter{};
  s.device.reset();
  if (window) window->SetPresenter(graphics_system ? graphics_system->presenter() : nullptr);
  rex::LogError(rex::CoreLogCategory(), "[dudovu_z_orovorad] renderer: {}; the Xenos path draws",
                reason);
  return false;
}

// Relaxed is enough: the flag stands alone and no other data is published through it.
bool BoolOption(std::atomic<bool>& storage) { return storage.load(std::memory_order_relaxed); }

// The settings of the upscaler and the anti-aliasing pass; gives the working text the SMAA
// pass is then made from.
std::string ChooseAntialiasing(Settings& st, Statics& s, uint32_t game_w, uint32_t game_h) {
  // Works on a copy, because the text is replaced by "off" or "smaa" below while the option keeps
  // what the user asked for.
  std::string working = FLAGS_dudovu_z_orovorad_antialiasing_storage_();
  const UpscalerMode* mode = nullptr;
  for (const UpscalerMode& row : kUpscalerModes) {
    if (working == row.name) mode = &row;
  }
  // Other texts, such as "smaa", "fxaa" or an unknown word, pass through unchanged for
  // Antialiasing::ParseMode to judge, and the upscaler settings keep their false defaults.
  if (!mode) return working;
  const Profile& profile = *st.profile;
  // Rounds to the nearest pixel and never below 1. A scale of 1.3333 on a width of 1280 gives
  // 1706.6, plus 0.5 is 1707.1, so 1707.
  const uint32_t out_w = static_cast<uint32_t>(
      std::max(1.0, std::floor(st.render_scale[0] * static_cast<double>(game_w) + 0.5)));
  const uint32_t out_h = static_cast<uint32_t>(
      std::max(1.0, std::floor(st.render_scale[1] * static_cast<double>(game_h) + 0.5)));
  // Set ahead of Initialize so that the flag is in place while the upscaler is set up.
  // ChooseFrameGeneration takes it back if the provider does not load.
  s.upscaler.frame_generation = BoolOption(FLAGS_dudovu_z_orovorad_frame_generation_storage_());
  st.upscaler_on = s.upscaler.Initialize(s.device->render_device.get(), out_w, out_h, mode->quality,
                                         mode->provider);
  working = st.upscaler_on ? "off" : "smaa";
  st.object_motion = st.upscaler_on && BoolOption(FLAGS_dudovu_z_orovorad_object_motion_storage_());
  st.camera_vote = st.upscaler_on && BoolOption(FLAGS_dudovu_z_orovorad_camera_vote_storage_());
  const std::string mode_name = Upscaler::ModeName(mode->provider, mode->quality);
  if (st.upscaler_on) {
    const std::string views = FLAGS_dudovu_z_orovorad_views_storage_();
    // "auto" looks for the view in the draws and "hooks" does not; an empty or unknown text
    // follows the profile, so it looks in the draws unless the profile says its views come from
    // hooks.
    const bool asks_point = views == "auto" || (views != "hooks" && !profile.views_from_hooks);
    if (asks_point) {
      if (profile.upscale_resolve_caller != 0) {
        st.views_auto = true;
        // Finding the view from the draws brings the camera vote with it, even when the vote's own
        // option is false.
        st.camera_vote = true;
      } else {
        rex::LogWarn(rex::CoreLogCategory(),
                     "[dudovu_z_orovorad] {}: the game marks no views and its profile names no "
                     "upscale point (D119): SMAA instead",
                     mode_name);
        st.upscaler_on = false;
      }
    }
  }
  if (!st.upscaler_on) {
    // These three have meaning only beside a running upscaler. Clearing them here covers both ways
    // to lose it: a failed Initialize and a missing upscale point.
    st.object_motion = st.camera_vote = st.views_auto = false;
    working = "smaa";
  } else {
    working = "off";
  }
  const char* provider = Upscaler::ProviderName(mode->provider);
  std::string description;
  if (st.upscaler_on) {
    const Upscaler& u = s.upscaler;
    // Decided by the sizes the upscaler settled on and not by the mode's name: with equal sizes
    // the view stays at the render scale and no reduced targets are needed.
    if (u.input_width != u.output_width || u.input_height != u.output_height) {
      st.upscaling = true;
      // Host pixels of the upscaler's input per guest pixel, so the divisor is the game's size and
      // not the output's. With a 1280 wide game, an input of 960 gives 0.75, and an input of 1280
      // gives 1 even when the output is 1920 wide.
      st.upscale_input_scale[0] = static_cast<float>(u.input_width) / static_cast<float>(game_w);
      st.upscale_input_scale[1] = static_cast<float>(u.input_height) / static_cast<float>(game_h);
      s.targets.set_reduced_scale(st.upscale_input_scale[0], st.upscale_input_scale[1]);
      description = fmt::format(
          "{} (experimental, D53): the 3D view drawn at {}x{} (scale {:.3f}x{:.3f}), upscaled to "
          "{}x{} by {}",
          mode_name, u.input_width, u.input_height, st.upscale_input_scale[0],
          st.upscale_input_scale[1], u.output_width, u.output_height, provider);
    } else {
      description = mode->provider == Upscaler::kFsr3
                        ? "FSR 3.1 Native AA (AMD FSR 3.1 at the render resolution)"
                        : "DLAA (NVIDIA DLSS at the render resolution)";
    }
  } else {
    description = fmt::format("{} not available, SMAA instead", provider);
  }
  const char* motion = !st.upscaler_on    ? ""
                       : st.object_motion ? ", with the motion of objects that move on their own"
                                          : ", with the camera's motion only";
  const char* views = st.views_auto
                          ? "; the main 3D view and the camera's motion found from the draws "
                            "(D118, D119)"
                      : st.camera_vote ? "; the camera's motion from a vote of the main view's "
                                         "draws (D118)"
                                       : "";
  rex::LogInfo(rex::CoreLogCategory(), "[dudovu_z_orovorad] antialiasing: {}{}{}", description,
               motion, views);
  return working;
}

// Must run after ChooseAntialiasing, whose final upscaler_on decides whether there are motion
// vectors to work with. Each refusal leaves frame_generation_on false and lets the start go on.
void ChooseFrameGeneration(Settings& st, Statics& s) {
  if (!BoolOption(FLAGS_dudovu_z_orovorad_frame_generation_storage_())) return;
  const std::string text = FLAGS_dudovu_z_orovorad_frame_generation_provider_storage_();
  FrameGeneration::Provider requested = FrameGeneration::kAuto;
  // A misspelled provider costs only a warning; the load is still attempted.
  if (!FrameGeneration::ParseProvider(text, &requested)) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] unknown dudovu_z_orovorad_frame_generation_provider \"{}\", "
                 "using \"auto\" (valid: auto, nvidia/dlssg, amd/fsr3)",
                 text);
  }
  if (!st.upscaler_on) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] frame generation needs DLSS or FSR 3.1 on (their 3D view "
                 "and motion vectors): off");
    return;
  }
  if (s.frame_generation->Load(s.device->render_device.get(), requested)) {
    st.frame_generation_on = true;
    // Overrides the device's own choice, since the generated frame and the game's are to be shown
    // a refresh apart.
    s.device->force_vsync = true;
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] frame generation: {} (requested \"{}\"), a frame between "
                 "each two of the game's, with V-Sync (D123, D142)",
                 s.frame_generation->ProviderName(), text.empty() ? std::string("auto") : text);
  } else {
    s.upscaler.frame_generation = false;
  }
}

}  // namespace

const Settings& CurrentSettings() { return State().settings; }
Settings& SettingsForTesting() { return State().settings; }
// Never null in use, as ResetForTesting puts a new object in place at once. A reference taken
// before such a reset dangles after it, so do not keep one across it.
Statics& Objects() { return *State().statics; }
ExecutorState& Executor() { return *State().executor; }

// An empty function brings back the default DrawPath. The factory is not cleared by
// ResetForTesting, so it carries over to the next start.
void SetDrawPathFactory(std::function<std::unique_ptr<DrawPath>()> factory) {
  State().draw_path_factory = std::move(factory);
}

std::unique_ptr<DrawPath> MakeDrawPath() {
  if (State().draw_path_factory) return State().draw_path_factory();
  return std::make_unique<DrawPath>();
}

void LogWorkSummary() {
  ExecutorState& e = Executor();
  uint64_t sums[7];
  for (size_t i = 0; i < 7; ++i) sums[i] = e.published_work[i].load(std::memory_order_relaxed);
  // Nothing was presented, so there is nothing to report, and the averages below would divide by
  // zero.
  if (sums[0] == 0) return;
  const double n = static_cast<double>(sums[0]);
  // Index 0 is the frame count, which is why the tallies begin at 1 and 4. With 600 frames and
  // 3000 chain passes the line shows 5.00 passes per frame.
  const WorkTally c{sums[1], sums[2], sums[3]};
  const WorkTally g{sums[4], sums[5], sums[6]};
  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] renderer: {} frames presented; per frame, the present chain "
               "(the scene resolve with its antialiasing, and the present) {:.2f} render passes, "
               "{:.2f} clears, {:.2f} copies; the game's own draws, clears and resolves {:.2f} "
               "render passes, {:.2f} clears, {:.2f} copies",
               sums[0], c.passes / n, c.clears / n, c.copies / n, g.passes / n, g.clears / n,
               g.copies / n);
}

void ResetForTesting() {
  Running& r = State();
  // The thread has to be gone first, since everything released below is what a record works with.
  // The capture is then emptied so that it no longer points at the old ring.
  r.statics->ring.Stop();
  SetUpCapture({});
  r.statics->draw_path.reset();
  // Assigning to a unique_ptr installs the new object before deleting the old one, so during this
  // destruction Objects() already gives the new set. The draw path was released above, while the
  // old set was still current.
  r.statics = std::make_unique<Statics>();
  r.executor = std::make_unique<ExecutorState>();
  r.settings = Settings{};
}

// May be called more than once, by the game and again at exit: a later call finds nothing to stop,
// logs nothing, and resets a pointer that is already empty.
void StopRenderThread() {
  Statics& s = Objects();
  // Once, on the call that stopped the thread.
  if (s.ring.Stop()) LogWorkSummary();
  // A thread left in a record may be inside the draw path (or waiting on the device's queue
  // under it): it stays, as everything else of the renderer does.
  if (s.ring.left_running()) return;
  s.draw_path.reset();
}

bool RenderThreadLeftRunning() { return Objects().ring.left_running(); }

void ReleaseWindow() {
  Statics& s = Objects();
  // A render thread left running in a record may still present: its swap chain stays.
  if (!s.device || s.ring.left_running()) return;
  State().settings.window = nullptr;
  // The swap chain's surface lives on the window and its display connection: it waits for
  // the queue and goes now, while both still exist.
  s.device->swap_chain.reset();
  // Only the window and its swap chain go; the device stays for the other objects that hold its
  // resources. Code that shows a frame must therefore test swap_chain, as ShowPaced does.
  s.device->window = nullptr;
}

bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                rex::ui::Window* window, const std::filesystem::path& cache_root) {
  // Stored before the checks, so the profile is known even when the renderer stays off. Only the
  // address is kept.
  State().settings.profile = &profile;
  Objects().cache_root = cache_root;
  if (!FLAGS_dudovu_z_orovorad_storage_().load(std::memory_order_relaxed)) return false;
  if (!DeviceLayoutComplete(profile.device, "renderer")) return false;
  const ObjectLayout& o = profile.objects;
  // An offset of -1 marks a field the profile does not give, and a bit width of 0 one that could
  // hold no size. The window has not been touched yet, so this return needs no undoing.
  if (o.texture_fetch == -1 || o.surface_info == -1 || o.surface_target_info == -1 ||
      o.surface_size == -1 || o.width_bits == 0 || o.height_bits == 0) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] renderer: the profile's object layout lacks the texture or "
                 "surface fields; off");
    return false;
  }
  if (!window || !window->native_handle() || !graphics_system) {
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] renderer: needs the graphics system and the game's "
                  "window; off");
    return false;
  }
  // From here the window has no presenter of the SDK's, so each failure must leave through Fail,
  // which puts it back.
  window->SetPresenter(nullptr);
  auto device = std::make_unique<Device>();
  // Read straight from the option text because the device is created before ChooseAntialiasing
  // runs, and the request has to be made at creation.
  const bool want_float16 = FLAGS_dudovu_z_orovorad_antialiasing_storage_().starts_with("fsr");
  if (!device->Create(window, want_float16, 0)) {
    // Handed over although it failed, so that Fail is the one place that releases it.
    Objects().device = std::move(device);
    return Fail(graphics_system, window, "no host device");
  }
  return StartWithDevice(profile, graphics_system, window, std::move(device));
}

bool StartWithDevice(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                     rex::ui::Window* window, std::unique_ptr<Device> device) {
  Settings& st = State().settings;
  Statics& s = Objects();
  // Set again because a caller can enter here without going through Initialize.
  st.profile = &profile;
  s.device = std::move(device);
  Device& d = *s.device;
  gfx::RenderDevice* rd = d.render_device.get();
  if (!s.blitter.Initialize(rd)) return Fail(graphics_system, window, "no host device");
  // The last step that can fail the start. Once host rendering is off Fail would not turn it on
  // again, so whatever is missing further down only switches its own feature off.
  if (!graphics_system || !graphics_system->TurnOffHostRendering()) {
    return Fail(graphics_system, window,
                "the graphics system cannot turn host rendering off (SDK patch missing?)");
  }
  if (rex::cvar::Query<bool>("store_shaders") &&
      rex::cvar::SetFlagByName("store_shaders", "false")) {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] store_shaders set to false: the SDK's shader storage is for "
                 "the Xenos path");
  }

  // Render and shadow-map scales.
  const uint32_t game_w = std::max(profile.output_width, 1u);
  // A size of 0 in the profile becomes 1, as for the width, because ChooseAntialiasing divides by
  // both.
  const uint32_t game_h = std::max(profile.output_height, 1u);
  ScaleInputs in;
  in.game_width = game_w;
  in.game_height = game_h;
  // A device without a swap chain leaves the output size at its ScaleInputs defaults.
  if (d.swap_chain) {
    in.output_width = d.swap_chain->GetDesc().width;
    in.output_height = d.swap_chain->GetDesc().height;
  }
  in.max_texture = rd->GetAdapterInfo().max_texture_2d_dimension;
  in.profile_fill_screen = profile.fill_screen;
  in.fill_screen = BoolOption(FLAGS_dudovu_z_orovorad_fill_screen_storage_());
  in.aspect = FLAGS_dudovu_z_orovorad_aspect_storage_().load(std::memory_order_relaxed);
  in.resolution_scale =
      FLAGS_dudovu_z_orovorad_resolution_scale_storage_().load(std::memory_order_relaxed);
  in.shadow_scale = FLAGS_dudovu_z_orovorad_shadow_scale_storage_().load(std::memory_order_relaxed);
  const RenderScale scale = DeriveRenderScale(in);
  st.render_scale[0] = scale.x;
  st.render_scale[1] = scale.y;
  st.camera_widening = scale.camera_widening;
  // Targets and resolved textures get the same scale, here and for shadows below: a resolve copies
  // between the two, so their pixel sizes have to agree.
  s.targets.Initialize(rd, scale.x, scale.y);
  s.resolved.Initialize(rd, scale.x, scale.y);
  st.shadows_scaled = scale.shadows_scaled;
  if (st.shadows_scaled) {
    // A raised shadow scale is one number for both axes, while the fallback below keeps the render
    // scale's separate x and y.
    st.shadow_scale[0] = st.shadow_scale[1] = scale.shadow;
    s.targets.set_shadow_scale(scale.shadow, scale.shadow);
    s.resolved.set_shadow_scale(scale.shadow, scale.shadow);
  } else {
    st.shadow_scale[0] = scale.x;
    st.shadow_scale[1] = scale.y;
  }

  st.keep_float_alpha = profile.float_7e3_full_alpha &&
                        BoolOption(FLAGS_dudovu_z_orovorad_float_7e3_full_alpha_storage_());
  if (st.keep_float_alpha) {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] resolves of 2_10_10_10_FLOAT targets keep their alpha at "
                 "the host's precision (D137)");
  }
  // At scale 1 by 1 these surfaces are already at the game's resolution, so the special case is
  // off. At scale 2 it keeps a 640x360 surface at 640x360 instead of 1280x720.
  st.unscaled_fractions =
      profile.unscaled_screen_fractions &&
      BoolOption(FLAGS_dudovu_z_orovorad_unscaled_screen_fractions_storage_()) &&
      (scale.x != 1.0f || scale.y != 1.0f);
  if (st.unscaled_fractions) {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] reduced copies of the screen at the game's resolution "
                 "(D127): the surfaces of the {}x{} output divided by a whole number ({}x{}, "
                 "{}x{}...) and the textures resolved through them at scale 1",
                 profile.output_width, profile.output_height, profile.output_width / 2,
                 profile.output_height / 2, profile.output_width / 4, profile.output_height / 4);
  }

  // Occlusion queries.
  const bool queries_enabled = !rex::cvar::IsRegistered("occlusion_query_enable") ||
                               rex::cvar::Query<bool>("occlusion_query_enable");
  // An option that is not registered counts as enabled.
  if (!queries_enabled) {
    st.queries_measured = false;
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] occlusion queries not measured (occlusion_query_enable = "
                 "false): the command processor's fake sample count, as on the Xenos path");
  } else {
    st.queries_measured =
        s.queries.Initialize(rd) &&
        graphics_system->InstallOcclusionSampleProvider([](uint32_t address, uint64_t* samples) {
          // Looks the queries up on each call instead of capturing them, so the provider follows a
          // replaced Statics. It is installed only if Initialize succeeded, as && stops at the
          // first failure.
          return Objects().queries.SamplesFor(address, samples);
        });
    if (!st.queries_measured) {
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] occlusion queries not measured (SDK patch 0003 missing, "
                   "or no device support)");
    }
  }
  // Host pixels per guest pixel by area: a scale of 1.5 on both axes gives 2.25.
  s.queries.set_area_scale(static_cast<double>(scale.x) * static_cast<double>(scale.y));

  s.gamma.Initialize(rd, graphics_system);
  // The parser takes "nan" and "inf": a sharpness that is not a number is the default.
  const double sharpness = FiniteOption(
      "dudovu_z_orovorad_sharpness",
      FLAGS_dudovu_z_orovorad_sharpness_storage_().load(std::memory_order_relaxed), -1.0);
  s.scaling.Initialize(rd, Scaling::ParseFilter(FLAGS_dudovu_z_orovorad_scaling_storage_()),
                       static_cast<float>(sharpness));
  st.window = window;
  const gfx::TextureFormat swap_format =
      d.swap_chain ? d.swap_chain->GetDesc().color_format : gfx::TEX_FORMAT_RGBA8_UNORM;
  if (!s.overlay->Initialize(rd, swap_format)) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] the SDK's dialogs cannot be drawn (no overlay pipeline)");
  }

  // Needs the targets initialized, since it may set their reduced scale, and the text it returns
  // decides the pass made below.
  const std::string working = ChooseAntialiasing(st, s, game_w, game_h);
  ChooseFrameGeneration(st, s);
  Antialiasing::Mode aa = Antialiasing::ParseMode(working);
  if (aa != Antialiasing::kOff && profile.scene_resolve_caller == 0) {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] antialiasing: off, the game's profile names no scene "
                 "resolve");
    aa = Antialiasing::kOff;
  }
  s.antialiasing.Initialize(rd, aa);

  // Opens the first query here because PresentFrame ends one before it begins the next.
  if (CreateFrameTimeQueries()) BeginFrameTimeQuery();
  s.registers.assign(rex::graphics::GpuRegisters::kRegisterCount, 0);

  st.threaded = BoolOption(FLAGS_dudovu_z_orovorad_thread_storage_());
  // An empty gate only tests whether the command processor supports one. The real gate follows
  // after the ring has started, since it waits on the ring.
  if (st.threaded && !graphics_system->InstallSignalGate({})) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] the command processor has no signal gate (SDK patch 0006 "
                 "missing): the renderer runs on the game's render thread");
    st.threaded = false;
  }
  st.graphics_system = graphics_system;
  uint64_t last_swap = 0;
  if (BoolOption(FLAGS_dudovu_z_orovorad_present_with_swaps_storage_())) {
    uint64_t queued = 0, executed = 0;
    if (!st.threaded) {
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] dudovu_z_orovorad_present_with_swaps needs the renderer's "
                   "own thread: frames are shown when the game calls Present");
    } else if (graphics_system->ReadSwapCounters(&queued, &executed)) {
      st.present_with_swaps = true;
      // The capture receives the swaps already queued as its starting count, while the executor
      // starts from those already executed.
      last_swap = queued;
      Executor().swaps_executed.store(executed, std::memory_order_release);
    } else {
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] the command processor does not count the guest's swaps "
                   "(SDK patch 0008 missing): frames are shown when the game calls Present");
    }
  }

  std::function<void()> idle;
  // The idle call passes false, so an idle thread does not show a frame early just because two are
  // waiting.
  if (st.present_with_swaps) idle = [] { PacePresents(false); };
  // Records may run from this call on, so the settings and objects they read must be complete by
  // now.
  s.ring.Start(
      st.threaded, [](RenderCommand* record) { Execute(record); }, std::move(idle));
  if (st.threaded) {
    graphics_system->InstallSignalGate([] { OnSignalGate(); });
    static const bool stop_registered = [] {
      // Registered once per process, even if the start runs again. State() built its holder
      // earlier, and exit runs in reverse order, so the thread is stopped before the holder
      // destroys what it uses.
      std::atexit(StopRenderThread);
      return true;
    }();
    (void)stop_registered;
  }
  if (st.present_with_swaps) {
    graphics_system->InstallSwapCallback([](uint64_t executed) { OnSwapExecuted(executed); });
  }

  CaptureSetup capture;
  capture.profile = &profile;
  capture.ring = &s.ring;
  capture.graphics_system = graphics_system;
  capture.queries_measured = st.queries_measured;
  capture.present_with_swaps = st.present_with_swaps;
  capture.has_device = true;
  capture.last_swap = last_swap;
  // Comes last, so that the capture gets its ring only when the ring is running and the hooks are
  // in place.
  SetUpCapture(capture);

  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] renderer on: the SDK runs the command buffer for "
               "synchronization only; the renderer runs {}; frames are shown {}",
               st.threaded ? "on a thread of its own (D71)" : "on the game's render thread",
               st.present_with_swaps ? "when the command processor executes their swaps (D86)"
                                     : "when the game calls Present");
  return true;
}

// Stays 1 until StartWithDevice stores the value derived with the render scale.
double CameraWidening() { return State().settings.camera_widening; }

// --- Presenting and frame pacing ---

bool CreateFrameTimeQueries() {
  Statics& s = Objects();
  FrameTimeQueries& q = s.frame_time;
  q = FrameTimeQueries{};
  gfx::RenderDevice* rd = s.device ? s.device->render_device.get() : nullptr;
  if (!rd || rd->GetFeatures().duration_queries != gfx::DEVICE_FEATURE_STATE_ENABLED) return false;
  for (uint32_t i = 0; i < FrameTimeQueries::kSlots; ++i) {
    auto query = rd->CreateQuery({"DudovuZOrovorad frame time", gfx::QUERY_TYPE_DURATION});
    if (!query) {
      // One failed query drops them all: the slot arithmetic counts on kSlots entries, and an
      // empty list is what switches the timing off.
      q.queries.clear();
      return false;
    }
    q.queries.push_back(std::move(query));
  }
  return true;
}

void BeginFrameTimeQuery() {
  Statics& s = Objects();
  FrameTimeQueries& q = s.frame_time;
  if (q.queries.empty() || !s.device || !s.device->context) return;
  // The slot was last used 32 frames ago, so its result is normally there and nothing has to wait.
  // A duration of 8,000,000 at a frequency of 1,000,000,000 gives 8 ms. A result that is still
  // missing is counted as late and dropped, because the slot is needed now.
  if (q.pending[q.current]) {
    gfx::QueryDataDuration data;
    if (q.queries[q.current]->GetData(&data, sizeof(data), true) && data.frequency != 0) {
      const double ms =
          static_cast<double>(data.duration) * 1000.0 / static_cast<double>(data.frequency);
      q.sum_ms += ms;
      q.max_ms = std::max(q.max_ms, ms);
      ++q.count;
    } else {
      ++q.late;
    }
    q.pending[q.current] = false;
  }
  s.device->context->BeginQuery(q.queries[q.current].get());
  q.open = true;
}

// Closes the open frame-time query: its slot waits for its result, the next slot is current.
void EndFrameTimeQuery() {
  Statics& s = Objects();
  FrameTimeQueries& q = s.frame_time;
  // Covers timing that is switched off as well as a query that was never begun, so callers need no
  // check of their own.
  if (!q.open) return;
  s.device->context->EndQuery(q.queries[q.current].get());
  q.pending[q.current] = true;
  q.current = (q.current + 1) % FrameTimeQueries::kSlots;
  q.open = false;
}

void PresentFrame() {
  Statics& s = Objects();
  ExecutorState& e = Executor();
  if (!s.device) return;
  // The query closes before Present and the next opens after it, so each one spans the work
  // between two presents.
  EndFrameTimeQuery();
  const double waited = s.device->Present();
  BeginFrameTimeQuery();
  if (s.draw_path) s.draw_path->ResetTextureBindings();
  e.gpu_wait_ms += waited;
  e.gpu_wait_max_ms = std::max(e.gpu_wait_max_ms, waited);
  // Takes the wait out of the CPU time, which callers measure around this call. If ShowPaced takes
  // 5 ms of which 4 were waiting, this subtracts 4 and ShowPaced adds 5, leaving 1.
  e.cpu_ms -= waited;
  const uint64_t now = NowNs();
  // The first present has no predecessor, so it gives no interval and is not counted in presents.
  if (e.last_present_ns != 0) {
    const double interval = static_cast<double>(now - e.last_present_ns) / 1e6;
    e.interval_sum_ms += interval;
    e.interval_max_ms = std::max(e.interval_max_ms, interval);
    ++e.presents;
  }
  e.last_present_ns = now;
}

void FinishFrameWithoutPresenting() {
  Statics& s = Objects();
  EndFrameTimeQuery();
  s.device->FinishFrameWithoutPresent();
  BeginFrameTimeQuery();
}

// Shows one queued image and drops it together with the older ones before it. It presents even
// when the image or the swap chain is missing, so that the queue still moves on.
void ShowPaced(size_t index) {
  Statics& s = Objects();
  ExecutorState& e = Executor();
  if (index >= e.pacing.size() || !s.device) return;
  const auto start = std::chrono::steady_clock::now();
  const FrameImage& image = s.pacing_images[e.pacing[index].image % 3];
  if (image.texture && s.device->swap_chain) {
    gfx::SwapChain& chain = *s.device->swap_chain;
    const gfx::TextureDesc& from = image.texture->GetDesc();
    const int32_t src[4] = {0, 0, static_cast<int32_t>(from.width),
                            static_cast<int32_t>(from.height)};
    const int32_t dst[4] = {0, 0, static_cast<int32_t>(chain.GetDesc().width),
                            static_cast<int32_t>(chain.GetDesc().height)};
    // Equal sizes need only a plain copy; after a window resize the stored image is scaled to the
    // new back buffer.
    const bool same = src[2] == dst[2] && src[3] == dst[3];
    s.blitter.Blit(s.device->context.get(), image.shader_view,
                   same ? Blitter::kColor : Blitter::kScaled, src, chain.GetCurrentBackBufferRTV(),
                   dst, BlitOptions{});
  }
  PresentFrame();
  e.pacing.erase(e.pacing.begin(), e.pacing.begin() + static_cast<std::ptrdiff_t>(index) + 1);
  // 0 stands for an empty queue, and OnSwapExecuted reads it that way. Store it after the erase,
  // so that it names the entry that is now first.
  e.oldest_swap.store(e.pacing.empty() ? 0 : e.pacing.front().swap, std::memory_order_release);
  e.cpu_ms +=
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Shows at most one frame per call. A frame whose swap has been executed comes first; otherwise
// the oldest is shown if the caller allows it early and two are waiting, or if it has waited more
// than 100 ms, so that a stalled swap count does not freeze the picture.
void PacePresents(bool early_show) {
  ExecutorState& e = Executor();
  if (e.pacing.empty()) return;
  const uint64_t executed = e.swaps_executed.load(std::memory_order_acquire);
  size_t newest = e.pacing.size();
  for (size_t i = 0; i < e.pacing.size(); ++i) {
    // Entries are queued in swap order, so the last match is the newest frame due. With swaps 5, 6
    // and 7 queued and 6 executed, newest is 1: frame 5 counts as skipped, 6 is shown and 7 stays.
    if (e.pacing[i].swap <= executed) newest = i;
  }
  if (newest < e.pacing.size()) {
    e.skipped += static_cast<uint32_t>(newest);
    ++e.shown_at_swap;
    ShowPaced(newest);
  } else if (early_show && e.pacing.size() >= 2) {
    ++e.shown_early;
    ShowPaced(0);
  } else if (NowNs() - e.pacing.front().queued_ns > 100'000'000ull) {
    ++e.shown_after_wait;
    ShowPaced(0);
  }
}

// Called by the command processor, so it touches only atomics and leaves the queue to the thread
// that executes records. That thread is woken only when its oldest frame has come due.
void OnSwapExecuted(uint64_t executed) {
  ExecutorState& e = Executor();
  e.swaps_executed.store(executed, std::memory_order_release);
  const uint64_t oldest = e.oldest_swap.load(std::memory_order_acquire);
  if (oldest != 0 && oldest <= executed) Objects().ring.WakeForIdle();
}

void OnSignalGate() {
  // A gate can still be installed after ResetForTesting has put the settings back; without a
  // thread there is nothing to wait for.
  if (!State().settings.threaded) return;
  RenderThread& ring = Objects().ring;
  ExecutorState& e = Executor();
  // The index is read once, so the wait covers the records queued up to now and does not grow with
  // later ones.
  ring.WaitFor(ring.producer_index(), e.gate_stalls, e.gate_stall_ns);
}

}  // namespace dudovu_z_orovorad::renderer
