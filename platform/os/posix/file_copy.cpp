/*
 * Copies a file over any existing target and reports success only when the library both copied and
 * left the error code clear.
 */
#include "platform/os/file_copy.h"

namespace larkmoor::os {

bool CopyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& ec) {
  ec.clear();
  const bool copied =
      std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  return copied && !ec;
}

}  // namespace larkmoor::os
