/*
 * Takes a windowed title from start-up to exit. Initialize sets up folders and logging, then
 * either runs a one-shot tool mode and queues a quit, or opens the window, builds the runtime and
 * posts the launch. The path chooser may break that chain and continue it later through the resume
 * callback. SetupPresentation fills runtime_config_ and ConstructRuntime moves it into the
 * runtime, so the two must run in that order. A watcher thread waits for the title's main thread
 * and hands the quit to the UI thread. Shutdown dismantles objects before what they point to,
 * while closing the window ends the process at once.
 */
#include "sdk/src/ui/rex_app.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <system_error>
#include <utility>

#include <imgui.h>

#include "platform/runtime/achievements.h"
#include "platform/runtime/content.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/dialogs.h"
#include "platform/runtime/filesystem.h"
#include "platform/runtime/gpu_plugin.h"
#include "platform/runtime/kernel.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/key_binds.h"
#include "platform/runtime/log_capture_sink.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/message_box.h"
#include "platform/runtime/presenter.h"
#include "platform/runtime/quit_prompt.h"
#include "platform/runtime/sdl_audio_system.h"
#include "platform/runtime/xthread.h"

// The start-up options of the application frame; each is consumed once while the program starts.
namespace {

bool g_achievements_cache_only = false;
// A function-local static is built on first use, so a flag registrar that runs during static
// initialisation finds a constructed string whatever the initialisation order of the globals.
std::string& InstallContentStorage() {
  static std::string storage;
  return storage;
}
std::string& GpuPluginStorage() {
  static std::string storage;
  return storage;
}
// The initial text repeats the default given to the gpu_backend flag below; change both together,
// or the reported default and the value in use will differ.
std::string& GpuBackendStorage() {
  static std::string storage = "any";
  return storage;
}

// Takes the accessor function, not the string, so the storage is looked up at each read or write.
// The setter accepts whatever text it gets; a restriction such as the backend names is declared on
// the registrar instead.
rex::cvar::FlagEntry StringEntry(const char* name, const char* category, const char* help,
                                 std::string& (*storage)(), const char* default_text) {
  return rex::cvar::MakeFlagEntry(
      name, rex::cvar::kTypeString, category, help,
      [storage](std::string_view text) {
        storage().assign(text);
        return true;
      },
      [storage] { return storage(); }, default_text);
}

// Registration is a side effect of constructing this global, so the flag exists before main runs.
// Both lambdas work on the plain bool above, which is constant-initialised and therefore valid
// that early.
rex::cvar::FlagRegistrar g_achievements_cache_only_flag =
    rex::cvar::FlagRegistrar(
        rex::cvar::MakeFlagEntry(
            "achievements_cache_only", rex::cvar::kTypeBool, "UI",
            "Write the title's achievements for a launcher (the user data's achievements "
            "folder: <TITLEID>.info.toml and the icons) and quit without starting the game",
            [](std::string_view text) {
              g_achievements_cache_only = rex::cvar::ParseBool(text);
              return true;
            },
            [] { return rex::cvar::FormatBool(g_achievements_cache_only); }, "false"))
        .lifecycle(rex::cvar::Lifecycle::kStartup);
rex::cvar::FlagRegistrar g_install_content_flag =
    rex::cvar::FlagRegistrar(
        StringEntry("install_content", "UI",
                    "Install an Xbox 360 content package (an STFS file: LIVE, PIRS or CON) as this "
                    "title's downloadable content, extracted into the user data's content folder, "
                    "and quit without starting the game",
                    InstallContentStorage, ""))
        .lifecycle(rex::cvar::Lifecycle::kStartup);
rex::cvar::FlagRegistrar g_gpu_plugin_flag =
    rex::cvar::FlagRegistrar(
        StringEntry("gpu_plugin", "GPU",
                    "GPU emulation plugin to load at startup (e.g. 'xenos'); empty disables GPU "
                    "emulation",
                    GpuPluginStorage, ""))
        .lifecycle(rex::cvar::Lifecycle::kStartup);
rex::cvar::FlagRegistrar g_gpu_backend_flag =
    rex::cvar::FlagRegistrar(
        StringEntry("gpu_backend", "GPU",
                    "Graphics backend of the GPU plugin: any (the first compiled in, D3D12 on "
                    "Windows), d3d12 or vulkan",
                    GpuBackendStorage, "any"))
        .allowed({"any", "d3d12", "vulkan"})
        .lifecycle(rex::cvar::Lifecycle::kStartup);

constexpr const char* kEntrypointGuestPath = "game:\\default.xex";
constexpr const char* kWindowTitleSuffix = " [zodizov-v0.10.0.0-dev.unknown-Release]";

rex::LogCategoryId Core() { return rex::CoreLogCategory(); }

// The runtime configuration both runtime-based tool modes use: no graphics, audio or input.
rex::RuntimeConfig ToolRuntimeConfig() {
  rex::RuntimeConfig config;
  config.kernel_initializer = rex::kernel::InitializeKernel;
  config.tool_mode = true;
  return config;
}

// An option left empty yields an empty path, which callers take as "not set" and either replace
// with a default folder or report.
std::filesystem::path RootFromOption(const char* option) {
  const std::string text = rex::cvar::Query<std::string>(option);
  // Option texts are UTF-8 (the command line is converted to it): read them as such, so a
  // folder named outside ASCII is found on Windows too.
  return text.empty() ? std::filesystem::path() : rex::to_path(text);
}

// The error_code overload keeps a failing lookup, for example a folder without access, from
// throwing; such a file counts as absent.
bool FileExists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

namespace rex {

bool AchievementsCacheOnlyRequested() { return g_achievements_cache_only; }
const std::string& InstallContentOption() { return InstallContentStorage(); }

// Turns a guest path into one relative to the game data folder: "game:\default.xex" becomes
// "default.xex" and "d:\bin\a.xex" becomes "bin/a.xex". The prefix match is case-sensitive, and a
// path with another prefix keeps it and only has its separators changed.
std::string EntrypointRelativePath(std::string_view guest_path) {
  std::string relative(guest_path);
  if (relative.size() > 5 && relative.starts_with("game:\\")) {
    relative.erase(0, 6);
  } else if (relative.size() > 2 && relative.starts_with("d:\\")) {
    relative.erase(0, 3);
  }
  // Guest paths use backslashes, which are ordinary file name characters outside Windows, so they
  // become slashes that the host path type splits on each platform.
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return relative;
}

// The window options' integer rule (decimal, 0x or h for hexadecimal, 0 for anything else) is
// the option registry's own.
int32_t ParseMonitorText(std::string_view text) { return cvar::ParseLooseInt32(text); }

ReXApp::ReXApp(ui::WindowedAppContext& app_context, std::string_view name, std::string_view usage,
               const PPCImageInfo& image_info)
    : ui::WindowedApp(app_context, name, usage), image_info_(image_info) {}

// Joining matters even this late: destroying a std::thread that is still joinable calls
// std::terminate. The listeners are removed only if Shutdown has not already released the window.
ReXApp::~ReXApp() {
  // Shutdown normally ran already; this covers an application deleted without it.
  UnregisterOptionWatchers();
  if (launch_watcher_.joinable()) launch_watcher_.join();
  if (window_) {
    window_->RemoveInputListener(this);
    window_->RemoveListener(this);
  }
}

// --- Initialisation order and tool modes ---

bool ReXApp::Initialize() {
  // Must come first: the tool modes and the presentation set-up read path_config_ and write to the
  // log, and both are prepared here.
  if (!SetupEnvironment()) return false;

  // Tool modes are tried in a fixed order: the achievement cache, then a content install, then the
  // subclass's RunToolMode. Only the first requested one runs, so with both options set the
  // package is not installed.
  bool tool_mode = true;
  if (AchievementsCacheOnlyRequested()) {
    if (!WriteAchievementCacheOnly()) tool_mode_failed_ = true;
  } else if (!InstallContentOption().empty()) {
    if (!InstallContentOnly(InstallContentOption())) tool_mode_failed_ = true;
  } else if (!RunToolMode()) {
    tool_mode = false;
  }
  if (tool_mode) {
    if (tool_mode_failed_) {
      // The same deferred quit, but the exit code says the tool failed.
      ui::WindowedAppContext& context = app_context();
      // The quit is deferred, and Initialize still returns true, so the process ends through the
      // normal quit path and carries exit code 1. The lambda captures the context alone and does
      // not depend on this object.
      context.CallInUIThreadDeferred([&context] { context.QuitFromUIThread(1); });
    } else {
      app_context().RequestDeferredQuit();
    }
    return true;
  }

  if (!SetupPresentation()) return false;
  // An override that has to ask the user returns no value and keeps the callback. Start-up then
  // ends successfully here with the window open but no runtime, and the callback does the two
  // remaining steps.
  std::optional<PathConfig> paths = ChoosePaths(path_config_, MakeResumeCallback());
  if (!paths) return true;  // the resume callback launches (or quits) later
  if (!ConstructRuntime(*paths)) return false;
  LaunchModule();
  return true;
}

// The default accepts the configured paths at once and drops the callback, so start-up continues
// without a pause.
std::optional<PathConfig> ReXApp::ChoosePaths(const PathConfig& current, ResumeCallback resume) {
  (void)resume;
  return current;
}

// The callback captures this, so whoever keeps it must not call it after the application object is
// gone. It quits through the UI-thread call, so it belongs on that thread.
ReXApp::ResumeCallback ReXApp::MakeResumeCallback() {
  return [this](PathConfig paths) {
    PathConfig chosen = std::move(paths);
    if (closing()) return;
    // launch_posted_ is set as soon as the launch is queued, whereas launch_watcher_ becomes
    // joinable only when the title starts. Testing the flag also covers a second call that arrives
    // between the two.
    if (launch_posted_) {
      // The runtime in use must not be destroyed under the running title.
      LogWarn(Core(), "[startup] The title is already launched; ignoring a second launch");
      return;
    }
    if (ConstructRuntime(chosen)) {
      LaunchModule();
    } else {
      app_context().QuitFromUIThread();
    }
  };
}

// Overwrites config with the tool settings and builds a runtime on the configured folders, without
// setting it up. The caller then moves config into Setup; this local runtime is separate from
// runtime_, so a tool mode leaves that member empty.
std::unique_ptr<Runtime> ReXApp::MakeToolRuntime(RuntimeConfig& config) const {
  config = ToolRuntimeConfig();
  return std::make_unique<Runtime>(path_config_.game_data_root, path_config_.user_data_root,
                                   path_config_.update_data_root, path_config_.cache_root,
                                   path_config_.metadata_root);
}

// Needs both folders, since the executable is read from one and the results belong in the other.
// The title is loaded but no thread is launched, and the runtime is destroyed on return.
bool ReXApp::WriteAchievementCacheOnly() {
  if (path_config_.game_data_root.empty() || path_config_.user_data_root.empty()) {
    LogError(Core(), "achievements_cache_only: the game data or user data folder is not set");
    return false;
  }
  RuntimeConfig config;
  std::unique_ptr<Runtime> runtime = MakeToolRuntime(config);
  uint32_t status = runtime->Setup(image_info_, std::move(config));
  if (StatusFailed(status)) {
    LogError(Core(), "achievements_cache_only: runtime setup failed: {:08X}", status);
    return false;
  }
  status = runtime->LoadXexImage(kEntrypointGuestPath);
  if (StatusFailed(status)) {
    LogError(Core(), "achievements_cache_only: failed to load the executable: {:08X}", status);
    return false;
  }
  spdlog::logger* logger = GetLoggerRaw(Core());
  // Listing the achievements serves only the message below, so the work is skipped when info
  // messages are not logged. The return value is the same either way.
  if (logger && logger->should_log(spdlog::level::info)) {
    const size_t count = runtime->kernel_state()->achievement_manager()->ListAchievements().size();
    LogInfo(Core(), "achievements_cache_only: {} achievements written to {}", count,
            path_to_utf8(path_config_.user_data_root / "achievements"));
  }
  return true;
}

// The executable is loaded before the package is touched so that the kernel state knows which
// title is running; its title id is reported after the install.
bool ReXApp::InstallContentOnly(const std::string& package_text) {
  const std::filesystem::path package = to_path(package_text);
  if (path_config_.game_data_root.empty() || path_config_.user_data_root.empty()) {
    LogError(Core(), "install_content: the game data or user data folder is not set");
    return false;
  }
  RuntimeConfig config;
  std::unique_ptr<Runtime> runtime = MakeToolRuntime(config);
  uint32_t status = runtime->Setup(image_info_, std::move(config));
  if (StatusFailed(status)) {
    LogError(Core(), "install_content: runtime setup failed: {:08X}", status);
    return false;
  }
  status = runtime->LoadXexImage(kEntrypointGuestPath);
  if (StatusFailed(status)) {
    LogError(Core(), "install_content: failed to load the executable: {:08X}", status);
    return false;
  }
  system::KernelState* kernel = runtime->kernel_state();
  status = kernel->content_manager()->InstallContent(package);
  // Stricter than the StatusFailed tests above: here a non-zero result of whatever kind counts as
  // not installed.
  if (status != 0) {
    LogError(Core(), "install_content: {} not installed: {:08X}", path_to_utf8(package), status);
    return false;
  }
  LogInfo(Core(), "install_content: {} installed for title {:08X} in {}", path_to_utf8(package),
          kernel->title_id(), path_to_utf8(path_config_.user_data_root));
  return true;
}

// --- Environment and paths ---

bool ReXApp::SetupEnvironment() {
  const std::filesystem::path program_folder = filesystem::GetExecutableFolder();

  // Two roots have fallbacks: user data goes to a folder named after the application, and the
  // cache goes inside user data. With the application name "demo" and no options, the cache is
  // <user folder>/demo/cache. The others may stay empty.
  PathConfig paths;
  paths.game_data_root = RootFromOption("game_data_root");
  paths.user_data_root = RootFromOption("user_data_root");
  if (paths.user_data_root.empty()) paths.user_data_root = filesystem::GetUserFolder() / name();
  paths.update_data_root = RootFromOption("update_data_root");
  paths.cache_root = RootFromOption("cache_root");
  if (paths.cache_root.empty()) paths.cache_root = paths.user_data_root / "cache";
  paths.metadata_root = RootFromOption("metadata_root");
  paths.config_file = program_folder / (name() + ".toml");

  // The hook may change any of these paths, so the members are copied and the config file is
  // opened only afterwards. The cache fallback was already computed above: a hook that moves the
  // user data root must move the cache root too if they are to stay together.
  ConfigurePaths(paths);

  game_data_root_ = paths.game_data_root;
  user_data_root_ = paths.user_data_root;
  update_data_root_ = paths.update_data_root;
  cache_root_ = paths.cache_root;
  metadata_root_ = paths.metadata_root;
  config_file_ = paths.config_file;
  path_config_ = std::move(paths);

  // Remembered because the logger does not exist yet; the "Loaded config" message waits until
  // logging is running. Loading before the log options are queried lets the file set them.
  const bool have_config = FileExists(config_file_);
  if (have_config) cvar::LoadConfig(config_file_, cvar::kSourceConfigFile);

  std::string level = cvar::Query<std::string>("log_level");
  // The verbose switch raises only the level "info". A level of "debug" or "error" is kept, so an
  // explicit choice wins over the switch.
  if (cvar::Query<bool>("log_verbose") && level == "info") level = "trace";
  LogConfig log_config = BuildLogConfig(level, ParseCategoryLevelsFromConfig(config_file_));
  log_config.app_name = name();
  log_config.log_dir = program_folder / "logs";
  ConfigureLogging(log_config);
  ApplyLogCvarOverrides(log_config);
  InitLogging(log_config);
  RegisterLogLevelCallback();

  // The console overlay is later given this same sink, so attaching it before the start-up
  // messages below lets it receive them.
  log_capture_sink_ = std::make_shared<LogCaptureSink>();
  AddSink(log_capture_sink_);
  OnLoggingReady();

  if (have_config) LogDebug(Core(), "Loaded config: {}", path_to_utf8(config_file_));
  LogDebug(Core(), "{} starting", name());
  if (!game_data_root_.empty()) {
    LogDebug(Core(), "  Game directory: {}", path_to_utf8(game_data_root_));
  }
  if (!user_data_root_.empty()) {
    LogDebug(Core(), "  User data:      {}", path_to_utf8(user_data_root_));
  }
  if (!update_data_root_.empty()) {
    LogDebug(Core(), "  Update data:    {}", path_to_utf8(update_data_root_));
  }
  LogDebug(Core(), "  Cache root:     {}", path_to_utf8(cache_root_));
  if (!metadata_root_.empty()) {
    LogDebug(Core(), "  Metadata root:  {}", path_to_utf8(metadata_root_));
  }
  return true;
}

// --- Presentation, overlays and key bindings ---

std::unique_ptr<ui::ImmediateDrawer> ReXApp::CreateImmediateDrawer() { return nullptr; }

// Prepares the graphics side before any runtime exists. The factories and the graphics system wait
// in runtime_config_ until ConstructRuntime moves them on. A false result ends start-up.
bool ReXApp::SetupPresentation() {
  runtime_config_.gpu_plugin_name = GpuPluginStorage();
  runtime_config_.audio_system_factory = [](runtime::FunctionDispatcher* dispatcher) {
    return audio::sdl::SDLAudioSystem::Create(dispatcher);
  };
  runtime_config_.input_system_factory = [](bool tool_mode) {
    return input::CreateDefaultInputSystem(tool_mode);
  };
  runtime_config_.kernel_initializer = kernel::InitializeKernel;

  // The hook sees the defaults already filled in and may replace them. If it supplies a graphics
  // system, or clears the plugin name, the plugin load below is skipped.
  OnPreSetup(runtime_config_);

  if (!runtime_config_.graphics_system && !runtime_config_.gpu_plugin_name.empty()) {
    const std::string backend = GpuBackendStorage();
    runtime_config_.graphics_system =
        system::LoadGpuPlugin(runtime_config_.gpu_plugin_name, backend);
    if (!runtime_config_.graphics_system) {
      const std::string message =
          fmt::format("Failed to load GPU plugin '{}' (backend '{}'). See log for details.",
                      runtime_config_.gpu_plugin_name, backend);
      LogError(Core(), "{}", message);
      ShowSimpleMessageBox(SimpleMessageBoxType::kError, message);
      return false;
    }
  }
  // A borrowed pointer; runtime_config_ remains the holder during this function. It is null when
  // GPU emulation is disabled, which is a valid set-up and leads to the application's own drawer
  // below.
  system::IGraphicsSystem* graphics = runtime_config_.graphics_system.get();
  if (graphics) {
    const uint32_t status = graphics->SetupPresentation(app_context());
    if (StatusFailed(status)) {
      LogError(Core(), "Graphics presentation setup failed: {:08X}", status);
      return false;
    }
  }

  window_.reset();
  // The window opens at the size the options give; their watchers keep it there afterwards.
  uint32_t width = 0;
  uint32_t height = 0;
  ui::Window::ResolveConfiguredLogicalSize(width, height);
  window_ = ui::Window::Create(app_context(), name(), width, height);
  if (!window_) {
    LogError(Core(), "Failed to create window");
    return false;
  }
  window_->SetTitle(name() + kWindowTitleSuffix);
  // Listeners go in before Open so that events raised while the window opens already reach this
  // object. They are raw registrations, which is why both Shutdown and the destructor remove them.
  window_->AddListener(this);
  window_->AddInputListener(this, 0);
  if (cvar::Query<bool>("fullscreen")) window_->SetFullscreen(true);
  window_->SetMonitor(cvar::Query<int32_t>("monitor"));

  RegisterOptionWatchers();
  window_->Open();

  // Overlays need an immediate drawer. Without graphics it comes from CreateImmediateDrawer, whose
  // default returns null, so such an application runs without overlays or their key bindings. With
  // graphics it comes from the provider, and a missing presenter or provider likewise skips the
  // overlays without failing.
  if (!graphics) {
    immediate_drawer_.reset();
    immediate_drawer_ = CreateImmediateDrawer();
    if (immediate_drawer_) SetupOverlays(nullptr, immediate_drawer_.get());
  } else if (ui::Presenter* presenter = graphics->presenter()) {
    if (ui::GraphicsProvider* provider = graphics->provider()) {
      immediate_drawer_.reset();
      immediate_drawer_ = provider->CreateImmediateDrawer();
      if (immediate_drawer_) {
        immediate_drawer_->SetPresenter(presenter);
        SetupOverlays(presenter, immediate_drawer_.get());
      }
    }
    window_->SetPresenter(presenter);
  }
  return true;
}

void ReXApp::RegisterOptionWatchers() {
  // Each watcher hands its work to the UI thread, where the window lives; Shutdown removes them
  // so that a late change cannot reach this object once it is gone.
  const auto watch = [this](const char* option, std::function<void(std::string)> action) {
    // The value is copied into a std::string because the view may no longer be valid when the UI
    // thread runs the action. The window is tested at that moment, not at registration, since it
    // may have been released in between.
    const uint64_t id = cvar::RegisterChangeCallback(
        option, [this, action](std::string_view, std::string_view value) {
          app_context().CallInUIThread([this, action, text = std::string(value)] {
            if (window_) action(text);
          });
        });
    // An id of 0 means nothing was registered, so it is not kept for removal.
    if (id != 0) option_watcher_ids_.push_back(id);
  };
  // Recomputes both dimensions from the options, so the width, height and resolution watchers can
  // share it. It captures only this and is copied into each action, so it outlives this function.
  const auto resize = [this] {
    uint32_t width = 0;
    uint32_t height = 0;
    ui::Window::ResolveConfiguredLogicalSize(width, height);
    window_->SetDesiredLogicalSize(width, height);
  };
  watch("fullscreen",
        [this](const std::string& text) { window_->SetFullscreen(cvar::ParseBool(text)); });
  watch("fullscreen_exclusive", [this](const std::string&) { window_->RefreshFullscreen(); });
  watch("monitor",
        [this](const std::string& text) { window_->SetMonitor(ParseMonitorText(text)); });
  watch("window_width", [resize](const std::string&) { resize(); });
  watch("window_height", [resize](const std::string&) { resize(); });
  watch("resolution", [this, resize](const std::string&) {
    resize();
    window_->RefreshFullscreen();
  });
}

// Clearing the list makes a repeated call harmless: Shutdown calls this and the destructor calls
// it again.
void ReXApp::UnregisterOptionWatchers() {
  for (uint64_t id : option_watcher_ids_) cvar::UnregisterChangeCallback(id);
  option_watcher_ids_.clear();
}

// The presenter may be null, as it is when the application draws without a graphics system. The
// drawer is built on window_, so the window must exist first and outlive it.
void ReXApp::SetupOverlays(ui::Presenter* presenter, ui::ImmediateDrawer* immediate_drawer) {
  imgui_drawer_.reset();
  imgui_drawer_ = std::make_unique<ui::ImGuiDrawer>(
      window_.get(), 64, [this](ImFontAtlas* atlas) { ConfigureFonts(atlas); },
      [this](ImGuiStyle& style, ui::Style& rex_style) { ConfigureStyle(style, rex_style); });
  imgui_drawer_->SetPresenter(presenter);
  imgui_drawer_->SetImmediateDrawer(immediate_drawer);

  // The position in kBindNames matches the number passed to ToggleDialog, so both must change
  // together. The actions capture this and stay registered until Shutdown removes them by the same
  // names.
  ui::RegisterBind(
      kBindNames[0], "F3", "Toggle debug overlay", [this] { ToggleDialog(0); }, true);
  ui::RegisterBind(
      kBindNames[1], "Backtick", "Toggle console overlay", [this] { ToggleDialog(1); }, true);
  ui::RegisterBind(
      kBindNames[2], "F4", "Toggle settings overlay", [this] { ToggleDialog(2); }, true);
  ui::RegisterBind(
      kBindNames[3], "F7", "Toggle achievements overlay", [this] { ToggleDialog(3); }, false);
  OnOverlaysCreated(*imgui_drawer_);
}

namespace {
// Closes an open dialog (the slot is emptied before the dialog goes), or opens a new one.
template <typename T, typename Make>
void Toggle(std::unique_ptr<T>& slot, Make&& make) {
  // Moving the dialog into a local empties the slot before the destructor runs at the return, so
  // code reached from that destructor sees the overlay as closed.
  if (slot) {
    std::unique_ptr<T> closing = std::move(slot);
    return;
  }
  // The factory may return null, as the achievements one does before the runtime exists. The slot
  // then stays empty and the next key press tries again.
  slot = make();
}
}  // namespace

void ReXApp::ToggleDialog(int which) {
  ui::ImGuiDrawer* drawer = imgui_drawer_.get();
  switch (which) {
    case 0:
      Toggle(debug_overlay_, [&] {
        return std::make_unique<ui::DebugOverlayDialog>(drawer, frame_stats_provider_);
      });
      break;
    case 1:
      Toggle(console_,
             [&] { return std::make_unique<ui::ConsoleDialog>(drawer, log_capture_sink_); });
      break;
    case 2:
      Toggle(settings_, [&] { return std::make_unique<ui::SettingsDialog>(drawer, config_file_); });
      break;
    case 3:
      Toggle(achievements_overlay_, [&] { return CreateAchievementsOverlay(); });
      break;
    default:
      break;
  }
}

// The dialog keeps working with the runtime and its achievement manager, so it is created only
// once both can be reached, and Shutdown drops it before the runtime.
std::unique_ptr<ui::AchievementsOverlayDialog> ReXApp::CreateAchievementsOverlay() {
  if (!runtime_ || !runtime_->kernel_state() || !imgui_drawer_ || !immediate_drawer_) {
    return nullptr;
  }
  return std::make_unique<ui::AchievementsOverlayDialog>(
      imgui_drawer_.get(), immediate_drawer_.get(), runtime_.get(),
      runtime_->kernel_state()->achievement_manager());
}

std::unique_ptr<ui::AchievementNotificationDialog> ReXApp::CreateAchievementToast() {
  if (!imgui_drawer_ || !immediate_drawer_ || !runtime_) return nullptr;
  return std::make_unique<ui::AchievementToastDialog>(imgui_drawer_.get(), immediate_drawer_.get(),
                                                      runtime_.get());
}

// --- Runtime construction and title launch ---

bool ReXApp::ConstructRuntime(const PathConfig& paths) {
  // Reports to both the log and the user, and returns false so that callers can write "return
  // fail(...)". Failures that are only logged below return false directly.
  const auto fail = [](const std::string& message) {
    LogError(Core(), "{}", message);
    ShowSimpleMessageBox(SimpleMessageBoxType::kError, message);
    return false;
  };
  if (launch_watcher_.joinable()) {
    // A title runs on the runtime held now: it must not be destroyed under it.
    LogWarn(Core(), "[startup] The title is already launched; ignoring a second launch");
    return false;
  }
  if (paths.game_data_root.empty()) return fail("--game_data_root was not provided.");
  {
    // With an error code the test returns false instead of throwing, so an unreadable folder gets
    // the same message as a missing one.
    std::error_code error;
    if (!std::filesystem::is_directory(paths.game_data_root, error)) {
      return fail(
          fmt::format("--game_data_root does not exist: {}", path_to_utf8(paths.game_data_root)));
    }
  }
  game_data_root_ = paths.game_data_root;
  user_data_root_ = paths.user_data_root;
  update_data_root_ = paths.update_data_root;
  cache_root_ = paths.cache_root;
  metadata_root_ = paths.metadata_root;

  // The old runtime is destroyed before the new one is constructed, so two never exist side by
  // side.
  runtime_.reset();
  runtime_ = std::make_unique<Runtime>(game_data_root_, user_data_root_, update_data_root_,
                                       cache_root_, metadata_root_);
  // The context, window and drawer are handed over before Setup so that they are available while
  // it creates the subsystems.
  runtime_->set_app_context(&app_context());
  if (window_) runtime_->set_display_window(window_.get());
  if (imgui_drawer_) runtime_->set_imgui_drawer(imgui_drawer_.get());

  const uint32_t status = runtime_->Setup(image_info_, std::move(runtime_config_));
  // Setup took the configuration by move, which leaves the member in an unspecified state;
  // assigning a fresh one gives it known contents again.
  runtime_config_ = RuntimeConfig{};
  if (StatusFailed(status)) {
    LogError(Core(), "Runtime setup failed: {:08X}", status);
    return false;
  }
  system::IInputSystem* input_system = runtime_->input_system();
  if (window_ && input_system) input_system->AttachWindow(window_.get());
  if (image_info_.kernel_init) image_info_.kernel_init(runtime_->kernel_state());
  if (input_system) {
    // The callback is asked whether the title may receive input, so focus and open overlays are
    // judged at the time of the question.
    input_system->SetActiveCallback([this] { return InputActive(); });
    if (imgui_drawer_) {
      ui::QuitPromptInput prompt_input;
      // These lambdas hold a raw pointer to the runtime's input system. Shutdown therefore ends
      // the quit prompt before it releases the runtime. Blocking and unblocking are an add and a
      // remove, so the calls must come in pairs.
      prompt_input.block_title_input = [input_system](bool block) {
        if (block) {
          input_system->AddUIInputBlocker();
        } else {
          input_system->RemoveUIInputBlocker();
        }
      };
      prompt_input.get_state = [input_system](uint32_t user_index, input::X_INPUT_GAMEPAD& pad) {
        input::X_INPUT_STATE state{};
        // A non-zero result means no usable state for that user; pad is then left untouched and
        // the prompt must go by the return value.
        if (input_system->GetStateForUI(user_index, state) != 0) return false;
        pad = state.gamepad;
        return true;
      };
      ui::SetupQuitPrompt(imgui_drawer_.get(), app_context(), std::move(prompt_input),
                          [this] { RequestQuitFromPrompt(); });
      input_system->SetHostInputFilter(ui::QuitPromptInputFilter);
    }
  }

  std::string guest_path = kEntrypointGuestPath;
  OverrideEntrypoint(guest_path);
  // The host path serves only to check that the file exists and to name it in the message. For the
  // default entry point it is <game data>/default.xex. Loading uses the guest path.
  const std::filesystem::path host_path =
      game_data_root_ / to_path(EntrypointRelativePath(guest_path));
  {
    std::error_code error;
    if (!std::filesystem::is_regular_file(host_path, error)) {
      return fail(fmt::format("Entrypoint XEX not found: {}", path_to_utf8(host_path)));
    }
  }
  const uint32_t load_status = runtime_->LoadXexImage(guest_path);
  if (StatusFailed(load_status)) {
    return fail(fmt::format("Failed to load XEX ({}): {:08X}", guest_path, load_status));
  }
  OnImageLoaded();
  // Done after the image is loaded and OnImageLoaded has run, and before OnRuntimeReady, so the
  // latter hook can count on the heap when the image uses one.
  if (image_info_.uses_crt_heap == 1) {
    if (!kernel::crt::InitHeap(cvar::Query<uint32_t>("rexcrt_heap_size_mb"), runtime_->memory())) {
      LogError(Core(), "Failed to initialize rexcrt heap");
      return false;
    }
  }
  OnRuntimeReady();
  return true;
}

// An unfocused or closed window silences the title. While one of the four overlays is open, the
// title gets input only as long as ImGui does not want the keyboard, so typing in the console does
// not steer the game.
bool ReXApp::InputActive() {
  if (window_ && !(window_->IsOpen() && window_->HasFocus())) return false;
  if (imgui_drawer_ && (debug_overlay_ || console_ || settings_ || achievements_overlay_)) {
    return !imgui_drawer_->GetIO().WantCaptureKeyboard;
  }
  return true;
}

// Goes through the window's normal close request, so a quit from the prompt takes the same
// OnClosing path as closing the window.
void ReXApp::RequestQuitFromPrompt() {
  if (window_ && window_->IsOpen()) window_->RequestClose();
}

void ReXApp::LaunchModule() {
  // Set before the post, so the resume callback refuses another launch while this one is still
  // queued.
  launch_posted_ = true;
  app_context().CallInUIThreadDeferred([this] { PostedLaunch(); });
}

void ReXApp::PostedLaunch() {
  // A joinable watcher means a title was already started; assigning a new thread over it would
  // call std::terminate.
  if (launch_watcher_.joinable()) {
    LogWarn(Core(), "[startup] The title is already launched; ignoring a second launch");
    return;
  }
  if (!achievement_toast_) achievement_toast_ = CreateAchievementToast();
  if (achievement_toast_ && achievement_callback_id_ == 0 && runtime_ && runtime_->kernel_state()) {
    // The callback holds a weak pointer, so the achievement manager does not keep the toast alive,
    // and an event that arrives after Shutdown has released it is ignored. The id test prevents a
    // second registration.
    std::weak_ptr<ui::AchievementNotificationDialog> weak = achievement_toast_;
    achievement_callback_id_ =
        runtime_->kernel_state()->achievement_manager()->RegisterNotificationCallback(
            [weak](const system::AchievementEvent& event) {
              if (auto toast = weak.lock()) toast->OnAchievementEvent(event);
            });
  }
  OnBeforeLaunch();
  // The thread is prepared but does not run until Resume below. What lies between, the shader
  // storage and the OnMainThreadCreated hook, is thus finished before the title executes.
  system::object_ref<system::XThread> thread =
      runtime_ ? runtime_->PrepareModuleLaunch() : system::object_ref<system::XThread>();
  if (!thread) {
    LogError(Core(), "Failed to launch module");
    app_context().QuitFromUIThread();
    return;
  }
  // Stored shaders are kept per title under the cache root, so this step needs both a cache folder
  // and a non-zero title id; otherwise it is skipped and the launch goes on.
  if (system::IGraphicsSystem* graphics = runtime_->graphics_system();
      graphics && !runtime_->cache_root().empty()) {
    const uint32_t title_id = runtime_->kernel_state()->title_id();
    if (title_id != 0) {
      LogInfo(Core(), "Initializing shader storage for title {:08X}...", title_id);
      graphics->InitializeShaderStorage(runtime_->cache_root(), title_id, true);
    }
  }
  OnMainThreadCreated(*thread);
  thread->Resume();
  // The reference moves into the watcher, which keeps the thread object alive while it waits.
  // Starting it makes launch_watcher_ joinable, the sign used elsewhere that a title is running.
  launch_watcher_ = std::thread(&ReXApp::LaunchWatcher, this, std::move(thread));
}

// Runs on its own thread, and so does the OnMainThreadExited hook. The quit is passed to the UI
// thread, and skipped when the application is already closing.
void ReXApp::LaunchWatcher(system::object_ref<system::XThread> thread) {
  thread->Wait(0, 0, false, nullptr);
  OnMainThreadExited(*thread);
  LogInfo(Core(), "Execution complete");
  if (!closing()) {
    ui::WindowedAppContext& context = app_context();
    context.CallInUIThread([&context] { context.QuitFromUIThread(); });
  }
  thread.reset();
}

// --- Window events ---

void ReXApp::OnDpiChanged(ui::UIEvent& /*e*/) {
  if (!window_) return;
  uint32_t dpi = window_->GetDpi();
  // A DPI of 0 means unknown and counts as the default, giving a scale of 1.0 and, in OnResize,
  // avoiding a division by zero.
  if (dpi == 0) dpi = ui::Window::kDefaultDpi;
  OnWindowScale(static_cast<float>(dpi) / static_cast<float>(ui::Window::kDefaultDpi));
}

void ReXApp::OnResize(ui::UIEvent& /*e*/) {
  if (!window_) return;
  uint32_t dpi = window_->GetDpi();
  if (dpi == 0) dpi = ui::Window::kDefaultDpi;
  const uint32_t width = window_->GetActualPhysicalWidth();
  const uint32_t height = window_->GetActualPhysicalHeight();
  OnWindowPixelSize(width, height);
  // Rounds up so that the logical area covers the last pixel: at 1.5 times the default DPI, 1921
  // physical pixels become 1281 logical ones (1280.67 before rounding).
  const auto logical = [dpi](uint32_t size) {
    return static_cast<uint32_t>(
        std::ceil(static_cast<double>(size) * ui::Window::kDefaultDpi / static_cast<double>(dpi)));
  };
  OnWindowSize(logical(width), logical(height));
}

bool ReXApp::OnKeyDown(ui::KeyEvent& e) { return ui::ProcessKeyEvent(e); }

// --- Shutdown and closing ---

void ReXApp::OnClosing(ui::UIEvent& /*e*/) {
  LogInfo(Core(), "Window closing, shutting down...");
  // Must precede TerminateTitle: ending the title wakes the watcher, which then reads the closing
  // state and does not post a quit of its own.
  closing_.store(true, std::memory_order_release);
  if (runtime_ && runtime_->kernel_state()) runtime_->kernel_state()->TerminateTitle();
  LogInfo(Core(), "Title terminated; hard-exiting process.");
  input::mnk::ReleaseSystemShortcuts();
  FlushLogging();
  // _Exit runs no destructors or atexit handlers, and Shutdown is not reached this way. Anything
  // that must survive, such as the buffered log or the system shortcuts, has to be dealt with
  // above this line.
  std::_Exit(0);
}

// Releases in reverse order of use: first the sources of new calls (watchers, key binds, the
// achievement callback), then dialogs, their drawer, the immediate drawer, and at the end the
// window and runtime. Moving a step earlier can leave a raw pointer to a destroyed object.
void ReXApp::Shutdown() {
  OnShutdown();
  UnregisterOptionWatchers();
  for (std::string_view bind : kBindNames) ui::UnregisterBind(bind);
  if (achievement_callback_id_ != 0) {
    if (runtime_ && runtime_->kernel_state()) {
      runtime_->kernel_state()->achievement_manager()->UnregisterCallback(achievement_callback_id_);
    }
    achievement_callback_id_ = 0;
  }
  // The dialogs were given the ImGui drawer, and some also the runtime, so they go while both
  // still exist.
  achievement_toast_.reset();
  achievements_overlay_.reset();
  settings_.reset();
  console_.reset();
  debug_overlay_.reset();
  if (imgui_drawer_) {
    ui::ShutdownQuitPrompt();  // the prompt lives on the drawer
    imgui_drawer_->SetPresenter(nullptr);
    imgui_drawer_->SetImmediateDrawer(nullptr);
    imgui_drawer_.reset();
  }
  if (immediate_drawer_) {
    immediate_drawer_->SetPresenter(nullptr);
    immediate_drawer_.reset();
  }
  // The window and drawer are detached while the runtime is still alive, because the title may be
  // running until the join below.
  if (runtime_) {
    runtime_->set_display_window(nullptr);
    runtime_->set_imgui_drawer(nullptr);
  }
  if (window_) window_->SetPresenter(nullptr);
  if (launch_watcher_.joinable()) {
    // When the loop ended for another reason (a quit event) the title still runs and the
    // watcher still waits on it: end the title first, or the join would never return.
    if (runtime_ && runtime_->kernel_state() && !runtime_->kernel_state()->is_terminating() &&
        runtime_->kernel_state()->running_thread_count() > 0) {
      // Tells the watcher that the application is closing, so it does not queue another quit once
      // the title ends.
      closing_.store(true, std::memory_order_release);
      runtime_->kernel_state()->TerminateTitle();
    }
    launch_watcher_.join();
  }
  if (window_) {
    window_->RemoveInputListener(this);
    window_->RemoveListener(this);
    window_.reset();
  }
  // Last, because the title's threads, the graphics system and the kernel state used above belong
  // to it; by now the watcher has finished.
  runtime_.reset();
}

}  // namespace rex
