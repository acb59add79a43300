// The built LarkmoorRecomp asked for FSR 3.1 and frame generation on a machine without the
// FidelityFX runtime: the upscaler reports the missing library, the renderer takes SMAA, frame
// generation turns off with its reason, and the title runs to its end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/child_process.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(TemporalProgram, WithoutTheRuntimeFsrFallsBackToSmaaAndFrameGenerationIsOff) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
  const fs::path root = fs::temp_directory_path() / "larkmoor_temporal_e2e_without_runtime";
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path program = root / fs::path(LARKMOOR_PROGRAM_PATH).filename();
  fs::copy_file(LARKMOOR_PROGRAM_PATH, program);
  fs::copy(LARKMOOR_SAMPLE_ASSETS_DIR, root / "assets", fs::copy_options::recursive);
  fs::copy_file(LARKMOOR_GPU_PLUGIN_PATH, root / fs::path(LARKMOOR_GPU_PLUGIN_PATH).filename());

  larkmoor::os::ChildProcessOptions options;
  options.working_folder = root;
  options.output_file = root / "output.txt";
  options.environment = {{"SDL_AUDIO_DRIVER", "dummy"},
                         {"TOVRENZ_RECOMPS_DIR", (root / "store").string()}};
  const std::vector<std::string> arguments = {"--dudovu_z_orovorad=true",
                                              "--dudovu_z_orovorad_antialiasing=fsr_quality",
                                              "--dudovu_z_orovorad_frame_generation=true",
                                              "--larkmoor_frame_rate=120", "--log_level=debug"};
  std::string error;
  auto child = larkmoor::os::ChildProcess::Start(program, arguments, options, &error);
  ASSERT_TRUE(child) << error;
  uint32_t code = 1;
  if (!child->Wait(std::chrono::minutes(3), &code)) {
    child->Terminate(1);
    child->Wait(std::nullopt);
    FAIL() << "the program did not end";
  }
  const std::string text = ReadFile(root / "output.txt") + ReadFile(root / "logs" / "larkmoor.log");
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
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << text;
    at = found;
  }
  EXPECT_EQ(text.find("frame generation (D123)"), std::string::npos) << text;
  EXPECT_EQ(text.find("FSR 3.1 available"), std::string::npos) << text;
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
