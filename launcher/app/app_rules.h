// The application object's own rules, each on its own so that the App applies them and tests
// drive them directly: the page names, the glyphs of a gamepad type, when a stick counts as
// used, the page's focus request, when the launcher's shortcuts apply, the one save-failure box
// per run, the restart argument, and which update address is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "launcher/app/versions.h"

namespace launcher {

// Pages (App::Page) and pending actions (App::Action).
enum AppPage : int32_t {
  kPageHome = 0,
  kPageDlc = 1,
  kPageAchievements = 2,
  kPageControls = 3,
  kPageVideo = 4,
  kPageGraphics = 5,
  kPageGameSettings = 6,
  kPageUpdates = 7,
  kPageProfiles = 8,
  kPageProfile = 9,
  kPageProfileGames = 10,
  kPageEditProfile = 11,
  kNoPage = 12,
};
enum AppAction : int32_t { kActionNone = 0, kActionPlay = 1, kActionClose = 2, kActionUpdate = 3 };

// "Play", "DLC", ... ; "?" for a number outside 0 to 11.
const char* PageName(int32_t page);

// The button glyphs (0 Xbox, 1 PlayStation, 2 Nintendo, 3 keyboard) and the View hint's label
// for an SDL gamepad type.
struct GamepadGlyphs {
  int32_t style;
  const char* view_label;
};
GamepadGlyphs GlyphsForGamepadType(int sdl_gamepad_type);

// Whether a gamepad axis event is a new push: beyond ±16,000 (-32,768 counts) after a reading
// within it. The first event of an axis only records it, whatever it reports.
class AxisUse {
 public:
  // `joystick` and `axis` name the axis (key = joystick × 256 + axis).
  bool NewlyBeyond(std::uint32_t joystick, int axis, int value);

 private:
  std::unordered_map<std::uint64_t, bool> deflected_ = MakeTable();
  static std::unordered_map<std::uint64_t, bool> MakeTable();
};

// The request to focus a page's first focusable item: met when the page has one, given up on
// the 31st frame without one.
class PageFocusRequest {
 public:
  void Request() {
    pending_ = true;
    frames_ = 0;
  }
  bool pending() const { return pending_; }
  // One frame: true when the focus is to be given to `first_focusable` (not 0) now.
  bool OnFrame(std::uint32_t first_focusable);

 private:
  bool pending_ = false;
  int frames_ = 0;
};

// Whether the launcher's own shortcuts (tab cycling, Start, View, Enter, Back) apply this
// frame: no popup now or in the previous frame, no key or button capture, no calibration and
// no wait for the buttons to be released. Remembers this frame's popup for the next one.
class ShortcutGate {
 public:
  struct Frame {
    bool popup_open = false;
    int keybind_capture_slot = -1;
    int assignment_slot = -1;
    int calibration_stage = 0;
    bool wait_for_release = false;
  };
  bool Allows(const Frame& frame);

 private:
  bool popup_last_frame_ = false;
};

// Saves the options with `save`; on the first failure of the process shows `message` with
// `show_box` (later failures show nothing). Returns what `save` returned. The flag is the
// process's one save-failure flag, which the update check's stamp shares.
bool SaveOptionsOrWarn(const std::function<bool()>& save, const std::string& message,
                       const std::function<void(const std::string&)>& show_box);
// For tests: the flag as at the start of a process.
void ResetSaveFailureShown();

// The launcher's product version, and the argument a launcher started after a self-update
// gets: "--launcher_updated_from=0.2.1".
std::string RestartArgument();

// The release list's built-in address.
inline constexpr const char* kBuiltInUpdateUrl =
    "https://api.github.com/repos/larkmoor-recomp/LarkmoorRecomp/releases?per_page=20";
// The update address for a "--launcher_update_url=" value: an https address, or an http one
// to this computer (127.0.0.1, [::1], localhost), is taken; an empty value, or any other
// (an address another host could answer in the clear), gives the built-in address, the latter
// with `log` told why.
std::string ChooseUpdateUrl(std::string_view value,
                            const std::function<void(const std::string&)>& log = {});

}  // namespace launcher
