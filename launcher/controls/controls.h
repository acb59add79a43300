// The controls page's side of `launcher::App`: every member the page, its panels and its two
// captures keep for the launcher's run, and the operations the App calls on them. The App owns
// one `Controls` and lends it, through `ControlsHost`, the options record, the UI strings of its
// language, the options writer, the run log, the steady clock and its page navigation. UI
// thread only.
#pragma once

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_joystick.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/controls/calibration.h"
#include "launcher/controls/capture.h"
#include "launcher/controls/control_widgets.h"
#include "launcher/controls/controls_page.h"
#include "launcher/controls/microphone_meter.h"

namespace launcher {

struct Options;

// One navigation row of a panel: the item of its left and of its right column (the same id
// twice for a row with one item).
using NavigationRow = std::pair<ImGuiID, ImGuiID>;

struct ControlsHost {
  Options* options = nullptr;
  std::span<const char* const> strings;        // UI string n is entry n
  std::span<const char* const> extra_strings;  // the 16 optional texts (null where absent)
  std::function<bool()> save_options;          // writes the options file, warns on failure
  std::function<void(std::string_view)> log;   // one line of the run log
  std::function<std::int64_t()> steady_ns;     // the steady clock in nanoseconds
  // Moves the focus between rows by up and down; true when it did.
  std::function<bool(std::span<const NavigationRow>)> navigate_rows;
  ImGuiID* page_focus_item = nullptr;
  ImGuiID* page_back_item = nullptr;
};

class Controls {
 public:
  explicit Controls(ControlsHost host) : host_(std::move(host)) {}

  // Ends every capture of the page (a calibration's shown result stays).
  void StopAssigning() { capture.StopAssigning(); }
  bool CaptureRunning() const { return capture.Running(); }

  // The SDL events of the captures, the key capture first; true when consumed.
  bool HandleKeyCapture(const SDL_Event& event);
  bool HandleAssignmentEvent(const SDL_Event& event);
  // Stores a key name into the slot being captured, ends the capture and saves.
  void AssignKey(std::string_view name);
  // Takes a physical button for the function being assigned.
  void AssignButton(int button);

  // The controller key of a joystick id, looked up in SDL once.
  const std::string& DeviceKey(SDL_JoystickID id);
  bool IsSinger(std::string_view key) const;
  std::string SingersSummary();
  std::string MicrophoneSummary(std::uint32_t* colour);
  std::string KeybindActionName(int action) const;
  // The bound debug keys while keyboard play is on, or "".
  std::string DebugKeysInKeybinds() const;

  // The page and its panels; each panel returns its height in pixels.
  void ControlsPage(const ImRect& page);
  float ControllerMappingPanel(ImVec2 position, float width, SDL_JoystickID id, int gamepad_type,
                               int joystick_type, bool with_instrument_row);
  float AxisAssignmentRow(ImVec2 position, float width, SDL_JoystickID id, int joystick_type,
                          CalibrationTarget target);
  float InstrumentRow(ImVec2 position, float width, const std::string& key);
  float KeyboardMousePanel(ImVec2 position, float width);
  float MicrophonePanel(ImVec2 position, float width);

  // The microphone meter: updated by the panel each draw, stopped by the App's frame when the
  // panel was not drawn and when the game starts.
  void UpdateMicrophoneMeter();
  void StopMicrophoneMeter() { meter.Stop(); }
  bool MeterDrawnThisFrame() const { return meter.frame() == ImGui::GetFrameCount(); }

  // Whether the page needs frames drawn continuously: a key notice showing, the meter open.
  bool IsBusy() const { return NoticeShowing() || meter.open(); }
  bool NoticeShowing() const { return key_notice_until != 0 && Now() < key_notice_until; }

  // The App's members of the page, public as the App's own would be.
  ControlsCapture capture;
  SDL_JoystickID assign_device = 0;
  std::array<bool, 2> assign_trigger_ready{};
  SDL_JoystickID calibration_device = 0;
  CalibrationTarget calibration_target = CalibrationTarget::kWhammy;
  CalibrationRun calibration;
  std::map<SDL_JoystickID, WhammyRest> whammy_rest;
  bool gamepad_release_pending = false;
  std::string key_notice;
  std::int64_t key_notice_until = 0;
  ControlsSelection selection;
  ImGuiID panel_first_item = 0;
  std::vector<NavigationRow> panel_rows;
  std::map<SDL_JoystickID, std::string> device_keys;
  MicrophoneMeter meter;
  ResetButtonLayout reset_button;  // as the page drew it last

 private:
  Options& options() const { return *host_.options; }
  std::string_view Ui(int n) const;
  std::string_view Extra(int n) const;
  std::int64_t Now() const { return host_.steady_ns(); }
  void Save() const {
    if (host_.save_options) host_.save_options();
  }
  void Log(std::string_view line) const {
    if (host_.log) host_.log(line);
  }
  // A navigable item of the panel: the first becomes `panel_first_item`.
  void AddPanelRow(ImGuiID left, ImGuiID right);

  ControlsHost host_;
};

}  // namespace launcher
