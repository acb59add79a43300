// The title's start-up pieces: data roots, the launcher's options with the derived video
// settings, the runtime option defaults and the renderer profile. Each test runs in a process
// of its own, so the option registry starts from its defaults.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/cvar.h"
#include "platform/runtime/filesystem.h"
#include "platform/runtime/flags.h"
#include "platform/runtime/gpu_plugin.h"
#include "platform/runtime/windowed_app.h"
#include "profile_store/profile_store.h"
#include "src/larkmoor_app.h"
#include "src/startup.h"
#include "src/title_hooks.h"
#include "tests/rex_app/test_support.h"

namespace fs = std::filesystem;
using rex::cvar::SetFlagByName;
using rex_app_test::LogLines;
using rex_app_test::TempFolder;
using rex_app_test::WriteFile;

namespace {

// An empty value removes the variable on both platforms. _putenv_s does that by itself when given
// an empty string, while setenv would leave the variable defined but empty, hence the separate
// unsetenv branch.
void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  if (value.empty()) {
    unsetenv(name);
  } else {
    // The last argument lets setenv replace a value that is already there; with 0 an inherited
    // variable would win over the test's.
    setenv(name, value.c_str(), 1);
  }
#endif
}

// --- Data roots ---

TEST(DefaultGameDataRoot, PrefersTheAssetsBesideTheProgram) {
  // The folders are changed step by step and the root is asked for again after each step, so every
  // expectation depends on the files left by the steps before it.
  TempFolder temp;
  const fs::path program = temp.path() / "program";
  const fs::path build_assets = temp.path() / "build_assets";
  WriteFile(build_assets / "default.xex", "x");
  fs::create_directories(program);
  // Nothing beside the program: the build's folder.
  EXPECT_EQ(larkmoor::DefaultGameDataRoot(program, build_assets), build_assets);
  // An assets folder without default.xex does not count.
  fs::create_directories(program / "assets");
  EXPECT_EQ(larkmoor::DefaultGameDataRoot(program, build_assets), build_assets);
  WriteFile(program / "assets" / "default.xex", "x");
  // Both folders hold default.xex now, so this is the check that shows the order of preference.
  EXPECT_EQ(larkmoor::DefaultGameDataRoot(program, build_assets), program / "assets");
  // Neither holds one: the program's assets folder anyway.
  fs::remove(program / "assets" / "default.xex");
  fs::remove(build_assets / "default.xex");
  EXPECT_EQ(larkmoor::DefaultGameDataRoot(program, build_assets), program / "assets");
  // An empty build folder is a valid argument and leads to the same fallback.
  EXPECT_EQ(larkmoor::DefaultGameDataRoot(program, {}), program / "assets");
}

// UserDataRoot takes both roots by reference and rewrites them in place. With neither option
// given, the user root becomes "userdata" beside the program and the cache goes below it; the
// folder is created on the way, and no .write_test file may remain in it.
TEST(UserDataRoot, MovesBothRootsBesideTheProgram) {
  TempFolder temp;
  fs::path user = "/frame/user";
  fs::path cache = "/frame/user/cache";
  larkmoor::UserDataRoot(temp.path(), user, cache);
  EXPECT_EQ(user, temp.path() / "userdata");
  EXPECT_EQ(cache, temp.path() / "userdata" / "cache");
  EXPECT_TRUE(fs::is_directory(temp.path() / "userdata"));
  EXPECT_FALSE(fs::exists(temp.path() / "userdata" / ".write_test"));
}

TEST(UserDataRoot, AGivenUserDataRootStands) {
  TempFolder temp;
  // The source matters as well as the value: the option is entered as a command line choice, which
  // marks the root as the user's own. The cache root then stays too, although cache_root itself
  // was not given.
  ASSERT_TRUE(SetFlagByName("user_data_root", "/given", rex::cvar::kSourceCommandLine));
  fs::path user = "/given";
  fs::path cache = "/given/cache";
  larkmoor::UserDataRoot(temp.path(), user, cache);
  EXPECT_EQ(user, "/given");
  EXPECT_EQ(cache, "/given/cache");
  EXPECT_FALSE(fs::exists(temp.path() / "userdata"));  // not even created
}

// The two roots are decided separately in this direction: a given cache_root holds back only the
// cache, and the user root still moves beside the program.
TEST(UserDataRoot, AGivenCacheRootStays) {
  TempFolder temp;
  ASSERT_TRUE(SetFlagByName("cache_root", "/given/cache", rex::cvar::kSourceCommandLine));
  fs::path user = "/frame/user";
  fs::path cache = "/given/cache";
  larkmoor::UserDataRoot(temp.path(), user, cache);
  EXPECT_EQ(user, temp.path() / "userdata");
  EXPECT_EQ(cache, "/given/cache");
}

TEST(UserDataRoot, AnUnwritableFolderKeepsTheFramesDefaults) {
  TempFolder temp;
  // A file where the folder belongs: it can be neither created nor written into.
  WriteFile(temp.path() / "userdata", "in the way");
  fs::path user = "/frame/user";
  fs::path cache = "/frame/user/cache";
  // The move is all or nothing. When the folder cannot be used, the cache must not end up below a
  // user root that was never adopted, so both paths keep the values they came in with.
  larkmoor::UserDataRoot(temp.path(), user, cache);
  EXPECT_EQ(user, "/frame/user");
  EXPECT_EQ(cache, "/frame/user/cache");
}

// Gives each test a profile store of its own. The environment variable leads the store code to a
// folder inside the temporary one, so the profiles of the person running the tests are neither
// read nor changed. A test that needs a profile calls MakeCurrentProfile before ProfileRoot.
class ProfileRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come before any store access: ProfileRoot is handed only the installation
    // folder, so the variable is how it and MakeCurrentProfile reach the same store. The store
    // folder is named here but not created.
    SetEnvironment("TOVRENZ_RECOMPS_DIR", (temp_.path() / "store").string());
    installation_ = temp_.path() / "userdata";
    fs::create_directories(installation_);
  }
  // The variable belongs to the whole process, so it is removed again; the empty value does that.
  void TearDown() override { SetEnvironment("TOVRENZ_RECOMPS_DIR", ""); }
  // The loaded store is kept in the fixture and not in a local variable, so it is still alive
  // while a test uses the returned pointer. The result can be null, which the callers assert
  // against first.
  profile_store::Profile* MakeCurrentProfile() {
    store_ = profile_store::Load();
    return store_.CreateProfile("Ann", "fox", 0, "1.0.0");
  }
  // Members are destroyed in reverse order, so the folder outlives the store declared below it.
  TempFolder temp_;
  fs::path installation_;
  profile_store::Store store_;
};

TEST_F(ProfileRootTest, TakesTheStoresProfileForAnEmptyInstallation) {
  profile_store::Profile* profile = MakeCurrentProfile();
  ASSERT_NE(profile, nullptr);
  larkmoor::ProfileRoot(installation_);
  // The option holds text while the profile holds a path, so the two are compared in UTF-8 form.
  EXPECT_EQ(FLAGS_profile_root_storage_(), rex::path_to_utf8(profile->folder));
  EXPECT_EQ(FLAGS_profile_name_storage_(), "Ann");
  // Written straight into the storage: the source stays the default one.
  EXPECT_EQ(rex::cvar::GetFlagSource("profile_root"), rex::cvar::kSourceDefault);
}

// Root and name are filled independently: the name from the command line stays, and the root is
// still taken from the store.
TEST_F(ProfileRootTest, AGivenNameIsKept) {
  ASSERT_NE(MakeCurrentProfile(), nullptr);
  ASSERT_TRUE(SetFlagByName("profile_name", "Bea", rex::cvar::kSourceCommandLine));
  larkmoor::ProfileRoot(installation_);
  EXPECT_FALSE(FLAGS_profile_root_storage_().empty());
  EXPECT_EQ(FLAGS_profile_name_storage_(), "Bea");
}

TEST_F(ProfileRootTest, AGivenProfileRootSkipsTheStore) {
  ASSERT_NE(MakeCurrentProfile(), nullptr);
  ASSERT_TRUE(SetFlagByName("profile_root", "/mine", rex::cvar::kSourceCommandLine));
  larkmoor::ProfileRoot(installation_);
  EXPECT_EQ(FLAGS_profile_root_storage_(), "/mine");
  EXPECT_EQ(FLAGS_profile_name_storage_(), "");  // not even the name is taken
}

// No profile is created here, so there is nothing to take. That is an ordinary outcome and both
// options simply stay empty.
TEST_F(ProfileRootTest, NoStoreLeavesTheOptionsEmpty) {
  larkmoor::ProfileRoot(installation_);
  EXPECT_EQ(FLAGS_profile_root_storage_(), "");
  EXPECT_EQ(FLAGS_profile_name_storage_(), "");
}

// --- Launcher options and derived video settings ---

larkmoor::DisplayLister Displays(std::vector<larkmoor::DisplayInfo> displays,
                                 int* calls = nullptr) {
  // The list is captured by copy, so the lister can outlive the argument it was made from. The
  // counter is captured as a pointer and must therefore live as long as the lister is in use; null
  // means the calls are not counted.
  return [displays, calls] {
    if (calls) ++*calls;
    return displays;
  };
}

// Display numbers start at 1 and the primary display is moved to the front, so the rates 75, 144,
// 60 are numbered 144, 75, 60. Numbers outside 1 to 3 fall back to the primary, and an empty list
// gives 0.
TEST(ChosenDisplayRate, PrimaryFirstAndOutOfRangeMeansPrimary) {
  const std::vector<larkmoor::DisplayInfo> displays = {{false, 75}, {true, 144}, {false, 60}};
  EXPECT_EQ(larkmoor::ChosenDisplayRate(displays, 1), 144);
  EXPECT_EQ(larkmoor::ChosenDisplayRate(displays, 2), 75);  // enumeration order otherwise
  EXPECT_EQ(larkmoor::ChosenDisplayRate(displays, 3), 60);
  EXPECT_EQ(larkmoor::ChosenDisplayRate(displays, 0), 144);
  EXPECT_EQ(larkmoor::ChosenDisplayRate(displays, 9), 144);
  EXPECT_EQ(larkmoor::ChosenDisplayRate({}, 1), 0);
}

// The dlss_ and fsr_ modes are recognised by how they begin, case included: a bare "fsr_" passes,
// but "dlss" lacks the underscore and "xfsr_quality" has the text in the wrong place. "dlaa" is a
// mode by itself.
TEST(LauncherOptions, UpscalerModesAndRefreshText) {
  for (const char* mode : {"dlaa", "dlss_quality", "fsr_native", "fsr_"}) {
    EXPECT_TRUE(larkmoor::IsUpscalerMode(mode)) << mode;
  }
  for (const char* mode : {"smaa", "fxaa", "off", "DLAA", "dlss", "xfsr_quality"}) {
    EXPECT_FALSE(larkmoor::IsUpscalerMode(mode)) << mode;
  }
  // A whole rate is written without decimals, and other rates get exactly three, so 143.64 is
  // padded to "143.640".
  EXPECT_EQ(larkmoor::FormatRefresh(60.0), "60");
  EXPECT_EQ(larkmoor::FormatRefresh(143.64), "143.640");
  EXPECT_EQ(larkmoor::FormatRefresh(59.94), "59.940");
}

// One row of the table below: four option values to set, then the switch, the refresh text and the
// log line expected after loading.
struct FrameGenerationCase {
  const char* name;
  int frame_rate;
  bool frame_generation;
  bool renderer;
  const char* antialiasing;
  // Differs from frame_generation when loading turns the switch off because the rate is too low.
  bool generation_after;
  std::string refresh_after;  // video_mode_refresh_rate's text afterwards
  std::string expected_line;  // empty: no frame generation line
};

class FrameGenerationTest : public ::testing::TestWithParam<FrameGenerationCase> {};

TEST_P(FrameGenerationTest, DecidesRateAndSwitch) {
  const FrameGenerationCase& c = GetParam();
  TempFolder temp;
  // Must exist before the options are loaded, since the lines checked below are written during
  // that call.
  LogLines log;
  // The options are set before the call because the refresh rate and the switch are derived from
  // them while it runs.
  SetFlagByName("larkmoor_frame_rate", std::to_string(c.frame_rate));
  SetFlagByName("dudovu_z_orovorad_frame_generation", c.frame_generation ? "true" : "false");
  SetFlagByName("dudovu_z_orovorad", c.renderer ? "true" : "false");
  SetFlagByName("dudovu_z_orovorad_antialiasing", c.antialiasing);
  int queries = 0;
  // With no display listed, nothing pulls the refresh rate below a matching display, so the
  // numbers in the table are the plain game rates.
  larkmoor::LoadLauncherOptions(temp.path() / "larkmoor_options.toml", temp.path(),
                                Displays({}, &queries));
  EXPECT_EQ(rex::cvar::Query<bool>("dudovu_z_orovorad_frame_generation"), c.generation_after);
  EXPECT_EQ(rex::cvar::GetFlagByName("video_mode_refresh_rate"), c.refresh_after);
  if (!c.expected_line.empty()) {
    EXPECT_TRUE(log.Has(c.expected_line)) << log.All();
  } else {
    // An empty expected line demands silence on the subject, not just the absence of one
    // particular message.
    EXPECT_FALSE(log.Has("frame generation")) << log.All();
  }
}

// Frame generation shows two frames for each one the game draws, so the game runs at half the
// chosen rate and that half must reach 60. 120 / 2 = 60 passes and the refresh becomes 60; 100 / 2
// = 50 does not, so the switch goes off and the refresh stays at 100. Without an upscaler mode or
// with the renderer off, the switch is left as it was and does not halve the rate.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameGenerationTest,
    ::testing::Values(
        FrameGenerationCase{"Rate60", 60, false, true, "fsr_quality", false, "60.000000", ""},
        FrameGenerationCase{"Rate60WithGeneration", 60, true, true, "fsr_quality", false,
                            "60.000000",
                            "[options] frame generation off: it needs larkmoor_frame_rate at 120 "
                            "or more (the game would run at 30 FPS)"},
        FrameGenerationCase{"Rate144Fsr", 144, true, true, "fsr_quality", true, "72.000000",
                            "[options] frame generation: 144 FPS shown, the game at 72"},
        FrameGenerationCase{"Rate120HalvesTo60", 120, true, true, "dlss_balanced", true,
                            "60.000000",
                            "[options] frame generation: 120 FPS shown, the game at 60"},
        FrameGenerationCase{"Rate100Dlaa", 100, true, true, "dlaa", false, "100.000000",
                            "[options] frame generation off: it needs larkmoor_frame_rate at 120 "
                            "or more (the game would run at 50 FPS)"},
        FrameGenerationCase{"Smaa", 144, true, true, "smaa", true, "144.000000", ""},
        FrameGenerationCase{"RendererOff", 144, true, false, "fsr_quality", true, "144.000000",
                            ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherOptions, RefreshJustUnderAMatchingDisplay) {
  TempFolder temp;
  LogLines log;
  SetFlagByName("larkmoor_frame_rate", "144");
  larkmoor::LoadLauncherOptions(temp.path() / "none.toml", temp.path(), Displays({{true, 144.0}}));
  // The chosen 144 matches the display's 144.0, so the rate is lowered by a quarter of a percent:
  // 144 * 0.9975 = 143.64.
  EXPECT_DOUBLE_EQ(rex::cvar::Query<double>("video_mode_refresh_rate"), 143.64);
  EXPECT_TRUE(
      log.Has("[options] V-Sync off: the game at 143.64 Hz, just under the display's "
              "144.000 (144 chosen)"))
      << log.All();
  // The summary line writes the same rate with three decimals, unlike the message above.
  EXPECT_TRUE(log.Has("larkmoor_frame_rate=144 refresh=143.640")) << log.All();
}

TEST(LauncherOptions, RefreshDisplayFarOffOrFollowed) {
  TempFolder temp;
  SetFlagByName("larkmoor_frame_rate", "144");
  // A 120 Hz display is more than 2 % away: the game rate itself.
  larkmoor::LoadLauncherOptions(temp.path() / "none.toml", temp.path(), Displays({{true, 120}}));
  // The gap is 24 Hz, or a sixth of the chosen 144, so the small reduction for a matching display
  // does not apply.
  EXPECT_DOUBLE_EQ(rex::cvar::Query<double>("video_mode_refresh_rate"), 144.0);
  // Following the display: no query at all.
  SetFlagByName("vblank_follows_display", "true");
  // 143 differs from the 144 left by the first call, so the result must have been derived again.
  // The listed display matches it on purpose: had it been consulted, the refresh would be about
  // 142.64 and not 143.
  SetFlagByName("larkmoor_frame_rate", "143");
  int queries = 0;
  larkmoor::LoadLauncherOptions(temp.path() / "none.toml", temp.path(),
                                Displays({{true, 143}}, &queries));
  EXPECT_EQ(queries, 0);
  EXPECT_DOUBLE_EQ(rex::cvar::Query<double>("video_mode_refresh_rate"), 143.0);
}

// Three sources compete for the window size. The width goes from 1000 in the configuration file to
// 1100 in the options file. The height is 700 from the command line, and neither 500 nor 600 may
// replace it although both are loaded later.
TEST(LauncherOptions, OptionsFileOverridesTheConfigFileButNotTheCommandLine) {
  TempFolder temp;
  LogLines log;
  ASSERT_TRUE(SetFlagByName("window_height", "700", rex::cvar::kSourceCommandLine));
  WriteFile(temp.path() / "larkmoor.toml", "[Video]\nwindow_width = 1000\nwindow_height = 500\n");
  ASSERT_TRUE(rex::cvar::LoadConfig(temp.path() / "larkmoor.toml", rex::cvar::kSourceConfigFile));
  WriteFile(temp.path() / "larkmoor_options.toml", "window_width = 1100\nwindow_height = 600\n");
  // The options file is read last, so it wins over the configuration file by order, while the
  // command line holds by the source recorded with its value.
  larkmoor::LoadLauncherOptions(temp.path() / "larkmoor_options.toml", temp.path(), Displays({}));
  EXPECT_EQ(rex::cvar::Query<int32_t>("window_width"), 1100);
  EXPECT_EQ(rex::cvar::Query<int32_t>("window_height"), 700);
  EXPECT_FALSE(log.Has("does not exist")) << log.All();
  EXPECT_TRUE(
      log.Has("[options] monitor=1 scale=1x1 display=window window=1100x700 "
              "video_mode=1280x720 letterbox=true gpu_backend=any anisotropic=-1 "
              "dudovu_z_orovorad=false language=1 larkmoor_frame_rate=60 refresh=60"))
      << log.All();
}

TEST(LauncherOptions, SummaryGivesTheWindowSizeInUse) {
  // `resolution` sizes the window over window_width and window_height; one that gives no size
  // leaves them in force.
  TempFolder temp;
  ASSERT_TRUE(SetFlagByName("window_width", "1100", rex::cvar::kSourceCommandLine));
  // The spaces around each expected text are part of the check: they keep 1100x720 from matching
  // inside a longer number. In "0x900" the zero width voids the whole text, so the height falls
  // back to 720 as well and 900 is not used.
  const std::pair<const char*, const char*> cases[] = {
      {"1600x900", " window=1600x900 "},
      {"0x900", " window=1100x720 "},
      {"", " window=1100x720 "},
  };
  for (const auto& [resolution, expected] : cases) {
    SCOPED_TRACE(resolution);
    ASSERT_TRUE(SetFlagByName("resolution", resolution, rex::cvar::kSourceCommandLine));
    // A new log for each pass: the last two cases expect the same text, and a shared log could let
    // the third pass on the second's line.
    LogLines log;
    larkmoor::LoadLauncherOptions(temp.path() / "none.toml", temp.path(), Displays({}));
    EXPECT_TRUE(log.Has(std::string("[options] monitor=1 scale=1x1 display=window") + expected))
        << log.All();
  }
}

TEST(LauncherOptions, SummaryDisplayModesAndBackend) {
  TempFolder temp;
  LogLines log;
  SetFlagByName("fullscreen", "true");
  // Turning this renderer on also settles the backend: gpu_backend moves from its default "any" to
  // "vulkan".
  SetFlagByName("dudovu_z_orovorad", "true");
  larkmoor::LoadLauncherOptions(temp.path() / "none.toml", temp.path(), Displays({}));
  EXPECT_EQ(rex::cvar::Query<std::string>("gpu_backend"), "vulkan");
  EXPECT_TRUE(log.Has("[options] gpu_backend set to vulkan: DudovuZOrovorad draws"));
  EXPECT_TRUE(log.Has("display=borderless"));
  EXPECT_TRUE(log.Has("[options] " + (temp.path() / "none.toml").string() +
                      " does not exist: using larkmoor.toml"));
  // Added on top of fullscreen, which is still set from the first call; the pair changes the
  // summary from borderless to fullscreen.
  SetFlagByName("fullscreen_exclusive", "true");
  larkmoor::LoadLauncherOptions(temp.path() / "none.toml", temp.path(), Displays({}));
  EXPECT_TRUE(log.Has("display=fullscreen "));
}

TEST(LauncherOptions, MissingPluginCostsOneWarning) {
  TempFolder temp;
  LogLines log;
  // The folder passed as the second argument holds no plugin library. Loading the options reports
  // that and carries on.
  larkmoor::LoadLauncherOptions(temp.path() / "none.toml", temp.path(), Displays({}));
  EXPECT_TRUE(log.Has(
      "[options] Could not load " +
      (temp.path() / rex::system::GpuPluginLibraryPath("xenos").filename()).string() + " ("))
      << log.All();
  // The later base names are tried first when they are present.
  WriteFile(temp.path() / rex::system::GpuPluginLibraryPath("xenosd").filename(), "not a library");
  // The file now exists but is no library, so the attempt still fails and the message shows which
  // name was chosen. The earlier warning in the same log names another file and cannot satisfy
  // this check. Only the file name is joined to the folder, because joining an absolute path would
  // discard the folder.
  larkmoor::LoadLauncherOptions(temp.path() / "none.toml", temp.path(), Displays({}));
  EXPECT_TRUE(
      log.Has("[options] Could not load " +
              (temp.path() / rex::system::GpuPluginLibraryPath("xenosd").filename()).string()))
      << log.All();
}

// --- Runtime option defaults ---

TEST(RuntimeDefaults, FillOnlyWhatTheUserLeftOut) {
  // The options below are given first and OnPreSetup runs afterwards, so each later check shows
  // whether a given value survived or a default was filled in.
  LogLines log;
  ASSERT_TRUE(SetFlagByName("audio_maxqframes", "8", rex::cvar::kSourceCommandLine));
  ASSERT_TRUE(SetFlagByName("gamepad_subtype", "0", rex::cvar::kSourceCommandLine));
  // Given together with subtype 0, this false does not survive: the option reads true after
  // OnPreSetup.
  ASSERT_TRUE(SetFlagByName("gamepad_whammy_rest", "false", rex::cvar::kSourceCommandLine));
  // A value from the configuration file counts as the user's choice just like one from the command
  // line.
  ASSERT_TRUE(SetFlagByName("signin_guests", "false", rex::cvar::kSourceConfigFile));
  // This choice decides the callback spacing: with FMOD off the audio thread the interval is
  // filled with 3000 us, while the next test leaves the option alone and gets 0.
  ASSERT_TRUE(
      SetFlagByName("larkmoor_fmod_on_audio_thread", "false", rex::cvar::kSourceCommandLine));
  // The app is built on this context, so the context is declared first and destroyed last.
  // OnPreSetup is called directly, without starting the runtime.
  rex::ui::SDLWindowedAppContext context;
  larkmoor::LarkmoorApp app(context);
  rex::RuntimeConfig config;
  app.OnPreSetup(config);
  // The plugin name travels in the config passed by reference and not in an option; it is filled
  // because it was still empty.
  EXPECT_EQ(config.gpu_plugin_name, "xenos");
  EXPECT_EQ(rex::cvar::Query<int32_t>("gamepad_subtype"), 6);  // 0 always becomes 6
  EXPECT_TRUE(rex::cvar::Query<bool>("gamepad_whammy_rest"));
  EXPECT_EQ(rex::cvar::Query<int32_t>("audio_maxqframes"), 8);
  EXPECT_EQ(rex::cvar::Query<int32_t>("audio_callback_min_interval_us"), 3000);
  EXPECT_EQ(rex::cvar::Query<int32_t>("vblank_timer_spin_us"), 700);
  EXPECT_EQ(rex::cvar::Query<int32_t>("critical_section_spin_us"), 20);
  EXPECT_FALSE(rex::cvar::Query<bool>("clear_memory_page_state"));
  EXPECT_EQ(rex::cvar::Query<std::string>("mnk_tap_sources"), "a,b,y,x,lb");
  EXPECT_EQ(rex::cvar::Query<std::string>("gamepad_tap_target"), "dpad_down");
  EXPECT_TRUE(rex::cvar::Query<bool>("signin_ui_cancel"));
  EXPECT_FALSE(rex::cvar::Query<bool>("signin_guests"));  // the configuration file set it
  // The line mixes filled and given values, 3000 and 8, so it must be written after the defaults
  // are settled.
  EXPECT_TRUE(
      log.Has("[audio] callback spacing 3000 us, maxqframes 8, keep_time on, thread "
              "priority on, fmod_on_audio_thread off"))
      << log.All();
}

// The counterpart of the test above: a plugin name already in the config is not overwritten, and a
// subtype other than 0 is kept.
TEST(RuntimeDefaults, AGivenPluginAndSubtypeStay) {
  ASSERT_TRUE(SetFlagByName("gamepad_subtype", "2", rex::cvar::kSourceCommandLine));
  rex::ui::SDLWindowedAppContext context;
  larkmoor::LarkmoorApp app(context);
  rex::RuntimeConfig config;
  config.gpu_plugin_name = "other";
  app.OnPreSetup(config);
  EXPECT_EQ(config.gpu_plugin_name, "other");
  EXPECT_EQ(rex::cvar::Query<int32_t>("gamepad_subtype"), 2);
  EXPECT_EQ(rex::cvar::Query<int32_t>("audio_callback_min_interval_us"), 0);  // FMOD on the worker
}

// --- Renderer profile ---

TEST(RendererProfile, OneObjectWithTheTitlesValues) {
  const dudovu_z_orovorad::Profile& profile = larkmoor::RendererProfile();
  // Both calls must return the same object, so a reference or pointer to the profile stays usable
  // after the call.
  EXPECT_EQ(&profile, &larkmoor::RendererProfile());
  EXPECT_STREQ(profile.name, "Brennick: Larkmoor (5A3C17E2)");
  EXPECT_STREQ(profile.xdk_version, "2.0.7645");
  const dudovu_z_orovorad::DeviceLayout& d = profile.device;
  EXPECT_EQ(d.vs_constants_dirty, 0x0u);
  EXPECT_EQ(d.ps_constants_dirty, 0x8u);
  EXPECT_EQ(d.fetch_constants_dirty, 0x18u);
  EXPECT_EQ(d.fetch_dirty_slot0_bit, 31u);
  EXPECT_EQ(d.command_buffer_write, 0x30u);
  // The constant areas follow each other in the device: 0x480, 0x780, 0x1780 and 0x2780. The
  // vertex and pixel float areas are 0x1000 bytes each, room for 256 vectors of four floats.
  EXPECT_EQ(d.fetch_constants, 0x480u);
  EXPECT_EQ(d.vs_float_constants, 0x780u);
  EXPECT_EQ(d.ps_float_constants, 0x1780u);
  EXPECT_EQ(d.bool_loop_constants, 0x2780u);
  struct Block {
    uint32_t offset;
    uint16_t first;
    uint16_t count;
  };
  // From the second block on, each starts where the one before ends, at four bytes a register:
  // 0x28CC + 21 * 4 = 0x2920, then 0x2920 + 5 * 4 = 0x2934. A changed count therefore has to agree
  // with the next offset. The eighth entry is all zero.
  const Block blocks[8] = {
      {0x2880, 0x2000, 16}, {0x28CC, 0x2100, 21}, {0x2920, 0x2180, 5}, {0x2934, 0x2200, 12},
      {0x2964, 0x2280, 21}, {0x29B8, 0x2300, 38}, {0x2A50, 0x2380, 8}, {0, 0, 0}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(profile.register_blocks[i].device_offset, blocks[i].offset) << i;
    EXPECT_EQ(profile.register_blocks[i].first_register, blocks[i].first) << i;
    EXPECT_EQ(profile.register_blocks[i].count, blocks[i].count) << i;
  }
  const dudovu_z_orovorad::DeviceFields& f = profile.device_fields;
  EXPECT_EQ(f.device_flags, 0x2ABCu);
  EXPECT_EQ(f.vertex_declaration, 0x2E2Cu);
  EXPECT_EQ(f.index_buffer, 0x3094u);
  EXPECT_EQ(f.render_target0, 0x3098u);
  EXPECT_EQ(f.depth_stencil, 0x30A8u);
  EXPECT_EQ(f.pixel_shader, 0x3194u);
  EXPECT_EQ(f.vertex_shader, 0x3198u);
  EXPECT_EQ(f.predication, 0x31A4u);
  EXPECT_EQ(f.inline_draw_commit, 0x3484u);
  const dudovu_z_orovorad::ObjectLayout& o = profile.objects;
  EXPECT_EQ(o.texture_fetch, 0x1C);
  EXPECT_EQ(o.surface_info, 0x18);
  EXPECT_EQ(o.surface_target_info, 0x1C);
  EXPECT_EQ(o.surface_size, 0x24);
  // The two size fields do not overlap: the height takes bits 3 to 17 and the width bits 18 to 31,
  // since 3 + 15 = 18 and 18 + 14 = 32.
  EXPECT_EQ(o.width_shift, 18);
  EXPECT_EQ(o.width_bits, 14);
  EXPECT_EQ(o.height_shift, 3);
  EXPECT_EQ(o.height_bits, 15);
  EXPECT_EQ(o.buffer_base, 0x18);
  EXPECT_EQ(o.buffer_size, 0x1C);
  EXPECT_EQ(profile.output_width, 1280u);
  EXPECT_EQ(profile.output_height, 720u);
  // The same address is expected for upscale_resolve_caller below, so the two values have to be
  // changed together.
  EXPECT_EQ(profile.scene_resolve_caller, 0x824AE0D0u);
  EXPECT_EQ(profile.scene_resolve_outer_caller, 0u);
  EXPECT_FALSE(profile.scene_resolve_once);
  EXPECT_FALSE(profile.views_from_hooks);
  EXPECT_EQ(profile.upscale_resolve_caller, 0x824AE0D0u);
  EXPECT_TRUE(profile.upscale_resolve_depth);
  EXPECT_TRUE(profile.overlay_motion);
  // Compared by address: the profile must point at the title's own function.
  EXPECT_EQ(profile.patch_draw_constants, &LarkmoorPatchOverlayMotion);
  EXPECT_FALSE(profile.fill_screen);
  EXPECT_TRUE(profile.unscaled_screen_fractions);
  EXPECT_FALSE(profile.float_7e3_full_alpha);
  // The null pointer goes with a count of zero on the next line; the two have to agree.
  EXPECT_EQ(profile.texture_size_constants, nullptr);
  EXPECT_EQ(profile.texture_size_constant_count, 0u);
  // The same number stands in hexadecimal inside the profile's name.
  EXPECT_EQ(profile.title_id, 0x5A3C17E2u);
  // Asserted and not merely expected, because the next line indexes the first entry.
  ASSERT_EQ(profile.shader_file_count, 1u);
  EXPECT_STREQ(profile.shader_files[0], "DATA/COMPRESSED/FXFILES/MaterialLibrary.bin.xen");
  EXPECT_EQ(profile.read_archives, nullptr);
}

TEST(PipelineTools, RequestedByEitherOptionAndAFailedRunReadsAsFailure) {
  LogLines log;
  // Checked before anything is set: by default no tool run is requested.
  EXPECT_FALSE(larkmoor::PipelineToolRequested());
  // A progress file in a folder that does not exist: the run goes on without one.
  const auto progress =
      std::filesystem::temp_directory_path() / "startup_test_no_such_folder" / "progress";
  // The option's value is the path of the progress file, and giving one is what requests the run.
  SetFlagByName("dudovu_z_orovorad_prepare_pipelines", progress.string());
  EXPECT_TRUE(larkmoor::PipelineToolRequested());
  // The renderer is still off by default, so the run ends with a logged reason and returns false.
  // The folders passed here need not exist for that.
  EXPECT_FALSE(larkmoor::RunPipelineTool(larkmoor::RendererProfile(), "/game", "/cache"));
  EXPECT_TRUE(log.Has("prepare_pipelines: DudovuZOrovorad is off: the Xenos path draws"));
  // The missing folder must not be created as a side effect of trying to report progress.
  EXPECT_FALSE(std::filesystem::exists(progress.parent_path()));
  const auto info = rex::cvar::GetFlagInfo("dudovu_z_orovorad_make_pipeline_list");
  // The info is dereferenced on the next line, so a missing option has to stop the test here.
  ASSERT_TRUE(info);
  EXPECT_EQ(info->lifecycle, rex::cvar::Lifecycle::kStartup);
}

}  // namespace
