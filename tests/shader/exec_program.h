#pragma once

// Builds memory-export compute shaders that run one ALU case per invocation: the invocation's
// vertex index picks its operands (float constants addressed relative to a0), its last
// instruction writes eM0, and the export writes it as a 32_32_32_32_FLOAT element at the
// invocation's index, so the test reads every result component's bits back.

#include <array>
#include <cstdint>
#include <vector>

#include "tests/shader/exec_harness.h"
#include "tests/shader/xenos_asm.h"

namespace shader_test {

using Float4 = std::array<float, 4>;

struct CaseTable {
  // Instructions run by every invocation. Constant sources name operand block 0, 1 or 2 (the
  // case's A, B and C values); the last instruction's results go to eM0.
  std::vector<xenos_asm::AluArgs> program;
  std::vector<std::array<Float4, 3>> operands;  // per case: A, B, C
  // Instructions taken as they are, after the program; the last one is made to write eM0.
  std::vector<xenos_asm::Slot> raw_tail;
  // Constants set at their own index after the operand blocks.
  std::vector<std::pair<uint32_t, Float4>> fixed_constants;
};

// eA stream constant words: base in dwords, format, endian, flags (bits 16-19), index limit.
Float4 StreamConstant(uint32_t base_dwords, uint32_t format, uint32_t endian = 0,
                      uint32_t flags = 0, uint32_t limit = 0x7FFFFF);

std::vector<uint32_t> BuildCaseProgram(const CaseTable& table);
// Runs one invocation per case and returns each case's four result words.
std::vector<std::array<uint32_t, 4>> RunCases(ExportRunner& runner, const CaseTable& table,
                                              uint32_t version = 0x10500);

}  // namespace shader_test
