// Stands in for the calls the launcher makes to leave evidence of its own failures: the
// unhandled-exception filter (SetUnhandledExceptionFilter) and MiniDumpWriteDump of
// "dbghelp.dll", loaded by name. On Linux a crash is caught by signal handlers on an alternate
// stack (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) and the dump is our own text form under the
// same file name: the process, its threads, a backtrace and the memory map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace larkmoor::os {

// What the crash handler knows of a crash. `context` is the platform's own record (the
// EXCEPTION_POINTERS on Windows, the signal's siginfo and ucontext on Linux), handed on to the
// dump writer unchanged.
struct CrashReport {
  std::uint32_t code = 0;         // exception code on Windows, signal number on Linux
  std::uintptr_t address = 0;     // exception address, or the faulting address of the signal
  const void* context = nullptr;  // the platform's record; only valid inside the handler
};

// Called for every crash, on the crashing thread, before the previous handler. On Linux it runs
// inside a signal handler: it may only use async-signal-safe calls (no allocation, no locks
// that can block, no stdio).
using CrashCallback = void (*)(const CrashReport& report);

// Installs the process's crash handler; `callback` runs first, then the handler that was
// installed before (on Windows the previous filter's result is returned; on Linux the previous
// signal action runs, or the signal's default action ends the process). Installing again only
// replaces the callback. On Linux the calling thread gets an alternate signal stack, so that a
// stack overflow on it still reaches the handler.
void InstallCrashHandler(CrashCallback callback);

// Writes dump files. Windows: MiniDumpWriteDump of "dbghelp.dll" loaded by name, dump type
// 0x1164. Linux: the text dump; the thread that loads the writer is the one whose backtrace a
// dump taken from another thread shows (fetched by a signal, waited for 1 s at most).
class DumpWriter {
 public:
  // Null when the dump library or its entry point is missing. `folder` is where the dumps go;
  // the path is kept ready for use inside a crash handler.
  static std::unique_ptr<DumpWriter> Load(const std::filesystem::path& folder);
  ~DumpWriter();
  DumpWriter(const DumpWriter&) = delete;
  DumpWriter& operator=(const DumpWriter&) = delete;

  // Writes `file_name` in the folder, replacing a file of that name; `kind` and `run` go into
  // the Linux dump's header. `crash` is the report when called from the crash callback, else
  // null. Async-signal-safe on Linux. False when the file cannot be created or the dump fails
  // (a failed dump leaves its file).
  bool Write(std::string_view file_name, std::string_view kind, int run,
             const CrashReport* crash) const;

  struct State;

 private:
  explicit DumpWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace larkmoor::os
