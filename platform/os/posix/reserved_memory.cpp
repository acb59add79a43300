#include "platform/os/reserved_memory.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace larkmoor::os::detail {

namespace {
uintptr_t PageMask() {
  static const uintptr_t mask = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) - 1;
  return mask;
}
}  // namespace

uint8_t* ReserveAddressSpace(uint64_t size) {
  void* base = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return base == MAP_FAILED ? nullptr : static_cast<uint8_t*>(base);
}

bool CommitAddressSpace(uint8_t* address, uint64_t length) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~PageMask();
  const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + length + PageMask()) & ~PageMask();
  return mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ | PROT_WRITE) == 0;
}

void ReleaseAddressSpace(uint8_t* base, uint64_t size) {
  if (base) munmap(base, size);
}

bool ReadOwnMemory(const void* address, void* out, size_t length) {
  // The kernel copies page by page and stops at the first it cannot read.
  iovec local{out, length};
  iovec remote{const_cast<void*>(address), length};
  const ssize_t read = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return read >= 0 && static_cast<size_t>(read) == length;
}

bool AddResidentPages(const uint8_t* view, size_t length, std::vector<uint8_t>* touched) {
  // For a shared mapping the kernel answers from the backing's page cache, so a page touched
  // through another view counts too.
  std::vector<unsigned char> resident(touched->size());
  if (mincore(const_cast<uint8_t*>(view), length, resident.data()) != 0) return false;
  for (size_t i = 0; i < resident.size(); ++i) (*touched)[i] |= resident[i] & 1;
  return true;
}

}  // namespace larkmoor::os::detail
