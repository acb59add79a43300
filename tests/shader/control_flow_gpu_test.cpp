// Control flow executed on the software driver: exec conditions, predication, loops with their
// counter and aL stacks, jumps, allocs, constant packing and result swizzles. Each program ends
// by exporting r1 (or its result) through eM0 as one 32_32_32_32_FLOAT element.

#include <gtest/gtest.h>

#include <bit>

#include <fmt/format.h>

#include "tests/shader/exec_harness.h"
#include "tests/shader/exec_program.h"
#include "tests/shader/spirv_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;
using shader_test::ConstantBlocks;
using shader_test::CountLines;
using shader_test::ExportRunner;
using shader_test::Float4;
using shader_test::LinesWith;
using shader_test::Module;

constexpr uint32_t kBase = 0x3000;

Slot Ea() {
  return Alu({.vector_op = 11,
              .vector_dest = 32,
              .vector_mask = "xyzw",
              .is_export = true,
              .src1 = R(0, "xxxx"),
              .src2 = C(0),
              .src3 = C(1)});
}
Slot Move(uint32_t dest, Src src) {
  return Alu(
      {.vector_op = 2, .vector_dest = dest, .vector_mask = "xyzw", .src1 = src, .src2 = src});
}
Slot AddTo(uint32_t dest, Src a, Src b) {
  return Alu({.vector_op = 0, .vector_dest = dest, .vector_mask = "xyzw", .src1 = a, .src2 = b});
}
Slot Out(Src src) {
  return Alu({.vector_op = 2,
              .vector_dest = 33,
              .vector_mask = "xyzw",
              .is_export = true,
              .src1 = src,
              .src2 = src});
}
// Scalar setp (opcode) of src.x, result unwritten.
Slot SetPredicate(uint32_t opcode, Src src) {
  src.swizzle = "xx";
  return Alu({.scalar_op = opcode, .src3 = src});
}
Src Relative(uint32_t index) {
  Src src = R(index);
  src.relative = true;
  return src;
}
Cf ExecOf(Program& p, const std::vector<Slot>& slots, uint32_t opcode = kExec,
          uint32_t bool_constant = 0, bool condition = false) {
  const uint32_t at = p.Here();
  for (const Slot& slot : slots) p.Add(slot);
  return Exec({.opcode = opcode,
               .address = at,
               .count = uint32_t(slots.size()),
               .sequence = std::string(slots.size(), 'a'),
               .bool_constant = bool_constant,
               .condition = condition});
}

class ControlFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_ = std::make_unique<ExportRunner>(1);
    ASSERT_TRUE(runner_->ok());
  }
  Module Translate(const std::vector<uint32_t>& words) {
    SpirvShaderTranslator::Features features(false);
    features.module_version = 0x10500;
    features.storage_buffer_limit = 0xFFFFFFFF;
    return shader_test::TranslateWords(features, ShaderType::Vertex, words,
                                       shader_test::ComputeModification(0));
  }
  // Runs with c0 = (0, 1, 0, 0), c1 = the result stream, then `constants` from c2 on.
  Float4 Run(const Module& m, const std::vector<Float4>& constants, ConstantBlocks blocks = {}) {
    blocks.float_constants = {{0, 1, 0, 0}, shader_test::StreamConstant(kBase, 38)};
    for (const Float4& c : constants) blocks.float_constants.push_back(c);
    blocks.system.SetUint(24, 1);
    runner_->Fill(kBase, 4, 0x5A5A5A5A);
    EXPECT_TRUE(runner_->Run(m.words, blocks));
    const auto words = runner_->Read(kBase, 4);
    Float4 out{};
    for (uint32_t k = 0; k < 4; ++k) out[k] = std::bit_cast<float>(words[k]);
    return out;
  }
  std::unique_ptr<ExportRunner> runner_;
};

TEST_F(ControlFlowTest, ExecsOnOneBoolConstantShareOneSelection) {
  Program p(3);
  const Cf first = ExecOf(p, {Ea(), Move(1, C(2))});
  const Cf a = ExecOf(p, {AddTo(1, R(1), C(3))}, kCondExec, 3, true);
  const Cf b = ExecOf(p, {AddTo(1, R(1), C(3))}, kCondExec, 3, true);
  const Cf last = ExecOf(p, {Out(R(1))}, kExecEnd);
  p.AddCf(Alloc(3, 1)).AddCf(first).AddCf(a).AddCf(b).AddCf(last);
  const Module m = Translate(p.Words());
  ASSERT_TRUE(m.valid);
  // One read of the bool constants: the second exec reuses the first one's selection.
  EXPECT_EQ(CountLines(m.disassembly,
                       "OpAccessChain %_ptr_Uniform_uint "
                       "%xe_uniform_bool_loop_constants"),
            1u);
  for (bool set : {false, true}) {
    ConstantBlocks blocks;
    blocks.SetBoolConstant(3, set);
    const Float4 r = Run(m, {{1, 2, 3, 4}, {10, 10, 10, 10}}, blocks);
    EXPECT_EQ(r[0], set ? 21.0f : 1.0f);
    EXPECT_EQ(r[3], set ? 24.0f : 4.0f);
  }
}

TEST_F(ControlFlowTest, APredicateWriteForcesANewPredicateTest) {
  Program p(3);
  const Cf first = ExecOf(p, {Ea(), Move(1, C(2)), SetPredicate(27, C(4))});  // p = (0 == 0)
  // Inside the first predicated exec the predicate becomes false: the second must not run.
  const Cf a = ExecOf(p, {SetPredicate(28, C(4)), AddTo(1, R(1), C(3))}, kPredExec, 0, true);
  const Cf b = ExecOf(p, {AddTo(1, R(1), C(5))}, kPredExec, 0, true);
  const Cf last = ExecOf(p, {Out(R(1))}, kExecEnd);
  p.AddCf(Alloc(3, 1)).AddCf(first).AddCf(a).AddCf(b).AddCf(last);
  const Module m = Translate(p.Words());
  ASSERT_TRUE(m.valid);
  const Float4 r = Run(m, {{1, 1, 1, 1}, {10, 10, 10, 10}, {0, 0, 0, 0}, {100, 100, 100, 100}});
  EXPECT_EQ(r[0], 11.0f);
}

TEST_F(ControlFlowTest, LoopsCountersAndLoopIndexStacks) {
  // r1 = sum of r[4 + aL] over the loop, then one more r[4 + aL] after it.
  Program p(4);
  const Cf init =
      ExecOf(p, {Ea(), Move(1, C(2)), Move(4, C(3)), Move(5, C(4)), Move(6, C(5)), Move(7, C(6))});
  const Cf body = ExecOf(p, {AddTo(1, R(1), Relative(4))});
  const Cf after = ExecOf(p, {AddTo(1, R(1), Relative(4))});
  const Cf last = ExecOf(p, {Out(R(1))}, kExecEnd);
  p.AddCf(Alloc(3, 1)).AddCf(init).AddCf(LoopStart(0, 5)).AddCf(body).AddCf(LoopEnd(0, 3));
  p.AddCf(after).AddCf(last);
  const Module m = Translate(p.Words());
  ASSERT_TRUE(m.valid);
  struct Case {
    uint32_t count, start;
    int32_t step;
    float expected;
  };
  const Case cases[] = {
      {3, 0, 1, 111 + 1},    // r4 + r5 + r6, then aL popped to 0: + r4
      {0, 2, 1, 100},        // skipped: aL stays pushed at 2: + r6
      {3, 3, -1, 1110 + 1},  // step byte 0xFF: r7 + r6 + r5
      {1, 1, 1, 10 + 1},
  };
  for (const Case& c : cases) {
    ConstantBlocks blocks;
    blocks.SetLoopConstant(0, c.count, c.start, c.step);
    const Float4 r = Run(m,
                         {{0, 0, 0, 0},
                          {1, 1, 1, 1},
                          {10, 10, 10, 10},
                          {100, 100, 100, 100},
                          {1000, 1000, 1000, 1000}},
                         blocks);
    EXPECT_EQ(r[0], c.expected) << fmt::format("count {} start {} step {}", c.count, c.start,
                                               c.step);
  }
}

TEST_F(ControlFlowTest, PredicatedLoopBreak) {
  for (bool condition : {true, false}) {
    Program p(3);
    const Cf init = ExecOf(p, {Ea(), Move(1, C(2))});
    // r1 += 1; r2 = r1 - 3; predicate = (r2 == 0).
    const Cf body = ExecOf(p, {AddTo(1, R(1), C(3)), AddTo(2, R(1), C(4)), SetPredicate(27, R(2))});
    const Cf last = ExecOf(p, {Out(R(1))}, kExecEnd);
    p.AddCf(Alloc(3, 1)).AddCf(init).AddCf(LoopStart(0, 5)).AddCf(body);
    p.AddCf(LoopEnd(0, 3, true, condition)).AddCf(last);
    const Module m = Translate(p.Words());
    ASSERT_TRUE(m.valid);
    ConstantBlocks blocks;
    blocks.SetLoopConstant(0, 10, 0, 1);
    const Float4 r = Run(m, {{0, 0, 0, 0}, {1, 1, 1, 1}, {-3, -3, -3, -3}}, blocks);
    // Break on true: leaves when r1 reaches 3. Break on false: continues only while the
    // predicate holds, so it leaves after the first pass.
    EXPECT_EQ(r[0], condition ? 3.0f : 1.0f);
  }
}

TEST_F(ControlFlowTest, JumpsForwardAndBack) {
  Program p(4);
  const Cf init = ExecOf(p, {Ea(), Move(1, C(2))});
  const Cf skipped = ExecOf(p, {AddTo(1, R(1), C(3))});
  // r1 += 10; r2 = 30 - r1; predicate = r2 > 0.
  Src minus_r1 = R(1);
  minus_r1.negate = true;
  const Cf again =
      ExecOf(p, {AddTo(1, R(1), C(4)), AddTo(2, C(5), minus_r1), SetPredicate(29, R(2))});
  const Cf last = ExecOf(p, {Out(R(1))}, kExecEnd);
  p.AddCf(Alloc(3, 1)).AddCf(init);
  p.AddCf(
      Jump({.target = 4, .kind = Condition::kBoolConstant, .bool_constant = 5, .condition = true}));
  p.AddCf(skipped).AddCf(again);
  p.AddCf(Jump({.target = 4, .kind = Condition::kPredicate, .condition = true})).AddCf(last);
  const Module m = Translate(p.Words());
  ASSERT_TRUE(m.valid);
  for (bool jump : {false, true}) {
    ConstantBlocks blocks;
    blocks.SetBoolConstant(5, jump);
    const Float4 r =
        Run(m, {{0, 0, 0, 0}, {1, 1, 1, 1}, {10, 10, 10, 10}, {30, 30, 30, 30}}, blocks);
    EXPECT_EQ(r[0], jump ? 30.0f : 31.0f);
  }
}

TEST_F(ControlFlowTest, AnAllocFlushesAndClearsTheExportState) {
  // First export: eA and eM0. After the next alloc only eA is written: nothing is stored.
  Program p(3);
  const Cf first = ExecOf(p, {Ea(), Out(C(2))});
  const Cf second = ExecOf(p,
                           {Alu({.vector_op = 11,
                                 .vector_dest = 32,
                                 .vector_mask = "xyzw",
                                 .is_export = true,
                                 .src1 = R(0, "xxxx"),
                                 .src2 = C(0),
                                 .src3 = C(3)})},
                           kExecEnd);
  p.AddCf(Alloc(3, 1)).AddCf(first).AddCf(Alloc(3, 1)).AddCf(second);
  const Module m = Translate(p.Words());
  ASSERT_TRUE(m.valid);
  runner_->Fill(kBase + 0x100, 4, 0x5A5A5A5A);
  const Float4 r = Run(m, {{7, 8, 9, 10}, shader_test::StreamConstant(kBase + 0x100, 38)});
  EXPECT_EQ(r[0], 7.0f);
  for (uint32_t word : runner_->Read(kBase + 0x100, 4)) EXPECT_EQ(word, 0x5A5A5A5Au);
}

TEST_F(ControlFlowTest, PackedFloatConstantIndices) {
  // Constants used: 0, 1 (eA), 3 and 70: the module reads them as elements 0-3.
  Program p(1);
  const Cf only = ExecOf(p,
                         {Ea(), Alu({.vector_op = 0,
                                     .vector_dest = 33,
                                     .vector_mask = "xyzw",
                                     .is_export = true,
                                     .src1 = C(70),
                                     .src2 = C(3)})},
                         kExecEnd);
  p.AddCf(Alloc(3, 1)).AddCf(only);
  const Module m = Translate(p.Words());
  ASSERT_TRUE(m.valid);
  EXPECT_EQ(CountLines(m.disassembly, "%int_70"), 0u);
  const Float4 r = Run(m, {{1, 2, 3, 4}, {100, 200, 300, 400}});
  EXPECT_EQ(r[0], 101.0f);
  EXPECT_EQ(r[3], 404.0f);

  // Of constants {3, 70} alone, 70 is element 1.
  Program q(1);
  const uint32_t at = q.Here();
  q.Add(Alu({.vector_op = 0,
             .vector_dest = 0,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = C(70),
             .src2 = C(3)}));
  q.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 1, .sequence = "a"}));
  SpirvShaderTranslator::Features features(false);
  const Module pixel =
      shader_test::TranslateWords(features, ShaderType::Pixel, q.Words(), uint64_t(1) << 32);
  EXPECT_EQ(CountLines(pixel.disassembly, "%xe_uniform_float_constants %int_0 %int_1"), 1u);
  EXPECT_EQ(CountLines(pixel.disassembly, "%xe_uniform_float_constants %int_0 %int_0"), 1u);
  EXPECT_EQ(CountLines(pixel.disassembly, "OpTypeArray %v4float %uint_2"), 1u);
}

TEST_F(ControlFlowTest, ConstantResultComponentsAndSaturatedDepth) {
  // Vector yzw and scalar y name y: it becomes 1.0; x is named by neither and, with the fill
  // bit, becomes 0.0; z and w take the vector's own components.
  Program p(1);
  AluArgs out{.vector_op = 2,
              .scalar_op = 5,
              .vector_dest = 33,
              .vector_mask = "yzw",
              .scalar_dest_relative = true,
              .scalar_mask = "y",
              .is_export = true,
              .src1 = C(2),
              .src2 = C(2),
              .src3 = C(2, "xx")};
  const Cf only = ExecOf(p, {Ea(), Alu(out)}, kExecEnd);
  p.AddCf(Alloc(3, 1)).AddCf(only);
  const Module m = Translate(p.Words());
  ASSERT_TRUE(m.valid);
  const Float4 r = Run(m, {{5, 6, 7, 8}});
  EXPECT_EQ(r[0], 0.0f);
  EXPECT_EQ(r[1], 1.0f);
  EXPECT_EQ(r[2], 7.0f);
  EXPECT_EQ(r[3], 8.0f);

  // A depth write is clamped to [0, 1] without its saturate flag.
  Program q(1);
  const uint32_t at = q.Here();
  q.Add(Alu({.vector_op = 2,
             .vector_dest = 61,
             .vector_mask = "x",
             .is_export = true,
             .src1 = R(0),
             .src2 = R(0)}));
  q.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 1, .sequence = "a"}));
  const Module pixel = shader_test::TranslateWords(SpirvShaderTranslator::Features(false),
                                                   ShaderType::Pixel, q.Words(), uint64_t(1) << 32);
  EXPECT_EQ(CountLines(pixel.disassembly, "NClamp"), 1u);
  EXPECT_EQ(CountLines(pixel.disassembly, "OpStore %gl_FragDepth"), 2u);  // zeroed, then written
}

}  // namespace
}  // namespace rex::graphics
