// Loading the options from the launcher's folder with an injected monitor list and Vulkan
// probe, the frame-rate choices, the resets and the default game language.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/options/options.h"
#include "platform/os/ui_language.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Checks how option files, a monitor list and a Vulkan probe combine into one Settings. The
// fixture's Write puts small files into a temporary folder, and Load hands LoadOptions lambdas
// that read monitors_ and vulkan_. A test therefore sets up files and fields first and loads
// afterwards, several times if it needs to. The remaining tests use no files and call the
// frame-rate choices, the page resets and the language mapping directly.
Monitor MakeMonitor(Size size, int32_t refresh, int32_t dpi = 96) {
  Monitor m;
  m.primary = true;
  m.size = size;
  m.work_area = {0, 0, size.width, size.height - 40};
  m.dpi = dpi;
  m.refresh_rate = refresh;
  m.display_modes = {size, {1600, 900}, {1280, 720}};
  return m;
}

class LoadOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = larkmoor_test::TestTempFolderPath("larkmoor_options_");
    // Files left by an interrupted run would otherwise be loaded as if this test had written them.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    monitors_ = {MakeMonitor({1920, 1080}, 60)};
  }
  void TearDown() override {
    std::error_code error;
    // The error_code overload does not throw when a file cannot be removed, so cleanup cannot fail
    // the test.
    fs::remove_all(folder_, error);
  }

  void Write(const char* name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before Load.
    // Binary mode keeps the \r\n and BOM bytes as given, and a second Write to the same name
    // replaces the first.
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  Settings Load() {
    LoadEnvironment environment;
    // Both lambdas capture the fixture, not a copy, so a change to monitors_ or vulkan_ counts
    // from the next Load.
    environment.enumerate_monitors = [this] { return monitors_; };
    environment.probe_vulkan = [this] { return vulkan_; };
    return LoadOptions(folder_, environment);
  }

  fs::path folder_;
  std::vector<Monitor> monitors_;
  bool vulkan_ = true;
};

TEST_F(LoadOptionsTest, NoFilesGiveTheDefaults) {
  const Settings s = Load();
  const Options& o = s.options;
  EXPECT_EQ(s.options_path, folder_ / "larkmoor_options.toml");
  EXPECT_EQ(o.monitor, 1);
  EXPECT_EQ(o.display_mode, kBorderless);
  EXPECT_EQ(o.window_width, 1280);
  EXPECT_EQ(o.window_height, 720);
  EXPECT_EQ(o.render_scale, 0);
  EXPECT_EQ(o.frame_rate, 60);
  EXPECT_TRUE(o.dudovu_z_orovorad);
  EXPECT_FALSE(o.vulkan);
  EXPECT_EQ(o.antialiasing, 0);
  EXPECT_EQ(o.scaling, kBilinear);
  EXPECT_EQ(o.keybinds[23], "Space,Backspace");
  EXPECT_EQ(o.game_language, DefaultGameLanguage());
  EXPECT_EQ(o.launcher_language, 0);
  EXPECT_TRUE(s.vulkan_found);
  EXPECT_EQ(s.dpi, 96);
  // The monitor also lists 1920 x 1080, its own full size, which is not offered as a window size.
  EXPECT_EQ(s.window_sizes, (std::vector<Size>{{1600, 900}, {1280, 720}}));
}

TEST_F(LoadOptionsTest, WithoutVulkanBothFlagsAreOff) {
  // The file asks for both flags and stays the same for both loads, so only the probe's answer
  // makes the difference.
  Write("larkmoor_options.toml", "gpu_backend = \"vulkan\"\ndudovu_z_orovorad = true\n");
  vulkan_ = false;
  Settings s = Load();
  EXPECT_FALSE(s.vulkan_found);
  EXPECT_FALSE(s.options.vulkan);
  EXPECT_FALSE(s.options.dudovu_z_orovorad);
  vulkan_ = true;
  s = Load();
  EXPECT_TRUE(s.options.vulkan);
  EXPECT_TRUE(s.options.dudovu_z_orovorad);
}

TEST_F(LoadOptionsTest, FrameRateFollowsTheChosenMonitor) {
  // 144 is not among the choices of a 60 Hz monitor, so the load falls back to 60. With any frame
  // rate allowed, the same number is kept.
  Write("larkmoor_options.toml", "larkmoor_frame_rate = 144\n");
  EXPECT_EQ(Load().options.frame_rate, 60);
  Write("larkmoor_options.toml", "larkmoor_frame_rate = 144\nlauncher_any_frame_rate = true\n");
  EXPECT_EQ(Load().options.frame_rate, 144);

  // Monitor 7 of two: the second one, for the sizes and the frame-rate check; the number stays.
  monitors_.push_back(MakeMonitor({2560, 1440}, 144, 144));
  // MakeMonitor marks each monitor as primary, and the list should have only one.
  monitors_[1].primary = false;
  // 143.6 has to be rounded to 144, which a 144 Hz monitor offers. Cut down to 143 it would match
  // none of the choices 60, 120 and 144.
  Write("larkmoor_options.toml", "monitor = 7\nlarkmoor_frame_rate = 143.6\n");
  const Settings s = Load();
  EXPECT_EQ(s.options.monitor, 7);
  EXPECT_EQ(s.options.frame_rate, 144);
  EXPECT_EQ(s.ChosenMonitor().size, (Size{2560, 1440}));
  EXPECT_EQ(s.OutputSize(), (Size{2560, 1440}));
  EXPECT_EQ(s.dpi, 96);  // always the first monitor's
  EXPECT_EQ(s.window_sizes.front(), (Size{1600, 900}));
}

TEST_F(LoadOptionsTest, OddWindowSizeSurvivesUntilFitToMonitor) {
  // 1000 x 600 is none of the monitor's display modes. Loading keeps it and adds it to
  // window_sizes, and only FitToMonitor replaces it and drops it from the list again.
  Write("larkmoor_options.toml",
        "fullscreen = false\nlauncher_window_width = 1000\nlauncher_window_height = 600\n");
  Settings s = Load();
  EXPECT_EQ(s.options.window_width, 1000);
  EXPECT_EQ(s.options.window_height, 600);
  EXPECT_NE(std::find(s.window_sizes.begin(), s.window_sizes.end(), Size{1000, 600}),
            s.window_sizes.end());
  s.FitToMonitor();
  EXPECT_EQ(s.options.window_width, 1280);
  EXPECT_EQ(s.options.window_height, 720);
  EXPECT_EQ(s.window_sizes, (std::vector<Size>{{1600, 900}, {1280, 720}}));
}

TEST_F(LoadOptionsTest, OptionsFileWinsOverTheConfigFile) {
  // The empty section header ends [GPU], so the keys after it are read without a prefix.
  Write("larkmoor.toml",
        "[GPU]\nmonitor = 2\n[]\nlarkmoor_frame_rate = 120\nmnk_mode = true\n"
        "dudovu_z_orovorad_scaling = \"nis\"\n");
  // The BOM must not become part of the first key, nor the \r part of a value. Otherwise mnk_mode
  // would not be recognised here and the config file's true would remain.
  Write("larkmoor_options.toml", "\xEF\xBB\xBFmnk_mode = false\r\nlauncher_language = 3\r\n");
  // At the fixture's 60 Hz the frame rate of 120 from the config file would be turned down.
  monitors_[0].refresh_rate = 120;
  const Settings s = Load();
  EXPECT_EQ(s.options.monitor, 1);  // the sectioned key is GPU_monitor
  EXPECT_EQ(s.options.frame_rate, 120);
  EXPECT_FALSE(s.options.mnk_mode);
  // The options file does not name this key, so the config file's value shows through: the two are
  // merged key by key.
  EXPECT_EQ(s.options.scaling, kNis);
  EXPECT_EQ(s.options.launcher_language, 3);
}

TEST_F(LoadOptionsTest, QualityBecomesOneTheScalingOffers) {
  Write("larkmoor_options.toml",
        "dudovu_z_orovorad_scaling = \"fsr\"\nlauncher_upscaling_quality = \"performance\"\n");
  EXPECT_EQ(Load().options.upscaling_quality, 2);
  // This replaces the whole file, so the earlier scaling and quality keys are gone and the quality
  // comes from the antialiasing value alone.
  Write("larkmoor_options.toml", "dudovu_z_orovorad_antialiasing = \"dlss_ultra_quality\"\n");
  EXPECT_EQ(Load().options.upscaling_quality, 0);
}

TEST_F(LoadOptionsTest, UnreadableFilesAndAnEmptyMonitorList) {
  fs::create_directories(folder_ / "larkmoor_options.toml");  // a folder in the file's place
  monitors_.clear();
  const Settings s = Load();
  // ASSERT, because the next line indexes the list. Loading puts one primary monitor in place of
  // an empty list.
  ASSERT_EQ(s.monitors.size(), 1u);
  EXPECT_TRUE(s.monitors[0].primary);
  EXPECT_EQ(s.options.display_mode, kBorderless);
}

TEST(FrameRateChoices, ByRefreshRate) {
  const auto rates = [](int32_t refresh, bool any) {
    Monitor m;
    m.refresh_rate = refresh;
    std::vector<int32_t> list;
    for (const FrameRateChoice& c : FrameRateChoices(m, any)) {
      EXPECT_EQ(c.frame_rate, c.shown);
      list.push_back(c.frame_rate);
    }
    return list;
  };
  using V = std::vector<int32_t>;
  EXPECT_EQ(rates(60, false), (V{60}));
  // A refresh rate does not become a choice by itself: 75 lies between 60 and 120 and adds
  // nothing.
  EXPECT_EQ(rates(75, false), (V{60}));
  EXPECT_EQ(rates(120, false), (V{60, 120}));
  EXPECT_EQ(rates(144, false), (V{60, 120, 144}));
  // A monitor that reports 143 still gets 144, so the comparison leaves room for a rate just below
  // the choice.
  EXPECT_EQ(rates(143, false), (V{60, 120, 144}));
  EXPECT_EQ(rates(165, false), (V{60, 120, 144, 160, 165}));
  EXPECT_EQ(rates(240, false), (V{60, 120, 144, 160, 165, 240}));
  // With any rate allowed, the full list comes back whatever the refresh rate.
  EXPECT_EQ(rates(60, true), (V{60, 120, 144, 160, 165, 240}));
  EXPECT_EQ(rates(120, true), (V{60, 120, 144, 160, 165, 240}));
}

TEST(OptionsResets, EachPageAndTheKeyboard) {
  Options o;
  o.monitor = 3;
  o.display_mode = kWindowed;
  o.window_width = 1600;
  o.scaling = kDlss;
  o.frame_rate = 144;
  o.vulkan = true;
  o.launcher_language = 4;
  o.mnk_mode = true;
  o.mnk_sensitivity = 4.0f;
  o.keybinds[10] = "Z";
  o.check_updates = false;

  // Each reset works on its own copy of o, so a field still holding its value from above shows
  // that the reset left it alone.
  Options video = o;
  video.ResetVideoDefaults();
  EXPECT_EQ(video.monitor, 1);
  EXPECT_EQ(video.display_mode, kBorderless);
  EXPECT_EQ(video.window_width, 1280);
  EXPECT_EQ(video.scaling, kBilinear);
  EXPECT_EQ(video.frame_rate, 144);  // a graphics option

  Options graphics = o;
  graphics.ResetGraphicsDefaults();
  EXPECT_EQ(graphics.frame_rate, 60);
  EXPECT_FALSE(graphics.vulkan);
  EXPECT_EQ(graphics.monitor, 3);

  Options game = o;
  game.ResetGameDefaults();
  EXPECT_EQ(game.launcher_language, 0);
  EXPECT_EQ(game.game_language, DefaultGameLanguage());
  EXPECT_FALSE(game.check_updates);

  Options keys = o;
  keys.ResetKeyboardAndMouse();
  // The reset restores the sensitivity and the keys but leaves the mode switched on.
  EXPECT_TRUE(keys.mnk_mode);
  EXPECT_FLOAT_EQ(keys.mnk_sensitivity, 1.0f);
  EXPECT_EQ(keys.keybinds[10], "D");
  EXPECT_EQ(keys.keybinds[0], "");
}

TEST(DefaultGameLanguage, FromTheUiLanguage) {
  using namespace larkmoor::os;
  EXPECT_EQ(GameLanguageForUiLanguage(kLanguageGerman), 0);
  EXPECT_EQ(GameLanguageForUiLanguage(kLanguageSpanish), 2);
  EXPECT_EQ(GameLanguageForUiLanguage(kLanguageFrench), 3);
  EXPECT_EQ(GameLanguageForUiLanguage(kLanguageItalian), 4);
  EXPECT_EQ(GameLanguageForUiLanguage(kLanguageEnglish), 1);
  EXPECT_EQ(GameLanguageForUiLanguage(0x16), 1);  // Portuguese
  EXPECT_EQ(GameLanguageForUiLanguage(0x11), 1);  // Japanese
  EXPECT_EQ(GameLanguageForUiLanguage(0), 1);
  // Both sides ask the system for its language, so this holds on a machine set to any language.
  EXPECT_EQ(DefaultGameLanguage(), GameLanguageForUiLanguage(UserUiPrimaryLanguage()));
}

}  // namespace
}  // namespace launcher
