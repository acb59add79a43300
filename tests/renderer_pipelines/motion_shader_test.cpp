// The motion variant of a vertex shader, made from glslang's SPIR-V 1.5 modules: what it
// refuses, and the ids and layout of what it makes (every result through the validator).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dudovu_z_orovorad/src/spirv.h"
#include "tests/renderer_pipelines/spirv_1_5.h"
#include "tests/shader/spirv_support.h"

namespace dudovu_z_orovorad {
namespace {

using pipelines_test::CompileGlsl15;
using shader_test::ValidationError;

size_t CountOpcode(const std::vector<uint32_t>& words, uint32_t opcode) {
  size_t n = 0;
  for (size_t at = 5; at < words.size(); at += words[at] >> 16) n += (words[at] & 0xFFFF) == opcode;
  return n;
}

uint32_t BlockId(const std::vector<uint32_t>& words) {
  for (size_t at = 5; at < words.size(); at += words[at] >> 16) {
    if ((words[at] & 0xFFFF) == 5 && std::string(reinterpret_cast<const char*>(&words[at + 2])) ==
                                         "xe_uniform_float_constants") {
      return words[at + 1];
    }
  }
  return 0;
}

size_t ChainsIntoTheBlock(const std::vector<uint32_t>& words) {
  const uint32_t block = BlockId(words);
  size_t n = 0;
  for (size_t at = 5; at < words.size(); at += words[at] >> 16) {
    const uint32_t opcode = words[at] & 0xFFFF;
    n += (opcode == 65 || opcode == 66) && words[at + 3] == block;
  }
  return n;
}

// Turns the first load of an access chain into the float-constant block into an OpCopyObject.
bool MakeCopyOfAChain(std::vector<uint32_t>& words) {
  const uint32_t block = BlockId(words);
  std::vector<uint32_t> chains;
  for (size_t at = 5; at < words.size(); at += words[at] >> 16) {
    const uint32_t opcode = words[at] & 0xFFFF;
    if ((opcode == 65 || opcode == 66) && words[at + 3] == block) chains.push_back(words[at + 2]);
    if (opcode == 61 && std::find(chains.begin(), chains.end(), words[at + 3]) != chains.end()) {
      words[at] = (4u << 16) | 83u;  // OpCopyObject type result operand
      return true;
    }
  }
  return false;
}

std::vector<uint32_t> Motion(const std::vector<uint32_t>& module) {
  return MakeMotionVertexShader(module.data(), module.size(), 30, 31);
}

TEST(MotionVertexShader, TwinsEveryReadOfTheFloatConstants) {
  const std::vector<uint32_t> module = CompileGlsl15(0, pipelines_test::kMotionVertexShader);
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(ValidationError(module), "");
  const std::vector<uint32_t> motion = Motion(module);
  ASSERT_FALSE(motion.empty());
  EXPECT_EQ(ValidationError(motion), "");
  // Chains into the block are twinned, each load of one becomes two loads and a select.
  const size_t chains = ChainsIntoTheBlock(module);
  const size_t loads = CountOpcode(motion, 169) - CountOpcode(module, 169);
  ASSERT_GT(chains, 0u);
  ASSERT_GT(loads, 0u);
  EXPECT_EQ(motion[3], module[3] + 12 + chains + 3 * loads + 6);
  EXPECT_EQ(CountOpcode(motion, 54), CountOpcode(module, 54) + 1);  // the new entry function
  EXPECT_EQ(CountOpcode(motion, 57), 2u);                           // two calls of the old one
}

TEST(MotionVertexShader, RefusesModulesItCannotTwin) {
  struct Case {
    const char* what;
    std::vector<uint32_t> module;
  };
  std::vector<uint32_t> old_version = CompileGlsl15(0, pipelines_test::kMotionVertexShader);
  old_version[1] = 0x10300;
  const char* no_constants = R"(#version 450
void main() { gl_Position = vec4(float(gl_VertexIndex), 0.0, 0.5, 1.0); }
)";
  // A chain into the block whose result is used other than by a load: the first such load
  // becomes an OpCopyObject of the chain.
  std::vector<uint32_t> copied = CompileGlsl15(0, pipelines_test::kMotionVertexShader);
  ASSERT_TRUE(MakeCopyOfAChain(copied));
  const char* location_taken = R"(#version 450
layout(set = 1, binding = 1) uniform XeFloatConstants { vec4 c[2]; } xe_uniform_float_constants;
layout(location = 30) out vec4 taken;
void main() { gl_Position = xe_uniform_float_constants.c[0]; taken = vec4(1.0); }
)";
  const Case cases[] = {
      {"SPIR-V 1.3", old_version},
      {"no float constants", CompileGlsl15(0, no_constants)},
      {"chain used by a copy", copied},
      {"location 30 taken", CompileGlsl15(0, location_taken)},
      {"header only", std::vector<uint32_t>(old_version.begin(), old_version.begin() + 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(c.module.size(), 5u);
    EXPECT_TRUE(Motion(c.module).empty());
  }
  // A last instruction that runs past the end is a bad instruction.
  std::vector<uint32_t> cut = CompileGlsl15(0, pipelines_test::kMotionVertexShader);
  cut.back() = (2u << 16) | (cut.back() & 0xFFFF);
  EXPECT_TRUE(Motion(cut).empty());
}

}  // namespace
}  // namespace dudovu_z_orovorad
