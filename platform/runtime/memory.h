#pragma once
// Guest memory in place of the SDK runtime's rex::memory: one host reservation of the 4 GiB
// guest address space (plus a 0x1000 tail for the top range's offset), the guest's 512 MB of
// physical memory seen through the ranges 0xA0000000, 0xC0000000 and 0xE0000000 and through a
// separate physical view, big-endian access helpers, and write watches on physical pages that
// call back the GPU model when the guest writes a watched page.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

namespace rex::memory {

// Host page size: the granularity of the physical write watches.
size_t page_size();

template <typename T>
constexpr T byte_swap(T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  if constexpr (sizeof(T) == 1) {
    return value;
  } else if constexpr (sizeof(T) == 2) {
    return std::bit_cast<T>(__builtin_bswap16(std::bit_cast<uint16_t>(value)));
  } else if constexpr (sizeof(T) == 4) {
    return std::bit_cast<T>(__builtin_bswap32(std::bit_cast<uint32_t>(value)));
  } else {
    static_assert(sizeof(T) == 8);
    return std::bit_cast<T>(__builtin_bswap64(std::bit_cast<uint64_t>(value)));
  }
}

// Reads and writes a big-endian guest value at a host address (any alignment).
template <typename T>
T load_and_swap(const void* host) {
  T value;
  std::memcpy(&value, host, sizeof(T));
  return byte_swap(value);
}
template <typename T>
void store_and_swap(void* host, T value) {
  value = byte_swap(value);
  std::memcpy(host, &value, sizeof(T));
}

// Copies `count` 32-bit words reversing the bytes of each.
void copy_and_swap_32_aligned(void* dest, const void* src, size_t count);
void copy_and_swap_32_unaligned(void* dest, const void* src, size_t count);

inline constexpr uint32_t kPhysicalMemorySize = 0x20000000;
// Every host offset the address rule can give: 0 to 0x100000FFF.
inline constexpr uint64_t kGuestAddressSpaceSize = 0x100001000ull;
// Guest ranges that show physical memory.
inline constexpr uint32_t kPhysicalRangeA = 0xA0000000u;  // 64 KB pages
inline constexpr uint32_t kPhysicalRangeC = 0xC0000000u;  // 16 MB pages
inline constexpr uint32_t kPhysicalRangeE = 0xE0000000u;  // 4 KB pages, host offset +0x1000

// The host offset of a guest address: the address itself, plus 0x1000 from 0xE0000000 up.
constexpr uint64_t HostOffsetOf(uint32_t guest_address) {
  return uint64_t{guest_address} + (guest_address >= kPhysicalRangeE ? 0x1000u : 0u);
}

// Called when the guest (or host code) writes a watched physical range. Answers the range the
// callee invalidated, which may be wider than asked; (0, 0xFFFFFFFF) when it took nothing.
// A guest write reaches the callbacks through DeliverWriteFaults, never from inside the fault
// handler, so a callback may allocate, lock and log.
using PhysicalMemoryInvalidationCallback = std::pair<uint32_t, uint32_t> (*)(
    void* context, uint32_t physical_address_start, uint32_t length, bool exact_range);

class Memory {
 public:
  // Reserves the guest address space; null (and a log line) when the host refuses.
  static std::unique_ptr<Memory> Create();
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Host address of guest address 0 (the base the generated code is given).
  uint8_t* virtual_membase() const { return virtual_membase_; }
  // Host address of physical address 0 in the separate physical view.
  uint8_t* physical_membase() const { return physical_membase_; }

  template <typename T = uint8_t*>
  T TranslateVirtual(uint32_t guest_address) const {
    return reinterpret_cast<T>(virtual_membase_ + HostOffsetOf(guest_address));
  }
  template <typename T = uint8_t*>
  T TranslatePhysical(uint32_t physical_address) const {
    return reinterpret_cast<T>(physical_membase_ + (physical_address & (kPhysicalMemorySize - 1)));
  }
  // The guest address of a host address inside the reservation (0 outside it).
  uint32_t HostToGuestVirtual(const void* host) const;

  // The physical address a guest address in one of the physical ranges shows. The top range's
  // view starts at host offset 0xE0000000, so with the +0x1000 rule guest 0xE0000000 shows
  // physical 0x1000.
  static uint32_t GetPhysicalAddress(uint32_t guest_address);
  static bool IsPhysicalAddress(uint32_t guest_address) { return guest_address >= kPhysicalRangeA; }

  // Big-endian guest values by guest address.
  template <typename T>
  T Load(uint32_t guest_address) const {
    return load_and_swap<T>(TranslateVirtual(guest_address));
  }
  template <typename T>
  void Store(uint32_t guest_address, T value) const {
    store_and_swap<T>(TranslateVirtual(guest_address), value);
  }
  void Zero(uint32_t guest_address, uint32_t length) const;

  // Write watches on physical memory. The handle is opaque; null when the callback is null.
  void* RegisterPhysicalMemoryInvalidationCallback(PhysicalMemoryInvalidationCallback callback,
                                                   void* callback_context);
  void UnregisterPhysicalMemoryInvalidationCallback(void* handle);
  // Arms the pages of the range: the next write to any of them (through any guest range) is
  // recorded by the fault handler, which disarms the written page and lets the write go on;
  // DeliverWriteFaults then calls every registered callback and disarms what they answered.
  // Data providers are not kept by this layer; the flag is accepted and ignored.
  void EnablePhysicalMemoryAccessCallbacks(uint32_t physical_address, uint32_t length,
                                           bool enable_invalidation_notifications,
                                           bool enable_data_providers);
  // Hands the write faults recorded since the last call to the callbacks, as non-exact ranges,
  // on the calling thread: each watcher calls it before it trusts what it watches, so a write
  // that happened before that call is never missed. When more faults came than the record
  // holds, every callback is told of a write over the whole physical memory instead. Cheap when
  // nothing was recorded.
  void DeliverWriteFaults();
  // Faults the handler can record between two deliveries (adjacent pages merge into one).
  static constexpr uint32_t kWriteFaultRecordSize = 1024;
  // For host code that wrote physical memory through the physical view (which never faults):
  // reports the range to the callbacks of its armed pages and disarms them.
  void InvalidatePhysicalMemory(uint32_t physical_address, uint32_t length);
  // Whether a physical page is armed (for tests and diagnostics).
  bool IsPhysicalPageWatched(uint32_t physical_address) const;

  // Guest allocations. The system heap (guest 0x40000000..0x7EFFFFFF) holds stacks, thread
  // blocks and kernel objects; the physical heap hands out guest 0xA0000000-range addresses.
  // Memory comes zeroed. 0 when exhausted.
  uint32_t SystemHeapAlloc(uint32_t size, uint32_t alignment = 16);
  void SystemHeapFree(uint32_t guest_address);
  uint32_t PhysicalAlloc(uint32_t size, uint32_t alignment = 0x1000);
  void PhysicalFree(uint32_t guest_address);
  // Size of an allocation made by either heap; 0 when the address starts none.
  uint32_t QueryAllocationSize(uint32_t guest_address) const;

 private:
  struct State;
  Memory();
  static bool OnAccessFault(void* context, void* address, bool is_write);
  bool HandleWriteFault(uint32_t physical_address);
  void CallCallbacks(uint32_t physical_address, uint32_t length, bool exact_range);
  void UnwatchRange(uint32_t first_page, uint32_t last_page);
  void ProtectPhysicalPages(uint32_t first_page, uint32_t page_count, bool read_only);
  bool ProtectPhysicalPagesQuietly(uint32_t first_page, uint32_t page_count, bool read_only);

  uint8_t* virtual_membase_ = nullptr;
  uint8_t* physical_membase_ = nullptr;
  std::unique_ptr<State> state_;
};

}  // namespace rex::memory
