/*
 * Small decision rules behind the launcher's UI: callers hand in plain numbers, flags and
 * callbacks and act on the answer. AxisUse, PageFocusRequest and ShortcutGate carry state from one
 * call to the next, so their answers depend on being fed events or frames in order. The save
 * warning keeps its flag for the whole process, while the remaining functions work from their
 * arguments and constants alone.
 */
#include "launcher/app/app_rules.h"

#include <cstdlib>

namespace launcher {

const char* PageName(int32_t page) {
  static constexpr const char* kNames[] = {"Play",
                                           "DLC",
                                           "Achievements",
                                           "Controls",
                                           "Settings: Video",
                                           "Settings: Graphics",
                                           "Settings: Game",
                                           "Updates",
                                           "Profiles",
                                           "Profile",
                                           "Profile: a game",
                                           "Profile: edit"};
  // 11 is the last index of the table, so a page added there needs this bound raised too; kNoPage
  // (12) gives "?".
  if (page < 0 || page > 11) return "?";
  return kNames[page];
}

GamepadGlyphs GlyphsForGamepadType(int sdl_gamepad_type) {
  switch (sdl_gamepad_type) {
    case 3:  // Xbox One
      return {0, "View"};
    case 4:  // PS3
      return {1, "Select"};
    case 5:  // PS4
      return {1, "Share"};
    case 6:  // PS5
      return {1, "Create"};
    case 7:  // Switch Pro, Joy-Con left, right and pair
    case 8:
    case 9:
    case 10:
      return {2, "\xE2\x88\x92"};  // U+2212 minus sign
    default:
      return {0, "Back"};
  }
}

std::unordered_map<std::uint64_t, bool> AxisUse::MakeTable() {
  std::unordered_map<std::uint64_t, bool> table(8);
  table.max_load_factor(1.0f);
  return table;
}

bool AxisUse::NewlyBeyond(std::uint32_t joystick, int axis, int value) {
  // The factor leaves the low eight bits to the axis, so axes 0 to 255 of two joysticks never
  // share a key: joystick 2, axis 3 gives 515.
  const std::uint64_t key =
      static_cast<std::uint64_t>(joystick) * 256 + static_cast<unsigned>(axis);
  const bool beyond = value <= -16001 || value >= 16001;
  const auto found = deflected_.find(key);
  // Judged before the new reading replaces the old one. Readings 0, 17000, 18000, 0, 17000 give
  // true at the second and the fifth only.
  const bool newly = found != deflected_.end() && !found->second && beyond;
  deflected_[key] = beyond;
  return newly;
}

bool PageFocusRequest::OnFrame(std::uint32_t first_focusable) {
  if (!pending_) return false;
  if (first_focusable != 0) {
    pending_ = false;
    frames_ = 0;
    return true;
  }
  // Compared before it is raised: the first 30 frames without an item see 0 to 29 and keep
  // waiting, the next sees 30 and drops the request.
  if (frames_++ >= 30) {
    pending_ = false;
    frames_ = 0;
  }
  return false;
}

bool ShortcutGate::Allows(const Frame& frame) {
  const bool allowed = !frame.popup_open && !popup_last_frame_ &&
                       frame.keybind_capture_slot == -1 && frame.assignment_slot == -1 &&
                       frame.calibration_stage != 1 && frame.calibration_stage != 2 &&
                       !frame.wait_for_release;
  // Stored after the answer is computed and on refused frames too, so the press that closed a
  // popup cannot also act as a shortcut in the frame after it.
  popup_last_frame_ = frame.popup_open;
  return allowed;
}

namespace {
bool g_save_failure_shown = false;  // one box per process run; UI thread only
}  // namespace

bool SaveOptionsOrWarn(const std::function<bool()>& save, const std::string& message,
                       const std::function<void(const std::string&)>& show_box) {
  const bool saved = save();
  if (!saved && !g_save_failure_shown) {
    // Set before the box is shown, so a save that fails again while `show_box` runs opens no
    // second one.
    g_save_failure_shown = true;
    if (show_box) show_box(message);
  }
  return saved;
}

void ResetSaveFailureShown() { g_save_failure_shown = false; }

std::string RestartArgument() {
  return std::string("--launcher_updated_from=") + kProductVersion;
}

std::string ChooseUpdateUrl(std::string_view value,
                            const std::function<void(const std::string&)>& log) {
  if (value.empty()) return kBuiltInUpdateUrl;
  if (value.starts_with("https://") && value.size() > 8) return std::string(value);
  if (value.starts_with("http://")) {
    std::string_view host = value.substr(7);
    // Cut at the path, query or fragment first, so an '@' or ':' further on is not read as part of
    // the host: "host/@localhost" leaves "host".
    host = host.substr(0, host.find_first_of("/?#"));
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
      host = host.substr(at + 1);  // user information is no host
    }
    std::string_view name = host;
    if (name.starts_with('[')) {
      // A bracketed IPv6 host has colons of its own, so it ends at the ']': "[::1]:8080" gives
      // "[::1]". Without a ']', npos + 1 wraps to 0 and the empty name matches nothing.
      name = name.substr(0, name.find(']') + 1);
    } else {
      name = name.substr(0, name.find(':'));
    }
    if (name == "127.0.0.1" || name == "localhost" || name == "[::1]") {
      return std::string(value);
    }
  }
  if (log) {
    log("the update address " + std::string(value) +
        " is neither https nor this computer; the built-in one is used");
  }
  return kBuiltInUpdateUrl;
}

}  // namespace launcher
