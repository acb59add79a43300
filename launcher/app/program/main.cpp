// The launcher's process entry: its run log, the options, the window and its device with Dear
// ImGui, the App and the watchdog, then the main loop that drains SDL's events, waits when
// nothing happens, draws one frame per pass and carries out the App's action: play (starting
// and watching the game), close, or close and start the new launcher after a self-update.
#include <SDL3/SDL.h>
#include <SDL3/SDL_main.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "launcher/app/command_line.h"
#include "launcher/app/device.h"
#include "launcher/app/error_box.h"
#include "launcher/app/game_process.h"
#include "launcher/app/main_loop_rules.h"
#include "launcher/app/program/app.h"
#include "launcher/app/run_log.h"
#include "launcher/app/text_format.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_strings.h"
#include "launcher/app/ui_text.h"
#include "launcher/app/watchdog.h"
#include "launcher/controls/gamepads.h"
#include "launcher/options/options.h"
#include "platform/os/display_watch.h"
#include "platform/os/game_window.h"
#include "platform/os/launcher_window.h"
#include "platform/os/os_version.h"
#include "platform/os/path_text.h"
#include "platform/os/process_image.h"
#include "platform/os/sdl_subsystems.h"
#include "platform/os/window_hang.h"

namespace {

using namespace launcher;

// The lane's words for the closing lines: what asks the launcher to quit (SDL's quit event:
// Windows' own request there, SIGINT or SIGTERM on Linux) and what draws the UI.
#if defined(_WIN32)
constexpr const char* kQuitAsker = "Windows asked";
constexpr const char* kUiDevice = "Direct3D";
#else
constexpr const char* kQuitAsker = "a signal asked (SIGINT or SIGTERM)";
constexpr const char* kUiDevice = "the SDL renderer";
#endif

void LogControllers(const char* reason) {
  Log("controllers %s: %s", reason, DescribeControllers().c_str());
}

struct Loop {
  std::filesystem::path folder;
  SDL_Window* window = nullptr;
  float dpi_scale = 1;
  bool fullscreen = false;
  bool shown = false;
  float ui_scale = 0;
  int idle_passes = 0;
  std::uint64_t last_frame = 0;
  DrawingStatistics statistics;
  ActivityFilter activity;
  int last_page = kNoPage;
  GameProcess game;
  std::uint64_t game_start = 0;
  bool hidden = false;
  std::uint64_t returned_at = 0;
  bool first_input_armed = false;
  bool released = false;
  bool held_logged = false;
};

void StoreWindowState(Loop& loop, App& app) {
  const SDL_WindowFlags flags = SDL_GetWindowFlags(loop.window);
  Options& options = app.settings().options;
  options.ui_maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  if ((flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED |
                SDL_WINDOW_MAXIMIZED)) == 0) {
    int width = 0, height = 0;
    SDL_GetWindowSizeInPixels(loop.window, &width, &height);
    options.ui_width = static_cast<int32_t>(width / loop.dpi_scale + 0.5f);
    options.ui_height = static_cast<int32_t>(height / loop.dpi_scale + 0.5f);
  }
}

// The game's exit: gamepads back, stale input gone, the App told, the window in front.
void GameExited(Loop& loop, App& app, GamepadTable& gamepads, std::uint32_t code) {
  Log("the game exited (code 0x%08X) after %.1f s", code,
      static_cast<double>(SDL_GetTicks() - loop.game_start) / 1000.0);
  loop.game.Close();
  SDL_InitSubSystem(SDL_INIT_GAMEPAD);
  gamepads.OpenGamepads();
  SDL_FlushEvents(0, 0xFFFFFFFF);
  ImGui::GetIO().ClearInputKeys();
  ImGui::GetIO().ClearInputMouse();
  app.OnGameEnded(code);
  if (larkmoor::os::WatchedWindowEnded()) {
    // Destroyed from outside while the game ran: showing it would wait for good for a window
    // that is never mapped again, and nothing else can be done with it. The loop closes next.
    Log("back: no window to come back to (it was destroyed)");
    loop.hidden = false;
  } else {
    if (loop.hidden) {
      SDL_SetHint("SDL_WINDOW_ACTIVATE_WHEN_SHOWN", "0");
      SDL_ShowWindow(loop.window);
      SDL_ResetHint("SDL_WINDOW_ACTIVATE_WHEN_SHOWN");
      loop.hidden = false;
    }
    larkmoor::os::BringWindowToFront(loop.window);
    RecreateSwapChain("back from the game");
    const bool in_front = larkmoor::os::IsForegroundWindow(loop.window);
    const bool focus = (SDL_GetWindowFlags(loop.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    Log("back: %s, %s", in_front ? "in front" : "NOT in front (another window has it)",
        focus ? "with the keyboard focus" : "without the keyboard focus");
  }
  LogControllers("after the game");
  loop.returned_at = SDL_GetTicks();
  loop.first_input_armed = true;
  loop.idle_passes = 0;
  loop.held_logged = false;
  loop.released = false;
}

// Play: options saved, gamepads let go, the game started from the launcher's folder.
void Play(Loop& loop, App& app, GamepadTable& gamepads) {
  StoreWindowState(loop, app);
  if (!app.SaveOptions()) {
    ShowErrorBox(FormatText(app.strings()[301], {kOptionsFileName}, kMessageBytes));
  }
  const KeptArguments arguments = SplitCommandLine({"--launcher_"});
  // Unprepared pipelines are compiled first; the dialog's end asks for Play again.
  if (app.StartPipelinePreparation(arguments.values)) return;
  gamepads.CloseGamepads();
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  const std::filesystem::path program = GameProgramPath(loop.folder);
  const bool present = ProgramPresent(program);
  if (!present) {
    ShowErrorBox(FormatText(app.strings()[292], {kMainProgramName, kLauncherName}, kMessageBytes));
  }
  Log("Play: starting %s%s", larkmoor::os::PathToUtf8(program).c_str(), arguments.text.c_str());
  if (present && loop.game.Start(program, arguments.values)) {
    Log("the game runs (process %u)", loop.game.id());
    loop.game_start = SDL_GetTicks();
    app.OnGameStarted();
    return;
  }
  Log("the game did not start");
  SDL_InitSubSystem(SDL_INIT_GAMEPAD);
  gamepads.OpenGamepads();
  app.OnGameEnded(0);
}

// One pass while the game runs; true when the pass ends here.
bool WatchGame(Loop& loop, App& app, GamepadTable& gamepads) {
  if (const auto code = loop.game.ExitCode()) {
    GameExited(loop, app, gamepads, *code);
    return false;
  }
  if (!loop.hidden && loop.game.ShowsMainWindow()) {
    Log("the game's window is on screen: the launcher hides");
    loop.hidden = true;
    SDL_HideWindow(loop.window);
  }
  if (!loop.hidden) return false;
  // Hidden: sleep until the game ends, input arrives or a minute has passed; the game's exit is
  // taken on the next pass.
  loop.game.WaitWhileHidden(std::chrono::milliseconds(60'000));
  SDL_PumpEvents();
  SDL_FlushEvents(0, 0xFFFFFFFF);
  return true;
}

// The display connection gone, on whatever thread found it broken: the closing steps that need
// neither the window nor SDL's video, then the end. The workers stop as at a close (a download
// is cancelled and its staging folder removed, an extraction is undone, a swap under way is
// finished) and the tasks are waited for, on a thread of their own and for a bounded time below
// the watchdog's stalled-close dump, so that one stuck on the network cannot hold the end.
// A second thread that finds the connection broken meanwhile waits in the display watch.
[[noreturn]] void CloseWithoutDisplay(App& app, std::string_view reason) {
  Log("closing: %.*s", static_cast<int>(reason.size()), reason.data());
  MarkClosing();
  Log(app.SaveOptions() ? "options saved" : "the options could not be saved");
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> done = stopped->get_future();
  const auto stop = [&app, stopped] {
    app.StopWorkers();
    app.WaitForTasks();
    stopped->set_value();
  };
  constexpr auto kStopBound = std::chrono::seconds(8);
  try {
    std::thread(stop).detach();
  } catch (const std::system_error&) {
    stop();  // no thread to spare: the steps run here, without the bound
  }
  if (done.wait_for(kStopBound) != std::future_status::ready) {
    Log("closing: the workers did not stop within %lld s; the launcher ends without them",
        static_cast<long long>(kStopBound.count()));
  }
  Log("closed");
  std::_Exit(0);
}

// SDL with its video and gamepads, tried again for a few seconds: a display server that is
// still starting, or resetting after its last client left, refuses connections for a moment
// ("No available video device"). The last try's error stays for the caller's box.
bool StartSdl() {
  constexpr int kTries = 20;
  constexpr Uint32 kPauseMs = 250;
  for (int attempt = 1;; ++attempt) {
    if (larkmoor::os::StartSdlSubsystems(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
      if (attempt > 1) Log("SDL started on try %d", attempt);
      return true;
    }
    if (attempt == kTries) return false;
    Log("SDL could not start (%s): trying again", SDL_GetError());
    SDL_Quit();
    SDL_Delay(kPauseMs);
  }
}

int Run() {
  larkmoor::os::MakeProcessDpiAware();
  const std::filesystem::path exe = larkmoor::os::ExecutablePath();
  Loop loop;
  loop.folder = exe.parent_path();
  StartLog(loop.folder);
  Log("%s %s, %.*s %s, %s", kLauncherName, kLauncherVersion,
      static_cast<int>(kMainProgramName.size()), kMainProgramName.data(), kProductVersion,
      larkmoor::os::SystemVersionText().c_str());
  Log("folder: %s", larkmoor::os::PathToUtf8(loop.folder).c_str());
  const larkmoor::os::ProcessCommandLine command_line = larkmoor::os::CurrentCommandLine();
  if (!command_line.text.empty()) Log("arguments:%s", command_line.text.c_str());

  Settings settings = LoadOptions(loop.folder);
  const int32_t language = ResolveLanguage(settings.options.launcher_language);
  const UiStringTable& startup_strings = UiStrings(language);

  SDL_SetMainReady();
  if (!StartSdl()) {
    ShowErrorBox(SDL_GetError());
    return 1;
  }
  const larkmoor::os::StartMonitor monitor = larkmoor::os::QueryStartMonitor();
  loop.dpi_scale = static_cast<float>(monitor.dpi) / 96.0f;
  const WorkArea work{monitor.work_area.left, monitor.work_area.top,
                      monitor.work_area.right - monitor.work_area.left,
                      monitor.work_area.bottom - monitor.work_area.top};
  const WindowLayout layout =
      FitWindow(settings.options.ui_width, settings.options.ui_height, loop.dpi_scale, work);
  loop.window =
      SDL_CreateWindow(kLauncherName, layout.width, layout.height,
                       SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY);
  if (!loop.window) {
    ShowErrorBox(SDL_GetError());
    SDL_Quit();
    return 1;
  }
  // The window destroyed by another program: its X errors are logged (the first few) instead of
  // ending the process, and the loop closes by the closing steps once it sees the end.
  larkmoor::os::WatchWindowEnd(loop.window, [logged = 0](std::string_view error) mutable {
    constexpr int kLoggedErrors = 20;
    if (logged == kLoggedErrors) return;
    Log("display error: %.*s", static_cast<int>(error.size()), error.data());
    if (++logged == kLoggedErrors) Log("display error: later ones are not logged");
  });
  SDL_SetWindowPosition(loop.window, layout.x, layout.y);
  SDL_SetWindowMinimumSize(loop.window, layout.min_width, layout.min_height);
  loop.fullscreen = settings.options.ui_fullscreen || EnvFlagSet("SteamDeck") ||
                    EnvFlagSet("SteamGamepadUI") || layout.small_work_area;
  if (settings.options.ui_maximized) SDL_MaximizeWindow(loop.window);
  if (loop.fullscreen) SDL_SetWindowFullscreen(loop.window, true);
  Log("window %dx%d on a %dx%d work area at %.0f %%%s%s", layout.width, layout.height, work.width,
      work.height, loop.dpi_scale * 100.0, loop.fullscreen ? ", fullscreen" : "",
      settings.options.ui_maximized ? ", maximized" : "");
  StartWatchdog(loop.window);

  if (!CreateDevice(loop.window)) {
    ShowErrorBox(FormatText(startup_strings[302], {kLauncherName, ""}, kMessageBytes));
    SDL_DestroyWindow(loop.window);
    SDL_Quit();
    StopWatchdog();
    return 1;
  }
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui::GetStyle().FontSizeBase = 16;
  ImGui::GetStyle().Colors[ImGuiCol_NavCursor] = ImVec4(0, 0, 0, 0);
  InitImGuiBackends(loop.window);
  if (!ui::LoadFonts()) {
    ShowErrorBox(std::string(kLauncherName) + ": the fonts are missing from the executable.");
    StopWatchdog();
    return 1;
  }

  auto app = std::make_unique<App>(std::move(settings), language);
  app->set_window(loop.window);
  GamepadTable gamepads(
      [](SDL_Gamepad*) {},
      [](std::string_view line) { Log("%.*s", static_cast<int>(line.size()), line.data()); });
  app->set_gamepads(&gamepads);
  gamepads.OpenGamepads();
  LogControllers("at the start");
  // The window taken away with the display connection (the X server gone, the window's client
  // killed): the closing steps that need no window, then the end.
  larkmoor::os::OnDisplayConnectionLost(
      [&app](std::string_view reason) { CloseWithoutDisplay(*app, reason); });

  bool closing_for_update = false;
  for (;;) {
    MarkMainLoopAlive();
    SetMainLoopBlocked(app->game_running());
    if (app->action() == kActionPlay) {
      Play(loop, *app, gamepads);
      continue;
    }
    if (app->game_running()) app->TickPlaySession();  // play time counts into the profile
    if (app->game_running() && WatchGame(loop, *app, gamepads)) continue;

    bool waited = false;
    if (loop.idle_passes >= 31 && !app->IsBusy() && !AnyGamepadButtonHeld()) {
      waited = true;
      larkmoor::os::NoteWindowEventWait(true);
      SDL_WaitEventTimeout(nullptr, 250);
      larkmoor::os::NoteWindowEventWait(false);
    }
    bool activity = false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      larkmoor::os::NoteWindowEventsTaken();
      loop.statistics.CountEvent(event.type);
      if (loop.activity.IsActivity(event)) activity = true;
      switch (event.type) {
        case SDL_EVENT_WINDOW_MINIMIZED:
          Log("window %s", "minimized");
          break;
        case SDL_EVENT_WINDOW_RESTORED:
          Log("window %s", "restored");
          break;
        case SDL_EVENT_WINDOW_OCCLUDED:
          Log("window %s", "occluded");
          break;
        case SDL_EVENT_WINDOW_FOCUS_GAINED:
          Log("focus back");
          break;
        case SDL_EVENT_WINDOW_FOCUS_LOST:
          Log("focus lost: the foreground is %s", larkmoor::os::ForegroundWindowText().c_str());
          break;
        case SDL_EVENT_JOYSTICK_ADDED:
          gamepads.OpenGamepads();
          break;
        case SDL_EVENT_GAMEPAD_ADDED:
        case SDL_EVENT_GAMEPAD_REMOVED: {
          gamepads.OpenGamepads();
          gamepads.LogConnection(event.gdevice.which, event.type == SDL_EVENT_GAMEPAD_ADDED);
          break;
        }
        default:
          break;
      }
      const bool input =
          event.type == SDL_EVENT_KEY_DOWN || event.type == SDL_EVENT_MOUSE_BUTTON_DOWN ||
          event.type == SDL_EVENT_MOUSE_WHEEL || event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
      if (input && loop.first_input_armed && !app->game_running()) {
        const char* what = event.type == SDL_EVENT_KEY_DOWN            ? "a key"
                           : event.type == SDL_EVENT_MOUSE_BUTTON_DOWN ? "a mouse button"
                           : event.type == SDL_EVENT_MOUSE_WHEEL       ? "the mouse wheel"
                                                                       : "a controller button";
        const bool focus = (SDL_GetWindowFlags(loop.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
        Log("first input after the game, %.1f s after it: %s, the window %s",
            static_cast<double>(SDL_GetTicks() - loop.returned_at) / 1000.0, what,
            focus ? "with the keyboard focus" : "without the keyboard focus");
        loop.first_input_armed = false;
      }
      if (event.type == SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED) {
        ResizeSwapChain(event.window.data1, event.window.data2);
      }
      if (app->game_running()) continue;
      if (event.type == SDL_EVENT_QUIT) {
        Log("closing: %s", kQuitAsker);
        app->set_action(kActionClose);
        break;
      }
      if ((event.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED ||
           event.type == SDL_EVENT_WINDOW_DESTROYED) &&
          event.window.windowID == SDL_GetWindowID(loop.window)) {
        Log("closing: %s", event.type == SDL_EVENT_WINDOW_DESTROYED ? "the window was destroyed"
                                                                    : "the window was closed");
        app->set_action(kActionClose);
        break;
      }
      if (event.type == SDL_EVENT_KEY_DOWN &&
          IsFullscreenToggle(event.key, app->keybind_capture_slot(), app->assignment_slot(),
                             app->calibration_stage())) {
        loop.fullscreen = !loop.fullscreen;
        // Stored before the window changes: the change can wait on the window system for a
        // long time, and the line says the toggle is done and kept.
        if (!EnvFlagSet("SteamDeck") && !EnvFlagSet("SteamGamepadUI")) {
          app->settings().options.ui_fullscreen = loop.fullscreen;
          app->SaveOptionsOrWarn();  // a failed save is told once, as the pages' are
        }
        Log("fullscreen %s", loop.fullscreen ? "on" : "off");
        SDL_SetWindowFullscreen(loop.window, loop.fullscreen);
        continue;
      }
      if (!app->HandleSdlEvent(event)) ImGui_ImplSDL3_ProcessEvent(&event);
    }
    // The window destroyed from outside closes as a closed window does; while the game runs,
    // once it has ended (closing would end the game too).
    if (larkmoor::os::WatchedWindowEnded() && app->action() == kActionNone &&
        !app->game_running()) {
      Log("closing: %s", "the window was destroyed");
      app->set_action(kActionClose);
    }
    loop.idle_passes = activity ? 0 : loop.idle_passes + 1;
    if (app->action() == kActionClose || app->action() == kActionUpdate) {
      closing_for_update = app->action() == kActionUpdate;
      break;
    }
    if (app->action() == kActionPlay) continue;
    const std::uint64_t now = SDL_GetTicks();
    if (waited && !activity && now - loop.last_frame < 250) continue;
    if (SDL_GetWindowFlags(loop.window) & SDL_WINDOW_MINIMIZED) {
      SDL_WaitEventTimeout(nullptr, 100);
      continue;
    }
    int width = 0, height = 0;
    SDL_GetWindowSizeInPixels(loop.window, &width, &height);
    const float scale = UiScaleForPixels(width, height);
    if (scale != loop.ui_scale) {
      ui::SetScale(scale);
      ui::ReleaseTextures();
      loop.ui_scale = scale;
    }
    if (!loop.released && !ui::AnyGamepadButtonDown()) loop.released = true;
    if (auto held =
            HeldAfterGameLine(loop.returned_at, SDL_GetTicks(), loop.released, loop.held_logged)) {
      Log("%s", held->c_str());
    }
    if (app->page() != loop.last_page) {
      Log("page: %s", PageName(app->page()));
      loop.last_page = app->page();
    }
    const bool navigate = loop.released && app->keybind_capture_slot() == -1 &&
                          app->assignment_slot() == -1 && app->calibration_stage() != 1 &&
                          app->calibration_stage() != 2 && !app->wait_for_release() &&
                          !app->game_running();
    if (navigate) {
      io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    } else {
      io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    }
    NewImGuiFrame();
    ImGui::NewFrame();
    app->Frame({static_cast<float>(width), static_cast<float>(height)});
    ImGui::Render();
    ClearBackBuffer(0xFF0C0D0E);
    RenderImGui(ImGui::GetDrawData());
    Present();
    loop.last_frame = SDL_GetTicks();
    if (auto line =
            loop.statistics.OnFrame(loop.last_frame, app->BusyReasons(), AnyGamepadButtonHeld())) {
      Log("%s", line->c_str());
    }
    if (!loop.shown) {
      SDL_ShowWindow(loop.window);
      SDL_RaiseWindow(loop.window);
      loop.shown = true;
    }
  }

  larkmoor::os::OnDisplayConnectionLost({});
  Log(closing_for_update ? "closing for the new version" : "closing");
  MarkClosing();
  StoreWindowState(loop, *app);
  Log(app->SaveOptions() ? "options saved" : "the options could not be saved");
  GameProcess new_launcher;
  bool started = false;
  if (closing_for_update) {
    KeptArguments arguments = SplitCommandLine({"--launcher_updated_from", "--launcher_first_run"});
    arguments.values.push_back(app->RestartArgument());
    started = new_launcher.Start(LauncherProgramPath(loop.folder), arguments.values);
  }
  app->WaitForTasks();
  app->ReleaseAchievementTextures();
  ui::ReleaseTextures();
  ShutdownImGuiBackends();
  ImGui::DestroyContext();
  ReleaseDevice();
  Log("closing: ImGui and %s done", kUiDevice);
  SDL_DestroyWindow(loop.window);
  SDL_Quit();
  larkmoor::os::WatchWindowEnd(nullptr, {});
  Log("closed");
  int exit_code = 0;
  if (started) exit_code = static_cast<int>(new_launcher.WaitForExit());
  loop.game.Close();
  app.reset();
  StopWatchdog();
  return exit_code;
}

}  // namespace

int main(int, char**) { return Run(); }
