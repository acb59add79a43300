// Stands in for the Windows virtual-memory calls a guest address space is built from
// (VirtualAlloc, CreateFileMapping and MapViewOfFileEx, VirtualProtect) and for the vectored
// exception handler that catches writes to protected pages; on Linux: mmap of anonymous memory
// and of a memfd, mprotect and a SIGSEGV handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace larkmoor::os {

// Host page size: the unit of protection.
size_t PageSize();
// Alignment a shared view must have (64 KB on Windows, the page size elsewhere).
size_t AllocationGranularity();

enum class PageAccess { kNoAccess, kReadOnly, kReadWrite };

// One reservation of zeroed read/write memory in which some ranges are views of one shared
// backing object, so that several host ranges (and a separate view of the whole backing) show
// the same bytes. Pages are committed lazily by the system; untouched pages cost nothing.
class AliasedAddressSpace {
 public:
  // `size` bytes in all; each offset in `view_offsets` (aligned to AllocationGranularity, the
  // views not overlapping and inside `size`) maps the backing's `backing_size` bytes from its
  // start. Null when the system refuses.
  static std::unique_ptr<AliasedAddressSpace> Create(uint64_t size, uint64_t backing_size,
                                                     std::span<const uint64_t> view_offsets);
  ~AliasedAddressSpace();
  AliasedAddressSpace(const AliasedAddressSpace&) = delete;
  AliasedAddressSpace& operator=(const AliasedAddressSpace&) = delete;

  uint8_t* base() const { return base_; }
  uint64_t size() const { return size_; }
  // The extra view of the whole backing, outside the reservation.
  uint8_t* backing_view() const { return backing_view_; }
  uint64_t backing_size() const { return backing_size_; }

  // Changes the protection of whole pages (address and length rounded out to pages).
  bool Protect(void* address, size_t length, PageAccess access);

 private:
  AliasedAddressSpace() = default;
  struct Platform;
  uint8_t* base_ = nullptr;
  uint64_t size_ = 0;
  uint8_t* backing_view_ = nullptr;
  uint64_t backing_size_ = 0;
  std::unique_ptr<Platform> platform_;
};

// Process-wide access-fault hook. A handler is called on the faulting thread with the faulting
// address; it returns true when it made the access possible (the instruction is then retried),
// false to let the next handler or the previous system handler see the fault. It runs inside
// the signal handler (Linux) or the vectored exception handler (Windows): it must not allocate,
// take a lock that is not recursive, or log.
using AccessFaultHandler = bool (*)(void* context, void* address, bool is_write);
// At most eight handlers; false when the table is full or the hook cannot be installed.
bool AddAccessFaultHandler(AccessFaultHandler handler, void* context);
void RemoveAccessFaultHandler(AccessFaultHandler handler, void* context);

}  // namespace larkmoor::os
