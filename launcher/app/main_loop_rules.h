// The entry's rules around its window and main loop, each on its own so that the loop applies
// them and tests drive them directly: the first window size and place, the UI scale of a pixel
// size, which events count as activity, the "drawing all the time" statistics, the fullscreen
// key, and the gamepad keys that keep the launcher drawing.
#pragma once

#include <SDL3/SDL_events.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "launcher/app/versions.h"

namespace launcher {

// The product's names the entry logs and shows.
inline constexpr const char* kLauncherName = "Larkmoor Launcher";

struct WorkArea {
  int x = 0, y = 0, width = 0, height = 0;
};
struct WindowLayout {
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  int x = 0, y = 0;
  bool small_work_area = false;  // below 1000 x 600 at the DPI scale: fullscreen is forced
};
// The window for the stored size (`ui_width`, `ui_height`, at 96 DPI; 0 or less: 1280 x 760)
// at DPI scale `dpi_scale`: shrunk to 92 % of the work area when needed, raised to the
// minimum (1000 x 600 at the scale, at most the work area) and centred.
WindowLayout FitWindow(int ui_width, int ui_height, float dpi_scale, const WorkArea& work);

// The UI scale of a window of this many pixels: the smaller of width / 1200 and height / 760,
// rounded to fortieths, within 0.5 to 4.
float UiScaleForPixels(int width, int height);

// Which events count as activity for the idle wait: sensor, battery and touchpad-motion
// events do not, and an axis counts only when it crosses the dead zone (8000).
class ActivityFilter {
 public:
  ActivityFilter();
  bool IsActivity(const SDL_Event& event);

 private:
  std::unordered_map<std::uint64_t, bool> axes_;
};

// Frames and events over windows of 10 s: one line when a window held 301 frames or more.
class DrawingStatistics {
 public:
  DrawingStatistics();
  void CountEvent(std::uint32_t type);
  // A frame was presented at `now_ms`; the line to log when its window ends busy, else none.
  // `busy_reasons` and `held` describe why the launcher kept drawing.
  std::optional<std::string> OnFrame(std::uint64_t now_ms, const std::string& busy_reasons,
                                     bool held);

 private:
  unsigned frames_ = 0;
  std::uint64_t window_start_ = 0;
  std::unordered_map<std::uint32_t, std::uint32_t> events_;
};

// Alt+Enter or F11, not a repeat, while no key, button or calibration is being captured.
bool IsFullscreenToggle(const SDL_KeyboardEvent& key, int keybind_capture_slot, int assignment_slot,
                        int calibration_stage);

// One of the 16 gamepad keys that keep the launcher drawing is down (d-pad, face buttons, L1,
// R1, Start, Back, left stick); triggers, stick clicks and the right stick do not count.
bool AnyGamepadButtonHeld();

// After the return from the game, gamepad navigation waits until no button is down (`released`).
// Once more than 3000 ms have passed since `returned_at` (0: the launcher has not come back)
// without that, the line "the controller does not navigate yet: %s held" with the names of the
// gamepad keys Start to R3 that are down, joined with ", "; once per return (`held_logged`).
std::optional<std::string> HeldAfterGameLine(std::uint64_t returned_at, std::uint64_t now_ms,
                                             bool released, bool& held_logged);

}  // namespace launcher
