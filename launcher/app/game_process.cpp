/*
 * Owns at most one child program and answers questions about it, with free functions beside it
 * that build program paths and test for a file. Start replaces whatever was held, so the queries
 * that follow concern the newest child. With no child held, each query returns a fixed answer, so
 * callers need no check of their own.
 */
#include "launcher/app/game_process.h"

#include <chrono>
#include <system_error>

#include "launcher/app/error_box.h"
#include "platform/os/game_window.h"
#include "platform/os/program_files.h"

namespace launcher {

bool GameProcess::Start(const std::filesystem::path& program,
                        std::span<const std::string> arguments) {
  Close();
  larkmoor::os::ChildProcessOptions options;
  options.working_folder = program.parent_path();
  options.suspended = true;
  options.tied_to_launcher = true;
  larkmoor::os::AllowAnyProcessForeground();
  std::string error;
  auto child = larkmoor::os::ChildProcess::Start(program, arguments, options, &error);
  // The child is created suspended and runs nothing until Resume. If that fails it would stay
  // suspended, so it is terminated, and the emptied pointer leads into the same error path as a
  // failed start.
  if (child && !child->Resume()) {
    error = "the program could not be run";
    child->Terminate(1);
    child.reset();
  }
  if (!child) {
    ShowErrorBox("CreateProcess: " + error);
    return false;
  }
  // Reached only on success. After a failure the record is empty, because Close ran first.
  process_ = std::move(child);
  return true;
}

void GameProcess::Close() { process_.reset(); }

std::optional<std::uint32_t> GameProcess::ExitCode() {
  // A zero rather than none, since none means still running.
  if (!process_) return 0u;
  std::uint32_t code = 0;
  if (!process_->Wait(std::chrono::milliseconds(0), &code)) return std::nullopt;
  return code;
}

std::uint32_t GameProcess::WaitForExit() {
  std::uint32_t code = 0;
  if (!process_ || !process_->Wait(std::nullopt, &code)) return 0;
  return code;
}

bool GameProcess::ShowsMainWindow() const {
  return process_ && larkmoor::os::ProcessShowsMainWindow(process_->id());
}

larkmoor::os::HiddenWaitEnd GameProcess::WaitWhileHidden(std::chrono::milliseconds timeout) const {
  if (!process_) return larkmoor::os::HiddenWaitEnd::kProcessEnded;
  return larkmoor::os::WaitWhileHidden(*process_, timeout);
}

std::filesystem::path GameProgramPath(const std::filesystem::path& launcher_folder) {
  return launcher_folder / std::string(larkmoor::os::GameProgramFileName());
}

std::filesystem::path LauncherProgramPath(const std::filesystem::path& launcher_folder) {
#if defined(_WIN32)
  return launcher_folder / "Larkmoor Launcher.exe";
#else
  return launcher_folder / "Larkmoor Launcher";
#endif
}

bool ProgramPresent(const std::filesystem::path& program) {
  std::error_code error;
  const auto status = std::filesystem::status(program, error);
  if (!error) return std::filesystem::exists(status);
  // Access denied, for example, matches none of these four errors and gives true.
  return !(error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
           error == std::errc::filename_too_long || error == std::errc::invalid_argument);
}

}  // namespace launcher
