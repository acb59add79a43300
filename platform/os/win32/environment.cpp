/*
 * Reads and writes process environment variables as UTF-8, converting to and from the wide strings
 * Windows keeps. An absent variable is nullopt in both directions and stays distinct from an empty
 * one.
 */
#include "platform/os/environment.h"

#include <windows.h>

namespace larkmoor::os {
namespace {

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  }
  return out;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  }
  return out;
}

}  // namespace

// Neither function below takes this lock; a caller that needs several reads and writes to act as
// one step holds it around them.
std::mutex& EnvironmentLock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::string> EnvironmentValue(std::string_view name) {
  const std::wstring key = Wide(name);
  // Reading an empty value into a buffer returns 0, just as a missing variable does. Clearing the
  // last error first keeps a stale code from being taken for ERROR_ENVVAR_NOT_FOUND.
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The value can change between the two calls; ask again until it fits.
  for (;;) {
    std::wstring value(size, L'\0');
    const DWORD written = GetEnvironmentVariableW(key.c_str(), value.data(), size);
    if (written == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A value that fits is counted without its NUL, one that does not with it: "abc" gives size 4
    // and written 3, but if it has grown to "abcdef", written is 7 and the loop retries with 7.
    if (written < size) {
      value.resize(written);
      return Utf8(value);
    }
    size = written;
  }
}

bool SetEnvironmentValue(std::string_view name, const std::optional<std::string>& value) {
  const std::wstring key = Wide(name);
  if (!value) return SetEnvironmentVariableW(key.c_str(), nullptr) != 0;
  const std::wstring text = Wide(*value);
  return SetEnvironmentVariableW(key.c_str(), text.c_str()) != 0;
}

}  // namespace larkmoor::os
