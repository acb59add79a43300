// The options file writer: byte for byte against the golden files of this lane, round trips
// through the launcher's reader and toml++, texts the file cannot carry, and failed writes.

#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "launcher/options/options_reader.h"
#include "launcher/options/options_writer.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Checks the text FormatOptionsFile makes from a Settings and the way SaveOptions puts it on disk.
// Fixed settings in kGoldens are compared with stored files and read back, while seeded random
// ones go through the writer, toml++ and the launcher's reader and must produce the same file
// again. The SaveOptionsTest fixture covers the disk side: the target path, the temporary file
// next to it and what remains after a failure. A missing file reads as empty text here, so a lost
// golden file shows up as a mismatch.
std::string ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

Monitor PrimaryMonitor(Size size, int32_t dpi = 96) {
  Monitor m;
  m.primary = true;
  m.size = size;
  m.work_area = {0, 0, size.width, size.height - 40};
  m.dpi = dpi;
  return m;
}

// A Settings as loading leaves it on a 1920 x 1080 screen, with English as the game language.
Settings BaseSettings() {
  Settings s;
  s.monitors = {PrimaryMonitor({1920, 1080})};
  // Fixed, because the default follows the system's language and the golden files would then
  // differ from machine to machine.
  s.options.game_language = 1;
  s.options.ResetKeyboardAndMouse();
  s.vulkan_found = true;
  return s;
}

// The name is both the stem of the golden file and the key by which GoldenSettingsReadBack finds
// its two exceptions, so a rename has to be made in all three places. As make is a plain function
// pointer, the lambdas cannot capture anything.
struct Golden {
  const char* name;
  Settings (*make)();
};

const Golden kGoldens[] = {
    {"defaults", [] { return BaseSettings(); }},
    {"window_144dpi",
     [] {
       Settings s = BaseSettings();
       s.monitors[0].dpi = 144;
       // The monitor's dpi and the Settings' own are separate fields. The read-back test passes
       // this one to ParseOptions to scale the window size.
       s.dpi = 144;
       s.options.display_mode = kWindowed;
       s.options.window_width = 1600;
       s.options.window_height = 900;
       return s;
     }},
    {"window_1280x1024",
     [] {
       Settings s = BaseSettings();
       s.options.display_mode = kWindowed;
       s.options.window_width = 1280;
       s.options.window_height = 1024;
       s.options.dudovu_z_orovorad = false;
       s.options.render_scale = 2;
       s.options.last_update_check = 1766000000;
       s.options.ui_width = 1440;
       s.options.ui_height = 810;
       return s;
     }},
    {"dlss_native_vsync",
     [] {
       Settings s = BaseSettings();
       s.options.scaling = kDlss;
       s.options.upscaling_quality = 0;
       s.options.vsync = true;
       s.options.vulkan = true;
       s.options.display_mode = kExclusiveFullscreen;
       s.options.frame_rate = 120;
       s.options.any_frame_rate = true;
       return s;
     }},
    {"fsr1_balanced_1440p",
     [] {
       Settings s = BaseSettings();
       s.monitors[0] = PrimaryMonitor({2560, 1440});
       s.options.scaling = kFsr1;
       s.options.upscaling_quality = 3;
       s.options.sharpness = 2;
       s.options.aspect = 1.78;
       // Backslashes and quotes in a microphone name are kept, so they must be escaped in the file
       // and restored on reading.
       s.options.usb_microphones = {"Mic \\ \"Pro\" 1", "default"};
       s.options.usb_microphone_channels = {2, 0};
       s.options.usb_microphone_gains = {-6, 20};
       s.options.mnk_mode = true;
       s.options.mnk_sensitivity = 2.5f;
       // The comma separates nothing in TOML and the # starts no comment as long as both stay
       // inside the quotes.
       s.options.keybinds[10] = "Shift+D,#";
       s.options.gamepad_device_subtypes = "030000005e040000=1";
       s.options.launcher_language = 3;
       s.options.game_language = 0;
       return s;
     }},
};

size_t CountLines(const std::string& text) {
  // Counting only \n gives the same number for \r\n and \n line ends.
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(OptionsWriter, GoldenFiles) {
  // Only the presence of the variable counts, not its value. The golden files are then rewritten
  // just before they are compared, so such a run accepts whatever the writer gives and the changed
  // files need to be looked at.
  const bool update = std::getenv("LARKMOOR_UPDATE_GOLDEN") != nullptr;
  for (const Golden& golden : kGoldens) {
    const std::string text = FormatOptionsFile(golden.make());
    const fs::path path =
        fs::path(LARKMOOR_OPTIONS_GOLDEN_DIR) / (std::string(golden.name) + ".toml");
    if (update) std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(text, ReadBytes(path)) << golden.name;
    // These bounds do not depend on the stored files, so they still catch a writer that loses or
    // repeats many lines while the golden files are being updated.
    EXPECT_GE(CountLines(text), 105u) << golden.name;
    EXPECT_LE(CountLines(text), 113u) << golden.name;
#if defined(_WIN32)
    // The first \n must directly follow a \r. With plain \n line ends the right side would be npos
    // + 1, which is 0, and the check would fail.
    EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);
#else
    EXPECT_EQ(text.find('\r'), std::string::npos);
#endif
  }
}

TEST(OptionsWriter, DerivedLines) {
  // Finds a whole line by the line ends around it, after removing each \r so that one expected
  // text serves every platform. Without the leading \n, "window_width = 1280" would be found
  // inside "launcher_window_width = 1280". The first line of the file cannot be found this way, as
  // no line end precedes it.
  const auto has = [](const Settings& s, const std::string& line) {
    const std::string text = FormatOptionsFile(s);
    std::string lf;
    for (char c : text) {
      if (c != '\r') lf.push_back(c);
    }
    return lf.find("\n" + line + "\n") != std::string::npos;
  };
  // One Settings is changed step by step, so each check also depends on the assignments above it.
  Settings s = BaseSettings();
  EXPECT_TRUE(has(s, "launcher_window_width = 1280"));
  EXPECT_FALSE(has(s, "window_width = 1280"));
  EXPECT_TRUE(has(s, "draw_resolution_scale_x = 1"));
  s.options.dudovu_z_orovorad = false;
  EXPECT_TRUE(has(s, "draw_resolution_scale_x = 2"));  // automatic for 1920 x 1080
  s.options.scaling = kFsr3;
  s.options.upscaling_quality = 0;
  // FSR 3.1 is written under the antialiasing key, with the quality in its name, and the scaling
  // key falls back to bilinear.
  EXPECT_TRUE(has(s, "dudovu_z_orovorad_antialiasing = \"fsr_native\""));
  EXPECT_TRUE(has(s, "dudovu_z_orovorad_scaling = \"bilinear\""));
  EXPECT_TRUE(has(s, "dudovu_z_orovorad_resolution_scale = 0"));
  s.options.upscaling_quality = 1;  // not offered by FSR 3.1: native
  EXPECT_TRUE(has(s, "launcher_upscaling_quality = \"native\""));
  s.options.scaling = kBilinear;
  s.options.resolution_lines = 1080;
  // The scale counts from 720 lines: 1080 / 720 = 1.5, and 1440 / 720 = 2 below.
  EXPECT_TRUE(has(s, "dudovu_z_orovorad_resolution_scale = 1.5"));
  s.options.resolution_lines = 1440;
  EXPECT_TRUE(has(s, "dudovu_z_orovorad_resolution_scale = 2"));
  s.options.scaling = kFsr1;
  s.options.upscaling_quality = 2;
  s.monitors[0] = PrimaryMonitor({2560, 1440});
  // resolution_lines still holds 1440, which would give 2, but with FSR 1 the quality decides.
  // 1.333333 x 720 is 960 lines, two thirds of the 1440 on the screen.
  EXPECT_TRUE(has(s, "dudovu_z_orovorad_resolution_scale = 1.333333"));
  EXPECT_TRUE(has(s, "dudovu_z_orovorad_sharpness = 0"));
  s.options.scaling = kNis;
  s.options.sharpness = 1;
  EXPECT_TRUE(has(s, "dudovu_z_orovorad_sharpness = 0.25"));
  s.options.aspect = 2.3889;
  EXPECT_TRUE(has(s, "dudovu_z_orovorad_fill_screen = true"));
  EXPECT_TRUE(has(s, "dudovu_z_orovorad_aspect = 2.3889"));
}

TEST(OptionsWriter, EscapeIsTheInverseOfUnescape) {
  // The last text ends in a backslash: written singly, it would escape the closing quote of the
  // value.
  for (const char* text : {"", "plain", "\\", "\"", "a\\\"b", "\\\\\"\"", "end\\"}) {
    EXPECT_EQ(Unescape(EscapeValue(text)), text);
  }
  // The round trip alone would accept any pair of matching functions, so this pins the escaped
  // form itself.
  EXPECT_EQ(EscapeValue("a\\b\"c"), "a\\\\b\\\"c");
}

// Reads a written file back the way the launcher does at its next start.
Options ReadBack(const std::string& text, int32_t dpi) {
  // The map starts empty, so a key the writer left out comes back as the parser's default and
  // shows up in the comparison.
  KeyMap map;
  ReadKeyValueText(text, map);
  return ParseOptions(map, dpi);
}

TEST(OptionsWriter, GoldenSettingsReadBack) {
  for (const Golden& golden : kGoldens) {
    const Settings s = golden.make();
    Options expected = s.options;
    // The file holds the width for 96 dpi: 1600 x 96 / 144 = 1066.67 is written as 1067, and 1067
    // x 1.5 = 1600.5 comes back as 1601. The height is exact, 900 to 600 and back.
    if (golden.name == std::string("window_144dpi")) expected.window_width = 1601;  // 1067 at 96
    // The written 1.78 is close enough to 16:9 that reading gives the exact constant instead.
    if (golden.name == std::string("fsr1_balanced_1440p")) expected.aspect = kAspect16By9;
    EXPECT_EQ(ReadBack(FormatOptionsFile(s), s.dpi), expected) << golden.name;
  }
}

// Texts of the bytes that break TOML or the line grammar, and of bytes that do not.
std::string RandomText(std::mt19937& random, bool hostile) {
  // No piece in either list begins with a UTF-8 continuation byte, so a sequence cut short here is
  // never completed by the piece that follows it.
  static const char* const kHostile[] = {
      "\"",      "\\",   "\n",   "\r",           "\x01",
      "\x7f",    "\xff", "\xc3", "\xed\xa0\x80", "\xf4\x90\x80\x80",
      "\xc0\xaf"};
  // Several of these have a meaning in TOML outside quotes, such as # and =, but are plain text
  // inside them.
  static const char* const kSafe[] = {"a",
                                      "Z",
                                      "0",
                                      " ",
                                      "#",
                                      "=",
                                      "[",
                                      "]",
                                      ",",
                                      "+",
                                      "\t",
                                      "\xc3\xa9",
                                      "\xe2\x82\xac",
                                      "\xf0\x9f\x8e\xb8",
                                      "'"};
  std::string text;
  // The length counts pieces, not bytes, and 0 gives the empty text.
  const int length = std::uniform_int_distribution<int>(0, 12)(random);
  for (int i = 0; i < length; ++i) {
    // About one piece in three is hostile, so a hostile text can still turn out clean.
    if (hostile && random() % 3 == 0) {
      text += kHostile[random() % std::size(kHostile)];
    } else {
      text += kSafe[random() % std::size(kSafe)];
    }
  }
  return text;
}

// Keeps to values that survive writing and reading unchanged, because RandomOptionsRoundTrip
// compares whole Options. A new option needs a line here, or the random rounds only ever see its
// default.
Settings RandomSettings(std::mt19937& random, bool hostile) {
  const auto pick = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(random);
  };
  Settings s;
  const Size screens[] = {{1920, 1080}, {2560, 1440}, {3440, 1440}, {1280, 1024}, {3840, 2160}};
  s.monitors = {PrimaryMonitor(screens[pick(0, 4)])};
  Options& o = s.options;
  o.monitor = pick(1, 4);
  o.display_mode = pick(0, 2);
  o.window_width = pick(640, 4000);
  o.window_height = pick(480, 2200);
  o.render_scale = pick(0, 3);
  const int32_t rates[] = {60, 120, 144, 160, 165, 240};
  o.frame_rate = rates[pick(0, 5)];
  o.any_frame_rate = pick(0, 1);
  const int32_t anisotropic[] = {0, 2, 3, 4, 5};
  o.anisotropic_override = anisotropic[pick(0, 4)];
  o.vulkan = pick(0, 1);
  o.vsync = pick(0, 1);
  o.dudovu_z_orovorad = pick(0, 1);
  const double aspects[] = {0.0, 1.25, 1.6, kAspect16By9, 2.3889, 3.2, 2.0};
  o.aspect = aspects[pick(0, 6)];
  o.scaling = pick(0, 4);
  // From FSR 3.1 on, the antialiasing key carries the upscaler's name, so a separate antialiasing
  // choice could not be read back.
  o.antialiasing = o.scaling >= kFsr3 ? 0 : pick(0, 2);
  const int32_t lines[] = {0, 720, 900, 1000, 1080, 1440};
  // Only bilinear scaling takes its resolution from the line count; with an upscaler the quality
  // sets it.
  o.resolution_lines = o.scaling == kBilinear ? lines[pick(0, 5)] : 0;
  const Size output = s.OutputSize();
  // The writer replaces a quality that the scaling does not offer, as with quality 1 under FSR
  // 3.1. Settling it here keeps the expected value equal to the one read back. It needs the
  // monitors, the scaling and the aspect set above.
  o.upscaling_quality =
      EffectiveQuality(o.scaling, pick(0, 5), output, EffectiveAspect(output, o.aspect));
  o.sharpness = pick(0, 3);
  o.frame_generation = pick(0, 1);
  o.game_language = pick(0, 4);
  o.audio_wasapi_exclusive = pick(0, 1);
  o.debug_hotkeys = pick(0, 1);
  o.mnk_mode = pick(0, 1);
  o.mnk_mouse = pick(0, 1);
  o.mnk_tap_target = pick(0, 1);
  o.gamepad_tap_target = pick(0, 1);
  o.mnk_sensitivity = static_cast<float>(pick(1, 1000) / 100.0);
  for (std::string& keys : o.keybinds) keys = RandomText(random, hostile);
  o.gamepad_remap = RandomText(random, hostile);
  o.gamepad_device_remap = RandomText(random, hostile);
  o.gamepad_whammy_calibration = RandomText(random, hostile);
  o.gamepad_tilt_calibration = RandomText(random, hostile);
  o.usb_microphones = {RandomText(random, hostile), RandomText(random, hostile)};
  o.usb_microphone_channels = {pick(0, 8), pick(0, 8)};
  o.usb_microphone_gains = {pick(-40, 20), pick(-40, 20)};
  o.gamepad_device_subtypes = RandomText(random, hostile);
  const int32_t languages[] = {0, 1, 3, 4, 5, 6};
  o.launcher_language = languages[pick(0, 5)];
  o.check_updates = pick(0, 1);
  o.last_update_check =
      pick(0, 1) ? 0 : std::uniform_int_distribution<int64_t>(1, INT64_MAX)(random);
  o.ui_fullscreen = pick(0, 1);
  o.ui_maximized = pick(0, 1);
  // The two sizes are set together or both left at their defaults.
  if (pick(0, 1)) {
    o.ui_width = pick(800, 3000);
    o.ui_height = pick(600, 2000);
  }
  return s;
}

// The texts as toml++ sees them equal what the launcher's reader gives.
void ExpectTomlAgrees(const toml::table& table, const Options& read) {
  const auto text = [&](const char* key) { return table[key].value_or(std::string("<missing>")); };
  for (int32_t i = 0; i < kKeybindCount; ++i) EXPECT_EQ(text(kKeybindKeys[i]), read.keybinds[i]);
  EXPECT_EQ(text("gamepad_remap"), read.gamepad_remap);
  EXPECT_EQ(text("gamepad_device_remap"), read.gamepad_device_remap);
  EXPECT_EQ(text("gamepad_whammy_calibration"), read.gamepad_whammy_calibration);
  EXPECT_EQ(text("gamepad_tilt_calibration"), read.gamepad_tilt_calibration);
  EXPECT_EQ(text("usb_microphone_1"), read.usb_microphones[0]);
  EXPECT_EQ(text("usb_microphone_2"), read.usb_microphones[1]);
  EXPECT_EQ(text("gamepad_device_subtypes"), read.gamepad_device_subtypes);
  EXPECT_EQ(table["larkmoor_frame_rate"].value_or(0), read.frame_rate);
  EXPECT_EQ(table["monitor"].value_or(0), read.monitor);
}

TEST(OptionsWriter, RandomOptionsRoundTrip) {
  // The fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 random(20261219);
  for (int round = 0; round < 400; ++round) {
    const bool hostile = round % 2 == 1;
    const Settings s = RandomSettings(random, hostile);
    std::vector<std::string> cleaned;
    const std::string text = FormatOptionsFile(s, &cleaned);
    SCOPED_TRACE(text);
    toml::table table;
    try {
      table = toml::parse(text);
    } catch (const toml::parse_error& error) {
      // FAIL leaves the test here, since nothing after it can work on a table that was not parsed.
      FAIL() << "toml++ rejects the file: " << error.description() << " at line "
             << error.source().begin.line;
    }
    const Options read = ReadBack(text, s.dpi);
    ExpectTomlAgrees(table, read);
    // Hostile texts may lose characters in the writer, so only clean rounds can demand equal
    // options. Both kinds must pass the rewrite check below.
    if (!hostile) {
      EXPECT_TRUE(cleaned.empty());
      EXPECT_EQ(read, s.options);
    }
    // What was read back writes the same file again.
    Settings again = s;
    // Only the options are exchanged. The derived lines also depend on the monitors and the dpi,
    // which the file does not bring back.
    again.options = read;
    EXPECT_EQ(FormatOptionsFile(again), text);
    // Stops at the first bad round, so the output shows one file instead of hundreds.
    if (HasFailure()) break;
  }
}

TEST(OptionsWriter, UnwritableTextsAreCleanedAndReported) {
  Settings s = BaseSettings();
  s.options.keybinds[0] = "A\"B\\C";
  s.options.gamepad_remap = "x\ny";
  s.options.usb_microphones[0] = "Mic \xff\x01\"1\"";
  std::vector<std::string> cleaned;
  const Options read = ReadBack(FormatOptionsFile(s, &cleaned), s.dpi);
  // A key binding loses its quotes and backslashes, whereas the microphone name below keeps its
  // quotes, loses the control character and gets a replacement character for the invalid byte.
  EXPECT_EQ(read.keybinds[0], "ABC");
  EXPECT_EQ(read.gamepad_remap, "xy");
  EXPECT_EQ(read.usb_microphones[0], "Mic \xEF\xBF\xBD\"1\"");
  EXPECT_EQ(cleaned,
            (std::vector<std::string>{"keybind_lstick_up", "gamepad_remap", "usb_microphone_1"}));

  const fs::path folder = larkmoor_test::TestTempFolderPath("larkmoor_options_clean_");
  fs::remove_all(folder);
  fs::create_directories(folder);
  s.options_path = folder / kOptionsFileName;
  std::vector<std::string> lines;
  // Cleaning does not count as a failure: the save still returns true and reports the keys in a
  // single line. Each view is copied into a string to outlast the call.
  EXPECT_TRUE(SaveOptions(s, [&](std::string_view line) { lines.emplace_back(line); }));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[options] texts the file cannot hold were cleaned before writing: "
            "keybind_lstick_up, gamepad_remap, usb_microphone_1");
  fs::remove_all(folder);
}

// Gives each test an empty folder and settings whose path points to a file that does not exist
// yet.
class SaveOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = larkmoor_test::TestTempFolderPath("larkmoor_save_");
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    settings_ = BaseSettings();
    settings_.options_path = folder_ / kOptionsFileName;
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(folder_, error);
  }
  fs::path folder_;
  Settings settings_;
};

TEST_F(SaveOptionsTest, WritesTheWholeFile) {
  EXPECT_TRUE(SaveOptions(settings_));
  EXPECT_EQ(ReadBytes(settings_.options_path), FormatOptionsFile(settings_));
  EXPECT_FALSE(fs::exists(folder_ / "larkmoor_options.toml.tmp"));
  // The second save meets an existing file and must replace it completely.
  settings_.options.monitor = 2;
  EXPECT_TRUE(SaveOptions(settings_));
  EXPECT_EQ(ReadBytes(settings_.options_path), FormatOptionsFile(settings_));
}

TEST_F(SaveOptionsTest, AFolderAtThePathGivesFalse) {
  // With something inside, the folder cannot be removed by a simple fs::remove, and its survival
  // is checked below.
  fs::create_directories(settings_.options_path / "inside");
  std::vector<std::string> lines;
  EXPECT_FALSE(SaveOptions(settings_, [&](std::string_view line) { lines.emplace_back(line); }));
  EXPECT_TRUE(fs::is_directory(settings_.options_path / "inside"));
  // The temporary file must be gone after a failed save too.
  EXPECT_FALSE(fs::exists(folder_ / "larkmoor_options.toml.tmp"));
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 tests only the start of the line; the rest of the message is left open.
  EXPECT_EQ(lines[0].rfind("[options] could not write ", 0), 0u);
}

TEST_F(SaveOptionsTest, AFailedWriteLeavesTheOldFile) {
  ASSERT_TRUE(SaveOptions(settings_));
  const std::string before = ReadBytes(settings_.options_path);
  // The temporary file cannot be created: a folder stands in its place.
  fs::create_directories(folder_ / "larkmoor_options.toml.tmp");
  // Makes the new text differ from the old one, so a write that did reach the file would be
  // noticed.
  settings_.options.monitor = 2;
  EXPECT_FALSE(SaveOptions(settings_));
  EXPECT_EQ(ReadBytes(settings_.options_path), before);
  // The cleanup after the failure must not remove a folder that the save did not create.
  EXPECT_TRUE(fs::is_directory(folder_ / "larkmoor_options.toml.tmp"));
  // An empty path also has to end in false.
  settings_.options_path.clear();
  EXPECT_FALSE(SaveOptions(settings_));
}

}  // namespace
}  // namespace launcher
