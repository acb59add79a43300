#include "platform/os/atomic_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/posix/fd_io.h"

namespace larkmoor::os {
namespace {

// Opens the temporary file and holds an exclusive lock on it, so that no other writer of the
// same target (in this or another process) writes it at the same time. A writer that waited
// for the lock may find the file it locked already renamed over the target by the writer
// before it: then the name is opened again. -1 on failure.
int OpenLockedTemporary(const std::filesystem::path& temporary) {
  for (;;) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat held {};
    struct stat named {};
    if (locked != 0 || ::fstat(fd, &held) != 0) {
      ::close(fd);
      return -1;
    }
    if (::stat(temporary.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      return fd;
    }
    ::close(fd);  // renamed away (or removed) while we waited: take the new one
  }
}

}  // namespace

// Writes, flushes when asked and renames, as ReplaceFileDurably says.
bool ReplaceFileAtomically(const std::filesystem::path& temporary,
                           const std::filesystem::path& target, std::string_view bytes,
                           bool flush) {
  const int fd = OpenLockedTemporary(temporary);
  if (fd < 0) return false;
  // The lock is held through the rename: the file is truncated only while it is ours alone.
  bool ok = ::ftruncate(fd, 0) == 0 && posix::WriteAll(fd, bytes) && (!flush || ::fsync(fd) == 0) &&
            std::rename(temporary.c_str(), target.c_str()) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) return false;
  if (!flush) return true;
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
