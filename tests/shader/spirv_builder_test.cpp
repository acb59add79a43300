// The module builder's additions: the scoped conditional and switch, branch weights, and the
// four-operand operation in specialisation-constant mode, read from small validated modules.

#include <gtest/gtest.h>

#include <glslang/SPIRV/GLSL.std.450.h>

#include "sdk/src/graphics/pipeline/shader/spirv_builder.h"
#include "tests/shader/spirv_support.h"

namespace rex::graphics {
namespace {

using shader_test::CountLines;
using shader_test::LinesWith;

// A compute module whose main reads one uint from a uniform block; the test body emits into it.
class BuilderModule {
 public:
  BuilderModule() : b(0x10500, 0xFFFF0001) {
    b.addCapability(spv::CapabilityShader);
    // Imported before any type or constant is made, so its id is 1; NoContractionAndGlslCalls
    // looks for %1.
    glsl = b.import("GLSL.std.450");
    b.setMemoryModel(spv::AddressingModelLogical, spv::MemoryModelGLSL450);
    uint_type = b.makeUintType(32);
    bool_type = b.makeBoolType();
    const spv::Id block = b.makeStructType({uint_type}, "Input");
    // A uniform block needs explicit member offsets and the Block decoration, and Vulkan also
    // wants a descriptor set and binding.
    b.addMemberDecoration(block, 0, spv::DecorationOffset, 0);
    b.addDecoration(block, spv::DecorationBlock);
    input = b.createVariable(spv::NoPrecision, spv::StorageClassUniform, block, "input");
    b.addDecoration(input, spv::DecorationDescriptorSet, 0);
    b.addDecoration(input, spv::DecorationBinding, 0);
    // Moves the build point into main, so the load and comparison below must come after it. They
    // land in the entry block, ahead of whatever the test emits.
    main = b.makeEntryPoint("main");
    value =
        b.createLoad(b.createAccessChain(spv::StorageClassUniform, input, {b.makeIntConstant(0)}),
                     spv::NoPrecision);
    condition = b.createBinOp(spv::OpINotEqual, bool_type, value, b.makeUintConstant(0));
  }

  // Call it once, after the body: it closes main, adds the entry point and returns the words.
  std::vector<uint32_t> Finish() {
    // The body may already have ended the current block, and a second terminator would be invalid.
    if (!b.IsTerminated()) b.makeReturn(true);
    b.addExecutionMode(main, spv::ExecutionModeLocalSize, 1, 1, 1);
    spv::Instruction* entry = b.addEntryPoint(spv::ExecutionModelGLCompute, main, "main");
    // From SPIR-V 1.4 on the entry point lists every global variable it uses, not just inputs and
    // outputs; this module is 1.5.
    entry->addIdOperand(input);
    std::vector<unsigned int> words;
    b.dump(words);
    std::vector<uint32_t> out(words.begin(), words.end());
    // A validation failure is recorded with the disassembly, but the words are still returned so
    // the test can go on.
    EXPECT_EQ(shader_test::ValidationError(out), "") << shader_test::Disassemble(out);
    return out;
  }

  SpirvBuilder b;
  spv::Id glsl = 0, uint_type = 0, bool_type = 0, input = 0, value = 0, condition = 0;
  spv::Function* main = nullptr;
};

TEST(SpirvBuilder, ConditionalWithoutElseMergesFromTheHeader) {
  BuilderModule m;
  // Read before the Conditional is built, which moves the build point into the then block.
  const spv::Id header = m.b.getBuildPoint()->getId();
  SpirvBuilder::Conditional c(m.condition, spv::SelectionControlDontFlattenMask, m.b);
  const spv::Id doubled = m.b.createBinOp(spv::OpIAdd, m.uint_type, m.value, m.value);
  // Read after the body and before Finish, which moves on to the merge block. The phi has to name
  // the block that really branches there.
  const spv::Id then_block = m.b.getBuildPoint()->getId();
  c.Finish();
  // Without an else the second value arrives straight from the header, so the phi pairs m.value
  // with `header`.
  const spv::Id merged = c.MergePhi(doubled, m.value);
  const std::string d = shader_test::Disassemble(m.Finish());
  EXPECT_EQ(CountLines(d, "OpSelectionMerge"), 1u);
  EXPECT_EQ(CountLines(d, "DontFlatten"), 1u);
  const auto branch = LinesWith(d, "OpBranchConditional");
  ASSERT_EQ(branch.size(), 1u);
  // Three operands: no weights; the false side goes straight to the merge.
  EXPECT_EQ(std::count(branch[0].begin(), branch[0].end(), '%'), 3);
  const auto phi = LinesWith(d, fmt::format("%{} = OpPhi", merged));
  ASSERT_EQ(phi.size(), 1u);
  EXPECT_NE(phi[0].find(fmt::format("%{} %{}", doubled, then_block)), std::string::npos) << phi[0];
  EXPECT_NE(phi[0].find(fmt::format("%{}", header)), std::string::npos) << phi[0];
}

TEST(SpirvBuilder, TerminatedThenSideDoesNotBranchToTheMerge) {
  BuilderModule m;
  SpirvBuilder::Conditional c(m.condition, spv::SelectionControlMaskNone, m.b, 1, 2);
  // With `true` glslang opens no new block after the return, so the build point is still the then
  // block when its id is read.
  m.b.makeReturn(true);
  const spv::Id then_block = m.b.getBuildPoint()->getId();
  c.BeginElse();
  m.b.createBinOp(spv::OpIAdd, m.uint_type, m.value, m.value);
  c.Finish();
  const std::string d = shader_test::Disassemble(m.Finish());
  // The then block holds its return and nothing after it.
  const size_t at = d.find(fmt::format("%{} = OpLabel", then_block));
  ASSERT_NE(at, std::string::npos);
  const std::string after = d.substr(at);
  // Skips the label line and reads the one after it. A branch added behind the return would fail
  // the validation in m.Finish().
  const size_t next_line = after.find('\n') + 1;
  EXPECT_EQ(after.substr(next_line, after.find('\n', next_line) - next_line), "OpReturn");
  const auto branch = LinesWith(d, "OpBranchConditional");
  ASSERT_EQ(branch.size(), 1u);
  // The weights given to the constructor follow the two labels as literals.
  EXPECT_NE(branch[0].find(" 1 2"), std::string::npos) << branch[0];
}

TEST(SpirvBuilder, SwitchWithoutDefaultSendsOtherValuesToTheMerge) {
  BuilderModule m;
  SpirvBuilder::Switch s(m.value, spv::SelectionControlDontFlattenMask, m.b);
  s.BeginCase(1);
  // Adds 7 to the case opened with 1, so both values lead to the same block.
  s.AddCaseLiteral(7);
  m.b.createBinOp(spv::OpIAdd, m.uint_type, m.value, m.value);
  s.BeginCase(3);
  m.b.createBinOp(spv::OpIMul, m.uint_type, m.value, m.value);
  s.Finish();
  // After s.Finish() the build point is the merge block, so its id can be taken here.
  const spv::Id merge = m.b.getBuildPoint()->getId();
  const std::string d = shader_test::Disassemble(m.Finish());
  const auto line = LinesWith(d, "OpSwitch");
  ASSERT_EQ(line.size(), 1u);
  // OpSwitch names the default label right before its first literal, so the merge id followed by 1
  // shows that unmatched values go to the merge.
  EXPECT_NE(line[0].find(fmt::format("%{} 1 %", merge)), std::string::npos) << line[0];
  EXPECT_NE(line[0].find(" 7 %"), std::string::npos) << line[0];
  EXPECT_NE(line[0].find(" 3 %"), std::string::npos) << line[0];
  EXPECT_EQ(CountLines(d, fmt::format("OpSelectionMerge %{} DontFlatten", merge)), 1u);
}

TEST(SpirvBuilder, QuadOpInSpecConstantModeEmitsNothingInTheBlock) {
  BuilderModule m;
  // The fixture has already put its load and comparison into the block, so the test compares
  // against this count instead of zero.
  const size_t before = m.b.getBuildPoint()->getInstructions().size();
  m.b.setToSpecConstCodeGenMode();
  const spv::Id c = m.b.makeUintConstant(5);
  // In this mode the result becomes an OpSpecConstantOp among the module's constants, leaving the
  // block's count unchanged.
  const spv::Id result = m.b.CreateQuadOp(spv::OpBitFieldInsert, m.uint_type, c, c, c, c);
  // Must be restored, or the operation on m.value below would also be made as a constant.
  m.b.setToNormalCodeGenMode();
  EXPECT_EQ(m.b.getBuildPoint()->getInstructions().size(), before);
  EXPECT_EQ(m.b.getOpCode(result), spv::OpSpecConstantOp);
  // In normal mode the same operation is an instruction of the block.
  const spv::Id inserted = m.b.CreateQuadOp(spv::OpBitFieldInsert, m.uint_type, m.value, m.value,
                                            m.b.makeUintConstant(1), m.b.makeUintConstant(2));
  EXPECT_EQ(m.b.getOpCode(inserted), spv::OpBitFieldInsert);
  // Grows by exactly one: the constants 1 and 2 go to the module's global section, not to the
  // block.
  EXPECT_EQ(m.b.getBuildPoint()->getInstructions().size(), before + 1);
}

TEST(SpirvBuilder, NoContractionAndGlslCalls) {
  BuilderModule m;
  const spv::Id f = m.b.makeFloatType(32);
  // Converted from the uniform value, so the operations below work on a value unknown at compile
  // time.
  const spv::Id x = m.b.createUnaryOp(spv::OpConvertUToF, f, m.value);
  const spv::Id product = m.b.CreateBinaryOpNoContraction(spv::OpFMul, f, x, x);
  const spv::Id negated = m.b.CreateUnaryOpNoContraction(spv::OpFNegate, f, product);
  const spv::Id clamped = m.b.CallGlslStd450(f, m.glsl, GLSLstd450FClamp, negated, x, product);
  (void)clamped;
  const std::string d = shader_test::Disassemble(m.Finish());
  // Looks for the decoration by result id, so both the binary and the unary helper have to
  // decorate their own result.
  EXPECT_EQ(CountLines(d, fmt::format("OpDecorate %{} NoContraction", product)), 1u);
  EXPECT_EQ(CountLines(d, fmt::format("OpDecorate %{} NoContraction", negated)), 1u);
  EXPECT_EQ(CountLines(d, "OpExtInst %float %1 FClamp"), 1u) << d;
}

}  // namespace
}  // namespace rex::graphics
