#pragma once
// The guest function table and indirect-call resolution in place of the SDK runtime's
// rex::runtime: one host function pointer per 4-byte guest code address, kept in guest memory
// right after the guest image, as the generated code's indirect-call fast path reads it; and
// the memory-mapped register checks the generated code calls for guest addresses 0x7F000000
// to 0x7FFFFFFF.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/runtime/ppc_context.h"
#include "platform/runtime/ppc_image_info.h"

namespace rex::memory {
class Memory;
}  // namespace rex::memory

namespace rex::runtime {

// The generated code's fast path reads the table for code offsets whose low two bits cleared
// are below code size + this span, so the table covers that much and is zero past the code.
inline constexpr uint32_t kIndirectFastPathSlack = 0x10000;

class FunctionTable {
 public:
  // Lays the table out at image_base + image_size for the image's code range, zeroed, and
  // fills it from the mapping table (entries outside the code are logged and skipped). False
  // when the table would not fit in guest memory below the physical ranges.
  bool Initialize(memory::Memory& memory, const PPCImageInfo& image);

  // The host function of a guest code address; null when the table has none.
  PPCFunc* Lookup(uint32_t guest_address) const;
  // Puts a host function at a guest code address (a replacement or wrapper); false when the
  // address lies outside the table.
  bool Set(uint32_t guest_address, PPCFunc* function);

  uint32_t table_address() const { return table_address_; }
  uint32_t table_bytes() const { return table_bytes_; }
  uint32_t code_base() const { return code_base_; }
  // Offsets from the code base that have a slot: code size + kIndirectFastPathSlack.
  uint32_t slot_span() const { return slot_span_; }
  uint8_t* host_table() const { return host_table_; }

 private:
  uint8_t* host_table_ = nullptr;
  uint32_t table_address_ = 0;
  uint32_t table_bytes_ = 0;
  uint32_t code_base_ = 0;
  uint32_t slot_span_ = 0;
};

// The function table of the running title (set by rex::Runtime::Setup); null before.
FunctionTable* ActiveFunctionTable();
void SetActiveFunctionTable(FunctionTable* table);

// Resolves an indirect call's target, which the caller also left in ctx.indirect_target.
// Always returns a callable function: a target without one gets a stub that logs it (once per
// target) and returns with r3 = 0, so that a stray call does not jump into garbage.
PPCFunc* ResolveIndirectFunction(PPCContext& ctx, uint32_t target);

// Memory-mapped registers of the console (0x7F000000..0x7FFFFFFF). Handlers for a range are
// added by the GPU plug-in; accesses nobody handles read 0 and drop stores (logged once per
// address).
class MMIOHandler {
 public:
  using ReadCallback = std::function<uint32_t(uint32_t address)>;
  using WriteCallback = std::function<void(uint32_t address, uint32_t value)>;

  static MMIOHandler* global_handler();

  // Adds a handler for [base, base + size).
  void RegisterRange(uint32_t base, uint32_t size, ReadCallback read, WriteCallback write);
  // A guest load: `value` receives the register's value in host order. True when handled.
  bool CheckLoad(uint32_t address, uint32_t* value);
  // A guest store of a host-order value. True when handled.
  bool CheckStore(uint32_t address, uint32_t value);

 private:
  struct Range {
    uint32_t base;
    uint32_t size;
    ReadCallback read;
    WriteCallback write;
  };
  const Range* Find(uint32_t address) const;
  void LogUnhandled(const char* kind, uint32_t address);

  mutable std::mutex mutex_;
  std::vector<Range> ranges_;
  std::vector<uint32_t> logged_;
};

}  // namespace rex::runtime
