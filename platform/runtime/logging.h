#pragma once
// Logging in place of the SDK runtime's loggers: one spdlog logger per log category ("core",
// "gpu", "cpu", ...), all writing through one shared set of sinks (console, the run's log file,
// and sinks the program adds such as its console capture).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace rex {

using LogCategoryId = uint32_t;
inline constexpr LogCategoryId kInvalidLogCategory = 0xFFFFFFFFu;

// Registers a category (or finds it: the same name always gives the same id). Thread-safe.
LogCategoryId RegisterLogCategory(std::string_view name);
// The category's logger; null for an id that was never registered. Loggers live until the
// process ends, so the pointer may be kept.
spdlog::logger* GetLoggerRaw(LogCategoryId id);
std::shared_ptr<spdlog::logger> GetLogger(LogCategoryId id);

// The runtime's own categories, registered on first use.
LogCategoryId CoreLogCategory();
LogCategoryId GpuLogCategory();
LogCategoryId CpuLogCategory();

// "trace", "debug", "info", "warn" (or "warning"), "error", "critical", "off"; case-insensitive.
std::optional<spdlog::level::level_enum> ParseLogLevel(std::string_view text);

struct LogConfig {
  std::string app_name = "rex";    // names the log file: <log_dir>/<app_name>.log
  std::filesystem::path log_dir;   // empty: no log file
  std::filesystem::path log_file;  // when set, used instead of <log_dir>/<app_name>.log
  std::string level = "info";      // every category without a level of its own
  std::map<std::string, std::string> category_levels;  // category name -> level text
  bool console = true;                                 // also write to the console
  std::string pattern = "[%Y-%m-%d %H:%M:%S.%e] [%n] [%l] [t%t] %v";
};

// Logging usable before any configuration is read: console only, level from `log_level`.
void InitLoggingEarly();

// Level text -> levels of every category; the category map as given.
LogConfig BuildLogConfig(std::string_view level,
                         const std::map<std::string, std::string>& category_levels);
// Reads the table [log_levels] of a TOML file (category = "level"); empty when the file is
// absent or broken (a broken file is logged).
std::map<std::string, std::string> ParseCategoryLevelsFromConfig(const std::filesystem::path& path);
// Applies the logging options to a configuration: `log_file` (a path replacing the default
// file), `log_to_console`, and `log_verbose` (an "info" level becomes "trace").
void ApplyLogCvarOverrides(LogConfig& config);

// Starts the loggers with the configuration: the console and a log file (created, with its
// folder, truncated). Returns false when the log file cannot be opened; logging then goes on
// to the console and the other sinks.
bool InitLogging(const LogConfig& config);
// Makes later changes of `log_level` and `log_verbose` take effect on every category.
void RegisterLogLevelCallback();

// Adds a sink to every logger (present and future); RemoveSink takes it off again.
void AddSink(std::shared_ptr<spdlog::sinks::sink> sink);
void RemoveSink(const std::shared_ptr<spdlog::sinks::sink>& sink);
// Writes out every buffered line of every sink.
void FlushLogging();

// Sets one category's level (or every category's when the name is empty).
void SetLogLevel(std::string_view category, spdlog::level::level_enum level);

// Formats and writes one line when the category's logger exists and lets the level through.
template <typename... Args>
void Log(LogCategoryId category, spdlog::level::level_enum level,
         spdlog::format_string_t<Args...> format, Args&&... args) {
  if (spdlog::logger* logger = GetLoggerRaw(category); logger && logger->should_log(level)) {
    logger->log(level, format, std::forward<Args>(args)...);
  }
}
template <typename... Args>
void LogTrace(LogCategoryId c, spdlog::format_string_t<Args...> f, Args&&... a) {
  Log(c, spdlog::level::trace, f, std::forward<Args>(a)...);
}
template <typename... Args>
void LogDebug(LogCategoryId c, spdlog::format_string_t<Args...> f, Args&&... a) {
  Log(c, spdlog::level::debug, f, std::forward<Args>(a)...);
}
template <typename... Args>
void LogInfo(LogCategoryId c, spdlog::format_string_t<Args...> f, Args&&... a) {
  Log(c, spdlog::level::info, f, std::forward<Args>(a)...);
}
template <typename... Args>
void LogWarn(LogCategoryId c, spdlog::format_string_t<Args...> f, Args&&... a) {
  Log(c, spdlog::level::warn, f, std::forward<Args>(a)...);
}
template <typename... Args>
void LogError(LogCategoryId c, spdlog::format_string_t<Args...> f, Args&&... a) {
  Log(c, spdlog::level::err, f, std::forward<Args>(a)...);
}
template <typename... Args>
void LogCritical(LogCategoryId c, spdlog::format_string_t<Args...> f, Args&&... a) {
  Log(c, spdlog::level::critical, f, std::forward<Args>(a)...);
}

}  // namespace rex
