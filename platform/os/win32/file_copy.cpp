/*
 * Copies a file, overwriting an existing target; ec is cleared first and holds the Win32 error on
 * failure.
 */
#include "platform/os/file_copy.h"

#include <windows.h>

namespace larkmoor::os {

bool CopyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& ec) {
  ec.clear();
  if (CopyFileW(from.c_str(), to.c_str(), FALSE)) return true;
  ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
  return false;
}

}  // namespace larkmoor::os
