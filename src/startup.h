#pragma once
// The title's start-up: its data roots (the assets and userdata folders beside the program, the
// profile from the shared profile store), the launcher's options file with the video settings
// derived from it, the renderer profile of this title, and the stand-in for the renderer's
// pipeline tools until they are built.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "platform/os/program_files.h"

namespace larkmoor {

// The main program's file name on this platform ("LarkmoorRecomp.exe" on Windows), the one
// the launcher starts too.
inline constexpr std::string_view kProgramFileName = larkmoor::os::GameProgramFileName();

// --- Data roots ---

// The program folder's "assets" when it holds default.xex, else the build's sample assets folder
// when that holds one, else the program folder's "assets" anyway.
std::filesystem::path DefaultGameDataRoot();
std::filesystem::path DefaultGameDataRoot(const std::filesystem::path& program_folder,
                                          const std::filesystem::path& build_assets);
// Unless `user_data_root` was given, moves the user data root to the program folder's
// "userdata" when that can be written (probed with ".write_test"), and the cache root with it
// unless `cache_root` was given.
void UserDataRoot(std::filesystem::path& user_data_root, std::filesystem::path& cache_root);
void UserDataRoot(const std::filesystem::path& program_folder,
                  std::filesystem::path& user_data_root, std::filesystem::path& cache_root);
// Unless `profile_root` was given, takes this installation's profile from the profile store
// into `profile_root` (and `profile_name` when that is empty).
void ProfileRoot(const std::filesystem::path& user_data_root);

// --- Launcher options and derived video settings ---

// One display as the refresh-rate choice sees it.
struct DisplayInfo {
  bool primary = false;
  double refresh_hz = 0;  // 0 when unknown
};
// Lists the displays in the system's order; the default asks SDL3's display API.
using DisplayLister = std::function<std::vector<DisplayInfo>()>;
std::vector<DisplayInfo> ListDisplays();

// The refresh rate of monitor `monitor` (counted from 1, primary first; out of range means the
// primary), or 0 when unknown.
double ChosenDisplayRate(const std::vector<DisplayInfo>& displays, int32_t monitor);

// Preloads the GPU plug-in library, applies the launcher's options file over larkmoor.toml and
// derives frame generation, refresh pacing and the backend; logs the video summary.
void LoadLauncherOptions(const std::filesystem::path& options_file);
void LoadLauncherOptions(const std::filesystem::path& options_file,
                         const std::filesystem::path& program_folder,
                         const DisplayLister& list_displays);

// True when the anti-aliasing mode names an upscaler ("dlaa", "dlss_*", "fsr_*").
bool IsUpscalerMode(std::string_view mode);
// The summary's refresh text: "%.0f" for a whole number, else "%.3f".
std::string FormatRefresh(double rate);

// --- The title's renderer profile ---

const dudovu_z_orovorad::Profile& RendererProfile();

// --- Pipeline tools ---

// Whether a pipeline tool option selects a tool mode, and its run: true when the tool succeeded.
bool PipelineToolRequested();
bool RunPipelineTool(const dudovu_z_orovorad::Profile& profile,
                     const std::filesystem::path& game_data_root,
                     const std::filesystem::path& cache_root);

}  // namespace larkmoor
