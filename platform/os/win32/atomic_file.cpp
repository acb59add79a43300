#include "platform/os/atomic_file.h"

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace larkmoor::os {
namespace {

// How long a writer waits for another writer of the same target, and then for the readers
// that hold the target open, before it gives up; a clock measures it, as a pause of one
// millisecond lasts a whole timer tick (up to about 16 ms).
constexpr std::chrono::seconds kWait{5};
constexpr DWORD kPauseMs = 1;

// Whether what stands at `target` can never be replaced, however long the writer waits: a
// folder or a read-only file.
bool Unreplaceable(const std::filesystem::path& target) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
}

// The NT form of an absolute path ("\??\C:\..."), as a rename by handle wants it.
std::wstring NtPath(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  std::wstring text = absolute.make_preferred().wstring();
  if (text.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + text.substr(4);
  if (text.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + text.substr(2);
  return L"\\??\\" + text;
}

// Renames the open file over `target` while the handle keeps every other writer out.
bool RenameOver(HANDLE file, const std::filesystem::path& target) {
  const std::wstring name = NtPath(target);
  const std::size_t name_bytes = name.size() * sizeof(wchar_t);
  std::vector<std::byte> storage(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, name.data(), name_bytes);
  const auto until = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    if (SetFileInformationByHandle(file, FileRenameInfo, info,
                                   static_cast<DWORD>(storage.size()))) {
      return true;
    }
    // A reader holding the target open makes the replace wait, however it shares the file.
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        Unreplaceable(target) || std::chrono::steady_clock::now() >= until) {
      return false;
    }
    Sleep(kPauseMs);
  }
}

}  // namespace

// Writes, flushes when asked and renames, as ReplaceFileDurably says.
bool ReplaceFileAtomically(const std::filesystem::path& temporary,
                           const std::filesystem::path& target, std::string_view bytes,
                           bool flush) {
  // Shared for reading only: while this handle is open no other writer of the same target can
  // open the temporary file, so it waits here instead of interleaving its bytes with ours. The
  // handle stays open through the rename, which is done on the handle itself, so the target
  // then names this open file for a moment; readers that share writing and deleting (as
  // ReadSharedFile does) open it meanwhile and find the new bytes whole.
  HANDLE file = INVALID_HANDLE_VALUE;
  const auto until = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
        std::chrono::steady_clock::now() >= until) {
      break;
    }
    Sleep(kPauseMs);
  }
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    ok = WriteFile(file, bytes.data(), chunk, &written, nullptr) && written > 0;
    if (ok) bytes.remove_prefix(written);
  }
  ok = ok && (!flush || FlushFileBuffers(file)) && RenameOver(file, target);
  ok = CloseHandle(file) && ok;
  return ok;
}

}  // namespace larkmoor::os
