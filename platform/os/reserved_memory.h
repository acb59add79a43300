// Stands in for VirtualAlloc with MEM_RESERVE and MEM_COMMIT and for VirtualFree (on Linux: mmap
// with PROT_NONE, mprotect and munmap): address space reserved with no access, committed
// read/write a range at a time, released whole. And for ReadProcessMemory on the current process
// (on Linux: process_vm_readv on the process's own pid): a read of the process's own memory that
// fails on pages without access instead of faulting. And for QueryWorkingSetEx (on Linux:
// mincore): which pages of shared memory have been touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace larkmoor::os {

// Failures a test asks for in place of the system's answers.
struct ReservedMemoryFaults {
  bool fail_reserve = false;
  // Commits that succeed before every later one fails.
  uint32_t commits_before_failure = UINT32_MAX;
};

class ReservedMemory {
 public:
  // `size` bytes of address space that no access may touch yet; null when the system refuses.
  static std::unique_ptr<ReservedMemory> Reserve(uint64_t size,
                                                 const ReservedMemoryFaults& faults = {});
  ~ReservedMemory();  // releases the whole reservation
  ReservedMemory(const ReservedMemory&) = delete;
  ReservedMemory& operator=(const ReservedMemory&) = delete;

  uint8_t* base() const { return base_; }
  uint64_t size() const { return size_; }

  // Makes the pages of [offset, offset + length) readable and writable; they read as zero
  // until written. False when the range leaves the reservation or the system refuses.
  bool Commit(uint64_t offset, uint64_t length);

 private:
  ReservedMemory(uint8_t* base, uint64_t size, const ReservedMemoryFaults& faults)
      : base_(base), size_(size), faults_(faults) {}
  uint8_t* base_;
  uint64_t size_;
  ReservedMemoryFaults faults_;
  uint32_t commits_ = 0;
};

// Reads of the process's own memory through the system, so that a page without access makes
// the read fail rather than fault.
class OwnMemoryReader {
 public:
  // Copies `length` bytes from `address` to `out`; false when any of them cannot be read (what
  // `out` then holds is unspecified).
  bool Read(const void* address, void* out, size_t length) const;

  // Tests: a read for which this answers true fails as a read of a page without access does.
  std::function<bool(const void* address, size_t length)> fault_for_testing;
};

// Which pages of shared memory hold data: each of `views` shows the same `length` bytes (page
// aligned), and a page counts as touched when the system holds it for any view. A page never
// touched reads as zero, and reading it would give it memory of its own. `touched` gets one
// entry per page (1: touched); false when the system cannot tell.
bool FindTouchedPages(std::span<const uint8_t* const> views, size_t length,
                      std::vector<uint8_t>* touched);

}  // namespace larkmoor::os
