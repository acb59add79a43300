// Plays the launcher's part in starting the game: with its run log in LARKMOOR_PROBE_FOLDER it
// keeps its arguments but those beginning "--launcher_", starts the program named by
// LARKMOOR_PROBE_GAME with them, tells when that program's main window shows and logs its
// exit code.
#include <chrono>
#include <filesystem>
#include <thread>

#include "launcher/app/command_line.h"
#include "launcher/app/error_box.h"
#include "launcher/app/game_process.h"
#include "launcher/app/run_log.h"
#include "launcher/app/text_format.h"
#include "launcher/app/ui_strings.h"
#include "platform/os/environment.h"
#include "platform/os/path_text.h"
#include "platform/os/program_files.h"

int main() {
  const auto folder = larkmoor::os::EnvironmentValue("LARKMOOR_PROBE_FOLDER").value_or(".");
  const auto game = larkmoor::os::EnvironmentValue("LARKMOOR_PROBE_GAME").value_or("");
  launcher::StartLog(larkmoor::os::PathFromUtf8(folder));
  const std::filesystem::path program = larkmoor::os::PathFromUtf8(game);

  const launcher::KeptArguments arguments = launcher::SplitCommandLine({"--launcher_"});
  launcher::Log("Play: starting %s%s", larkmoor::os::PathToUtf8(program).c_str(),
                arguments.text.c_str());
  launcher::GameProcess process;
  if (!launcher::ProgramPresent(program)) {
    launcher::ShowErrorBox(launcher::FormatString(
        launcher::UiStrings(1)[292], larkmoor::os::GameProgramFileName(), "Larkmoor Launcher"));
    launcher::Log("the game did not start");
    return 3;
  }
  if (!process.Start(program, arguments.values)) {
    launcher::Log("the game did not start");
    return 3;
  }
  launcher::Log("the game runs (process %u)", process.id());
  const auto start = std::chrono::steady_clock::now();
  bool hidden = false;
  for (;;) {
    if (const auto code = process.ExitCode()) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      launcher::Log("the game exited (code 0x%08X) after %.1f s", *code, seconds);
      return 0;
    }
    if (!hidden && process.ShowsMainWindow()) {
      launcher::Log("the game's window is on screen: the launcher hides");
      hidden = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
