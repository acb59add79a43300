// The reader of the options files: the line grammar, the typed getters and the parse of every
// key into the record, including the values that must not reach the record as they stand.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "launcher/options/options_reader.h"

namespace launcher {
namespace {

// Starts from an empty map on each call, so no key carries over from one case to the next.
KeyMap Read(std::string_view text) {
  KeyMap map;
  ReadKeyValueText(text, map);
  return map;
}

// Runs the whole path from file text to record. At the default 96 DPI, window sizes pass through
// unscaled.
Options Parse(std::string_view text, int32_t dpi = 96) { return ParseOptions(Read(text), dpi); }

TEST(KeyValueReader, LineGrammar) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;  // null: the key is absent
  };
  // A section name becomes a prefix of the keys after it, so monitor under [video] is stored as
  // video_monitor, and an empty [] ends the prefix. When a key appears twice the last value wins.
  // Quotes are removed only as a pair, so a single quote mark remains as the value. Escapes stay
  // in the map as written; the typed getters undo them.
  const Case cases[] = {
      {"\xEF\xBB\xBFmonitor = 2\n", "monitor", "2"},
      {"k = \"a # b\"", "k", "a # b"},
      {"k = \"a\" # note", "k", "a"},
      {"k = a # note", "k", "a"},
      {"k = \"a\" # \"b\" # c", "k", "a"},
      // An escaped quote does not end the quoted text, so the "#" after it stays.
      {"k = \"a\\\"b # c\"", "k", "a\\\"b # c"},
      {"k = \"a\\\\\" # c", "k", "a\\\\"},
      {"  k\t=\t  spaced value \t", "k", "spaced value"},
      {"k = value\r\n", "k", "value"},
      {"k = \"\"", "k", ""},
      {"k = \"", "k", "\""},
      {"k = \"\"\"", "k", "\""},
      {"k = 'single'", "k", "'single'"},
      {"k = [1, 2]", "k", "[1, 2]"},
      {"k = a = b", "k", "a = b"},
      {"k =", "k", ""},
      {"k = \v1\f", "k", "\v1\f"},
      {"monitor", "monitor", nullptr},
      {"# k = 1", "k", nullptr},
      {"[video]\nmonitor = 3", "video_monitor", "3"},
      {"[video]\nmonitor = 3", "monitor", nullptr},
      {"[video]\n[]\nmonitor = 3", "monitor", "3"},
      {"[ spaced ]\nk = 1", "spaced_k", "1"},
      {"[a] # comment\nk = 1", "a_k", "1"},
      {"k = 1\nk = 2", "k", "2"},
      {"k = 1\n\xEF\xBB\xBFk = 2", "k", "1"},
  };
  for (const Case& c : cases) {
    const KeyMap map = Read(c.text);
    const auto it = map.find(c.key);
    // A missing key and an empty value are different results: "k =" stores an empty string, while
    // a line without "=" stores nothing.
    if (!c.value) {
      EXPECT_EQ(it, map.end()) << c.text;
    } else {
      ASSERT_NE(it, map.end()) << c.text;
      EXPECT_EQ(it->second, c.value) << c.text;
    }
  }
  // A byte-order mark on a later line stays part of that line's key.
  EXPECT_EQ(Read("k = 1\n\xEF\xBB\xBFk = 2").count("\xEF\xBB\xBFk"), 1u);
  // Trim removes spaces, tabs, carriage returns and line feeds, but a vertical tab or form feed
  // counts as part of the text.
  EXPECT_EQ(Trim(" \t\r\n"), "");
  EXPECT_EQ(Trim("\va b\f"), "\va b\f");
}

// Two steps are checked together: the reader must not take the "#" after the escaped quote for a
// comment, and the getter must then turn the escape back into a plain quote.
TEST(KeyValueReader, EscapedQuoteAndHashReadBackWhole) {
  // What the writer writes for the text a"b # c: the whole value survives the comment cut.
  EXPECT_EQ(GetStringOption(Read("usb_microphone_1 = \"a\\\"b # c\""), "usb_microphone_1"),
            "a\"b # c");
}

// A path that cannot be read leaves the map as it was and raises no error, so a first start
// without an options file works like an empty one.
TEST(KeyValueReader, FilesAndMissingFiles) {
  KeyMap map;
  ReadKeyValueFile("no such folder/larkmoor_options.toml", map);
  EXPECT_TRUE(map.empty());
  ReadKeyValueFile(".", map);  // a folder reads as nothing
  EXPECT_TRUE(map.empty());
}

TEST(TypedGetters, Integers) {
  // Only the leading digits count: -7xyz gives -7, 0x10 stops at the x and gives 0, and 1e3 gives
  // 1. Text without a leading number, such as x1 or an empty value, gives the caller's default of
  // 5.
  const KeyMap map = Read(
      "a = 42\nb =  -7xyz\nc = +3\nd = x1\ne = 99999999999\nf = -99999999999\ng = 0x10\n"
      "h = \n i = 1e3\nj = 99999999999999999999999");
  EXPECT_EQ(GetIntOption(map, "a", 5), 42);
  EXPECT_EQ(GetIntOption(map, "b", 5), -7);
  EXPECT_EQ(GetIntOption(map, "c", 5), 3);
  EXPECT_EQ(GetIntOption(map, "d", 5), 5);
  // The number is too large for 32 bits and is held at the limit instead of wrapping round.
  EXPECT_EQ(GetIntOption(map, "e", 5), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(GetIntOption(map, "f", 5), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(GetIntOption(map, "g", 5), 0);
  EXPECT_EQ(GetIntOption(map, "h", 5), 5);
  EXPECT_EQ(GetIntOption(map, "i", 5), 1);
  EXPECT_EQ(GetIntOption(map, "missing", 5), 5);
  // The 64-bit parser also stops at its limits, and a sign without digits is no number at all.
  EXPECT_EQ(ParseLeadingInteger("99999999999999999999999"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ParseLeadingInteger("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ParseLeadingInteger(" \v-"), std::nullopt);
}

TEST(TypedGetters, NumbersBoolsAndTexts) {
  struct Case {
    const char* text;
    double value;
  };
  // The longest readable start is used: "1e" gives 1 because its exponent has no digits, and
  // "-2.25e1x" gives -22.5. Hexadecimal works too, 0x1.8p1 being 1.5 x 2 = 3. Values too large
  // become infinity and values too small become 0, so later range checks must cope with
  // infinities.
  const Case cases[] = {{"1.5", 1.5},     {" -2.25e1x", -22.5}, {"+.5", 0.5},   {"0x1.8p1", 3.0},
                        {"0x", 0.0},      {"1e", 1.0},          {"1e400", HUGE_VAL},
                        {"-1e400", -HUGE_VAL}, {"1e-400", 0.0}, {"0.0000e-999", 0.0},
                        {"inf", HUGE_VAL}, {"-Infinity", -HUGE_VAL}};
  for (const Case& c : cases) EXPECT_EQ(ParseLeadingDouble(c.text), c.value) << c.text;
  // NaN is unequal even to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(*ParseLeadingDouble("nan")));
  EXPECT_EQ(ParseLeadingDouble("abc"), std::nullopt);
  EXPECT_EQ(ParseLeadingDouble(""), std::nullopt);
  EXPECT_EQ(ParseLeadingDouble("."), std::nullopt);

  const KeyMap map = Read("t = true\nf = false\nT = True\nn = 1\ns = \"a\\\\b\\\"c\\\"\ne = x\\");
  EXPECT_TRUE(GetBoolOption(map, "t", false));
  EXPECT_FALSE(GetBoolOption(map, "f", true));
  // Only the exact lower-case words are recognised. "True" is neither, so the caller's default
  // decides, which the two calls with opposite defaults show.
  EXPECT_TRUE(GetBoolOption(map, "T", true));
  EXPECT_FALSE(GetBoolOption(map, "T", false));
  EXPECT_FALSE(GetBoolOption(map, "n", false));
  EXPECT_TRUE(GetBoolOption(map, "missing", true));
  // In the file the value is "a\\b\"c\" and its last quote is taken as the closing one. That
  // leaves a single backslash at the end, which has nothing to escape and is kept.
  EXPECT_EQ(GetStringOption(map, "s"), "a\\b\"c\\");
  EXPECT_EQ(GetStringOption(map, "e"), "x\\");
  EXPECT_EQ(GetStringOption(map, "missing"), "");
  EXPECT_EQ(GetDoubleOption(map, "missing", 2.5), 2.5);
}

TEST(ParseOptions, Defaults) {
  const Options o = Parse("");
  // The expected record begins with the type's own defaults and changes only the fields the parser
  // fills differently when their keys are missing.
  Options expected;
  expected.game_language = DefaultGameLanguage();
  expected.sharpness = 0;
  for (int32_t i = 0; i < kKeybindCount; ++i) expected.keybinds[i] = DefaultKeybind(i);
  EXPECT_EQ(o, expected);
  // The loop above takes its values from DefaultKeybind, so these two literals check the defaults
  // independently of that function.
  EXPECT_EQ(o.keybinds[16], "Q,I");
  EXPECT_EQ(o.keybinds[0], "");
}

TEST(ParseOptions, DisplayModes) {
  struct Case {
    const char* text;
    int32_t mode;
  };
  // A false fullscreen gives a window whatever the exclusive key says. Otherwise a readable
  // fullscreen_exclusive decides, and fullscreen_borderless_window has a say only when that value
  // is missing or empty. Unreadable words such as "yes" or "maybe" lead to borderless.
  const Case cases[] = {
      {"", kBorderless},
      {"fullscreen = false", kWindowed},
      {"fullscreen = false\nfullscreen_exclusive = true", kWindowed},
      {"fullscreen = true\nfullscreen_exclusive = true", kExclusiveFullscreen},
      {"fullscreen_exclusive = false", kBorderless},
      {"fullscreen_exclusive = maybe", kBorderless},
      {"fullscreen = true\nfullscreen_exclusive = \"\"\nfullscreen_borderless_window = false",
       kExclusiveFullscreen},
      {"fullscreen_borderless_window = true", kBorderless},
      {"fullscreen_exclusive = false\nfullscreen_borderless_window = false", kBorderless},
      {"fullscreen = yes", kBorderless},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text).display_mode, c.mode) << c.text;
}

TEST(ParseOptions, UpscalingNames) {
  struct Case {
    const char* text;
    int32_t scaling;
    int32_t quality;
    int32_t antialiasing;
  };
  // An antialiasing name starting with fsr_ or dlss_ picks the upscaler and takes the quality from
  // its ending, overriding the other two keys: fsr_balanced gives quality 3 although the
  // launcher's key says performance. An unknown or empty ending gives 2, and dlaa gives 0. Names
  // are case-sensitive, so "SMAA" and "FSR" count as unknown.
  const Case cases[] = {
      {"dudovu_z_orovorad_antialiasing = \"fsr_balanced\"\ndudovu_z_orovorad_scaling = \"nis\"\n"
       "launcher_upscaling_quality = \"performance\"",
       kFsr3, 3, 0},
      {"dudovu_z_orovorad_antialiasing = \"dlss_native\"", kDlss, 0, 0},
      {"dudovu_z_orovorad_antialiasing = \"dlaa\"\nlauncher_upscaling_quality = \"balanced\"",
       kDlss, 0, 0},
      {"dudovu_z_orovorad_antialiasing = \"fsr_\"", kFsr3, 2, 0},
      {"dudovu_z_orovorad_antialiasing = \"dlss_turbo\"", kDlss, 2, 0},
      {"dudovu_z_orovorad_antialiasing = \"fxaa\"\ndudovu_z_orovorad_scaling = \"fsr\"\n"
       "launcher_upscaling_quality = \"ultra_quality\"",
       kFsr1, 1, 1},
      {"dudovu_z_orovorad_antialiasing = \"off\"\ndudovu_z_orovorad_scaling = \"nis\"", kNis, 2, 2},
      {"dudovu_z_orovorad_antialiasing = \"SMAA\"\ndudovu_z_orovorad_scaling = \"FSR\"", kBilinear,
       2, 0},
      {"launcher_upscaling_quality = \"ultra_performance\"", kBilinear, 5, 0},
  };
  for (const Case& c : cases) {
    const Options o = Parse(c.text);
    EXPECT_EQ(o.scaling, c.scaling) << c.text;
    EXPECT_EQ(o.upscaling_quality, c.quality) << c.text;
    EXPECT_EQ(o.antialiasing, c.antialiasing) << c.text;
  }
  // FSR 1 and NIS set the lines from their quality: a stored line count goes.
  EXPECT_EQ(Parse("dudovu_z_orovorad_resolution_scale = 1.5").resolution_lines, 1080);
  // The scale is relative to 720 lines, so 1.5 stands for the 1080 checked above.
  EXPECT_EQ(Parse("dudovu_z_orovorad_resolution_scale = 1.5\ndudovu_z_orovorad_scaling = \"fsr\"")
                .resolution_lines,
            0);
}

TEST(ParseOptions, SharpnessSteps) {
  struct Case {
    int32_t scaling;
    const char* value;  // null: the key is missing
    int32_t step;
  };
  // A missing value gives step 2 for FSR 1 and NIS but 0 for the other modes. Numbers between
  // steps are accepted, so 0.9 gives 2 and 0.4 gives 1, and large ones end at step 3. With FSR 1,
  // a negative value or NaN counts as missing.
  const Case cases[] = {{kFsr1, "0.25", 0}, {kNis, "0.375", 1},   {kNis, "2.0", 3},
                        {kFsr1, nullptr, 2}, {kNis, nullptr, 2},  {kBilinear, nullptr, 0},
                        {kDlss, nullptr, 0}, {kFsr1, "0.9", 2},   {kBilinear, "0.4", 1},
                        {kFsr1, "-1", 2},    {kFsr1, "nan", 2},   {kBilinear, "inf", 3}};
  for (const Case& c : cases) {
    // DLSS is chosen through the antialiasing key, the other upscalers through the scaling key.
    // Bilinear needs no line because the parser falls back to it.
    std::string text = c.scaling == kFsr1 ? "dudovu_z_orovorad_scaling = \"fsr\"\n"
                       : c.scaling == kNis ? "dudovu_z_orovorad_scaling = \"nis\"\n"
                       : c.scaling == kDlss ? "dudovu_z_orovorad_antialiasing = \"dlaa\"\n"
                                            : "";
    // A null value leaves the line out completely, which tests a missing key and not an empty one.
    if (c.value) text += std::string("dudovu_z_orovorad_sharpness = ") + c.value;
    EXPECT_EQ(Parse(text).sharpness, c.step) << text;
  }
}

TEST(ParseOptions, NumbersIntoRange) {
  struct Case {
    const char* text;
    // A pointer to a member lets one table check different fields of the record; the loop applies
    // it to each parsed result.
    int32_t Options::*field;
    int32_t value;
  };
  // Frame rates are rounded first and then matched to the offered ones: 143.6 becomes 144, but 100
  // is not offered and gives 60. Monitor numbers are raised to at least 1, yet 7 stays. Anisotropy
  // values above the menu's range, like 16, end at 5. Unequal draw scales give 0, and 5 is lowered
  // to 3. The resolution scale is limited to 100, so the most is 100 x 720 = 72000 lines, while
  // 1.176389 x 720 rounds to 847.
  const Case cases[] = {
      {"larkmoor_frame_rate = 143.6", &Options::frame_rate, 144},
      {"larkmoor_frame_rate = 100", &Options::frame_rate, 60},
      {"larkmoor_frame_rate = 239.5", &Options::frame_rate, 240},
      {"larkmoor_frame_rate = 1e300", &Options::frame_rate, 60},
      {"larkmoor_frame_rate = -inf", &Options::frame_rate, 60},
      {"larkmoor_frame_rate = nan", &Options::frame_rate, 60},
      {"launcher_language = 2", &Options::launcher_language, 0},
      {"launcher_language = -3", &Options::launcher_language, 0},
      {"launcher_language = 6", &Options::launcher_language, 6},
      {"launcher_language = 7", &Options::launcher_language, 0},
      {"monitor = 0", &Options::monitor, 1},
      {"monitor = -4", &Options::monitor, 1},
      {"monitor = ", &Options::monitor, 1},
      {"monitor = 7", &Options::monitor, 7},
      {"anisotropic_override = -1", &Options::anisotropic_override, 3},
      {"anisotropic_override = 1", &Options::anisotropic_override, 0},
      {"anisotropic_override = 4", &Options::anisotropic_override, 4},
      {"anisotropic_override = 16", &Options::anisotropic_override, 5},
      {"launcher_render_scale = \"auto\"\ndraw_resolution_scale_x = 2\ndraw_resolution_scale_y = 2",
       &Options::render_scale, 0},
      {"launcher_render_scale = 9", &Options::render_scale, 3},
      {"draw_resolution_scale_x = 2\ndraw_resolution_scale_y = 2", &Options::render_scale, 2},
      {"draw_resolution_scale_x = 2\ndraw_resolution_scale_y = 1", &Options::render_scale, 0},
      {"launcher_render_scale = 0\ndraw_resolution_scale_x = 5\ndraw_resolution_scale_y = 5",
       &Options::render_scale, 3},
      {"dudovu_z_orovorad_resolution_scale = 1e300", &Options::resolution_lines, 72000},
      {"dudovu_z_orovorad_resolution_scale = nan", &Options::resolution_lines, 0},
      {"dudovu_z_orovorad_resolution_scale = 1.176389", &Options::resolution_lines, 847},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text).*c.field, c.value) << c.text;

  // Gains and channels out of range move to the nearest limit, -100 to -40 and 12 to 8, while NaN
  // has no nearest limit and gives the default instead.
  const Options mic = Parse(
      "usb_microphone_1_gain = -100\nusb_microphone_1_channel = 12\nusb_microphone_2_gain = nan\n"
      "usb_microphone_2_channel = -1\nmnk_sensitivity = nan");
  EXPECT_EQ(mic.usb_microphone_gains[0], -40);
  EXPECT_EQ(mic.usb_microphone_channels[0], 8);
  EXPECT_EQ(mic.usb_microphone_gains[1], -12);
  EXPECT_EQ(mic.usb_microphone_channels[1], 0);
  EXPECT_FLOAT_EQ(mic.mnk_sensitivity, 1.0f);
  EXPECT_EQ(Parse("usb_microphone_2_gain = 1e300").usb_microphone_gains[1], 20);
  // Halves round away from zero, so -6.5 becomes -7, not -6.
  EXPECT_EQ(Parse("usb_microphone_2_gain = -6.5").usb_microphone_gains[1], -7);
  EXPECT_FLOAT_EQ(Parse("mnk_sensitivity = 1e300").mnk_sensitivity, 10.0f);
  // Zero is raised to 0.01, so the sensitivity can never switch the mouse off.
  EXPECT_FLOAT_EQ(Parse("mnk_sensitivity = 0").mnk_sensitivity, 0.01f);
  // The time does not fit in 32 bits, so this also shows that the key is read as a 64-bit number.
  EXPECT_EQ(Parse("launcher_last_update_check = 1700000000123").last_update_check,
            1700000000123);
  EXPECT_EQ(Parse("launcher_last_update_check = soon").last_update_check, 0);
}

TEST(ParseOptions, LanguagesAndAspect) {
  EXPECT_EQ(Parse("user_language = 2").game_language, DefaultGameLanguage());  // Japanese
  // The file holds the program's language numbers and the record the launcher's own index, so 3
  // becomes 0 and 6 becomes 4. Numbers without a launcher entry, such as 2 or 0, give the default
  // language.
  EXPECT_EQ(Parse("user_language = 3").game_language, 0);
  EXPECT_EQ(Parse("user_language = 6").game_language, 4);
  EXPECT_EQ(Parse("user_language = 0").game_language, DefaultGameLanguage());

  EXPECT_DOUBLE_EQ(Parse("dudovu_z_orovorad_aspect = 2.3889").aspect, 2.3889);
  // Negative and NaN aspects become 0, and the largest one kept is 10.
  EXPECT_DOUBLE_EQ(Parse("dudovu_z_orovorad_aspect = -1").aspect, 0.0);
  EXPECT_DOUBLE_EQ(Parse("dudovu_z_orovorad_aspect = nan").aspect, 0.0);
  EXPECT_DOUBLE_EQ(Parse("dudovu_z_orovorad_aspect = 1e300").aspect, 10.0);
  // Turning fill_screen off outweighs the stored aspect of 2 and gives 16:9.
  EXPECT_EQ(Parse("dudovu_z_orovorad_aspect = 2\ndudovu_z_orovorad_fill_screen = false").aspect,
            16.0 / 9.0);
}

TEST(ParseOptions, WindowSizeAndTexts) {
  // The file holds 96-DPI sizes; the record physical pixels, multiplied then divided, rounded.
  Options o = Parse("launcher_window_width = 1067\nlauncher_window_height = 600", 144);
  EXPECT_EQ(o.window_width, 1601);  // 1067 x 1.5 = 1600.5
  EXPECT_EQ(o.window_height, 900);
  // The launcher's key is preferred for each dimension separately: the width has only the plain
  // key and gives 1000, while the height takes 700 over 600.
  o = Parse("window_width = 1000\nwindow_height = 600\nlauncher_window_height = 700");
  EXPECT_EQ(o.window_width, 1000);
  EXPECT_EQ(o.window_height, 700);
  // At 288 DPI the factor is 3, and 2000000000 x 3 does not fit in 32 bits, so the result is held
  // at the largest value.
  o = Parse("launcher_window_width = 2000000000\nlauncher_window_height = 2000000000", 288);
  EXPECT_EQ(o.window_width, std::numeric_limits<int32_t>::max());
  // One unusable dimension discards both: the valid width of 1000 goes too, and the size becomes
  // 1280 x 720.
  o = Parse("launcher_window_width = 1000\nlauncher_window_height = 0");
  EXPECT_EQ(o.window_width, 1280);
  EXPECT_EQ(o.window_height, 720);

  o = Parse(
      "keybind_a = \"\"\nkeybind_b = \"G,H\"\nmnk_tap_target = \"\"\ngamepad_tap_target = \"x\"\n"
      "gamepad_remap = \"a\\\\b\"\ngamepad_device_remap = \"a\\\\b\"\ngpu_backend = \"vulkan\"\n"
      "dudovu_z_orovorad_present_mode = \"immediate\"");
  // An empty binding in the file is kept as a key deliberately left unbound, whereas a missing
  // one, like index 12 here, receives its default.
  EXPECT_EQ(o.keybinds[10], "");
  EXPECT_EQ(o.keybinds[11], "G,H");
  EXPECT_EQ(o.keybinds[12], "K");
  EXPECT_FALSE(o.mnk_tap_target);
  EXPECT_TRUE(o.gamepad_tap_target);
  EXPECT_EQ(o.gamepad_remap, "a\\\\b");  // raw
  EXPECT_EQ(o.gamepad_device_remap, "a\\b");  // unescaped
  EXPECT_TRUE(o.vulkan);
  EXPECT_FALSE(o.vsync);
  EXPECT_TRUE(Parse("dudovu_z_orovorad_present_mode = \"vsync\"").vsync);
  // The backend name must match in exact lower case.
  EXPECT_FALSE(Parse("gpu_backend = \"Vulkan\"").vulkan);
}

}  // namespace
}  // namespace launcher
