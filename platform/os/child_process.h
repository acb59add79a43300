// Stands in for CreateProcessW, job objects, ResumeThread, WaitForSingleObject and
// TerminateProcess as the programs start other programs: on Linux fork and execve of an
// argument array (never a shell), a pipe gate for a suspended start, and a process group with a
// parent-death signal for a child tied to its launcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkmoor::os {

struct ChildProcessOptions {
  std::filesystem::path working_folder;  // empty: this process's current folder
  // Variables set for the child on top of this process's environment (an empty value unsets).
  std::vector<std::pair<std::string, std::string>> environment;
  // The child's stdout and stderr go to this file (created or truncated); empty: the null device.
  // Its stdin is always the null device; it inherits no other descriptor or handle.
  std::filesystem::path output_file;
  bool suspended = false;         // does not run until Resume() (posix: a pipe gate before execve)
  bool tied_to_launcher = false;  // ends with this process: a job object with kill-on-close on
                                  // Windows; its own process group, PR_SET_PDEATHSIG(SIGKILL)
                                  // with a getppid re-check on Linux
  // Outlives this process: outside its job (CREATE_BREAKAWAY_FROM_JOB, and once more without
  // it when the job refuses) and free to take the foreground on Windows; its own session on
  // Linux. Ignored for a child tied to the launcher.
  bool outside_job = false;
};

class ChildProcess {
 public:
  // Starts `program` with `arguments` (argv[1..]) passed literally: execve of an argument array
  // on Linux, never a shell; on Windows CreateProcessW (CREATE_NO_WINDOW) with each argument
  // quoted by the CommandLineToArgvW rules. Null on failure, with the reason in `error`.
  // A suspended child on Linux has not yet reached execve, so a program that cannot be executed
  // is found by a check before the start, and an execve failure after it by Resume().
  // `error_code` receives the system's code of the failure (GetLastError, errno; 0 when none).
  static std::unique_ptr<ChildProcess> Start(const std::filesystem::path& program,
                                             std::span<const std::string> arguments,
                                             const ChildProcessOptions& options = {},
                                             std::string* error = nullptr,
                                             std::uint32_t* error_code = nullptr);
  ~ChildProcess();  // releases handles; does not end the child (a tied one ends with us)
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Lets a suspended child run; false when it was not suspended or could not start its program.
  bool Resume();
  // True when the child has ended within `timeout` (nullopt: waits for ever); `exit_code` then
  // holds its code (Linux: the exit status, or 128 + the signal).
  bool Wait(std::optional<std::chrono::milliseconds> timeout, std::uint32_t* exit_code = nullptr);
  // Ends the child at once; Linux: SIGKILL (to its process group when tied), so its code reads
  // 128 + 9 there and `exit_code` is used on Windows only. True when the child has ended or was
  // told to.
  bool Terminate(std::uint32_t exit_code);
  std::uint32_t id() const;
  // The system's process object for waits on it with other objects: the process HANDLE on
  // Windows (owned by this object); null on Linux.
  void* native_handle() const;

  struct State;

 private:
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The CommandLineToArgvW quoting of one argument (used by the Windows backend; pure, tested in
// both lanes): left bare when it holds no blank, tab, newline or quote and is not empty;
// otherwise in quotes, with a run of backslashes doubled before a quote (which gets one more)
// and before the closing quote.
std::string QuoteWindowsArgument(std::string_view argument);

}  // namespace larkmoor::os
