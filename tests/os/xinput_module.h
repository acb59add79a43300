#pragma once
// The XInput library SDL's gamepads load on Windows, as this process has it now.

#if defined(_WIN32)
#include <windows.h>

#include <initializer_list>
#endif

namespace larkmoor_test {

// The module of the first of SDL's three XInput names that this process has loaded, or null;
// always null on Linux.
inline void* LoadedXInputModule() {
#if defined(_WIN32)
  for (const wchar_t* name : {L"XInput1_4.dll", L"XInput1_3.dll", L"XInput9_1_0.dll"}) {
    if (HMODULE module = GetModuleHandleW(name)) return module;
  }
#endif
  return nullptr;
}

}  // namespace larkmoor_test
