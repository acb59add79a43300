// Stands in for CopyFileW: copies one regular file over any existing target. (The C++
// library's copy_file with overwrite_existing refuses existing targets on some Windows
// runtimes.)
#pragma once

#include <filesystem>
#include <system_error>

namespace larkmoor::os {

// Copies the bytes of `from` (links followed) to `to`, replacing a file already there. False,
// with the system's error in `ec`, when it fails; a folder at `to` is never replaced.
bool CopyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& ec);

}  // namespace larkmoor::os
