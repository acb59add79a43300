#include "platform/os/reserved_memory.h"

#include <windows.h>

namespace larkmoor::os::detail {

uint8_t* ReserveAddressSpace(uint64_t size) {
  return static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
}

bool CommitAddressSpace(uint8_t* address, uint64_t length) {
  return VirtualAlloc(address, length, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void ReleaseAddressSpace(uint8_t* base, uint64_t) {
  if (base) VirtualFree(base, 0, MEM_RELEASE);
}

namespace {
// Whether every page of the range is committed and readable. ReadProcessMemory fails on such
// pages by itself on Windows; Wine reads the current process's reserved pages as zeros.
bool Readable(const void* address, size_t length) {
  const auto* at = static_cast<const uint8_t*>(address);
  const uint8_t* end = at + length;
  while (at < end) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(at, &info, sizeof(info)) != sizeof(info) || info.State != MEM_COMMIT) {
      return false;
    }
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if (!(info.Protect & readable) || (info.Protect & PAGE_GUARD)) return false;
    at = static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}
}  // namespace

bool ReadOwnMemory(const void* address, void* out, size_t length) {
  if (!Readable(address, length)) return false;
  SIZE_T read = 0;
  return ReadProcessMemory(GetCurrentProcess(), address, out, length, &read) && read == length;
}

}  // namespace larkmoor::os::detail
