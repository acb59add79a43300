// The two versions the launcher knows: the product version of the released pair of programs
// (restart argument, footer, home page, registry, every update comparison) and the launcher's
// own version (first log line, the store's writer text, beside the installed version).
#pragma once

namespace launcher {

inline constexpr char kProductVersion[] = "0.2.1";
inline constexpr char kLauncherVersion[] = "3.14.0";

}  // namespace launcher
