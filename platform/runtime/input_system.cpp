/*
 * Presents SDL gamepads and the keyboard as up to four console controllers. Key options are parsed
 * into bindings, a keyboard snapshot is turned into a pad, and for user 0 that pad is merged with
 * the controller in the same slot. GetState then adds short tap presses, blanks the pad while
 * input is blocked, runs the host's filter and numbers the result; GetStateForUI stops at the
 * merged pad. One mutex guards the devices, taps and callbacks, while the two tap gates are
 * atomics set from outside it.
 */
#include "platform/runtime/input_system.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/key_names.h"
#include "platform/os/sdl_subsystems.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/window.h"

// The keyboard controls' options, with the launcher's default keys.
REXCVAR_DEFINE_STRING(keybind_lstick_up, "", "Input", "Keys for the left stick up");
REXCVAR_DEFINE_STRING(keybind_lstick_down, "", "Input", "Keys for the left stick down");
REXCVAR_DEFINE_STRING(keybind_lstick_left, "", "Input", "Keys for the left stick left");
REXCVAR_DEFINE_STRING(keybind_lstick_right, "", "Input", "Keys for the left stick right");
REXCVAR_DEFINE_STRING(keybind_lstick_press, "", "Input", "Keys for the left stick press");
REXCVAR_DEFINE_STRING(keybind_rstick_up, "", "Input", "Keys for the right stick up");
REXCVAR_DEFINE_STRING(keybind_rstick_down, "", "Input", "Keys for the right stick down");
REXCVAR_DEFINE_STRING(keybind_rstick_left, "", "Input", "Keys for the right stick left");
// Plain Right moves the right stick, while Shift+Right is the pad's right below; PadFromKeyboard
// sees to it that the shifted key does not also move the stick.
REXCVAR_DEFINE_STRING(keybind_rstick_right, "Right", "Input", "Keys for the right stick right");
REXCVAR_DEFINE_STRING(keybind_rstick_press, "", "Input", "Keys for the right stick press");
REXCVAR_DEFINE_STRING(keybind_a, "D", "Input", "Keys for A");
REXCVAR_DEFINE_STRING(keybind_b, "F", "Input", "Keys for B");
REXCVAR_DEFINE_STRING(keybind_x, "K", "Input", "Keys for X");
REXCVAR_DEFINE_STRING(keybind_y, "J", "Input", "Keys for Y");
REXCVAR_DEFINE_STRING(keybind_left_shoulder, "L", "Input", "Keys for the left shoulder");
REXCVAR_DEFINE_STRING(keybind_right_shoulder, "3", "Input", "Keys for the right shoulder");
REXCVAR_DEFINE_STRING(keybind_left_trigger, "Q,I", "Input", "Keys for the left trigger");
REXCVAR_DEFINE_STRING(keybind_right_trigger, "E,O", "Input", "Keys for the right trigger");
REXCVAR_DEFINE_STRING(keybind_dpad_up, "Up", "Input", "Keys for the pad up");
REXCVAR_DEFINE_STRING(keybind_dpad_down, "Down", "Input", "Keys for the pad down");
REXCVAR_DEFINE_STRING(keybind_dpad_left, "Shift+Left", "Input", "Keys for the pad left");
REXCVAR_DEFINE_STRING(keybind_dpad_right, "Shift+Right", "Input", "Keys for the pad right");
REXCVAR_DEFINE_STRING(keybind_start, "Return,X", "Input", "Keys for Start");
REXCVAR_DEFINE_STRING(keybind_back, "Space,Backspace", "Input", "Keys for Back");

namespace rex::input {
namespace mnk {
namespace {
// ControlOptionName indexes this table by Control, so the entries have to follow that enum's
// order; the assertion below catches a wrong count but not two swapped entries. The names also
// have to match the options defined above, which are looked up by string.
constexpr const char* kControlOptions[] = {"keybind_lstick_up",
                                           "keybind_lstick_down",
                                           "keybind_lstick_left",
                                           "keybind_lstick_right",
                                           "keybind_lstick_press",
                                           "keybind_rstick_up",
                                           "keybind_rstick_down",
                                           "keybind_rstick_left",
                                           "keybind_rstick_right",
                                           "keybind_rstick_press",
                                           "keybind_a",
                                           "keybind_b",
                                           "keybind_x",
                                           "keybind_y",
                                           "keybind_left_shoulder",
                                           "keybind_right_shoulder",
                                           "keybind_left_trigger",
                                           "keybind_right_trigger",
                                           "keybind_dpad_up",
                                           "keybind_dpad_down",
                                           "keybind_dpad_left",
                                           "keybind_dpad_right",
                                           "keybind_start",
                                           "keybind_back"};
static_assert(std::size(kControlOptions) == size_t(Control::kCount));

std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many characters from b as a holds. The
  // casts keep negative char values out of std::tolower, where they are undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

const char* ControlOptionName(Control control) {
  const auto index = static_cast<size_t>(control);
  return index < std::size(kControlOptions) ? kControlOptions[index] : "";
}

// Splits on commas, then peels modifiers off the front of an item: "Shift+Left, Q" gives Left with
// shift set and Q with none. Empty items and names that ScancodeOfKeyName does not know are
// dropped without a message, so the result can be shorter than the list, or empty.
std::vector<KeyBinding> ParseKeyList(std::string_view list) {
  std::vector<KeyBinding> keys;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = Trim(list.substr(0, comma));
    KeyBinding binding;
    // A plus counts as a separator only when something follows it, so an item that is just "+" is
    // looked up with the plus kept.
    for (size_t plus = item.find('+'); plus != std::string_view::npos && plus + 1 < item.size();
         plus = item.find('+')) {
      const std::string_view modifier = Trim(item.substr(0, plus));
      if (EqualsIgnoringCase(modifier, "shift")) {
        binding.shift = true;
      } else if (EqualsIgnoringCase(modifier, "ctrl") || EqualsIgnoringCase(modifier, "control")) {
        binding.ctrl = true;
      } else if (EqualsIgnoringCase(modifier, "alt")) {
        binding.alt = true;
      } else {
        break;
      }
      item = Trim(item.substr(plus + 1));
    }
    if (!item.empty()) {
      // The launcher's key names, not SDL's: "Backtick", "Plus", "NumpadEnter", "LShift".
      if (const auto code = larkmoor::os::ScancodeOfKeyName(item)) {
        binding.scancode = static_cast<int32_t>(*code);
        keys.push_back(binding);
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return keys;
}

// Works in two passes over the bindings. The first collects keys used by a combination whose
// modifiers are down; the second lets a plain binding act only if its key was not collected. With
// the default keys, Shift and Right held puts Right in taken, so the pad's right is set and the
// right stick stays centred; Right alone leaves taken empty and pushes the stick to 32767.
X_INPUT_GAMEPAD PadFromKeyboard(
    const KeyboardSnapshot& keyboard,
    const std::vector<KeyBinding> (&bindings)[size_t(Control::kCount)]) {
  auto down = [&](int32_t code) {
    return keyboard.keys && code >= 0 && code < keyboard.count && keyboard.keys[code];
  };
  auto modified = [](const KeyBinding& k) { return k.shift || k.ctrl || k.alt; };
  auto held = [&](const KeyBinding& k) {
    // Only the required modifiers are tested. Ctrl+Shift+Left still satisfies Shift+Left, and two
    // combinations on one key can both be active.
    return (!k.shift || keyboard.shift) && (!k.ctrl || keyboard.ctrl) && (!k.alt || keyboard.alt);
  };
  // Keys taken by a binding whose modifiers are held.
  std::vector<int32_t> taken;
  // This pass covers every control before any is decided; otherwise the outcome would depend on
  // the order of the controls.
  for (const auto& list : bindings) {
    for (const KeyBinding& k : list) {
      if (modified(k) && held(k) && down(k.scancode)) taken.push_back(k.scancode);
    }
  }
  auto active = [&](Control control) {
    for (const KeyBinding& k : bindings[size_t(control)]) {
      if (!down(k.scancode)) continue;
      if (modified(k) ? held(k)
                      : std::find(taken.begin(), taken.end(), k.scancode) == taken.end()) {
        return true;
      }
    }
    return false;
  };
  X_INPUT_GAMEPAD pad;
  struct ButtonControl {
    Control control;
    uint16_t bit;
  };
  static constexpr ButtonControl kButtons[] = {
      {Control::kA, kButtonA},
      {Control::kB, kButtonB},
      {Control::kX, kButtonX},
      {Control::kY, kButtonY},
      {Control::kLeftShoulder, kButtonLeftShoulder},
      {Control::kRightShoulder, kButtonRightShoulder},
      {Control::kDpadUp, kButtonDpadUp},
      {Control::kDpadDown, kButtonDpadDown},
      {Control::kDpadLeft, kButtonDpadLeft},
      {Control::kDpadRight, kButtonDpadRight},
      {Control::kStart, kButtonStart},
      {Control::kBack, kButtonBack},
      {Control::kLStickPress, kButtonLeftThumb},
      {Control::kRStickPress, kButtonRightThumb},
  };
  for (const auto& b : kButtons) {
    if (active(b.control)) pad.buttons |= b.bit;
  }
  if (active(Control::kLeftTrigger)) pad.left_trigger = 0xFF;
  if (active(Control::kRightTrigger)) pad.right_trigger = 0xFF;
  auto axis = [&](Control negative, Control positive) {
    // Opposite keys cancel: both held give 32767 - 32767 = 0. One alone gives 32767 or -32767, so
    // the range is symmetric.
    return static_cast<int16_t>((active(positive) ? 32767 : 0) - (active(negative) ? 32767 : 0));
  };
  pad.thumb_lx = axis(Control::kLStickLeft, Control::kLStickRight);
  pad.thumb_ly = axis(Control::kLStickDown, Control::kLStickUp);
  pad.thumb_rx = axis(Control::kRStickLeft, Control::kRStickRight);
  pad.thumb_ry = axis(Control::kRStickDown, Control::kRStickUp);
  return pad;
}
}  // namespace mnk
}  // namespace rex::input

namespace rex::input {
namespace {

// The input system reads the gates under its own lock, but they are set without it, hence atomic.
std::atomic<GateFunction> g_remap_gate{nullptr};
std::atomic<GateFunction> g_tap_gate{nullptr};

bool GateOpen(GateFunction gate) { return gate == nullptr || gate(); }

struct NamedButton {
  const char* name;
  uint16_t bit;
};
constexpr NamedButton kButtonNames[] = {
    {"a", kButtonA},
    {"b", kButtonB},
    {"x", kButtonX},
    {"y", kButtonY},
    {"lb", kButtonLeftShoulder},
    {"rb", kButtonRightShoulder},
    {"back", kButtonBack},
    {"start", kButtonStart},
    {"ls", kButtonLeftThumb},
    {"rs", kButtonRightThumb},
    {"guide", kButtonGuide},
    {"dpad_up", kButtonDpadUp},
    {"dpad_down", kButtonDpadDown},
    {"dpad_left", kButtonDpadLeft},
    {"dpad_right", kButtonDpadRight},
};

// How long a tap holds its target after a source went down: two frames at 60 Hz.
constexpr auto kTapHold = std::chrono::milliseconds(34);

}  // namespace

// Governs the gamepad taps that GetState applies. Null removes the gate, and GateOpen then allows
// them.
void SetRemapGate(GateFunction gate) { g_remap_gate = gate; }
GateFunction remap_gate() { return g_remap_gate; }

namespace mnk {
void SetTapGate(GateFunction gate) { g_tap_gate = gate; }
GateFunction tap_gate() { return g_tap_gate; }

void ReleaseSystemShortcuts() {
  // Every window of the process gives the keyboard back (no-op when video never started).
  int count = 0;
  SDL_Window** windows = SDL_GetWindows(&count);
  if (!windows) return;
  for (int i = 0; i < count; ++i) SDL_SetWindowKeyboardGrab(windows[i], false);
  SDL_free(windows);
}
}  // namespace mnk

uint16_t ButtonForName(std::string_view name) {
  for (const auto& entry : kButtonNames) {
    if (name == entry.name) return entry.bit;
  }
  return 0;
}

// Ors the bits together, so repeated names change nothing and unknown ones add 0. An empty list
// gives 0, which TapState takes as taps being off.
uint16_t ButtonsForList(std::string_view list) {
  uint16_t bits = 0;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    bits |= ButtonForName(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return bits;
}

namespace {

constexpr uint32_t kMaxUsers = 4;

// One user's taps: the target is held for a short time after any source goes down.
struct TapState {
  // Buttons of the last call, before any target was added, so a tap's own target is not mistaken
  // for a press.
  uint16_t previous = 0;
  std::chrono::steady_clock::time_point until{};

  // Finds fresh presses and adds the target to the buttons while the hold lasts; the sources stay
  // set. If previous holds A and buttons holds A and X, pressed is X alone, and if X is a source
  // the target is added to calls in the next 34 ms. Keeping the source down does not renew the
  // hold, but releasing and pressing it again does.
  uint16_t Apply(uint16_t buttons, uint16_t sources, uint16_t target, GateFunction gate) {
    const auto now = std::chrono::steady_clock::now();
    const uint16_t pressed = static_cast<uint16_t>(buttons & ~previous);
    // Updated before the early return, so buttons already held when a tap is configured do not
    // count as fresh presses later.
    previous = buttons;
    if (!target || !sources) return buttons;
    // The gate matters only at the press: a press made while it is shut is lost, and shutting it
    // later does not cut a running hold.
    if ((pressed & sources) && GateOpen(gate)) until = now + kTapHold;
    return now < until ? static_cast<uint16_t>(buttons | target) : buttons;
  }
};

class SdlInputSystem final : public system::IInputSystem {
 public:
  // A failed start leaves a warning and gamepads_started_ false; the keyboard can still work, as
  // it needs only the window and SDL video.
  explicit SdlInputSystem(bool headless) : headless_(headless) {
    // Through the OS layer: XInput stays loaded for the process after the gamepads stop.
    if (!headless_ && !larkmoor::os::StartSdlSubsystems(SDL_INIT_GAMEPAD)) {
      LogWarn(CoreLogCategory(), "[input] Gamepads are not available: {}", SDL_GetError());
    } else if (!headless_) {
      gamepads_started_ = true;
    }
  }

  ~SdlInputSystem() override {
    for (SDL_Gamepad* pad : pads_) {
      if (pad) SDL_CloseGamepad(pad);
    }
    if (gamepads_started_) SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  }

  // The order of the steps carries meaning. Taps run before the active check so that presses are
  // tracked while input is blocked, and a button still held when the block ends is no new press.
  // The filter runs after it and can therefore change a blanked pad too. Both callbacks run with
  // mutex_ held, and since it is not recursive they must not call back into this object's locking
  // methods.
  uint32_t GetState(uint32_t user_index, X_INPUT_STATE& out) override {
    if (user_index >= kMaxUsers) return kInputBadArguments;
    std::lock_guard lock(mutex_);
    X_INPUT_GAMEPAD pad;
    if (!ReadRaw(user_index, pad)) return kInputDeviceNotConnected;
    pad.buttons = gamepad_taps_[user_index].Apply(
        pad.buttons, ButtonsForList(cvar::GetFlagByName("gamepad_tap_sources")),
        ButtonsForList(cvar::GetFlagByName("gamepad_tap_target")), g_remap_gate);
    const bool active = (!active_callback_ || active_callback_()) && ui_blockers_ == 0;
    if (!active) pad = X_INPUT_GAMEPAD{};
    if (host_filter_) host_filter_(user_index, pad);
    Publish(user_index, pad, out);
    return kInputSuccess;
  }

  uint32_t SetState(uint32_t user_index, const X_INPUT_VIBRATION& vibration) override {
    if (user_index >= kMaxUsers) return kInputBadArguments;
    std::lock_guard lock(mutex_);
    RefreshDevices();
    SDL_Gamepad* pad = pads_[user_index];
    // Without a controller, user 0 still succeeds when the keyboard stands in for one, though
    // nothing rumbles.
    if (!pad)
      return user_index == 0 && KeyboardAvailable() ? kInputSuccess : kInputDeviceNotConnected;
    // SDL stops the rumble after the 1000 ms given here unless another call renews it.
    SDL_RumbleGamepad(pad, vibration.left_motor_speed, vibration.right_motor_speed, 1000);
    return kInputSuccess;
  }

  uint32_t GetCapabilities(uint32_t user_index, uint32_t flags,
                           X_INPUT_CAPABILITIES& out) override {
    (void)flags;
    if (user_index >= kMaxUsers) return kInputBadArguments;
    std::lock_guard lock(mutex_);
    X_INPUT_GAMEPAD ignored;
    if (!ReadRaw(user_index, ignored)) return kInputDeviceNotConnected;
    out = X_INPUT_CAPABILITIES{};
    out.type = 1;  // gamepad
    const int32_t subtype = cvar::Query<int32_t>("gamepad_subtype");
    // Only 1 to 255 is accepted; anything else becomes 1, where a bare cast would turn 300 into
    // 44.
    out.sub_type = static_cast<uint8_t>(subtype > 0 && subtype < 256 ? subtype : 1);
    out.gamepad.buttons = 0xF7FF;
    out.gamepad.left_trigger = out.gamepad.right_trigger = 0xFF;
    out.gamepad.thumb_lx = out.gamepad.thumb_ly = out.gamepad.thumb_rx = out.gamepad.thumb_ry =
        static_cast<int16_t>(0xFFC0);
    out.vibration.left_motor_speed = out.vibration.right_motor_speed = 0xFFFF;
    return kInputSuccess;
  }

  void AttachWindow(ui::Window* window) override {
    std::lock_guard lock(mutex_);
    // The pointer is borrowed: the window has to stay alive until another, or null, is attached.
    // Null takes the keyboard away.
    window_ = window;
  }
  void SetActiveCallback(std::function<bool()> callback) override {
    std::lock_guard lock(mutex_);
    active_callback_ = std::move(callback);
  }
  void SetHostInputFilter(HostInputFilter filter) override {
    std::lock_guard lock(mutex_);
    host_filter_ = std::move(filter);
  }
  void AddUIInputBlocker() override {
    std::lock_guard lock(mutex_);
    ++ui_blockers_;
  }
  void RemoveUIInputBlocker() override {
    std::lock_guard lock(mutex_);
    // Blockers are counted, so two overlapping ones need two removals. A surplus removal is
    // ignored; a count below 0 would fail GetState's test for 0 and keep input blocked.
    if (ui_blockers_ > 0) --ui_blockers_;
  }

  // Skips the gamepad taps, the active check, the blockers and the host filter, so menus can be
  // steered while the game's input is blocked. The packet number is the last one GetState
  // published and can stay the same while this pad changes.
  uint32_t GetStateForUI(uint32_t user_index, X_INPUT_STATE& out) override {
    if (user_index >= kMaxUsers) return kInputBadArguments;
    std::lock_guard lock(mutex_);
    X_INPUT_GAMEPAD pad;
    if (!ReadRaw(user_index, pad)) return kInputDeviceNotConnected;
    out.packet_number = packets_[user_index];
    out.gamepad = pad;
    return kInputSuccess;
  }

 private:
  // The device list is refreshed at most every half second: opening is slow.
  void RefreshDevices() {
    if (!gamepads_started_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_refresh_) return;
    next_refresh_ = now + std::chrono::milliseconds(500);
    // Unplugged gamepads go first, which frees their slots for new ones in the same pass. The
    // others keep their slot, so unplugging user 0 does not renumber user 1.
    for (SDL_Gamepad*& pad : pads_) {
      if (pad && !SDL_GamepadConnected(pad)) {
        SDL_CloseGamepad(pad);
        pad = nullptr;
      }
    }
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    if (!ids) return;
    for (int i = 0; i < count; ++i) {
      bool open = false;
      for (SDL_Gamepad* pad : pads_) {
        if (pad && SDL_GetGamepadID(pad) == ids[i]) open = true;
      }
      if (open) continue;
      // A new device takes the lowest free slot, and with all four taken it stays unopened. A
      // failed open leaves the slot null, and a later refresh can try again.
      for (SDL_Gamepad*& pad : pads_) {
        if (!pad) {
          pad = SDL_OpenGamepad(ids[i]);
          if (pad) LogInfo(CoreLogCategory(), "[input] Gamepad: {}", SDL_GetGamepadName(pad));
          break;
        }
      }
    }
    SDL_free(ids);
  }

  bool KeyboardAvailable() const {
    if (headless_ || !window_ || !window_->sdl_window()) return false;
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
  }

  // The user's device state before gates and filters; false when nothing is connected.
  bool ReadRaw(uint32_t user_index, X_INPUT_GAMEPAD& pad) {
    if (headless_) return false;
    RefreshDevices();
    pad = X_INPUT_GAMEPAD{};
    bool connected = false;
    if (SDL_Gamepad* gamepad = pads_[user_index]) {
      connected = true;
      SDL_UpdateGamepads();
      ReadGamepad(gamepad, pad);
    }
    if (user_index == 0 && KeyboardAvailable()) {
      // User 0 counts as connected whether or not the window has focus; losing focus only stops
      // the keys from being read, so the title does not see a controller unplugged.
      connected = true;
      if (SDL_GetKeyboardFocus() == window_->sdl_window()) ReadKeyboard(pad);
    }
    return connected;
  }

  static void ReadGamepad(SDL_Gamepad* gamepad, X_INPUT_GAMEPAD& pad) {
    struct Map {
      SDL_GamepadButton button;
      uint16_t bit;
    };
    // Face buttons go by position, not by the label printed on them: the lowest one is A.
    static constexpr Map kMap[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, kButtonA},
        {SDL_GAMEPAD_BUTTON_EAST, kButtonB},
        {SDL_GAMEPAD_BUTTON_WEST, kButtonX},
        {SDL_GAMEPAD_BUTTON_NORTH, kButtonY},
        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, kButtonLeftShoulder},
        {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, kButtonRightShoulder},
        {SDL_GAMEPAD_BUTTON_BACK, kButtonBack},
        {SDL_GAMEPAD_BUTTON_START, kButtonStart},
        {SDL_GAMEPAD_BUTTON_GUIDE, kButtonGuide},
        {SDL_GAMEPAD_BUTTON_LEFT_STICK, kButtonLeftThumb},
        {SDL_GAMEPAD_BUTTON_RIGHT_STICK, kButtonRightThumb},
        {SDL_GAMEPAD_BUTTON_DPAD_UP, kButtonDpadUp},
        {SDL_GAMEPAD_BUTTON_DPAD_DOWN, kButtonDpadDown},
        {SDL_GAMEPAD_BUTTON_DPAD_LEFT, kButtonDpadLeft},
        {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, kButtonDpadRight},
    };
    for (const auto& m : kMap) {
      if (SDL_GetGamepadButton(gamepad, m.button)) pad.buttons |= m.bit;
    }
    auto trigger = [&](SDL_GamepadAxis axis) {
      // Drops 7 bits to fit 0..32767 into 0..255: 16384 becomes 128 and 32767 becomes 255.
      // Negative readings are clamped to 0 first.
      return static_cast<uint8_t>(
          std::clamp(SDL_GetGamepadAxis(gamepad, axis), int16_t{0}, int16_t{32767}) >> 7);
    };
    // SDL's Y axes grow downwards, the console's upwards.
    auto invert = [](int16_t v) { return static_cast<int16_t>(v == -32768 ? 32767 : -v); };
    pad.left_trigger = trigger(SDL_GAMEPAD_AXIS_LEFT_TRIGGER);
    pad.right_trigger = trigger(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER);
    pad.thumb_lx = SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFTX);
    pad.thumb_ly = invert(SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFTY));
    pad.thumb_rx = SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHTX);
    pad.thumb_ry = invert(SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHTY));
  }

  // User 0's keyboard through the `keybind_*` options; the keyboard taps apply on top.
  void ReadKeyboard(X_INPUT_GAMEPAD& pad) {
    mnk::KeyboardSnapshot keyboard;
    keyboard.keys = SDL_GetKeyboardState(&keyboard.count);
    const SDL_Keymod mods = SDL_GetModState();
    keyboard.shift = (mods & SDL_KMOD_SHIFT) != 0;
    keyboard.ctrl = (mods & SDL_KMOD_CTRL) != 0;
    keyboard.alt = (mods & SDL_KMOD_ALT) != 0;
    // The options are parsed anew on every read, so a changed key binding takes effect at the next
    // one.
    std::vector<mnk::KeyBinding> bindings[size_t(mnk::Control::kCount)];
    for (size_t i = 0; i < size_t(mnk::Control::kCount); ++i) {
      bindings[i] = mnk::ParseKeyList(cvar::GetFlagByName(mnk::ControlOptionName(mnk::Control(i))));
    }
    X_INPUT_GAMEPAD keys = mnk::PadFromKeyboard(keyboard, bindings);
    // Keyboard taps see only keyboard presses, since the merge comes after. GetState's gamepad
    // taps for user 0 then see the merged buttons, including a target added here.
    keys.buttons =
        keyboard_taps_.Apply(keys.buttons, ButtonsForList(cvar::GetFlagByName("mnk_tap_sources")),
                             ButtonsForList(cvar::GetFlagByName("mnk_tap_target")), g_tap_gate);
    // Merged with a controller on the same user: buttons add, axes and triggers the larger.
    pad.buttons |= keys.buttons;
    pad.left_trigger = std::max(pad.left_trigger, keys.left_trigger);
    pad.right_trigger = std::max(pad.right_trigger, keys.right_trigger);
    // A tie keeps the controller's value. A stick at 12000 against a key at -32767 gives -32767.
    // std::abs works on int here, so -32768 does not overflow.
    auto merge = [](int16_t a, int16_t b) { return std::abs(b) > std::abs(a) ? b : a; };
    pad.thumb_lx = merge(pad.thumb_lx, keys.thumb_lx);
    pad.thumb_ly = merge(pad.thumb_ly, keys.thumb_ly);
    pad.thumb_rx = merge(pad.thumb_rx, keys.thumb_rx);
    pad.thumb_ry = merge(pad.thumb_ry, keys.thumb_ry);
  }

  void Publish(uint32_t user_index, const X_INPUT_GAMEPAD& pad, X_INPUT_STATE& out) {
    X_INPUT_GAMEPAD& last = last_[user_index];
    // The number moves only when the pad differs from the last one published, which lets a caller
    // spot a change by comparing numbers. A neutral first pad equals the initial last_ and leaves
    // it at 0.
    if (std::memcmp(&last, &pad, sizeof(pad)) != 0) {
      last = pad;
      ++packets_[user_index];
    }
    out.packet_number = packets_[user_index];
    out.gamepad = pad;
  }

  const bool headless_;
  bool gamepads_started_ = false;
  std::mutex mutex_;
  // The index is the user number, and null marks a free slot. Open handles are owned here.
  std::array<SDL_Gamepad*, kMaxUsers> pads_{};
  std::array<X_INPUT_GAMEPAD, kMaxUsers> last_{};
  std::array<uint32_t, kMaxUsers> packets_{};
  std::array<TapState, kMaxUsers> gamepad_taps_{};
  TapState keyboard_taps_;
  std::chrono::steady_clock::time_point next_refresh_{};
  ui::Window* window_ = nullptr;
  std::function<bool()> active_callback_;
  HostInputFilter host_filter_;
  int ui_blockers_ = 0;
};

}  // namespace

std::unique_ptr<system::IInputSystem> CreateDefaultInputSystem(bool headless) {
  return std::make_unique<SdlInputSystem>(headless);
}

}  // namespace rex::input
