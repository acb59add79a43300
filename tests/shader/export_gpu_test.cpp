// Memory export executed on the software driver: every format row, the endian codes and the
// component swap, the eA form checks, the index limit, NaN by format kind and sub-dword stores
// of many invocations, against a reference of the export rules.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "tests/shader/exec_harness.h"
#include "tests/shader/exec_program.h"
#include "tests/shader/spirv_support.h"
#include "tests/shader/test_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;
using shader_test::ComputeModification;
using shader_test::ConstantBlocks;
using shader_test::ExportRunner;
using shader_test::Float4;
using shader_test::Module;
using shader_test::StreamConstant;
using shader_test::TranslateWords;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// All four bytes are equal, so a byte or halfword the shader left alone reads 5A whatever its
// position in the dword.
constexpr uint32_t kSentinel = 0x5A5A5A5A;

// One export per case, in order, by one invocation (index 0): an alloc, then eA from the case's
// stream constant and its eM values; the next alloc (or the end) flushes it.
struct ExportCase {
  Float4 stream;
  std::vector<Float4> data;  // eM0, eM1, ...
  // Values of eM0 for invocations 1, 2, ... (invocation 0 takes data[0]); read through a0.
  std::vector<Float4> more = {};
};

// Builds one Alloc and Exec pair per case and fills `constants` alongside: c0 is the index
// multiplier, then each case adds its stream and its data. The pair takes one control-flow slot,
// hence Program(cases.size()). A case is not split over several Execs, so its eA, data and a0
// instructions must fit in the six slots one Exec can hold.
std::vector<uint32_t> GroupedExportProgram(const std::vector<ExportCase>& cases,
                                           std::vector<Float4>& constants) {
  constants = {{0, 1, 0, 0}};
  Program p(uint32_t(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    const uint32_t stream = uint32_t(constants.size());
    constants.push_back(cases[i].stream);
    std::vector<Slot> slots;
    slots.push_back(Alu({.vector_op = 11,
                         .vector_dest = 32,
                         .vector_mask = "xyzw",
                         .is_export = true,
                         .src1 = R(0, "xxxx"),
                         .src2 = C(0),
                         .src3 = C(stream)}));
    for (size_t n = 0; n < cases[i].data.size(); ++n) {
      const uint32_t c = uint32_t(constants.size());
      constants.push_back(cases[i].data[n]);
      AluArgs data{.vector_op = 2,
                   .vector_dest = 33 + uint32_t(n),
                   .vector_mask = "xyzw",
                   .is_export = true,
                   .src1 = C(c),
                   .src2 = C(c)};
      if (n == 0 && !cases[i].more.empty()) {
        // These must come directly after data[0], because a0 is added to its index: with data[0]
        // at c2, invocation 1 reads c3. Later data registers take their index from
        // constants.size(), so they land after this run.
        for (const Float4& v : cases[i].more) constants.push_back(v);
        // Goes to the front so that a0 is loaded before the eM0 move reads through it.
        slots.insert(slots.begin(), Alu({.vector_op = 2, .scalar_op = 23, .src3 = R(0, "xx")}));
        data.first_constant_relative = data.second_constant_relative = true;
        data.relative_through_a0 = true;
      }
      slots.push_back(Alu(data));
    }
    const uint32_t at = p.Here();
    for (const Slot& slot : slots) p.Add(slot);
    p.AddCf(Alloc(3, 1));
    p.AddCf(Exec({.opcode = i + 1 == cases.size() ? kExecEnd : kExec,
                  .address = at,
                  .count = uint32_t(slots.size()),
                  .sequence = std::string(slots.size(), 'a')}));
  }
  return p.Words();
}

class ExportTest : public ::testing::Test {
 protected:
  // Translates and dispatches the cases. `limit` picks how the module declares guest memory and
  // must match the runner: 0x8000000 for four blocks, 0xFFFFFFFF for one. A failed ASSERT here
  // leaves just this helper; the calling test goes on and then compares memory that was not
  // written.
  void Run(ExportRunner& runner, const std::vector<ExportCase>& cases, uint32_t limit,
           uint32_t invocations = 1) {
    std::vector<Float4> constants;
    const std::vector<uint32_t> words = GroupedExportProgram(cases, constants);
    ASSERT_LE(constants.size(), 256u);
    SpirvShaderTranslator::Features features(false);
    features.module_version = 0x10500;
    features.storage_buffer_limit = limit;
    const Module m = TranslateWords(features, ShaderType::Vertex, words, ComputeModification(0));
    ASSERT_TRUE(m.valid);
    ConstantBlocks c;
    c.float_constants = constants;
    c.invocations = invocations;
    c.system.SetUint(24, invocations);
    ASSERT_TRUE(runner.Run(m.words, c));
  }
};

// Reference of the format conversions: the packed element of one register as up to four
// dwords, and its size class (5 for formats that store nothing).
struct Packed {
  std::array<uint32_t, 4> words{};
  // For the formats that store, this is log2 of the element size in bytes: 0 is one byte, 2 a
  // dword, 4 four dwords. ReferenceStore shifts the index by it.
  uint32_t size_class = 5;
};

// Finds the row listing `format` and packs by its kind. A format in no row, such as 33, returns
// the default Packed with class 5, so the reference leaves memory untouched.
Packed Convert(uint32_t format, Float4 v, bool is_signed, bool normalized) {
  struct Row {
    std::vector<uint32_t> numbers;
    std::vector<uint32_t> widths;
    uint32_t size_class;
    // For kinds 2 and 3 the single entry in `widths` is a component count, not a bit width.
    int kind;  // 0 packed, 1 two packed dwords, 2 half, 3 float
  };
  static const std::vector<Row> rows = {{{2, 8, 9}, {8}, 0, 0},
                                        {{3}, {5, 5, 5, 1}, 1, 0},
                                        {{4}, {5, 6, 5}, 1, 0},
                                        {{5}, {5, 5, 6}, 1, 0},
                                        {{6, 14, 50}, {8, 8, 8, 8}, 2, 0},
                                        {{7, 54}, {10, 10, 10, 2}, 2, 0},
                                        {{10}, {8, 8}, 1, 0},
                                        {{15}, {4, 4, 4, 4}, 1, 0},
                                        {{16, 55}, {11, 11, 10}, 2, 0},
                                        {{17, 56}, {10, 11, 11}, 2, 0},
                                        {{24}, {16}, 1, 0},
                                        {{25}, {16, 16}, 2, 0},
                                        {{26}, {16, 16, 16, 16}, 3, 1},
                                        {{30}, {1}, 1, 2},
                                        {{31}, {2}, 2, 2},
                                        {{32}, {4}, 3, 2},
                                        {{36}, {1}, 2, 3},
                                        {{37}, {2}, 3, 3},
                                        {{38}, {4}, 4, 3}};
  Packed out;
  for (const Row& row : rows) {
    if (std::find(row.numbers.begin(), row.numbers.end(), format) == row.numbers.end()) continue;
    out.size_class = row.size_class;
    if (row.kind == 3) {
      // Raw bits are copied, so NaN survives. All four are filled whatever the component count;
      // the size class decides how many ReferenceStore writes.
      for (uint32_t k = 0; k < 4; ++k) out.words[k] = std::bit_cast<uint32_t>(v[k]);
      return out;
    }
    if (row.kind == 2) {
      // Test values are exact in half precision.
      auto half = [](float f) -> uint32_t {
        // Zero is handled apart because frexp gives it no usable exponent. For 0.25 frexp returns
        // m = 0.5 and e = -1, so the exponent is 13, the mantissa 0 and the result 0x3400.
        // Infinity, NaN and values outside the normal half range are not covered, so callers must
        // not pass them.
        if (f == 0.0f) return std::signbit(f) ? 0x8000 : 0;
        int e;
        const float m = std::frexp(std::abs(f), &e);  // f = m * 2^e, m in [0.5, 1)
        const uint32_t exponent = uint32_t(e - 1 + 15);
        const uint32_t mantissa = uint32_t((m * 2.0f - 1.0f) * 1024.0f);
        return (std::signbit(f) ? 0x8000u : 0u) | exponent << 10 | mantissa;
      };
      const uint32_t k = row.widths[0];
      out.words[0] = half(v[0]) | (k >= 2 ? half(v[1]) << 16 : 0);
      if (k == 4) out.words[1] = half(v[2]) | half(v[3]) << 16;
      return out;
    }
    std::array<uint32_t, 4> c{};
    for (size_t i = 0; i < row.widths.size(); ++i) {
      float x = std::isnan(v[i]) ? 0.0f : v[i];
      const uint32_t w = row.widths[i];
      if (is_signed) {
        // The scale is the largest positive value, 127 for 8 bits, so -1 becomes -127 and not
        // -128. A one-bit signed field gets scale 0 and packs as 0.
        if (normalized) x = std::clamp(x, -1.0f, 1.0f) * float((1u << (w - 1)) - 1);
        // The cast truncates toward zero, so adding half with the sign of x rounds halves away
        // from zero: -63.5 becomes -64.
        x += x < 0.0f ? -0.5f : 0.5f;
        c[i] = uint32_t(int32_t(x));
      } else {
        // With 8 bits, 0.5 becomes 127.5 and, after the added half, 128 or 0x80. Without
        // normalising there is no clamp, and a clearly negative value has no defined conversion to
        // unsigned, so callers keep it at -0.5 or above.
        if (normalized) x = std::clamp(x, 0.0f, 1.0f) * float((uint64_t(1) << w) - 1);
        x += 0.5f;
        c[i] = uint32_t(x);
      }
    }
    if (row.kind == 1) {
      out.words[0] = (c[0] & 0xFFFF) | c[1] << 16;
      out.words[1] = (c[2] & 0xFFFF) | c[3] << 16;
      return out;
    }
    uint32_t word = 0, offset = 0;
    for (size_t i = 0; i < row.widths.size(); ++i) {
      const uint32_t w = row.widths[i];
      const uint32_t mask = w == 32 ? ~0u : (1u << w) - 1;
      // The first component goes in unmasked. Later fields overwrite the bits above it, and the
      // store masks trim 8- and 16-bit elements. For signed 5_6_5 with (-1, 1, 0), c[0] is -15,
      // whose low five bits are 0x11; 31 << 5 adds 0x3E0, giving 0x3F1 in the low half.
      word = i == 0 ? c[0] : (word & ~(mask << offset)) | (c[i] & mask) << offset;
      offset += w;
    }
    out.words[0] = word;
    return out;
  }
  return out;
}

// Code 1 swaps the bytes in each half, code 3 swaps the halves, and code 2 passes through both
// steps, which reverses all four bytes. Other codes return the value unchanged.
uint32_t Swap32(uint32_t v, uint32_t code) {
  if (code == 1 || code == 2) v = ((v & 0x00FF00FF) << 8) | ((v >> 8) & 0x00FF00FF);
  if (code == 2 || code == 3) v = (v >> 16) | (v << 16);
  return v;
}

// Codes 4 and 5 first reorder the dwords, in pairs or end to end, and then reverse the bytes of
// each through code 2. With code 5 a last dword of 0x0DEEFF00 becomes the first one as 0x00FFEE0D.
// Codes 0-3 act on each dword alone.
std::array<uint32_t, 4> Swap128(std::array<uint32_t, 4> v, uint32_t code) {
  if (code == 4) v = {v[1], v[0], v[3], v[2]};
  if (code == 5) v = {v[3], v[2], v[1], v[0]};
  const uint32_t c = code == 4 || code == 5 ? 2 : code;
  for (uint32_t& w : v) w = Swap32(w, c);
  return v;
}

// Applies the reference store of one register to a memory image starting at dword `origin`.
void ReferenceStore(std::vector<uint32_t>& memory, uint32_t origin, uint32_t base_dwords,
                    uint32_t index, uint32_t n, const Packed& p, uint32_t endian) {
  const auto words = Swap128(p.words, endian);
  // A byte address. `n` is the eM register number, added below in whole elements, so eM1 lands
  // where index + 1 would.
  const uint32_t address = (base_dwords << 2) + (index << p.size_class);
  // vector::at throws when a store falls outside the image, below `origin` as well, since the
  // unsigned difference then wraps to a huge index.
  auto at = [&](uint32_t dword) -> uint32_t& { return memory.at(dword - origin); };
  switch (p.size_class) {
    case 0: {
      // Replaces one byte and keeps the other three. Base 0x1000 with index 3 gives byte 0x4003,
      // so dword 0x1000 is changed in bits 24-31.
      const uint32_t a = address + n, shift = (a & 3) * 8;
      at(a >> 2) = (at(a >> 2) & ~(0xFFu << shift)) | (words[0] << shift & 0xFFu << shift);
      break;
    }
    case 1: {
      const uint32_t h = (address >> 1) + n, shift = (h & 1) * 16;
      at(h >> 1) = (at(h >> 1) & ~(0xFFFFu << shift)) | (words[0] << shift & 0xFFFFu << shift);
      break;
    }
    case 2:
      at((address >> 2) + n) = words[0];
      break;
    case 3:
    case 4: {
      const uint32_t count = p.size_class == 3 ? 2 : 4;
      for (uint32_t w = 0; w < count; ++w) at((address >> 2) + count * n + w) = words[w];
      break;
    }
    default:
      break;
  }
}

float Bits(uint32_t bits) { return std::bit_cast<float>(bits); }

// Runs two invocations per format and component kind and compares the whole region with a
// reference image built by Convert and ReferenceStore. Formats 33, 0 and 63 are in no conversion
// row, so their areas must keep the sentinel.
TEST_F(ExportTest, EveryFormatRowWithEachKindOfComponent) {
  ExportRunner runner(1);
  ASSERT_TRUE(runner.ok());
  struct Row {
    uint32_t format;
    std::vector<uint32_t> kinds;  // eA.z bits 16-17: signed, integer
  };
  const std::vector<uint32_t> all = {0, 1, 2, 3};
  const Row rows[] = {{2, all},  {8, {0}},  {9, {1}},  {3, all},  {4, all},  {5, all},
                      {6, all},  {14, {1}}, {50, {2}}, {7, all},  {54, {0}}, {10, all},
                      {15, all}, {16, all}, {55, {1}}, {17, all}, {56, {3}}, {24, all},
                      {25, all}, {26, all}, {30, {0}}, {31, {1}}, {32, {0}}, {36, {0}},
                      {37, {3}}, {38, {0}}, {33, {0}}, {0, {0}},  {63, {0}}};
  // Exact in half precision; NaN becomes 0 in integer formats and keeps its bits in floats.
  // Invocation 0 exports the first, invocation 1 the second (at element 1).
  const Float4 values[] = {{0.25f, -0.5f, 1.0f, 2.0f}, {-3.0f, 100.5f, kNaN, 0.75f}};
  const Float4 positive = {3.0f, 100.5f, kNaN, 0.75f};  // float to unsigned needs >= -0.5
  struct Expect {
    uint32_t format, kind, base;
    Float4 value[2];
  };
  std::vector<ExportCase> cases;
  std::vector<Expect> expects;
  constexpr uint32_t kOrigin = 0x1000;
  for (const Row& row : rows) {
    for (uint32_t kind : row.kinds) {
      // The second value holds NaN, which the reference's half conversion does not handle, so the
      // half formats export the first value twice.
      const bool half = row.format >= 30 && row.format <= 32;
      const Float4 second = half ? values[0] : kind == 2 ? positive : values[1];
      // Eight dwords per case fit two invocations of the largest element, four dwords each, so
      // neighbouring cases cannot overlap. Case 3 starts at 0x1018.
      const uint32_t base = kOrigin + uint32_t(cases.size()) * 8;
      cases.push_back({StreamConstant(base, row.format, 0, kind), {values[0]}, {second}});
      expects.push_back({row.format, kind, base, {values[0], second}});
    }
  }
  // Tables of at most 16 exports each (smaller modules compile faster on the software driver).
  for (size_t first = 0; first < cases.size(); first += 16) {
    const size_t last = std::min(cases.size(), first + 16);
    std::vector<ExportCase> part(cases.begin() + first, cases.begin() + last);
    // Spans all cases and eight dwords more, not just the current table, so a store straying into
    // another case's area or just past the end shows up as a difference.
    const uint32_t span = uint32_t(cases.size()) * 8 + 8;
    runner.Fill(kOrigin, span, kSentinel);
    Run(runner, part, 0xFFFFFFFF, 2);
    std::vector<uint32_t> reference(span, kSentinel);
    for (size_t i = first; i < last; ++i) {
      const Expect& e = expects[i];
      for (uint32_t invocation = 0; invocation < 2; ++invocation) {
        // Bit 0 of the kind means signed and bit 1 integer, so kind 0 is unsigned normalised and
        // kind 3 signed integer.
        const Packed p = Convert(e.format, e.value[invocation], e.kind & 1, !(e.kind & 2));
        ReferenceStore(reference, kOrigin, e.base, invocation, 0, p, 0);
      }
    }
    const std::vector<uint32_t> memory = runner.Read(kOrigin, span);
    for (uint32_t d = 0; d < span; ++d) {
      if (memory[d] == reference[d]) continue;
      // The region has eight dwords per case, so this finds the case a dword belongs to. The last
      // eight belong to none, hence the bounds checks below.
      const size_t i = d / 8;
      ADD_FAILURE() << fmt::format("dword {:X}: {:08X}, expected {:08X} (format {}, kind {})",
                                   kOrigin + d, memory[d], reference[d],
                                   i < expects.size() ? expects[i].format : 0,
                                   i < expects.size() ? expects[i].kind : 0);
    }
  }
}

// Compares with literal results for the packed formats, so an error in Convert cannot hide one in
// the shader. The data sits in a few separate areas of one region that is filled and read back
// whole.
TEST_F(ExportTest, KnownValuesEndianCodesAndSwap) {
  ExportRunner runner(4);
  ASSERT_TRUE(runner.ok());
  // These patterns are all normal floats, not NaN, so they pass through the shader's float moves
  // with their bits intact.
  const Float4 words = {Bits(0x11223344), Bits(0x55667788), Bits(0x99AABBCC), Bits(0x0DEEFF00)};
  const std::vector<ExportCase> cases = {
      // 8_8_8_8 unsigned normalised (1, 0.5, 0, 2) -> 0xFF0080FF.
      {StreamConstant(0x800, 6), {{1.0f, 0.5f, 0.0f, 2.0f}}},
      // 5_6_5 signed normalised (-1, 1, 0) -> 0x03F1 in the low half.
      {StreamConstant(0x801, 4, 0, 1), {{-1.0f, 1.0f, 0.0f, 0.0f}}},
      // k_8 at byte address 0x1003: bits 24-31 of dword 0x400 only.
      {{Bits(0x40000000u | 0x400), Bits(150u << 23 | 3), Bits(150u << 23 | 2 << 8),
        Bits(150u << 23 | 0x7FFFFF)},
       {{1.0f, 0, 0, 0}}},
      // The swap bit exchanges x and z before packing.
      {StreamConstant(0x802, 6, 0, 8), {{1.0f, 0.5f, 0.0f, 2.0f}}},
      // Endian codes 0-5 on a 128-bit element.
      {StreamConstant(0x810, 38, 0), {words}},
      {StreamConstant(0x814, 38, 1), {words}},
      {StreamConstant(0x818, 38, 2), {words}},
      {StreamConstant(0x81C, 38, 3), {words}},
      {StreamConstant(0x820, 38, 4), {words}},
      {StreamConstant(0x824, 38, 5), {words}},
      // Format 38 with two registers: eight consecutive dwords.
      {StreamConstant(0x830, 38), {words, {1, 2, 3, 4}}},
  };
  runner.Fill(0x400, 0x500, kSentinel);
  Run(runner, cases, 0x8000000);
  const auto m = runner.Read(0x400, 0x500);
  auto at = [&](uint32_t dword) { return m[dword - 0x400]; };
  // 1 gives FF in byte 0, 0.5 gives 80, 0 gives 00, and 2 is clamped to 1 and gives FF in the top
  // byte.
  EXPECT_EQ(at(0x800), 0xFF0080FFu);
  // The element is 16 bits wide, so the upper half must still hold the sentinel.
  EXPECT_EQ(at(0x801), 0x5A5A03F1u);
  EXPECT_EQ(at(0x400), 0xFF5A5A5Au);
  EXPECT_EQ(at(0x401), kSentinel);
  // With x and z exchanged, the value packed is (0, 0.5, 1, 2): bytes 00, 80, FF, FF from the
  // lowest up.
  EXPECT_EQ(at(0x802), 0xFFFF8000u);
  const std::array<uint32_t, 4> w = {0x11223344, 0x55667788, 0x99AABBCC, 0x0DEEFF00};
  for (uint32_t code = 0; code <= 5; ++code) {
    const auto swapped = Swap128(w, code);
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(at(0x810 + 4 * code + k), swapped[k]) << "endian " << code << " word " << k;
    }
  }
  // The loop above takes its expected values from Swap128, so the swap itself is pinned here to
  // literals.
  EXPECT_EQ(Swap32(0x11223344, 1), 0x22114433u);
  EXPECT_EQ(Swap32(0x11223344, 2), 0x44332211u);
  EXPECT_EQ(Swap32(0x11223344, 3), 0x33441122u);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(at(0x830 + k), w[k]);
  // The second register follows directly as the next element, four dwords after the first.
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(at(0x834 + k), std::bit_cast<uint32_t>(float(k + 1)));
  EXPECT_EQ(at(0x838), kSentinel);
}

// Gives each stream its own area and breaks one address word at a time. The broken streams name
// index 0 and limit 100, so with a valid form they would store at their base; staying at the
// sentinel shows that the form check rejected them.
TEST_F(ExportTest, InvalidAddressFormsAndTheIndexLimit) {
  ExportRunner runner(4);
  ASSERT_TRUE(runner.ok());
  const Float4 one = {1, 2, 3, 4};
  auto stream = [](uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    return Float4{Bits(x), Bits(y), Bits(z), Bits(w)};
  };
  // The valid z word: 150 << 23 with format 38 in bits 8-13. As 150 is even, setting bit 23 in the
  // fourth case raises the exponent field to 151.
  const uint32_t z38 = 150u << 23 | 38 << 8;
  const std::vector<ExportCase> cases = {
      {stream(0xC0000000u | 0x900, 150u << 23, z38, 150u << 23 | 100), {one}},  // x bit 31
      {stream(0x00000000u | 0x910, 150u << 23, z38, 150u << 23 | 100), {one}},  // x bit 30 clear
      {stream(0x40000000u | 0x920, 151u << 23, z38, 150u << 23 | 100), {one}},  // y >= 2^24
      {stream(0x40000000u | 0x930, 150u << 23, z38 | 1u << 23, 150u << 23 | 100), {one}},  // z form
      {stream(0x40000000u | 0x940, 150u << 23, z38, 149u << 23 | 100), {one}},             // w form
      // Index 5, limit 7: only eM0 and eM1 of four are stored, at elements 5 and 6.
      {stream(0x40000000u | 0x950, 150u << 23 | 5, z38, 150u << 23 | 7),
       {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}}},
      // Limit at the index: nothing.
      {stream(0x40000000u | 0x9A0, 150u << 23 | 5, z38, 150u << 23 | 5), {one}},
  };
  runner.Fill(0x900, 0x100, kSentinel);
  Run(runner, cases, 0x8000000);
  const auto m = runner.Read(0x900, 0x100);
  for (uint32_t d = 0; d < 0x100; ++d) {
    // Offsets count from 0x900. The stream at 0x950 with index 5 and four dwords an element starts
    // at 0x50 + 20, and the two elements below limit 7 end before 0x50 + 28.
    const bool stored = d >= 0x50 + 20 && d < 0x50 + 28;
    if (!stored) {
      EXPECT_EQ(m[d], kSentinel) << fmt::format("dword {:X}", 0x900 + d);
    }
  }
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(m[0x50 + 20 + k], std::bit_cast<uint32_t>(1.0f));
    EXPECT_EQ(m[0x50 + 24 + k], std::bit_cast<uint32_t>(2.0f));
  }
}

// Four invocations share each dword, so a store that rewrote the whole dword from an old copy
// would lose its neighbours' bytes.
TEST_F(ExportTest, NeighbouringBytesOfManyInvocationsAreAllStored) {
  // 256 invocations each store their index as one byte (k_8, unsigned integer) at element i.
  ExportRunner runner(4);
  ASSERT_TRUE(runner.ok());
  Program p(1);
  const uint32_t at = p.Here();
  p.Add(Alu({.vector_op = 11,
             .vector_dest = 32,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(0, "xxxx"),
             .src2 = C(0),
             .src3 = C(1)}));
  // The larger of r0.x and itself is r0.x, so this moves the vertex index to eM0 as a float. The
  // same value picks the element in eA, which ties each byte to its address.
  p.Add(Alu({.vector_op = 2,
             .vector_dest = 33,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(0, "xxxx"),
             .src2 = R(0, "xxxx")}));
  p.AddCf(Alloc(3, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 2, .sequence = "aa"}));
  SpirvShaderTranslator::Features features(false);
  features.module_version = 0x10500;
  const Module m = TranslateWords(features, ShaderType::Vertex, p.Words(), ComputeModification(1));
  ASSERT_TRUE(m.valid);
  ConstantBlocks c;
  // Flag 2 selects unsigned integer, so index 200 is stored as byte 200 without scaling.
  c.float_constants = {{0, 1, 0, 0}, StreamConstant(0xA00, 2, 0, 2)};
  c.invocations = 256;
  c.system.SetUint(24, 256);
  // 256 bytes fill 64 dwords; the 65th guards the end.
  runner.Fill(0xA00, 65, kSentinel);
  ASSERT_TRUE(runner.Run(m.words, c));
  const auto memory = runner.Read(0xA00, 65);
  for (uint32_t d = 0; d < 64; ++d) {
    // Byte i holds i, with the lowest address in the low bits: dword 1 is 0x07060504.
    const uint32_t expected = (4 * d) | (4 * d + 1) << 8 | (4 * d + 2) << 16 | (4 * d + 3) << 24;
    EXPECT_EQ(memory[d], expected) << "dword " << d;
  }
  EXPECT_EQ(memory[64], kSentinel);
}

TEST_F(ExportTest, AddressesPastGuestMemoryStoreNothing) {
  // Dword 0x8000100 is past 512 MiB: the blocked forms have no block for it, and the single
  // block, bound here with its first 128 MiB, must not index past it either.
  for (uint32_t blocks : {4u, 1u}) {
    SCOPED_TRACE(fmt::format("{} blocks", blocks));
    ExportRunner runner(blocks);
    ASSERT_TRUE(runner.ok());
    // The second stream lies in range and must be stored, which shows that the module ran and that
    // the first stream's silence means something.
    const std::vector<ExportCase> cases = {
        {StreamConstant(0x8000100, 38), {{1, 2, 3, 4}}},
        {StreamConstant(0x100, 38), {{5, 6, 7, 8}}},
    };
    runner.Fill(0, 0x200, kSentinel);
    // The end of the buffer is watched as well, since an address clamped to the buffer size would
    // land in these last 0x100 dwords.
    const uint32_t last = uint32_t(runner.memory_bytes() / 4) - 0x100;
    runner.Fill(last, 0x100, kSentinel);
    Run(runner, cases, blocks == 4 ? 0x8000000 : 0xFFFFFFFF);
    const auto low = runner.Read(0, 0x200);
    for (uint32_t d = 0; d < 0x200; ++d) {
      const bool stored = d >= 0x100 && d < 0x104;
      EXPECT_EQ(low[d], stored ? std::bit_cast<uint32_t>(float(5 + d - 0x100)) : kSentinel)
          << fmt::format("dword {:X}", d);
    }
    for (uint32_t word : runner.Read(last, 0x100)) EXPECT_EQ(word, kSentinel);
  }
}

// Covers the block choice in both directions: a store into each of the four blocks, then an index
// fetch from the third. The value k in each first word tells the blocks apart, so a store that
// reached the wrong block is noticed.
TEST_F(ExportTest, EveryBlockOfGuestMemoryIsReachedForStoresAndIndexLoads) {
  // Four 128 MiB blocks: exports into each, and vertex indices read from block 2.
  ExportRunner runner(4);
  ASSERT_TRUE(runner.ok());
  constexpr uint32_t kBlock = 1u << 25;  // dwords
  std::vector<ExportCase> cases;
  for (uint32_t k = 0; k < 4; ++k) {
    cases.push_back({StreamConstant(k * kBlock + 0x40, 38), {{float(k), 1, 2, 3}}});
    // The areas lie 128 MiB apart, so each is filled by itself rather than as one region.
    runner.Fill(k * kBlock + 0x40, 8, kSentinel);
  }
  Run(runner, cases, 0x8000000);
  for (uint32_t k = 0; k < 4; ++k) {
    const auto words = runner.Read(k * kBlock + 0x40, 8);
    EXPECT_EQ(words[0], std::bit_cast<uint32_t>(float(k))) << "block " << k;
    EXPECT_EQ(words[4], kSentinel) << "block " << k;
  }

  // Four invocations read their guest indices (32-bit, 8-in-32 swapped) at byte address
  // 2 * 128 MiB + 0x100 and export at element = index.
  Program p(1);
  const uint32_t at = p.Here();
  p.Add(Alu({.vector_op = 11,
             .vector_dest = 32,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(0, "xxxx"),
             .src2 = C(0),
             .src3 = C(1)}));
  p.Add(Alu({.vector_op = 2,
             .vector_dest = 33,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(0, "xxxx"),
             .src2 = R(0, "xxxx")}));
  p.AddCf(Alloc(3, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 2, .sequence = "aa"}));
  SpirvShaderTranslator::Features features(false);
  features.module_version = 0x10500;
  const Module m = TranslateWords(features, ShaderType::Vertex, p.Words(), ComputeModification(1));
  ASSERT_TRUE(m.valid);
  // The values are neither sorted nor consecutive, so they differ from the plain invocation
  // numbers 0 to 3.
  const uint32_t indices[] = {7, 3, 12, 0};
  std::vector<uint32_t> guest;
  // Stored byte-reversed, as code 2 will reverse them again on load: index 7 is written as
  // 0x07000000.
  for (uint32_t index : indices) guest.push_back(__builtin_bswap32(index));
  runner.Write(2 * kBlock + 0x40, guest);
  ConstantBlocks c;
  c.float_constants = {{0, 1, 0, 0}, StreamConstant(0x200, 38)};
  c.invocations = 4;
  c.system.SetUint(0, 0x2 | 0x4);                // indices from guest memory, 32-bit
  // Dword 0x4000040 times 4 is byte 0x10000100, that is 256 MiB + 0x100 and inside block 2.
  c.system.SetUint(4, (2 * kBlock + 0x40) * 4);  // vertex_index_load_address (bytes)
  c.system.SetUint(8, 2);                        // 8-in-32
  c.system.SetUint(24, 4);
  // Sixteen elements of four dwords, enough for the highest index, 12.
  runner.Fill(0x200, 16 * 4, kSentinel);
  ASSERT_TRUE(runner.Run(m.words, c));
  const auto words = runner.Read(0x200, 16 * 4);
  for (uint32_t index : indices) {
    EXPECT_EQ(words[4 * index], std::bit_cast<uint32_t>(float(index))) << "index " << index;
  }
  // Element 1 is not in the list. Had the shader used the invocation number in place of the loaded
  // index, invocation 1 would have written here.
  EXPECT_EQ(words[4 * 1], kSentinel);
}

}  // namespace
}  // namespace rex::graphics
