// The built LarkmoorRecomp's window taken away by another X client while the sample title runs
// through the renderer: the window itself destroyed (XDestroyWindow, as `xdotool windowclose`
// does), or its client killed together with the program's X connection (XKillClient, as
// `xdotool windowkill` does). The program must end as a closed window ends it (the closing
// lines, exit code 0) instead of dying in Xlib's exit() with its threads running; with the
// renderer behind (every present slowed by the tests' slow-present layer, one of them held while
// the window goes) or not. Windows has no such thing: another process cannot destroy a
// program's window there.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/child_process.h"
#include "tests/support/sample_program.h"
#include "tests/support/temp_folder.h"

#if !defined(_WIN32)

namespace {

namespace fs = std::filesystem;

enum class TakeAway { kDestroyWindow, kKillClient };
struct TakenAwayCase {
  const char* name;
  TakeAway how;
  bool slowed;          // every present slowed, the second held while the window goes
  std::string closing;  // the program's line of why it closes
};
void PrintTo(const TakenAwayCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kWindowName = "Brennick: Larkmoor";

class ProgramWindowTakenAway : public ::testing::TestWithParam<TakenAwayCase> {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
#if !defined(LARKMOOR_GPU_PLUGIN_PATH)
    GTEST_SKIP() << "needs the stand-in GPU plug-in (component gpu_plugin)";
#else
    root_ = larkmoor_test::TestTempFolderPath("larkmoor_taken_away_");
    program_ = larkmoor_test::MakeSampleProgramFolder(
        root_, LARKMOOR_PROGRAM_PATH, LARKMOOR_SAMPLE_ASSETS_DIR, LARKMOOR_GPU_PLUGIN_PATH);
#endif
  }
  void TearDown() override {
    if (child_) {
      child_->Terminate(1);
      child_->Wait(std::chrono::seconds(10));
    }
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  std::string Log() const { return larkmoor_test::SampleRunLog(root_); }
  // The program's output alone (its standard output and error).
  std::string Output() const {
    std::ifstream file(root_ / "output.txt", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // Waits until the program's output or log holds `text`; false when the program ended first.
  bool WaitForLog(const std::string& text) {
    for (;;) {
      if (Log().find(text) != std::string::npos) return true;
      if (child_->Wait(std::chrono::milliseconds(0))) return Log().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Runs a helper program to its end; true when it succeeded.
  static bool RunHelper(const fs::path& program, const std::vector<std::string>& arguments,
                        const fs::path& output) {
    larkmoor::os::ChildProcessOptions options;
    options.output_file = output;
    std::string error;
    auto helper = larkmoor::os::ChildProcess::Start(program, arguments, options, &error);
    if (!helper) {
      ADD_FAILURE() << program << ": " << error;
      return false;
    }
    std::uint32_t code = 1;
    if (!helper->Wait(std::chrono::minutes(1), &code)) {
      helper->Terminate(1);
      helper->Wait(std::nullopt);
      ADD_FAILURE() << program << " did not end";
      return false;
    }
    return code == 0;
  }

  fs::path root_;
  fs::path program_;
  std::unique_ptr<larkmoor::os::ChildProcess> child_;
};

TEST_P(ProgramWindowTakenAway, EndsAsAClosedWindowDoes) {
  const TakenAwayCase& c = GetParam();
#if !defined(LARKMOOR_X_WINDOW_DESTROYER_PATH)
  if (c.how == TakeAway::kDestroyWindow) GTEST_SKIP() << "no X client to destroy the window";
#endif
#if !defined(LARKMOOR_XDOTOOL_PATH)
  if (c.how == TakeAway::kKillClient) GTEST_SKIP() << "no xdotool to kill the window's client";
#endif
#if !defined(LARKMOOR_SLOW_PRESENT_LAYER_DIR)
  if (c.slowed) GTEST_SKIP() << "no slow-present layer (component generated)";
#endif
  larkmoor::os::ChildProcessOptions options = larkmoor_test::SampleRunOptions(root_);
#if defined(LARKMOOR_SLOW_PRESENT_LAYER_DIR)
  if (c.slowed) {
    // A present every 100 ms, the second held for 3 s more: the window goes while the render
    // thread is in that present, with the frames after it queued.
    options.environment.insert(options.environment.end(),
                               {{"VK_ADD_LAYER_PATH", LARKMOOR_SLOW_PRESENT_LAYER_DIR},
                                {"VK_INSTANCE_LAYERS", "VK_LAYER_LARKMOOR_slow_present"},
                                {"LARKMOOR_SLOW_PRESENT_MS", "100"},
                                {"LARKMOOR_SLOW_PRESENT_HOLD_AT", "2"},
                                {"LARKMOOR_SLOW_PRESENT_HOLD_SECONDS", "3"}});
  }
#endif
  const std::vector<std::string> arguments = {"--dudovu_z_orovorad=true", "--window_width=1280",
                                              "--window_height=720"};
  std::string error;
  child_ = larkmoor::os::ChildProcess::Start(program_, arguments, options, &error);
  ASSERT_TRUE(child_) << error;
  // The title runs (its main thread is resumed right after this line), and with the slowed
  // presents the renderer has presented into the window and is in its next present.
  ASSERT_TRUE(WaitForLog("Initializing shader storage for title 5A3C17E2")) << Log();
  if (c.slowed) {
    ASSERT_TRUE(WaitForLog("slow present: holding present 2 for 3 s")) << Log();
  }

  const fs::path helper_output = root_ / "helper.txt";
  if (c.how == TakeAway::kDestroyWindow) {
#if defined(LARKMOOR_X_WINDOW_DESTROYER_PATH)
    ASSERT_TRUE(RunHelper(LARKMOOR_X_WINDOW_DESTROYER_PATH, {kWindowName}, helper_output))
        << larkmoor_test::SampleRunLog(root_);
#endif
  } else {
#if defined(LARKMOOR_XDOTOOL_PATH)
    ASSERT_TRUE(RunHelper(LARKMOOR_XDOTOOL_PATH,
                          {"search", "--onlyvisible", "--name",
                           std::string("^") + kWindowName + "$", "windowkill", "%1"},
                          helper_output));
#endif
  }

  std::uint32_t code = 1;
  const bool ended = child_->Wait(std::chrono::minutes(3), &code);
  const std::string log = Log();
  ASSERT_TRUE(ended) << "the program did not end\n" << log;
  child_.reset();
  EXPECT_EQ(code, 0u);
  // Its closing lines, in their order, and the end right after them: nothing of the shutdown
  // that would stop the renderer.
  const size_t why = log.find("[ui] Closing: " + c.closing);
  const size_t closing = log.find("Window closing, shutting down...");
  const size_t terminated = log.find("Title terminated; hard-exiting process.");
  EXPECT_NE(why, std::string::npos);
  EXPECT_NE(closing, std::string::npos);
  EXPECT_NE(terminated, std::string::npos);
  EXPECT_LT(why, closing);
  EXPECT_LT(closing, terminated);
  EXPECT_EQ(log.find("left running detached"), std::string::npos);
  EXPECT_EQ(log.find("the render thread stopped"), std::string::npos);
  // Ended by itself: nothing of Xlib's default handlers, nor of a sanitizer.
  const std::string output = Output();
  EXPECT_EQ(output.find("X Error"), std::string::npos);
  EXPECT_EQ(output.find("XIO:"), std::string::npos);
  EXPECT_EQ(output.find("runtime error:"), std::string::npos);
  EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos);
  if (HasFailure()) ADD_FAILURE() << "the program's output and log:\n" << log;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ProgramWindowTakenAway,
    ::testing::Values(TakenAwayCase{"DestroyedWindowWithSlowedPresents", TakeAway::kDestroyWindow,
                                    true, "the window was destroyed by another program"},
                      TakenAwayCase{"DestroyedWindow", TakeAway::kDestroyWindow, false,
                                    "the window was destroyed by another program"},
                      TakenAwayCase{"KilledClientWithSlowedPresents", TakeAway::kKillClient, true,
                                    "the connection to the X server was lost"},
                      TakenAwayCase{"KilledClient", TakeAway::kKillClient, false,
                                    "the connection to the X server was lost"}),
    [](const ::testing::TestParamInfo<TakenAwayCase>& info) { return info.param.name; });

}  // namespace

#endif  // !defined(_WIN32)
