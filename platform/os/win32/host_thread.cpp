/*
 * Names the calling thread, reports its id and lowers its priority; each function acts on the
 * current thread only.
 */
#include "platform/os/host_thread.h"

#include <windows.h>

#include <string>

namespace larkmoor::os {

void SetCurrentThreadName(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on: look it up instead of linking it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // The lookup runs once and its result, null included, is kept for later calls; without the
  // function, naming does nothing.
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set_description) return;
  int length =
      MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  // An empty name converts to length 0, so the thread gets an empty description.
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
  set_description(GetCurrentThread(), wide.c_str());
}

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

bool LowerCurrentThreadPriority() {
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
}

}  // namespace larkmoor::os
