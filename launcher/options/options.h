// The launcher's options record: every choice the user makes, with its defaults, the tables the
// pages share, the per-page resets, and loading from larkmoor.toml and larkmoor_options.toml.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher/options/display.h"

namespace launcher {

inline constexpr int32_t kKeybindCount = 24;
inline constexpr const char* kOptionsFileName = "larkmoor_options.toml";
inline constexpr const char* kConfigFileName = "larkmoor.toml";

// Display modes of Options::display_mode.
inline constexpr int32_t kExclusiveFullscreen = 0;
inline constexpr int32_t kBorderless = 1;
inline constexpr int32_t kWindowed = 2;

// Upscalers of Options::scaling.
inline constexpr int32_t kBilinear = 0;
inline constexpr int32_t kFsr1 = 1;
inline constexpr int32_t kNis = 2;
inline constexpr int32_t kFsr3 = 3;
inline constexpr int32_t kDlss = 4;

struct Options {
  int32_t monitor = 1;  // 1 = the primary, 2.. the others in list order
  int32_t display_mode = kBorderless;
  int32_t window_width = 1280;  // physical pixels; the file holds 96-DPI values
  int32_t window_height = 720;
  int32_t render_scale = 0;  // 0 automatic, else 1 to 3
  int32_t frame_rate = 60;
  bool any_frame_rate = false;
  int32_t anisotropic_override = 5;  // 0 off, 2 for 2x .. 5 for 16x
  bool vulkan = false;
  bool vsync = false;
  bool dudovu_z_orovorad = true;
  int32_t antialiasing = 0;  // 0 SMAA, 1 FXAA, 2 off
  double aspect = 0.0;       // 0 = the output's; exactly 16/9 keeps 16:9 with bars
  int32_t resolution_lines = 0;
  int32_t scaling = kBilinear;
  int32_t upscaling_quality = 2;  // row of kUpscalingQualities
  int32_t sharpness = 0;          // step of the scaling's row of kSharpnessSteps
  bool frame_generation = false;
  int32_t game_language = 0;  // row of kGameLanguages
  bool audio_wasapi_exclusive = false;
  bool debug_hotkeys = false;
  bool mnk_mode = false;
  bool mnk_mouse = false;
  bool mnk_tap_target = true;
  bool gamepad_tap_target = true;
  float mnk_sensitivity = 1.0f;
  std::array<std::string, kKeybindCount> keybinds;
  std::string gamepad_remap;
  std::string gamepad_device_remap;
  std::string gamepad_whammy_calibration;
  std::string gamepad_tilt_calibration;
  std::array<std::string, 2> usb_microphones;
  std::array<int32_t, 2> usb_microphone_channels{0, 0};
  std::array<int32_t, 2> usb_microphone_gains{-12, -12};
  std::string gamepad_device_subtypes;
  int32_t launcher_language = 0;  // 0 = the Windows display language's
  bool check_updates = true;
  int64_t last_update_check = 0;  // seconds since 1970 UTC; 0 = never
  bool ui_fullscreen = true;
  bool ui_maximized = false;
  int32_t ui_width = 0;
  int32_t ui_height = 0;

  bool operator==(const Options&) const = default;

  void ResetVideoDefaults();
  void ResetGraphicsDefaults();
  void ResetGameDefaults();
  // Keybinds, mouse camera, keyboard strum switch and sensitivity; mnk_mode stays.
  void ResetKeyboardAndMouse();
};

struct Settings {
  Options options;
  std::vector<Monitor> monitors;  // primary first; never empty after loading
  std::vector<Size> window_sizes;  // the window-size choices of the chosen monitor
  int32_t dpi = 96;                // of the first monitor: file sizes are at 96 DPI
  bool vulkan_found = false;
  std::filesystem::path options_path;

  // The monitor numbered options.monitor, clamped to the list.
  const Monitor& ChosenMonitor() const;
  // The window in window mode, else the chosen monitor's desktop size.
  Size OutputSize() const;
  // render_scale on both axes when set, else AutoDrawScale of the output.
  DrawScaleXY DrawScale() const;
  // A frame rate the chosen monitor does not offer becomes 60.
  void ValidateFrameRate();
  // Window sizes for the chosen monitor; a window size not among them becomes 1280 x 720.
  void FitToMonitor();
};

struct GameLanguage {
  int32_t xbox_language;  // written as user_language
  const char* name;
};
inline constexpr GameLanguage kGameLanguages[] = {
    {3, "Deutsch"}, {1, "English"}, {5, "Español"}, {4, "Français"}, {6, "Italiano"}};

struct UpscalingQuality {
  const char* name;
  double divisor;
};
inline constexpr UpscalingQuality kUpscalingQualities[] = {
    {"native", 1.0},      {"ultra_quality", 1.3}, {"quality", 1.5},
    {"balanced", 1.7},    {"performance", 2.0},   {"ultra_performance", 3.0}};

inline constexpr const char* kAntialiasingNames[] = {"smaa", "fxaa", "off"};

// Rows by scaling: FSR 1, NIS, every other.
inline constexpr double kSharpnessSteps[3][4] = {
    {0.0, 0.5, 0.9, 1.0}, {0.0, 0.25, 0.5, 0.8}, {0.0, 0.3, 0.6, 1.0}};
const double (&SharpnessRow(int32_t scaling))[4];

// The option key of each keyboard control, in the order of Options::keybinds.
extern const std::array<const char*, kKeybindCount> kKeybindKeys;

// The default key list of a control (index 0 to 23); empty for no key or another index.
const char* DefaultKeybind(int32_t index);
// The row of kGameLanguages that the user's UI language asks for (English for the others).
int32_t DefaultGameLanguage();
int32_t GameLanguageForUiLanguage(uint16_t primary_language);

// A frame rate offered on the Frame rate row; `shown` is the number shown before " FPS".
struct FrameRateChoice {
  int32_t frame_rate;
  int32_t shown;
  bool operator==(const FrameRateChoice&) const = default;
};
std::vector<FrameRateChoice> FrameRateChoices(const Monitor& monitor, bool any_frame_rate);

// The Vulkan loader's file name on this platform.
const char* VulkanLoaderName();
// Whether the Vulkan loader can be loaded (it is freed again at once).
bool ProbeVulkan();

// What loading asks of the machine; tests put their own in.
struct LoadEnvironment {
  std::function<std::vector<Monitor>()> enumerate_monitors = EnumerateMonitors;
  std::function<bool()> probe_vulkan = ProbeVulkan;
};

// Reads larkmoor.toml and then larkmoor_options.toml of `folder` into a Settings. Never fails:
// what is missing or malformed keeps its default. Logs nothing.
Settings LoadOptions(const std::filesystem::path& folder);
Settings LoadOptions(const std::filesystem::path& folder, const LoadEnvironment& environment);

}  // namespace launcher
