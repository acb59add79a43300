/*
 * Provides the guest's address space, with the same physical memory visible in three views, and
 * reports writes to watched physical pages. Watching a page makes it read-only in the three views;
 * a write then faults, and the handler records the page, makes it writable again and lets the
 * store go on. DeliverWriteFaults later runs the registered callbacks for the recorded pages,
 * outside the handler. The watch flags, callbacks and fault record share the global critical
 * region, while the two guest heaps each have a mutex of their own. Create must succeed before
 * anything else is used.
 */
#include "platform/runtime/memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "platform/os/virtual_memory.h"
#include "platform/runtime/critical_region.h"
#include "platform/runtime/logging.h"

namespace rex::memory {
namespace {

constexpr uint64_t kViewOffsets[] = {kPhysicalRangeA, kPhysicalRangeC, kPhysicalRangeE};
constexpr uint32_t kSystemHeapBase = 0x40000000u;
constexpr uint32_t kSystemHeapEnd = 0x7F000000u;  // the MMIO range starts here
// Starting above zero keeps 0 free to mean a failed allocation.
constexpr uint32_t kPhysicalHeapBase = 0x00100000u;

// First-fit allocator over one guest range; blocks are kept by start address.
class GuestHeap {
 public:
  GuestHeap(uint32_t base, uint32_t end) { free_[base] = end - base; }

  uint32_t Alloc(uint32_t size, uint32_t alignment) {
    // An empty request still gets a 16-byte block, so its address is unique and can be freed.
    if (size == 0) size = 1;
    alignment = std::max<uint32_t>(alignment, 16);
    // The mask arithmetic below rounds correctly only for powers of two.
    if ((alignment & (alignment - 1)) != 0) return 0;
    // Computed in 64 bits so that a huge size cannot wrap: 0xFFFFFFF8 becomes 0x100000000, which
    // fits no block, instead of 0.
    const uint64_t rounded = (uint64_t{size} + 15) & ~uint64_t{15};
    std::lock_guard lock(mutex_);
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      const uint64_t start = it->first;
      const uint64_t end = start + it->second;
      // Example: a free block at 0x40000010, alignment 0x1000 and size 0x20 give 0x40001000; the
      // 0xFF0 bytes in front stay free, and so does what follows 0x40001020.
      const uint64_t aligned = (start + alignment - 1) & ~uint64_t{alignment - 1};
      if (aligned + rounded > end) continue;
      // Invalidates `it`; start and end were copied out above for the two leftovers.
      free_.erase(it);
      if (aligned > start)
        free_[static_cast<uint32_t>(start)] = static_cast<uint32_t>(aligned - start);
      if (aligned + rounded < end) {
        free_[static_cast<uint32_t>(aligned + rounded)] =
            static_cast<uint32_t>(end - aligned - rounded);
      }
      used_[static_cast<uint32_t>(aligned)] = static_cast<uint32_t>(rounded);
      return static_cast<uint32_t>(aligned);
    }
    return 0;
  }

  // Returns the freed block's size, 0 when the address starts no block.
  uint32_t Free(uint32_t address) {
    std::lock_guard lock(mutex_);
    auto used = used_.find(address);
    if (used == used_.end()) return 0;
    uint32_t start = used->first;
    uint32_t size = used->second;
    // Kept before merging, since `size` grows to cover the neighbours.
    const uint32_t freed = size;
    used_.erase(used);
    // The first free block behind this one. Joining both neighbours keeps free blocks from ever
    // touching: free 0x40000000+0x100 and 0x40000180+0x40 around a freed 0x40000100+0x80 become
    // one block of 0x1C0 bytes at 0x40000000.
    auto next = free_.lower_bound(start);
    if (next != free_.end() && next->first == start + size) {
      size += next->second;
      next = free_.erase(next);
    }
    if (next != free_.begin()) {
      auto prev = std::prev(next);
      if (prev->first + prev->second == start) {
        start = prev->first;
        size += prev->second;
        free_.erase(prev);
      }
    }
    free_[start] = size;
    return freed;
  }

  uint32_t SizeOf(uint32_t address) const {
    std::lock_guard lock(mutex_);
    auto used = used_.find(address);
    return used == used_.end() ? 0 : used->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, uint32_t> free_;
  // Holds sizes after rounding to 16, so SizeOf gives 32 for a request of 20 bytes.
  std::map<uint32_t, uint32_t> used_;
};

struct CallbackEntry {
  PhysicalMemoryInvalidationCallback callback;
  void* context;
};

// Pages a guest write faulted on, inclusive.
struct FaultRange {
  uint32_t first_page;
  uint32_t last_page;
};

}  // namespace

struct Memory::State {
  std::unique_ptr<larkmoor::os::AliasedAddressSpace> space;
  uint32_t page_shift = 12;
  // One byte per physical page: 1 while armed. Guarded by the global critical region.
  std::vector<uint8_t> watched;
  // Held by pointer because an entry's address is the handle given to the caller and must survive
  // growth of the vector.
  std::vector<std::unique_ptr<CallbackEntry>> callbacks;  // guarded by the critical region
  // The write faults the handler recorded for DeliverWriteFaults. Made with the memory, so the
  // handler never allocates; guarded by the critical region, which the handler may take: it is
  // recursive, and a fault at a store never interrupts the lock's own code.
  std::array<FaultRange, kWriteFaultRecordSize> faults{};
  // Number of entries of `faults` in use; the rest are stale.
  uint32_t fault_count = 0;
  // Set when a fault found the record full; the next delivery then treats the whole physical
  // memory as written.
  bool faults_overflowed = false;
  uint32_t overflows = 0;
  // Read without the lock by DeliverWriteFaults' quick test.
  std::atomic<bool> faults_pending{false};
  // Page protections the handler could not change (it cannot log); logged at the next delivery.
  std::atomic<uint32_t> handler_protect_failures{0};
  GuestHeap system_heap{kSystemHeapBase, kSystemHeapEnd};
  GuestHeap physical_heap{kPhysicalHeapBase, kPhysicalMemorySize};
};

size_t page_size() { return larkmoor::os::PageSize(); }

// `count` is in words, not bytes, and both pointers must be 4-byte aligned. The bytes 12 34 56 78
// come out as 78 56 34 12.
void copy_and_swap_32_aligned(void* dest, const void* src, size_t count) {
  auto* d = static_cast<uint32_t*>(dest);
  auto* s = static_cast<const uint32_t*>(src);
  for (size_t i = 0; i < count; ++i) d[i] = __builtin_bswap32(s[i]);
}

void copy_and_swap_32_unaligned(void* dest, const void* src, size_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  auto* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < count; ++i) {
    uint32_t word;
    // memcpy makes the access valid at any address, where a uint32_t dereference would need
    // alignment.
    std::memcpy(&word, s + 4 * i, 4);
    word = __builtin_bswap32(word);
    std::memcpy(d + 4 * i, &word, 4);
  }
}

Memory::Memory() = default;

std::unique_ptr<Memory> Memory::Create() {
  std::unique_ptr<Memory> memory(new Memory());
  memory->state_ = std::make_unique<State>();
  State& state = *memory->state_;
  state.space = larkmoor::os::AliasedAddressSpace::Create(kGuestAddressSpaceSize,
                                                          kPhysicalMemorySize, kViewOffsets);
  if (!state.space) {
    LogError(CoreLogCategory(), "[memory] The guest address space could not be reserved");
    return nullptr;
  }
  memory->virtual_membase_ = state.space->base();
  memory->physical_membase_ = state.space->backing_view();
  // Turns the page size into a shift: 4,096 gives 12, 16,384 gives 14. Page numbers here follow
  // the host's page size, so don't assume 4 KiB.
  state.page_shift = static_cast<uint32_t>(std::countr_zero(page_size()));
  state.watched.assign(kPhysicalMemorySize >> state.page_shift, 0);
  // Installed last, because the handler uses the base address, the shift and the watch flags set
  // above.
  if (!larkmoor::os::AddAccessFaultHandler(&Memory::OnAccessFault, memory.get())) {
    LogError(CoreLogCategory(), "[memory] The write-fault handler could not be installed");
    return nullptr;
  }
  return memory;
}

Memory::~Memory() {
  if (state_ && state_->space) {
    // Takes the handler off before the state it works on is destroyed.
    larkmoor::os::RemoveAccessFaultHandler(&Memory::OnAccessFault, this);
  }
}

uint32_t Memory::HostToGuestVirtual(const void* host) const {
  // A pointer below the base turns into a huge unsigned offset, so the one range check rejects
  // both sides.
  auto offset = static_cast<uint64_t>(static_cast<const uint8_t*>(host) - virtual_membase_);
  if (offset >= kGuestAddressSpaceSize) return 0;
  // The view at kPhysicalRangeE lies 0x1000 further on in host memory than its guest addresses
  // say: offset 0x1234 into it is guest address kPhysicalRangeE + 0x234.
  if (offset >= uint64_t{kPhysicalRangeE} + 0x1000) offset -= 0x1000;
  return static_cast<uint32_t>(offset);
}

uint32_t Memory::GetPhysicalAddress(uint32_t guest_address) {
  uint32_t physical = guest_address & (kPhysicalMemorySize - 1);
  // The same shift seen from the guest: kPhysicalRangeE + 0x234 is physical 0x1234. The second
  // mask keeps the sum inside physical memory.
  if (guest_address >= kPhysicalRangeE) physical += 0x1000;
  return physical & (kPhysicalMemorySize - 1);
}

void Memory::Zero(uint32_t guest_address, uint32_t length) const {
  std::memset(TranslateVirtual(guest_address), 0, length);
}

void* Memory::RegisterPhysicalMemoryInvalidationCallback(
    PhysicalMemoryInvalidationCallback callback, void* callback_context) {
  if (!callback) return nullptr;
  auto lock = thread::global_critical_region::Acquire();
  state_->callbacks.push_back(
      std::make_unique<CallbackEntry>(CallbackEntry{callback, callback_context}));
  return state_->callbacks.back().get();
}

void Memory::UnregisterPhysicalMemoryInvalidationCallback(void* handle) {
  // Callbacks run with this lock held, so once this returns none is still running on another
  // thread. The lock is recursive, though: a callback must not register or unregister, as that
  // would change the list CallCallbacks is walking.
  auto lock = thread::global_critical_region::Acquire();
  auto& callbacks = state_->callbacks;
  callbacks.erase(std::remove_if(callbacks.begin(), callbacks.end(),
                                 [handle](const auto& entry) { return entry.get() == handle; }),
                  callbacks.end());
}

bool Memory::ProtectPhysicalPagesQuietly(uint32_t first_page, uint32_t page_count, bool read_only) {
  const uint64_t offset = uint64_t{first_page} << state_->page_shift;
  const size_t length = size_t{page_count} << state_->page_shift;
  const auto access =
      read_only ? larkmoor::os::PageAccess::kReadOnly : larkmoor::os::PageAccess::kReadWrite;
  bool ok = true;
  for (uint64_t view : kViewOffsets) {
    // Protect stands before `&& ok` so that a failure in one view doesn't skip the remaining ones.
    ok = state_->space->Protect(virtual_membase_ + view + offset, length, access) && ok;
  }
  return ok;
}

// Logs, so it is not for the fault handler, which uses the quiet variant.
void Memory::ProtectPhysicalPages(uint32_t first_page, uint32_t page_count, bool read_only) {
  if (!ProtectPhysicalPagesQuietly(first_page, page_count, read_only)) {
    LogError(CoreLogCategory(), "[memory] Page protection of physical {:08X}+{:X} failed",
             first_page << state_->page_shift, size_t{page_count} << state_->page_shift);
  }
}

void Memory::EnablePhysicalMemoryAccessCallbacks(uint32_t physical_address, uint32_t length,
                                                 bool enable_invalidation_notifications,
                                                 bool enable_data_providers) {
  (void)enable_data_providers;
  if (!enable_invalidation_notifications || length == 0 ||
      physical_address >= kPhysicalMemorySize) {
    return;
  }
  // Clamping by subtraction avoids overflow of address + length and keeps `last` inside `watched`.
  length = std::min(length, kPhysicalMemorySize - physical_address);
  const uint32_t first = physical_address >> state_->page_shift;
  // Inclusive: with 4 KiB pages, 8 bytes at 0x1FFC arm pages 1 and 2. Whole pages are armed, so
  // writes to neighbouring data are reported too.
  const uint32_t last = (physical_address + length - 1) >> state_->page_shift;
  auto lock = thread::global_critical_region::Acquire();
  // Arm each run of pages that is not armed yet: mark first, then protect, so that a write
  // that faults in between finds the page armed.
  uint32_t page = first;
  while (page <= last) {
    if (state_->watched[page]) {
      ++page;
      continue;
    }
    uint32_t run_end = page;
    while (run_end <= last && !state_->watched[run_end]) state_->watched[run_end++] = 1;
    ProtectPhysicalPages(page, run_end - page, true);
    page = run_end;
  }
}

// Both ends are inclusive; call with the critical region held. A thread that faults meanwhile
// waits for the lock, finds the flag cleared and simply retries its write.
void Memory::UnwatchRange(uint32_t first_page, uint32_t last_page) {
  uint32_t page = first_page;
  while (page <= last_page) {
    if (!state_->watched[page]) {
      ++page;
      continue;
    }
    uint32_t run_end = page;
    while (run_end <= last_page && state_->watched[run_end]) state_->watched[run_end++] = 0;
    ProtectPhysicalPages(page, run_end - page, false);
    page = run_end;
  }
}

bool Memory::IsPhysicalPageWatched(uint32_t physical_address) const {
  if (physical_address >= kPhysicalMemorySize) return false;
  auto lock = thread::global_critical_region::Acquire();
  return state_->watched[physical_address >> state_->page_shift] != 0;
}

void Memory::InvalidatePhysicalMemory(uint32_t physical_address, uint32_t length) {
  if (length == 0 || physical_address >= kPhysicalMemorySize) return;
  length = std::min(length, kPhysicalMemorySize - physical_address);
  const uint32_t first = physical_address >> state_->page_shift;
  const uint32_t last = (physical_address + length - 1) >> state_->page_shift;
  auto lock = thread::global_critical_region::Acquire();
  bool any = false;
  for (uint32_t page = first; page <= last && !any; ++page) any = state_->watched[page] != 0;
  // With no armed page in the range, the callbacks are not run at all.
  if (!any) return;
  CallCallbacks(physical_address, length, true);
}

// Needs the critical region held and a length above zero. `exact_range` tells callbacks whether
// the bytes are known or, after a fault, just the pages.
void Memory::CallCallbacks(uint32_t physical_address, uint32_t length, bool exact_range) {
  const uint32_t shift = state_->page_shift;
  uint64_t start = physical_address;
  uint64_t end = uint64_t{physical_address} + length;
  for (const auto& entry : state_->callbacks) {
    auto [s, l] = entry->callback(entry->context, physical_address, length, exact_range);
    // These two lengths don't widen the range to be disarmed.
    if (l == 0 || l == 0xFFFFFFFFu) continue;
    // The answers are joined into one span, gaps included: a write to 0x5000+0x1000 and an answer
    // of 0x4000+0x3000 disarm 0x4000 to 0x6FFF.
    start = std::min<uint64_t>(start, s);
    end = std::max<uint64_t>(end, uint64_t{s} + l);
  }
  end = std::min<uint64_t>(end, kPhysicalMemorySize);
  UnwatchRange(static_cast<uint32_t>(start >> shift), static_cast<uint32_t>((end - 1) >> shift));
}

void Memory::DeliverWriteFaults() {
  State& state = *state_;
  // Keeps the usual call with nothing pending free of the lock.
  if (!state.faults_pending.load(std::memory_order_acquire)) return;
  auto lock = thread::global_critical_region::Acquire();
  if (const uint32_t failures = state.handler_protect_failures.exchange(0)) {
    LogError(CoreLogCategory(), "[memory] The write-fault handler could not unprotect {} page(s)",
             failures);
  }
  const uint32_t shift = state.page_shift;
  std::vector<FaultRange> ranges;
  // A callback that writes watched memory itself faults and records more: go on until the
  // record stays empty.
  while (state.fault_count != 0 || state.faults_overflowed) {
    if (state.faults_overflowed) {
      // Some faults were not recorded: whatever was watched may have changed.
      if (state.overflows++ == 0) {
        LogWarn(CoreLogCategory(),
                "[memory] More than {} guest write faults between two deliveries: every "
                "watcher drops the whole physical memory (not logged again)",
                kWriteFaultRecordSize);
      }
      ranges.assign(1, FaultRange{0, (kPhysicalMemorySize >> shift) - 1});
    } else {
      // Copied out because a callback's own write may fault and change the record during the loop
      // below.
      ranges.assign(state.faults.begin(), state.faults.begin() + state.fault_count);
    }
    // Emptied before the callbacks run; clearing it afterwards would lose the faults they cause.
    state.fault_count = 0;
    state.faults_overflowed = false;
    for (const FaultRange& range : ranges) {
      CallCallbacks(range.first_page << shift, (range.last_page - range.first_page + 1) << shift,
                    false);
    }
  }
  // Still under the lock, so no handler can record a fault between the last empty check and this
  // store.
  state.faults_pending.store(false, std::memory_order_release);
}

bool Memory::OnAccessFault(void* context, void* address, bool is_write) {
  auto* self = static_cast<Memory*>(context);
  const auto* host = static_cast<const uint8_t*>(address);
  const uint8_t* physical_start = self->virtual_membase_ + kPhysicalRangeA;
  const uint8_t* physical_end = self->virtual_membase_ + 0x100000000ull;
  if (!is_write || host < physical_start || host >= physical_end) {
    return false;
  }
  const uint64_t offset = static_cast<uint64_t>(host - self->virtual_membase_);
  // The mask folds the three views onto one physical address. Host offsets already contain the
  // 0x1000 shift of the last view, so GetPhysicalAddress, which adds it, would be wrong here.
  return self->HandleWriteFault(static_cast<uint32_t>(offset - kPhysicalRangeA) &
                                (kPhysicalMemorySize - 1));
}

// Runs inside the fault handler: it allocates nothing, takes only the recursive critical region
// and logs nothing. It records the page for DeliverWriteFaults and lets the write go on.
bool Memory::HandleWriteFault(uint32_t physical_address) {
  auto lock = thread::global_critical_region::Acquire();
  State& state = *state_;
  const uint32_t page = physical_address >> state.page_shift;
  if (!state.watched[page]) {
    // Another thread disarmed the page between the fault and the lock: retry the write.
    return true;
  }
  FaultRange* last = state.fault_count ? &state.faults[state.fault_count - 1] : nullptr;
  // Extends the latest range when the page touches it: 3 to 5 with page 6 becomes 3 to 6, with
  // page 2 it becomes 2 to 5, while page 9 starts a new entry. Sequential writes thus use one
  // entry.
  if (last && uint64_t{last->last_page} + 1 >= page && last->first_page <= uint64_t{page} + 1) {
    last->first_page = std::min(last->first_page, page);
    last->last_page = std::max(last->last_page, page);
  } else if (state.fault_count < state.faults.size()) {
    state.faults[state.fault_count++] = {page, page};
  } else {
    state.faults_overflowed = true;
  }
  state.faults_pending.store(true, std::memory_order_release);
  // The page is recorded before it becomes writable, since later writes to it no longer fault and
  // rely on this entry.
  state.watched[page] = 0;
  if (!ProtectPhysicalPagesQuietly(page, 1, false)) {
    // The write would fault for ever: let the fault go on to the process's own handling.
    state.handler_protect_failures.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

uint32_t Memory::SystemHeapAlloc(uint32_t size, uint32_t alignment) {
  uint32_t address = state_->system_heap.Alloc(size, alignment);
  // Clears the whole rounded block, not just the requested size. A failed allocation passes
  // through as 0.
  if (address) Zero(address, state_->system_heap.SizeOf(address));
  return address;
}

void Memory::SystemHeapFree(uint32_t guest_address) { state_->system_heap.Free(guest_address); }

uint32_t Memory::PhysicalAlloc(uint32_t size, uint32_t alignment) {
  // Blocks start on 0x1000 boundaries at least, but their size is still rounded only to 16.
  uint32_t physical = state_->physical_heap.Alloc(size, std::max<uint32_t>(alignment, 0x1000));
  if (!physical) return 0;
  std::memset(physical_membase_ + physical, 0, state_->physical_heap.SizeOf(physical));
  return kPhysicalRangeA + physical;
}

void Memory::PhysicalFree(uint32_t guest_address) {
  if (guest_address >= kPhysicalRangeA) {
    // An address from any of the three views works, since each leads back to the physical start
    // the heap knows. Addresses below kPhysicalRangeA are ignored.
    state_->physical_heap.Free(GetPhysicalAddress(guest_address));
  }
}

// Gives the rounded size, and 0 for an address inside a block but not at its start.
uint32_t Memory::QueryAllocationSize(uint32_t guest_address) const {
  if (guest_address >= kPhysicalRangeA) {
    return state_->physical_heap.SizeOf(GetPhysicalAddress(guest_address));
  }
  return state_->system_heap.SizeOf(guest_address);
}

}  // namespace rex::memory
