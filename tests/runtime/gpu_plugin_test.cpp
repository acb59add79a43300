/*
 * Checks where a GPU plugin is looked for and how a failed load shows itself. A failure gives a
 * null pointer, and a missing or broken library also leaves a log line, which the tests read back
 * through a sink added before the call and removed after it. The last test uses the same sink to
 * show that a suppressed message box ends up in the log.
 */
#include "platform/runtime/gpu_plugin.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "platform/runtime/filesystem.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/message_box.h"

namespace {

class Lines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines;

 protected:
  // The payload is the bare message without time or level, so a test can compare whole lines. It
  // is only a view of the text, hence the copy.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}
};

TEST(GpuPlugin, AnAbsentPluginFailsWithALogLine) {
  auto sink = std::make_shared<Lines>();
  rex::AddSink(sink);
  EXPECT_EQ(rex::system::LoadGpuPlugin("xenos", "any"), nullptr);
  ASSERT_FALSE(sink->lines.empty());
  EXPECT_NE(sink->lines.back().find("GPU plugin 'xenos' not found"), std::string::npos);
  rex::RemoveSink(sink);
}

TEST(GpuPlugin, NamesThatArePathsAreRefused) {
  for (const char* name : {"../evil", "a/b", "c:\\x", "", "x.dll"}) {
    EXPECT_EQ(rex::system::LoadGpuPlugin(name, "vulkan"), nullptr) << name;
  }
}

TEST(GpuPlugin, TheLibraryIsLookedForBesideTheProgram) {
  const auto path = rex::system::GpuPluginLibraryPath("xenos");
  EXPECT_EQ(path.parent_path(), rex::filesystem::GetExecutableFolder());
#if defined(_WIN32)
  EXPECT_EQ(path.filename(), "rexgpu-xenos.dll");
#else
  EXPECT_EQ(path.filename(), "librexgpu-xenos.so");
#endif
}

TEST(GpuPlugin, AFileThatIsNotALibraryFailsCleanly) {
  const auto path = rex::system::GpuPluginLibraryPath("larkmoor_test_broken");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the loader opens it.
  std::ofstream(path, std::ios::binary) << "not a shared library";
  auto sink = std::make_shared<Lines>();
  rex::AddSink(sink);
  EXPECT_EQ(rex::system::LoadGpuPlugin("larkmoor_test_broken", "any"), nullptr);
  ASSERT_FALSE(sink->lines.empty());
  EXPECT_NE(sink->lines.back().find("Could not load"), std::string::npos) << sink->lines.back();
  rex::RemoveSink(sink);
  std::filesystem::remove(path);
}

TEST(MessageBox, SuppressedBoxesOnlyLog) {
  auto sink = std::make_shared<Lines>();
  rex::AddSink(sink);
  rex::SetMessageBoxesSuppressed(true);
  rex::ShowSimpleMessageBox(rex::SimpleMessageBoxType::kError,
                            "--game_data_root was not provided.");
  ASSERT_FALSE(sink->lines.empty());
  EXPECT_EQ(sink->lines.back(), "[ui] --game_data_root was not provided.");
  rex::RemoveSink(sink);
}

}  // namespace
