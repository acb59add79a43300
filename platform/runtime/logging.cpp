/*
 * Keeps a process-wide table of named loggers with the sinks, levels and pattern they share. A log
 * call normally finds its logger by id without a lock, and the logger passes lines that clear its
 * level to one distributing sink, which hands them to the console, the file and the added sinks.
 * Changes to the table go through the state's mutex; it is not recursive, so code holding it
 * gathers its problems and logs them after letting go. Console logging works before InitLogging,
 * which later sets the pattern, levels and file.
 */
#include "platform/runtime/logging.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <system_error>
#include <vector>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <toml++/toml.h>

#include "platform/runtime/cvar.h"
#include "platform/runtime/filesystem.h"

namespace rex {
namespace {

// Every logger writes into one distributing sink, so adding or swapping a sink never touches a
// logger that another thread is writing through.
struct LogState {
  std::mutex mutex;
  std::vector<std::shared_ptr<spdlog::logger>> loggers;  // index = category id
  // The same loggers for lock-free lookup by id (every log line asks); filled once per id.
  static constexpr size_t kMaxFastIds = 256;
  std::array<std::atomic<spdlog::logger*>, kMaxFastIds> fast{};
  // The transparent std::less<> lets `find` take a string_view without building a std::string.
  std::map<std::string, LogCategoryId, std::less<>> ids;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> console;
  std::shared_ptr<spdlog::sinks::sink> file;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> added;
  bool console_enabled = true;
  std::string pattern = LogConfig{}.pattern;
  spdlog::level::level_enum default_level = spdlog::level::info;
  // May name categories that are not registered yet: RegisterLogCategory asks LevelOf, so a level
  // set early still reaches the logger when it appears.
  std::map<std::string, spdlog::level::level_enum, std::less<>> category_levels;
  bool level_callback_registered = false;

  LogState() {
    console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    console->set_pattern(pattern);
    dist->set_sinks({console});
  }

  spdlog::level::level_enum LevelOf(std::string_view name) const {
    auto it = category_levels.find(name);
    return it == category_levels.end() ? default_level : it->second;
  }

  // Rebuilds the sink list of the distributing sink; call with `mutex` held.
  void RefreshSinks() {
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    if (console_enabled && console) sinks.push_back(console);
    if (file) sinks.push_back(file);
    sinks.insert(sinks.end(), added.begin(), added.end());
    // The distributing sink swaps the list under its own lock, so a line written meanwhile goes to
    // either the old list or the new one, not to a mix.
    dist->set_sinks(std::move(sinks));
  }

  void ApplyLevels() {
    for (const auto& logger : loggers) logger->set_level(LevelOf(logger->name()));
  }
};

// Never destroyed: loggers stay usable from static destructors and detached threads.
LogState& State() {
  static LogState* state = new LogState();
  return *state;
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 0x7F can be as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Falls back to info for an unknown text. The problem is handed back instead of logged because
// callers hold the state's mutex here.
spdlog::level::level_enum LevelOrInfo(std::string_view text, std::string_view what,
                                      std::vector<std::string>* problems) {
  if (auto level = ParseLogLevel(text)) return *level;
  if (problems) problems->push_back(fmt::format("unknown log level \"{}\" for {}", text, what));
  return spdlog::level::info;
}

// The level text in force from the options: `log_level`, raised to "trace" by `log_verbose`.
std::string LevelTextFromOptions() {
  std::string level = cvar::Query<std::string>("log_level");
  if (level.empty()) level = "info";
  if (level == "info" && cvar::Query<bool>("log_verbose")) level = "trace";
  return level;
}

}  // namespace

std::optional<spdlog::level::level_enum> ParseLogLevel(std::string_view text) {
  const std::string lower = LowerCase(text);
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "error" || lower == "err") return spdlog::level::err;
  if (lower == "critical") return spdlog::level::critical;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

LogCategoryId RegisterLogCategory(std::string_view name) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  if (auto it = state.ids.find(name); it != state.ids.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(name), state.dist);
  logger->set_level(state.LevelOf(name));
  // Lines from warn upwards are flushed as they are written; lower ones may sit in a sink's buffer
  // until a flush.
  logger->flush_on(spdlog::level::warn);
  // The id is the logger's index, so entries must never be removed or reordered.
  const auto id = static_cast<LogCategoryId>(state.loggers.size());
  // Published last, after level and flush setting: the release store pairs with the acquire load
  // in GetLoggerRaw, so a thread that sees the pointer also sees a finished logger.
  if (id < LogState::kMaxFastIds) state.fast[id].store(logger.get(), std::memory_order_release);
  state.loggers.push_back(std::move(logger));
  state.ids.emplace(std::string(name), id);
  return id;
}

spdlog::logger* GetLoggerRaw(LogCategoryId id) {
  if (id < LogState::kMaxFastIds) return State().fast[id].load(std::memory_order_acquire);
  // Ids from 256 upwards, kInvalidLogCategory included, take the locked path. The raw pointer
  // outlives the temporary shared_ptr because the table keeps its own reference.
  return GetLogger(id).get();
}

std::shared_ptr<spdlog::logger> GetLogger(LogCategoryId id) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  return id < state.loggers.size() ? state.loggers[id] : nullptr;
}

LogCategoryId CoreLogCategory() {
  // The function-local static is initialised once even with several threads, so later calls do not
  // touch the state's mutex.
  static const LogCategoryId id = RegisterLogCategory("core");
  return id;
}
LogCategoryId GpuLogCategory() {
  static const LogCategoryId id = RegisterLogCategory("gpu");
  return id;
}
LogCategoryId CpuLogCategory() {
  static const LogCategoryId id = RegisterLogCategory("cpu");
  return id;
}

void InitLoggingEarly() {
  std::vector<std::string> problems;
  const std::string level_text = LevelTextFromOptions();
  {
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    state.default_level = LevelOrInfo(level_text, "log_level", &problems);
    // Covers categories registered before this call; the three registered below pick up the new
    // default through LevelOf.
    state.ApplyLevels();
  }
  CoreLogCategory();
  GpuLogCategory();
  CpuLogCategory();
  // Must stay outside the block above, since CoreLogCategory may have to register and so lock the
  // same mutex.
  for (const auto& problem : problems) LogWarn(CoreLogCategory(), "[log] {}", problem);
}

LogConfig BuildLogConfig(std::string_view level,
                         const std::map<std::string, std::string>& category_levels) {
  LogConfig config;
  config.level = level.empty() ? "info" : std::string(level);
  config.category_levels = category_levels;
  return config;
}

std::map<std::string, std::string> ParseCategoryLevelsFromConfig(
    const std::filesystem::path& path) {
  std::map<std::string, std::string> levels;
  std::error_code error;
  // The error_code overload makes an unreadable path count as absent instead of throwing.
  if (!std::filesystem::is_regular_file(path, error)) return levels;
  toml::table table;
  try {
    table = toml::parse_file(path_to_utf8(path));
  } catch (const toml::parse_error& e) {
    LogError(CoreLogCategory(), "[log] {}:{}:{}: {}", path_to_utf8(path), e.source().begin.line,
             e.source().begin.column, e.description());
    return levels;
  }
  if (const toml::table* section = table["log_levels"].as_table()) {
    for (const auto& [category, node] : *section) {
      if (const auto* text = node.as_string()) {
        levels.emplace(std::string(category.str()), text->get());
      } else {
        // A wrong entry is skipped on its own; the other categories of the table still count.
        LogWarn(CoreLogCategory(), "[log] {}: log_levels.{} needs a level text", path_to_utf8(path),
                category.str());
      }
    }
  }
  return levels;
}

void ApplyLogCvarOverrides(LogConfig& config) {
  const std::string file = cvar::Query<std::string>("log_file");
  if (!file.empty()) config.log_file = to_path(file);
  // Without the option registered, the configuration keeps the value it came with.
  if (cvar::IsRegistered("log_to_console")) config.console = cvar::Query<bool>("log_to_console");
  // An explicit other level wins over `log_verbose`: "debug" stays "debug".
  if (config.level == "info" && cvar::Query<bool>("log_verbose")) config.level = "trace";
}

bool InitLogging(const LogConfig& config) {
  std::vector<std::string> problems;
  // `log_file` wins over the folder: with it empty, log_dir "logs" and app_name "rex" give
  // logs/rex.log. With both empty, no file is opened.
  std::filesystem::path file_path = config.log_file;
  if (file_path.empty() && !config.log_dir.empty()) {
    file_path = config.log_dir / to_path(config.app_name + ".log");
  }
  std::shared_ptr<spdlog::sinks::sink> file_sink;
  if (!file_path.empty()) {
    std::error_code error;
    // The error is not looked at here: if the folder is missing, opening the file below fails and
    // that gets reported.
    if (file_path.has_parent_path())
      std::filesystem::create_directories(file_path.parent_path(), error);
    try {
      file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path_to_utf8(file_path),
                                                                      /*truncate=*/true);
    } catch (const spdlog::spdlog_ex& e) {
      problems.push_back(
          fmt::format("Could not open the log file {}: {}", path_to_utf8(file_path), e.what()));
    }
  }
  {
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    state.pattern = config.pattern;
    state.console_enabled = config.console;
    state.console->set_pattern(state.pattern);
    if (file_sink) file_sink->set_pattern(state.pattern);
    // Also assigned when null, so a call without a file, or with one that cannot be opened, drops
    // the file sink of an earlier call.
    state.file = file_sink;
    for (const auto& sink : state.added) sink->set_pattern(state.pattern);
    state.RefreshSinks();
    state.default_level = LevelOrInfo(config.level, "log_level", &problems);
    // The configuration replaces the category levels as a whole, including those set through
    // SetLogLevel before.
    state.category_levels.clear();
    for (const auto& [category, text] : config.category_levels) {
      state.category_levels[category] = LevelOrInfo(text, category, &problems);
    }
    state.ApplyLevels();
  }
  for (const auto& problem : problems) LogError(CoreLogCategory(), "[log] {}", problem);
  return !file_path.empty() ? static_cast<bool>(file_sink) : true;
}

void RegisterLogLevelCallback() {
  {
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.level_callback_registered) return;
    // Set under the mutex before registering, so a second caller returns at once and the callbacks
    // are not registered twice.
    state.level_callback_registered = true;
  }
  // Reads both options afresh whichever changed, because the level depends on the two together.
  // Categories with a level of their own keep it.
  auto on_change = [](std::string_view, std::string_view) {
    const std::string text = LevelTextFromOptions();
    std::optional<spdlog::level::level_enum> level = ParseLogLevel(text);
    if (!level) {
      LogWarn(CoreLogCategory(), "[log] unknown log level \"{}\"; the level stays", text);
      return;
    }
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    state.default_level = *level;
    state.ApplyLevels();
  };
  cvar::RegisterChangeCallback("log_level", on_change);
  cvar::RegisterChangeCallback("log_verbose", on_change);
}

void AddSink(std::shared_ptr<spdlog::sinks::sink> sink) {
  if (!sink) return;
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  // Done before RefreshSinks makes the sink reachable, so its first line already has the shared
  // pattern.
  sink->set_pattern(state.pattern);
  state.added.push_back(std::move(sink));
  state.RefreshSinks();
}

void RemoveSink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  // Compares pointers; an unknown sink changes nothing. The console and file sinks are not in this
  // list and cannot be taken off here.
  std::erase(state.added, sink);
  state.RefreshSinks();
}

void FlushLogging() {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  for (const auto& logger : state.loggers) logger->flush();
}

void SetLogLevel(std::string_view category, spdlog::level::level_enum level) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  if (category.empty()) {
    state.default_level = level;
    // Without this, categories with their own level would ignore the new one, as LevelOf prefers
    // their entry to the default.
    state.category_levels.clear();
  } else {
    state.category_levels[std::string(category)] = level;
  }
  state.ApplyLevels();
}

}  // namespace rex
