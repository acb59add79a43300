// The kit's interaction driven the way the launcher is driven: SDL key events pushed into the
// queue and a virtual gamepad whose buttons SDL reports, both read by ImGui's SDL3 backend.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <string>

#include "launcher/app/main_loop_rules.h"
#include "launcher/app/ui_controls.h"
#include "tests/launcher/app/window_support.h"

namespace {

namespace ui = launcher::ui;

class SdlInput : public launcher_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Virtual pad";
    pad_id_ = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(pad_id_, 0u) << SDL_GetError();
    joystick_ = SDL_OpenJoystick(pad_id_);
    ASSERT_NE(joystick_, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    if (joystick_) SDL_CloseJoystick(joystick_);
    if (pad_id_) SDL_DetachVirtualJoystick(pad_id_);
    WindowTest::TearDown();
  }
  void Pad(SDL_GamepadButton button, bool down) {
    SDL_SetJoystickVirtualButton(joystick_, button, down);
    SDL_UpdateJoysticks();
  }
  void Key(SDL_Keycode key, SDL_Scancode scancode, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    event.key.windowID = SDL_GetWindowID(window_);
    event.key.key = key;
    event.key.scancode = scancode;
    event.key.down = down;
    ASSERT_TRUE(SDL_PushEvent(&event));
  }
  // A few frames of the page, so that ImGui sees each change of the inputs.
  void Frames(const std::function<void()>& page, int count = 2) {
    for (int i = 0; i < count; ++i) Draw(page, false);
  }

  SDL_JoystickID pad_id_ = 0;
  SDL_Joystick* joystick_ = nullptr;
};

TEST_F(SdlInput, GamepadNavigationSkipsADisabledButton) {
  const ui::ButtonStyle style;
  ImGuiID a = 0, c = 0;
  const auto page = [&] {
    a = ImGui::GetID("##a");
    c = ImGui::GetID("##c");
    ui::Button("##a", {100, 20}, style, "First");
    ui::Button("##b", {100, 80}, style, "Disabled", false);
    ui::Button("##c", {100, 140}, style, "Third");
  };
  Frames(page, 3);  // the backend opens the gamepad
  ui::RequestFocus(a, true);
  Frames(page);
  ASSERT_EQ(GImGui->NavId, a);
  Pad(SDL_GAMEPAD_BUTTON_DPAD_DOWN, true);
  Frames(page, 1);
  Pad(SDL_GAMEPAD_BUTTON_DPAD_DOWN, false);
  Frames(page);
  EXPECT_EQ(GImGui->NavId, c);
}

TEST_F(SdlInput, HeldYCancelsAPressAndHeldAKeepsIt) {
  const ui::ButtonStyle style;
  int presses = 0;
  ImGuiID go = 0;
  const auto page = [&] {
    go = ImGui::GetID("##go");
    presses += ui::Button("##go", {100, 20}, style, "Go");
  };
  Frames(page, 3);
  ui::RequestFocus(go, true);
  Frames(page);
  ASSERT_EQ(GImGui->NavId, go);

  // Y held, Space activates: no press.
  Pad(SDL_GAMEPAD_BUTTON_NORTH, true);
  Frames(page);
  Key(SDLK_SPACE, SDL_SCANCODE_SPACE, true);
  Frames(page, 1);
  Key(SDLK_SPACE, SDL_SCANCODE_SPACE, false);
  Frames(page);
  EXPECT_EQ(presses, 0);
  EXPECT_TRUE(ImGui::IsKeyDown(ImGuiKey_GamepadFaceUp));

  // Y and A held: A's press goes through.
  Pad(SDL_GAMEPAD_BUTTON_SOUTH, true);
  Frames(page, 1);
  Pad(SDL_GAMEPAD_BUTTON_SOUTH, false);
  Frames(page);
  EXPECT_EQ(presses, 1);
  Pad(SDL_GAMEPAD_BUTTON_NORTH, false);
  Frames(page);
}

// Buttons held across the game's end: the launcher clears ImGui's keys when the game exits, the
// backend reads the still-held pad again, and 3 s after the return the log names what is held
// (once); navigation stays off until a pass with every button up.
TEST_F(SdlInput, ButtonsHeldAcrossTheGamesEndAreNamedOnceAfterThreeSeconds) {
  const auto page = [] {};
  Frames(page, 3);
  Pad(SDL_GAMEPAD_BUTTON_START, true);
  Pad(SDL_GAMEPAD_BUTTON_SOUTH, true);
  Frames(page);
  ASSERT_TRUE(ImGui::IsKeyDown(ImGuiKey_GamepadStart));

  // The game ends: stale input cleared as the launcher does; the pad is still held.
  SDL_FlushEvents(0, 0xFFFFFFFF);
  ImGui::GetIO().ClearInputKeys();
  const std::uint64_t returned_at = 50'000;
  bool released = false;
  bool held_logged = false;
  Frames(page);
  if (!released && !ui::AnyGamepadButtonDown()) released = true;
  EXPECT_FALSE(released);
  EXPECT_EQ(launcher::HeldAfterGameLine(returned_at, returned_at + 3000, released, held_logged),
            std::nullopt);
  EXPECT_FALSE(held_logged);
  const auto line =
      launcher::HeldAfterGameLine(returned_at, returned_at + 3001, released, held_logged);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, std::string("the controller does not navigate yet: ") +
                       ImGui::GetKeyName(ImGuiKey_GamepadStart) + ", " +
                       ImGui::GetKeyName(ImGuiKey_GamepadFaceDown) + " held");
  EXPECT_TRUE(held_logged);
  EXPECT_EQ(launcher::HeldAfterGameLine(returned_at, returned_at + 9000, released, held_logged),
            std::nullopt);

  // Let go: the next pass is released, and a later return that is released logs nothing.
  Pad(SDL_GAMEPAD_BUTTON_START, false);
  Pad(SDL_GAMEPAD_BUTTON_SOUTH, false);
  Frames(page);
  if (!released && !ui::AnyGamepadButtonDown()) released = true;
  EXPECT_TRUE(released);
  held_logged = false;
  EXPECT_EQ(launcher::HeldAfterGameLine(returned_at, returned_at + 9000, released, held_logged),
            std::nullopt);
  // Before any game (never returned) nothing is logged either.
  EXPECT_EQ(launcher::HeldAfterGameLine(0, 9000, false, held_logged), std::nullopt);
}

TEST_F(SdlInput, HintsWhileATextFieldIsEdited) {
  std::string text;
  bool focus = true, confirm = false, back = false;
  const auto page = [&] {
    if (focus) ImGui::SetKeyboardFocusHere();
    focus = false;
    ui::TextField("##name", {40, 40, 300, 88}, &text, 20, "Name");
    confirm |= ui::HintPressed(ui::Confirm);
    back |= ui::HintPressed(ui::Back);
  };
  Frames(page, 4);
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  Key(SDLK_RETURN, SDL_SCANCODE_RETURN, true);
  Frames(page, 1);
  Key(SDLK_RETURN, SDL_SCANCODE_RETURN, false);
  Frames(page);
  EXPECT_FALSE(confirm);
  focus = true;
  Frames(page, 4);
  Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, true);
  Frames(page, 1);
  Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, false);
  Frames(page);
  EXPECT_TRUE(back);
}

}  // namespace
