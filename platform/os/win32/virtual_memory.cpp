/*
 * Lays out one contiguous address range in which several places show the same memory, changes page
 * access inside it, and routes access violations to a dispatcher. Create checks the offsets, makes
 * a pagefile-backed section, then fills the range from left to right with views of it and private
 * blocks; Platform keeps the pieces so that the destructor can release them. Protect may make
 * pages fault on access, and once InstallAccessFaultHook has run, OnException passes such faults
 * to DispatchAccessFault, which decides whether the access is retried.
 */
#include "platform/os/virtual_memory.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace larkmoor::os {
namespace detail {
bool DispatchAccessFault(void* address, bool is_write);
}  // namespace detail

struct AliasedAddressSpace::Platform {
  HANDLE mapping = nullptr;
  std::vector<void*> views;  // views inside the reservation
  // Anonymous blocks between the views, committed whole: system calls that read into guest
  // memory (ReadFile) fail on reserved pages instead of faulting, so nothing is left to a
  // commit on first touch. Commit charge is not memory: untouched pages stay demand-zero.
  std::vector<void*> blocks;
};

size_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

// Views and new reservations must start on this boundary, which is coarser than the page at which
// protection changes.
size_t AllocationGranularity() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwAllocationGranularity;
}

std::unique_ptr<AliasedAddressSpace> AliasedAddressSpace::Create(
    uint64_t size, uint64_t backing_size, std::span<const uint64_t> view_offsets) {
  // Sorted so that comparing neighbours finds every overlap and the mapping loop can walk upwards;
  // the caller's order does not matter.
  std::vector<uint64_t> offsets(view_offsets.begin(), view_offsets.end());
  std::sort(offsets.begin(), offsets.end());
  for (size_t i = 0; i < offsets.size(); ++i) {
    // Pieces may touch but not overlap: with a backing of 0x10000, offsets 0x10000 and 0x20000
    // pass, and the last view may end exactly at size.
    if (offsets[i] % AllocationGranularity() != 0 || offsets[i] + backing_size > size ||
        (i + 1 < offsets.size() && offsets[i] + backing_size > offsets[i + 1])) {
      return nullptr;
    }
  }
  std::unique_ptr<AliasedAddressSpace> space(new AliasedAddressSpace());
  space->platform_ = std::make_unique<Platform>();
  Platform& platform = *space->platform_;
  if (backing_size) {
    // The 64-bit size goes in as two halves: 0x120000000 becomes high 1 and low 0x20000000.
    platform.mapping = CreateFileMappingW(
        INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT,
        static_cast<DWORD>(backing_size >> 32), static_cast<DWORD>(backing_size), nullptr);
    if (!platform.mapping) {
      return nullptr;
    }
  }
  // A reservation cannot be split into views in place, so find a free range, give it back and
  // map the pieces at fixed addresses; another thread may take part of it meanwhile, hence the
  // retries.
  for (int attempt = 0; attempt < 16; ++attempt) {
    void* probe = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (!probe) {
      return nullptr;
    }
    VirtualFree(probe, 0, MEM_RELEASE);
    auto* base = static_cast<uint8_t*>(probe);
    bool ok = true;
    uint64_t cursor = 0;
    // An empty gap counts as success. With size 0x40000, backing 0x10000 and views at 0x10000 and
    // 0x20000, blocks fill 0 to 0x10000 and 0x30000 to 0x40000, and none is made between the
    // views.
    auto add_block = [&](uint64_t from, uint64_t to) {
      if (to <= from) return true;
      void* block = VirtualAlloc(base + from, to - from, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
      if (!block) return false;
      platform.blocks.push_back(block);
      return true;
    };
    for (uint64_t offset : offsets) {
      if (!add_block(cursor, offset)) {
        ok = false;
        break;
      }
      // Every view starts at section offset 0, so a byte written through one view shows at the
      // same distance into the others.
      void* view = MapViewOfFileEx(platform.mapping, FILE_MAP_ALL_ACCESS, 0, 0,
                                   static_cast<SIZE_T>(backing_size), base + offset);
      if (!view) {
        ok = false;
        break;
      }
      platform.views.push_back(view);
      cursor = offset + backing_size;
    }
    ok = ok && add_block(cursor, size);
    if (ok) {
      space->base_ = base;
      space->size_ = size;
      break;
    }
    // Both lists are emptied after the release, or the next attempt or the destructor would
    // release the same addresses again.
    for (void* view : platform.views) UnmapViewOfFile(view);
    for (void* block : platform.blocks) VirtualFree(block, 0, MEM_RELEASE);
    platform.views.clear();
    platform.blocks.clear();
  }
  if (!space->base_) {
    return nullptr;
  }
  if (backing_size) {
    // One more view, at an address the system picks. Protection belongs to the addresses, not the
    // section, so Protect on the range leaves this view readable and writable.
    void* whole = MapViewOfFile(platform.mapping, FILE_MAP_ALL_ACCESS, 0, 0,
                                static_cast<SIZE_T>(backing_size));
    if (!whole) {
      return nullptr;
    }
    space->backing_view_ = static_cast<uint8_t*>(whole);
    space->backing_size_ = backing_size;
  }
  return space;
}

// Also cleans up when Create gives up halfway, hence the null checks.
AliasedAddressSpace::~AliasedAddressSpace() {
  if (!platform_) return;
  if (backing_view_) UnmapViewOfFile(backing_view_);
  for (void* view : platform_->views) UnmapViewOfFile(view);
  for (void* block : platform_->blocks) VirtualFree(block, 0, MEM_RELEASE);
  if (platform_->mapping) CloseHandle(platform_->mapping);
}

// On failure the pieces already passed keep their new protection. A zero length succeeds without
// touching anything.
bool AliasedAddressSpace::Protect(void* address, size_t length, PageAccess access) {
  DWORD protect = access == PageAccess::kReadWrite  ? PAGE_READWRITE
                  : access == PageAccess::kReadOnly ? PAGE_READONLY
                                                    : PAGE_NOACCESS;
  // VirtualProtect may not cross from one view or block into the next: go piece by piece.
  auto* cursor = static_cast<uint8_t*>(address);
  uint8_t* end = cursor + length;
  while (cursor < end) {
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(cursor, &info, sizeof(info))) return false;
    // The region starts at the page holding cursor, so its end is counted from BaseAddress, not
    // from cursor.
    uint8_t* region_end = static_cast<uint8_t*>(info.BaseAddress) + info.RegionSize;
    size_t piece = static_cast<size_t>(std::min(region_end, end) - cursor);
    // VirtualProtect fails without a place to store the old protection, even though it is not used
    // here.
    DWORD old = 0;
    if (!VirtualProtect(cursor, piece, protect, &old)) return false;
    cursor += piece;
  }
  return true;
}

namespace {

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  bool is_write = record->ExceptionInformation[0] == 1;
  void* address = reinterpret_cast<void*>(record->ExceptionInformation[1]);
  // Continuing runs the faulting instruction again, so a true answer must mean the access can now
  // succeed; otherwise it faults again at once. Other handlers get their turn when the answer is
  // false.
  return detail::DispatchAccessFault(address, is_write) ? EXCEPTION_CONTINUE_EXECUTION
                                                        : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

namespace detail {
bool InstallAccessFaultHook() {
  static std::once_flag once;
  static bool installed = false;
  // The 1 puts the handler at the front of the vectored list, ahead of frame-based handlers.
  // Registering once keeps a fault from being dispatched twice; later calls return the first
  // outcome, including a failure.
  std::call_once(once, [] { installed = AddVectoredExceptionHandler(1, OnException) != nullptr; });
  return installed;
}
}  // namespace detail

}  // namespace larkmoor::os
