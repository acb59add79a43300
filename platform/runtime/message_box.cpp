#include "platform/runtime/message_box.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/os/termination_watch.h"

#include "platform/runtime/cvar.h"
#include "platform/runtime/filesystem.h"
#include "platform/runtime/logging.h"

REXCVAR_DEFINE_BOOL(show_message_boxes, true, "UI",
                    "Show errors in message boxes; false only logs them (automated runs)");

namespace rex {
namespace {
std::atomic<bool> g_suppressed{false};
}  // namespace

void SetMessageBoxesSuppressed(bool suppressed) { g_suppressed = suppressed; }

void ShowSimpleMessageBox(SimpleMessageBoxType type, std::string_view message) {
  SDL_MessageBoxFlags flags = SDL_MESSAGEBOX_INFORMATION;
  switch (type) {
    case SimpleMessageBoxType::kError:
      flags = SDL_MESSAGEBOX_ERROR;
      LogError(CoreLogCategory(), "[ui] {}", message);
      break;
    case SimpleMessageBoxType::kWarning:
      flags = SDL_MESSAGEBOX_WARNING;
      LogWarn(CoreLogCategory(), "[ui] {}", message);
      break;
    case SimpleMessageBoxType::kHelp:
      LogInfo(CoreLogCategory(), "[ui] {}", message);
      break;
  }
  FlushLogging();
  if (g_suppressed || !FLAGS_show_message_boxes_storage_) return;
  // With no display there is nobody to answer the box: the log line is all.
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) return;
  std::string title = path_to_utf8(filesystem::GetExecutablePath().stem());
  if (title.empty()) title = "Message";
  const std::string text(message);
  // A request to end the program while the box waits for a click ends it: SDL's own handler
  // only queues a quit event, which nobody reads while the box is up.
  larkmoor::os::TerminationWatch watch([](std::string_view reason, int exit_code) {
    LogError(CoreLogCategory(), "[ui] {} while a message box is up: ending the program", reason);
    FlushLogging();
    std::_Exit(exit_code);
  });
  if (!SDL_ShowSimpleMessageBox(flags, title.c_str(), text.c_str(), nullptr)) {
    LogWarn(CoreLogCategory(), "[ui] Could not show a message box: {}", SDL_GetError());
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace rex
