// The rows of the Game, Video and Graphics settings pages built from options records: which
// rows show, their values, hints, badges and locked texts, and what their callbacks write.
#include "launcher/options/settings_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/app/ui_strings.h"

namespace launcher {
namespace {

// The row builders take this table as an argument, and the expectations read single entries of the
// same table through En, so a reworded string does not break a check that goes by number. Checks
// that spell out a text do depend on the wording.
UiTexts English() { return UiStrings(kLanguageEnglish); }
// n is the entry's position in the string table. The entry is copied into a std::string so that
// comparisons go by content and not by pointer.
std::string En(int n) { return UiStrings(kLanguageEnglish)[n]; }

// The work area is 40 shorter than the screen, so 1920 x 1080 leaves 1920 x 1040, and the screen's
// own size comes first among the display modes. The monitor is marked primary; a test that adds a
// second one has to clear that flag.
Monitor MakeMonitor(Size size, int32_t refresh, std::string name = "Screen") {
  Monitor m;
  m.name = std::move(name);
  m.primary = true;
  m.size = size;
  m.work_area = {0, 0, size.width, size.height - 40};
  m.refresh_rate = refresh;
  m.display_modes = {size, {1600, 900}, {1280, 720}};
  return m;
}

// Each call builds a fresh record, so a case can change its options without touching the next one.
// Vulkan counts as found here because GraphicsRows locks the renderer row without it. The monitor
// list is filled before FitToMonitor is called.
Settings MakeSettings(Size screen = {1920, 1080}, int32_t refresh = 60) {
  Settings s;
  s.monitors = {MakeMonitor(screen, refresh)};
  s.vulkan_found = true;
  s.FitToMonitor();
  return s;
}

// Keeps the order of the rows, so comparing the result with a list checks the sequence as well as
// the set: an extra, absent or moved row fails.
std::vector<std::string> Ids(const std::vector<SettingsRow>& rows) {
  std::vector<std::string> ids;
  for (const SettingsRow& row : rows) ids.push_back(row.id);
  return ids;
}

// Returns a reference into the vector passed in, not a copy. It holds until that vector is
// reassigned or destroyed; with a temporary, as in Find(GraphicsRows(...), "fps").index, it holds
// only to the end of that full expression.
const SettingsRow& Find(const std::vector<SettingsRow>& rows, const std::string& id) {
  for (const SettingsRow& row : rows) {
    if (row.id == id) return row;
  }
  // Static, so the reference returned for an unknown id outlives the call. ADD_FAILURE marks the
  // test as failed but does not stop it, so the caller goes on with this empty row.
  static const SettingsRow kNone;
  ADD_FAILURE() << "no row " << id;
  return kNone;
}

// For display, an index outside the list is clamped to its nearest end: 9 of three values shows
// "c", -4 shows "a". A locked row shows its locked text without a badge and cannot be stepped, and
// neither can a row with fewer than two values. An empty badge list gives an empty badge.
TEST(SettingsRowModel, DerivedTexts) {
  struct Case {
    std::vector<std::string> values;
    std::vector<std::string> badges;
    int32_t index;
    bool locked;
    std::string value, badge;
    bool steppable;
  };
  const Case cases[] = {
      {{"a", "b", "c"}, {"", "B", ""}, 1, false, "b", "B", true},
      {{"a", "b", "c"}, {"", "", "C"}, 9, false, "c", "C", true},
      {{"a", "b", "c"}, {"A", "", ""}, -4, false, "a", "A", true},
      {{"a", "b"}, {"A", "B"}, 1, true, "fixed", "", false},
      {{"only"}, {}, 0, false, "only", "", false},
      {{}, {}, 0, false, "", "", false},
  };
  for (const Case& c : cases) {
    SettingsRow row;
    row.values = c.values;
    row.badges = c.badges;
    row.index = c.index;
    row.locked = c.locked;
    // Set for unlocked rows too, so those cases also prove that the text is ignored unless the row
    // is locked.
    row.locked_text = "fixed";
    EXPECT_EQ(row.ValueText(), c.value) << c.index;
    EXPECT_EQ(row.BadgeText(), c.badge) << c.index;
    EXPECT_EQ(row.Steppable(), c.steppable) << c.index;
  }
}

// Stepping takes the index modulo the count before it moves, unlike the display, which clamps.
// With 5 values and a stored 7, the row shows the last value, but a step goes on from 7 mod 5 = 2:
// forward to 3, back to 1.
TEST(SettingsRowModel, SteppingWrapsAndGoesOnFromAStoredIndexOutsideTheList) {
  struct Case {
    int32_t count, index, direction, expected;
  };
  const Case cases[] = {{3, 2, +1, 0}, {3, 0, -1, 2}, {3, 1, +1, 2},
                        {5, 5, +1, 1}, {5, 7, +1, 3}, {5, 7, -1, 1}};
  for (const Case& c : cases) {
    SettingsRow row;
    // The number of values is what matters for stepping, so they can all be the same text.
    row.values.assign(c.count, "v");
    row.index = c.index;
    EXPECT_EQ(row.SteppedIndex(c.direction), c.expected) << c.count << " " << c.index;
  }
}

// The two factors multiply 1280 and 720 separately, so {3, 2} gives 3840 by 1440, while the mark
// in brackets names the horizontal factor, 3. Factor 1 in both directions is marked as the
// original instead.
TEST(SettingsRowModel, SizeAndXenosScaleTexts) {
  EXPECT_EQ(SizeText({1920, 1080}), "1920 \u00d7 1080");
  EXPECT_EQ(XenosScaleText(English(), {1, 1}), "1280 \u00d7 720 (original)");
  EXPECT_EQ(XenosScaleText(English(), {2, 2}), "2560 \u00d7 1440 (2\u00d7)");
  EXPECT_EQ(XenosScaleText(English(), {3, 2}), "3840 \u00d7 1440 (3\u00d7)");
}

// The quality row comes with an upscaler such as FSR 1 and is absent for bilinear scaling. The
// last case keeps kFsr3 stored while the own renderer is off: the scaling, quality and sharpness
// rows are then gone whatever the stored upscaler is.
TEST(VideoRows, RowSetFollowsTheRendererAndTheUpscaler) {
  struct Case {
    bool own_renderer;
    int32_t scaling;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {true,
       kBilinear,
       {"monitor", "display", "resolution", "format", "scaling", "internal", "sharpness"}},
      {true,
       kFsr1,
       {"monitor", "display", "resolution", "format", "scaling", "quality", "internal",
        "sharpness"}},
      {false, kFsr3, {"monitor", "display", "resolution", "format", "internal"}},
  };
  for (const Case& c : cases) {
    Settings s = MakeSettings();
    s.options.dudovu_z_orovorad = c.own_renderer;
    s.options.scaling = c.scaling;
    EXPECT_EQ(Ids(VideoRows(s, English())), c.ids) << c.own_renderer << " " << c.scaling;
  }
}

TEST(VideoRows, XenosLocksTheImageFormatAndOffersIntegerScales) {
  Settings s = MakeSettings();
  s.options.dudovu_z_orovorad = false;
  s.options.render_scale = 2;
  const std::vector<SettingsRow> rows = VideoRows(s, English());
  const SettingsRow& format = Find(rows, "format");
  EXPECT_TRUE(format.locked);
  EXPECT_EQ(format.ValueText(), "16:9");
  EXPECT_EQ(format.HintText(), En(36));
  const SettingsRow& internal = Find(rows, "internal");
  // The first entry is computed with AutoDrawScale, so it follows that rule if it changes; the
  // fixed scales are spelled out. As Automatic takes position 0, a position equals its scale
  // factor: the stored 2 is index 2, and choosing index 3 stores 3.
  const std::vector<std::string> expected = {
      "Automatic (" + XenosScaleText(English(), AutoDrawScale({1920, 1080})) + ")",
      "1280 \u00d7 720 (original)", "2560 \u00d7 1440 (2\u00d7)", "3840 \u00d7 2160 (3\u00d7)"};
  EXPECT_EQ(internal.values, expected);
  EXPECT_EQ(internal.index, 2);
  EXPECT_EQ(internal.hint, "1280 \u00d7 720 times a whole number.");
  // The callback takes the index of the chosen value and writes into the Settings the rows were
  // built from, so that record has to outlive the rows.
  internal.on_change(3);
  EXPECT_EQ(s.options.render_scale, 3);
}

// Sharpness 0 and 2 act as the defaults on the two sides: turning on FSR 1 from bilinear lifts 0
// to 2, and leaving the spatial upscalers drops 2 to 0. Another level, such as 3, is taken as the
// user's choice and kept.
TEST(VideoRows, UpscalingCarriesSharpnessAndQuality) {
  struct Case {
    int32_t old_scaling, sharpness, quality, new_scaling;
    int32_t expected_sharpness, expected_quality;
  };
  const Case cases[] = {
      {kBilinear, 0, 2, kFsr1, 2, 2},  // Off to FSR 1: sharpness Off becomes Medium
      {kFsr1, 2, 2, kBilinear, 0, 2},  // and back: Medium becomes Off
      {kBilinear, 3, 2, kFsr1, 3, 2},  // High stays
      {kNis, 0, 2, kFsr1, 0, 2},       // between the spatial ones nothing moves
      {kBilinear, 0, 2, kFsr3, 0, 0},  // to a temporal upscaler: Native
      {kNis, 2, 3, kFsr3, 0, 0},       // from NIS too; Medium goes back to Off
      {kFsr3, 0, 3, kDlss, 0, 3},      // FSR 3.1 to DLSS keeps an offered quality
      {kBilinear, 0, 0, kFsr1, 2, 1},  // Native is not offered by FSR 1
  };
  for (const Case& c : cases) {
    Settings s = MakeSettings();
    s.options.scaling = c.old_scaling;
    s.options.sharpness = c.sharpness;
    s.options.upscaling_quality = c.quality;
    std::vector<SettingsRow> rows = VideoRows(s, English());
    const SettingsRow& scaling = Find(rows, "scaling");
    // The rows are not rebuilt between this call and the checks. VideoRows itself replaces a
    // quality that is not offered, so a rebuild here could hide a callback that failed to carry
    // the values over.
    scaling.on_change(c.new_scaling);
    EXPECT_EQ(s.options.scaling, c.new_scaling);
    EXPECT_EQ(s.options.sharpness, c.expected_sharpness) << c.old_scaling << "->" << c.new_scaling;
    EXPECT_EQ(s.options.upscaling_quality, c.expected_quality)
        << c.old_scaling << "->" << c.new_scaling;
  }
}

TEST(VideoRows, ImageFormatsOfTheScreen) {
  struct Case {
    Size screen;
    double stored;
    std::vector<std::string> values;
    std::vector<std::string> hints;
    std::vector<std::string> badges;
    int32_t index;
  };
  const std::string fills = En(37), above = En(39), sides = En(38), yours = En(40);
  // Each hint compares the entry's ratio with the screen's. On 3440 x 1440 (about 2.39) the 16:9
  // entry is narrower and gets the sides hint, 21:9 fills, and 32:9 is wider and gets the above
  // hint. A stored 0 selects the screen's own entry, hence index 1 there. A stored 2.2 matches no
  // standard entry and is inserted in order of ratio, between 16:9 and 21:9.
  const Case cases[] = {
      {{1920, 1080}, 0, {"16:9", "21:9", "32:9"}, {fills, above, above}, {yours, "", ""}, 0},
      {{3440, 1440}, 0, {"16:9", "21:9", "32:9"}, {sides, fills, above}, {"", yours, ""}, 1},
      {{1920, 1080},
       2.2,
       {"16:9", "2.20:1", "21:9", "32:9"},
       {fills, above, above, above},
       {yours, "", "", ""},
       1},
  };
  for (const Case& c : cases) {
    Settings s = MakeSettings(c.screen);
    s.options.aspect = c.stored;
    std::vector<SettingsRow> rows = VideoRows(s, English());
    const SettingsRow& format = Find(rows, "format");
    EXPECT_EQ(format.values, c.values);
    EXPECT_EQ(format.value_hints, c.hints);
    EXPECT_EQ(format.badges, c.badges);
    EXPECT_EQ(format.index, c.index);
    EXPECT_FALSE(format.locked);
  }
  // Choosing the screen's own entry stores 0 (follow the screen), another its ratio.
  Settings s = MakeSettings();
  std::vector<SettingsRow> rows = VideoRows(s, English());
  Find(rows, "format").on_change(1);
  // The 21:9 entry stands for 3440 / 1440 = 2.38888..., stored rounded to four places, and not for
  // 21 / 9 = 2.3333. EXPECT_DOUBLE_EQ allows only a few units in the last place, so the unrounded
  // quotient would fail.
  EXPECT_DOUBLE_EQ(s.options.aspect, 2.3889);
  Find(rows, "format").on_change(0);
  EXPECT_EQ(s.options.aspect, 0.0);
}

TEST(VideoRows, ResolutionLocksOutsideWindowMode) {
  Settings s = MakeSettings();
  s.options.display_mode = kBorderless;
  std::vector<SettingsRow> rows = VideoRows(s, English());
  const SettingsRow& locked = Find(rows, "resolution");
  EXPECT_TRUE(locked.locked);
  EXPECT_EQ(locked.ValueText(), "The monitor's (1920 \u00d7 1080)");
  EXPECT_EQ(locked.hint, En(393));
  EXPECT_EQ(locked.help, En(31));
  // Stepping the display mode to Window unlocks it on the next build.
  Find(rows, "display").on_change(2);
  // Rows are a snapshot: a change of the options shows only after a rebuild. This assignment also
  // ends the life of the old rows, so the reference named locked must not be read after it.
  rows = VideoRows(s, English());
  EXPECT_FALSE(Find(rows, "resolution").locked);
  // A stored size not in the list shows the first entry and stays until the user steps.
  s.options.window_width = 1000;
  s.options.window_height = 600;
  rows = VideoRows(s, English());
  const SettingsRow& resolution = Find(rows, "resolution");
  EXPECT_EQ(resolution.index, 0);
  EXPECT_EQ(resolution.ValueText(), SizeText(s.window_sizes[0]));
  // Building the rows leaves the stored size alone, unlike an upscaling quality or line count that
  // is not offered, which VideoRows overwrites.
  EXPECT_EQ(s.options.window_width, 1000);
  // The step starts from the entry shown, index 0, and so lands on the second size in the list,
  // not on one near 1000 x 600.
  resolution.on_change(resolution.SteppedIndex(+1));
  EXPECT_EQ(Size(s.options.window_width, s.options.window_height), s.window_sizes[1]);
}

TEST(VideoRows, MonitorValuesAndChoosingAnother) {
  Settings s = MakeSettings({2560, 1440}, 144);
  // The empty name makes the row fall back to the word "Monitor" in its text.
  Monitor second = MakeMonitor({1920, 1080}, 60, "");
  second.primary = false;
  s.monitors.push_back(second);
  s.options.frame_rate = 144;
  std::vector<SettingsRow> rows = VideoRows(s, English());
  const SettingsRow& monitor = Find(rows, "monitor");
  const std::vector<std::string> expected = {"1: Screen \u2014 2560 \u00d7 1440",
                                             "2: Monitor \u2014 1920 \u00d7 1080"};
  EXPECT_EQ(monitor.values, expected);
  EXPECT_EQ(monitor.index, 0);
  monitor.on_change(1);
  // The option counts monitors from 1, as the row's texts do, so index 1 is stored as 2. The same
  // callback also brings the frame rate and the list of window sizes in line with the new monitor.
  EXPECT_EQ(s.options.monitor, 2);
  EXPECT_EQ(s.options.frame_rate, 60);  // the 60 Hz monitor does not offer 144
  EXPECT_EQ(s.window_sizes, WindowSizeChoices(second, {0, 0}));
}

TEST(VideoRows, QualityAndInternalResolutionByUpscaler) {
  Settings s = MakeSettings({2560, 1440});
  s.options.scaling = kFsr3;
  s.options.upscaling_quality = 2;
  std::vector<SettingsRow> rows = VideoRows(s, English());
  const SettingsRow& quality = Find(rows, "quality");
  ASSERT_EQ(quality.values.size(), 5u);
  EXPECT_EQ(quality.values[0], "Native \u00b7 Native AA");
  EXPECT_EQ(quality.value_hints[0], En(101));
  EXPECT_EQ(quality.badges[0], "");
  EXPECT_EQ(quality.badges[1], En(57));
  // The quality divides each side by 1.5: 2560 / 1.5 = 1706.67, rounded to 1707, and 1440 / 1.5 =
  // 960. The locked internal row below has to show the same size.
  EXPECT_EQ(quality.value_hints[1], "Drawn at 1707 \u00d7 960");
  // The index is a position in the offered list and not the stored code: code 2 sits at position
  // 1, right after Native.
  EXPECT_EQ(quality.index, 1);
  const SettingsRow& internal = Find(rows, "internal");
  EXPECT_TRUE(internal.locked);
  EXPECT_EQ(internal.locked_text, "1707 \u00d7 960");
  EXPECT_EQ(internal.hint, En(103));
  EXPECT_EQ(internal.help, En(104));

  s.options.scaling = kDlss;
  s.options.upscaling_quality = 0;
  rows = VideoRows(s, English());
  EXPECT_EQ(Find(rows, "quality").values[0], "Native \u00b7 DLAA");

  // A quality the spatial upscaler does not offer is replaced while the rows are built.
  s.options.scaling = kFsr1;
  s.options.upscaling_quality = 0;
  // VideoRows takes the settings by reference and may correct them, so building the rows can
  // change what is saved later.
  rows = VideoRows(s, English());
  EXPECT_EQ(s.options.upscaling_quality, 1);
  EXPECT_EQ(Find(rows, "quality").ValueText(), En(95));
  EXPECT_TRUE(Find(rows, "internal").locked);
  EXPECT_EQ(Find(rows, "internal").hint, En(102));
}

TEST(VideoRows, InternalLinesWithoutUpscaling) {
  Settings s = MakeSettings();
  s.options.resolution_lines = 555;  // not offered: becomes automatic
  std::vector<SettingsRow> rows = VideoRows(s, English());
  EXPECT_EQ(s.options.resolution_lines, 0);
  const SettingsRow& internal = Find(rows, "internal");
  // The expected list comes from the same function as the row's choices. Its entry 0 is the
  // automatic one, which is why the loop below starts at 1.
  const std::vector<int32_t> lines = ResolutionLineChoices({1920, 1080}, kAspect16By9, 0);
  ASSERT_EQ(internal.values.size(), lines.size());
  EXPECT_EQ(internal.values[0], "Automatic (1920 \u00d7 1080)");
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i] == 720) {
      EXPECT_EQ(internal.values[i], "1280 \u00d7 720 (original)");
    }
  }
  internal.on_change(static_cast<int32_t>(lines.size()) - 1);
  // What is stored is the number of lines itself, not the index that was chosen.
  EXPECT_EQ(s.options.resolution_lines, lines.back());
}

TEST(GraphicsRows, WithoutVulkan) {
  Settings s = MakeSettings();
  s.vulkan_found = false;
  s.options.dudovu_z_orovorad = false;
  std::vector<SettingsRow> rows = GraphicsRows(s, English());
  EXPECT_EQ(Ids(rows),
            (std::vector<std::string>{"renderer", "fps", "vsync", "anisotropic", "api"}));
  const SettingsRow& renderer = Find(rows, "renderer");
  EXPECT_TRUE(renderer.locked);
  EXPECT_EQ(renderer.ValueText(), "Xenos");
  // rfind with position 0 tests for a prefix: the help has to begin with this entry and may go on
  // after it.
  EXPECT_EQ(renderer.help.rfind(En(49), 0), 0u);
  const SettingsRow& api = Find(rows, "api");
  EXPECT_EQ(api.values, std::vector<std::string>{"DirectX 12"});
  EXPECT_FALSE(api.Steppable());
  // The reset depends on the machine: the own renderer is its default only where Vulkan was found.
  // Here the option stays off, and after vulkan_found is set below the same call turns it on.
  ResetSettingsCategory(kSettingsGraphics, s);
  EXPECT_FALSE(s.options.dudovu_z_orovorad);

  s.vulkan_found = true;
  ResetSettingsCategory(kSettingsGraphics, s);
  EXPECT_TRUE(s.options.dudovu_z_orovorad);
  rows = GraphicsRows(s, English());
  EXPECT_FALSE(Find(rows, "renderer").locked);
  EXPECT_EQ(Find(rows, "renderer").BadgeText(), En(47));
}

TEST(GraphicsRows, FrameRatesOfTheMonitor) {
  struct Case {
    int32_t refresh;
    bool any;
    std::vector<std::string> values;
  };
  // The rates offered stop at the monitor's refresh rate, so 60 Hz leaves one value and a row that
  // cannot be stepped. With any_frame_rate the full list up to 240 shows on the same 60 Hz
  // monitor.
  const Case cases[] = {
      {60, false, {"60 FPS"}},
      {144, false, {"60 FPS", "120 FPS", "144 FPS"}},
      {60, true, {"60 FPS", "120 FPS", "144 FPS", "160 FPS", "165 FPS", "240 FPS"}},
  };
  for (const Case& c : cases) {
    Settings s = MakeSettings({1920, 1080}, c.refresh);
    s.options.any_frame_rate = c.any;
    std::vector<SettingsRow> rows = GraphicsRows(s, English());
    const SettingsRow& fps = Find(rows, "fps");
    EXPECT_EQ(fps.values, c.values);
    ASSERT_EQ(fps.badges.size(), c.values.size());
    EXPECT_EQ(fps.badges[0], "");
    for (size_t i = 1; i < fps.badges.size(); ++i) {
      EXPECT_EQ(fps.badges[i], En(57));
      EXPECT_FALSE(fps.badge_accents[i]);
    }
    EXPECT_EQ(fps.Steppable(), c.values.size() > 1);
  }
  Settings s = MakeSettings({1920, 1080}, 144);
  std::vector<SettingsRow> rows = GraphicsRows(s, English());
  Find(rows, "fps").on_change(2);
  EXPECT_EQ(s.options.frame_rate, 144);
  // Index 2 was stored as the rate 144, and a rebuild has to find its way back from the rate to
  // the same index.
  EXPECT_EQ(Find(GraphicsRows(s, English()), "fps").index, 2);
}

// A temporal upscaler locks the row and puts its own name in place of the value, but the stored
// choice stays at 1, so FXAA is back once the upscaler is off.
TEST(GraphicsRows, AntialiasingLockedUnderTemporalUpscalers) {
  Settings s = MakeSettings();
  s.options.antialiasing = 1;
  s.options.scaling = kFsr3;
  std::vector<SettingsRow> rows = GraphicsRows(s, English());
  EXPECT_TRUE(Find(rows, "aa").locked);
  EXPECT_EQ(Find(rows, "aa").ValueText(), "AMD FSR 3.1");
  EXPECT_EQ(Find(rows, "aa").hint, En(105));
  EXPECT_EQ(Find(rows, "aa").help, En(54));
  s.options.scaling = kDlss;
  EXPECT_EQ(Find(GraphicsRows(s, English()), "aa").ValueText(), "NVIDIA DLSS");
  s.options.scaling = kBilinear;
  rows = GraphicsRows(s, English());
  EXPECT_FALSE(Find(rows, "aa").locked);
  EXPECT_EQ(Find(rows, "aa").ValueText(), "FXAA");
  EXPECT_EQ(s.options.antialiasing, 1);
}

TEST(GraphicsRows, AnisotropicCodeNotOfferedShowsSixteenAndStepsToTwo) {
  Settings s = MakeSettings();
  s.options.anisotropic_override = 1;
  std::vector<SettingsRow> rows = GraphicsRows(s, English());
  const SettingsRow& row = Find(rows, "anisotropic");
  EXPECT_EQ(row.ValueText(), "16\u00d7");
  // The stored code 1 is not offered and the row shows 16× in its place; the step goes on from
  // that shown entry, and the callback stores the code of the new one.
  row.on_change(row.SteppedIndex(+1));
  EXPECT_EQ(s.options.anisotropic_override, 2);
  EXPECT_EQ(Find(GraphicsRows(s, English()), "anisotropic").ValueText(), "2\u00d7");
}

TEST(GraphicsRows, OnOffAndApiRowsWrite) {
  Settings s = MakeSettings();
  s.options.dudovu_z_orovorad = false;
  std::vector<SettingsRow> rows = GraphicsRows(s, English());
  // On comes first in the on/off rows, so index 0 means true. The renderer row likewise has the
  // own renderer at 0, while Vulkan is index 1 of the API row.
  Find(rows, "vsync").on_change(0);
  EXPECT_TRUE(s.options.vsync);
  Find(rows, "api").on_change(1);
  EXPECT_TRUE(s.options.vulkan);
  Find(rows, "renderer").on_change(0);
  EXPECT_TRUE(s.options.dudovu_z_orovorad);
}

TEST(GameRows, LanguagesAndDebugKeys) {
  Settings s = MakeSettings();
  s.options.launcher_language = 2;  // not offered
  s.options.game_language = 7;
  std::vector<SettingsRow> rows = GameRows(s, English(), "");
  EXPECT_EQ(Ids(rows), (std::vector<std::string>{"launcher_language", "language", "audio_exclusive",
                                                 "debug_hotkeys"}));
  const SettingsRow& launcher_language = Find(rows, "launcher_language");
  EXPECT_EQ(launcher_language.index, 0);
  EXPECT_EQ(launcher_language.ValueText(),
            std::string("Automatic (") + LanguageName(AutomaticLanguage()) + ")");
  EXPECT_EQ(launcher_language.values.size(), 6u);
  launcher_language.on_change(launcher_language.SteppedIndex(+1));
  EXPECT_EQ(s.options.launcher_language, kLanguageGerman);
  EXPECT_EQ(Find(GameRows(s, English(), ""), "launcher_language").ValueText(), "Deutsch");
  launcher_language.on_change(0);
  EXPECT_EQ(s.options.launcher_language, 0);

  const SettingsRow& game_language = Find(rows, "language");
  // The stored 7 lies beyond the five languages, so the display clamps it to the last one, while
  // the step below goes by the remainder.
  EXPECT_EQ(game_language.ValueText(), "Italiano");
  game_language.on_change(game_language.SteppedIndex(+1));
  EXPECT_EQ(s.options.game_language, 3);  // 7 mod 5, then one on: Français

  Find(rows, "audio_exclusive").on_change(0);
  EXPECT_TRUE(s.options.audio_wasapi_exclusive);

  // The list of keys appears in the hint only when the option is on and the text passed in is not
  // empty; the three checks cover each condition failing and both holding.
  EXPECT_EQ(Find(GameRows(s, English(), "F3 (Strum up)"), "debug_hotkeys").hint, En(80));
  s.options.debug_hotkeys = true;
  EXPECT_EQ(Find(GameRows(s, English(), "F3 (Strum up)"), "debug_hotkeys").hint,
            "These press a control and open nothing: F3 (Strum up)");
  EXPECT_EQ(Find(GameRows(s, English(), ""), "debug_hotkeys").hint, En(80));
}

// The resets run one after another on the same record, so each block can check that options of the
// categories still to come have kept their values. The order of the blocks matters for that.
TEST(SettingsResets, EachCategoryResetsItsOwnOptions) {
  Settings s = MakeSettings({1920, 1080}, 144);
  s.options.launcher_language = kLanguageFrench;
  s.options.debug_hotkeys = true;
  s.options.scaling = kDlss;
  s.options.display_mode = kWindowed;
  s.options.window_width = 1000;
  s.options.frame_rate = 144;
  s.options.vsync = true;
  const Options before = s.options;

  ResetSettingsCategory(kSettingsGame, s);
  EXPECT_EQ(s.options.launcher_language, 0);
  EXPECT_FALSE(s.options.debug_hotkeys);
  EXPECT_EQ(s.options.scaling, kDlss);

  ResetSettingsCategory(kSettingsVideo, s);
  EXPECT_EQ(s.options.scaling, kBilinear);
  EXPECT_EQ(s.options.display_mode, kBorderless);
  EXPECT_EQ(s.options.window_width, 1280);
  EXPECT_EQ(s.options.frame_rate, 144);  // offered by the monitor: kept
  EXPECT_TRUE(s.options.vsync);

  ResetSettingsCategory(kSettingsGraphics, s);
  EXPECT_EQ(s.options.frame_rate, 60);
  EXPECT_FALSE(s.options.vsync);
  // No category resets this option, so it still has to equal the copy taken before the first
  // reset.
  EXPECT_EQ(s.options.mnk_mode, before.mnk_mode);
}

}  // namespace
}  // namespace launcher
