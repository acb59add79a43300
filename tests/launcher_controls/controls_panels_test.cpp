// The controls page and its panels drawn on a headless ImGui context with the launcher's kit,
// over SDL's own virtual gamepads and dummy audio: heights, what the chips show, and what
// presses, clears and resets write into the options record.
#include "launcher/controls/controls.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "launcher/app/ui_strings.h"
#include "launcher/controls/mapping.h"
#include "launcher/options/options.h"
#include "platform/os/sdl_subsystems.h"
#include "tests/launcher/app/kit_support.h"

namespace launcher {
namespace {

using launcher_test::HeadlessKit;

// Every one of the 537 slots holds "x" rather than null, so whichever index the panels read is a
// valid C string. The slots set by name are texts that the tests compare or that take a "%s", such
// as 517, which turns "unplugged" into "unplugged (not connected)".
std::vector<const char*> TestStrings() {
  std::vector<const char*> s(537, nullptr);
  for (size_t i = 0; i < s.size(); ++i) s[i] = "x";
  s[155] = "Unassigned";
  s[197] = "D-pad";
  s[199] = "Press a button\u2026";
  s[200] = "Controller";
  s[437] = "Mapping \u00B7 %s";
  s[456] = "Assign";
  s[511] = "Off";
  s[515] = "None";
  s[516] = "Windows default";
  s[517] = "%s (not connected)";
  s[521] = "Singing: %s";
  s[522] = "No controller sings yet";
  s[376] = "Keyboard and mouse";
  return s;
}

class ControlsPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both hints come before SDL starts, because SDL picks its joystick and audio drivers when the
    // subsystem is initialised.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "dummy", SDL_HINT_OVERRIDE);
    ASSERT_TRUE(larkmoor::os::StartSdlSubsystems(SDL_INIT_GAMEPAD)) << SDL_GetError();
    extra_[9] = "Strum with the frets";
    extra_[11] = "Guitar";
    extra_[12] = "Vocals";
    ControlsHost host;
    host.options = &options_;
    // The tests rely on the controls reading this vector in place: one of them changes an entry
    // after the set-up and expects the new text.
    host.strings = strings_;
    host.extra_strings = extra_;
    // Counting the saves lets a test tell one write of the options from several, or from none.
    host.save_options = [this] {
      ++saves_;
      return true;
    };
    host.log = [this](std::string_view line) { logs_.emplace_back(line); };
    // The clock is a plain member, so a test passes a time limit by adding to now_ instead of
    // waiting.
    host.steady_ns = [this] { return now_; };
    host.navigate_rows = [](std::span<const NavigationRow>) { return false; };
    host.page_focus_item = &page_focus_;
    host.page_back_item = &page_back_;
    controls_ = std::make_unique<Controls>(host);
  }
  void TearDown() override {
    // The controls go first, while SDL and the virtual devices they were drawn with still exist.
    controls_.reset();
    for (SDL_JoystickID id : attached_) SDL_DetachVirtualJoystick(id);
    SDL_Quit();
  }
  SDL_JoystickID Attach(SDL_JoystickType type, const char* name) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = static_cast<Uint16>(type);
    desc.vendor_id = 0x045E;
    desc.product_id = 0x028E;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = name;
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id, 0u) << SDL_GetError();
    attached_.push_back(id);
    if (type != SDL_JOYSTICK_TYPE_GAMEPAD) {
      // SDL gives virtual guitars and drum kits no mapping: one for the test.
      const std::string mapping = JoystickGuid(id) +
                                  ",Test,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,"
                                  "leftstick:b7,rightstick:b8,leftshoulder:b9,rightshoulder:b10,"
                                  "leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,"
                                  "righttrigger:a5,";
      EXPECT_GE(SDL_AddGamepadMapping(mapping.c_str()), 0) << SDL_GetError();
    }
    // Opened only after the mapping is in place, since SDL_OpenGamepad fails for a joystick
    // without one.
    opened_.push_back(SDL_OpenGamepad(id));
    return id;
  }
  static std::string JoystickGuid(SDL_JoystickID id) {
    // 32 hexadecimal digits and the terminating null.
    char text[33] = {};
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, sizeof text);
    return text;
  }
  // One frame of a panel, its navigation emptied first as the page does.
  float Draw(const std::function<float()>& panel) {
    controls_->panel_first_item = 0;
    // Tests pick chips by index and compare row counts, so the rows must come from a single frame;
    // left uncleared, they would add up from frame to frame.
    controls_->panel_rows.clear();
    float height = 0;
    kit_.Frame([&] { height = panel(); });
    return height;
  }

  HeadlessKit kit_;
  Options options_;
  std::vector<const char*> strings_ = TestStrings();
  std::vector<const char*> extra_ = std::vector<const char*>(16, nullptr);
  int saves_ = 0;
  std::vector<std::string> logs_;
  // In nanoseconds, so the clock starts at one second.
  std::int64_t now_ = 1'000'000'000;
  ImGuiID page_focus_ = 0, page_back_ = 0;
  std::unique_ptr<Controls> controls_;
  std::vector<SDL_JoystickID> attached_;
  std::vector<SDL_Gamepad*> opened_;
};

TEST_F(ControlsPanels, MappingPanelHeightsByKind) {
  const float s = ui::Scale();
  const SDL_JoystickID pad = Attach(SDL_JOYSTICK_TYPE_GAMEPAD, "Pad");
  const SDL_JoystickID guitar = Attach(SDL_JOYSTICK_TYPE_GUITAR, "Guitar");
  const SDL_JoystickID drums = Attach(SDL_JOYSTICK_TYPE_DRUM_KIT, "Drums");
  auto height = [&](SDL_JoystickID id, int joystick_type) {
    return Draw([&] {
      return controls_->ControllerMappingPanel({20, 20}, 600, id, SDL_GAMEPAD_TYPE_XBOX360,
                                               joystick_type, true);
    });
  };
  // Instrument 44 + 6, strum switch 50, whammy and tilt 100, 14 function rows of 50, less 6.
  EXPECT_FLOAT_EQ(height(pad, SDL_JOYSTICK_TYPE_GAMEPAD), 894 * s);
  // 100 less than the gamepad's 894, the space of two 50-unit rows.
  EXPECT_FLOAT_EQ(height(guitar, SDL_JOYSTICK_TYPE_GUITAR), 794 * s);
  // 200 less than the gamepad's 894, the space of four rows.
  EXPECT_FLOAT_EQ(height(drums, SDL_JOYSTICK_TYPE_DRUM_KIT), 694 * s);
  // The singer's controller shows only its instrument row.
  options_.gamepad_device_subtypes = controls_->DeviceKey(pad) + "=1";
  // The instrument row alone is 44 high; the gap of 6 counted above belongs only between rows.
  EXPECT_FLOAT_EQ(height(pad, SDL_JOYSTICK_TYPE_GAMEPAD), 44 * s);
  // Drawing a panel must not write the options by itself.
  EXPECT_EQ(saves_, 0);
}

TEST_F(ControlsPanels, ChipStartsAnAssignmentThatTheControllerCompletes) {
  const SDL_JoystickID pad = Attach(SDL_JOYSTICK_TYPE_GAMEPAD, "Pad");
  const auto panel = [&] {
    return controls_->ControllerMappingPanel({20, 20}, 600, pad, SDL_GAMEPAD_TYPE_XBOX360,
                                             SDL_JOYSTICK_TYPE_GAMEPAD, true);
  };
  // The a row's chip is the fourth navigable item: instrument, strum, whammy, tilt, then a.
  Draw(panel);
  ASSERT_GE(controls_->panel_rows.size(), 5u);
  const ImGuiID a_chip = controls_->panel_rows[4].first;
  // The focus has to be requested inside a frame that also draws the chip, so this frame is built
  // by hand and clears the rows itself, as Draw would. The Draw after it lets the focus settle
  // before a key is sent.
  kit_.Frame([&] {
    ui::RequestFocus(a_chip, true);
    controls_->panel_rows.clear();
    panel();
  });
  Draw(panel);
  // ImGui queues key events and applies them at the start of the next frame, so the press and the
  // release are each followed by a Draw.
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Space, true);
  Draw(panel);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Space, false);
  Draw(panel);
  // Function 0 is the a row; -1 means that nothing is being assigned.
  ASSERT_EQ(controls_->capture.assign_function, 0);
  EXPECT_EQ(controls_->assign_device, pad);
  EXPECT_TRUE(controls_->assign_trigger_ready[0]);

  // Another controller's press is swallowed; this one's east button takes the function.
  SDL_Event event{};
  event.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
  // An id that no attached controller has. The event still counts as handled, but the capture
  // stays open for the pad that started it.
  event.gbutton.which = pad + 100;
  event.gbutton.button = 1;
  EXPECT_TRUE(controls_->HandleAssignmentEvent(event));
  EXPECT_EQ(controls_->capture.assign_function, 0);
  event.gbutton.which = pad;
  EXPECT_TRUE(controls_->HandleAssignmentEvent(event));
  EXPECT_EQ(controls_->capture.assign_function, -1);
  EXPECT_TRUE(controls_->gamepad_release_pending);
  EXPECT_EQ(saves_, 1);
  const std::string key = controls_->DeviceKey(pad);
  // The press gives east to a, and the same value rewrites b without east: it gets south and keeps
  // paddle2 as an alternative. Both changes go out in the one save counted above.
  EXPECT_EQ(options_.gamepad_device_remap, key + ":a=east,b=south|paddle2");
}

TEST_F(ControlsPanels, MicrophonePanelHeightAndDeviceSteps) {
  const float s = ui::Scale();
  EXPECT_FLOAT_EQ(Draw([&] { return controls_->MicrophonePanel({20, 20}, 600); }), 194 * s);
  EXPECT_FALSE(controls_->meter.open());  // no device chosen: nothing records

  std::uint32_t colour = 0;
  // With no microphone stored, the summary is string 511 in the muted colour; a stored name that
  // matches no device is shown through string 517 in another colour.
  EXPECT_EQ(controls_->MicrophoneSummary(&colour), "Off");
  EXPECT_EQ(colour, 0x8A847Du);
  options_.usb_microphones[0] = "unplugged";
  EXPECT_EQ(controls_->MicrophoneSummary(&colour), "unplugged (not connected)");
  EXPECT_EQ(colour, 0xF07B6Bu);
}

TEST_F(ControlsPanels, MicrophonePanelIsAbsentWithoutAudio) {
  // The running audio must stop before the hint changes, because SDL reads the driver's name only
  // at initialisation. With a driver that doesn't exist, a later start of audio fails.
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "no-such-driver", SDL_HINT_OVERRIDE);
  EXPECT_EQ(Draw([&] { return controls_->MicrophonePanel({20, 20}, 600); }), 0.0f);
  std::uint32_t colour = 0;
  // A stored choice doesn't matter without audio: the summary says "Off", not that the device is
  // missing.
  options_.usb_microphones[0] = "default";
  EXPECT_EQ(controls_->MicrophoneSummary(&colour), "Off");
}

TEST_F(ControlsPanels, KeyboardPanelClearsASlotAndSavesOnce) {
  options_.keybinds[0] = "Semicolon,Space";
  const auto panel = [&] { return controls_->KeyboardMousePanel({20, 20}, 600); };
  Draw(panel);
  // Rows: mnk, tap, instrument, then the actions' slot pairs.
  ASSERT_GE(controls_->panel_rows.size(), 4u);
  // Index 3 is the first action's row, and its first item is that action's slot 0, which holds
  // Semicolon.
  const ImGuiID slot0 = controls_->panel_rows[3].first;
  kit_.Frame([&] {
    ui::RequestFocus(slot0, true);
    controls_->panel_rows.clear();
    panel();
  });
  Draw(panel);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Delete, true);
  Draw(panel);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Delete, false);
  Draw(panel);
  // Clearing slot 0 closes the gap: "Semicolon,Space" becomes "Space", with no empty entry before
  // a comma.
  EXPECT_EQ(options_.keybinds[0], "Space");
  EXPECT_EQ(saves_, 1);
  // The sensitivity chip is not navigable while the mouse camera is off.
  const size_t rows_off = controls_->panel_rows.size();
  options_.mnk_mouse = true;
  Draw(panel);
  EXPECT_EQ(controls_->panel_rows.size(), rows_off + 1);
}

// The keyboard help's line on clearing (UI 470) names keys that clear a focused key slot: in
// every language the key it names first and the Delete key, by that language's name for it.
TEST_F(ControlsPanels, TheKeyboardHelpNamesTheKeysThatClearASlot) {
  const auto panel = [&] { return controls_->KeyboardMousePanel({20, 20}, 600); };
  // Finds the ImGui key whose own name equals the word, or gives ImGuiKey_None when there is none.
  const auto key_named = [](std::string_view name) {
    for (int key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END; ++key) {
      if (name == ImGui::GetKeyName(static_cast<ImGuiKey>(key))) return static_cast<ImGuiKey>(key);
    }
    return ImGuiKey_None;
  };
  for (const int language :
       {kLanguageEnglish, kLanguageGerman, kLanguageFrench, kLanguageSpanish, kLanguageItalian}) {
    const std::string_view help = UiStrings(language)[470];
    SCOPED_TRACE(std::string(help));
    // The help text must open with the key's name spelled as ImGui spells it, followed by a space,
    // in each of the languages.
    const ImGuiKey first = key_named(help.substr(0, help.find(' ')));
    ASSERT_NE(first, ImGuiKey_None);
    EXPECT_NE(help.find(UiStrings(language)[165]), std::string_view::npos);
    for (const ImGuiKey key : {first, ImGuiKey_Delete}) {
      // Filled again for each key, as the pass before has already cleared the slot.
      options_.keybinds[0] = "Semicolon,Space";
      Draw(panel);
      ASSERT_GE(controls_->panel_rows.size(), 4u);
      const ImGuiID slot0 = controls_->panel_rows[3].first;
      kit_.Frame([&] {
        ui::RequestFocus(slot0, true);
        controls_->panel_rows.clear();
        panel();
      });
      Draw(panel);
      ImGui::GetIO().AddKeyEvent(key, true);
      Draw(panel);
      ImGui::GetIO().AddKeyEvent(key, false);
      Draw(panel);
      EXPECT_EQ(options_.keybinds[0], "Space") << ImGui::GetKeyName(key);
    }
  }
}

TEST_F(ControlsPanels, KeyCaptureStoresTheKeyAndEndsOnAPageChange) {
  // The capture is set directly, without a click on the chip; slot 1 is the second, so F7 is added
  // after "Return" instead of replacing it.
  controls_->capture.keybind_action = 22;  // Start
  controls_->capture.keybind_slot = 1;
  options_.keybinds[22] = "Return";
  SDL_Event event{};
  event.type = SDL_EVENT_KEY_DOWN;
  event.key.scancode = SDL_SCANCODE_F7;
  EXPECT_TRUE(controls_->HandleKeyCapture(event));
  EXPECT_EQ(options_.keybinds[22], "Return,F7");
  EXPECT_EQ(controls_->capture.keybind_action, -1);
  EXPECT_EQ(saves_, 1);
  EXPECT_FALSE(controls_->key_notice.empty());  // F7 opens the achievements
  // Six seconds in nanoseconds: with now_ at 1'000'000'000 the notice ends at 7'000'000'000.
  EXPECT_EQ(controls_->key_notice_until, now_ + 6'000'000'000);
  EXPECT_TRUE(controls_->IsBusy());
  now_ += 6'000'000'000;
  // The end is exclusive: at exactly 7'000'000'000 the notice no longer keeps the controls busy.
  EXPECT_FALSE(controls_->IsBusy());

  // A capture ended by a page change leaves the keybind as it was.
  controls_->capture.keybind_action = 22;
  controls_->StopAssigning();
  EXPECT_EQ(controls_->capture.keybind_action, -1);
  EXPECT_EQ(options_.keybinds[22], "Return,F7");
  // With no capture running, the same F7 event is declined and left for others.
  EXPECT_FALSE(controls_->HandleKeyCapture(event));
}

TEST_F(ControlsPanels, SingersSummaryAndDebugKeys) {
  const SDL_JoystickID a = Attach(SDL_JOYSTICK_TYPE_GAMEPAD, "Pad A");
  const SDL_JoystickID b = Attach(SDL_JOYSTICK_TYPE_GAMEPAD, "Pad B");
  const SDL_JoystickID guitar = Attach(SDL_JOYSTICK_TYPE_GUITAR, "Guitar");
  EXPECT_EQ(controls_->SingersSummary(), "No controller sings yet");
  options_.mnk_mode = true;
  // The guitar is marked as a singer too, but the expected names leave it out; the keyboard is
  // named after the gamepads.
  options_.gamepad_device_subtypes = controls_->DeviceKey(a) + "=1," + controls_->DeviceKey(b) +
                                     "=1," + controls_->DeviceKey(guitar) + "=1,keyboard=1";
  const std::string names = std::string("Singing: ") + SDL_GetGamepadNameForID(a) + ", " +
                            SDL_GetGamepadNameForID(b) + ", Keyboard and mouse";
  EXPECT_EQ(controls_->SingersSummary(), names);

  options_.keybinds[23] = "Backtick,Shift+F3";
  strings_[154] = "Back";
  EXPECT_NE(controls_->DebugKeysInKeybinds().find("(Back)"), std::string::npos);
  options_.mnk_mode = false;
  // The keybinds are unchanged; turning the keyboard mode off is enough to empty the text.
  EXPECT_EQ(controls_->DebugKeysInKeybinds(), "");
}

TEST_F(ControlsPanels, PageShowsTheKeyboardWithoutGamepadsAndResetsIt) {
  // Both values differ from what a reset gives, so the checks below can't pass without one.
  options_.keybinds[0] = "Q";
  options_.mnk_mouse = true;
  kit_.Frame([&] { controls_->ControlsPage(ImRect(0, 72, 1200, 708)); });
  EXPECT_NE(page_focus_, 0u);  // the keyboard chip is chosen though nothing was selected
  EXPECT_FALSE(controls_->selection.keyboard_selected);
  // Y resets the keyboard and mouse while nothing is captured.
  ImGui::GetIO().AddKeyEvent(ImGuiKey_GamepadFaceUp, true);
  kit_.Frame([&] { controls_->ControlsPage(ImRect(0, 72, 1200, 708)); });
  ImGui::GetIO().AddKeyEvent(ImGuiKey_GamepadFaceUp, false);
  kit_.Frame([&] { controls_->ControlsPage(ImRect(0, 72, 1200, 708)); });
  // The expected keybind comes from the reset itself, so the test holds when the defaults change.
  Options fresh;
  fresh.ResetKeyboardAndMouse();
  EXPECT_EQ(options_.keybinds[0], fresh.keybinds[0]);
  EXPECT_FALSE(options_.mnk_mouse);
  EXPECT_EQ(saves_, 1);
}

}  // namespace
}  // namespace launcher
