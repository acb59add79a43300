/*
 * Checks the sink that keeps recent log lines in a ring in memory. Write hands messages straight
 * to a sink, with no logger between, so the first two tests see only its trimming and its
 * wrap-around. The last test attaches a sink to the runtime and logs through real categories.
 * Snapshot returns the kept lines oldest first.
 */
#include "platform/runtime/log_capture_sink.h"

#include <memory>

#include <gtest/gtest.h>

#include "platform/runtime/logging.h"

namespace {

void Write(rex::LogCaptureSink& sink, std::string_view text,
           spdlog::level::level_enum level = spdlog::level::info) {
  spdlog::details::log_msg msg("core", level, text);
  sink.log(msg);
}

TEST(LogCaptureSink, StripsTrailingLineBreaks) {
  rex::LogCaptureSink sink;
  sink.set_pattern("%v");
  Write(sink, "abc\r\n");
  Write(sink, "\r\n\n");
  auto lines = sink.Snapshot();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "abc");
  EXPECT_EQ(lines[0].logger_name, "core");
  EXPECT_EQ(lines[1].text, "");
}

TEST(LogCaptureSink, RingKeepsTheNewest2048) {
  rex::LogCaptureSink sink;
  sink.set_pattern("%v");
  for (int i = 0; i < 2049; ++i) Write(sink, std::to_string(i));
  uint64_t total = 0;
  auto lines = sink.Snapshot(&total);
  // 2049 writes go into 2048 slots: the last wraps to slot 0 and replaces "0", so the next index
  // is 1 and the oldest line left is "1".
  EXPECT_EQ(total, 2049u);
  EXPECT_EQ(sink.count_, 2048u);
  EXPECT_EQ(sink.next_index_, 1u);
  ASSERT_EQ(lines.size(), 2048u);
  EXPECT_EQ(lines.front().text, "1");
  EXPECT_EQ(lines.back().text, "2048");
  sink.flush();  // stores nothing
  EXPECT_EQ(sink.total_, 2049u);
}

TEST(LogCaptureSink, AddedToTheRuntimeItSeesEveryCategory) {
  auto sink = std::make_shared<rex::LogCaptureSink>();
  rex::AddSink(sink);
  rex::LogInfo(rex::CoreLogCategory(), "[startup] one");
  rex::LogWarn(rex::GpuLogCategory(), "[gpu] two");
  auto lines = sink->Snapshot();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].text.find("[startup] one"), std::string::npos);
  EXPECT_EQ(lines[1].level, spdlog::level::warn);
  EXPECT_EQ(lines[1].logger_name, "gpu");
  rex::RemoveSink(sink);
}

}  // namespace
