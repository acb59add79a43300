/*
 * Starts SDL subsystems, calling KeepXInputLoaded first when gamepads or joysticks are among them.
 */
#include "platform/os/sdl_subsystems.h"

#include <SDL3/SDL_init.h>

namespace larkmoor::os {

bool StartSdlSubsystems(std::uint32_t flags) {
  if (flags & (SDL_INIT_GAMEPAD | SDL_INIT_JOYSTICK)) KeepXInputLoaded();
  return SDL_InitSubSystem(static_cast<SDL_InitFlags>(flags));
}

}  // namespace larkmoor::os
