/*
 * Checks the logging setup from configuration to output: category registration, level filtering,
 * the log file, level parsing and the options that change levels. Most tests build a LogConfig,
 * pass it to InitLogging, log through the categories and then read the result from a CaptureSink
 * or from the file. Loggers, sinks and options are shared by the whole process, so a test that
 * adds a sink removes it again. Console output is switched off in each config that reaches
 * InitLogging.
 */
#include "platform/runtime/logging.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "platform/runtime/cvar.h"

namespace {

// Keeps every line it is given, with its level and logger name.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Line {
    spdlog::level::level_enum level;
    std::string logger;
    std::string text;
  };
  std::vector<Line> Lines() {
    // Lines() is not called through base_sink, so it does not hold the base's lock; lines_mutex_
    // is what guards it against a logging thread that is appending.
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(lines_mutex_);
    // The message only holds views of its name and text, which may be gone once the call returns,
    // so both are copied into strings.
    lines_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                      std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::mutex lines_mutex_;
  std::vector<Line> lines_;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(Logging, CategoriesAreRegisteredOnceAndHaveLoggers) {
  // Registering a name that exists returns the id it already has instead of making a second
  // category.
  EXPECT_EQ(rex::RegisterLogCategory("core"), rex::CoreLogCategory());
  EXPECT_NE(rex::CoreLogCategory(), rex::GpuLogCategory());
  EXPECT_NE(rex::GpuLogCategory(), rex::CpuLogCategory());
  ASSERT_NE(rex::GetLoggerRaw(rex::GpuLogCategory()), nullptr);
  EXPECT_EQ(rex::GetLoggerRaw(rex::GpuLogCategory())->name(), "gpu");
  EXPECT_EQ(rex::GetLoggerRaw(rex::kInvalidLogCategory), nullptr);
  // An id that no category has gives null, like the invalid id, rather than an out-of-range
  // access.
  EXPECT_EQ(rex::GetLoggerRaw(12345), nullptr);
}

TEST(Logging, LevelsFilterPerCategoryAndSinksSeeEveryLogger) {
  auto sink = std::make_shared<CaptureSink>();
  // Added before InitLogging on purpose: the sink must still be attached to the loggers after they
  // are set up.
  rex::AddSink(sink);
  // The general level is warn and only gpu is lowered to debug, so the same sink receives a gpu
  // debug line but no core info line.
  rex::LogConfig config = rex::BuildLogConfig("warn", {{"gpu", "debug"}});
  config.console = false;
  ASSERT_TRUE(rex::InitLogging(config));
  rex::LogInfo(rex::CoreLogCategory(), "[test] core info {}", 1);  // below warn: dropped
  rex::LogWarn(rex::CoreLogCategory(), "[test] core warn {}", 2);  // kept
  rex::LogDebug(rex::GpuLogCategory(), "[test] gpu debug {}", 3);  // gpu at debug: kept
  rex::LogTrace(rex::GpuLogCategory(), "[test] gpu trace {}", 4);  // dropped
  const auto later = rex::RegisterLogCategory("later");            // created after init
  rex::LogError(later, "[test] later error");
  auto lines = sink->Lines();
  // Of the five calls, core info and gpu trace are filtered out, which leaves three lines in call
  // order.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "[test] core warn 2");
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_EQ(lines[1].logger, "gpu");
  EXPECT_EQ(lines[1].text, "[test] gpu debug 3");
  EXPECT_EQ(lines[2].logger, "later");
  rex::RemoveSink(sink);
  rex::LogWarn(rex::CoreLogCategory(), "[test] after removal");
  EXPECT_EQ(sink->Lines().size(), 3u);
}

TEST(Logging, WritesTheLogFileInTheLogFolder) {
  const auto folder = std::filesystem::current_path() / "logs_here" / "nested";
  // Clears what an earlier run left, so the test shows that InitLogging creates both missing
  // folder levels itself.
  std::filesystem::remove_all(std::filesystem::current_path() / "logs_here");
  rex::LogConfig config = rex::BuildLogConfig("info", {});
  config.app_name = "larkmoor";
  config.log_dir = folder;
  config.console = false;
  ASSERT_TRUE(rex::InitLogging(config));
  rex::LogInfo(rex::CoreLogCategory(), "[test] into the file");
  rex::LogDebug(rex::CoreLogCategory(), "[test] not at info");
  // Lines may still be buffered; without the flush the read below could miss them.
  rex::FlushLogging();
  const std::string text = ReadFile(folder / "larkmoor.log");
  EXPECT_NE(text.find("[core] [info]"), std::string::npos) << text;
  EXPECT_NE(text.find("[test] into the file"), std::string::npos);
  EXPECT_EQ(text.find("not at info"), std::string::npos);
}

TEST(Logging, ALogFolderThatIsAFileFailsAndConsoleLoggingGoesOn) {
  // A regular file takes the path of the log folder, so no log file can be created below it.
  const auto blocker = std::filesystem::current_path() / "blocker";
  std::ofstream(blocker) << "a file where the log folder should be";
  auto sink = std::make_shared<CaptureSink>();
  rex::AddSink(sink);
  rex::LogConfig config = rex::BuildLogConfig("info", {});
  config.log_dir = blocker;
  config.console = false;
  EXPECT_FALSE(rex::InitLogging(config));
  bool reported = false;
  for (const auto& line : sink->Lines()) {
    // The failure must also reach the sinks as an error line, not only the return value.
    if (line.level == spdlog::level::err &&
        line.text.find("Could not open the log file") != std::string::npos) {
      reported = true;
    }
  }
  EXPECT_TRUE(reported);
  rex::LogInfo(rex::CoreLogCategory(), "[test] still logging");
  EXPECT_EQ(sink->Lines().back().text, "[test] still logging");
  rex::RemoveSink(sink);
}

TEST(Logging, ParsesLevelTexts) {
  struct Case {
    const char* text;
    std::optional<spdlog::level::level_enum> level;
  } cases[] = {{"trace", spdlog::level::trace},
               {"DEBUG", spdlog::level::debug},
               {"info", spdlog::level::info},
               {"warning", spdlog::level::warn},
               {"warn", spdlog::level::warn},
               {"error", spdlog::level::err},
               {"critical", spdlog::level::critical},
               {"off", spdlog::level::off},
               {"loud", std::nullopt},
               {"", std::nullopt}};
  // Upper and lower case both parse, "warn" and "warning" give the same level, and an unknown or
  // empty text gives no level rather than a default.
  for (const auto& c : cases) EXPECT_EQ(rex::ParseLogLevel(c.text), c.level) << c.text;
}

TEST(Logging, CategoryLevelsComeFromTheConfigurationFile) {
  const auto path = std::filesystem::current_path() / "levels.toml";
  std::ofstream(path) << "log_level = \"debug\"\n[log_levels]\ncore = \"warn\"\ngpu = \"trace\"\n"
                         "cpu = 3\n";
  auto levels = rex::ParseCategoryLevelsFromConfig(path);
  // Only string values in the [log_levels] table count: cpu = 3 is left out, and the top-level
  // log_level is not a category.
  EXPECT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels["core"], "warn");
  EXPECT_EQ(levels["gpu"], "trace");
  EXPECT_TRUE(
      rex::ParseCategoryLevelsFromConfig(std::filesystem::current_path() / "none.toml").empty());
  // Opening the stream again truncates the file, which now holds broken TOML; it must give an
  // empty map, as the missing file does.
  std::ofstream(path) << "[log_levels\ncore = ";
  EXPECT_TRUE(rex::ParseCategoryLevelsFromConfig(path).empty());
}

TEST(Logging, VerboseTurnsInfoIntoTraceAndLevelChangesApplyLater) {
  ASSERT_TRUE(rex::cvar::SetFlagByName("log_verbose", "true", rex::cvar::kSourceCommandLine));
  rex::LogConfig info = rex::BuildLogConfig("info", {});
  rex::ApplyLogCvarOverrides(info);
  EXPECT_EQ(info.level, "trace");
  rex::LogConfig debug = rex::BuildLogConfig("debug", {});
  rex::ApplyLogCvarOverrides(debug);
  // Verbose only replaces info; a level that was chosen as debug stays as it is.
  EXPECT_EQ(debug.level, "debug");
  // The option is global, so it is switched off again before the levels below are checked.
  ASSERT_TRUE(rex::cvar::SetFlagByName("log_verbose", "false", rex::cvar::kSourceCommandLine));

  debug.console = false;
  ASSERT_TRUE(rex::InitLogging(debug));
  rex::RegisterLogLevelCallback();
  EXPECT_TRUE(rex::GetLoggerRaw(rex::CoreLogCategory())->should_log(spdlog::level::debug));
  // No second InitLogging follows: the callback registered above has to pass the new level on to
  // the existing loggers.
  ASSERT_TRUE(rex::cvar::SetFlagByName("log_level", "error"));
  EXPECT_FALSE(rex::GetLoggerRaw(rex::CoreLogCategory())->should_log(spdlog::level::warn));
  EXPECT_TRUE(rex::GetLoggerRaw(rex::GpuLogCategory())->should_log(spdlog::level::err));
}

}  // namespace
