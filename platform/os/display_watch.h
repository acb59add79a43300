// Stands in for nothing on Windows, where a program's window is not taken away together with
// its connection to the display. On Linux: Xlib's I/O error handler. When the connection to the
// X server breaks (the server gone, or the window's client killed with XKillClient, as
// `xdotool windowkill` does), Xlib would otherwise call exit() inside whatever X call saw it,
// and the process would end in its static destructors with its threads still running.
#pragma once

#include <functional>
#include <string_view>

namespace larkmoor::os {

// `handler` runs on the thread whose X call found the connection broken, with the reason, and
// ends the process itself; when it returns, the process ends at once with exit code 1. The one
// handler of the process; a later call replaces it, an empty one removes it.
void OnDisplayConnectionLost(std::function<void(std::string_view reason)> handler);

}  // namespace larkmoor::os
