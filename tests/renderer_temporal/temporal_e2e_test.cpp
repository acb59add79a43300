// The built LarkmoorRecomp asked for FSR 3.1 and frame generation on a machine without the
// FidelityFX runtime: the upscaler reports the missing library, the renderer takes SMAA, frame
// generation turns off with its reason, and the title runs to its end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/child_process.h"
#include "tests/support/sample_program.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Runs the sample program as a child process in a temporary folder and judges it by its exit code
// and its log. The arguments ask for the upscaler and frame generation, and the log must then show
// each fallback in order, down to the line that ends the run. The log is read after the child has
// ended, so it is complete when searched.
TEST(TemporalProgram, WithoutTheRuntimeFsrFallsBackToSmaaAndFrameGenerationIsOff) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
  const fs::path root = larkmoor_test::TestTempFolderPath("larkmoor_temporal_e2e_");
  const fs::path program = larkmoor_test::MakeSampleProgramFolder(
      root, LARKMOOR_PROGRAM_PATH, LARKMOOR_SAMPLE_ASSETS_DIR, LARKMOOR_GPU_PLUGIN_PATH);
  const larkmoor::os::ChildProcessOptions options = larkmoor_test::SampleRunOptions(root);
  const std::vector<std::string> arguments = {"--dudovu_z_orovorad=true",
                                              "--dudovu_z_orovorad_antialiasing=fsr_quality",
                                              "--dudovu_z_orovorad_frame_generation=true",
                                              "--larkmoor_frame_rate=120", "--log_level=debug"};
  std::string error;
  auto child = larkmoor::os::ChildProcess::Start(program, arguments, options, &error);
  ASSERT_TRUE(child) << error;
  // Starts as a failure code, so a code that was not filled in cannot pass for success.
  uint32_t code = 1;
  if (!child->Wait(std::chrono::minutes(3), &code)) {
    child->Terminate(1);
    // Waits without a limit for the terminated child to be gone before the test fails.
    child->Wait(std::nullopt);
    FAIL() << "the program did not end";
  }
  const std::string text = larkmoor_test::SampleRunLog(root);
  EXPECT_EQ(code, 0u) << text;
  const std::vector<std::string> lines = {
      "[dudovu_z_orovorad] FSR 3.1: amd_fidelityfx_vk.dll is not next to the game's executable",
      "[dudovu_z_orovorad] antialiasing: FSR 3.1 not available, SMAA instead",
      "[dudovu_z_orovorad] frame generation needs DLSS or FSR 3.1 on (their 3D view and motion "
      "vectors): off",
      "Execution complete",
  };
  size_t at = 0;
  for (const std::string& line : lines) {
    // Each search starts where the last line was found, which enforces the order while letting
    // other log text stand in between.
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << text;
    at = found;
  }
  EXPECT_EQ(text.find("frame generation (D123)"), std::string::npos) << text;
  EXPECT_EQ(text.find("FSR 3.1 available"), std::string::npos) << text;
  // With an error code the removal does not throw, so a failed cleanup does not fail the test. A
  // fatal assertion above returns earlier and leaves the folder in place.
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
