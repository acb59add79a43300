#include "platform/os/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace larkmoor::os {
namespace {

// What a shared read asks for at a time beyond the file's size when it began.
constexpr size_t kSharedReadChunk = size_t{1} << 16;

bool Fail(ErrorCode* error) {
  if (error) *error = static_cast<ErrorCode>(errno);
  return false;
}

}  // namespace

std::string ErrorText(ErrorCode code) {
  if (code == kErrorEndOfFile) return "Reached the end of the file.";
  // strerrordesc_np gives null for a code the system has no message for (strerror would
  // make up "Unknown error N").
  if (code <= 0x7FFFFFFF) {
    if (const char* text = strerrordesc_np(static_cast<int>(code))) return text;
  }
  return "Error " + std::to_string(code);
}

InputFile::~InputFile() { Close(); }

InputFile::InputFile(InputFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kInvalid;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

InputFile InputFile::Open(const std::filesystem::path& path, AccessPattern pattern,
                          ErrorCode* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail(error);
    return {};
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {  // CreateFileW refuses folders too
    ::close(fd);
    if (error) *error = EISDIR;
    return {};
  }
  ::posix_fadvise(fd, 0, 0,
                  pattern == AccessPattern::kRandom ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);
  return InputFile(fd);
}

bool InputFile::Size(uint64_t& size, ErrorCode* error) const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) return Fail(error);
  size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool InputFile::Seek(uint64_t offset, ErrorCode* error) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    if (error) *error = EINVAL;
    return false;
  }
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return Fail(error);
  }
  return true;
}

bool InputFile::Read(void* out, size_t count, size_t& read, ErrorCode* error) {
  read = 0;
  auto* bytes = static_cast<unsigned char*>(out);
  // Like ReadFile on a disk file: a request ends short only at the end of the file.
  while (read < count) {
    const ssize_t n = ::read(static_cast<int>(handle_), bytes + read, count - read);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(error);
    }
    if (n == 0) break;
    read += static_cast<size_t>(n);
  }
  return true;
}

void InputFile::Close() {
  if (handle_ != kInvalid) ::close(static_cast<int>(handle_));
  handle_ = kInvalid;
}

OutputFile::~OutputFile() { Close(); }

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kInvalid;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

OutputFile OutputFile::Create(const std::filesystem::path& path, ErrorCode* error) {
  // unlink removes a link itself, never what it points at; a folder stays and fails the open.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
    Fail(error);
    return {};
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    Fail(error);
    return {};
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return OutputFile(fd);
}

bool OutputFile::Write(const void* data, size_t count, size_t& written, ErrorCode* error) {
  written = 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (written < count) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes + written, count - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(error);
    }
    if (n == 0) break;
    written += static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::Close(ErrorCode* error) {
  if (handle_ == kInvalid) return true;
  const int fd = static_cast<int>(handle_);
  handle_ = kInvalid;
  if (::close(fd) != 0) return Fail(error);
  return true;
}

bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                   ErrorCode* error) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return Fail(error);
  return true;
}

bool ReadSharedFile(const std::filesystem::path& path, size_t limit, std::string& bytes,
                    ErrorCode* error) {
  // A rename replaces the name at once: a reader opens the old file or the new one, never
  // nothing, so there is nothing to wait for.
  InputFile file = InputFile::Open(path, AccessPattern::kSequential, error);
  if (!file.is_open()) return false;
  // The first request asks for one byte more than the file holds, so that a file read whole
  // ends with it; a file that grew meanwhile is read on in chunks.
  bytes.clear();
  uint64_t size = 0;
  size_t request = kSharedReadChunk;
  if (file.Size(size) && size < (uint64_t{1} << 40)) request = static_cast<size_t>(size) + 1;
  while (bytes.size() < limit) {
    const size_t start = bytes.size();
    request = std::min(request, limit - start);
    bytes.resize(start + request);
    size_t read = 0;
    const bool ok = file.Read(bytes.data() + start, request, read, error);
    bytes.resize(start + read);
    if (!ok) return false;
    if (read < request) break;  // the end of the file
    request = kSharedReadChunk;
  }
  return true;
}

bool IsMissingFile(ErrorCode code) { return code == ENOENT || code == ENOTDIR; }

uint64_t FreeDiskSpace(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace larkmoor::os
