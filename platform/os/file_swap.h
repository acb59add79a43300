// Stands in for the Windows file calls of the self-update's file swap: MoveFileExW with its
// flags, the existence question of GetFileAttributesW with the system's error, and DeleteFileW.
// On Linux: rename (renameat2 with RENAME_NOREPLACE where no replacing is allowed), a copy and
// unlink across file systems, lstat and unlink. Error codes are GetLastError values or errno.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/os/file_io.h"

namespace larkmoor::os {

// MoveFileExW's flags: MOVEFILE_REPLACE_EXISTING and MOVEFILE_COPY_ALLOWED.
inline constexpr uint32_t kMoveReplaceExisting = 0x1;
inline constexpr uint32_t kMoveCopyAllowed = 0x2;

// Moves a file (or a link) to a new name. Without kMoveReplaceExisting an existing target makes
// it fail. With kMoveCopyAllowed a move to another volume copies and then deletes the source.
// On Linux a file that replaces another takes the replaced file's mode.
bool MoveFileWithFlags(const std::filesystem::path& from, const std::filesystem::path& to,
                       uint32_t flags, ErrorCode& error);

enum class Existence { kPresent, kAbsent, kUnknown };
// Whether something stands at the path (a link is not followed); kUnknown with the system's
// error when the question itself fails.
Existence QueryExistence(const std::filesystem::path& path, ErrorCode& error);

// Deletes a file or a link, never a folder.
bool DeleteFileOrLink(const std::filesystem::path& path, ErrorCode& error);

// The errors of the existence question that mean "nothing there": file, path or network name
// not found, an invalid name or a part that is no folder.
bool IsAbsentError(ErrorCode error);
// The errors of a move or delete that another program's open handle causes (access denied,
// sharing or lock violation; EBUSY and ETXTBSY).
bool IsInUseError(ErrorCode error);

// Gives `target` the permission bits of `model` (Linux; nothing on Windows, where a moved file
// keeps no such bits).
bool CopyFileMode(const std::filesystem::path& model, const std::filesystem::path& target,
                  ErrorCode& error);

// Gives a program file the mode a program needs (0755); nothing on Windows.
bool MakeProgramExecutable(const std::filesystem::path& path, ErrorCode& error);

}  // namespace larkmoor::os
