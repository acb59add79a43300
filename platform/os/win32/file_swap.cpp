/*
 * Moves, probes and deletes files for callers that decide by error code what to do next. The Win32
 * code goes out through the error parameter, and IsAbsentError and IsInUseError sort such codes
 * into groups. On success the parameter is left as it was, so it means something only after a
 * failure or a result other than kPresent.
 */
#include "platform/os/file_swap.h"

#include <windows.h>

namespace larkmoor::os {

bool MoveFileWithFlags(const std::filesystem::path& from, const std::filesystem::path& to,
                       uint32_t flags, ErrorCode& error) {
  DWORD system_flags = 0;
  if (flags & kMoveReplaceExisting) system_flags |= MOVEFILE_REPLACE_EXISTING;
  if (flags & kMoveCopyAllowed) system_flags |= MOVEFILE_COPY_ALLOWED;
  if (MoveFileExW(from.c_str(), to.c_str(), system_flags)) return true;
  error = GetLastError();
  return false;
}

Existence QueryExistence(const std::filesystem::path& path, ErrorCode& error) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return Existence::kPresent;
  error = GetLastError();
  // The code is stored even for kAbsent; kUnknown means the query failed for a reason that does
  // not prove the path is missing.
  return IsAbsentError(error) ? Existence::kAbsent : Existence::kUnknown;
}

bool DeleteFileOrLink(const std::filesystem::path& path, ErrorCode& error) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A folder link (junction or directory symbolic link) goes with RemoveDirectoryW, which
  // removes the link and never what it points to; a real folder is refused.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && RemoveDirectoryW(path.c_str())) return true;
    error = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? GetLastError() : ERROR_ACCESS_DENIED;
    return false;
  }
  // Unreadable attributes also lead here, so a missing path is reported with DeleteFileW's own
  // error.
  if (DeleteFileW(path.c_str())) return true;
  error = GetLastError();
  return false;
}

bool IsAbsentError(ErrorCode error) {
  switch (error) {
    case 2:
    case 3:
    case 53:
    case 64:
    case 123:
    case 267:
      return true;
    default:
      return false;
  }
}

bool IsInUseError(ErrorCode error) { return error == 5 || error == 32 || error == 33; }

// Succeeds without touching either file.
bool CopyFileMode(const std::filesystem::path&, const std::filesystem::path&, ErrorCode&) {
  return true;
}

bool MakeProgramExecutable(const std::filesystem::path&, ErrorCode&) { return true; }

}  // namespace larkmoor::os
