#include "platform/os/sdl_subsystems.h"

namespace larkmoor::os {

// XInput is Windows' own: nothing to keep here.
void KeepXInputLoaded() {}

}  // namespace larkmoor::os
