#include "platform/os/file_io.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace larkmoor::os {
namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool Fail(ErrorCode* error) {
  if (error) *error = GetLastError();
  return false;
}

std::string Utf8(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

// What a shared read asks for at a time beyond the file's size when it began.
constexpr size_t kSharedReadChunk = 1u << 16;

// How long a shared read waits for a program that holds the file without sharing it for
// reading, or for a file whose deletion is pending, before it fails.
constexpr std::chrono::seconds kSharedReadWait{2};

// The NT status of an open refused because the file's deletion is pending.
constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056);

// ntdll's RtlGetLastNtStatus: the NT status behind the thread's last error code; null when the
// system lacks it.
using NtStatusQuery = LONG(WINAPI*)();
NtStatusQuery LastNtStatusQuery() {
  static const NtStatusQuery query = reinterpret_cast<NtStatusQuery>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));
  return query;
}

// Reads and writes go in requests of at most 1 GiB, which a DWORD always holds.
DWORD Request(size_t count) {
  return count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
}

}  // namespace

std::string ErrorText(ErrorCode code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) text = Utf8(buffer, static_cast<int>(length));
  if (buffer) LocalFree(buffer);
  if (text.empty()) text = "Error " + std::to_string(code);
  return text;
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
  const DWORD flags =
      pattern == AccessPattern::kRandom ? FILE_FLAG_RANDOM_ACCESS : FILE_FLAG_SEQUENTIAL_SCAN;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Fail(error);
    return {};
  }
  return InputFile(reinterpret_cast<intptr_t>(file));
}

bool InputFile::Size(uint64_t& size, ErrorCode* error) const {
  LARGE_INTEGER value{};
  if (!GetFileSizeEx(AsHandle(handle_), &value)) return Fail(error);
  size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

bool InputFile::Seek(uint64_t offset, ErrorCode* error) {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(AsHandle(handle_), distance, nullptr, FILE_BEGIN)) return Fail(error);
  return true;
}

bool InputFile::Read(void* out, size_t count, size_t& read, ErrorCode* error) {
  read = 0;
  auto* bytes = static_cast<unsigned char*>(out);
  while (read < count) {
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle_), bytes + read, Request(count - read), &got, nullptr)) {
      return Fail(error);
    }
    if (got == 0) break;  // the end of the file
    read += got;
  }
  return true;
}

void InputFile::Close() {
  if (handle_ != kInvalid) CloseHandle(AsHandle(handle_));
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
  // DeleteFileW removes a symbolic link itself, never its target; then CREATE_NEW fails should
  // anything be put there again in between.
  if (!DeleteFileW(path.c_str())) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND &&
        code != ERROR_ACCESS_DENIED) {
      if (error) *error = code;
      return {};
    }
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Fail(error);
    return {};
  }
  return OutputFile(reinterpret_cast<intptr_t>(file));
}

bool OutputFile::Write(const void* data, size_t count, size_t& written, ErrorCode* error) {
  written = 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (written < count) {
    DWORD put = 0;
    if (!WriteFile(AsHandle(handle_), bytes + written, Request(count - written), &put, nullptr)) {
      return Fail(error);
    }
    if (put == 0) break;
    written += put;
  }
  return true;
}

bool OutputFile::Close(ErrorCode* error) {
  if (handle_ == kInvalid) return true;
  HANDLE file = AsHandle(handle_);
  handle_ = kInvalid;
  if (!CloseHandle(file)) return Fail(error);
  return true;
}

bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                   ErrorCode* error) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return Fail(error);
  return true;
}

bool ReadSharedFile(const std::filesystem::path& path, size_t limit, std::string& bytes,
                    ErrorCode* error) {
  const NtStatusQuery last_status = LastNtStatusQuery();
  const auto until = std::chrono::steady_clock::now() + kSharedReadWait;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (;;) {
    file = CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    const DWORD code = GetLastError();
    // Both pass, so the open is tried again: a sharing violation (another program holds the
    // file, a writer between its replace and its close among them) and a pending deletion,
    // which reads as ERROR_ACCESS_DENIED as a folder or missing rights do; only the NT status
    // tells it apart.
    const bool passing =
        code == ERROR_SHARING_VIOLATION ||
        (code == ERROR_ACCESS_DENIED && last_status && last_status() == kStatusDeletePending);
    if (!passing || std::chrono::steady_clock::now() >= until) {
      if (error) *error = code;
      return false;
    }
    Sleep(1);
  }
  // The first request asks for one byte more than the file holds, so that a file read whole
  // ends with it; a file that grew meanwhile is read on in chunks.
  bytes.clear();
  LARGE_INTEGER size{};
  size_t request = kSharedReadChunk;
  if (GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
      static_cast<unsigned long long>(size.QuadPart) < 0x40000000u) {
    request = static_cast<size_t>(size.QuadPart) + 1;
  }
  bool ok = true;
  while (bytes.size() < limit) {
    const size_t start = bytes.size();
    request = std::min(request, limit - start);
    bytes.resize(start + request);
    DWORD read = 0;
    if (!ReadFile(file, bytes.data() + start, Request(request), &read, nullptr)) {
      if (error) *error = GetLastError();
      bytes.resize(start);
      ok = false;
      break;
    }
    bytes.resize(start + read);
    if (read < Request(request)) break;  // the end of the file
    request = kSharedReadChunk;
  }
  CloseHandle(file);
  return ok;
}

bool IsMissingFile(ErrorCode code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

uint64_t FreeDiskSpace(const std::filesystem::path& folder) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

}  // namespace larkmoor::os
