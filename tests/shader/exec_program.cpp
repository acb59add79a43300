/*
 * Runs a table of ALU cases as one memory-export compute shader, with one invocation per case.
 * BuildCaseProgram turns the table's constant operands into a0-relative reads, sends the last
 * result to eM0 and splits the slots into Exec clauses; RunCases fills the constants, translates,
 * dispatches and reads four words per case. Both rely on one layout that must change together: c0
 * is the index multiplier, c1 the stream, and the operand blocks of n entries each start at c2.
 */
#include "tests/shader/exec_program.h"

#include <gtest/gtest.h>

#include <bit>

#include "tests/shader/spirv_support.h"

namespace shader_test {

using namespace xenos_asm;

namespace {

constexpr uint32_t kResultBase = 0x2000;

}  // namespace

Float4 StreamConstant(uint32_t base_dwords, uint32_t format, uint32_t endian, uint32_t flags,
                      uint32_t limit) {
  // 150 << 23 is the bit pattern of 2^23, where neighbouring floats are 1 apart, so the low 23
  // bits hold an integer exactly. Adding vertex index 5 to the y word gives 0x4B000005, which is
  // how one multiply-add produces the element index.
  return {std::bit_cast<float>(0x40000000u | base_dwords), std::bit_cast<float>(150u << 23),
          std::bit_cast<float>(150u << 23 | endian | format << 8 | flags << 16),
          std::bit_cast<float>(150u << 23 | limit)};
}

std::vector<uint32_t> BuildCaseProgram(const CaseTable& table) {
  const uint32_t n = uint32_t(table.operands.size());
  std::vector<Slot> slots;
  // eA = r0.x * (0, 1, 0, 0) + stream: element index = vertex index.
  slots.push_back(Alu({.vector_op = 11,
                       .vector_dest = 32,
                       .vector_mask = "xyzw",
                       .is_export = true,
                       .src1 = R(0, "xxxx"),
                       .src2 = C(0),
                       .src3 = C(1)}));
  // a0 = vertex index (maxas, scalar result unwritten).
  slots.push_back(Alu({.vector_op = 2, .scalar_op = 23, .src3 = R(0, "xx")}));
  for (size_t i = 0; i < table.program.size(); ++i) {
    AluArgs args = table.program[i];
    bool any_constant = false;
    for (Src* src : {&args.src1, &args.src2, &args.src3}) {
      if (src->is_register) continue;
      any_constant = true;
      // Operand block b starts at 2 + b * n and a0 adds the case number. With n = 10, block 1
      // becomes c12, and case 3 reads c15.
      src->index = 2 + src->index * n;
    }
    if (any_constant) {
      args.first_constant_relative = args.second_constant_relative = true;
      args.relative_through_a0 = true;
    }
    if (i + 1 == table.program.size() && table.raw_tail.empty()) {
      args.is_export = true;
      args.vector_dest = args.scalar_dest = 33;
    }
    slots.push_back(Alu(args));
  }
  for (size_t i = 0; i < table.raw_tail.size(); ++i) {
    Slot slot = table.raw_tail[i];
    // Patches the encoded slot in place: bits 0-5 and 7 are cleared, then destination 33 (eM0) and
    // the export bit 15 are set. The rest of the instruction stays as given.
    if (i + 1 == table.raw_tail.size()) slot[0] = (slot[0] & ~0xBFu) | 1u << 15 | 33u;
    slots.push_back(slot);
  }
  const uint32_t exec_count = uint32_t((slots.size() + 5) / 6);
  // The Alloc and the Execs are packed two to a slot, rounded up: 14 slots need 3 Execs, so 4
  // control-flow instructions and 2 slots.
  Program program((1 + exec_count + 1) / 2);
  program.AddCf(Alloc(3, 1));
  for (uint32_t e = 0; e < exec_count; ++e) {
    const uint32_t at = program.Here();
    uint32_t count = 0;
    for (size_t k = 6 * e; k < slots.size() && k < 6 * e + 6; ++k, ++count) program.Add(slots[k]);
    program.AddCf(xenos_asm::Exec({.opcode = e + 1 == exec_count ? kExecEnd : kExec,
                                   .address = at,
                                   .count = count,
                                   .sequence = std::string(count, 'a')}));
  }
  return program.Words();
}

std::vector<std::array<uint32_t, 4>> RunCases(ExportRunner& runner, const CaseTable& table,
                                              uint32_t version) {
  const uint32_t n = uint32_t(table.operands.size());
  std::vector<std::array<uint32_t, 4>> results(n);
  // The operands must fit in 256 constants after c0 and c1, so 84 cases (254 constants) is the
  // most. A larger table fails and returns zeros.
  if (2 + 3 * n > 256) {
    ADD_FAILURE() << "too many cases for one table: " << n;
    return results;
  }
  SpirvShaderTranslator::Features features(false);
  features.module_version = version;
  // The four-block form of 512 MiB when the runner has it, else one block.
  features.storage_buffer_limit = runner.memory_bytes() >= (512u << 20) ? 0x8000000 : 0xFFFFFFFF;
  const Module module = TranslateWords(features, rex::graphics::ShaderType::Vertex,
                                       BuildCaseProgram(table), ComputeModification(0));
  EXPECT_TRUE(module.valid);
  for (const auto& error : module.errors) ADD_FAILURE() << error.message;
  ConstantBlocks constants;
  constants.float_constants.assign(256, Float4{0, 0, 0, 0});
  constants.float_constants[0] = {0, 1, 0, 0};
  constants.float_constants[1] = StreamConstant(kResultBase, 38);
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t block = 0; block < 3; ++block) {
      constants.float_constants[2 + block * n + i] = table.operands[i][block];
    }
  }
  // Applied last, so a fixed constant replaces an operand, or even c0 or c1, at the same index.
  // Indices from 256 up are skipped.
  for (const auto& [index, value] : table.fixed_constants) {
    if (index < 256) constants.float_constants[index] = value;
  }
  constants.invocations = n;
  constants.system.SetUint(24, n);
  // The pattern marks result words that no invocation wrote.
  runner.Fill(kResultBase, 4 * n, 0xCDCDCDCD);
  if (!runner.Run(module.words, constants)) return results;
  const std::vector<uint32_t> read = runner.Read(kResultBase, 4 * n);
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t k = 0; k < 4; ++k) results[i][k] = read[4 * i + k];
  }
  return results;
}

}  // namespace shader_test
