// The built LarkmoorRecomp ends while its renderer is behind: with every present slowed by the
// tests' slow-present layer the render thread still has seconds of the sample's records queued
// when the title ends; with one present held for good the thread is stuck in a record. Either
// way the program ends, with the title's exit code, within the stop's bounds.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/generated/program/sample_run.h"

namespace {

using namespace sample_e2e;

class SampleExit : public SampleRun {
 protected:
  // Every present of the run waits `delay_ms` first; present `hold_at` (from 1, 0 for none) is
  // then held `hold_seconds` more.
  void SlowPresents(uint32_t delay_ms, uint32_t hold_at, uint32_t hold_seconds) {
#if defined(_WIN32)
    // Under Wine the variables a program is started with do not reach the host's loader (nor a
    // Linux layer): the layer's stand-in loader goes beside the program.
    fs::copy_file(LARKMOOR_SLOW_PRESENT_LOADER, root_ / "vulkan-1.dll",
                  fs::copy_options::overwrite_existing);
#else
    environment_.push_back({"VK_ADD_LAYER_PATH", LARKMOOR_SLOW_PRESENT_LAYER_DIR});
    environment_.push_back({"VK_INSTANCE_LAYERS", "VK_LAYER_LARKMOOR_slow_present"});
#endif
    environment_.push_back({"LARKMOOR_SLOW_PRESENT_MS", std::to_string(delay_ms)});
    environment_.push_back({"LARKMOOR_SLOW_PRESENT_HOLD_AT", std::to_string(hold_at)});
    environment_.push_back({"LARKMOOR_SLOW_PRESENT_HOLD_SECONDS", std::to_string(hold_seconds)});
  }
  void StartSample() {
    StartWith({"--dudovu_z_orovorad=true", "--window_width=1280", "--window_height=720",
               "--log_level=debug"});
  }
};

// At the title's end the renderer is seconds behind: the stop lets the queued records run for
// its second, the record in hand then ends and the thread is joined; the rest is dropped and
// counted, and the program's shutdown runs as usual.
TEST_F(SampleExit, ARendererBehindAtTheEndFinishesTheRecordInHandAndIsJoined) {
  SlowPresents(100, 0, 0);
  ASSERT_NO_FATAL_FAILURE(StartSample());
  std::string log;
  EXPECT_EQ(End(&log), 0) << log;
  EXPECT_NE(log.find("Execution complete"), std::string::npos) << log;
  // A present every 100 ms for the sample's 124 frames of about two seconds: seconds of them
  // are still queued at the stop.
  EXPECT_NE(log.find("[dudovu_z_orovorad] the render thread stopped at its one-second deadline: "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("left running detached"), std::string::npos) << log;
  EXPECT_EQ(log.find("stuck in a record"), std::string::npos) << log;
  EXPECT_NE(log.find("frames presented; per frame"), std::string::npos) << log;
}

// A present that does not return: after the stop's second and the record's own second the
// thread is left in it, and the program ends at once with the title's exit code, neither
// destroying what the thread may still use nor waiting for it. (The layer lets the held present
// go when the exit runs its destructors: a program that tore down its window and device under
// the thread would see that present fail.)
TEST_F(SampleExit, ARecordStuckForGoodStillLetsTheProgramEnd) {
  SlowPresents(0, 3, 3600);
  ASSERT_NO_FATAL_FAILURE(StartSample());
  ASSERT_TRUE(WaitForLog("slow present: holding present 3 for 3600 s")) << Log();
  ASSERT_TRUE(WaitForLog("Execution complete")) << Log();
  // The stop's two bounds are two seconds; the rest is slack for a slow machine.
  uint32_t code = 0;
  const bool ended = child_->Wait(std::chrono::seconds(60), &code);
  const std::string log = Log();
  ASSERT_TRUE(ended) << "the program waits for its stuck render thread\n" << log;
  child_.reset();
  EXPECT_EQ(code, 0u) << log;
  EXPECT_NE(log.find("[dudovu_z_orovorad] the render thread did not finish its record within a "
                     "second after the stop's one-second deadline; left running detached"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[startup] the renderer's thread is stuck in a record: the process ends now "
                     "(exit code 0)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("vkAcquireNextImageKHR failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("device was lost"), std::string::npos) << log;
}

}  // namespace
