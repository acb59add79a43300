/*
 * Finds the running program's path and wraps a loaded DLL in DynamicLibrary, which owns one load
 * reference from Open until its destructor.
 */
#include "platform/os/process_image.h"

#include <windows.h>

#include <vector>

namespace larkmoor::os {

std::filesystem::path ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A length equal to the buffer size means the path was cut off, so only a shorter one is
    // accepted. The buffer doubles from 260 to 520, 1040 and on to 33280 before giving up.
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::filesystem::path& path,
                                                     std::string* error) {
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) {
    if (error) *error = "Windows error " + std::to_string(GetLastError());
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(module));
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace larkmoor::os
