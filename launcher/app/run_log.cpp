/*
 * Finds the next run number in a log folder, opens that run's file and appends lines to it,
 * formatted, written and flushed under one mutex. Control runs from StartLog through Start and
 * OpenRunLog to Use, which installs the file, folder, number and dump writer together; Log and
 * Line then meet in Write. Start has to come first, because Write drops lines while file_ is null.
 * If the first line fails, Write hands it to MoveToFallback, which opens a file in the second
 * folder.
 */
#include "launcher/app/run_log.h"

#include <charconv>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher/app/watchdog.h"
#include "platform/os/known_folders.h"
#include "platform/os/local_time.h"
#include "platform/os/log_file.h"
#include "platform/os/path_text.h"
#include "platform/os/utf8.h"

namespace launcher {
namespace fs = std::filesystem;

namespace {

// Runs whose files stay besides the new one.
constexpr int kRunsKept = 19;

// The run number of a name "launcher_<1 to 9 digits>" followed by "_" or "."; 0 otherwise.
int RunNumberOf(std::string_view name) {
  constexpr std::string_view kPrefix = "launcher_";
  if (name.substr(0, kPrefix.size()) != kPrefix) return 0;
  name.remove_prefix(kPrefix.size());
  size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  // Nine digits surely fit an int, and a name that ends in its digits has no separator left to
  // test. "launcher_007.log" gives 7, while "launcher_000.log" parses to 0 and so counts as no
  // run.
  if (digits == 0 || digits > 9 || digits == name.size()) return 0;
  if (name[digits] != '_' && name[digits] != '.') return 0;
  int number = 0;
  std::from_chars(name.data(), name.data() + digits, number);
  return number;
}

}  // namespace

RunLogFile OpenRunLog(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);  // a failure shows in the open below

  struct Entry {
    fs::path path;
    int run;
  };
  // Files are gathered before any is deleted, since the cut-off depends on the highest number,
  // known only after the whole folder is read. An empty folder makes this run 1.
  std::vector<Entry> entries;
  int highest = 0;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const int run = RunNumberOf(it->path().filename().string());
    if (run == 0) continue;
    entries.push_back({it->path(), run});
    if (run > highest) highest = run;
  }
  for (const Entry& entry : entries) {
    // The window counts numbers, not files: with 25 as the highest, 6 and below go, 7 to 25 stay,
    // and the new run 26 makes twenty. Below 20 nothing matches.
    if (entry.run <= highest - kRunsKept) fs::remove(entry.path, error);
  }

  RunLogFile result;
  result.run = highest + 1;
  char name[32];
  std::snprintf(name, sizeof(name), "launcher_%03d.log", result.run);
  result.file = larkmoor::os::OpenSharedForReading(folder / name);
  return result;
}

RunLog::~RunLog() {
  // The process's log stays open to its end; a test's own log is closed with it.
  if (std::FILE* file = file_.load()) std::fclose(file);
}

bool RunLog::Start(const fs::path& launcher_folder, const fs::path& documents) {
  fs::path folder = launcher_folder / "logs";
  fs::path fallback = documents.empty() ? fs::path() : documents / "larkmoor" / "logs";
  RunLogFile opened = OpenRunLog(folder);
  if (!opened.file && !fallback.empty()) {
    // Taking the fallback empties it, so a log that starts in the Documents folder has nowhere
    // left to move and MoveToFallback declines.
    folder = std::exchange(fallback, fs::path());
    opened = OpenRunLog(folder);
  }
  if (!opened.file) return false;
  // The folder work above needs no lock; the change of members does, and Use relies on its caller
  // holding it.
  std::lock_guard lock(mutex_);
  Use(std::move(opened), folder);
  fallback_ = std::move(fallback);
  lines_written_ = 0;
  return true;
}

void RunLog::Use(RunLogFile opened, const fs::path& folder) {
  if (std::FILE* old = file_.exchange(opened.file)) std::fclose(old);
  folder_ = folder;
  run_.store(opened.run);
  dump_writer_ = larkmoor::os::DumpWriter::Load(folder);
}

// A folder that takes the file but not its first line (a full disk) cannot be written either:
// the run's log moves to the fallback folder and says so. Only the first line can move it,
// which the entry writes before any other thread runs, so the dump writer changes unseen.
bool RunLog::MoveToFallback(std::string_view line) {
  if (lines_written_ != 0 || fallback_.empty()) return false;
  // Emptied before the attempt, so the move is tried once at most. If this open fails too, later
  // lines are still tried on the old file.
  const fs::path fallback = std::exchange(fallback_, fs::path());
  RunLogFile opened = OpenRunLog(fallback);
  if (!opened.file) return false;
  // The old name and the reason are built before Use replaces run_ and folder_; the fallback
  // folder may give this run a different number.
  char name[32];
  std::snprintf(name, sizeof(name), "launcher_%03d.log", run_.load());
  const fs::path abandoned = folder_ / name;
  const std::string reason = Prefix() + "the log folder " + larkmoor::os::PathToUtf8(folder_) +
                             " cannot be written (is its disk full?): this run's log is here\n";
  Use(std::move(opened), fallback);
  std::error_code error;
  fs::remove(abandoned, error);  // empty: nothing reached it
  std::FILE* file = file_.load(std::memory_order_relaxed);
  std::fwrite(reason.data(), 1, reason.size(), file);
  std::fwrite(line.data(), 1, line.size(), file);
  return std::fflush(file) == 0;
}

fs::path RunLog::folder() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

std::string RunLog::Prefix() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  const std::int64_t seconds = ms / 1000;
  std::tm local = {};
  if (larkmoor::os::LocalTimeOf(seconds, local)) {
    // The local calendar time is counted as if it were UTC, so the difference from the true
    // seconds is the offset: 12:00 local at 10:00 UTC gives 7200. When the conversion fails, the
    // last offset serves, or 0 at first.
    const std::int64_t local_seconds =
        larkmoor::os::DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                    static_cast<unsigned>(local.tm_mday)) *
            86400 +
        local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    utc_offset_seconds_.store(local_seconds - seconds, std::memory_order_relaxed);
  }
  const larkmoor::os::CivilTime s = larkmoor::os::CivilFromMilliseconds(
      ms + utc_offset_seconds_.load(std::memory_order_relaxed) * 1000);
  char prefix[64];
  std::snprintf(prefix, sizeof(prefix), "[%04u-%02u-%02u %02u:%02u:%02u.%03u] [t%lu] ",
                static_cast<unsigned>(s.year), s.month, s.day, s.hour, s.minute, s.second,
                s.millisecond, static_cast<unsigned long>(larkmoor::os::CurrentThreadId()));
  return prefix;
}

void RunLog::Write(const char* format, std::va_list arguments) {
  std::lock_guard lock(mutex_);
  std::FILE* file = file_.load(std::memory_order_relaxed);
  if (!file) return;
  std::string line = Prefix();
  std::va_list copy;
  // Measuring uses up a va_list, so the first pass runs on a copy and the arguments stay fresh for
  // the second.
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    const std::size_t start = line.size();
    line.resize(start + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(line.data() + start, static_cast<std::size_t>(length) + 1, format, arguments);
    line.pop_back();  // the terminating zero
  }
  line += '\n';
  // The flush is part of the test because stdio can accept a line into its buffer and meet the
  // full disk only when flushing.
  const bool written =
      std::fwrite(line.data(), 1, line.size(), file) == line.size() && std::fflush(file) == 0;
  // Runs with mutex_ held, so MoveToFallback must not log through Write, which would lock it
  // again.
  if (written || MoveToFallback(line)) ++lines_written_;
}

void RunLog::Line(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  Write(format, arguments);
  va_end(arguments);
}

bool RunLog::TryWriteRaw(std::string_view line) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  std::FILE* file = file_.load(std::memory_order_relaxed);
  return file && larkmoor::os::WriteUnbuffered(file, line);
}

bool RunLog::WriteDump(std::string_view file_name, std::string_view kind,
                       const larkmoor::os::CrashReport* crash) const {
  // Set once by Start, before any thread that writes dumps exists.
  if (!dump_writer_ || !file_.load(std::memory_order_relaxed)) return false;
  return dump_writer_->Write(file_name, kind, run(), crash);
}

RunLog& TheRunLog() {
  static RunLog log;
  return log;
}

void StartLog(const fs::path& launcher_folder) {
  if (!TheRunLog().Start(launcher_folder, larkmoor::os::DocumentsFolder())) return;
  // Reached only with an open log: a run without a log file gets no crash handler here.
  larkmoor::os::InstallCrashHandler(CrashFilter);
}

void Log(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  TheRunLog().Write(format, arguments);
  va_end(arguments);
}

std::string Utf8FromWide(std::wstring_view text) {
  // This is no template, so both branches must compile whatever the size of wchar_t.
  if constexpr (sizeof(wchar_t) == 2) {
    return larkmoor::os::Utf8FromUtf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
  } else {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) larkmoor::os::AppendUtf8(out, static_cast<char32_t>(c));
    return out;
  }
}

}  // namespace launcher
