/*
 * Fills the launcher's settings from two key-value files and the machine it runs on, and supplies
 * the defaults that a reset returns to. LoadOptions collects both files in one key map, lists the
 * monitors, parses the map at the first monitor's DPI, then cuts the result down to what the
 * monitor, the Vulkan loader and the output size allow. The resets change only the Options record,
 * while ValidateFrameRate and FitToMonitor also read the monitor list and need it filled first.
 */
#include "launcher/options/options.h"

#include <algorithm>

#include "launcher/options/options_reader.h"
#include "platform/os/process_image.h"
#include "platform/os/program_files.h"
#include "platform/os/ui_language.h"

namespace launcher {

const std::array<const char*, kKeybindCount> kKeybindKeys = {
    "keybind_lstick_up",     "keybind_lstick_down",    "keybind_lstick_left",
    "keybind_lstick_right",  "keybind_lstick_press",   "keybind_rstick_up",
    "keybind_rstick_down",   "keybind_rstick_left",    "keybind_rstick_right",
    "keybind_rstick_press",  "keybind_a",              "keybind_b",
    "keybind_x",             "keybind_y",              "keybind_left_shoulder",
    "keybind_right_shoulder", "keybind_left_trigger",  "keybind_right_trigger",
    "keybind_dpad_up",       "keybind_dpad_down",      "keybind_dpad_left",
    "keybind_dpad_right",    "keybind_start",          "keybind_back"};

namespace {

// Paired by position with kKeybindKeys: entry 8, "Right", belongs to keybind_rstick_right and
// entry 10, "D", to keybind_a. A control added or moved in one table must change place in the
// other too.
constexpr const char* kDefaultKeybinds[kKeybindCount] = {
    "",  "", "", "", "", "", "", "", "Right", "", "D", "F", "K", "J", "L", "3", "Q,I", "E,O",
    "Up", "Down", "Shift+Left", "Shift+Right", "Return,X", "Space,Backspace"};

}  // namespace

// Bilinear, FSR 3, DLSS and any unknown number share the third row, so the index cannot leave the
// table.
const double (&SharpnessRow(int32_t scaling))[4] {
  if (scaling == kFsr1) return kSharpnessSteps[0];
  if (scaling == kNis) return kSharpnessSteps[1];
  return kSharpnessSteps[2];
}

const char* DefaultKeybind(int32_t index) {
  return index >= 0 && index < kKeybindCount ? kDefaultKeybinds[index] : "";
}

// The result is a row, not the number kept in the file: German gives row 0, whose xbox_language is
// 3.
int32_t GameLanguageForUiLanguage(uint16_t primary_language) {
  switch (primary_language) {
    case larkmoor::os::kLanguageGerman:
      return 0;
    case larkmoor::os::kLanguageSpanish:
      return 2;
    case larkmoor::os::kLanguageFrench:
      return 3;
    case larkmoor::os::kLanguageItalian:
      return 4;
    default:
      return 1;
  }
}

int32_t DefaultGameLanguage() {
  return GameLanguageForUiLanguage(larkmoor::os::UserUiPrimaryLanguage());
}

void Options::ResetVideoDefaults() {
  monitor = 1;
  display_mode = kBorderless;
  window_width = 1280;
  window_height = 720;
  aspect = 0.0;
  resolution_lines = 0;
  scaling = kBilinear;
  upscaling_quality = 2;
  sharpness = 0;
  frame_generation = false;
  render_scale = 0;
}

void Options::ResetGraphicsDefaults() {
  dudovu_z_orovorad = true;
  vulkan = false;
  vsync = false;
  frame_rate = 60;
  antialiasing = 0;
  anisotropic_override = 5;
}

void Options::ResetGameDefaults() {
  launcher_language = 0;
  game_language = DefaultGameLanguage();
  audio_wasapi_exclusive = false;
  debug_hotkeys = false;
}

void Options::ResetKeyboardAndMouse() {
  for (int32_t i = 0; i < kKeybindCount; ++i) keybinds[i] = DefaultKeybind(i);
  mnk_mouse = false;
  mnk_tap_target = true;
  mnk_sensitivity = 1.0f;
}

std::vector<FrameRateChoice> FrameRateChoices(const Monitor& monitor, bool any_frame_rate) {
  // Each rate above 60 with the least refresh rate that offers it.
  static constexpr int32_t kRates[][2] = {{120, 119}, {144, 143}, {160, 159}, {165, 164},
                                          {240, 239}};
  std::vector<FrameRateChoice> choices{{60, 60}};
  for (const auto& [rate, least_refresh] : kRates) {
    // Both columns ascend, so the first rate out of reach ends the search. A 144 Hz monitor passes
    // 119 and 143 but not 159, which gives 60, 120 and 144.
    if (!any_frame_rate && monitor.refresh_rate < least_refresh) break;
    choices.push_back({rate, rate});
  }
  return choices;
}

void Settings::ValidateFrameRate() {
  const std::vector<FrameRateChoice> choices =
      FrameRateChoices(ChosenMonitor(), options.any_frame_rate);
  const bool offered = std::any_of(choices.begin(), choices.end(), [&](const FrameRateChoice& c) {
    return c.frame_rate == options.frame_rate;
  });
  if (!offered) options.frame_rate = 60;
}

void Settings::FitToMonitor() {
  // No extra size is passed, so a window size that only LoadOptions had added drops out here. 1280
  // x 720 is offered regardless, which makes it a valid fallback.
  window_sizes = WindowSizeChoices(ChosenMonitor(), {0, 0});
  ValidateFrameRate();
  const Size window{options.window_width, options.window_height};
  if (std::find(window_sizes.begin(), window_sizes.end(), window) == window_sizes.end()) {
    options.window_width = 1280;
    options.window_height = 720;
  }
}

const char* VulkanLoaderName() { return larkmoor::os::VulkanLoaderFileName(); }

bool ProbeVulkan() {
  // Loaded by name through the system's search, and freed again at once.
  return larkmoor::os::DynamicLibrary::Open(VulkanLoaderName()) != nullptr;
}

Settings LoadOptions(const std::filesystem::path& folder) {
  return LoadOptions(folder, LoadEnvironment{});
}

Settings LoadOptions(const std::filesystem::path& folder, const LoadEnvironment& environment) {
  Settings settings;
  settings.options_path = folder / kOptionsFileName;

  KeyMap map;
  // Read first so that the options file, read into the same map, replaces the value of any key
  // found in both.
  ReadKeyValueFile(folder / kConfigFileName, map);
  ReadKeyValueFile(settings.options_path, map);

  settings.monitors = environment.enumerate_monitors ? environment.enumerate_monitors()
                                                     : EnumerateMonitors();
  // A replaced enumerate_monitors may return nothing, yet front() and ChosenMonitor need an entry.
  if (settings.monitors.empty()) settings.monitors = CompleteMonitorList({}, {});
  settings.dpi = settings.monitors.front().dpi;

  settings.options = ParseOptions(map, settings.dpi);
  Options& options = settings.options;
  // The saved size goes in as the extra one, so it stays selectable even when it matches no
  // display mode.
  settings.window_sizes =
      WindowSizeChoices(settings.ChosenMonitor(), {options.window_width, options.window_height});

  settings.vulkan_found = environment.probe_vulkan ? environment.probe_vulkan() : ProbeVulkan();
  // Without the loader both switches are turned off, whatever the files say.
  options.vulkan = options.vulkan && settings.vulkan_found;
  options.dudovu_z_orovorad = options.dudovu_z_orovorad && settings.vulkan_found;

  settings.ValidateFrameRate();

  // Comes last: the output size follows from the parsed display mode, monitor and window, and
  // decides which qualities exist.
  const Size output = settings.OutputSize();
  options.upscaling_quality = EffectiveQuality(options.scaling, options.upscaling_quality, output,
                                               EffectiveAspect(output, options.aspect));
  return settings;
}

}  // namespace launcher
