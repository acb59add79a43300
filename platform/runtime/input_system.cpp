#include "platform/runtime/input_system.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/window.h"

namespace rex::input {
namespace {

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
  uint16_t previous = 0;
  std::chrono::steady_clock::time_point until{};

  uint16_t Apply(uint16_t buttons, uint16_t sources, uint16_t target, GateFunction gate) {
    const auto now = std::chrono::steady_clock::now();
    const uint16_t pressed = static_cast<uint16_t>(buttons & ~previous);
    previous = buttons;
    if (!target || !sources) return buttons;
    if ((pressed & sources) && GateOpen(gate)) until = now + kTapHold;
    return now < until ? static_cast<uint16_t>(buttons | target) : buttons;
  }
};

class SdlInputSystem final : public system::IInputSystem {
 public:
  explicit SdlInputSystem(bool headless) : headless_(headless) {
    if (!headless_ && !SDL_InitSubSystem(SDL_INIT_GAMEPAD)) {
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
    if (!pad)
      return user_index == 0 && KeyboardAvailable() ? kInputSuccess : kInputDeviceNotConnected;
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
    if (ui_blockers_ > 0) --ui_blockers_;
  }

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

  // User 0's keyboard: arrows for the pad, Z X C V for A B X Y, Q and E for the shoulders,
  // Enter for Start, Tab for Back; the keyboard taps apply on top.
  void ReadKeyboard(X_INPUT_GAMEPAD& pad) {
    int count = 0;
    const bool* keys = SDL_GetKeyboardState(&count);
    if (!keys) return;
    struct Map {
      SDL_Scancode key;
      uint16_t bit;
    };
    static constexpr Map kMap[] = {
        {SDL_SCANCODE_UP, kButtonDpadUp},
        {SDL_SCANCODE_DOWN, kButtonDpadDown},
        {SDL_SCANCODE_LEFT, kButtonDpadLeft},
        {SDL_SCANCODE_RIGHT, kButtonDpadRight},
        {SDL_SCANCODE_Z, kButtonA},
        {SDL_SCANCODE_X, kButtonB},
        {SDL_SCANCODE_C, kButtonX},
        {SDL_SCANCODE_V, kButtonY},
        {SDL_SCANCODE_Q, kButtonLeftShoulder},
        {SDL_SCANCODE_E, kButtonRightShoulder},
        {SDL_SCANCODE_RETURN, kButtonStart},
        {SDL_SCANCODE_TAB, kButtonBack},
    };
    uint16_t buttons = 0;
    for (const auto& m : kMap) {
      if (m.key < count && keys[m.key]) buttons |= m.bit;
    }
    buttons =
        keyboard_taps_.Apply(buttons, ButtonsForList(cvar::GetFlagByName("mnk_tap_sources")),
                             ButtonsForList(cvar::GetFlagByName("mnk_tap_target")), g_tap_gate);
    pad.buttons |= buttons;
  }

  void Publish(uint32_t user_index, const X_INPUT_GAMEPAD& pad, X_INPUT_STATE& out) {
    X_INPUT_GAMEPAD& last = last_[user_index];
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
