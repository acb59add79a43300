// Stands in for the Windows file calls behind reading disc images and writing extracted files
// (CreateFileW, ReadFile, WriteFile, SetFilePointerEx, GetFileSizeEx, MoveFileExW,
// GetDiskFreeSpaceExW, FormatMessageW); on Linux: open, read, write, lseek, fstat, rename,
// statvfs and strerror. Offsets and sizes are 64-bit on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace larkmoor::os {

// The system's error code of a failed call: GetLastError on Windows, errno elsewhere.
using ErrorCode = uint32_t;

#if defined(_WIN32)
inline constexpr ErrorCode kErrorOutOfMemory = 8;    // ERROR_NOT_ENOUGH_MEMORY
inline constexpr ErrorCode kErrorEndOfFile = 38;     // ERROR_HANDLE_EOF
inline constexpr ErrorCode kErrorDiskFull = 112;     // ERROR_DISK_FULL
inline constexpr ErrorCode kErrorInvalidName = 123;  // ERROR_INVALID_NAME
#else
inline constexpr ErrorCode kErrorOutOfMemory = 12;  // ENOMEM
// errno has no code for "the file ended early"; this one lies above every errno value and
// reads as Windows' ERROR_HANDLE_EOF (38) does.
inline constexpr ErrorCode kErrorEndOfFile = 0x10000 + 38;
inline constexpr ErrorCode kErrorDiskFull = 28;     // ENOSPC
inline constexpr ErrorCode kErrorInvalidName = 22;  // EINVAL
#endif

// The system's message for an error code (FormatMessageW from the system's table, language 0;
// strerror), as UTF-8 and unchanged; "Error " and the decimal code when the system has none.
std::string ErrorText(ErrorCode code);

// How a file will be read, for the system's read-ahead (FILE_FLAG_RANDOM_ACCESS,
// FILE_FLAG_SEQUENTIAL_SCAN; posix_fadvise).
enum class AccessPattern { kRandom, kSequential };

// A file opened for reading, shared with other readers only: on Windows a program that holds
// it open for writing makes the open fail. Closed when destroyed.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens an existing file; not open (and `error` set) on failure.
  static InputFile Open(const std::filesystem::path& path, AccessPattern pattern,
                        ErrorCode* error = nullptr);
  bool is_open() const { return handle_ != kInvalid; }

  // The file's size in bytes; false when the system cannot tell.
  bool Size(uint64_t& size, ErrorCode* error = nullptr) const;
  // Moves the read position to an absolute offset.
  bool Seek(uint64_t offset, ErrorCode* error = nullptr);
  // Reads up to `count` bytes at the read position into `out`; `read` says how many arrived
  // (fewer only at the end of the file). False on a read error.
  bool Read(void* out, size_t count, size_t& read, ErrorCode* error = nullptr);
  void Close();

 private:
  static constexpr intptr_t kInvalid = -1;
  explicit InputFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kInvalid;
};

// A new file written from its start, shared with nobody. Whatever stood at the path (a file or
// a link, never followed) is removed first and the file is then created exclusively, so no
// write can go through a link planted there.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  static OutputFile Create(const std::filesystem::path& path, ErrorCode* error = nullptr);
  bool is_open() const { return handle_ != kInvalid; }

  // Writes up to `count` bytes; `written` says how many were taken. False on a write error
  // (a full disk among them).
  bool Write(const void* data, size_t count, size_t& written, ErrorCode* error = nullptr);
  // Closes the file; false when the system reports an error while closing.
  bool Close(ErrorCode* error = nullptr);

 private:
  static constexpr intptr_t kInvalid = -1;
  explicit OutputFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kInvalid;
};

// Moves a file onto `to`, replacing a file there (MoveFileExW with MOVEFILE_REPLACE_EXISTING
// alone; rename): a move to another volume fails.
bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                   ErrorCode* error = nullptr);

// The bytes the calling user may still write on the volume that holds `folder`
// (GetDiskFreeSpaceExW's first result, which counts quotas; statvfs's f_bavail); 0 when the
// system cannot tell.
uint64_t FreeDiskSpace(const std::filesystem::path& folder);

// Reads up to `limit` bytes from the start of a small file that another program replaces while
// it is read (a progress report, a store file): opened shared for reading, writing and
// deleting, so the writer's replacing move never fails because of the reader. On Windows an
// open refused because another program holds the file without sharing it for reading, or
// because its deletion is pending, is tried again for a few seconds: a file that is being
// replaced is read whole, old or new, and never reported missing. False (and `error` set)
// when it cannot be opened or read; IsMissingFile tells a file that is not there.
bool ReadSharedFile(const std::filesystem::path& path, size_t limit, std::string& bytes,
                    ErrorCode* error = nullptr);

// Whether an error code says that the file, or a folder on its path, does not exist
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND; ENOENT, ENOTDIR).
bool IsMissingFile(ErrorCode code);

}  // namespace larkmoor::os
