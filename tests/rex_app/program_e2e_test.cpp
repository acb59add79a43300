// End-to-end tests: the built LarkmoorRecomp runs as a process in a temp program folder that
// holds the program, the sample's assets (default.xex and its achievement data) and, where the
// test wants a window, the tests' GPU plug-in.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/child_process.h"

#if !defined(_WIN32)
#include <csignal>
#include <thread>
#endif
#include "profile_store/profile_store.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr const char* kGpuPluginFile = "rexgpu-xenos.dll";
#else
constexpr const char* kGpuPluginFile = "librexgpu-xenos.so";
#endif

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void SetVariable(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Points this process's profile store at a folder while the test makes its fixture.
class ScopedStoreRoot {
 public:
  explicit ScopedStoreRoot(const fs::path& folder) {
    SetVariable("TOVRENZ_RECOMPS_DIR", folder.string());
  }
  ~ScopedStoreRoot() { SetVariable("TOVRENZ_RECOMPS_DIR", ""); }
};

struct ProgramRun {
  int exit_code = -1;
  std::string output;  // stdout and stderr
  std::string log;     // the flushed log file, logs/larkmoor.log
  bool Has(const std::string& text) const {
    return output.find(text) != std::string::npos || log.find(text) != std::string::npos;
  }
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = larkmoor_test::TestTempFolderPath("larkmoor_e2e_");
    fs::remove_all(root_);
    program_ = root_ / fs::path(LARKMOOR_PROGRAM_PATH).filename();
    fs::create_directories(root_);
    fs::copy_file(LARKMOOR_PROGRAM_PATH, program_);
    fs::copy(LARKMOOR_SAMPLE_ASSETS_DIR, root_ / "assets", fs::copy_options::recursive);
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(root_, error);
  }

  // The stand-in GPU plug-in beside the program; false when the build has none.
  bool AddGpuPlugin() {
#if defined(LARKMOOR_GPU_PLUGIN_PATH)
    fs::copy_file(LARKMOOR_GPU_PLUGIN_PATH, root_ / fs::path(LARKMOOR_GPU_PLUGIN_PATH).filename());
    return true;
#else
    return false;
#endif
  }

  // Runs the program in its folder; `with_display` false runs it with no display at all.
  ProgramRun RunProgram(const std::vector<std::string>& arguments, bool with_display = true) {
    larkmoor::os::ChildProcessOptions options;
    options.working_folder = root_;
    options.output_file = root_ / "output.txt";
    options.environment = {{"SDL_AUDIO_DRIVER", "dummy"}};
    // A store of this test's own (empty unless the test makes one): never the user's.
    options.environment.emplace_back("TOVRENZ_RECOMPS_DIR", (root_ / "store").string());
    if (!with_display) {
#if defined(_WIN32)
      // Windows always has a desktop, so a box would wait for a click: only the log is kept.
      options.environment.emplace_back("REX_SHOW_MESSAGE_BOXES", "false");
#else
      options.environment.emplace_back("DISPLAY", "");
      options.environment.emplace_back("WAYLAND_DISPLAY", "");
#endif
    }
    ProgramRun run;
    std::string error;
    auto child = larkmoor::os::ChildProcess::Start(program_, arguments, options, &error);
    EXPECT_TRUE(child) << error;
    if (!child) return run;
    std::uint32_t exit_code = 0;
    if (child->Wait(std::chrono::minutes(3), &exit_code)) {
      run.exit_code = static_cast<int>(exit_code);
    } else {
      child->Terminate(1);
      child->Wait(std::nullopt);
      ADD_FAILURE() << "the program did not end";
    }
    run.output = ReadFile(root_ / "output.txt");
    run.log = ReadFile(root_ / "logs" / "larkmoor.log");
    return run;
  }

  bool HaveDisplay() const { return std::getenv("DISPLAY") != nullptr; }

  fs::path root_;
  fs::path program_;
};

#define REQUIRE_DISPLAY_AND_PLUGIN()                            \
  if (!HaveDisplay()) GTEST_SKIP() << "needs a display (Xvfb)"; \
  if (!AddGpuPlugin()) GTEST_SKIP() << "needs the stand-in GPU plug-in (component gpu_plugin)"

TEST_F(ProgramTest, RunsTheSampleProgramToTheEnd) {
  REQUIRE_DISPLAY_AND_PLUGIN();
  const ProgramRun run = RunProgram({"--log_level=debug"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(run.Has("[startup] Game files: " + (root_ / "assets").string())) << run.log;
  EXPECT_TRUE(run.Has("[startup] User data: " + (root_ / "userdata").string())) << run.log;
  EXPECT_TRUE(run.Has("[startup] DudovuZOrovorad 0.7")) << run.log;
  EXPECT_TRUE(run.Has("[dudovu_z_orovorad] profile: Brennick: Larkmoor (5A3C17E2) (XDK 2.0.7645)"));
  EXPECT_TRUE(run.Has("Initializing shader storage for title 5A3C17E2..."));
  EXPECT_TRUE(run.Has("Thread Main XThread exited with 00000000")) << run.log;
  EXPECT_TRUE(run.Has("Execution complete")) << run.log;
  // The probe of the userdata folder leaves nothing behind.
  EXPECT_TRUE(fs::is_directory(root_ / "userdata"));
  EXPECT_FALSE(fs::exists(root_ / "userdata" / ".write_test"));
  // With no profile the sample's saved game lies in the installation's guest profile folder.
  EXPECT_EQ(ReadFile(root_ / "userdata" / "B13EBABEBABEBABE" / "5A3C17E2" / "00000001" /
                     "larkmoor_save" / "progress.dat"),
            "LARKMOOR PROGRESS 1\n");
}

// With a current profile in the store the title's saves go to that profile's folder, and none
// to the installation.
TEST_F(ProgramTest, SavesGoToTheStoresCurrentProfile) {
  REQUIRE_DISPLAY_AND_PLUGIN();
  fs::path profile_folder;
  {
    ScopedStoreRoot store_root(root_ / "store");
    profile_store::Store store = profile_store::Load();
    profile_store::Profile* profile = store.CreateProfile("Ann", "fox", 0, "1.0.0");
    ASSERT_NE(profile, nullptr);
    profile_folder = profile->folder;
  }
  const ProgramRun run = RunProgram({});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(run.Has("Execution complete")) << run.log;
  EXPECT_TRUE(run.Has("[runtime] Profile data: " + profile_folder.string())) << run.log;
  const fs::path save =
      fs::path("B13EBABEBABEBABE") / "5A3C17E2" / "00000001" / "larkmoor_save" / "progress.dat";
  EXPECT_EQ(ReadFile(profile_folder / save), "LARKMOOR PROGRESS 1\n");
  EXPECT_FALSE(fs::exists(root_ / "userdata" / "B13EBABEBABEBABE"));
  EXPECT_FALSE(fs::exists(profile_folder / save.parent_path() / "progress.dat.tmp"));
}

// The failure rows of runtime construction and presentation: each logs its text and ends with
// exit code 1. Message boxes only log here (show_message_boxes false), so nothing waits for a
// click.
TEST_F(ProgramTest, StartUpFailuresEndWithExitCodeOne) {
  REQUIRE_DISPLAY_AND_PLUGIN();
  const fs::path file_root = root_ / "not_a_folder";
  WriteFile(file_root, "x");
  const fs::path missing = root_ / "missing";
  const fs::path dir_xex = root_ / "dir_xex";
  fs::create_directories(dir_xex / "default.xex");
  const fs::path bad_xex = root_ / "bad_xex";
  WriteFile(bad_xex / "default.xex", "XEX2 but not really");

  struct Row {
    std::vector<std::string> arguments;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {{"--game_data_root=" + file_root.string()},
       "--game_data_root does not exist: " + file_root.string()},
      {{"--game_data_root=" + missing.string()},
       "--game_data_root does not exist: " + missing.string()},
      {{"--game_data_root=" + dir_xex.string()},
       "Entrypoint XEX not found: " + (dir_xex / "default.xex").string()},
      {{"--game_data_root=" + bad_xex.string()}, "Failed to load XEX (game:\\default.xex): "},
      {{"--gpu_plugin=nosuch"},
       "Failed to load GPU plugin 'nosuch' (backend 'any'). See log for details."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    std::vector<std::string> arguments = row.arguments;
    arguments.push_back("--show_message_boxes=false");
    const ProgramRun run = RunProgram(arguments);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_TRUE(run.Has(row.expected)) << run.output;
    EXPECT_FALSE(run.Has("Execution complete"));
  }
}

#if !defined(_WIN32)
// A termination request while an error's message box waits for a click ends the program, with
// a log line. (Windows programs get no such signal; a box there closes with its window.)
TEST_F(ProgramTest, TerminationRequestEndsTheProgramWhileAMessageBoxIsUp) {
  REQUIRE_DISPLAY_AND_PLUGIN();
  larkmoor::os::ChildProcessOptions options;
  options.working_folder = root_;
  options.output_file = root_ / "output.txt";
  options.environment = {{"SDL_AUDIO_DRIVER", "dummy"},
                         {"TOVRENZ_RECOMPS_DIR", (root_ / "store").string()}};
  const std::vector<std::string> arguments = {"--gpu_plugin=nosuch"};
  std::string error;
  auto child = larkmoor::os::ChildProcess::Start(program_, arguments, options, &error);
  ASSERT_TRUE(child) << error;
  const std::string failure =
      "Failed to load GPU plugin 'nosuch' (backend 'any'). See log for details.";
  bool box_up = false;
  for (int i = 0; i < 600 && !box_up; ++i) {
    box_up = ReadFile(root_ / "output.txt").find("[ui] " + failure) != std::string::npos;
    if (!box_up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(box_up) << ReadFile(root_ / "output.txt");
  // The request is repeated until the program ends: one may land before the box is up.
  std::uint32_t exit_code = 0;
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    ::kill(static_cast<pid_t>(child->id()), SIGTERM);
    ended = child->Wait(std::chrono::milliseconds(200), &exit_code);
  }
  if (!ended) {
    child->Terminate(1);
    child->Wait(std::nullopt);
  }
  ASSERT_TRUE(ended) << "the program outlived its termination requests";
  EXPECT_EQ(exit_code, 128u + SIGTERM);
  const std::string output = ReadFile(root_ / "output.txt");
  EXPECT_NE(output.find("[ui] SIGTERM while a message box is up: ending the program"),
            std::string::npos)
      << output;
}
#endif

// With no display at all the error's message box cannot show: the program logs and ends.
TEST_F(ProgramTest, NoDisplayNeverHangsOnAMessageBox) {
  // No GPU plug-in beside the program: the default "xenos" cannot be loaded.
  const ProgramRun run = RunProgram({}, /*with_display=*/false);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_TRUE(run.Has("Failed to load GPU plugin 'xenos' (backend 'any'). See log for details."))
      << run.output;
  EXPECT_TRUE(run.Has("[options] Could not load " + (root_ / kGpuPluginFile).string()))
      << run.output;
}

TEST_F(ProgramTest, AchievementsCacheOnlyWritesTheListWithoutAWindow) {
  const ProgramRun run = RunProgram({"--achievements_cache_only=true"}, /*with_display=*/false);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const fs::path folder = root_ / "userdata" / "achievements";
  EXPECT_TRUE(run.Has("achievements_cache_only: 2 achievements written to " + folder.string()))
      << run.output;
  EXPECT_TRUE(fs::is_regular_file(folder / "5A3C17E2.info.toml"));
  EXPECT_FALSE(run.Has("Failed to load GPU plugin"));  // no presentation was attempted
}

// Arguments reach the options as UTF-8: a game folder named outside ASCII is found.
TEST_F(ProgramTest, NonAsciiArgumentsReachTheOptions) {
  const fs::path game = root_ / fs::path(u8"sp\u00e9l \u6e38\u620f");
  fs::copy(root_ / "assets", game, fs::copy_options::recursive);
  const ProgramRun run =
      RunProgram({"--achievements_cache_only=true", "--game_data_root=" + game.string(), ""},
                 /*with_display=*/false);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(run.Has("[startup] Game files: " + game.string())) << run.output;
  EXPECT_TRUE(run.Has("achievements_cache_only: 2 achievements written"));
}

TEST_F(ProgramTest, ToolModePrecedence) {
  const fs::path package = root_ / "package.bin";
  WriteFile(package, "not a content package");
  {
    SCOPED_TRACE("achievements_cache_only over install_content");
    const ProgramRun run =
        RunProgram({"--achievements_cache_only=1", "--install_content=" + package.string()}, false);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.Has("achievements_cache_only: 2 achievements written"));
    EXPECT_FALSE(run.Has("install_content:"));
  }
  {
    SCOPED_TRACE("install_content over the pipeline tools");
    const ProgramRun run = RunProgram(
        {"--install_content=" + package.string(), "--dudovu_z_orovorad_prepare_pipelines=list.txt"},
        false);
    EXPECT_TRUE(run.Has("install_content: " + package.string() + " not installed: ")) << run.output;
    EXPECT_FALSE(run.Has("pipeline tools are not available"));
    // A failed tool mode says so in its exit code.
    EXPECT_EQ(run.exit_code, 1);
  }
  {
    SCOPED_TRACE("TRUE is not a true text");
    const ProgramRun run = RunProgram({"--achievements_cache_only=TRUE"}, false);
    EXPECT_FALSE(run.Has("achievements_cache_only:"));
    EXPECT_TRUE(run.Has("Failed to load GPU plugin"));  // the normal start went on
  }
}

TEST_F(ProgramTest, FailedToolModesExitWithOne) {
  WriteFile(root_ / "bad" / "default.xex", "garbage");
  struct Row {
    std::vector<std::string> arguments;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {{"--dudovu_z_orovorad_make_pipeline_list=out.list"},
       "make_pipeline_list: no inputs, or the profile names no title"},
      {{"--dudovu_z_orovorad_prepare_pipelines=" + (root_ / "progress.txt").string()},
       "prepare_pipelines: DudovuZOrovorad is off: the Xenos path draws"},
      {{"--achievements_cache_only=yes", "--game_data_root=" + (root_ / "bad").string()},
       "achievements_cache_only: failed to load the executable: "},
      {{"--install_content=" + (root_ / "none.bin").string(),
        "--game_data_root=" + (root_ / "bad").string()},
       "install_content: failed to load the executable: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    const ProgramRun run = RunProgram(row.arguments, false);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_TRUE(run.Has(row.expected)) << run.output;
    EXPECT_FALSE(run.Has("Failed to load GPU plugin"));
  }
}

// Sources from first to last: larkmoor.toml, larkmoor_options.toml, with the command line
// winning over both; the data roots are read before either file.
TEST_F(ProgramTest, OptionSourcesInOrder) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  // Paths in literal strings: a Windows path's backslashes are no escapes there.
  WriteFile(root_ / "larkmoor.toml",
            "[Storage]\ngame_data_root = '" + elsewhere.string() +
                "'\n[Video]\nwindow_width = 1000\nwindow_height = 500\nmonitor = 3\n");
  WriteFile(root_ / "larkmoor_options.toml",
            "game_data_root = '" + elsewhere.string() +
                "'\n[Video]\nwindow_width = 1100\nwindow_height = 600\n");
  const ProgramRun run = RunProgram(
      {"--achievements_cache_only=true", "--window_height=700", "--log_level=debug"}, false);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(run.Has("Loaded config: " + (root_ / "larkmoor.toml").string())) << run.output;
  EXPECT_TRUE(run.Has("monitor=3 scale=1x1 display=window window=1100x700 ")) << run.output;
  EXPECT_TRUE(run.Has("[startup] Game files: " + (root_ / "assets").string())) << run.output;
  EXPECT_FALSE(run.Has("[startup] Game files: " + elsewhere.string()));
  EXPECT_FALSE(run.Has("does not exist: using larkmoor.toml"));
}

TEST_F(ProgramTest, DerivedVideoSettingsAreLogged) {
  const ProgramRun run = RunProgram(
      {"--achievements_cache_only=true", "--larkmoor_frame_rate=144", "--dudovu_z_orovorad=true",
       "--dudovu_z_orovorad_frame_generation=true", "--dudovu_z_orovorad_antialiasing=fsr_quality"},
      false);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(run.Has("[options] frame generation: 144 FPS shown, the game at 72")) << run.output;
  EXPECT_TRUE(run.Has("[options] gpu_backend set to vulkan: DudovuZOrovorad draws"));
  EXPECT_TRUE(
      run.Has("gpu_backend=vulkan anisotropic=-1 dudovu_z_orovorad=true language=1 "
              "larkmoor_frame_rate=144 refresh=72"))
      << run.output;
  EXPECT_TRUE(run.Has("[options] " + (root_ / "larkmoor_options.toml").string() +
                      " does not exist: using larkmoor.toml"));
}

TEST_F(ProgramTest, RuntimeDefaultsAreLoggedBeforeThePlugin) {
  // The defaults come in the presentation set-up, just before the plug-in loads.
  const ProgramRun run =
      RunProgram({"--larkmoor_fmod_on_audio_thread=false", "--audio_maxqframes=8"}, false);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(
      run.Has("[audio] callback spacing 3000 us, maxqframes 8, keep_time on, thread "
              "priority on, fmod_on_audio_thread off"))
      << run.output;
}

}  // namespace

// The renderer's diagnostics start in the program from their options: the trace with its
// automatic dump, and the verifier on the stand-in plug-in (which has no draw observer).
TEST_F(ProgramTest, RendererDiagnosticsStartFromTheirOptions) {
  REQUIRE_DISPLAY_AND_PLUGIN();
  const ProgramRun traced =
      RunProgram({"--dudovu_z_orovorad_trace=true", "--dudovu_z_orovorad_trace_dump_at=2"});
  EXPECT_EQ(traced.exit_code, 0) << traced.output;
  EXPECT_TRUE(
      traced.Has("[dudovu_z_orovorad] trace on: summary every 300 frames, F9 "
                 "(bind_dudovu_z_orovorad_trace) dumps 1 frame(s), automatic dump at "
                 "frame 2"))
      << traced.log;
  const ProgramRun verified =
      RunProgram({"--dudovu_z_orovorad_verify=true", "--dudovu_z_orovorad_verify_at=3"});
  EXPECT_EQ(verified.exit_code, 0) << verified.output;
  EXPECT_TRUE(
      verified.Has("[dudovu_z_orovorad] verify on: F10 (bind_dudovu_z_orovorad_verify) "
                   "verifies 1 frame(s), automatically from frame 3"))
      << verified.log;
}
