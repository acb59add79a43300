// Errors the user must see, and the environment flags the launcher reads.
#pragma once

#include <string>

namespace launcher {

// Logs "error shown: <text>", marks the main loop blocked for the watchdog while an error box
// with the title "Larkmoor Launcher" is up, and shows it (no parent window). With the
// environment variable LARKMOOR_SHOW_MESSAGE_BOXES set to "false" or "0" (as tests run the
// launcher) it only logs.
void ShowErrorBox(const std::string& text);

// Whether the environment variable is exactly "1" (a value of 64 bytes or more counts as not
// set, as the launcher's 64-byte buffer reads it).
bool EnvFlagSet(const char* name);

}  // namespace launcher
