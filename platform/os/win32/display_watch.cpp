#include "platform/os/display_watch.h"

namespace larkmoor::os {

// A window on Windows goes only through its own messages (WM_CLOSE, WM_DESTROY), which SDL
// turns into events; there is no connection to lose.
void OnDisplayConnectionLost(std::function<void(std::string_view reason)>) {}

}  // namespace larkmoor::os
