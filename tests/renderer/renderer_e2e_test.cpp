// End-to-end runs of the built LarkmoorRecomp with the renderer asked for: under Xvfb on the
// software Vulkan driver it starts and the title runs to its end; with no Vulkan driver it
// gives the window back to the GPU plug-in and the title still runs to its end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/child_process.h"
#include "tests/support/sample_program.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class RendererProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = larkmoor_test::TestTempFolderPath("larkmoor_renderer_e2e_");
    program_ = larkmoor_test::MakeSampleProgramFolder(
        root_, LARKMOOR_PROGRAM_PATH, LARKMOOR_SAMPLE_ASSETS_DIR, LARKMOOR_GPU_PLUGIN_PATH);
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(root_, error);
  }

  // The program's output and log after a run with the renderer on.
  std::string Run(std::vector<std::pair<std::string, std::string>> environment, int* exit_code) {
    larkmoor::os::ChildProcessOptions options = larkmoor_test::SampleRunOptions(root_);
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    std::string error;
    const std::vector<std::string> arguments = {"--dudovu_z_orovorad=true", "--log_level=debug"};
    auto child = larkmoor::os::ChildProcess::Start(program_, arguments, options, &error);
    EXPECT_TRUE(child) << error;
    if (!child) return {};
    uint32_t code = 0;
    if (child->Wait(std::chrono::minutes(3), &code)) {
      *exit_code = static_cast<int>(code);
    } else {
      child->Terminate(1);
      child->Wait(std::nullopt);
      ADD_FAILURE() << "the program did not end";
    }
    return larkmoor_test::SampleRunLog(root_);
  }

  fs::path root_;
  fs::path program_;
};

size_t Find(const std::string& text, const std::string& line) { return text.find(line); }

TEST_F(RendererProgram, StartsOnTheSoftwareDriverAndRunsToTheEnd) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
  int exit_code = -1;
  const std::string text = Run({}, &exit_code);
  EXPECT_EQ(exit_code, 0) << text;
  // The start's lines in their order, up to the renderer being on.
  const std::vector<std::string> lines = {
      "[dudovu_z_orovorad] profile: Brennick: Larkmoor (5A3C17E2) (XDK 2.0.7645)",
      "[dudovu_z_orovorad] game pipelines linked from parts (graphics pipeline libraries, D132): "
      "off: no NVIDIA GPU",
      "[dudovu_z_orovorad] Vulkan device on ",
      "[dudovu_z_orovorad] render scale 1.0000 x 1.0000 (from the output): the game's 1280x720 "
      "rendered at 1280x720, for a 1280x720 output",
      "[dudovu_z_orovorad] renderer on: the SDK runs the command buffer for synchronization only; "
      "the renderer runs on a thread of its own (D71); frames are shown when the game calls "
      "Present",
      "Execution complete",
  };
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << text;
    at = found;
  }
  EXPECT_EQ(Find(text, "the Xenos path draws"), std::string::npos) << text;
}

TEST_F(RendererProgram, WithoutAVulkanDriverTheXenosPathDraws) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
  int exit_code = -1;
#if defined(_WIN32)
  // Under Wine the host's loader does not read a Windows process's environment: the program
  // finds a "vulkan-1.dll" in its own folder first, and that one is not a library.
  std::ofstream(root_ / "vulkan-1.dll") << "not a library";
  const std::string text = Run({}, &exit_code);
#else
  // The loader finds no driver: the one file it is told to read does not exist.
  const std::string text =
      Run({{"VK_ICD_FILENAMES", (root_ / "no_driver.json").string()}}, &exit_code);
#endif
  EXPECT_EQ(exit_code, 0) << text;
  const size_t failed =
      Find(text, "[dudovu_z_orovorad] renderer: no host device; the Xenos path draws");
  ASSERT_NE(failed, std::string::npos) << text;
  EXPECT_NE(text.find("Execution complete", failed), std::string::npos) << text;
  EXPECT_EQ(Find(text, "renderer on:"), std::string::npos) << text;
}

}  // namespace
