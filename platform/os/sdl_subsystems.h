// Stands in for SDL_InitSubSystem where SDL's gamepads or joysticks start: the one start both
// programs and their tests use. On Windows SDL loads XInput as those start and unloads it as the
// last of them stops; a thread of XInput's own (Wine's, for one) can still be in the library's
// code then, and the process crashes executing code that is gone. Loaded once more here and kept
// for the process, the library outlives SDL's unload, which only gives back SDL's own reference.
// On Linux the start is SDL's alone.
#pragma once

#include <cstdint>

namespace larkmoor::os {

// SDL_InitSubSystem with `flags` (SDL_INIT_...), after KeepXInputLoaded when they start the
// gamepads or joysticks. False when SDL could not start them (SDL_GetError says why).
bool StartSdlSubsystems(std::uint32_t flags);

// Windows: XInput as SDL picks it (the first of XInput1_4, XInput1_3 and XInput9_1_0 that
// loads) loaded and pinned for the rest of the process, once; later calls do nothing. Linux:
// nothing.
void KeepXInputLoaded();

}  // namespace larkmoor::os
