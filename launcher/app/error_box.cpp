#include "launcher/app/error_box.h"

#include <SDL3/SDL_messagebox.h>

#include "launcher/app/run_log.h"
#include "launcher/app/watchdog.h"
#include "platform/os/environment.h"

namespace launcher {

void ShowErrorBox(const std::string& text) {
  Log("error shown: %s", text.c_str());
  const auto boxes = larkmoor::os::EnvironmentValue("LARKMOOR_SHOW_MESSAGE_BOXES");
  if (boxes && (*boxes == "false" || *boxes == "0")) return;
  SetMainLoopBlocked(true);
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Larkmoor Launcher", text.c_str(), nullptr);
  SetMainLoopBlocked(false);
  // The box may have been up for a long time: the loop has not stalled meanwhile.
  MarkMainLoopAlive();
}

bool EnvFlagSet(const char* name) {
  const auto value = larkmoor::os::EnvironmentValue(name);
  if (!value || value->empty() || value->size() >= 64) return false;
  return *value == "1";
}

}  // namespace launcher
