/*
 * Reserves a range of addresses in which the same backing memory appears at several offsets, and
 * turns access faults into calls to a dispatcher. Create lays shared mappings of one memory file
 * over the reservation; Protect then restricts pages of it. A touch on a restricted page raises a
 * signal, and OnFault asks DispatchAccessFault whether to retry or pass it to the handler
 * installed before.
 */
#include "platform/os/virtual_memory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace larkmoor::os {
namespace detail {
bool DispatchAccessFault(void* address, bool is_write);
}  // namespace detail

struct AliasedAddressSpace::Platform {
  int backing_fd = -1;
};

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t AllocationGranularity() { return PageSize(); }

std::unique_ptr<AliasedAddressSpace> AliasedAddressSpace::Create(
    uint64_t size, uint64_t backing_size, std::span<const uint64_t> view_offsets) {
  // Offsets are checked before anything is mapped, since MAP_FIXED below replaces whatever lies at
  // its address.
  for (uint64_t offset : view_offsets) {
    if (offset % AllocationGranularity() != 0 || offset + backing_size > size) {
      return nullptr;
    }
  }
  std::unique_ptr<AliasedAddressSpace> space(new AliasedAddressSpace());
  space->platform_ = std::make_unique<Platform>();
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) {
    return nullptr;
  }
  space->base_ = static_cast<uint8_t*>(base);
  space->size_ = size;
  if (backing_size == 0) {
    return space;
  }
  int fd = memfd_create("larkmoor-guest-physical", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(backing_size)) != 0) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  // Stored before the views are mapped, so that on a failed mapping the destructor closes it and
  // unmaps the range.
  space->platform_->backing_fd = fd;
  for (uint64_t offset : view_offsets) {
    void* view = mmap(space->base_ + offset, backing_size, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_FIXED, fd, 0);
    if (view == MAP_FAILED) {
      return nullptr;
    }
  }
  // A mapping of its own, outside the reservation: Protect on a view does not restrict it, yet
  // writes through it show in every view.
  void* whole = mmap(nullptr, backing_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (whole == MAP_FAILED) {
    return nullptr;
  }
  space->backing_view_ = static_cast<uint8_t*>(whole);
  space->backing_size_ = backing_size;
  return space;
}

AliasedAddressSpace::~AliasedAddressSpace() {
  if (backing_view_) munmap(backing_view_, backing_size_);
  // This also removes the views, which lie inside the range.
  if (base_) munmap(base_, size_);
  if (platform_ && platform_->backing_fd >= 0) close(platform_->backing_fd);
}

bool AliasedAddressSpace::Protect(void* address, size_t length, PageAccess access) {
  const uintptr_t page = PageSize();
  // Widens the range to whole pages, as mprotect needs. With 4096-byte pages, address 0x1FFF and
  // length 2 cover 0x1000 to 0x3000, two pages.
  uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(address) + length + page - 1) & ~(page - 1);
  int prot = access == PageAccess::kReadWrite  ? PROT_READ | PROT_WRITE
             : access == PageAccess::kReadOnly ? PROT_READ
                                               : PROT_NONE;
  return mprotect(reinterpret_cast<void*>(start), end - start, prot) == 0;
}

namespace {

struct sigaction g_previous_segv;
struct sigaction g_previous_bus;

void ForwardToPrevious(const struct sigaction& previous, int signal, siginfo_t* info,
                       void* context) {
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) {
      previous.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previous.sa_handler == SIG_IGN) {
    return;
  } else if (previous.sa_handler != SIG_DFL) {
    previous.sa_handler(signal);
    return;
  }
  // Default action: restore it; returning re-runs the access, which then ends the process.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void OnFault(int signal, siginfo_t* info, void* context) {
  // The interrupted code's errno survives the handler's system calls.
  const int saved_errno = errno;
  // Where the direction is not decoded, a fault is reported as a write.
  bool is_write = true;
#if defined(__x86_64__)
  // Bit 1 of the page-fault error code tells a write from a read.
  auto* uc = static_cast<ucontext_t*>(context);
  is_write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#endif
  // Returning runs the faulting instruction again, so true has to mean that the access can now
  // succeed.
  if (detail::DispatchAccessFault(info->si_addr, is_write)) {
    errno = saved_errno;
    return;
  }
  errno = saved_errno;
  ForwardToPrevious(signal == SIGBUS ? g_previous_bus : g_previous_segv, signal, info, context);
}

}  // namespace

namespace detail {
// Installs once; later calls return the first result. A second installation would record OnFault
// as its own predecessor, and forwarding would then call itself.
bool InstallAccessFaultHook() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    // SA_NODEFER lets a fault raised inside the handler be handled too, and SA_ONSTACK uses the
    // thread's alternate stack if it has one.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGSEGV, &action, &g_previous_segv) == 0 &&
                sigaction(SIGBUS, &action, &g_previous_bus) == 0;
  });
  return installed;
}
}  // namespace detail

}  // namespace larkmoor::os
