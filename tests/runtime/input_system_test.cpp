// The input system against a real SDL virtual gamepad.
#include "platform/runtime/input_system.h"

#include <SDL3/SDL.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os/sdl_subsystems.h"
#include "platform/runtime/cvar.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using rex::input::X_INPUT_STATE;

// Holds one SDL virtual pad for the length of a test. The tests declare it before the input
// system, so the pad is already attached when the system is created and is detached only after the
// system is gone.
class VirtualGamepad {
 public:
  VirtualGamepad() {
    // The checks here are EXPECT and not ASSERT because a fatal gtest assertion returns from the
    // function, which a constructor does not allow. A failed step is recorded and construction
    // goes on.
    EXPECT_TRUE(larkmoor::os::StartSdlSubsystems(SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_VirtualJoystickDesc desc;
    // Zeroes the struct and stores its version, so it has to come before the fields are filled in.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Larkmoor test pad";
    id_ = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id_, 0u) << SDL_GetError();
    joystick_ = SDL_OpenJoystick(id_);
    EXPECT_NE(joystick_, nullptr) << SDL_GetError();
  }
  ~VirtualGamepad() {
    // The handle is closed before its device is detached, and the subsystem is given back last
    // because both calls before it still need SDL's joystick code running.
    SDL_CloseJoystick(joystick_);
    SDL_DetachVirtualJoystick(id_);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  }
  void Button(SDL_GamepadButton button, bool down) {
    // SDL only notes the new value here. SDL_UpdateJoysticks applies it to the joystick, so
    // without that call the next GetState would still see the old button.
    SDL_SetJoystickVirtualButton(joystick_, button, down);
    SDL_UpdateJoysticks();
  }
  void Axis(SDL_GamepadAxis axis, int16_t value) {
    SDL_SetJoystickVirtualAxis(joystick_, axis, value);
    SDL_UpdateJoysticks();
  }

 private:
  SDL_JoystickID id_ = 0;
  SDL_Joystick* joystick_ = nullptr;
};

TEST(InputSystem, HeadlessHasNoControllers) {
  auto input = rex::input::CreateDefaultInputSystem(true);
  X_INPUT_STATE state;
  // Users 0 to 3 are valid slots that may be empty. User 4 is outside the range and gets a
  // different error.
  for (uint32_t user = 0; user < 4; ++user) {
    EXPECT_EQ(input->GetState(user, state), rex::input::kInputDeviceNotConnected);
  }
  EXPECT_EQ(input->GetState(4, state), rex::input::kInputBadArguments);
}

#if defined(_WIN32)
// SDL unloads XInput when the gamepads stop. Under Wine a thread of XInput's own can still be
// in its code then, and a program that ends soon after its start crashed on its way out: the
// input system keeps the library loaded for the rest of the process.
TEST(InputSystem, XInputStaysLoadedOnceTheGamepadsStop) {
  {
    // The braces end the input system before the second lookup, so the library is looked for once
    // while the gamepads run and once after they stop. GetModuleHandleW adds no reference, so the
    // checks themselves do not keep it loaded.
    auto input = rex::input::CreateDefaultInputSystem(false);
    EXPECT_NE(GetModuleHandleW(L"XInput1_4.dll"), nullptr) << "SDL did not load XInput";
  }
  EXPECT_NE(GetModuleHandleW(L"XInput1_4.dll"), nullptr);
}
#endif

TEST(InputSystem, ButtonListsOfTheTapOptions) {
  using namespace rex::input;
  EXPECT_EQ(ButtonsForList("a,b,y,x,lb"),
            kButtonA | kButtonB | kButtonY | kButtonX | kButtonLeftShoulder);
  // Blanks around a name are trimmed, and unknown or empty entries add no bits, so two of the four
  // entries count.
  EXPECT_EQ(ButtonsForList(" dpad_down , nonsense,,start"), kButtonDpadDown | kButtonStart);
  EXPECT_EQ(ButtonsForList(""), 0);
  EXPECT_EQ(ButtonForName("A"), 0);  // names are lower case
}

TEST(InputSystem, ReadsAVirtualGamepadThroughGatesBlockersAndFilter) {
  VirtualGamepad pad;
  auto input = rex::input::CreateDefaultInputSystem(false);
  X_INPUT_STATE state;
  // The only virtual pad goes to user 0, which leaves user 1 unconnected.
  ASSERT_EQ(input->GetState(0, state), rex::input::kInputSuccess);
  EXPECT_EQ(state.gamepad.buttons, 0);
  EXPECT_EQ(input->GetState(1, state), rex::input::kInputDeviceNotConnected);

  pad.Button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  // SDL counts up as negative and the controller state counts it as positive. Negating -32768
  // gives 32768, one more than int16_t holds, so 32767 is expected below.
  pad.Axis(SDL_GAMEPAD_AXIS_LEFTY, -32768);  // stick pushed up
  ASSERT_EQ(input->GetState(0, state), rex::input::kInputSuccess);
  EXPECT_EQ(state.gamepad.buttons, rex::input::kButtonA);
  EXPECT_EQ(state.gamepad.thumb_ly, 32767);
  const uint32_t packet = state.packet_number;
  ASSERT_EQ(input->GetState(0, state), rex::input::kInputSuccess);
  EXPECT_EQ(state.packet_number, packet);  // unchanged state, same packet

  // The title is not active: neutral state; the UI still sees the raw one.
  bool active = false;
  // The callback captures the local by reference, so changing the variable later changes its
  // answer without registering it again.
  input->SetActiveCallback([&] { return active; });
  ASSERT_EQ(input->GetState(0, state), rex::input::kInputSuccess);
  EXPECT_EQ(state.gamepad.buttons, 0);
  ASSERT_EQ(input->GetStateForUI(0, state), rex::input::kInputSuccess);
  EXPECT_EQ(state.gamepad.buttons, rex::input::kButtonA);
  // With the title active again, only the blocker can explain the neutral state that follows.
  active = true;
  input->AddUIInputBlocker();
  input->GetState(0, state);
  EXPECT_EQ(state.gamepad.buttons, 0);
  input->RemoveUIInputBlocker();
  // The filter edits the pad state in place. A is still held from above, so adding 0x0010 must
  // give A and Start together.
  input->SetHostInputFilter([](uint32_t, rex::input::X_INPUT_GAMEPAD& g) { g.buttons |= 0x0010; });
  input->GetState(0, state);
  EXPECT_EQ(state.gamepad.buttons, rex::input::kButtonA | rex::input::kButtonStart);
  input->SetHostInputFilter(nullptr);

  rex::input::X_INPUT_CAPABILITIES caps;
  // The option is set as text after the input system was created, so the capabilities must follow
  // its current value: "6" becomes sub type 6.
  ASSERT_TRUE(rex::cvar::SetFlagByName("gamepad_subtype", "6"));
  ASSERT_EQ(input->GetCapabilities(0, 0, caps), rex::input::kInputSuccess);
  EXPECT_EQ(caps.sub_type, 6);
  pad.Button(SDL_GAMEPAD_BUTTON_SOUTH, false);
}

// TestGate takes no arguments, so its answer comes from this variable, which the test sets before
// each half.
bool g_gate_open = false;
bool TestGate() { return g_gate_open; }

TEST(InputSystem, TapsPressTheTargetBrieflyOnlyWhileTheGateIsOpen) {
  VirtualGamepad pad;
  auto input = rex::input::CreateDefaultInputSystem(false);
  ASSERT_TRUE(rex::cvar::SetFlagByName("gamepad_tap_sources", "a,b,y,x,lb"));
  ASSERT_TRUE(rex::cvar::SetFlagByName("gamepad_tap_target", "dpad_down"));
  rex::input::SetRemapGate(&TestGate);
  X_INPUT_STATE state;

  // A is one of the tap sources, so reading A alone shows that the closed gate held back the tap.
  g_gate_open = false;
  pad.Button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  input->GetState(0, state);
  EXPECT_EQ(state.gamepad.buttons, rex::input::kButtonA);  // gate closed: no tap
  // A is released and read once more before the gate opens. Otherwise it would still be down in
  // the exact button masks compared below.
  pad.Button(SDL_GAMEPAD_BUTTON_SOUTH, false);
  input->GetState(0, state);

  g_gate_open = true;
  pad.Button(SDL_GAMEPAD_BUTTON_EAST, true);
  input->GetState(0, state);
  EXPECT_EQ(state.gamepad.buttons, rex::input::kButtonB | rex::input::kButtonDpadDown);
  // B stays down during the sleep. The tap has to end by itself within these 60 ms, not when its
  // source is released.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  input->GetState(0, state);
  EXPECT_EQ(state.gamepad.buttons, rex::input::kButtonB);  // held, but the tap is over
  // The gate is set through a free function and not on this input object, so it is taken away here
  // to keep it from acting on later tests.
  rex::input::SetRemapGate(nullptr);
}

}  // namespace

namespace {

using rex::input::mnk::Control;
using rex::input::mnk::KeyBinding;

TEST(KeyboardInput, KeyListsOfTheKeybindOptions) {
  auto keys = rex::input::mnk::ParseKeyList("Q, I");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].scancode, SDL_SCANCODE_Q);
  EXPECT_EQ(keys[1].scancode, SDL_SCANCODE_I);
  // A modifier is written as a prefix and kept apart from the scancode. The unknown name is
  // dropped without leaving a gap, so "3" moves up to index 2.
  keys = rex::input::mnk::ParseKeyList("Shift+Left,Return,NoSuchKey,3");
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].scancode, SDL_SCANCODE_LEFT);
  EXPECT_TRUE(keys[0].shift);
  EXPECT_FALSE(keys[1].shift);
  EXPECT_EQ(keys[1].scancode, SDL_SCANCODE_RETURN);
  EXPECT_EQ(keys[2].scancode, SDL_SCANCODE_3);
  EXPECT_TRUE(rex::input::mnk::ParseKeyList("").empty());
  EXPECT_STREQ(rex::input::mnk::ControlOptionName(Control::kStart), "keybind_start");
  EXPECT_EQ(rex::cvar::GetFlagByName("keybind_back"), "Space,Backspace");
}

// The launcher writes its own key names; each must press its control in the game.
TEST(KeyboardInput, LauncherKeyNamesPressTheirControls) {
  const struct {
    const char* keys;
    SDL_Scancode scancode;
  } cases[] = {
      {"Backtick", SDL_SCANCODE_GRAVE},       {"Plus", SDL_SCANCODE_EQUALS},
      {"LBracket", SDL_SCANCODE_LEFTBRACKET}, {"Numpad1", SDL_SCANCODE_KP_1},
      {"NumpadEnter", SDL_SCANCODE_KP_ENTER}, {"LShift", SDL_SCANCODE_LSHIFT},
      {"Control+F5", SDL_SCANCODE_F5},
  };
  for (const auto& c : cases) {
    std::vector<KeyBinding> bindings[size_t(Control::kCount)];
    // Start is the only control with a key in this case, so the exact comparison below fails if
    // the name maps to any other scancode.
    bindings[size_t(Control::kStart)] = rex::input::mnk::ParseKeyList(c.keys);
    ASSERT_EQ(bindings[size_t(Control::kStart)].size(), 1u) << c.keys;
    bool keys[SDL_SCANCODE_COUNT] = {};
    keys[c.scancode] = true;
    rex::input::mnk::KeyboardSnapshot keyboard{keys, SDL_SCANCODE_COUNT};
    // Modifiers are flags beside the key array. "Control+F5" needs this one set, while "LShift" is
    // an ordinary key here and leaves the flags off.
    keyboard.ctrl = std::string_view(c.keys).starts_with("Control+");
    EXPECT_EQ(rex::input::mnk::PadFromKeyboard(keyboard, bindings).buttons,
              rex::input::kButtonStart)
        << c.keys;
  }
}

// The controls page's values reach the registry from the launcher's options file unchanged.
TEST(KeyboardInput, ControlsOptionsOfTheLauncherAreRegistered) {
  constexpr std::string_view kFile = R"(
gamepad_remap = "*:guide=guide;ps4:a=east,b=south"
gamepad_device_remap = "AA:BB:CC:DD:EE:FF:a=west;XB360-0042:lt="
gamepad_whammy_calibration = "XB360-0042=rx:-32768:32767"
gamepad_tilt_calibration = "030000005e0400008e02000014010000=az:100:-9800"
gamepad_device_subtypes = "keyboard=1"
mnk_mode = true
mnk_mouse = true
mnk_sensitivity = 2.5
usb_microphone_1 = "USB Mic \"Pro\" \\ 2"
usb_microphone_1_channel = 2
usb_microphone_1_gain = -40
usb_microphone_2 = "default"
usb_microphone_2_channel = 8
usb_microphone_2_gain = 20
)";
  ASSERT_TRUE(rex::cvar::LoadConfigText(kFile, "controls test"));
  const struct {
    const char* name;
    const char* value;
  } expected[] = {
      {"gamepad_remap", "*:guide=guide;ps4:a=east,b=south"},
      {"gamepad_device_remap", "AA:BB:CC:DD:EE:FF:a=west;XB360-0042:lt="},
      {"gamepad_whammy_calibration", "XB360-0042=rx:-32768:32767"},
      {"gamepad_tilt_calibration", "030000005e0400008e02000014010000=az:100:-9800"},
      {"gamepad_device_subtypes", "keyboard=1"},
      {"mnk_mode", "true"},
      {"mnk_mouse", "true"},
      {"usb_microphone_1", "USB Mic \"Pro\" \\ 2"},
      {"usb_microphone_1_channel", "2"},
      {"usb_microphone_1_gain", "-40"},
      {"usb_microphone_2", "default"},
      {"usb_microphone_2_channel", "8"},
      {"usb_microphone_2_gain", "20"},
  };
  for (const auto& e : expected) EXPECT_EQ(rex::cvar::GetFlagByName(e.name), e.value) << e.name;
  // Compared as a number because the text of a floating-point option may be formatted differently,
  // such as 2.5 or 2.500000.
  EXPECT_DOUBLE_EQ(std::stod(rex::cvar::GetFlagByName("mnk_sensitivity")), 2.5);
}

TEST(KeyboardInput, KeysMakeAControllerStateAndModifiedKeysWin) {
  std::vector<KeyBinding> bindings[size_t(Control::kCount)];
  for (size_t i = 0; i < size_t(Control::kCount); ++i) {
    // Every control gets the keys its option holds, so the expectations below depend on the
    // registered keybind values.
    bindings[i] = rex::input::mnk::ParseKeyList(
        rex::cvar::GetFlagByName(rex::input::mnk::ControlOptionName(Control(i))));
  }
  bool keys[SDL_SCANCODE_COUNT] = {};
  // The snapshot refers to the array, so keys set after this line are still seen when the pad
  // state is built.
  rex::input::mnk::KeyboardSnapshot keyboard{keys, SDL_SCANCODE_COUNT};
  keys[SDL_SCANCODE_D] = true;      // A
  keys[SDL_SCANCODE_O] = true;      // right trigger
  keys[SDL_SCANCODE_RIGHT] = true;  // right stick right, or pad right with Shift
  auto pad = rex::input::mnk::PadFromKeyboard(keyboard, bindings);
  EXPECT_EQ(pad.buttons, rex::input::kButtonA);
  EXPECT_EQ(pad.right_trigger, 0xFF);
  EXPECT_EQ(pad.thumb_rx, 32767);

  // The same keys stay down and only the flag changes. A remains pressed: a plain binding still
  // works under Shift unless a Shift binding takes the same key, as happens with Right.
  keyboard.shift = true;
  pad = rex::input::mnk::PadFromKeyboard(keyboard, bindings);
  EXPECT_EQ(pad.buttons, rex::input::kButtonA | rex::input::kButtonDpadRight);
  EXPECT_EQ(pad.thumb_rx, 0);  // Shift+Right took the key
}

}  // namespace
