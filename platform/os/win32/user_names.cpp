/*
 * Reads the user's display and account names as UTF-8, or an empty string when Windows gives none.
 */
#include "platform/os/user_names.h"

#include <windows.h>
#define SECURITY_WIN32
#include <secext.h>

namespace larkmoor::os {

namespace {

std::string Utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
  return result;
}

}  // namespace

std::string UserDisplayName() {
  wchar_t buffer[256] = {};
  ULONG size = 256;
  if (!GetUserNameExW(NameDisplay, buffer, &size)) return {};
  // The length is counted from the buffer because the two calls report size differently: on
  // success GetUserNameExW leaves out the null and GetUserNameW includes it.
  return Utf8(buffer, static_cast<int>(wcsnlen(buffer, 256)));
}

std::string UserAccountName() {
  wchar_t buffer[256] = {};
  DWORD size = 256;
  if (!GetUserNameW(buffer, &size)) return {};
  return Utf8(buffer, static_cast<int>(wcsnlen(buffer, 256)));
}

}  // namespace larkmoor::os
