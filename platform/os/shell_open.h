// Stands in for ShellExecuteW with the verb "open" (no window, no parameters, SW_SHOWNORMAL),
// which opens a folder, a file or a link with the user's default program; on Linux xdg-open,
// started detached from an argument array (never a shell), so the caller neither waits for it
// nor leaves a finished child behind.
#pragma once

#include <string_view>

namespace larkmoor::os {

// Opens the target (a UTF-8 path or URL). Windows: ShellExecuteW's result (above 32 is
// success); Linux: 33 when xdg-open was started, else 0. Callers may ignore it.
long ShellOpen(std::string_view target);

}  // namespace larkmoor::os
