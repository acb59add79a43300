/*
 * Builds the table of register names and types at compile time and answers lookups by register
 * index. Registers listed in the included table come first, then the constant blocks, whose names
 * are generated into one character array that the table entries point into. A dense index map,
 * derived from the finished table, gives lookups without a search. Compile-time checks hold the
 * table in ascending index order and its positions within 16 bits, so a bad table edit stops the
 * build.
 */
#include "sdk/src/graphics/register_file.h"

#include <array>

namespace rex::graphics {
namespace {

struct ListedRegister {
  uint32_t index;
  RegisterType type;
  const char* name;
};

// Expands each table line into one entry, with its name turned into a string. These entries
// precede the generated blocks in the final table, so they must ascend and stay below the first
// ALU constant's index.
constexpr ListedRegister kListedRegisters[] = {
#define LARKMOOR_GPU_REGISTER(index, type, name) {index, RegisterType::type, #name},
#include "sdk/src/graphics/register_table.inc"
#undef LARKMOOR_GPU_REGISTER
};

// The constant blocks follow fixed naming rules; their names are built at compile time into one
// character block so that the whole register table is constant data.
constexpr uint32_t kAluConstantCount = 2048;   // SHADER_CONSTANT_nnn_c
constexpr uint32_t kFetchConstantCount = 192;  // SHADER_CONSTANT_FETCH_nn_d
constexpr uint32_t kBoolConstantCount = 8;     // SHADER_CONSTANT_BOOL_aaa_bbb
constexpr uint32_t kLoopConstantCount = 32;    // SHADER_CONSTANT_LOOP_nn
constexpr uint32_t kFlushFetchCount = 3;       // SHADER_CONSTANT_FLUSH_FETCH_n
constexpr uint32_t kGeneratedCount = kAluConstantCount + kFetchConstantCount + kBoolConstantCount +
                                     kLoopConstantCount + kFlushFetchCount;
constexpr uint32_t kNamedCount = uint32_t(std::size(kListedRegisters)) + kGeneratedCount;

// Name lengths including the terminating zero.
constexpr uint32_t kAluNameSize = sizeof("SHADER_CONSTANT_000_X");
// Every name in a block has the same length, so name i starts at the block's offset plus i times
// this size. With 22 bytes per ALU name, the fetch names begin at 2048 * 22 = 45056.
constexpr uint32_t kFetchNameSize = sizeof("SHADER_CONSTANT_FETCH_00_0");
constexpr uint32_t kBoolNameSize = sizeof("SHADER_CONSTANT_BOOL_000_031");
constexpr uint32_t kLoopNameSize = sizeof("SHADER_CONSTANT_LOOP_00");
constexpr uint32_t kFlushNameSize = sizeof("SHADER_CONSTANT_FLUSH_FETCH_0");
constexpr uint32_t kAluNamesOffset = 0;
constexpr uint32_t kFetchNamesOffset = kAluNamesOffset + kAluConstantCount * kAluNameSize;
constexpr uint32_t kBoolNamesOffset = kFetchNamesOffset + kFetchConstantCount * kFetchNameSize;
constexpr uint32_t kLoopNamesOffset = kBoolNamesOffset + kBoolConstantCount * kBoolNameSize;
constexpr uint32_t kFlushNamesOffset = kLoopNamesOffset + kLoopConstantCount * kLoopNameSize;
constexpr uint32_t kNameCharCount = kFlushNamesOffset + kFlushFetchCount * kFlushNameSize;

// Appends to the array at a running position with no padding. Each name must therefore fill
// exactly its block's name size, or every later name would shift away from its computed offset.
struct NameWriter {
  std::array<char, kNameCharCount>& chars;
  uint32_t pos;
  constexpr void Text(const char* text) {
    while (*text) chars[pos++] = *text++;
  }
  // Writes exactly `digits` digits, highest first, with leading zeros: 37 in 3 digits gives 037.
  // Higher digits of a larger value are dropped.
  constexpr void Decimal(uint32_t value, uint32_t digits) {
    for (uint32_t i = digits; i-- > 0;) {
      uint32_t divisor = 1;
      for (uint32_t j = 0; j < i; ++j) divisor *= 10;
      chars[pos++] = char('0' + value / divisor % 10);
    }
  }
  constexpr void Char(char c) { chars[pos++] = c; }
  constexpr void End() { chars[pos++] = '\0'; }
};

constexpr std::array<char, kNameCharCount> kGeneratedNames = [] {
  std::array<char, kNameCharCount> chars{};
  NameWriter w{chars, 0};
  // Four components per constant: i = 5 gives SHADER_CONSTANT_001_Y. The blocks must be written in
  // the order of their offsets.
  for (uint32_t i = 0; i < kAluConstantCount; ++i) {
    w.Text("SHADER_CONSTANT_");
    w.Decimal(i / 4, 3);
    w.Char('_');
    w.Char("XYZW"[i % 4]);
    w.End();
  }
  // Six dwords per fetch constant: i = 7 gives SHADER_CONSTANT_FETCH_01_1.
  for (uint32_t i = 0; i < kFetchConstantCount; ++i) {
    w.Text("SHADER_CONSTANT_FETCH_");
    w.Decimal(i / 6, 2);
    w.Char('_');
    w.Decimal(i % 6, 1);
    w.End();
  }
  // Each register covers 32 bools, named by first and last: i = 1 gives 032_063.
  for (uint32_t i = 0; i < kBoolConstantCount; ++i) {
    w.Text("SHADER_CONSTANT_BOOL_");
    w.Decimal(i * 32, 3);
    w.Char('_');
    w.Decimal(i * 32 + 31, 3);
    w.End();
  }
  for (uint32_t i = 0; i < kLoopConstantCount; ++i) {
    w.Text("SHADER_CONSTANT_LOOP_");
    w.Decimal(i, 2);
    w.End();
  }
  for (uint32_t i = 0; i < kFlushFetchCount; ++i) {
    w.Text("SHADER_CONSTANT_FLUSH_FETCH_");
    w.Decimal(i, 1);
    w.End();
  }
  return chars;
}();

// The blocks are appended in ascending register order, which the check below requires.
constexpr std::array<NamedRegister, kNamedCount> kNamedRegisters = [] {
  std::array<NamedRegister, kNamedCount> list{};
  uint32_t n = 0;
  for (const ListedRegister& r : kListedRegisters) {
    list[n++] = {r.index, {r.type, r.name}};
  }
  for (uint32_t i = 0; i < kAluConstantCount; ++i) {
    list[n++] = {reg::SHADER_CONSTANT_000_X + i,
                 {RegisterType::kFloat, &kGeneratedNames[kAluNamesOffset + i * kAluNameSize]}};
  }
  for (uint32_t i = 0; i < kFetchConstantCount; ++i) {
    list[n++] = {reg::SHADER_CONSTANT_FETCH_00_0 + i,
                 {RegisterType::kDword, &kGeneratedNames[kFetchNamesOffset + i * kFetchNameSize]}};
  }
  for (uint32_t i = 0; i < kBoolConstantCount; ++i) {
    list[n++] = {reg::SHADER_CONSTANT_BOOL_000_031 + i,
                 {RegisterType::kDword, &kGeneratedNames[kBoolNamesOffset + i * kBoolNameSize]}};
  }
  for (uint32_t i = 0; i < kLoopConstantCount; ++i) {
    list[n++] = {reg::SHADER_CONSTANT_LOOP_00 + i,
                 {RegisterType::kDword, &kGeneratedNames[kLoopNamesOffset + i * kLoopNameSize]}};
  }
  for (uint32_t i = 0; i < kFlushFetchCount; ++i) {
    list[n++] = {reg::SHADER_CONSTANT_FLUSH_FETCH_0 + i,
                 {RegisterType::kDword, &kGeneratedNames[kFlushNamesOffset + i * kFlushNameSize]}};
  }
  return list;
}();

// Dense map from register index to 1 + position in kNamedRegisters, 0 for an unnamed index.
constexpr std::array<uint16_t, GpuRegisters::kRegisterCount> kIndexToEntry = [] {
  std::array<uint16_t, GpuRegisters::kRegisterCount> map{};
  // Positions are stored plus one so that the zero-filled rest of the map means unnamed.
  for (uint32_t i = 0; i < kNamedCount; ++i) {
    map[kNamedRegisters[i].index] = uint16_t(i + 1);
  }
  return map;
}();

// The strict comparison also rejects equal neighbours, so a listed register that repeats a
// generated one fails the build.
constexpr bool NamedRegistersAscend() {
  for (uint32_t i = 1; i < kNamedCount; ++i) {
    if (kNamedRegisters[i - 1].index >= kNamedRegisters[i].index) return false;
  }
  return true;
}
static_assert(NamedRegistersAscend(), "register table must be ascending and without duplicates");
// The largest stored map value is kNamedCount itself, which must fit in uint16_t.
static_assert(kNamedCount <= UINT16_MAX);

}  // namespace

// Null for an index out of range or without a name; otherwise a pointer into constant data, valid
// for the program's life.
const RegisterInfo* GpuRegisters::GetRegisterInfo(uint32_t index) {
  if (index >= kRegisterCount) return nullptr;
  uint32_t entry = kIndexToEntry[index];
  return entry ? &kNamedRegisters[entry - 1].info : nullptr;
}

std::span<const NamedRegister> GpuRegisters::NamedRegisters() { return kNamedRegisters; }

}  // namespace rex::graphics
