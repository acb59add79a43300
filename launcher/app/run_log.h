// The launcher's run log: one numbered plain-text file per run in a "logs" folder, where the
// logs and dump files of the newest 20 runs stay. Every launcher subsystem writes its lines
// through launcher::Log, from any thread; each line reaches the disk at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/os/crash_dump.h"
#include "platform/os/host_thread.h"
#include "platform/os/signal_safe_text.h"

#if defined(__MINGW32__)
#define LAUNCHER_PRINTF(format_index, first_argument) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_argument)))
#elif defined(__GNUC__)
#define LAUNCHER_PRINTF(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#else
#define LAUNCHER_PRINTF(format_index, first_argument)
#endif

namespace launcher {

// The run's file in a log folder: the folder (and its parents) is made, runs older than the
// 19 newest are deleted with their dumps, and launcher_%03d.log of the next number is opened.
struct RunLogFile {
  std::FILE* file = nullptr;  // null when the file cannot be opened
  int run = 0;
};
RunLogFile OpenRunLog(const std::filesystem::path& folder);

// One run log. The launcher has one for the process (TheRunLog); tests make their own.
class RunLog {
 public:
  RunLog() = default;
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Opens the run's file in launcher_folder/"logs", else in documents/"larkmoor"/"logs" (when
  // `documents` is not empty), and loads the dump writer for that folder. False when neither
  // folder gives a file: the log then writes nothing. When the first line cannot be written to
  // the launcher folder's file (a full disk), the log moves to the Documents folder with it.
  bool Start(const std::filesystem::path& launcher_folder, const std::filesystem::path& documents);

  // One line: "[YYYY-MM-DD hh:mm:ss.mmm] [t<thread id>] ", the formatted text, "\n"; flushed.
  void Write(const char* format, std::va_list arguments);
  void Line(const char* format, ...) LAUNCHER_PRINTF(2, 3);

  // Set once by Start.
  std::filesystem::path folder() const;
  int run() const { return run_.load(std::memory_order_relaxed); }
  bool open() const { return file_.load(std::memory_order_relaxed) != nullptr; }

  // For the crash handler: writes one finished line straight to the file when the log's lock is
  // free at once (never waits: the crash may have happened inside Write). Async-signal-safe on
  // Linux. False when the lock was busy or there is no file.
  bool TryWriteRaw(std::string_view line);
  // The prefix of a line written now, for the crash handler: local time from the UTC offset of
  // the last line, so that no time-zone call is needed. Async-signal-safe.
  template <std::size_t N>
  void AddPrefix(larkmoor::os::SignalSafeText<N>& text) const;

  // Writes a dump file into the log folder; false without a log or a dump writer.
  bool WriteDump(std::string_view file_name, std::string_view kind,
                 const larkmoor::os::CrashReport* crash) const;

 private:
  void Use(RunLogFile opened, const std::filesystem::path& folder);
  bool MoveToFallback(std::string_view line);
  std::string Prefix();

  mutable std::mutex mutex_;
  std::atomic<std::FILE*> file_{nullptr};
  std::filesystem::path folder_;
  std::filesystem::path fallback_;  // empty once used, or when there is none
  std::uint64_t lines_written_ = 0;
  std::atomic<int> run_{0};
  std::atomic<std::int64_t> utc_offset_seconds_{0};
  std::unique_ptr<larkmoor::os::DumpWriter> dump_writer_;
};

// The process's run log.
RunLog& TheRunLog();

// Starts the process's run log in the launcher's folder (the Documents folder as fallback),
// with its dump writer and crash handler. Called once by the entry, before any line.
void StartLog(const std::filesystem::path& launcher_folder);

// One line of the process's run log, printf-style (UTF-8 texts). Does nothing before StartLog
// or without a log file. Safe from any thread.
void Log(const char* format, ...) LAUNCHER_PRINTF(1, 2);

// UTF-8 of a wide text (UTF-16 where wchar_t has 16 bits, else UTF-32); unpaired surrogates and
// values beyond U+10FFFF become U+FFFD.
std::string Utf8FromWide(std::wstring_view text);

template <std::size_t N>
void RunLog::AddPrefix(larkmoor::os::SignalSafeText<N>& text) const {
  // system_clock::now is a plain clock read (clock_gettime, GetSystemTimePreciseAsFileTime).
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  text.Add('[');
  larkmoor::os::AddCivilTime(
      text,
      larkmoor::os::CivilFromMilliseconds(
          now_ms + utc_offset_seconds_.load(std::memory_order_relaxed) * 1000),
      true);
  text.Add("] [t").AddDecimal(larkmoor::os::CurrentThreadId()).Add("] ");
}

}  // namespace launcher
