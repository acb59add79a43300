/*
 * Builds a "Windows major.minor.build" string from RtlGetVersion, which is looked up in ntdll.dll
 * at run time; when the lookup or the call fails, the text is "Windows ?".
 */
#include <windows.h>

#include <string>

#include "platform/os/os_version.h"

namespace larkmoor::os {

std::string SystemVersionText() {
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get_version = ntdll ? reinterpret_cast<RtlGetVersionFunction>(
                                 reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                           : nullptr;
  OSVERSIONINFOW info{};
  // The call reads this size to tell which structure it was given, so it is set first.
  info.dwOSVersionInfoSize = sizeof(info);  // 276 bytes
  if (!get_version || get_version(&info) != 0) return "Windows ?";
  return "Windows " + std::to_string(info.dwMajorVersion) + "." +
         std::to_string(info.dwMinorVersion) + "." + std::to_string(info.dwBuildNumber);
}

}  // namespace larkmoor::os
