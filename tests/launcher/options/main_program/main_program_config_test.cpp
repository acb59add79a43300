// Every file the launcher writes is read by the main program's configuration loader whole: no
// value is refused, and each option the program registers takes the launcher's value.

#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/controls/capture.h"
#include "launcher/controls/device_keys.h"
#include "launcher/controls/mapping.h"
#include "launcher/options/options_reader.h"
#include "launcher/options/options_writer.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"

namespace launcher {
namespace {

// Gathers the text of each log message it receives, so that the loader's complaints, which reach
// the test only through the log, can be searched afterwards.
class LineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> Lines() {
    // The lock is the class's own: spdlog calls sink_it_ with the base class's mutex held, but
    // Lines is called from outside without it. Returning a copy lets the caller walk the list
    // after the lock is released.
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(lines_mutex_);
    // The payload is a view into the logger's buffer with no promised terminator, so it is copied
    // by its length.
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

// Variant 0 stays close to the defaults, 1 is a windowed setup with FSR 1 and many changed
// options, and 2 is exclusive fullscreen with DLSS. Together they make the writer produce
// different values for the same keys.
Settings ExampleSettings(int variant) {
  Settings s;
  Monitor m;
  m.primary = true;
  m.size = variant == 0 ? Size{1920, 1080} : Size{2560, 1440};
  // The work area is 40 pixels shorter than the screen, so variant 0 has 1920 x 1040 to place a
  // window in.
  m.work_area = {0, 0, m.size.width, m.size.height - 40};
  s.monitors = {m};
  Options& o = s.options;
  o.game_language = 1;
  o.ResetKeyboardAndMouse();
  if (variant == 1) {
    o.monitor = 2;
    o.display_mode = kWindowed;
    o.window_width = 1280;
    o.window_height = 1024;
    o.dudovu_z_orovorad = false;
    o.render_scale = 3;
    o.vsync = true;
    o.vulkan = true;
    o.frame_rate = 144;
    o.any_frame_rate = true;
    o.scaling = kFsr1;
    o.upscaling_quality = 3;
    o.sharpness = 1;
    o.aspect = 2.3889;
    o.anisotropic_override = 3;
    o.game_language = 0;
    o.mnk_mode = true;
    o.mnk_tap_target = false;
    o.mnk_sensitivity = 0.35f;
    o.keybinds[3] = "Shift+A,B";
    o.usb_microphones[0] = "USB \"Mic\" \\ 2";
    o.usb_microphone_gains[0] = -40;
    o.gamepad_remap = "a=b;c=d";
  } else if (variant == 2) {
    o.display_mode = kExclusiveFullscreen;
    o.scaling = kDlss;
    o.upscaling_quality = 3;
    o.frame_generation = true;
    o.aspect = 16.0 / 9.0;
    o.audio_wasapi_exclusive = true;
    o.debug_hotkeys = true;
  }
  return s;
}

// The text a flag of `type` shows for a value written to the file as `written`.
bool SameValue(int32_t type, const std::string& flag, const std::string& written) {
  // Doubles are compared as numbers because the registry may print one differently from the file,
  // such as 2.50 for 2.5. Other types must match character for character.
  if (type == rex::cvar::kTypeDouble) {
    return std::abs(std::strtod(flag.c_str(), nullptr) - std::strtod(written.c_str(), nullptr)) <
           1e-6;
  }
  return flag == written;
}

TEST(MainProgramReadsTheFile, EveryRegisteredKeyTakesItsValue) {
  auto sink = std::make_shared<LineSink>();
  // The sink is attached before the first load and removed only after the last, so one search at
  // the end covers the messages of all three variants.
  rex::AddSink(sink);
  for (int variant = 0; variant < 3; ++variant) {
    const Settings s = ExampleSettings(variant);
    const std::string text = FormatOptionsFile(s);
    ASSERT_TRUE(
        rex::cvar::LoadConfigText(text, "larkmoor_options.toml", rex::cvar::kSourceOptionsFile))
        << variant;
    KeyMap written;
    // The launcher's own reader splits the same text into keys and raw values, which gives the
    // test its list of what to look up in the registry.
    ReadKeyValueText(text, written);
    int checked = 0;
    for (const auto& [key, raw] : written) {
      const std::optional<rex::cvar::FlagInfo> info = rex::cvar::GetFlagInfo(key);
      // Keys the registry does not know are passed over. The count of checked keys below keeps the
      // loop from succeeding by skipping nearly everything.
      if (!info) continue;
      // Escaped texts are written with their escapes; the registry holds the text itself.
      const std::string value = info->type == rex::cvar::kTypeString ? Unescape(raw) : raw;
      EXPECT_TRUE(SameValue(info->type, rex::cvar::GetFlagByName(key), value))
          << variant << ": " << key << " holds \"" << rex::cvar::GetFlagByName(key)
          << "\", the file \"" << value << "\"";
      ++checked;
    }
    // The main program's own options and the runtime's are among them.
    for (const char* key :
         {"monitor", "fullscreen", "fullscreen_exclusive", "window_width",
          "draw_resolution_scale_x", "larkmoor_frame_rate", "user_language", "anisotropic_override",
          "dudovu_z_orovorad", "dudovu_z_orovorad_antialiasing", "keybind_a",
          "vblank_follows_display"}) {
      EXPECT_TRUE(rex::cvar::IsRegistered(key)) << key;
    }
    EXPECT_GE(checked, 40) << variant;
  }
  rex::RemoveSink(sink);
  // A refused value may leave the load itself successful, so the log is searched too. These
  // phrases must follow the loader's wording if it changes.
  for (const std::string& line : sink->Lines()) {
    EXPECT_EQ(line.find("does not take the value"), std::string::npos) << line;
    EXPECT_EQ(line.find("is not one of the values"), std::string::npos) << line;
    EXPECT_EQ(line.find("is out of range"), std::string::npos) << line;
  }
}

// The values the controls page makes, written by the launcher and read by the main program,
// arrive as the same strings: controller keys with colons, remaps, calibrations, the singer's
// mark, key lists and microphone names holding quotes and backslashes.
TEST(MainProgramReadsTheFile, ControlsValuesComeBackUnchanged) {
  Settings s = ExampleSettings(0);
  Options& o = s.options;
  const std::string mac_key = ControllerKeyFrom("aa:bb:cc:dd:ee:ff", "0300");
  // A serial holding a quote is not used as the key; the GUID in the second argument takes its
  // place, as the assertion below shows.
  const std::string guid_key = ControllerKeyFrom("bad\"serial", "030000005e0400008e02000014010000");
  ASSERT_EQ(mac_key, "aa:bb:cc:dd:ee:ff");
  ASSERT_EQ(guid_key, "030000005e0400008e02000014010000");

  o.gamepad_remap = "*:guide=guide;ps4:a=east,b=south";
  const auto assigned = AssignButtonRemap(o.gamepad_remap, "", "xbox360", mac_key, 0, 1);
  ASSERT_TRUE(assigned.has_value());
  o.gamepad_device_remap = *assigned;
  // SetListEntry changes the option passed as its first argument, here from an empty string. The
  // tilt list below is built from one that already holds an entry for k.
  SetListEntry(o.gamepad_whammy_calibration, "", mac_key, "rx:-32768:32767");
  SetListEntry(o.gamepad_tilt_calibration, "k=rx:0:100", guid_key, "az:100:-9800");
  // The inner call starts from an empty list and marks the controller; the outer one adds the
  // keyboard to that result, giving two entries joined by a comma.
  o.gamepad_device_subtypes = ToggleSingerSubtype(ToggleSingerSubtype("", mac_key), kKeyboardKey);
  // An index equal to the list's length appends: "D" becomes "D,Backtick", then
  // "D,Backtick,NumpadEnter".
  o.keybinds[0] = SetKeyInList(SetKeyInList("D", 1, "Backtick"), 2, "NumpadEnter");
  o.keybinds[1] = SetKeyInList("", 0, "LShift");
  o.mnk_mode = true;
  o.mnk_mouse = true;
  o.mnk_sensitivity = 2.5f;
  o.usb_microphones = {"USB \"Mic\" \\ 2", "default"};
  o.usb_microphone_channels = {2, 0};
  o.usb_microphone_gains = {-40, 6};

  const std::string text = FormatOptionsFile(s);
  ASSERT_TRUE(
      rex::cvar::LoadConfigText(text, "larkmoor_options.toml", rex::cvar::kSourceOptionsFile));
  // Most expected texts come from the record itself, without file escapes, so a value matches only
  // if the loader undid just what the writer added.
  const struct {
    const char* key;
    std::string value;
  } expected[] = {
      {"gamepad_remap", o.gamepad_remap},
      {"gamepad_device_remap", o.gamepad_device_remap},
      {"gamepad_whammy_calibration", o.gamepad_whammy_calibration},
      {"gamepad_tilt_calibration", o.gamepad_tilt_calibration},
      {"gamepad_device_subtypes", o.gamepad_device_subtypes},
      {kKeybindKeys[0], o.keybinds[0]},
      {kKeybindKeys[1], o.keybinds[1]},
      {"mnk_mode", "true"},
      {"mnk_mouse", "true"},
      {"usb_microphone_1", o.usb_microphones[0]},
      {"usb_microphone_1_channel", "2"},
      {"usb_microphone_1_gain", "-40"},
      {"usb_microphone_2", "default"},
      {"usb_microphone_2_gain", "6"},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(rex::cvar::GetFlagByName(e.key), e.value) << e.key;
  }
  EXPECT_NEAR(std::strtod(rex::cvar::GetFlagByName("mnk_sensitivity").c_str(), nullptr), 2.5, 1e-6);
  // These literals pin what the helpers built. Without them, a helper that returned an empty list
  // would still pass the comparison with the registry.
  EXPECT_EQ(o.keybinds[0], "D,Backtick,NumpadEnter");
  EXPECT_EQ(o.gamepad_device_subtypes, "aa:bb:cc:dd:ee:ff=1,keyboard=1");
}

}  // namespace
}  // namespace launcher
