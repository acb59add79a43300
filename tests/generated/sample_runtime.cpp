/*
 * Builds a runtime over a prepared user directory, loads the sample's image, then runs its main
 * thread and fetches the stored result; RunSample needs a runtime that LoadSample returned.
 */
#include "tests/generated/sample_runtime.h"

#include <gtest/gtest.h>

#include "generated/default/larkmoor_config.h"
#include "platform/runtime/kernel.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/xthread.h"

namespace sample_test {

std::unique_ptr<rex::Runtime> LoadSample(const std::filesystem::path& user, bool keep) {
  // Emptied before the runtime is given the directory.
  if (!keep) std::filesystem::remove_all(user);
  std::filesystem::create_directories(user);
  auto runtime = std::make_unique<rex::Runtime>(LARKMOOR_SAMPLE_ASSETS_DIR, user, "", "", "");
  rex::RuntimeConfig config;
  config.kernel_initializer = rex::kernel::InitializeKernel;
  // The image is loaded only once Setup has returned 0.
  if (runtime->Setup(PPCImageConfig, std::move(config)) != 0 ||
      runtime->LoadXexImage("game:\\default.xex") != 0) {
    ADD_FAILURE() << "the sample's image did not load";
    return nullptr;
  }
  return runtime;
}

uint32_t RunSample(rex::Runtime& runtime) {
  auto thread = runtime.PrepareModuleLaunch();
  if (!thread || thread->Resume() != 0 || thread->Wait(0, 0, false, nullptr) != 0) {
    ADD_FAILURE() << "the sample's main thread did not run";
    return 0xFFFFFFFFu;
  }
  EXPECT_EQ(thread->exit_code(), 0u);
  // Read after the wait, when the thread has finished storing it.
  return runtime.memory()->Load<uint32_t>(0x82010010u);  // the entry point's result
}

}  // namespace sample_test
