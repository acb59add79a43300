#pragma once
// File-descriptor helpers shared by the Linux backends.

#include <cerrno>
#include <string_view>

#include <unistd.h>

namespace larkmoor::os::posix {

// Writes every byte, retrying short writes and interrupted calls; false on an error.
inline bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace larkmoor::os::posix
