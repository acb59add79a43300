/*
 * Checks the decisions behind the controls page without drawing it: how a controller is titled,
 * which device is shown, what a reset clears and which gamepads are listed. Most cases feed
 * hand-made gamepad lists or an Options value to a function and compare the result. The reset
 * cases edit the remap and calibration strings in place, then read back the text or the masks it
 * produces. Only the last case starts SDL, with a virtual joystick, and it shuts SDL down at its
 * end.
 */
#include "launcher/controls/controls_page.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <vector>

#include "launcher/controls/mapping.h"
#include "launcher/options/options.h"
#include "platform/os/sdl_subsystems.h"

namespace launcher {
namespace {

// Takes the joystick type before the gamepad type, the reverse of their order in ConnectedGamepad.
// The tests use SDL's joystick types 1 for a gamepad, 6 for a guitar and 7 for a drum kit.
ConnectedGamepad Pad(std::uint32_t id, int joystick_type, int gamepad_type = 2,
                     std::string name = "Pad") {
  return {id, std::move(name), gamepad_type, joystick_type};
}

TEST(ControlsPage, DeviceTitles) {
  const struct {
    ConnectedGamepad pad;
    const char* title;
  } cases[] = {
      {Pad(1, 1, SDL_GAMEPAD_TYPE_PS4, "Wireless Controller"), "Wireless Controller"},
      {Pad(1, 1, SDL_GAMEPAD_TYPE_PS4, ""), "PlayStation 4"},
      {Pad(1, 1, SDL_GAMEPAD_TYPE_XBOX360, ""), "Xbox 360"},
      {Pad(1, 1, SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, ""), "Joy-Con"},
      {Pad(1, 1, SDL_GAMEPAD_TYPE_STANDARD, ""), "Controller"},
      {Pad(1, 1, 11, ""), "Controller"},
  };
  // The device's own name wins, then the model name for its gamepad type, and last the fallback
  // passed in, which covers types without a model name.
  for (const auto& c : cases) EXPECT_EQ(DeviceTitle(c.pad, "Controller"), c.title);
  EXPECT_EQ(GamepadModelName(SDL_GAMEPAD_TYPE_XBOXONE), "Xbox One / Series");
  EXPECT_EQ(GamepadModelName(SDL_GAMEPAD_TYPE_UNKNOWN), "");
}

TEST(ControlsPage, ShownDevice) {
  // Two guitars, 12 and 13, come last, so the expected 12 shows both that guitars beat list order
  // and that the first of them is taken.
  const std::vector<ConnectedGamepad> drums_first = {Pad(10, 7), Pad(11, 1), Pad(12, 6),
                                                     Pad(13, 6)};
  const std::vector<ConnectedGamepad> none;
  ControlsSelection sel;

  // Nothing chosen and no gamepad: the keyboard, though keyboard_selected is false.
  EXPECT_EQ(DecideShownDevice(sel, none).kind, ShownKind::kKeyboard);
  // Nothing chosen: the first guitar, though a drum kit comes first.
  ShownDevice shown = DecideShownDevice(sel, drums_first);
  // An assertion, since the next line reads through `gamepad`, which only a gamepad result is sure
  // to have.
  ASSERT_EQ(shown.kind, ShownKind::kGamepad);
  EXPECT_EQ(shown.gamepad->id, 12u);
  // Without guitars the drum kit, without either the first gamepad.
  EXPECT_EQ(DecideShownDevice(sel, std::vector{Pad(1, 1), Pad(2, 7)}).gamepad->id, 2u);
  EXPECT_EQ(DecideShownDevice(sel, std::vector{Pad(1, 1), Pad(2, 1)}).gamepad->id, 1u);
  // A chosen gamepad while it is there, the default while it is away.
  sel.selected_device = 11;
  EXPECT_EQ(DecideShownDevice(sel, drums_first).gamepad->id, 11u);
  // Device 11 is not in this list, so the choice falls to the drum kit as if nothing were chosen.
  EXPECT_EQ(DecideShownDevice(sel, std::vector{Pad(10, 7)}).gamepad->id, 10u);
  // The keyboard and the microphone win over the gamepad choice; the microphone over both.
  sel.keyboard_selected = true;
  // selected_device is still 11 and that gamepad is connected, yet the keyboard is shown.
  EXPECT_EQ(DecideShownDevice(sel, drums_first).kind, ShownKind::kKeyboard);
  sel.microphone_selected = true;
  EXPECT_EQ(DecideShownDevice(sel, none).kind, ShownKind::kMicrophone);
}

TEST(ControlsPage, ResetOfAGamepadLeavesOnlyTheStarEntries) {
  Options o;
  o.gamepad_remap = "*:guide=guide|back;xbox360:a=east";
  o.gamepad_device_remap = "first:a=west;pad-1:b=north;last:x=south";
  o.gamepad_whammy_calibration = "first=rx:0:100,pad-1=ry:0:200";
  // pad-1 is the last whammy entry but the first tilt entry, so its removal has to take the comma
  // before it in one list and the comma after it in the other.
  o.gamepad_tilt_calibration = "pad-1=az:0:-9800,last=ax:0:50";
  ResetGamepad(o, "pad-1", SDL_GAMEPAD_TYPE_XBOX360);

  EXPECT_EQ(o.gamepad_whammy_calibration, "first=rx:0:100");
  EXPECT_EQ(o.gamepad_tilt_calibration, "last=ax:0:50");
  // Compares the masks that result for pad-1, not the text of its entry, so the reset is free in
  // how it writes that entry. The expected masks come from gamepad_remap alone.
  RemapMasks masks{}, expected{};
  DeviceRemapMasks(masks, o.gamepad_remap, o.gamepad_device_remap, "xbox360", "pad-1");
  TypeRemapMasks(expected, o.gamepad_remap, "xbox360", false);
  EXPECT_EQ(masks, expected);
  // The other controllers' entries stay, in their order.
  EXPECT_EQ(o.gamepad_device_remap.find("first:a=west"), 0u);
  EXPECT_LT(o.gamepad_device_remap.find("first"), o.gamepad_device_remap.find("last:x=south"));

  // With an empty gamepad_remap the controller's entries go entirely.
  Options plain;
  plain.gamepad_device_remap = "first:a=west;pad-1:b=north;last:x=south";
  plain.gamepad_whammy_calibration = "pad-1=rx:0:100";
  ResetGamepad(plain, "pad-1", SDL_GAMEPAD_TYPE_PS4);
  EXPECT_EQ(plain.gamepad_device_remap, "first:a=west;last:x=south");
  // Removing the sole entry leaves an empty string, with no separator behind.
  EXPECT_EQ(plain.gamepad_whammy_calibration, "");
}

TEST(ControlsPage, ResetOfTheMicrophones) {
  Options o;
  o.usb_microphones = {"USB Mic", "default"};
  o.usb_microphone_channels = {2, 5};
  // None of the starting names, channels or gains equals its reset value, so each check below
  // proves a write.
  o.usb_microphone_gains = {-40, 6};
  o.gamepad_remap = "*:a=b";
  ResetMicrophones(o);
  EXPECT_EQ(o.usb_microphones[0], "");
  EXPECT_EQ(o.usb_microphones[1], "");
  EXPECT_EQ(o.usb_microphone_channels[0], 0);
  EXPECT_EQ(o.usb_microphone_channels[1], 0);
  EXPECT_EQ(o.usb_microphone_gains[0], -12);
  EXPECT_EQ(o.usb_microphone_gains[1], -12);
  EXPECT_EQ(o.gamepad_remap, "*:a=b");
}

// SDL's own virtual devices in SDL's order, with their types.
TEST(ControlsPage, ListsVirtualGamepads) {
  // Has to be set before the subsystem starts, as SDL picks its joystick drivers then. It keeps
  // the HIDAPI driver out of the list.
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  ASSERT_TRUE(larkmoor::os::StartSdlSubsystems(SDL_INIT_GAMEPAD)) << SDL_GetError();
  SDL_VirtualJoystickDesc desc;
  // Clears the descriptor and stores its size as the version, so it must come before the fields
  // are filled in.
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = 6;
  desc.nbuttons = 15;
  desc.vendor_id = 0x045E;
  desc.product_id = 0x028E;
  desc.name = "Pad A";
  const SDL_JoystickID a = SDL_AttachVirtualJoystick(&desc);
  // SDL returns 0 when the attach fails, and the checks below would mean nothing without the
  // device.
  ASSERT_NE(a, 0u) << SDL_GetError();
  const auto list = ListConnectedGamepads();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, a);
  EXPECT_EQ(list[0].joystick_type, SDL_JOYSTICK_TYPE_GAMEPAD);
  // SDL may name a gamepad from its mapping and not from desc.name, so only the presence of a name
  // is checked.
  EXPECT_FALSE(list[0].name.empty());
  SDL_DetachVirtualJoystick(a);
  // The list follows the detach at once, with no event loop run in between.
  EXPECT_TRUE(ListConnectedGamepads().empty());
  SDL_Quit();
}

}  // namespace
}  // namespace launcher
