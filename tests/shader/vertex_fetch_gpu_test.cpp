// Vertex fetches executed on the software driver: a memory-export compute shader sets an index
// register from a constant, fetches one vertex element from guest memory the test wrote, and
// exports the fetched register so every component's bits are read back.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "tests/shader/exec_harness.h"
#include "tests/shader/exec_program.h"
#include "tests/shader/spirv_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;
using shader_test::ComputeModification;
using shader_test::ConstantBlocks;
using shader_test::ExportRunner;
using shader_test::Float4;
using shader_test::StreamConstant;
using shader_test::TranslateWords;

// Both bases count dwords and lie far enough apart that the four exported result words never
// overwrite the vertex words a case has placed.
constexpr uint32_t kResultBase = 0x3000;
constexpr uint32_t kVertexBase = 0x1000;  // dwords

// The case tables fill this aggregate by position, so the field order is part of each table row. A
// new field belongs at the end with a default, as `base` has, or the rows have to change with it.
struct FetchCase {
  std::string name;
  VertexFetchArgs fetch;  // dest, src and constant are set by the runner
  std::string_view swizzle = "xyzw";
  float index = 0.0f;
  uint32_t endian = 0;
  // Words written at the vertex base (host order as the shader sees them before the swap);
  // word -1 and below go through `before`.
  std::vector<uint32_t> words;
  // The last of these lands at dword kVertexBase - 1, so a fetch with a negative index can be
  // checked against a known value.
  std::vector<uint32_t> before = {};
  Float4 expected;
  // A case that sets another base gets none of its `words` written, because RunFetch stores them
  // only for kVertexBase.
  uint32_t base = kVertexBase;
};

// Each mode is its own inverse, so one function turns the value the shader should see into the
// word to store. For 0x338000FF, mode 1 gives 0x8033FF00 (bytes within each half), mode 2 gives
// 0xFF008033 (all four bytes) and mode 3 gives 0x00FF3380 (the halves).
uint32_t SwapBytes(uint32_t v, uint32_t endian) {
  switch (endian) {
    case 1:
      return (v & 0x00FF00FF) << 8 | (v >> 8 & 0x00FF00FF);
    case 2:
      return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24;
    case 3:
      return v << 16 | v >> 16;
    default:
      return v;
  }
}

// Overwrites the register and constant fields of the case's arguments, while format, stride,
// offset and the numeric flags pass through. Constant 5 with sub-slot 1 must stay in step with the
// fetch dwords that RunFetch fills, and r2.x with the place where it puts the index.
std::vector<uint32_t> FetchProgram(const FetchCase& c) {
  VertexFetchArgs fetch = c.fetch;
  fetch.dest = 1;
  fetch.dest_swizzle = c.swizzle;
  fetch.src = 2;
  fetch.src_component = 0;
  fetch.constant = 5;
  fetch.sub_slot = 1;
  Program p(1);
  // Taken before the first Add, because the exec below has to start at the first of the four
  // instructions.
  const uint32_t at = p.Here();
  // eA = r0.x * (0, 1, 0, 0) + stream; r2 = the index constant; r1 = the fetch; eM0 = r1.
  p.Add(Alu({.vector_op = 11,
             .vector_dest = 32,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(0, "xxxx"),
             .src2 = C(0),
             .src3 = C(1)}));
  // Operation 2 is a maximum, so with the same constant on both sides it acts as a plain copy.
  p.Add(Alu({.vector_op = 2, .vector_dest = 2, .vector_mask = "xyzw", .src1 = C(2), .src2 = C(2)}));
  p.Add(VertexFetch(fetch));
  p.Add(ExportMove(33, R(1)));
  p.AddCf(Alloc(3, 1));
  // The sequence has one letter per instruction in the order of the Add calls: two ALU operations,
  // the fetch, the final move. Adding or moving an instruction means changing the count and the
  // letters together.
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 4, .sequence = "aafa"}));
  return p.Words();
}

// The program is translated anew for each case because the fetch arguments are part of its
// instruction words; index, base and endian arrive through constants instead. Memory in the runner
// outlives the call, so a dword this case doesn't write keeps what an earlier case left there.
Float4 RunFetch(ExportRunner& runner, const FetchCase& c, uint32_t storage_limit) {
  SpirvShaderTranslator::Features features(false);
  features.module_version = 0x10500;
  features.storage_buffer_limit = storage_limit;
  const auto module =
      TranslateWords(features, ShaderType::Vertex, FetchProgram(c), ComputeModification(3));
  EXPECT_TRUE(module.valid) << c.name;
  ConstantBlocks constants;
  // Only y of c0 is 1, so r0.x is added to the y component of the stream constant and the others
  // pass unchanged. The third entry is c2, whose x is the vertex index.
  constants.float_constants = {{0, 1, 0, 0}, StreamConstant(kResultBase, 38), {c.index, 0, 0, 0}};
  // Vertex fetch constant slot 5 * 3 + 1 = 16: dwords 32 and 33.
  constants.system.SetUint(24, 1);  // one vertex
  // The dword address sits above two low bits that are both set: base 0x1000 becomes 0x4003.
  constants.fetch[32] = c.base << 2 | 3;
  // The shift binds tighter than the OR, so this is 0x400 with the endian mode in the low two
  // bits, for example 0x402 for mode 2.
  constants.fetch[33] = c.endian | 0x100u << 2;
  std::vector<uint32_t> memory;
  // Swapping here cancels the swap done by the fetch, so a case can list the same words and the
  // same expected result for each endian mode.
  for (uint32_t w : c.words) memory.push_back(SwapBytes(w, c.endian));
  if (!c.before.empty()) {
    std::vector<uint32_t> before;
    for (uint32_t w : c.before) before.push_back(SwapBytes(w, c.endian));
    // The start moves down by the word count: two words would go to dwords 0xFFE and 0xFFF, ending
    // right below the vertex base.
    runner.Write(kVertexBase - uint32_t(before.size()), before);
  }
  // The cases with another base point past the 512 MiB of guest memory, where there is nothing to
  // write.
  if (!memory.empty() && c.base == kVertexBase) runner.Write(kVertexBase, memory);
  // Clears out the result of the previous case. A word the shader fails to export reads back as
  // about -4.3e8, which no case expects.
  runner.Fill(kResultBase, 4, 0xCDCDCDCD);
  if (!runner.Run(module.words, constants)) return {};
  const auto read = runner.Read(kResultBase, 4);
  return {std::bit_cast<float>(read[0]), std::bit_cast<float>(read[1]),
          std::bit_cast<float>(read[2]), std::bit_cast<float>(read[3])};
}

// Gives the bit pattern of a float for use as a memory word: 1.0f becomes 0x3F800000.
uint32_t F(float v) { return std::bit_cast<uint32_t>(v); }

// The cases share one runner, so they run in order on the same memory. A failed ASSERT here leaves
// only this function, not the test that called it.
void ExpectCases(uint32_t storage_limit, uint32_t blocks, const std::vector<FetchCase>& cases) {
  ExportRunner runner(blocks);
  ASSERT_TRUE(runner.ok());
  for (const FetchCase& c : cases) {
    const Float4 got = RunFetch(runner, c, storage_limit);
    for (int k = 0; k < 4; ++k) {
      // This comparison allows 4 units in the last place, which leaves room for rounding in
      // quotients such as 51 / 255.
      EXPECT_FLOAT_EQ(got[k], c.expected[k]) << c.name << " component " << k;
    }
  }
}

// Components a format lacks are expected to read 0, including w. The fields are given distinct or
// extreme values so that a wrong shift, width or order shows up in the result.
TEST(VertexFetchFormats, UnpackNormaliseAndSwapEveryFormat) {
  const float third = 128.0f / 255.0f;
  std::vector<FetchCase> cases;
  for (uint32_t endian = 0; endian < 4; ++endian) {
    const std::string e = " endian " + std::to_string(endian);
    // x is the lowest byte: 0xFF gives 1, 0x00 gives 0, 0x80 gives 128 / 255 and the top byte 0x33
    // gives 51 / 255.
    cases.push_back({"8_8_8_8" + e,
                     {.format = 6, .stride = 1},
                     "xyzw",
                     0.0f,
                     endian,
                     {0x338000FF},
                     {},
                     {1.0f, 0.0f, third, 51.0f / 255.0f}});
    // From the low end the fields are 1023, 0, 1 and 3. The two-bit w has a maximum of 3, so it
    // normalises to 1.
    cases.push_back({"2_10_10_10" + e,
                     {.format = 7, .stride = 1},
                     "xyzw",
                     0.0f,
                     endian,
                     {3u << 30 | 1u << 20 | 0x3FF},
                     {},
                     {1.0f, 0.0f, 1.0f / 1023.0f, 1.0f}});
    // x and y take 11 bits each and z the top 10. The lone 1 at bit 11 is the lowest bit of y,
    // hence 1 / 2047.
    cases.push_back({"10_11_11" + e,
                     {.format = 16, .stride = 1},
                     "xyzw",
                     0.0f,
                     endian,
                     {0x3FFu << 22 | 1u << 11 | 0x7FF},
                     {},
                     {1.0f, 1.0f / 2047.0f, 1.0f, 0.0f}});
    // Here the 10-bit field is x, at the bottom, and z has 11 bits from bit 21. Both are full, so
    // treating this like the format above would give other values.
    cases.push_back({"11_11_10" + e,
                     {.format = 17, .stride = 1},
                     "xyzw",
                     0.0f,
                     endian,
                     {0x7FFu << 21 | 0x3FF},
                     {},
                     {1.0f, 0.0f, 1.0f, 0.0f}});
    cases.push_back({"16_16" + e,
                     {.format = 25, .stride = 1},
                     "xyzw",
                     0.0f,
                     endian,
                     {0xFFFF0000},
                     {},
                     {0.0f, 1.0f, 0.0f, 0.0f}});
    // The first word holds x and y and the second z and w, with the lower half first in each.
    cases.push_back({"16_16_16_16" + e,
                     {.format = 26, .stride = 2},
                     "xyzw",
                     0.0f,
                     endian,
                     {0x0000FFFF, 0xFFFF0000},
                     {},
                     {1.0f, 0.0f, 0.0f, 1.0f}});
    // The halves are 16-bit floats: 0x3C00 is 1.0 and 0xC000 is -2.0.
    cases.push_back({"16_16_FLOAT" + e,
                     {.format = 31, .stride = 1},
                     "xyzw",
                     0.0f,
                     endian,
                     {0xC0003C00},
                     {},
                     {1.0f, -2.0f, 0.0f, 0.0f}});
    cases.push_back({"16_16_16_16_FLOAT" + e,
                     {.format = 32, .stride = 2},
                     "xyzw",
                     0.0f,
                     endian,
                     {0x38003C00, 0xBC004000},
                     {},
                     {1.0f, 0.5f, 2.0f, -1.0f}});
    // 70000 doesn't fit in 16 bits, and with the integer flag it must arrive as the number itself,
    // not divided by the maximum.
    cases.push_back({"32 unsigned" + e,
                     {.integer = true, .format = 33, .stride = 1},
                     "xyzw",
                     0.0f,
                     endian,
                     {70000},
                     {},
                     {70000.0f, 0, 0, 0}});
    // The word for -5 is 0xFFFFFFFB, so x comes out right only if the signed flag selects a signed
    // conversion.
    cases.push_back({"32_32 signed" + e,
                     {.is_signed = true, .integer = true, .format = 34, .stride = 2},
                     "xyzw",
                     0.0f,
                     endian,
                     {uint32_t(-5), 9},
                     {},
                     {-5.0f, 9.0f, 0, 0}});
    cases.push_back({"32_32_32_32" + e,
                     {.integer = true, .format = 35, .stride = 4},
                     "xyzw",
                     0.0f,
                     endian,
                     {1, 2, 3, 4},
                     {},
                     {1, 2, 3, 4}});
    cases.push_back({"32_FLOAT" + e,
                     {.format = 36, .stride = 1},
                     "xyzw",
                     0.0f,
                     endian,
                     {F(1.25f)},
                     {},
                     {1.25f, 0, 0, 0}});
    cases.push_back({"32_32_FLOAT" + e,
                     {.format = 37, .stride = 2},
                     "xyzw",
                     0.0f,
                     endian,
                     {F(-3.0f), F(7.5f)},
                     {},
                     {-3.0f, 7.5f, 0, 0}});
    cases.push_back({"32_32_32_32_FLOAT" + e,
                     {.format = 38, .stride = 4},
                     "xyzw",
                     0.0f,
                     endian,
                     {F(1), F(2), F(3), F(4)},
                     {},
                     {1, 2, 3, 4}});
    cases.push_back({"32_32_32_FLOAT" + e,
                     {.format = 57, .stride = 3},
                     "xyzw",
                     0.0f,
                     endian,
                     {F(5), F(6), F(7)},
                     {},
                     {5, 6, 7, 0}});
  }
  ExpectCases(0xFFFFFFFF, 1, cases);
}

// Mode 1 maps a signed byte v to (2v + 1) / 255, so zero isn't exact: 0 gives 1 / 255 and -127
// gives -253 / 255. Mode 0 divides by 127 and clamps at -1, so -128 and -127 both give -1. The
// two-bit w follows the same rule, where -2 / 1 is clamped to -1.
TEST(VertexFetchFormats, SignedModesIntegerFlagAndFullRangeWords) {
  const uint32_t bytes = 0x00817F80;  // x -128, y 127, z -127, w 0
  // In the last row `_` leaves y and z unwritten by the fetch, and nothing else in the program
  // writes r1, so 0 is expected there. The exponent adjust of -1 halves the values: 3 becomes 1.5.
  ExpectCases(0xFFFFFFFF, 1,
              {{"signed mode 1",
                {.is_signed = true, .signed_normalization = 1, .format = 6, .stride = 1},
                "xyzw",
                0.0f,
                0,
                {bytes},
                {},
                {-1.0f, 1.0f, -253.0f / 255.0f, 1.0f / 255.0f}},
               {"signed mode 0",
                {.is_signed = true, .format = 6, .stride = 1},
                "xyzw",
                0.0f,
                0,
                {bytes},
                {},
                {-1.0f, 1.0f, -1.0f, 0.0f}},
               {"2_10_10_10 signed mode 0 w -2",
                {.is_signed = true, .format = 7, .stride = 1},
                "xyzw",
                0.0f,
                0,
                {2u << 30 | 511},
                {},
                {1.0f, 0.0f, 0.0f, -1.0f}},
               {"integer flag",
                {.integer = true, .format = 6, .stride = 1},
                "xyzw",
                0.0f,
                0,
                {0x000000FF},
                {},
                {255.0f, 0, 0, 0}},
               {"32 unsigned all ones",
                {.format = 33, .stride = 1},
                "xyzw",
                0.0f,
                0,
                {0xFFFFFFFF},
                {},
                {1.0f, 0, 0, 0}},
               {"32 signed mode 0 minimum",
                {.is_signed = true, .format = 33, .stride = 1},
                "xyzw",
                0.0f,
                0,
                {0x80000000},
                {},
                {-1.0f, 0, 0, 0}},
               {"exponent adjust -1",
                {.format = 37, .exp_adjust = -1, .stride = 2},
                "xyzw",
                0.0f,
                0,
                {F(3.0f), F(-8.0f)},
                {},
                {1.5f, -4.0f, 0, 0}},
               {"16_16 with a constant 1 selector",
                {.format = 25, .stride = 1},
                "xyz1",
                0.0f,
                0,
                {0xFFFFFFFF},
                {},
                {1.0f, 1.0f, 0.0f, 1.0f}},
               {"x and w of four floats",
                {.format = 38, .stride = 4},
                "x__w",
                0.0f,
                0,
                {F(1), F(2), F(3), F(4)},
                {},
                {1.0f, 0.0f, 0.0f, 4.0f}}});
}

// Rounding is floor(index + 0.5): 2.5 picks element 3, where rounding halves to even would pick 2,
// and -0.5 picks 0. Without it the index is floored, so -0.5 picks element -1. Offset is in dwords
// and is added after the stride: 1 * 4 - 2 = 2, so that fetch starts at the value 12.
TEST(VertexFetchAddressing, IndexRoundingStrideOffsetAndBounds) {
  // Dword i holds 10 + i, so a result shows directly which dword was read.
  const std::vector<uint32_t> words = {F(10), F(11), F(12), F(13), F(14), F(15), F(16), F(17)};
  ExpectCases(
      0xFFFFFFFF, 1,
      {{"2.5 rounded",
        {.round_index = true, .format = 36, .stride = 1},
        "xyzw",
        2.5f,
        0,
        words,
        {},
        {13, 0, 0, 0}},
       {"2.5 floored", {.format = 36, .stride = 1}, "xyzw", 2.5f, 0, words, {}, {12, 0, 0, 0}},
       {"-0.5 rounded",
        {.round_index = true, .format = 36, .stride = 1},
        "xyzw",
        -0.5f,
        0,
        words,
        {},
        {10, 0, 0, 0}},
       {"-0.5 floored", {.format = 36, .stride = 1}, "xyzw", -0.5f, 0, words, {F(9)}, {9, 0, 0, 0}},
       {"offset -2 stride 4",
        {.format = 38, .stride = 4, .offset = -2},
        "xyzw",
        1.0f,
        0,
        words,
        {},
        {12, 13, 14, 15}},
       {"stride 0 ignores the index",
        {.format = 36, .stride = 0},
        "xyzw",
        3.0f,
        0,
        words,
        {},
        {10, 0, 0, 0}},
       {"past 512 MiB reads 0",
        {.format = 36, .stride = 1},
        "xyzw",
        0.0f,
        0,
        {F(1)},
        {},
        {0, 0, 0, 0},
        0x8000010}});
}

// A limit of 0x8000000 bytes is 128 MiB, and four such blocks make up the 512 MiB of guest memory.
// Dword 0x8000000 is byte 0x20000000, the first one past the end. The case inside memory shows
// that zero is not simply what this form returns for any address.
TEST(VertexFetchAddressing, PastGuestMemoryReadsZeroInTheBlockedForm) {
  ExpectCases(
      0x8000000, 4,
      {{"inside", {.format = 36, .stride = 1}, "xyzw", 0.0f, 0, {F(2.5f)}, {}, {2.5f, 0, 0, 0}},
       {"past 512 MiB",
        {.format = 36, .stride = 1},
        "xyzw",
        0.0f,
        0,
        {},
        {},
        {0, 0, 0, 0},
        0x8000000}});
}

// The guest index a memory-export shader of one invocation reads from an index buffer, finished
// with base, mask and clamp, exported from r0.x.
TEST(GuestIndexLoading, WidthsEndiansBaseMaskClampAndBounds) {
  Program p(1);
  const uint32_t at = p.Here();
  // eA = r0.x * 0 + stream: element 0 whatever the index.
  p.Add(Alu({.vector_op = 11,
             .vector_dest = 32,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(0, "xxxx"),
             .src2 = C(0),
             .src3 = C(1)}));
  // The program doesn't write r0, so what is exported is the index as the loading code left it.
  p.Add(ExportMove(33, R(0)));
  p.AddCf(Alloc(3, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 2, .sequence = "aa"}));
  SpirvShaderTranslator::Features features(false);
  features.module_version = 0x10500;
  features.storage_buffer_limit = 0xFFFFFFFF;
  // One translation serves all the cases, since they differ only in system constants.
  const auto module =
      TranslateWords(features, ShaderType::Vertex, p.Words(), ComputeModification(1));
  ASSERT_TRUE(module.valid);
  // A 16-bit index comes from the half its byte address selects: 0x406 is the upper half of dword
  // 0x101, 0x0100, and mode 1 turns it into 0x0001. A 32-bit index is swapped whole: 0x0100BBBB in
  // mode 2 is 0xBBBB0001, and the 24-bit mask leaves 0xBB0001. With base 5 the sum 0x0100BBC0 is
  // masked to 0xBBC0.
  struct Case {
    std::string name;
    // 0x4 is set for the 32-bit cases and left clear for the 16-bit ones.
    uint32_t flags;  // besides loading
    // Counts bytes, unlike the runner's dword addresses: 0x400 is dword 0x100.
    uint32_t address;
    uint32_t endian;
    int32_t base;
    uint32_t min, max;
    float expected;
  };
  // Dword 0x100 holds 0x11112222, dword 0x101 0x0100BBBB (as the shader reads them).
  const std::vector<Case> cases = {
      {"16-bit at byte address 6", 0, 0x406, 0, 0, 0, 0xFFFFFF, float(0x0100)},
      {"16-bit at byte address 4", 0, 0x404, 0, 0, 0, 0xFFFFFF, float(0xBBBB)},
      {"16-bit with bytes swapped", 0, 0x406, 1, 0, 0, 0xFFFFFF, float(0x0001)},
      {"32-bit with halves swapped, 24-bit mask", 0x4, 0x400, 3, 0, 0, 0xFFFFFF, float(0x221111)},
      {"32-bit reversed, 24-bit mask", 0x4, 0x404, 2, 0, 0, 0xFFFFFF, float(0xBB0001)},
      {"32-bit with base", 0x4, 0x404, 0, 5, 0, 0xFFFFFF, float(0xBBC0)},
      {"32-bit clamped", 0x4, 0x404, 0, 0, 0, 0x1000, float(0x1000)},
      {"past 512 MiB reads 0, then clamped up", 0x4, 0x80000000, 0, 0, 3, 0xFFFFFF, 3.0f},
  };
  ExportRunner runner(1);
  ASSERT_TRUE(runner.ok());
  // Written once and unswapped, because here the endian modes are meant to change the value that
  // is read.
  runner.Write(0x100, {0x11112222, 0x0100BBBB});
  for (const Case& c : cases) {
    ConstantBlocks constants;
    constants.float_constants = {{0, 0, 0, 0}, StreamConstant(kResultBase, 38)};
    constants.system.SetUint(0, 0x2 | c.flags);
    constants.system.SetUint(4, c.address);
    constants.system.SetUint(8, c.endian);
    constants.system.SetUint(16, uint32_t(c.base));
    constants.system.SetUint(24, 1);
    constants.system.SetUint(496, c.min);
    constants.system.SetUint(500, c.max);
    runner.Fill(kResultBase, 4, 0xCDCDCDCD);
    ASSERT_TRUE(runner.Run(module.words, constants));
    // Exact equality works because the results stay below 2^24, where a float holds each integer
    // exactly.
    EXPECT_EQ(std::bit_cast<float>(runner.Read(kResultBase, 1)[0]), c.expected) << c.name;
  }
}

// Both masks have bit 0 for the first item: `used` marks components from x up and `words` marks
// dwords of the element.
TEST(VertexFetchWords, OnlyTheNeededWordsAreLoaded) {
  struct Row {
    uint32_t format, used, words;
  };
  // In format 26 z lives in the second word, so 0x4 gives 0x2, while x and y share the first, so
  // 0x3 gives 0x1. Asking only for components the format lacks gives 0, as with w of format 57,
  // and so does an empty request.
  const Row rows[] = {{6, 0x8, 0x1},  {7, 0x1, 0x1},  {16, 0x8, 0x0}, {16, 0x4, 0x1},
                      {25, 0xC, 0x0}, {26, 0x4, 0x2}, {26, 0x3, 0x1}, {32, 0x8, 0x2},
                      {33, 0x2, 0x0}, {34, 0x2, 0x2}, {38, 0x9, 0x9}, {57, 0x8, 0x0},
                      {57, 0x6, 0x6}, {0, 0xF, 0x0},  {38, 0x0, 0x0}};
  for (const Row& row : rows) {
    EXPECT_EQ(SpirvShaderTranslator::VertexFormatWordMask(row.format, row.used), row.words)
        << "format " << row.format << " used " << row.used;
  }
}

}  // namespace
}  // namespace rex::graphics
