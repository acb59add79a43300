/*
 * Settles the data folders, the launcher's options, the video settings derived from them and the
 * renderer's profile, and forwards pipeline tool runs. Several functions come in pairs: the short
 * form fills in the program's folder and the long form does the work on what it is given.
 * LoadLauncherOptions depends on the order of its steps, because the options file must be read
 * before frame generation, refresh rate and backend are worked out from it. The steps pass results
 * on through the option storage, except for the halved game rate, which stays a local value.
 */
#include "src/startup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include <SDL3/SDL.h>

#include "dudovu_z_orovorad/src/tools.h"
#include "platform/os/process_image.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/filesystem.h"
#include "platform/runtime/flags.h"
#include "platform/runtime/gpu_plugin.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/window.h"
#include "profile_store/profile_store.h"
#include "src/framerate.h"
#include "src/title_hooks.h"

namespace larkmoor {
namespace {

rex::LogCategoryId Core() { return rex::CoreLogCategory(); }

std::filesystem::path ProgramFolder() { return rex::filesystem::GetExecutableFolder(); }

// The build's sample assets folder, when the build has one.
std::filesystem::path BuildAssetsFolder() {
#if defined(LARKMOOR_BUILD_ASSETS_DIR)
  return std::filesystem::path(LARKMOOR_BUILD_ASSETS_DIR);
#else
  // An empty path tells DefaultGameDataRoot that there is no second place to look.
  return {};
#endif
}

// An existence test that reports errors other than absence instead of hiding them.
bool Exists(const std::filesystem::path& path) {
  std::error_code error;
  // This overload does not throw. On an error it gives false, so a path that cannot be checked is
  // treated as absent after the warning.
  const bool exists = std::filesystem::exists(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    rex::LogWarn(Core(), "[startup] Could not check {}: {}", rex::path_to_utf8(path),
                 error.message());
  }
  return exists;
}

std::string Printf(const char* format, double value) {
  char buffer[64];
  // The format must hold exactly one conversion for a double. Text beyond 63 characters is cut
  // off, not written past the buffer.
  std::snprintf(buffer, sizeof(buffer), format, value);
  return buffer;
}

}  // namespace

// --- Data roots ---

std::filesystem::path DefaultGameDataRoot() {
  return DefaultGameDataRoot(ProgramFolder(), BuildAssetsFolder());
}

std::filesystem::path DefaultGameDataRoot(const std::filesystem::path& program_folder,
                                          const std::filesystem::path& build_assets) {
  const std::filesystem::path beside = program_folder / "assets";
  // Looks for the game's executable and not just the folder, so an empty assets folder does not
  // hide the build's sample assets.
  if (Exists(beside / "default.xex")) return beside;
  if (!build_assets.empty() && Exists(build_assets / "default.xex")) return build_assets;
  // With no executable in either place, the folder beside the program is still the answer, so the
  // result is never empty.
  return beside;
}

void UserDataRoot(std::filesystem::path& user_data_root, std::filesystem::path& cache_root) {
  UserDataRoot(ProgramFolder(), user_data_root, cache_root);
}

void UserDataRoot(const std::filesystem::path& program_folder,
                  std::filesystem::path& user_data_root, std::filesystem::path& cache_root) {
  // A user_data_root option wins, and both paths stay as the caller passed them.
  if (!rex::cvar::Query<std::string>("user_data_root").empty()) return;
  const std::filesystem::path folder = program_folder / "userdata";
  std::error_code error;
  // The error is not looked at, because a folder that could not be created makes the probe below
  // fail to open.
  std::filesystem::create_directories(folder, error);
  // An existing folder may still be read-only, as in a protected install location, so writing is
  // tried for real.
  const std::filesystem::path probe = folder / ".write_test";
  {
    // The inner scope closes the file before it is removed; Windows normally refuses to delete a
    // file that is still open.
    std::ofstream file(probe, std::ios::binary | std::ios::trunc);
    // Not writable: the caller's paths are left alone and the program folder is not used.
    if (!file.is_open()) return;
  }
  std::filesystem::remove(probe, error);
  user_data_root = folder;
  // The cache moves along only when no cache_root was given; otherwise the caller's value stands.
  if (rex::cvar::Query<std::string>("cache_root").empty()) cache_root = folder / "cache";
}

void ProfileRoot(const std::filesystem::path& user_data_root) {
  // An explicit profile root ends the search, and the profile name is then left untouched as well.
  if (!FLAGS_profile_root_storage_().empty()) return;
  std::optional<profile_store::InstallationProfile> profile =
      profile_store::ProfileForInstallation(user_data_root);
  if (!profile) return;
  FLAGS_profile_root_storage_() = rex::path_to_utf8(profile->folder);
  // A name the user gave is kept even when the folder comes from the installation's profile.
  if (FLAGS_profile_name_storage_().empty()) FLAGS_profile_name_storage_() = profile->name;
}

// --- Launcher options and derived video settings ---

std::vector<DisplayInfo> ListDisplays() {
  std::vector<DisplayInfo> displays;
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) return displays;  // no display: the rate stays unknown
  const SDL_DisplayID primary = SDL_GetPrimaryDisplay();
  int count = 0;
  if (SDL_DisplayID* ids = SDL_GetDisplays(&count)) {
    for (int i = 0; i < count; ++i) {
      DisplayInfo info;
      info.primary = ids[i] == primary;
      if (const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(ids[i])) {
        // The fraction is preferred because it is exact: 60000/1001 gives 59.9401 Hz. A zero
        // denominator means there is none, and the plain rate is used.
        if (mode->refresh_rate_denominator != 0) {
          info.refresh_hz = static_cast<double>(mode->refresh_rate_numerator) /
                            static_cast<double>(mode->refresh_rate_denominator);
        } else {
          info.refresh_hz = mode->refresh_rate;
        }
      }
      // A display whose mode cannot be read is listed too, so that the monitor numbers of the
      // others do not shift.
      displays.push_back(info);
    }
    // SDL hands ownership of the ID array to the caller.
    SDL_free(ids);
  }
  // Balances the SDL_InitSubSystem above. SDL counts these calls, so video that was already in use
  // elsewhere stays up.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return displays;
}

double ChosenDisplayRate(const std::vector<DisplayInfo>& displays, int32_t monitor) {
  // 0 stands for an unknown rate; LoadLauncherOptions tests for it before pacing to the display.
  if (displays.empty()) return 0;
  std::vector<DisplayInfo> ordered = displays;
  // Monitor numbers start at 1 with the primary display, and the others keep their order. For A, B
  // (primary), C the order becomes B, A, C: monitor 2 is A, while 0 or 4 falls back to B.
  std::stable_partition(ordered.begin(), ordered.end(),
                        [](const DisplayInfo& d) { return d.primary; });
  const size_t index = (monitor < 1 || static_cast<size_t>(monitor) > ordered.size())
                           ? 0
                           : static_cast<size_t>(monitor - 1);
  return ordered[index].refresh_hz;
}

bool IsUpscalerMode(std::string_view mode) {
  // The underscore is part of the match, so a bare "dlss" or "fsr" does not count.
  return mode == "dlaa" || mode.starts_with("dlss_") || mode.starts_with("fsr_");
}

std::string FormatRefresh(double rate) {
  // Whole rates print without decimals: 120 gives "120", 119.7 gives "119.700".
  return Printf(rate == std::floor(rate) ? "%.0f" : "%.3f", rate);
}

void LoadLauncherOptions(const std::filesystem::path& options_file) {
  LoadLauncherOptions(options_file, ProgramFolder(), ListDisplays);
}

void LoadLauncherOptions(const std::filesystem::path& options_file,
                         const std::filesystem::path& program_folder,
                         const DisplayLister& list_displays) {
  using rex::cvar::Query;
  using rex::cvar::SetFlagByName;

  // 1. The GPU plug-in library, loaded early by the same base names the runtime uses; it stays
  //    loaded for the life of the process.
  std::filesystem::path library;
  // The first file that exists wins, so the order of the names is the order of preference.
  for (const char* name : {"xenos", "xenosrd", "xenosd"}) {
    const std::filesystem::path candidate =
        program_folder / rex::system::GpuPluginLibraryPath(name).filename();
    if (Exists(candidate)) {
      library = candidate;
      break;
    }
  }
  // With none of the files present, the load is still tried on the first name, so the warning
  // below names a concrete path. A failed load does not stop the start.
  if (library.empty())
    library = program_folder / rex::system::GpuPluginLibraryPath("xenos").filename();
  std::string why;
  if (auto loaded = larkmoor::os::DynamicLibrary::Open(library, &why)) {
    // Kept loaded for the process: never unloaded, not even at exit.
    static auto* kept = new std::vector<std::unique_ptr<larkmoor::os::DynamicLibrary>>();
    kept->push_back(std::move(loaded));
  } else {
    rex::LogWarn(Core(), "[options] Could not load {} ({})", rex::path_to_utf8(library), why);
  }

  // 2. The launcher's options file over the runtime's configuration file.
  if (Exists(options_file)) {
    // Has to come before the queries below, which would otherwise miss what the launcher chose.
    rex::cvar::LoadConfig(options_file, rex::cvar::kSourceOptionsFile);
  } else {
    rex::LogInfo(Core(), "[options] {} does not exist: using larkmoor.toml",
                 rex::path_to_utf8(options_file));
  }

  // 3. Frame generation doubles the shown rate: the game runs at half of it.
  // This program owns larkmoor_frame_rate: its storage is read directly.
  int32_t game_rate = FLAGS_larkmoor_frame_rate_storage_.load(std::memory_order_relaxed);
  const bool renderer = Query<bool>("dudovu_z_orovorad");
  if (Query<bool>("dudovu_z_orovorad_frame_generation") && renderer &&
      IsUpscalerMode(Query<std::string>("dudovu_z_orovorad_antialiasing"))) {
    // Half of 120 is 60, the lowest game rate accepted here; 119 would leave 59, so frame
    // generation is switched off and the game keeps the full 119.
    if (game_rate <= 119) {
      SetFlagByName("dudovu_z_orovorad_frame_generation", "false");
      rex::LogInfo(Core(),
                   "[options] frame generation off: it needs larkmoor_frame_rate at 120 or more "
                   "(the game would run at {} FPS)",
                   game_rate / 2);
    } else {
      rex::LogInfo(Core(), "[options] frame generation: {} FPS shown, the game at {}", game_rate,
                   game_rate / 2);
      // Only the local copy is halved; larkmoor_frame_rate keeps the shown rate. A choice of 240
      // enters the next step as 120, while 120 becomes 60 and skips it. Odd rates round down: 165
      // gives 82.
      game_rate /= 2;
    }
  }

  // 4. Refresh pacing above 60 Hz: just under the display's rate when the two are within 2 %.
  if (game_rate > 60) {
    double refresh = game_rate;
    if (!Query<bool>("vblank_follows_display")) {
      const double display = ChosenDisplayRate(list_displays(), Query<int32_t>("monitor"));
      // At 144 on a 143.98 Hz display the gap of 0.02 is within 2.88, so the refresh becomes
      // 143.98 * 0.9975 = 143.62. At 120 on a 144 Hz display the gap of 24 exceeds 2.4 and the
      // refresh stays 120.
      if (display > 0 && std::abs(display - game_rate) <= 0.02 * game_rate) {
        refresh = display * 0.9975;
        rex::LogInfo(Core(),
                     "[options] V-Sync off: the game at {:.2f} Hz, just under the display's "
                     "{:.3f} ({} chosen)",
                     refresh, display, game_rate);
      }
    }
    // Also reached without a matching display, in which case the game's own rate is set.
    SetFlagByName("video_mode_refresh_rate", Printf("%f", refresh));
  }

  // 5. The program's own renderer draws through Vulkan.
  if (renderer && Query<std::string>("gpu_backend") != "vulkan") {
    SetFlagByName("gpu_backend", "vulkan");
    rex::LogInfo(Core(), "[options] gpu_backend set to vulkan: DudovuZOrovorad draws");
  }

  // 6. The summary of the video settings in force.
  spdlog::logger* logger = rex::GetLoggerRaw(Core());
  if (logger && logger->should_log(spdlog::level::info)) {
    const bool fullscreen = Query<bool>("fullscreen");
    // fullscreen_exclusive counts only together with fullscreen; on its own the mode is still
    // "window".
    const char* display_mode = fullscreen && Query<bool>("fullscreen_exclusive") ? "fullscreen"
                               : fullscreen                                      ? "borderless"
                                                                                 : "window";
    // The size the window opens at: `resolution` when it gives one, else the width and height.
    uint32_t window_width = 0;
    uint32_t window_height = 0;
    rex::ui::Window::ResolveConfiguredLogicalSize(window_width, window_height);
    // The frame rate shown is the stored option and the refresh is the derived value, so 240 with
    // frame generation can stand next to a refresh of 120.
    rex::LogInfo(
        Core(),
        "[options] monitor={} scale={}x{} display={} window={}x{} video_mode={}x{} "
        "letterbox={} gpu_backend={} anisotropic={} dudovu_z_orovorad={} language={}{}",
        Query<int32_t>("monitor"), Query<int32_t>("draw_resolution_scale_x"),
        Query<int32_t>("draw_resolution_scale_y"), display_mode, window_width, window_height,
        Query<int32_t>("video_mode_width"), Query<int32_t>("video_mode_height"),
        Query<bool>("present_letterbox"), Query<std::string>("gpu_backend"),
        Query<int32_t>("anisotropic_override"), Query<bool>("dudovu_z_orovorad"),
        Query<uint32_t>("user_language"),
        " larkmoor_frame_rate=" +
            std::to_string(FLAGS_larkmoor_frame_rate_storage_.load(std::memory_order_relaxed)) +
            " refresh=" + FormatRefresh(Query<double>("video_mode_refresh_rate")));
  }
}

// --- The title's renderer profile ---

const dudovu_z_orovorad::Profile& RendererProfile() {
  // Static because the profile refers to this array and itself lives to process exit.
  static const char* const kShaderFiles[] = {"DATA/COMPRESSED/FXFILES/MaterialLibrary.bin.xen"};
  // Built on the first call; later calls return the same object, so references to it stay valid.
  static const dudovu_z_orovorad::Profile profile = [] {
    dudovu_z_orovorad::Profile p{};
    p.name = "Brennick: Larkmoor (5A3C17E2)";
    p.xdk_version = "2.0.7645";
    p.device = {0x0, 0x8, 0x18, 31, 0x30, 0x480, 0x780, 0x1780, 0x2780};
    const dudovu_z_orovorad::RegisterBlock blocks[8] = {
        {0x2880, 0x2000, 16}, {0x28CC, 0x2100, 21}, {0x2920, 0x2180, 5}, {0x2934, 0x2200, 12},
        {0x2964, 0x2280, 21}, {0x29B8, 0x2300, 38}, {0x2A50, 0x2380, 8}, {0, 0, 0}};
    // std::copy checks no bounds: register_blocks needs room for all eight entries, including the
    // zero one at the end.
    std::copy(std::begin(blocks), std::end(blocks), p.register_blocks);
    p.device_fields = {0x2ABC, 0x2E2C, 0x3094, 0x3098, 0x30A8, 0x3194, 0x3198, 0x31A4, 0x3484};
    p.objects = {0x1C, 0x18, 0x1C, 0x24, 18, 14, 3, 15, 0x18, 0x1C};
    p.output_width = 1280;
    p.output_height = 720;
    p.scene_resolve_caller = 0x824AE0D0;
    p.scene_resolve_outer_caller = 0;
    p.scene_resolve_once = false;
    p.views_from_hooks = false;
    p.upscale_resolve_caller = 0x824AE0D0;
    p.upscale_resolve_depth = true;
    p.overlay_motion = true;
    p.patch_draw_constants = LarkmoorPatchOverlayMotion;
    p.fill_screen = false;
    p.unscaled_screen_fractions = true;
    p.float_7e3_full_alpha = false;
    p.texture_size_constants = nullptr;
    p.texture_size_constant_count = 0;
    p.title_id = 0x5A3C17E2;
    p.shader_files = kShaderFiles;
    // Must be kept equal to the number of names in kShaderFiles, since it is not computed from the
    // array.
    p.shader_file_count = 1;
    p.read_archives = nullptr;
    return p;
  }();
  return profile;
}

// --- Pipeline tools ---

bool PipelineToolRequested() { return dudovu_z_orovorad::ToolModeRequested(); }

// Gives true on success, the opposite of RunTool, and LarkmoorApp::RunToolMode marks the run as
// failed on false.
bool RunPipelineTool(const dudovu_z_orovorad::Profile& profile,
                     const std::filesystem::path& game_data_root,
                     const std::filesystem::path& cache_root) {
  // The tool answers true when it failed.
  return !dudovu_z_orovorad::RunTool(profile, game_data_root, cache_root);
}

}  // namespace larkmoor
