// Microcode the random-program search found turning into modules SPIRV-Tools rejects while the
// translation called itself valid: each case must now translate into a module that validates.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/shader/spirv_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;
using Features = SpirvShaderTranslator::Features;

Features Demote() {
  Features features(false);
  features.module_version = 0x10500;
  features.demote_to_helper = true;
  return features;
}

// One control-flow pair: `first`, then `second`; no instruction.
std::vector<uint32_t> Pair(const Cf& first, const Cf& second) {
  Program p(1);
  p.AddCf(first);
  p.AddCf(second);
  return p.Words();
}

// An exec that ends the shader, then one running `slot`.
std::vector<uint32_t> AfterTheEnd(const Slot& slot) {
  Program p(1);
  const uint32_t at = p.Here();
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 0}));
  p.AddCf(Exec({.opcode = kExec, .address = at, .count = 1, .sequence = "a"}));
  p.Add(slot);
  return p.Words();
}

// A kill (kill_eq r0, c0), then a move into export `export_number`.
std::vector<uint32_t> Kill(uint32_t export_number) {
  Program p(1);
  const uint32_t at = p.Here();
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 2, .sequence = "aa"}));
  p.Add(Alu({.vector_op = 24, .src1 = R(0), .src2 = C(0)}));
  p.Add(ExportMove(export_number, R(0)));
  return p.Words();
}

struct Case {
  const char* name;
  ShaderType type;
  std::vector<uint32_t> words;
  uint64_t modification;
  Features features;
};

TEST(ModuleValidity, FoundCasesValidate) {
  const Cf end = Exec({.opcode = kExecEnd, .address = 1, .count = 0});
  const uint64_t vertex = uint64_t(4) << 17;  // 4 registers, an ordinary vertex shader
  const uint64_t pixel = uint64_t(4) << 32;
  const std::vector<Case> cases = {
      // Code after the shader's end is left out of the module, and with it the blocks that
      // would continue the main loop: their program-counter pairs named undefined blocks.
      {"a loop end after the end, vertex", ShaderType::Vertex, Pair(end, LoopEnd(0, 0)), vertex,
       Features::ForShaderCache(0x402000)},
      {"a loop end after the end, pixel", ShaderType::Pixel, Pair(end, LoopEnd(3, 0)), pixel,
       Features(false)},
      {"a loop start after the end", ShaderType::Vertex, Pair(end, LoopStart(1, 0)), vertex,
       Features(true)},
      {"a predicated break after the end", ShaderType::Pixel, Pair(end, LoopEnd(0, 0, true, true)),
       pixel, Features::ForShaderCache(0x402000)},
      {"a three-dword program of random words",
       ShaderType::Vertex,
       {0xD5B0A84E, 0x7CE7BBD1, 0x8C5331A1},
       0x0000000A000E000B,
       Features(false)},
      {"another",
       ShaderType::Pixel,
       {0x584626A6, 0x7C11B2C4, 0x7D8220C7},
       0x0000C00200000003,
       Features::ForShaderCache(0x402000)},
      // The float operations left out with that code kept their NoContraction decorations.
      {"a float add after the end", ShaderType::Vertex,
       AfterTheEnd(Alu(
           {.vector_op = 0, .vector_dest = 1, .vector_mask = "xyzw", .src1 = R(0), .src2 = R(1)})),
       vertex, Features(true)},
      // Expanded rectangles complete in the exit block inside the main loop: a conditional
      // shader end branched into it, past the conditional's merge.
      {"a conditional end of an expanded rectangle", ShaderType::Vertex,
       Pair(Nop(), Exec({.opcode = kCondExecCleanEnd, .address = 1, .count = 0})),
       vertex | uint64_t(10) << 32, Features::ForShaderCache(0x402000)},
      {"a predicated end of an expanded rectangle", ShaderType::Vertex,
       Pair(Exec({.opcode = kPredExecEnd, .address = 1, .count = 0}), Nop()),
       vertex | uint64_t(10) << 32, Features(false)},
      // Demotion: only in fragments, and always with its capability.
      {"a vertex shader's kill with demote", ShaderType::Vertex, Kill(62), vertex, Demote()},
      {"a pixel shader's kill with demote", ShaderType::Pixel, Kill(0), pixel, Demote()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The module must validate (checked inside) and the translation stay valid.
    const shader_test::Module module =
        shader_test::TranslateWords(c.features, c.type, c.words, c.modification);
    EXPECT_TRUE(module.valid);
  }
}

}  // namespace
}  // namespace rex::graphics
