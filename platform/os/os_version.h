// Stands in for RtlGetVersion (looked up by name in "ntdll.dll") as the launcher's first log
// line names the system: "Windows <major>.<minor>.<build>", or "Linux <release>" from uname.
#pragma once

#include <string>

namespace larkmoor::os {

// The system's name and version; the version is "?" when it cannot be read.
std::string SystemVersionText();

}  // namespace larkmoor::os
