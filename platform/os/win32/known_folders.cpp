/*
 * Finds folders through the Windows shell or an environment variable. An empty path means that the
 * folder or variable could not be obtained, so callers should test for it.
 */
#include "platform/os/known_folders.h"

#include <windows.h>

// initguid.h makes this file define the FOLDERID_ values (no uuid library needed).
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>
#include <string>

namespace larkmoor::os {

namespace {

std::filesystem::path KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &folder)) && folder) {
    result = std::filesystem::path(folder);
  }
  // The shell allocates the string and the caller must free it, whether or not the call succeeded;
  // freeing null does nothing.
  CoTaskMemFree(folder);
  return result;
}

}  // namespace

std::filesystem::path RoamingAppDataFolder() { return KnownFolder(FOLDERID_RoamingAppData); }

std::filesystem::path DocumentsFolder() { return KnownFolder(FOLDERID_Documents); }

std::filesystem::path PathFromEnvironment(std::string_view name) {
  std::wstring wide_name(name.begin(), name.end());  // variable names are ASCII
  // This call counts the terminator, the second does not: for C:\x it returns 5, then 4. So 0
  // means unset and 1 means empty.
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size <= 1) return {};
  std::wstring value(size, L'\0');
  DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  // A result of size or more means the value grew between the two calls.
  if (written == 0 || written >= size) return {};
  value.resize(written);
  return std::filesystem::path(value);
}

}  // namespace larkmoor::os
