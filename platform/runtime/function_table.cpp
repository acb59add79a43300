/*
 * Maps guest code addresses to host functions and routes register accesses to handlers. Initialize
 * builds the table in guest memory, and SetActiveFunctionTable then publishes it for
 * ResolveIndirectFunction, which falls back to a logging stub when Lookup finds nothing.
 * Separately, MMIOHandler keeps a locked list of address ranges that CheckLoad and CheckStore
 * search on each access.
 */
#include "platform/runtime/function_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_set>

#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"

namespace rex::runtime {
namespace {

std::atomic<FunctionTable*> g_active_table{nullptr};

std::mutex g_unresolved_mutex;
std::unordered_set<uint32_t> g_unresolved_logged;

// The function every target without one resolves to.
void UnresolvedIndirectCall(PPCContext& ctx, uint8_t*) {
  // The stub has the signature of any guest function, so it learns its target from the context,
  // where ResolveIndirectFunction put it.
  const uint32_t target = ctx.indirect_target;
  bool first = false;
  {
    std::lock_guard lock(g_unresolved_mutex);
    // insert reports true only for a target not seen before, so each one is logged once.
    first = g_unresolved_logged.insert(target).second;
  }
  if (first) {
    LogError(CpuLogCategory(),
             "[runtime] Indirect call to {:08X}, which has no function (lr {:08X})", target,
             static_cast<uint32_t>(ctx.lr));
  }
  ctx.r3.u64 = 0;
}

}  // namespace

bool FunctionTable::Initialize(memory::Memory& memory, const PPCImageInfo& image) {
  // Worked out in 64 bits so the sums cannot wrap before the range check. Code of 0x100000 bytes
  // gives a span of 0x110000 and a table of 0x220000 bytes.
  const uint64_t span = uint64_t{image.code_size} + kIndirectFastPathSlack;
  const uint64_t bytes = span * 2;  // 8 bytes for every 4 bytes of code
  const uint64_t address = uint64_t{image.image_base} + image.image_size;
  if (image.code_size == 0 || address + bytes > memory::kPhysicalRangeA) {
    LogError(CoreLogCategory(),
             "[runtime] The function table for code {:08X}+{:X} does not fit after the image "
             "at {:08X}",
             image.code_base, image.code_size, static_cast<uint32_t>(address));
    return false;
  }
  table_address_ = static_cast<uint32_t>(address);
  table_bytes_ = static_cast<uint32_t>(bytes);
  code_base_ = image.code_base;
  slot_span_ = static_cast<uint32_t>(span);
  host_table_ = memory.TranslateVirtual(table_address_);
  // Zeroed slots read back as null pointers, which is how Lookup reports an address without a
  // function.
  std::memset(host_table_, 0, table_bytes_);

  size_t filled = 0;
  if (image.func_mappings) {
    // The list ends at an entry with both fields zero; one with only the host function missing is
    // skipped with a warning.
    for (const PPCFuncMapping* entry = image.func_mappings; entry->guest || entry->host; ++entry) {
      const uint64_t guest = entry->guest;
      if (!entry->host || guest < image.code_base ||
          guest >= uint64_t{image.code_base} + image.code_size || (guest & 3) != 0) {
        LogWarn(CoreLogCategory(), "[runtime] Mapping entry {:X} lies outside the code; skipped",
                guest);
        continue;
      }
      Set(static_cast<uint32_t>(guest), entry->host);
      ++filled;
    }
  }
  LogDebug(CoreLogCategory(), "[runtime] Function table at {:08X} ({:X} bytes), {} functions",
           table_address_, table_bytes_, filled);
  return true;
}

PPCFunc* FunctionTable::Lookup(uint32_t guest_address) const {
  // An address below the code base wraps to a huge unsigned offset and fails the span test, so one
  // comparison covers both ends. With code at 0x82000000, target 0x82000012 gives offset 0x10 and
  // is read from table byte 0x20.
  const uint32_t offset = (guest_address - code_base_) & ~3u;
  if (!host_table_ || offset >= slot_span_) return nullptr;
  PPCFunc* function;
  std::memcpy(&function, host_table_ + uint64_t{offset} * 2, sizeof(function));
  return function;
}

bool FunctionTable::Set(uint32_t guest_address, PPCFunc* function) {
  const uint32_t offset = (guest_address - code_base_) & ~3u;
  if (!host_table_ || offset >= slot_span_) return false;
  // Uses the same slot calculation as Lookup. Storing null empties the slot, and its target then
  // resolves to the stub.
  std::memcpy(host_table_ + uint64_t{offset} * 2, &function, sizeof(function));
  return true;
}

FunctionTable* ActiveFunctionTable() { return g_active_table.load(std::memory_order_acquire); }

void SetActiveFunctionTable(FunctionTable* table) {
  // The release pairs with the acquire in ActiveFunctionTable: a thread that sees the pointer also
  // sees the table filled before it was published, so Initialize must come first.
  g_active_table.store(table, std::memory_order_release);
}

PPCFunc* ResolveIndirectFunction(PPCContext& ctx, uint32_t target) {
  ctx.indirect_target = target;
  if (FunctionTable* table = ActiveFunctionTable()) {
    if (PPCFunc* function = table->Lookup(target)) {
      return function;
    }
  }
  return &UnresolvedIndirectCall;
}

MMIOHandler* MMIOHandler::global_handler() {
  static MMIOHandler handler;
  return &handler;
}

void MMIOHandler::RegisterRange(uint32_t base, uint32_t size, ReadCallback read,
                                WriteCallback write) {
  std::lock_guard lock(mutex_);
  ranges_.push_back(Range{base, size, std::move(read), std::move(write)});
}

const MMIOHandler::Range* MMIOHandler::Find(uint32_t address) const {
  for (const Range& range : ranges_) {
    // The subtraction wraps for addresses below the base, so this tests both ends of the range.
    // With overlapping ranges the one registered first wins. The caller must hold mutex_, also
    // while it uses the returned pointer.
    if (address - range.base < range.size) return &range;
  }
  return nullptr;
}

void MMIOHandler::LogUnhandled(const char* kind, uint32_t address) {
  if (std::find(logged_.begin(), logged_.end(), address) != logged_.end()) return;
  // The list is capped at 256 addresses to bound the search; an address that no longer fits is
  // logged on each access. The caller holds mutex_.
  if (logged_.size() < 256) logged_.push_back(address);
  LogWarn(CpuLogCategory(), "[runtime] Unhandled MMIO {} at {:08X}", kind, address);
}

bool MMIOHandler::CheckLoad(uint32_t address, uint32_t* value) {
  // The callback is copied under the lock and called after its release, so a handler can itself
  // access registers or add ranges without a deadlock.
  ReadCallback read;
  {
    std::lock_guard lock(mutex_);
    const Range* range = Find(address);
    // A range registered without a read callback counts as unhandled for loads.
    if (!range || !range->read) {
      LogUnhandled("load", address);
      if (value) *value = 0;
      return false;
    }
    read = range->read;
  }
  uint32_t result = read(address);
  if (value) *value = result;
  return true;
}

bool MMIOHandler::CheckStore(uint32_t address, uint32_t value) {
  // Copied out and called without the lock, as in CheckLoad.
  WriteCallback write;
  {
    std::lock_guard lock(mutex_);
    const Range* range = Find(address);
    if (!range || !range->write) {
      LogUnhandled("store", address);
      return false;
    }
    write = range->write;
  }
  write(address, value);
  return true;
}

}  // namespace rex::runtime
