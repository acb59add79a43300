#include "platform/os/reserved_memory.h"

#include <windows.h>
// After windows.h.
#include <psapi.h>

#include <algorithm>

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

bool AddResidentPages(const uint8_t* view, size_t, std::vector<uint8_t>* touched) {
  // A page is valid in the working set of the view it was touched through, so every view is
  // asked. Pages trimmed from the working set since count as untouched.
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const size_t page = system.dwPageSize;
  constexpr size_t kBatch = 4096;
  std::vector<PSAPI_WORKING_SET_EX_INFORMATION> entries(kBatch);
  for (size_t first = 0; first < touched->size(); first += kBatch) {
    const size_t count = std::min(kBatch, touched->size() - first);
    for (size_t i = 0; i < count; ++i) {
      entries[i] = {};
      entries[i].VirtualAddress = const_cast<uint8_t*>(view + (first + i) * page);
    }
    if (!K32QueryWorkingSetEx(GetCurrentProcess(), entries.data(),
                              DWORD(count * sizeof(PSAPI_WORKING_SET_EX_INFORMATION)))) {
      return false;
    }
    for (size_t i = 0; i < count; ++i) (*touched)[first + i] |= entries[i].VirtualAttributes.Valid;
  }
  return true;
}

}  // namespace larkmoor::os::detail
