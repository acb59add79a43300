#include "launcher/controls/gamepads.h"
#include "platform/os/sdl_subsystems.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

namespace launcher {
namespace {

// SDL's own virtual joysticks: real devices to SDL, with real events.
class VirtualJoysticks : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_TRUE(larkmoor::os::StartSdlSubsystems(SDL_INIT_GAMEPAD)) << SDL_GetError();
  }
  void TearDown() override {
    table_.CloseGamepads();
    for (SDL_JoystickID id : attached_) SDL_DetachVirtualJoystick(id);
    SDL_Quit();
  }
  SDL_JoystickID Attach(SDL_JoystickType type, Uint16 vendor, Uint16 product, const char* name) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = static_cast<Uint16>(type);
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.nhats = type == SDL_JOYSTICK_TYPE_GAMEPAD ? 0 : 1;
    desc.name = name;
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id, 0u) << SDL_GetError();
    attached_.push_back(id);
    return id;
  }
  void Detach(SDL_JoystickID id) {
    SDL_DetachVirtualJoystick(id);
    std::erase(attached_, id);
  }

  std::vector<SDL_Gamepad*> modes_;
  std::vector<std::string> logs_;
  GamepadTable table_{[this](SDL_Gamepad* g) { modes_.push_back(g); },
                      [this](std::string_view line) { logs_.emplace_back(line); }};

 private:
  std::vector<SDL_JoystickID> attached_;
};

TEST_F(VirtualJoysticks, NoControllers) {
  table_.OpenGamepads();
  EXPECT_TRUE(table_.opened().empty());
  EXPECT_EQ(table_.navigation_gamepad(), 0u);
  ASSERT_EQ(modes_.size(), 1u);
  EXPECT_EQ(modes_[0], nullptr);
  EXPECT_EQ(DescribeControllers(), "none");
}

// SDL's arrival and removal events, as the main loop hands them on: one line per controller
// however often SDL reports it, and the removed one by its name.
TEST_F(VirtualJoysticks, ConnectionsAreLoggedOnceAndRemovalsByName) {
  auto pump = [this] {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_EVENT_GAMEPAD_ADDED || event.type == SDL_EVENT_GAMEPAD_REMOVED) {
        table_.OpenGamepads();
        table_.LogConnection(event.gdevice.which, event.type == SDL_EVENT_GAMEPAD_ADDED);
      }
    }
  };
  pump();
  const SDL_JoystickID pad = Attach(SDL_JOYSTICK_TYPE_GAMEPAD, 0x1234, 0x5678, "Test Pad");
  pump();
  table_.LogConnection(pad, true);  // SDL telling of it once more
  Detach(pad);
  pump();
  EXPECT_EQ(logs_, (std::vector<std::string>{"controller connected: Test Pad",
                                             "controller disconnected: Test Pad"}));
}

TEST_F(VirtualJoysticks, NavigationFollowsPressesAndRemovals) {
  const SDL_JoystickID first = Attach(SDL_JOYSTICK_TYPE_GAMEPAD, 0x045E, 0x028E, "Pad A");
  const SDL_JoystickID second = Attach(SDL_JOYSTICK_TYPE_GAMEPAD, 0x045E, 0x028E, "Pad B");
  table_.OpenGamepads();
  ASSERT_EQ(table_.opened().size(), 2u);
  EXPECT_EQ(table_.navigation_gamepad(), first);
  EXPECT_EQ(modes_.back(), table_.opened().at(first));

  table_.UseNavigationGamepad(second);
  EXPECT_TRUE(table_.IsNavigationGamepad(second));
  SDL_Gamepad* const second_handle = table_.opened().at(second);
  // A later device event keeps both handles and the menus on the second pad.
  table_.OpenGamepads();
  EXPECT_EQ(table_.navigation_gamepad(), second);
  EXPECT_EQ(table_.opened().at(second), second_handle);
  // An id that is not open changes nothing.
  table_.UseNavigationGamepad(9999);
  EXPECT_EQ(table_.navigation_gamepad(), second);

  // The navigation pad is unplugged: the first listed pad takes over.
  Detach(second);
  table_.OpenGamepads();
  EXPECT_EQ(table_.opened().size(), 1u);
  EXPECT_EQ(table_.navigation_gamepad(), first);

  table_.CloseGamepads();
  EXPECT_TRUE(table_.opened().empty());
  EXPECT_EQ(table_.navigation_gamepad(), 0u);
  EXPECT_EQ(modes_.back(), nullptr);
}

TEST_F(VirtualJoysticks, FirstPadFailingToOpen) {
  const SDL_JoystickID first = Attach(SDL_JOYSTICK_TYPE_GAMEPAD, 0x045E, 0x028E, "Pad A");
  const SDL_JoystickID second = Attach(SDL_JOYSTICK_TYPE_GAMEPAD, 0x045E, 0x028E, "Pad B");
  bool fail_first = true;
  GamepadTable table([this](SDL_Gamepad* g) { modes_.push_back(g); },
                     [this](std::string_view line) { logs_.emplace_back(line); },
                     [&](SDL_JoystickID id) -> SDL_Gamepad* {
                       if (fail_first && id == first) {
                         SDL_SetError("injected");
                         return nullptr;
                       }
                       return SDL_OpenGamepad(id);
                     });
  table.OpenGamepads();
  EXPECT_EQ(logs_, std::vector<std::string>{"a controller did not open: injected"});
  EXPECT_EQ(table.opened().size(), 1u);
  // The menus follow no pad until the second one's button is pressed.
  EXPECT_EQ(table.navigation_gamepad(), 0u);
  table.UseNavigationGamepad(first);
  EXPECT_EQ(table.navigation_gamepad(), 0u);
  table.UseNavigationGamepad(second);
  EXPECT_EQ(table.navigation_gamepad(), second);
  // A later call tries the first again.
  fail_first = false;
  table.OpenGamepads();
  EXPECT_EQ(table.opened().size(), 2u);
  EXPECT_EQ(table.navigation_gamepad(), second);
  table.CloseGamepads();
}

TEST_F(VirtualJoysticks, Ps3GuitarMappings) {
  // Without any mapping, the guitar gets the launcher's own, once.
  const SDL_JoystickID guitar = Attach(SDL_JOYSTICK_TYPE_GUITAR, 0x12BA, 0x0100, "Guitar");
  ASSERT_TRUE(IsPs3Guitar(guitar));
  table_.OpenGamepads();
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_EQ(logs_[0], "a PS3 Brennick guitar: yellow and blue put right");
  char* mapping = SDL_GetGamepadMappingForID(guitar);
  ASSERT_NE(mapping, nullptr);
  EXPECT_NE(std::string(mapping).find("PS3 Brennick guitar,"), std::string::npos);
  EXPECT_NE(std::string(mapping).find(",x:b3,"), std::string::npos);
  SDL_free(mapping);
  EXPECT_EQ(table_.opened().size(), 1u);
  // Repaired mappings are left alone, silently.
  table_.OpenGamepads();
  EXPECT_EQ(logs_.size(), 1u);

  // A mapping with both patterns gets x and y swapped once; with one of them, it stays.
  const std::string guid = JoystickGuidText(guitar);
  ASSERT_EQ(guid.size(), 32u);
  ASSERT_GE(SDL_AddGamepadMapping((guid + ",Guitar,a:b0,b:b1,x:b2,y:b3,start:b9,").c_str()), 0);
  table_.OpenGamepads();
  ASSERT_EQ(logs_.size(), 2u);
  mapping = SDL_GetGamepadMappingForID(guitar);
  EXPECT_NE(std::string(mapping).find(",x:b3,y:b2,"), std::string::npos) << mapping;
  SDL_free(mapping);
  table_.OpenGamepads();
  EXPECT_EQ(logs_.size(), 2u);
  ASSERT_GE(SDL_AddGamepadMapping((guid + ",Guitar,a:b0,b:b1,x:b2,y:b4,").c_str()), 0);
  table_.OpenGamepads();
  EXPECT_EQ(logs_.size(), 2u);
}

TEST_F(VirtualJoysticks, DescriptionOfThreeJoysticks) {
  const SDL_JoystickID pad = Attach(SDL_JOYSTICK_TYPE_GAMEPAD, 0x045E, 0x028E, "Pad");
  const SDL_JoystickID drums = Attach(SDL_JOYSTICK_TYPE_DRUM_KIT, 0x1BAD, 0x0003, "Drums");
  const SDL_JoystickID wheel = Attach(SDL_JOYSTICK_TYPE_WHEEL, 0x0001, 0x00AB, nullptr);
  table_.OpenGamepads();
  EXPECT_TRUE(table_.opened().contains(pad));
  EXPECT_FALSE(table_.opened().contains(drums));  // no gamepad mapping: not in the table
  const char* pad_type = SDL_GetGamepadStringForType(SDL_GetGamepadTypeForID(pad));
  const std::string expected =
      "1. Pad (" + std::string(pad_type ? pad_type : "?") + ", gamepad, 045E:028E, " +
      JoystickGuidText(pad) + "), 2. Drums (no gamepad mapping, drum kit, 1BAD:0003, " +
      JoystickGuidText(drums) + "), 3. " +
      (SDL_GetJoystickNameForID(wheel) ? std::string(SDL_GetJoystickNameForID(wheel)) : "?") +
      " (no gamepad mapping, other, 0001:00AB, " + JoystickGuidText(wheel) + ")";
  EXPECT_EQ(DescribeControllers(), expected);
}

}  // namespace
}  // namespace launcher
