// The decoders of control-flow, fetch and ALU instructions, checked on instructions assembled
// field by field.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "sdk/src/graphics/pipeline/shader/ucode.h"
#include "tests/shader/test_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;

// Packs two control-flow instructions into a slot and unpacks instruction j.
ControlFlowWords Through(const Cf& a, const Cf& b, uint32_t j) {
  // Consecutive AddCf calls make a and b a pair, so the result depends on the assembler's packing
  // as well as on UnpackControlFlow: j = 0 gives a back and j = 1 gives b. The words are returned
  // by value, so they outlive the local vector. Most control-flow tests below build their input
  // this way and put Nop in the half they do not look at.
  Program program(1);
  program.AddCf(a).AddCf(b);
  const std::vector<uint32_t> words = program.Words();
  return UnpackControlFlow(words.data(), j);
}

// A control-flow instruction is 48 bits: w0 holds the low 32 and w1 the high 16, with the opcode
// in the top four bits of w1. RawCf(12, ..., 0x123) must therefore give w1 = 0xC123, and opcode 9
// with 0x456 must give 0x9456. The two payloads differ throughout, so a half taken from the wrong
// instruction shows up in the comparison.
TEST(ControlFlowDecode, PairUnpacksBothInstructions) {
  const Cf first = RawCf(12, 0x89ABCDEF, 0x123);
  const Cf second = RawCf(9, 0x13579BDF, 0x456);
  const ControlFlowWords a = Through(first, second, 0);
  const ControlFlowWords b = Through(first, second, 1);
  EXPECT_EQ(a.w0, 0x89ABCDEFu);
  EXPECT_EQ(a.w1, 0xC123u);
  EXPECT_EQ(b.w0, 0x13579BDFu);
  EXPECT_EQ(b.w1, 0x9456u);
  EXPECT_EQ(GetControlFlowOpcode(a), ControlFlowOpcode::Alloc);
  EXPECT_EQ(GetControlFlowOpcode(b), ControlFlowOpcode::CondCall);
}

// One row of the exec table: args is what gets assembled, the other members are what the decoder
// must report. predicate_clean is listed apart from args.predicate_clean because the two can
// differ: with the argument left at its default, opcodes 1, 5, 13 and 14 decode as true, but 3 and
// 4 as false.
struct ExecCase {
  ExecArgs args;
  const char* mnemonic;
  ConditionKind kind;
  bool ends;
  bool predicate_clean;
};

// The even opcodes here (2, 4, 6, 14) end the shader and carry the trailing e in their mnemonic.
// The mnemonic alone does not give the condition: predicated execs 5 and 6 print as exec and
// exece, just like the unconditional 1 and 2, while the bool constant forms print as cexec and
// cexece. Address 4095 and bool constant 255 fill 12 and 8 bits, so a field that is cut short or
// spills into its neighbour fails.
TEST(ControlFlowDecode, ExecFieldsForEveryOpcode) {
  const ExecCase cases[] = {
      {{.opcode = 1, .address = 4095, .count = 7, .sequence = "aFaAfa", .yield = true},
       "exec",
       ConditionKind::Always,
       false,
       true},
      {{.opcode = 2, .address = 3, .count = 1, .sequence = "f", .predicate_clean = false},
       "exece",
       ConditionKind::Always,
       true,
       false},
      {{.opcode = 3, .address = 5, .count = 2, .bool_constant = 255, .condition = true},
       "cexec",
       ConditionKind::BoolConstant,
       false,
       false},
      {{.opcode = 4, .address = 6, .count = 0, .bool_constant = 12, .condition = false},
       "cexece",
       ConditionKind::BoolConstant,
       true,
       false},
      {{.opcode = 5, .address = 7, .count = 3, .condition = true},
       "exec",
       ConditionKind::Predicate,
       false,
       true},
      {{.opcode = 6, .address = 8, .count = 4, .condition = false, .predicate_clean = false},
       "exece",
       ConditionKind::Predicate,
       true,
       false},
      {{.opcode = 13, .address = 9, .count = 5, .bool_constant = 1, .condition = true},
       "cexec",
       ConditionKind::BoolConstant,
       false,
       true},
      {{.opcode = 14, .address = 10, .count = 6, .bool_constant = 200},
       "cexece",
       ConditionKind::BoolConstant,
       true,
       true},
  };
  for (const ExecCase& c : cases) {
    SCOPED_TRACE(c.args.opcode);
    // The exec sits in the second half of the pair, the one that does not start on a word
    // boundary, so its fields are decoded only after the unpacking has joined them again.
    const ControlFlowWords w = Through(Nop(), Exec(c.args), 1);
    // 17 is not encoded in the instruction. The caller supplies the instruction's position and the
    // decoder has to copy it into cf_index.
    const DecodedExec exec = DecodeExec(w.w0, w.w1, 17);
    EXPECT_EQ(exec.cf_index, 17u);
    EXPECT_EQ(static_cast<uint32_t>(exec.opcode), c.args.opcode);
    EXPECT_STREQ(exec.mnemonic, c.mnemonic);
    EXPECT_EQ(exec.address, c.args.address);
    EXPECT_EQ(exec.count, c.args.count);
    EXPECT_EQ(exec.condition_kind, c.kind);
    EXPECT_EQ(exec.ends_shader, c.ends);
    EXPECT_EQ(exec.predicate_clean, c.predicate_clean);
    EXPECT_EQ(exec.yield, c.args.yield);
    // The index is compared only where a bool constant selects the exec, and the condition only
    // where there is one. For the other kinds these members carry no meaning, so the test does not
    // tie them to a value.
    if (c.kind == ConditionKind::BoolConstant) {
      EXPECT_EQ(exec.bool_constant_index, c.args.bool_constant);
    }
    if (c.kind != ConditionKind::Always) {
      EXPECT_EQ(exec.condition, c.args.condition);
    }
  }
}

TEST(ControlFlowDecode, ExecSequenceMarksFetchAndSerialize) {
  // In the sequence string f is a fetch and a an ALU instruction, and a capital letter marks it as
  // serialized. For aFaAfa that makes entries 1 and 4 fetches and entries 1 and 3 serialized.
  // Entry 1 has both bits, 3 and 4 have one each, so swapping the two bits or shifting the
  // sequence by one entry would be caught.
  const ControlFlowWords w =
      Through(Exec({.address = 1, .count = 6, .sequence = "aFaAfa"}), Nop(), 0);
  const DecodedExec exec = DecodeExec(w.w0, w.w1, 0);
  const bool fetch[6] = {false, true, false, false, true, false};
  const bool serialized[6] = {false, true, false, true, false, false};
  for (uint32_t n = 0; n < 6; ++n) {
    EXPECT_EQ(exec.IsFetch(n), fetch[n]) << n;
    EXPECT_EQ(exec.IsSerialized(n), serialized[n]) << n;
  }
}

TEST(ControlFlowDecode, LoopsBranchesAndAlloc) {
  {
    // 31 and 8191 fill a 5-bit constant index and a 13-bit address. With the repeat flag set as
    // well, neighbouring fields are full of ones and an overlap in the masks changes one of the
    // values.
    const ControlFlowWords w = Through(LoopStart(31, 8191, true), Nop(), 0);
    const DecodedLoopStart loop = DecodeLoopStart(w.w0, w.w1, 4);
    EXPECT_EQ(loop.cf_index, 4u);
    EXPECT_EQ(loop.loop_constant_index, 31u);
    EXPECT_EQ(loop.address, 8191u);
    EXPECT_TRUE(loop.repeat);
  }
  {
    // The arguments are the loop constant, the address to go back to, whether the predicate can
    // break the loop, and the predicate value that breaks it. The instruction is placed in the
    // second half here, while the loop start above used the first.
    const ControlFlowWords w = Through(Nop(), LoopEnd(7, 3, true, true), 1);
    const DecodedLoopEnd loop = DecodeLoopEnd(w.w0, w.w1, 5);
    EXPECT_EQ(loop.loop_constant_index, 7u);
    EXPECT_EQ(loop.address, 3u);
    EXPECT_TRUE(loop.predicated_break);
    EXPECT_TRUE(loop.break_condition);
  }
  // The expected kind is spelled out as a ConditionKind because the assembler has its own
  // Condition enum. Target, condition and constant index are compared directly with args.
  struct BranchCase {
    BranchArgs args;
    ConditionKind kind;
  };
  const BranchCase branches[] = {
      {{.target = 100, .kind = Condition::kAlways}, ConditionKind::Always},
      {{.target = 5, .kind = Condition::kPredicate, .condition = true}, ConditionKind::Predicate},
      {{.target = 6, .kind = Condition::kPredicate, .condition = false}, ConditionKind::Predicate},
      {{.target = 8000, .kind = Condition::kBoolConstant, .bool_constant = 129, .condition = true},
       ConditionKind::BoolConstant},
  };
  for (const BranchCase& c : branches) {
    // A call and a jump with the same arguments must decode to the same record, since DecodeBranch
    // serves both. The bool constant 129 needs bit 7 as well as bit 0, so an index cut to seven
    // bits would read as 1.
    for (const Cf& cf : {Call(c.args), Jump(c.args)}) {
      const ControlFlowWords w = Through(Nop(), cf, 1);
      const DecodedBranch branch = DecodeBranch(w.w0, w.w1, 3);
      EXPECT_EQ(branch.target_address, c.args.target);
      EXPECT_EQ(branch.condition_kind, c.kind);
      // An unconditional branch has no condition to report, so the decoded value is left unchecked
      // for it.
      if (c.kind != ConditionKind::Always) {
        EXPECT_EQ(branch.condition, c.args.condition);
      }
      if (c.kind == ConditionKind::BoolConstant) {
        EXPECT_EQ(branch.bool_constant_index, c.args.bool_constant);
      }
    }
  }
  // The four kinds are assembled with sizes 3 to 6, so kind and size differ in each pass. The
  // shader type is not in the instruction: it is the last argument of DecodeAlloc, and kind & 1
  // merely alternates it so that both values are seen coming through.
  for (uint32_t kind = 0; kind < 4; ++kind) {
    const ControlFlowWords w = Through(Alloc(kind, kind + 3), Nop(), 0);
    const DecodedAlloc alloc = DecodeAlloc(w.w0, w.w1, 2, kind & 1);
    EXPECT_EQ(static_cast<uint32_t>(alloc.kind), kind);
    EXPECT_EQ(alloc.size, kind + 3);
    EXPECT_EQ(alloc.is_vertex_shader, bool(kind & 1));
  }
}

// Many fields sit at the edge of their range: registers and strides at their top (63, 255), the
// signed ones at their bottom. Offset -4194304 is -2^22, the lowest 23-bit value, and exponent -32
// the lowest 6-bit value, so a missing sign extension turns either into a large positive number.
TEST(VertexFetchDecode, FullFetchFields) {
  const Slot slot = VertexFetch({.dest = 63,
                                 .dest_relative = true,
                                 .dest_swizzle = "zx1_",
                                 .src = 45,
                                 .src_relative = true,
                                 .src_component = 2,
                                 .constant = 31,
                                 .sub_slot = 2,
                                 .prefetch_count = 8,
                                 .is_signed = true,
                                 .integer = true,
                                 .signed_normalization = 1,
                                 .round_index = true,
                                 .format = 57,
                                 .exp_adjust = -32,
                                 .predicated = true,
                                 .predicate_condition = true,
                                 .stride = 255,
                                 .offset = -4194304});
  // The second argument stands for the last full fetch, from which a mini fetch takes its source.
  // A full fetch has to use its own words, so zeros here must not show up in the source register,
  // constant or stride checked below.
  const uint32_t none[3] = {0, 0, 0};
  DecodedVertexFetch fetch;
  // The return value tells the kinds apart: true for a full fetch, false for a mini fetch. A
  // caller walking a shader can use it to know which words to pass in for the mini fetches that
  // follow.
  EXPECT_TRUE(DecodeVertexFetch(slot.data(), none, fetch));
  EXPECT_EQ(fetch.opcode, 0u);
  EXPECT_STREQ(fetch.mnemonic, "vfetch_full");
  EXPECT_FALSE(fetch.mini);
  EXPECT_TRUE(fetch.predicated);
  EXPECT_TRUE(fetch.predicate_condition);
  EXPECT_EQ(fetch.result.target, ResultTarget::Register);
  EXPECT_EQ(fetch.result.index, 63u);
  EXPECT_EQ(fetch.result.address_mode, AddressMode::LoopIndex);
  // Bit k of the mask stands for destination component k. The swizzle zx1_ writes x from source z,
  // y from source x and z as constant 1, and leaves w alone, which gives 0b0111. components[3] has
  // no meaning when its mask bit is clear and is not compared.
  EXPECT_EQ(fetch.result.write_mask, 0b0111u);
  EXPECT_EQ(fetch.result.components[0], 2u);
  EXPECT_EQ(fetch.result.components[1], 0u);
  EXPECT_EQ(fetch.result.components[2], kSelectConstant1);
  ASSERT_EQ(fetch.operand_count, 2u);
  EXPECT_EQ(fetch.operands[0].source, OperandSource::Register);
  EXPECT_EQ(fetch.operands[0].index, 45u);
  EXPECT_EQ(fetch.operands[0].address_mode, AddressMode::LoopIndex);
  EXPECT_EQ(fetch.operands[0].component_count, 1u);
  EXPECT_EQ(fetch.operands[0].components[0], 2u);
  EXPECT_EQ(fetch.operands[1].source, OperandSource::VertexFetchConstant);
  // A fetch constant holds three vertex slots, so the operand index is constant * 3 + sub-slot: 31
  // * 3 + 2 = 95.
  EXPECT_EQ(fetch.operands[1].index, 95u);
  EXPECT_EQ(fetch.data_format, 57u);
  EXPECT_EQ(fetch.offset, -4194304);
  EXPECT_EQ(fetch.stride, 255u);
  EXPECT_EQ(fetch.exp_adjust, -32);
  // The assembler takes the real count, 8, while the record keeps the count minus one.
  EXPECT_EQ(fetch.prefetch_count_minus_one, 7u);
  EXPECT_EQ(fetch.signed_normalization_mode, 1u);
  EXPECT_TRUE(fetch.round_index);
  EXPECT_TRUE(fetch.is_signed);
  EXPECT_TRUE(fetch.num_format_integer);
}

TEST(VertexFetchDecode, DestinationSelectorsForConstantsAndUnwritten) {
  // 4 and 6 are constant 0, 5 constant 1, 7 unwritten.
  Slot slot = VertexFetch({.dest = 1, .dest_swizzle = "wyzx"});
  // The selectors are patched in by hand so that both codes for constant 0 are covered. They take
  // the low 12 bits of the second word, three bits each with x lowest: 4 + (5 << 3) + (6 << 6) +
  // (7 << 9) = 0xFAC. The mask clears the assembled swizzle first, otherwise its bits would be
  // OR-ed into the new ones.
  slot[1] = (slot[1] & ~0xFFFu) | (4u << 0) | (5u << 3) | (6u << 6) | (7u << 9);
  const uint32_t none[3] = {0, 0, 0};
  DecodedVertexFetch fetch;
  DecodeVertexFetch(slot.data(), none, fetch);
  EXPECT_EQ(fetch.result.write_mask, 0b0111u);
  EXPECT_EQ(fetch.result.components[0], kSelectConstant0);
  EXPECT_EQ(fetch.result.components[1], kSelectConstant1);
  EXPECT_EQ(fetch.result.components[2], kSelectConstant0);
}

// A mini fetch shares the address set up by the full fetch before it. Source register,
// loop-relative addressing, source component, fetch constant, stride and index rounding come from
// the full fetch; destination, format, offset, exponent, signedness and prefetch count come from
// the mini fetch. The two slots differ in nearly all of these, so a field read from the wrong one
// is noticed.
TEST(VertexFetchDecode, MiniFetchInheritsFromLastFullFetch) {
  const Slot full = VertexFetch({.dest = 1,
                                 .src = 7,
                                 .src_relative = true,
                                 .src_component = 3,
                                 .constant = 20,
                                 .sub_slot = 1,
                                 .round_index = true,
                                 .format = 37,
                                 .stride = 12,
                                 .offset = 0});
  // The mini fetch carries different source bits of its own, which must be ignored.
  const Slot mini = VertexFetch({.dest = 2,
                                 .dest_swizzle = "xy01",
                                 .src = 3,
                                 .src_component = 0,
                                 .constant = 4,
                                 .sub_slot = 0,
                                 .prefetch_count = 2,
                                 .is_signed = true,
                                 .format = 31,
                                 .exp_adjust = 5,
                                 .mini = true,
                                 .stride = 99,
                                 .offset = 3});
  DecodedVertexFetch fetch;
  // The order matters: the instruction being decoded comes first, then the full fetch it leans on.
  EXPECT_FALSE(DecodeVertexFetch(mini.data(), full.data(), fetch));
  EXPECT_TRUE(fetch.mini);
  EXPECT_STREQ(fetch.mnemonic, "vfetch_mini");
  EXPECT_EQ(fetch.operands[0].index, 7u);
  EXPECT_EQ(fetch.operands[0].address_mode, AddressMode::LoopIndex);
  EXPECT_EQ(fetch.operands[0].components[0], 3u);
  // Taken from the full fetch: 20 * 3 + 1 = 61. The mini fetch's own bits would have given 4 * 3 +
  // 0 = 12, and its own stride 99 instead of 12.
  EXPECT_EQ(fetch.fetch_constant_slot(), 20u * 3 + 1);
  EXPECT_EQ(fetch.stride, 12u);
  EXPECT_TRUE(fetch.round_index);
  // Its own fields.
  EXPECT_EQ(fetch.result.index, 2u);
  EXPECT_EQ(fetch.data_format, 31u);
  EXPECT_EQ(fetch.offset, 3);
  EXPECT_EQ(fetch.exp_adjust, 5);
  EXPECT_TRUE(fetch.is_signed);
  EXPECT_EQ(fetch.prefetch_count_minus_one, 1u);
}

// source_components is how many components of the source register the instruction reads. It
// depends on the opcode and, for some opcodes, on the dimension. has_result is false for the
// opcodes that only set state for later fetches.
struct TextureOpcodeCase {
  uint32_t opcode;
  uint32_t dimension;
  const char* mnemonic;
  uint32_t source_components;
  bool has_result;
};

// Dimensions 0 to 3 are 1D, 2D, 3D and cube, and where the coordinates are read they need 1, 2, 3
// and 3 components. Other opcodes have a fixed count whatever the dimension field says:
// getGradients reads 2 even with dimension 0, setTexLOD reads 1, and setGradientH reads 3 even
// with dimension 1. Their mnemonics have no dimension suffix either.
TEST(TextureFetchDecode, OpcodeTable) {
  const TextureOpcodeCase cases[] = {
      {1, 0, "tfetch1D", 1, true},         {1, 1, "tfetch2D", 2, true},
      {1, 2, "tfetch3D", 3, true},         {1, 3, "tfetchCube", 3, true},
      {16, 0, "getBCF1D", 1, true},        {16, 3, "getBCFCube", 3, true},
      {17, 1, "getCompTexLOD2D", 2, true}, {17, 2, "getCompTexLOD3D", 3, true},
      {18, 0, "getGradients", 2, true},    {19, 1, "getWeights2D", 2, true},
      {19, 3, "getWeightsCube", 3, true},  {24, 1, "setTexLOD", 1, false},
      {25, 1, "setGradientH", 3, false},   {26, 2, "setGradientV", 3, false},
  };
  for (const TextureOpcodeCase& c : cases) {
    SCOPED_TRACE(c.mnemonic);
    const Slot slot = TextureFetch(
        {.opcode = c.opcode, .dest = 9, .src = 4, .constant = 13, .dimension = c.dimension});
    DecodedTextureFetch fetch;
    DecodeTextureFetch(slot.data(), fetch);
    EXPECT_EQ(fetch.opcode, c.opcode);
    EXPECT_STREQ(fetch.mnemonic, c.mnemonic);
    EXPECT_EQ(fetch.operands[0].component_count, c.source_components);
    EXPECT_EQ(fetch.has_result(), c.has_result);
    // The slot is assembled with destination 9 and constant 13 in each case. For the set opcodes
    // the decoder must drop both, leaving the source register as the single operand and no result
    // target.
    if (c.has_result) {
      EXPECT_EQ(fetch.operand_count, 2u);
      EXPECT_EQ(fetch.result.target, ResultTarget::Register);
      EXPECT_EQ(fetch.result.index, 9u);
      EXPECT_EQ(fetch.operands[1].source, OperandSource::TextureFetchConstant);
      EXPECT_EQ(fetch.operands[1].index, 13u);
    } else {
      EXPECT_EQ(fetch.operand_count, 1u);
      EXPECT_EQ(fetch.result.target, ResultTarget::None);
    }
  }
}

// For an opcode outside the table the decoder returns without writing the record. The sentinel
// name and the count of 42 would be overwritten if it did. A caller that reuses a record therefore
// still holds the previous contents after such an opcode and cannot take them for this
// instruction.
TEST(TextureFetchDecode, UnknownOpcodeLeavesRecordUntouched) {
  for (uint32_t opcode : {2u, 15u, 20u, 27u, 31u}) {
    const Slot slot = TextureFetch({.opcode = opcode, .dest = 3});
    DecodedTextureFetch fetch;
    fetch.mnemonic = "sentinel";
    fetch.operand_count = 42;
    DecodeTextureFetch(slot.data(), fetch);
    EXPECT_STREQ(fetch.mnemonic, "sentinel");
    EXPECT_EQ(fetch.operand_count, 42u);
  }
}

// Each field gets a value that differs from its neighbours where possible, so that swapped bit
// positions show. The fixed-point fields are signed: a bias of -40 sixteenths is -2.5, and offsets
// of -16, 15 and 3 halves are -8.0, 7.5 and 1.5. -16 and 15 are the two ends of a 5-bit signed
// field.
TEST(TextureFetchDecode, AllFields) {
  const Slot slot = TextureFetch({.opcode = 1,
                                  .dest = 17,
                                  .dest_relative = true,
                                  .dest_swizzle = "wz0_",
                                  .src = 33,
                                  .src_relative = true,
                                  .src_swizzle = "zwx",
                                  .fetch_valid_only = false,
                                  .constant = 31,
                                  .unnormalized = true,
                                  .mag_filter = 1,
                                  .min_filter = 2,
                                  .mip_filter = 0,
                                  .aniso_filter = 5,
                                  .vol_mag_filter = 1,
                                  .vol_min_filter = 2,
                                  .use_computed_lod = false,
                                  .use_register_lod = true,
                                  .use_register_gradients = true,
                                  .predicated = true,
                                  .predicate_condition = false,
                                  .lod_bias_sixteenths = -40,
                                  .dimension = 2,
                                  .offset_x_halves = -16,
                                  .offset_y_halves = 15,
                                  .offset_z_halves = 3});
  DecodedTextureFetch fetch;
  DecodeTextureFetch(slot.data(), fetch);
  EXPECT_STREQ(fetch.mnemonic, "tfetch3D");
  EXPECT_EQ(fetch.dimension, TextureDimension::k3D);
  EXPECT_TRUE(fetch.predicated);
  EXPECT_FALSE(fetch.predicate_condition);
  EXPECT_EQ(fetch.result.index, 17u);
  EXPECT_EQ(fetch.result.address_mode, AddressMode::LoopIndex);
  EXPECT_EQ(fetch.result.write_mask, 0b0111u);
  // Result components are source selectors: wz0_ takes w (3), z (2) and constant 0, and leaves the
  // last one unwritten. The coordinate swizzle zwx below is read the same way, as 2, 3, 0.
  EXPECT_EQ(fetch.result.components[0], 3u);
  EXPECT_EQ(fetch.result.components[1], 2u);
  EXPECT_EQ(fetch.result.components[2], kSelectConstant0);
  EXPECT_EQ(fetch.operands[0].index, 33u);
  EXPECT_EQ(fetch.operands[0].address_mode, AddressMode::LoopIndex);
  EXPECT_EQ(fetch.operands[0].components[0], 2u);
  EXPECT_EQ(fetch.operands[0].components[1], 3u);
  EXPECT_EQ(fetch.operands[0].components[2], 0u);
  EXPECT_EQ(fetch.fetch_constant_index(), 31u);
  EXPECT_FALSE(fetch.fetch_valid_only);
  EXPECT_TRUE(fetch.unnormalized_coordinates);
  EXPECT_EQ(fetch.mag_filter, 1u);
  EXPECT_EQ(fetch.min_filter, 2u);
  EXPECT_EQ(fetch.mip_filter, 0u);
  EXPECT_EQ(fetch.aniso_filter, 5u);
  EXPECT_EQ(fetch.vol_mag_filter, 1u);
  EXPECT_EQ(fetch.vol_min_filter, 2u);
  EXPECT_FALSE(fetch.use_computed_lod);
  EXPECT_TRUE(fetch.use_register_lod);
  EXPECT_TRUE(fetch.use_register_gradients);
  EXPECT_FLOAT_EQ(fetch.lod_bias, -2.5f);
  EXPECT_FLOAT_EQ(fetch.offset_x, -8.0f);
  EXPECT_FLOAT_EQ(fetch.offset_y, 7.5f);
  EXPECT_FLOAT_EQ(fetch.offset_z, 1.5f);
}

// The expected mask says which components of the fetched value are needed, which is the set the
// destination swizzle selects, limited to what the opcode produces. getBCF and getCompTexLOD
// produce only x, so yyyy on opcode 17 needs nothing. getWeights produces x and w for 1D (0x9), x,
// y and w for 2D and cube (0xB) and all four for 3D (0xF). setTexLOD has no result and gives 0.
TEST(TextureFetchDecode, UsedComponents) {
  struct Case {
    uint32_t opcode;
    uint32_t dimension;
    uint32_t mip_filter;
    const char* swizzle;
    uint32_t expected;
  };
  const Case cases[] = {
      {1, 1, 3, "xyzw", 0xF},
      {1, 1, 3, "xx__", 0x1},  // selector numbering, not positions
      {1, 1, 3, "ww01", 0x8},  // constants consume nothing
      {1, 1, 3, "____", 0x0},
      {18, 0, 3, "zyxw", 0xF},
      {16, 1, 3, "xyzw", 0x1},
      {17, 1, 3, "yyyy", 0x0},  // produces only x
      {19, 0, 3, "xyzw", 0x9},
      {19, 1, 3, "xyzw", 0xB},
      {19, 2, 3, "xyzw", 0xF},
      {19, 3, 3, "xyzw", 0xB},
      {19, 2, 0, "xyzw", 0x7},  // point and basemap mips have no mip
                                // weight
      {19, 2, 2, "xyzw", 0x7},
      {19, 2, 1, "xyzw", 0xF},
      {24, 1, 3, "xyzw", 0x0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.opcode) + " " + c.swizzle);
    const Slot slot = TextureFetch({.opcode = c.opcode,
                                    .dest_swizzle = c.swizzle,
                                    .mip_filter = c.mip_filter,
                                    .dimension = c.dimension});
    // The mip filter matters only through the w weight of getWeights: filters 0 and 2 take bit 3
    // away, turning 0xF into 0x7, while 1 and 3 keep it.
    DecodedTextureFetch fetch;
    DecodeTextureFetch(slot.data(), fetch);
    EXPECT_EQ(TextureFetchUsedComponents(fetch), c.expected);
  }
}

// One instruction carries a vector and a scalar operation with separate destinations, masks and
// saturate flags. The settings of the halves differ: xw is 0b1001 and yz is 0b0110. Vector add
// reads src1 and src2, while the scalar rcp takes its operand from src3, so scalar_operands[0] is
// register 3.
TEST(AluDecode, RegisterResultsAndFlags) {
  const Slot slot = Alu({.vector_op = 0,
                         .scalar_op = 19,
                         .vector_dest = 45,
                         .vector_dest_relative = true,
                         .vector_mask = "xw",
                         .vector_saturate = true,
                         .scalar_dest = 63,
                         .scalar_dest_relative = true,
                         .scalar_mask = "yz",
                         .scalar_saturate = true,
                         .src1 = R(1),
                         .src2 = R(2),
                         .src3 = R(3, "x"),
                         .predicated = true,
                         .predicate_condition = true});
  DecodedAlu alu;
  ParseAluInstruction(slot.data(), ShaderType::Vertex, alu);
  EXPECT_EQ(alu.vector_opcode, 0u);
  EXPECT_EQ(alu.scalar_opcode, 19u);
  EXPECT_STREQ(alu.vector_mnemonic, "add");
  EXPECT_STREQ(alu.scalar_mnemonic, "rcp");
  EXPECT_TRUE(alu.predicated);
  EXPECT_TRUE(alu.predicate_condition);
  EXPECT_EQ(alu.vector_result.target, ResultTarget::Register);
  EXPECT_EQ(alu.vector_result.index, 45u);
  EXPECT_EQ(alu.vector_result.address_mode, AddressMode::LoopIndex);
  EXPECT_EQ(alu.vector_result.write_mask, 0b1001u);
  EXPECT_TRUE(alu.vector_result.saturate);
  EXPECT_EQ(alu.scalar_result.target, ResultTarget::Register);
  EXPECT_EQ(alu.scalar_result.index, 63u);
  EXPECT_EQ(alu.scalar_result.address_mode, AddressMode::LoopIndex);
  EXPECT_EQ(alu.scalar_result.write_mask, 0b0110u);
  EXPECT_TRUE(alu.scalar_result.saturate);
  EXPECT_EQ(alu.vector_operand_count, 2u);
  EXPECT_EQ(alu.scalar_operand_count, 1u);
  EXPECT_EQ(alu.scalar_operands[0].index, 3u);
  EXPECT_EQ(alu.scalar_operands[0].component_count, 1u);
}

// The number of operands comes from the opcode and not from the sources that were assembled.
// Opcodes 30 and 31 are outside the named set: they get a generated name and no operands, so
// nothing is read for them.
TEST(AluDecode, OperandCountsFollowTheVectorTable) {
  struct Case {
    uint32_t op;
    const char* mnemonic;
    uint32_t count;
  };
  const Case cases[] = {{1, "mul", 2},        {8, "frc", 1},       {11, "mad", 3},
                        {17, "dp2add", 3},    {19, "max4", 1},     {20, "setp_eq_push", 2},
                        {27, "kill_ne", 2},   {28, "dst", 2},      {29, "maxa", 2},
                        {30, "opcode_30", 0}, {31, "opcode_31", 0}};
  for (const Case& c : cases) {
    const Slot slot = Alu({.vector_op = c.op, .vector_mask = "x", .src1 = R(1)});
    DecodedAlu alu;
    ParseAluInstruction(slot.data(), ShaderType::Pixel, alu);
    EXPECT_STREQ(alu.vector_mnemonic, c.mnemonic);
    EXPECT_EQ(alu.vector_operand_count, c.count) << c.mnemonic;
  }
  // These compare the whole flags word, so each opcode must have the one named effect and no
  // other: maxa writes the address register, 21 the predicate, and 25 can kill the pixel.
  EXPECT_EQ(GetAluVectorOpInfo(29).flags, uint32_t(kAluOpChangesAddressRegister));
  EXPECT_EQ(GetAluVectorOpInfo(21).flags, uint32_t(kAluOpChangesPredicate));
  EXPECT_EQ(GetAluVectorOpInfo(25).flags, uint32_t(kAluOpKills));
}

// Flag 1 goes with the maxas forms, 2 with the setp forms and 4 with the kills forms. The
// two-component entries are adds, muls_prev2, maxas and maxasf, which take both inputs from one
// source; adds_prev reads one component because its other input is the previous scalar result.
// mulsc, addsc and subsc are the entries with two operands, a constant and a register.
TEST(AluDecode, ScalarTable) {
  struct Case {
    uint32_t op;
    const char* mnemonic;
    uint32_t operands;
    uint32_t components;
    uint32_t flags;
  };
  const Case cases[] = {
      {0, "adds", 1, 2, 0},       {1, "adds_prev", 1, 1, 0},  {4, "muls_prev2", 1, 2, 0},
      {22, "rsq", 1, 1, 0},       {23, "maxas", 1, 2, 1},     {24, "maxasf", 1, 2, 1},
      {26, "subs_prev", 1, 1, 0}, {27, "setp_eq", 1, 1, 2},   {32, "setp_pop", 1, 1, 2},
      {33, "setp_clr", 0, 0, 2},  {34, "setp_rstr", 1, 1, 2}, {35, "kills_eq", 1, 1, 4},
      {39, "kills_one", 1, 1, 4}, {40, "sqrt", 1, 1, 0},      {41, "opcode_41", 0, 0, 0},
      {42, "mulsc", 2, 1, 0},     {45, "addsc", 2, 1, 0},     {47, "subsc", 2, 1, 0},
      {48, "sin", 1, 1, 0},       {49, "cos", 1, 1, 0},       {50, "retain_prev", 0, 0, 0},
      {51, "opcode_51", 0, 0, 0}, {63, "opcode_63", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mnemonic);
    const Slot slot = Alu({.scalar_op = c.op, .scalar_mask = "x", .src3 = R(5, "zw")});
    DecodedAlu alu;
    ParseAluInstruction(slot.data(), ShaderType::Pixel, alu);
    EXPECT_STREQ(alu.scalar_mnemonic, c.mnemonic);
    EXPECT_EQ(alu.scalar_operand_count, c.operands);
    // Only single-operand opcodes are compared here. The two-operand forms encode their register
    // differently and are covered by ConstantAndRegisterScalarForm.
    if (c.operands == 1) {
      EXPECT_EQ(alu.scalar_operands[0].component_count, c.components);
    }
    EXPECT_EQ(GetAluScalarOpInfo(c.op).flags, c.flags);
  }
}

// components[k] names the source component read for position k as an absolute number, x = 0 to w =
// 3, whatever the encoding of the swizzle. src3 is read by both halves here, as four components
// for mad and two for adds. Only the scalar view is checked, because zy spells out just those two.
TEST(AluDecode, OperandSwizzlesForOneTwoAndFourComponents) {
  const Slot slot = Alu({.vector_op = 11,
                         .scalar_op = 0,
                         .vector_mask = "xyzw",
                         .scalar_mask = "x",
                         .src1 = R(1, "wzyx"),
                         .src2 = R(2, "xxyy"),
                         .src3 = R(3, "zy")});
  DecodedAlu alu;
  ParseAluInstruction(slot.data(), ShaderType::Vertex, alu);
  const uint32_t wzyx[4] = {3, 2, 1, 0};
  const uint32_t xxyy[4] = {0, 0, 1, 1};
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(alu.vector_operands[0].components[k], wzyx[k]);
    EXPECT_EQ(alu.vector_operands[1].components[k], xxyy[k]);
  }
  ASSERT_EQ(alu.scalar_operands[0].component_count, 2u);  // adds reads two components
  EXPECT_EQ(alu.scalar_operands[0].components[0], 2u);
  EXPECT_EQ(alu.scalar_operands[0].components[1], 1u);

  const Slot one = Alu({.scalar_op = 19, .scalar_mask = "x", .src3 = R(3, "w")});
  // The same record is parsed into again, so this also shows that the two components left by adds
  // are replaced: the count goes down to 1 and the component becomes w.
  ParseAluInstruction(one.data(), ShaderType::Vertex, alu);
  ASSERT_EQ(alu.scalar_operands[0].component_count, 1u);
  EXPECT_EQ(alu.scalar_operands[0].components[0], 3u);
}

// Negation belongs to each operand, but abs works differently for the two sources. A register has
// its own abs flag, while constants share the one constant_abs bit of the instruction. That is why
// c200 reports abs although only its negate was set on the source. The register's loop addressing
// must not spread to the constant, which stays Static.
TEST(AluDecode, RegisterAndConstantOperandModifiers) {
  Src rel = R(20);
  rel.relative = true;
  rel.abs = true;
  rel.negate = true;
  const Slot slot = Alu({.vector_op = 11,
                         .vector_mask = "x",
                         .constant_abs = true,
                         .src1 = rel,
                         .src2 = Neg(C(200)),
                         .src3 = C(7)});
  DecodedAlu alu;
  ParseAluInstruction(slot.data(), ShaderType::Vertex, alu);
  const DecodedOperand& r = alu.vector_operands[0];
  EXPECT_EQ(r.source, OperandSource::Register);
  EXPECT_EQ(r.index, 20u);
  EXPECT_EQ(r.address_mode, AddressMode::LoopIndex);
  EXPECT_TRUE(r.abs);
  EXPECT_TRUE(r.negate);
  const DecodedOperand& c200 = alu.vector_operands[1];
  EXPECT_EQ(c200.source, OperandSource::FloatConstant);
  EXPECT_EQ(c200.index, 200u);
  EXPECT_TRUE(c200.abs);
  EXPECT_TRUE(c200.negate);
  EXPECT_EQ(c200.address_mode, AddressMode::Static);
  EXPECT_EQ(alu.vector_operands[2].index, 7u);
  EXPECT_FALSE(alu.vector_operands[2].negate);
}

// Two bits have to cover up to three constants. The first constant in source order follows one bit
// and any later constant follows the other, so in the second case a single bit makes both src2 and
// src3 relative. A lone constant in src3 counts as the first, and the second bit then changes
// nothing, as the last case shows.
TEST(AluDecode, RelativeConstantSlotRules) {
  // Which constant-slot bit (31 first, 30 second) makes each constant operand relative.
  struct Case {
    bool src1_reg, src2_reg;
    bool first, second;
    // Selects what relative constants are offset by: a0 when true, the loop index when false. It
    // has no effect on an operand whose own bit is clear.
    bool a0;
    AddressMode expect[3];  // per source; registers stay Static
  };
  using M = AddressMode;
  const Case cases[] = {
      // src1 constant takes bit 31; src2 constant (after a constant) bit 30.
      {false, false, true, false, false, {M::LoopIndex, M::Static, M::Static}},
      {false, false, false, true, true, {M::Static, M::AddressRegister, M::AddressRegister}},
      // src1 register: src2 constant is the first and takes bit 31; src3 bit 30.
      {true, false, true, false, false, {M::Static, M::LoopIndex, M::Static}},
      {true, false, false, true, false, {M::Static, M::Static, M::LoopIndex}},
      // src1 and src2 registers: src3 takes bit 31.
      {true, true, true, false, true, {M::Static, M::Static, M::AddressRegister}},
      {true, true, false, true, true, {M::Static, M::Static, M::Static}},
  };
  for (const Case& c : cases) {
    // mad is used because it reads three sources, so each slot can be checked. The registers are
    // not marked relative themselves, which makes Static the expected mode wherever one is used.
    const Slot slot = Alu({.vector_op = 11,
                           .vector_mask = "x",
                           .src1 = c.src1_reg ? R(1) : C(1),
                           .src2 = c.src2_reg ? R(2) : C(2),
                           .src3 = C(3),
                           .relative_through_a0 = c.a0,
                           .first_constant_relative = c.first,
                           .second_constant_relative = c.second});
    DecodedAlu alu;
    ParseAluInstruction(slot.data(), ShaderType::Vertex, alu);
    for (uint32_t n = 0; n < 3; ++n) {
      EXPECT_EQ(alu.vector_operands[n].address_mode, c.expect[n])
          << "source " << n + 1 << " case " << (&c - cases);
    }
  }
}

// In this form one source has to describe both a constant and a register, so the register number
// is not stored as in an ordinary operand. Numbers 0 to 3 run through both low bits, 37 (100101)
// mixes set and clear bits, and 63 sets all six. The mnemonic must stay addsc for each of them;
// ScalarTable expects the same name for opcode 45.
TEST(AluDecode, ConstantAndRegisterScalarForm) {
  for (uint32_t reg : {0u, 1u, 2u, 3u, 37u, 63u}) {
    const Slot slot = AluScalarConstantRegister(44, 9, "w", 250, 'z', reg, 'y', true);
    DecodedAlu alu;
    ParseAluInstruction(slot.data(), ShaderType::Pixel, alu);
    EXPECT_STREQ(alu.scalar_mnemonic, "addsc");
    ASSERT_EQ(alu.scalar_operand_count, 2u);
    const DecodedOperand& constant = alu.scalar_operands[0];
    EXPECT_EQ(constant.source, OperandSource::FloatConstant);
    EXPECT_EQ(constant.index, 250u);
    EXPECT_EQ(constant.components[0], 2u);
    // The final true negates the constant operand. The register stays Static and is read through
    // its own component, y.
    EXPECT_TRUE(constant.negate);
    const DecodedOperand& r = alu.scalar_operands[1];
    EXPECT_EQ(r.source, OperandSource::Register);
    EXPECT_EQ(r.index, reg);
    EXPECT_EQ(r.address_mode, AddressMode::Static);
    EXPECT_EQ(r.components[0], 1u);
    EXPECT_EQ(alu.scalar_result.index, 9u);
    EXPECT_EQ(alu.scalar_result.write_mask, 0b1000u);
  }
}

// The same export number can mean different things in the two shader types, so a row needs both.
// index is relative to the start of the target's range, not the raw number.
struct ExportCase {
  ShaderType type;
  uint32_t number;
  ResultTarget target;
  uint32_t index;
};

// Numbers 32 and up to 37 are shared by both types: 32 is the address and 33 onwards the data
// elements, so 37 is element 37 - 33 = 4. The rest depend on the type: 0 is a color in a pixel
// shader but an interpolator in a vertex shader.
TEST(AluDecode, ExportNumbers) {
  const ExportCase cases[] = {
      {ShaderType::Vertex, 32, ResultTarget::ExportAddress, 0},
      {ShaderType::Pixel, 32, ResultTarget::ExportAddress, 0},
      {ShaderType::Vertex, 33, ResultTarget::ExportData, 0},
      {ShaderType::Pixel, 37, ResultTarget::ExportData, 4},
      {ShaderType::Pixel, 0, ResultTarget::Color, 0},
      {ShaderType::Pixel, 3, ResultTarget::Color, 3},
      {ShaderType::Pixel, 61, ResultTarget::Depth, 0},
      {ShaderType::Vertex, 0, ResultTarget::Interpolator, 0},
      {ShaderType::Vertex, 15, ResultTarget::Interpolator, 15},
      {ShaderType::Vertex, 62, ResultTarget::Position, 0},
      {ShaderType::Vertex, 63, ResultTarget::PointOutputs, 0},
  };
  for (const ExportCase& c : cases) {
    const Slot slot = Alu({.vector_dest = c.number, .vector_mask = "xyzw", .is_export = true});
    DecodedAlu alu;
    ParseAluInstruction(slot.data(), c.type, alu);
    EXPECT_EQ(alu.vector_result.target, c.target) << c.number;
    EXPECT_EQ(alu.vector_result.index, c.index) << c.number;
    // Both halves of an export write to the target named by vector_dest, so the scalar result must
    // report it too, even though scalar_dest is not set here.
    EXPECT_EQ(alu.scalar_result.target, c.target) << c.number;
    EXPECT_EQ(alu.vector_result.address_mode, AddressMode::Static);
  }
}

// These are numbers just past a valid range (color 4, interpolator 16, data 38) or ones belonging
// to the other shader type (61 is depth, 62 is position). Both halves must end up without a target
// and with index 0.
TEST(AluDecode, UnsupportedExportIsLoggedAndTargetsNothing) {
  const struct {
    ShaderType type;
    uint32_t number;
  } cases[] = {{ShaderType::Pixel, 4},
               {ShaderType::Pixel, 62},
               {ShaderType::Vertex, 16},
               {ShaderType::Vertex, 61},
               {ShaderType::Vertex, 38}};
  for (const auto& c : cases) {
    // Created anew for each case, so the count covers only the parse below. One message is
    // expected per instruction, not one for each half.
    shader_test::LogCapture log;
    const Slot slot = Alu({.vector_dest = c.number, .vector_mask = "x", .is_export = true});
    DecodedAlu alu;
    ParseAluInstruction(slot.data(), c.type, alu);
    EXPECT_EQ(alu.vector_result.target, ResultTarget::None);
    EXPECT_EQ(alu.scalar_result.target, ResultTarget::None);
    EXPECT_EQ(alu.vector_result.index, 0u);
    EXPECT_EQ(log.Count("gpu|ShaderTranslator::ParseAluInstruction: Unsupported write to export " +
                        std::to_string(c.number)),
              1u);
  }
}

TEST(AluDecode, ExportMasksSplitBetweenHalves) {
  // Vector names xy, scalar names yz: x from the vector, y constant 1 (both), z from the scalar;
  // with the fill bit w (named by neither) becomes constant 0.
  for (bool fill : {false, true}) {
    // In an export the scalar destination's relative bit is reused as the fill bit, since the
    // destination comes from vector_dest. That is why the scalar result has to stay Static below
    // even when the bit is set.
    const Slot slot = Alu({.vector_dest = 0,
                           .vector_mask = "xy",
                           .scalar_dest_relative = fill,
                           .scalar_mask = "yz",
                           .is_export = true});
    DecodedAlu alu;
    ParseAluInstruction(slot.data(), ShaderType::Pixel, alu);
    // Constants are written through the vector half: x and the constant y give 0b0011, and filling
    // w adds bit 3 for 0b1011. The scalar half keeps only z, 0b0100, so no component is written by
    // both.
    EXPECT_EQ(alu.vector_result.write_mask, fill ? 0b1011u : 0b0011u);
    EXPECT_EQ(alu.vector_result.components[0], 0u);
    EXPECT_EQ(alu.vector_result.components[1], kSelectConstant1);
    if (fill) {
      EXPECT_EQ(alu.vector_result.components[3], kSelectConstant0);
    }
    EXPECT_EQ(alu.scalar_result.write_mask, 0b0100u);
    EXPECT_EQ(alu.scalar_result.address_mode, AddressMode::Static);
  }
}

// An instruction has no effect only if neither half writes or changes anything. An empty mask is
// not enough: a scalar operation other than retain_prev replaces the previous scalar result, and a
// kill can discard the pixel. The later checks cover ExportStreamConstantOf, which gives the
// constant index for one exact form of address export and -1 for anything else.
TEST(AluDecode, NoEffectAndStreamConstantForms) {
  DecodedAlu alu;
  ParseAluInstruction(Alu({}).data(), ShaderType::Pixel, alu);
  EXPECT_TRUE(IsAluNoEffect(alu));
  ParseAluInstruction(Alu({.vector_mask = "x"}).data(), ShaderType::Pixel, alu);
  EXPECT_FALSE(IsAluNoEffect(alu));
  ParseAluInstruction(Alu({.scalar_op = 19}).data(), ShaderType::Pixel, alu);
  EXPECT_FALSE(IsAluNoEffect(alu)) << "not retain_prev";
  ParseAluInstruction(Alu({.vector_op = 24}).data(), ShaderType::Pixel, alu);
  EXPECT_FALSE(IsAluNoEffect(alu)) << "kill has an effect without writing";
  // A depth export writing only y writes nothing below its one component.
  ParseAluInstruction(Alu({.vector_dest = 61, .vector_mask = "y", .is_export = true}).data(),
                      ShaderType::Pixel, alu);
  EXPECT_TRUE(IsAluNoEffect(alu));

  // The accepted form is a mad into export 32 that writes xyzw, with src3 an unmodified, directly
  // addressed float constant. Each variant below starts from a fresh copy and breaks one
  // condition, so a -1 can be traced to that change.
  const AluArgs stream = {.vector_op = 11,
                          .vector_dest = 32,
                          .vector_mask = "xyzw",
                          .is_export = true,
                          .src1 = R(0),
                          .src2 = R(1),
                          .src3 = C(17)};
  ParseAluInstruction(Alu(stream).data(), ShaderType::Vertex, alu);
  EXPECT_EQ(ExportStreamConstantOf(alu), 17);
  AluArgs wrong = stream;
  wrong.vector_saturate = true;
  ParseAluInstruction(Alu(wrong).data(), ShaderType::Vertex, alu);
  EXPECT_EQ(ExportStreamConstantOf(alu), -1);
  wrong = stream;
  wrong.src3 = C(17, "yxzw");
  ParseAluInstruction(Alu(wrong).data(), ShaderType::Vertex, alu);
  EXPECT_EQ(ExportStreamConstantOf(alu), -1);
  wrong = stream;
  wrong.src3 = Neg(C(17));
  ParseAluInstruction(Alu(wrong).data(), ShaderType::Vertex, alu);
  EXPECT_EQ(ExportStreamConstantOf(alu), -1);
  wrong = stream;
  wrong.vector_mask = "xyz";
  ParseAluInstruction(Alu(wrong).data(), ShaderType::Vertex, alu);
  EXPECT_EQ(ExportStreamConstantOf(alu), -1);
  wrong = stream;
  // With w named by both masks, the export rule above turns it into constant 1, so the address no
  // longer takes w from the mad although the mask is still complete.
  wrong.scalar_mask = "w";  // w becomes constant 1
  ParseAluInstruction(Alu(wrong).data(), ShaderType::Vertex, alu);
  EXPECT_EQ(ExportStreamConstantOf(alu), -1);
  wrong = stream;
  wrong.src3 = R(3);
  ParseAluInstruction(Alu(wrong).data(), ShaderType::Vertex, alu);
  EXPECT_EQ(ExportStreamConstantOf(alu), -1);
  wrong = stream;
  // src1 and src2 must be registers for this case to work. If either were a constant, the first
  // relative bit would apply to it and src3 would stay at a fixed index.
  wrong.src1 = R(0);
  wrong.src2 = R(1);
  wrong.first_constant_relative = true;  // src3 is the first constant
  ParseAluInstruction(Alu(wrong).data(), ShaderType::Vertex, alu);
  EXPECT_EQ(ExportStreamConstantOf(alu), -1);
  wrong = stream;
  // Opcode 1 is mul, which reads just two operands, so constant 17 plays no part in the result
  // even though it is still encoded in src3.
  wrong.vector_op = 1;
  ParseAluInstruction(Alu(wrong).data(), ShaderType::Vertex, alu);
  EXPECT_EQ(ExportStreamConstantOf(alu), -1);
}

}  // namespace
}  // namespace rex::graphics
