// Stands in for the game: adds its arguments, its working folder and its windows to the file
// named by LARKMOOR_FAKE_GAME_RECORD, shows the windows LARKMOOR_FAKE_GAME_WINDOWS names
// ("main", "utility", "popup", comma-separated; none in the achievements-list mode, which ends
// at once), may start a child of its own
// (LARKMOOR_FAKE_GAME_CHILD=1), runs for LARKMOOR_FAKE_GAME_SECONDS (or until the file
// LARKMOOR_FAKE_GAME_END_FILE names exists) and exits with LARKMOOR_FAKE_GAME_EXIT.
#include <SDL3/SDL.h>
#include <SDL3/SDL_main.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/os/child_process.h"
#include "platform/os/command_line.h"
#include "platform/os/environment.h"
#include "platform/os/path_text.h"
#include "platform/os/process_image.h"

namespace {

std::string Env(const char* name, const std::string& fallback = {}) {
  return larkmoor::os::EnvironmentValue(name).value_or(fallback);
}

}  // namespace

int main(int, char**) {
  const std::string record_path = Env("LARKMOOR_FAKE_GAME_RECORD");
  std::FILE* record =
      record_path.empty()
          ? nullptr
          : std::fopen(larkmoor::os::PathFromUtf8(record_path).string().c_str(), "ab");
  auto line = [record](const std::string& text) {
    if (!record) return;
    std::fputs((text + "\n").c_str(), record);
    std::fflush(record);
  };
  line("cwd=" + larkmoor::os::PathToUtf8(std::filesystem::current_path()));
  bool tool_mode = false;  // a windowless run the launcher makes (the achievements' list)
  for (const auto& argument : larkmoor::os::CurrentCommandLine().arguments) {
    line("arg=" + argument.value);
    if (argument.value.rfind("--achievements_cache_only", 0) == 0) tool_mode = true;
  }
  if (tool_mode) return 0;

  std::unique_ptr<larkmoor::os::ChildProcess> child;
  if (Env("LARKMOOR_FAKE_GAME_CHILD") == "1") {
    larkmoor::os::ChildProcessOptions options;
    options.environment = {{"LARKMOOR_FAKE_GAME_RECORD", record_path + ".child"},
                           {"LARKMOOR_FAKE_GAME_CHILD", ""},
                           {"LARKMOOR_FAKE_GAME_WINDOWS", ""},
                           {"LARKMOOR_FAKE_GAME_SECONDS", "120"}};
    child = larkmoor::os::ChildProcess::Start(larkmoor::os::ExecutablePath(), {}, options);
    line("child=" + std::to_string(child ? child->id() : 0));
  }

  std::vector<SDL_Window*> windows;
  const std::string kinds = Env("LARKMOOR_FAKE_GAME_WINDOWS");
  if (!kinds.empty() && SDL_Init(SDL_INIT_VIDEO)) {
    SDL_Window* main_window = nullptr;
    for (std::size_t start = 0; start <= kinds.size();) {
      std::size_t end = kinds.find(',', start);
      if (end == std::string::npos) end = kinds.size();
      const std::string kind = kinds.substr(start, end - start);
      start = end + 1;
      SDL_Window* window = nullptr;
      if (kind == "main") {
        window = main_window = SDL_CreateWindow("LarkmoorRecomp", 320, 200, 0);
      } else if (kind == "utility") {
        window = SDL_CreateWindow("tool", 200, 100, SDL_WINDOW_UTILITY);
      } else if (kind == "popup") {
        // An owned window: a popup needs a parent, which stays hidden.
        if (!main_window) main_window = SDL_CreateWindow("owner", 100, 100, SDL_WINDOW_HIDDEN);
        window = SDL_CreatePopupWindow(main_window, 10, 10, 120, 80, SDL_WINDOW_TOOLTIP);
      }
      if (window) windows.push_back(window);
    }
    for (SDL_Window* window : windows) SDL_ShowWindow(window);
    SDL_SyncWindow(nullptr);
    line("windows=" + std::to_string(windows.size()));
  }

  const double seconds = std::stod(Env("LARKMOOR_FAKE_GAME_SECONDS", "0"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const std::string end_file = Env("LARKMOOR_FAKE_GAME_END_FILE");
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    if (!end_file.empty() && std::filesystem::exists(larkmoor::os::PathFromUtf8(end_file), ec)) {
      break;
    }
    if (!windows.empty()) SDL_PumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  line("done");
  if (record) std::fclose(record);
  for (SDL_Window* window : windows) SDL_DestroyWindow(window);
  if (!windows.empty()) SDL_Quit();
  return std::stoi(Env("LARKMOOR_FAKE_GAME_EXIT", "0"));
}
