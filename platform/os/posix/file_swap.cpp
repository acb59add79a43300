/*
 * Moves, deletes and probes files for code that swaps one file for another, with failures handed
 * back as errno values. A move tries a rename first and falls back to copy and delete only across
 * file systems and only when the flags allow it. Queries use lstat, so a dangling link still
 * counts as present.
 */
#include "platform/os/file_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/os/file_copy.h"

namespace larkmoor::os {
namespace {

bool RenameNoReplace(const char* from, const char* to, int& e) {
#if defined(SYS_renameat2)
  // The kernel checks the target and renames in one step, so no other process can slip a file in
  // between.
  if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u /* RENAME_NOREPLACE */) == 0) {
    return true;
  }
  e = errno;
  // ENOSYS means the kernel lacks the call and EINVAL that the file system rejects the flag; only
  // these two go on to the hard link, other errors are final.
  if (e != ENOSYS && e != EINVAL) return false;
#endif
  // A file system without the flag: a hard link refuses an existing target the same way.
  if (link(from, to) != 0) {
    e = errno;
    return false;
  }
  unlink(from);
  return true;
}

}  // namespace

bool MoveFileWithFlags(const std::filesystem::path& from, const std::filesystem::path& to,
                       uint32_t flags, ErrorCode& error) {
  const bool replace = (flags & kMoveReplaceExisting) != 0;
  struct stat target {};
  // The file about to take the name gets the permission bits of the regular file it replaces. A
  // link as target is left out, since lstat reports the link's own mode.
  if (replace && lstat(to.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
    chmod(from.c_str(), target.st_mode & 07777);
  }
  int e = 0;
  if (replace) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    e = errno;
  } else if (RenameNoReplace(from.c_str(), to.c_str(), e)) {
    return true;
  }
  if (e == EXDEV && (flags & kMoveCopyAllowed) != 0) {
    // CopyFileReplacing overwrites, so a move without the replace flag has to look for an existing
    // target first.
    if (!replace) {
      struct stat there {};
      if (lstat(to.c_str(), &there) == 0) {
        error = EEXIST;
        return false;
      }
    }
    std::error_code ec;
    if (!CopyFileReplacing(from, to, ec)) {
      error = static_cast<ErrorCode>(ec.value());
      return false;
    }
    if (unlink(from.c_str()) != 0) {
      error = static_cast<ErrorCode>(errno);
      return false;
    }
    return true;
  }
  error = static_cast<ErrorCode>(e);
  return false;
}

Existence QueryExistence(const std::filesystem::path& path, ErrorCode& error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return Existence::kPresent;
  // The error is set for an absent path too; kUnknown covers cases such as a folder that may not
  // be searched.
  error = static_cast<ErrorCode>(errno);
  return IsAbsentError(error) ? Existence::kAbsent : Existence::kUnknown;
}

bool DeleteFileOrLink(const std::filesystem::path& path, ErrorCode& error) {
  if (unlink(path.c_str()) == 0) return true;
  error = static_cast<ErrorCode>(errno);
  return false;
}

bool IsAbsentError(ErrorCode error) { return error == ENOENT || error == ENOTDIR; }

bool IsInUseError(ErrorCode error) { return error == EBUSY || error == ETXTBSY; }

bool CopyFileMode(const std::filesystem::path& model, const std::filesystem::path& target,
                  ErrorCode& error) {
  struct stat st {};
  // The || stops at the first failing call, so errno belongs to that call.
  if (lstat(model.c_str(), &st) != 0 || chmod(target.c_str(), st.st_mode & 07777) != 0) {
    error = static_cast<ErrorCode>(errno);
    return false;
  }
  return true;
}

bool MakeProgramExecutable(const std::filesystem::path& path, ErrorCode& error) {
  if (chmod(path.c_str(), 0755) == 0) return true;
  error = static_cast<ErrorCode>(errno);
  return false;
}

}  // namespace larkmoor::os
