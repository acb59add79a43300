/*
 * Runs the application from the command line to its exit code and fills in the hooks of the SDK's
 * frame. RunProgram reads the options and starts logging before an application object exists, then
 * creates it, hands it the positional arguments, runs the message loop and shuts down. The hooks
 * pick the data folders, load the launcher's options, give defaults to options nobody set, and
 * start the renderer and the input gates. Shutdown normally returns to the frame, but ends the
 * process on the spot when the renderer cannot be stopped.
 */
#include "src/larkmoor_app.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/filesystem.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/runtime.h"
#include "src/image_info.h"
#include "src/input_gate.h"
#include "src/startup.h"

// The generated code's mapping table (every generated form defines it, ended by {0, 0}).
extern PPCFuncMapping PPCFuncMappings[];

namespace larkmoor {
namespace {

rex::LogCategoryId Core() { return rex::CoreLogCategory(); }

// The title's constant image description over the merged mapping table, made once.
const PPCImageInfo& TitleImageInfo() {
  // The image description keeps a pointer into this vector, so the vector is built first, lives to
  // process exit and must not be changed afterwards.
  static const std::vector<PPCFuncMapping> table = BuildMappingTable(PPCFuncMappings);
  static const PPCImageInfo info = MakeImageInfo(table.data());
  return info;
}

// A source of 0 is read as nobody having set the option; with any other source the value stays.
bool NotSetByUser(const char* option) { return rex::cvar::GetFlagSource(option) == 0; }

void DefaultIfUnset(const char* option, std::string_view value) {
  if (NotSetByUser(option)) rex::cvar::SetFlagByName(option, value);
}

const char* OnOff(bool value) { return value ? "on" : "off"; }

}  // namespace

LarkmoorApp::LarkmoorApp(rex::ui::WindowedAppContext& app_context)
    : rex::ReXApp(app_context, "larkmoor", "", TitleImageInfo()) {}

bool LarkmoorApp::SetupEnvironment() {
  // The base goes first; if it fails, the launcher's options are not loaded.
  if (!rex::ReXApp::SetupEnvironment()) return false;
  rex::LogInfo(Core(), "[startup] Game files: {}", rex::path_to_utf8(game_data_root()));
  rex::LogInfo(Core(), "[startup] User data: {}", rex::path_to_utf8(user_data_root()));
  rex::LogInfo(Core(), "[startup] {}", dudovu_z_orovorad::Version());
  LoadLauncherOptions(rex::filesystem::GetExecutableFolder() / "larkmoor_options.toml");
  return true;
}

void LarkmoorApp::ConfigurePaths(rex::PathConfig& paths) {
  if (paths.game_data_root.empty()) paths.game_data_root = DefaultGameDataRoot();
  // May replace user_data_root, so it has to run before ProfileRoot, which looks for the profile
  // in the final folder.
  UserDataRoot(paths.user_data_root, paths.cache_root);
  ProfileRoot(paths.user_data_root);
}

bool LarkmoorApp::RunToolMode() {
  if (!PipelineToolRequested()) return false;
  // The return value only says that a tool run was requested. A failed run also returns true and
  // is reported through SetToolModeFailed.
  if (!RunPipelineTool(RendererProfile(), game_data_root(), cache_root())) SetToolModeFailed();
  return true;
}

void LarkmoorApp::OnPreSetup(rex::RuntimeConfig& config) {
  using rex::cvar::Query;
  using rex::cvar::SetFlagByName;
  if (config.gpu_plugin_name.empty()) config.gpu_plugin_name = "xenos";
  // These two checks look at the value and not at its source: a subtype of 0 or a whammy rest of
  // false is replaced even if it was set explicitly.
  if (Query<int32_t>("gamepad_subtype") == 0) SetFlagByName("gamepad_subtype", "6");
  if (!Query<bool>("gamepad_whammy_rest")) SetFlagByName("gamepad_whammy_rest", "true");
  const bool fmod_on_audio_thread = Query<bool>("larkmoor_fmod_on_audio_thread");
  // Only the default depends on where FMOD runs: no spacing on the audio thread, otherwise 3000 us
  // (3 ms). An explicit setting wins over both.
  DefaultIfUnset("audio_callback_min_interval_us", fmod_on_audio_thread ? "0" : "3000");
  DefaultIfUnset("audio_maxqframes", "4");
  DefaultIfUnset("audio_keep_time", "true");
  DefaultIfUnset("audio_thread_priority", "true");
  DefaultIfUnset("audio_wasapi_exclusive_buffer_ms", "10");
  DefaultIfUnset("audio_wasapi_exclusive_queue", "2");
  DefaultIfUnset("vblank_timer_spin_us", "700");
  DefaultIfUnset("critical_section_spin_us", "20");
  DefaultIfUnset("clear_memory_page_state", "false");
  spdlog::logger* logger = rex::GetLoggerRaw(Core());
  // Asked first so that the option lookups below are skipped when the line would not be logged.
  if (logger && logger->should_log(spdlog::level::info)) {
    rex::LogInfo(Core(),
                 "[audio] callback spacing {} us, maxqframes {}, keep_time {}, thread priority "
                 "{}, fmod_on_audio_thread {}",
                 Query<int32_t>("audio_callback_min_interval_us"),
                 Query<int32_t>("audio_maxqframes"), OnOff(Query<bool>("audio_keep_time")),
                 OnOff(Query<bool>("audio_thread_priority")), OnOff(fmod_on_audio_thread));
  }
  DefaultIfUnset("mnk_tap_sources", "a,b,y,x,lb");
  DefaultIfUnset("gamepad_tap_sources", "a,b,y,x,lb");
  DefaultIfUnset("mnk_tap_target", "dpad_down");
  DefaultIfUnset("gamepad_tap_target", "dpad_down");
  DefaultIfUnset("signin_ui_cancel", "true");
  DefaultIfUnset("signin_guests", "true");
}

void LarkmoorApp::OnRuntimeReady() {
  rex::Runtime* runtime = this->runtime();
  if (window()) window()->SetTitle("Brennick: Larkmoor");
  // Without a runtime the renderer gets a null graphics system and an empty cache path.
  dudovu_z_orovorad::Initialize(RendererProfile(), runtime ? runtime->graphics_system() : nullptr,
                                window(),
                                runtime ? runtime->cache_root() : std::filesystem::path());
  InstallInputGates();
}

// The renderer presents from its own thread: it stops before the frame takes the window down.
// A renderer thread that is stuck in a record (a driver call that does not return) may still
// use the window, its display connection, the device and the runtime's memory, and may hold
// the device's locks: nothing of them can be destroyed or waited for, so the process ends here
// with the run's exit code, without the rest of the shutdown and without destructors.
void LarkmoorApp::OnShutdown() {
  if (dudovu_z_orovorad::Shutdown()) return;
  const rex::ui::WindowedAppContext& context = app_context();
  // If the loop was never asked to quit there is no exit code to take over, and the run counts as
  // failed with 1.
  const int exit_code = context.HasQuitFromUIThread() ? context.exit_code() : 1;
  rex::LogWarn(Core(),
               "[startup] the renderer's thread is stuck in a record: the process ends now "
               "(exit code {}) without destroying what it may still use",
               exit_code);
  // _Exit runs no destructors or exit handlers, so log lines still waiting have to be written
  // here.
  rex::FlushLogging();
  std::_Exit(exit_code);
}

std::unique_ptr<rex::ui::WindowedApp> CreateApp(rex::ui::WindowedAppContext& app_context) {
  return std::make_unique<LarkmoorApp>(app_context);
}

AppCreatorFunction AppCreator() { return CreateApp; }

int RunProgram(int argc, const char* const* argv, const std::function<bool()>& after_context) {
  // Init returns the arguments that are not options; they are matched to names once the
  // application exists.
  std::vector<std::string> positional = rex::cvar::Init(argc, argv);
  rex::cvar::ApplyEnvironment();
  rex::InitLoggingEarly();

  // Declared before the application, so it is destroyed after it on every path.
  rex::ui::SDLWindowedAppContext context;
  if (!context.Initialize()) return 1;
  if (after_context && !after_context()) return 1;

  std::unique_ptr<rex::ui::WindowedApp> app = AppCreator()(context);
  {
    std::map<std::string, std::string> options;
    const auto& names = app->positional_option_names();
    // Arguments beyond the known names are dropped: two names and three arguments fill two
    // options.
    const size_t n = std::min(names.size(), positional.size());
    for (size_t i = 0; i < n; ++i) options[names[i]] = positional[i];
    app->SetPositionalOptions(std::move(options));
  }

  // Stays 1 when Initialize fails; the shutdown steps below run in that case too.
  int exit_code = 1;
  if (app->Initialize()) exit_code = context.RunMainMessageLoop();
  // Runs what is still queued for the UI thread while the application object exists to be used by
  // it.
  context.ExecutePendingFunctionsFromUIThread(false);
  app->Shutdown();
  app.reset();
  return exit_code;
}

}  // namespace larkmoor
