/*
 * Opens a UTF-8 target with the shell's "open" verb and returns ShellExecuteW's result as a
 * number, where a value above 32 means success.
 */
#include "platform/os/shell_open.h"

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <string>

namespace larkmoor::os {

long ShellOpen(std::string_view target) {
  std::wstring wide;
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, target.data(), static_cast<int>(target.size()), nullptr, 0);
  if (units > 0) {
    // The explicit input length means units counts no terminating null; the string adds its own.
    wide.resize(static_cast<size_t>(units));
    MultiByteToWideChar(CP_UTF8, 0, target.data(), static_cast<int>(target.size()), wide.data(),
                        units);
  }
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return static_cast<long>(reinterpret_cast<INT_PTR>(result));
}

}  // namespace larkmoor::os
