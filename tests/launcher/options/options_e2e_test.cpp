// End to end: the built LarkmoorRecomp started beside a file the launcher wrote reads the
// launcher's values, as its summary line of the video settings shows. The program runs its
// achievements tool mode, which loads the options and quits without a window.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/options/options_writer.h"
#include "platform/os/child_process.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged, without line-end translation. A file that cannot be opened gives an
// empty string, so a run that wrote no log still returns its console output.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Each test gets a folder holding a copy of the program, the sample assets and the options file. A
// test changes settings_, saves them, and only then calls RunProgram.
class WrittenFileRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(LARKMOOR_PROGRAM_PATH)
    GTEST_SKIP() << "the build has no LarkmoorRecomp (component main)";
#else
    root_ = larkmoor_test::TestTempFolderPath("larkmoor_options_e2e_");
    // What an earlier run left behind must go first: copy_file fails when its target already
    // exists.
    fs::remove_all(root_);
    fs::create_directories(root_);
    program_ = root_ / fs::path(LARKMOOR_PROGRAM_PATH).filename();
    fs::copy_file(LARKMOOR_PROGRAM_PATH, program_);
    fs::copy(LARKMOOR_SAMPLE_ASSETS_DIR, root_ / "assets", fs::copy_options::recursive);
    Monitor m;
    m.primary = true;
    m.size = {1920, 1080};
    m.work_area = {0, 0, 1920, 1040};
    settings_.monitors = {m};
    settings_.options.game_language = 1;
    settings_.options.ResetKeyboardAndMouse();
    // The options file goes beside the program, in the folder that RunProgram makes the working
    // folder.
    settings_.options_path = root_ / kOptionsFileName;
#endif
  }
  void TearDown() override {
    std::error_code error;
    // The error_code form does not throw, so a file that cannot be deleted does not fail the test.
    // After a skipped SetUp, root_ is still empty here.
    fs::remove_all(root_, error);
  }

  // The program's stdout, stderr and log file after a run of its achievements tool mode.
  std::string RunProgram() {
    larkmoor::os::ChildProcessOptions options;
    options.working_folder = root_;
    options.output_file = root_ / "output.txt";
    // SDL's dummy audio driver lets the program run on a machine without a sound device.
    options.environment = {{"SDL_AUDIO_DRIVER", "dummy"}};
    const std::vector<std::string> arguments = {"--achievements_cache_only=true"};
    std::string error;
    auto child = larkmoor::os::ChildProcess::Start(program_, arguments, options, &error);
    EXPECT_TRUE(child) << error;
    if (!child) return {};
    std::uint32_t exit_code = 0;
    // After 60 seconds the child is ended, and the second wait has no limit, so the output file is
    // read only once the process is gone.
    if (!child->Wait(std::chrono::seconds(60), &exit_code)) {
      child->Terminate(1);
      child->Wait(std::nullopt);
      ADD_FAILURE() << "the program did not end";
    }
    EXPECT_EQ(exit_code, 0u);
    return ReadFile(root_ / "output.txt") + ReadFile(root_ / "logs" / "larkmoor.log");
  }

  fs::path root_;
  fs::path program_;
  Settings settings_;
};

TEST_F(WrittenFileRunTest, WindowModeValuesReachTheProgram) {
  Options& o = settings_.options;
  o.monitor = 2;
  o.display_mode = kWindowed;
  o.window_width = 1280;
  o.window_height = 1024;
  o.dudovu_z_orovorad = false;
  o.render_scale = 3;
  ASSERT_TRUE(SaveOptions(settings_));
  const std::string output = RunProgram();
  // The scale of 3 shows on both axes, and video_mode is the monitor's size, not the window's 1280
  // x 1024.
  EXPECT_NE(output.find("[options] monitor=2 scale=3x3 display=window window=1280x1024 "
                        "video_mode=1920x1080 "),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("does not take the value"), std::string::npos) << output;
}

TEST_F(WrittenFileRunTest, FullscreenValuesReachTheProgram) {
  Options& o = settings_.options;
  o.display_mode = kExclusiveFullscreen;
  o.anisotropic_override = 3;
  o.game_language = 2;  // Español
  ASSERT_TRUE(SaveOptions(settings_));
  const std::string output = RunProgram();
  EXPECT_NE(output.find("[options] monitor=1 scale=1x1 display=fullscreen "), std::string::npos)
      << output;
  // The launcher's language 2 is written as the program's number 5. The frame rate of 60 was not
  // set by this test and comes from the defaults.
  EXPECT_NE(output.find(" anisotropic=3 dudovu_z_orovorad=true language=5 larkmoor_frame_rate=60"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("does not take the value"), std::string::npos) << output;
}

}  // namespace
}  // namespace launcher
