/*
 * Checks requests for reserved memory, own-memory reads and page queries, then hands them to the
 * system's backend in detail. Failures asked for by tests are answered before the backend is
 * called, so callers see them as ordinary refusals.
 */
#include "platform/os/reserved_memory.h"

#include "platform/os/virtual_memory.h"

namespace larkmoor::os {
namespace detail {
// The system's side (posix/ and win32/ backends).
uint8_t* ReserveAddressSpace(uint64_t size);
bool CommitAddressSpace(uint8_t* address, uint64_t length);
void ReleaseAddressSpace(uint8_t* base, uint64_t size);
bool ReadOwnMemory(const void* address, void* out, size_t length);
// Ors the pages of one view the system holds into `touched`.
bool AddResidentPages(const uint8_t* view, size_t length, std::vector<uint8_t>* touched);
}  // namespace detail

std::unique_ptr<ReservedMemory> ReservedMemory::Reserve(uint64_t size,
                                                        const ReservedMemoryFaults& faults) {
  if (size == 0 || faults.fail_reserve) return nullptr;
  uint8_t* base = detail::ReserveAddressSpace(size);
  if (!base) return nullptr;
  return std::unique_ptr<ReservedMemory>(new ReservedMemory(base, size, faults));
}

ReservedMemory::~ReservedMemory() { detail::ReleaseAddressSpace(base_, size_); }

bool ReservedMemory::Commit(uint64_t offset, uint64_t length) {
  // Subtracting avoids overflow in offset + length. With size 0x3000 and offset 0x2000, at most
  // 0x1000 fits.
  if (length == 0 || offset > size_ || length > size_ - offset) return false;
  if (commits_ >= faults_.commits_before_failure) return false;
  if (!detail::CommitAddressSpace(base_ + offset, length)) return false;
  // Only successful commits count: with a limit of 2, the third call fails.
  ++commits_;
  return true;
}

bool OwnMemoryReader::Read(const void* address, void* out, size_t length) const {
  if (length == 0) return true;
  if (fault_for_testing && fault_for_testing(address, length)) return false;
  return detail::ReadOwnMemory(address, out, length);
}

bool FindTouchedPages(std::span<const uint8_t* const> views, size_t length,
                      std::vector<uint8_t>* touched) {
  const size_t page = PageSize();
  // Rounds up to whole pages: 4097 bytes at 4096 a page give two entries.
  touched->assign((length + page - 1) / page, 0);
  for (const uint8_t* view : views) {
    if (!detail::AddResidentPages(view, length, touched)) return false;
  }
  // With no views nothing was asked of the system, so the answer is false.
  return !views.empty();
}

}  // namespace larkmoor::os
