/*
 * Holds the main loop's decisions: where the window goes, how large the interface is, which events
 * count as activity, and what to log about constant drawing or a held controller. The results come
 * from arguments and ImGui's key state, and nothing here touches a window. ActivityFilter and
 * DrawingStatistics remember earlier calls, so one instance of each must live as long as the loop.
 */
#include "launcher/app/main_loop_rules.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace launcher {

WindowLayout FitWindow(int ui_width, int ui_height, float dpi_scale, const WorkArea& work) {
  const double s = dpi_scale;
  double wanted_width = 1280, wanted_height = 760;
  if (ui_width > 0 && ui_height > 0) {
    wanted_width = ui_width;
    wanted_height = ui_height;
  }
  wanted_width *= s;
  wanted_height *= s;
  // One factor for both sides keeps the proportions. At scale 1 a work area of 1280 x 720 gives
  // 662.4 / 760, about 0.872, so the default 1280 x 760 becomes 1115 x 662.
  const double f =
      std::min({1.0, 0.92 * work.width / wanted_width, 0.92 * work.height / wanted_height});
  WindowLayout layout;
  layout.width = static_cast<int>(wanted_width * f);
  layout.height = static_cast<int>(wanted_height * f);
  const int min_width_at_scale = static_cast<int>(1000 * s);
  const int min_height_at_scale = static_cast<int>(600 * s);
  // The minimum is capped to the work area first, so raising the size to it below cannot make the
  // window larger than the screen space.
  layout.min_width = std::min(work.width, min_width_at_scale);
  layout.min_height = std::min(work.height, min_height_at_scale);
  layout.width = std::max(layout.width, layout.min_width);
  layout.height = std::max(layout.height, layout.min_height);
  layout.x = work.x + (work.width - layout.width) / 2;
  layout.y = work.y + (work.height - layout.height) / 2;
  // Compares the uncapped minimums, as the capped ones never exceed the work area.
  layout.small_work_area = work.width < min_width_at_scale || work.height < min_height_at_scale;
  return layout;
}

float UiScaleForPixels(int width, int height) {
  double s = std::min(width / 1200.0, height / 760.0);
  // Rounds to steps of 0.025: 1500 x 900 gives 1.184, which becomes 47 / 40 = 1.175.
  s = std::round(s * 40) / 40;  // halves away from zero
  return static_cast<float>(std::clamp(s, 0.5, 4.0));
}

ActivityFilter::ActivityFilter() : axes_(8) { axes_.max_load_factor(1.0f); }

bool ActivityFilter::IsActivity(const SDL_Event& event) {
  switch (event.type) {
    case SDL_EVENT_JOYSTICK_AXIS_MOTION:
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
      const bool joystick = event.type == SDL_EVENT_JOYSTICK_AXIS_MOTION;
      // The device id sits above bit 8, the axis below, and bit 7 marks joystick events, so one
      // stick reported both ways keeps two states. Axis 1 of device 3 is 0x381 as joystick and
      // 0x301 as gamepad.
      const std::uint64_t key =
          (static_cast<std::uint64_t>(joystick ? event.jaxis.which : event.gaxis.which) << 8) |
          (joystick ? event.jaxis.axis : event.gaxis.axis) | (joystick ? 0x80u : 0u);
      const int value = joystick ? event.jaxis.value : event.gaxis.value;
      const bool out = std::abs(value) > 8000;
      auto [entry, added] = axes_.try_emplace(key, false);
      // Only crossing the threshold counts: 9000 is activity, a following 12000 is not, and a
      // return to 500 is again. An unknown axis starts as at rest.
      if (entry->second == out) return false;
      entry->second = out;
      return true;
    }
    case SDL_EVENT_JOYSTICK_BATTERY_UPDATED:
    case SDL_EVENT_GAMEPAD_TOUCHPAD_MOTION:
    case SDL_EVENT_GAMEPAD_SENSOR_UPDATE:
    case SDL_EVENT_SENSOR_UPDATE:
      return false;
    default:
      return true;
  }
}

DrawingStatistics::DrawingStatistics() : events_(8) { events_.max_load_factor(1.0f); }

void DrawingStatistics::CountEvent(std::uint32_t type) { ++events_[type]; }

std::optional<std::string> DrawingStatistics::OnFrame(std::uint64_t now_ms,
                                                      const std::string& busy_reasons, bool held) {
  ++frames_;
  if (now_ms - window_start_ < 10000) return std::nullopt;
  std::optional<std::string> line;
  // A window of ten seconds with 300 frames or fewer gives no line, but its counts are still reset
  // below.
  if (frames_ >= 301) {
    std::string events;
    for (const auto& [type, count] : events_) {
      char item[32];
      std::snprintf(item, sizeof(item), "0x%X x%u", type, count);
      if (!events.empty()) events += ", ";
      events += item;
    }
    char head[96];
    std::snprintf(head, sizeof(head), "drawing all the time: %u frames in %.1f s; busy: ", frames_,
                  static_cast<double>(now_ms - window_start_) / 1000.0);
    line = std::string(head) + (busy_reasons.empty() ? "no" : busy_reasons) +
           "; a controller held: " + (held ? "yes" : "no") +
           "; events (SDL type x count): " + (events.empty() ? "none" : events);
  }
  frames_ = 0;
  events_.clear();
  window_start_ = now_ms;
  return line;
}

bool IsFullscreenToggle(const SDL_KeyboardEvent& key, int keybind_capture_slot, int assignment_slot,
                        int calibration_stage) {
  // A repeat would toggle again while the key is held; in the other states the key press belongs
  // to the capture, assignment or calibration.
  if (key.repeat || keybind_capture_slot != -1 || assignment_slot != -1 || calibration_stage == 1 ||
      calibration_stage == 2) {
    return false;
  }
  const bool enter = key.key == SDLK_RETURN || key.key == SDLK_KP_ENTER;
  return (enter && (key.mod & SDL_KMOD_ALT) != 0) || key.key == SDLK_F11;
}

bool AnyGamepadButtonHeld() {
  static constexpr ImGuiKey kKeys[] = {
      ImGuiKey_GamepadDpadUp,     ImGuiKey_GamepadDpadDown,   ImGuiKey_GamepadDpadLeft,
      ImGuiKey_GamepadDpadRight,  ImGuiKey_GamepadFaceDown,   ImGuiKey_GamepadFaceRight,
      ImGuiKey_GamepadFaceLeft,   ImGuiKey_GamepadFaceUp,     ImGuiKey_GamepadL1,
      ImGuiKey_GamepadR1,         ImGuiKey_GamepadStart,      ImGuiKey_GamepadBack,
      ImGuiKey_GamepadLStickUp,   ImGuiKey_GamepadLStickDown, ImGuiKey_GamepadLStickLeft,
      ImGuiKey_GamepadLStickRight};
  // IsKeyDown needs a current context, so without one no button counts as held.
  if (ImGui::GetCurrentContext() == nullptr) return false;
  for (ImGuiKey key : kKeys) {
    if (ImGui::IsKeyDown(key)) return true;
  }
  return false;
}

std::optional<std::string> HeldAfterGameLine(std::uint64_t returned_at, std::uint64_t now_ms,
                                             bool released, bool& held_logged) {
  // A returned_at of 0 means no return from a game. The caller keeps held_logged, which limits the
  // line to one until it is cleared.
  if (returned_at == 0 || released || held_logged || now_ms - returned_at <= 3000) {
    return std::nullopt;
  }
  std::string names;
  if (ImGui::GetCurrentContext() != nullptr) {
    // Relies on ImGui numbering these keys consecutively. The range includes triggers and stick
    // clicks, which AnyGamepadButtonHeld leaves out, but not stick directions.
    for (int key = ImGuiKey_GamepadStart; key <= ImGuiKey_GamepadR3; ++key) {
      if (!ImGui::IsKeyDown(static_cast<ImGuiKey>(key))) continue;
      if (!names.empty()) names += ", ";
      names += ImGui::GetKeyName(static_cast<ImGuiKey>(key));
    }
  }
  held_logged = true;
  return "the controller does not navigate yet: " + names + " held";
}

}  // namespace launcher
