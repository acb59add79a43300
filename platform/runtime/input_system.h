#pragma once
// Controller input in place of the SDK runtime's input system: the title reads XInput-style
// states of up to four users from SDL3 gamepads (user 0 also from the keyboard), with the
// program's gates on remapping and keyboard taps.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace rex::ui {
class Window;
}

namespace rex::input {

// The console's controller records, in host byte order.
struct X_INPUT_GAMEPAD {
  uint16_t buttons = 0;
  uint8_t left_trigger = 0;
  uint8_t right_trigger = 0;
  int16_t thumb_lx = 0;
  int16_t thumb_ly = 0;
  int16_t thumb_rx = 0;
  int16_t thumb_ry = 0;
};
struct X_INPUT_STATE {
  uint32_t packet_number = 0;
  X_INPUT_GAMEPAD gamepad;
};
struct X_INPUT_VIBRATION {
  uint16_t left_motor_speed = 0;
  uint16_t right_motor_speed = 0;
};
struct X_INPUT_CAPABILITIES {
  uint8_t type = 0;
  uint8_t sub_type = 0;
  uint16_t flags = 0;
  X_INPUT_GAMEPAD gamepad;
  X_INPUT_VIBRATION vibration;
};

// Button bits of X_INPUT_GAMEPAD::buttons.
enum : uint16_t {
  kButtonDpadUp = 0x0001,
  kButtonDpadDown = 0x0002,
  kButtonDpadLeft = 0x0004,
  kButtonDpadRight = 0x0008,
  kButtonStart = 0x0010,
  kButtonBack = 0x0020,
  kButtonLeftThumb = 0x0040,
  kButtonRightThumb = 0x0080,
  kButtonLeftShoulder = 0x0100,
  kButtonRightShoulder = 0x0200,
  kButtonGuide = 0x0400,
  kButtonA = 0x1000,
  kButtonB = 0x2000,
  kButtonX = 0x4000,
  kButtonY = 0x8000,
};

// Status codes of the input calls (the console's Win32 errors).
inline constexpr uint32_t kInputSuccess = 0;
inline constexpr uint32_t kInputDeviceNotConnected = 0x48F;
inline constexpr uint32_t kInputBadArguments = 0x57;

// A gate the program supplies: whether the feature may act now. Null = always.
using GateFunction = bool (*)();
// Gates the remapping of controller input (the `gamepad_tap_*` options' taps included).
void SetRemapGate(GateFunction gate);
GateFunction remap_gate();

// Button names of the tap options ("a", "b", "x", "y", "lb", "rb", "back", "start",
// "dpad_up", "dpad_down", "dpad_left", "dpad_right", "ls", "rs", "guide"); 0 when unknown.
uint16_t ButtonForName(std::string_view name);
// "a,b,y,x,lb" -> the bits of those buttons; unknown names are skipped.
uint16_t ButtonsForList(std::string_view list);
// Taps: while its gate is open, a source button going down also presses the target for about
// two frames (the `gamepad_tap_*` and `mnk_tap_*` options).

namespace mnk {
// Gates the keyboard-and-mouse taps (`mnk_tap_sources` onto `mnk_tap_target`).
void SetTapGate(GateFunction gate);
GateFunction tap_gate();
// Gives back the system key combinations the keyboard input took (the window's keyboard grab).
void ReleaseSystemShortcuts();

// The keyboard controls, in the order of the `keybind_*` options.
enum class Control : uint8_t {
  kLStickUp,
  kLStickDown,
  kLStickLeft,
  kLStickRight,
  kLStickPress,
  kRStickUp,
  kRStickDown,
  kRStickLeft,
  kRStickRight,
  kRStickPress,
  kA,
  kB,
  kX,
  kY,
  kLeftShoulder,
  kRightShoulder,
  kLeftTrigger,
  kRightTrigger,
  kDpadUp,
  kDpadDown,
  kDpadLeft,
  kDpadRight,
  kStart,
  kBack,
  kCount
};
// Option name of a control ("keybind_a").
const char* ControlOptionName(Control control);

// One key of a control's list: "D", "Return", "Shift+Left" (modifiers Shift, Ctrl, Alt).
struct KeyBinding {
  int32_t scancode = 0;  // SDL scancode
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};
// "Q,I" or "Shift+Right" -> the keys; unknown key names are skipped.
std::vector<KeyBinding> ParseKeyList(std::string_view list);

struct KeyboardSnapshot {
  const bool* keys = nullptr;  // down state by scancode
  int count = 0;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};
// The controller state the keys give under these bindings (one list per control). A key bound
// with modifiers that are held hides the same key's bindings without modifiers.
X_INPUT_GAMEPAD PadFromKeyboard(const KeyboardSnapshot& keyboard,
                                const std::vector<KeyBinding> (&bindings)[size_t(Control::kCount)]);
}  // namespace mnk

}  // namespace rex::input

namespace rex::system {

// What the runtime and the program use of the input system.
class IInputSystem {
 public:
  virtual ~IInputSystem() = default;

  // The title's reads (the XamInput exports): status kInputSuccess or kInputDeviceNotConnected.
  virtual uint32_t GetState(uint32_t user_index, input::X_INPUT_STATE& out) = 0;
  virtual uint32_t SetState(uint32_t user_index, const input::X_INPUT_VIBRATION& vibration) = 0;
  virtual uint32_t GetCapabilities(uint32_t user_index, uint32_t flags,
                                   input::X_INPUT_CAPABILITIES& out) = 0;

  // The keyboard follows this window's focus and key events.
  virtual void AttachWindow(ui::Window* window) = 0;
  // Whether the title receives input now; while false it reads neutral states.
  virtual void SetActiveCallback(std::function<bool()> callback) = 0;
  // Runs on each state handed to the title, after remapping (the quit prompt's filter).
  using HostInputFilter = std::function<void(uint32_t user_index, input::X_INPUT_GAMEPAD& pad)>;
  virtual void SetHostInputFilter(HostInputFilter filter) = 0;
  // While any blocker is held the title reads neutral states (the UI has the controller).
  virtual void AddUIInputBlocker() = 0;
  virtual void RemoveUIInputBlocker() = 0;
  // The raw state for the runtime's own UI, whatever the gates and blockers say.
  virtual uint32_t GetStateForUI(uint32_t user_index, input::X_INPUT_STATE& out) = 0;
};

}  // namespace rex::system

namespace rex::input {

// The input system as the program names it (rex::input::InputSystem::AttachWindow, ...).
using InputSystem = system::IInputSystem;

// The input system on SDL3 gamepads and the keyboard. With `headless` (tool modes) no device
// is opened and every user reads as not connected.
std::unique_ptr<system::IInputSystem> CreateDefaultInputSystem(bool headless);

}  // namespace rex::input
