/*
 * Opens a file for writing, emptying it first, while others may read but not write it, and sends
 * bytes straight to its descriptor.
 */
#include "platform/os/log_file.h"

#include <io.h>
#include <share.h>

namespace larkmoor::os {

std::FILE* OpenSharedForReading(const std::filesystem::path& path) {
  return _wfsopen(path.c_str(), L"wb", _SH_DENYWR);
}

bool WriteUnbuffered(std::FILE* file, std::string_view bytes) {
  const int fd = _fileno(file);
  // _write may accept only part, so the loop resumes after the n bytes taken.
  while (!bytes.empty()) {
    const int n = _write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace larkmoor::os
