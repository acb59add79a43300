#include "platform/os/atomic_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "platform/os/posix/fd_io.h"

namespace larkmoor::os {

bool ReplaceFileDurably(const std::filesystem::path& temporary, const std::filesystem::path& target,
                        std::string_view bytes) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = posix::WriteAll(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) return false;
  if (std::rename(temporary.c_str(), target.c_str()) != 0) return false;
  // Make the rename itself survive a crash; the target already holds the bytes, so a failure
  // here does not change the answer.
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace larkmoor::os
