// Starting the game and the new launcher: a child process started suspended from an argument
// array, tied to the launcher's life (it ends when the launcher ends or crashes), in the
// program's own folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/os/child_process.h"
#include "platform/os/launcher_window.h"

namespace launcher {

class GameProcess {
 public:
  GameProcess() = default;
  ~GameProcess() = default;  // closes what it holds; a tied child still ends with the launcher
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;

  // Closes what the record holds, then starts `program` with `arguments` in the program's
  // folder. A failure is shown in an error box ("CreateProcess: " and the reason). True when
  // the process runs.
  bool Start(const std::filesystem::path& program, std::span<const std::string> arguments);
  void Close();

  bool holds() const { return process_ != nullptr; }
  std::uint32_t id() const { return process_ ? process_->id() : 0; }
  // The exit code once the process has ended (a zero-time test), else none. A record that
  // holds no process counts as ended with code 0.
  std::optional<std::uint32_t> ExitCode();
  // Waits without limit; the exit code (0 when it cannot be read or there is no process).
  std::uint32_t WaitForExit();
  // Whether the process shows its main window (the launcher hides then).
  bool ShowsMainWindow() const;
  // The hidden launcher's sleep: until the process ends, input or a message arrives, or
  // `timeout` passes (Linux: at most 1 s of SDL's event wait).
  larkmoor::os::HiddenWaitEnd WaitWhileHidden(std::chrono::milliseconds timeout) const;

 private:
  std::unique_ptr<larkmoor::os::ChildProcess> process_;
};

// The launcher's folder's "LarkmoorRecomp" program file ("LarkmoorRecomp.exe" on Windows).
std::filesystem::path GameProgramPath(const std::filesystem::path& launcher_folder);
// The launcher's own program file there ("Larkmoor Launcher.exe" on Windows).
std::filesystem::path LauncherProgramPath(const std::filesystem::path& launcher_folder);

// Whether the program file is there: missing only when the file system says so (not found,
// path not found, not a folder, bad name); any other failure of the test counts as present, so
// that the start itself reports it.
bool ProgramPresent(const std::filesystem::path& program);

}  // namespace launcher
