// Random microcode through analysis, the listing and the translator driver: nothing may read
// outside the program (run under AddressSanitizer to see it) or throw; and through the SPIR-V
// translator, whose valid translations SPIRV-Tools must accept. What analysis records
// is also rebuilt here through bounds-checked accessors, so that a write past one of its
// arrays that stays inside the shader object (which AddressSanitizer cannot see) fails too.

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/runtime/logging.h"
#include "sdk/src/graphics/pipeline/shader/translator.h"
#include "tests/shader/spirv_support.h"
#include "tests/shader/test_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

// Touches every field of every record the driver hands out.
class TouchingTranslator : public ShaderTranslator {
 public:
  uint64_t sum = 0;
  // The vertex fetch constant slots read by full fetches, through checked accessors.
  std::array<uint32_t, 3> vertex_fetch_slots{};

 protected:
  void ProcessExecBegin(const DecodedExec& exec) override { sum += exec.address + exec.count; }
  void ProcessAlloc(const DecodedAlloc& alloc, uint8_t reaching) override {
    sum += alloc.size + reaching;
  }
  void ProcessVertexFetch(const DecodedVertexFetch& fetch) override {
    sum += fetch.fetch_constant_slot() + fetch.result.index + fetch.stride;
    if (!fetch.mini) {
      vertex_fetch_slots.at(fetch.fetch_constant_slot() / 32) |=
          1u << (fetch.fetch_constant_slot() % 32);
    }
  }
  void ProcessTextureFetch(const DecodedTextureFetch& fetch) override {
    sum += fetch.operand_count + fetch.result.index;
  }
  void ProcessAlu(const DecodedAlu& alu, uint8_t written) override {
    sum += alu.vector_operand_count + alu.scalar_operand_count + written;
    sum += static_cast<uint64_t>(ExportStreamConstantOf(alu) + 1) + IsAluNoEffect(alu);
  }
};

class QuietGpuLog {
 public:
  QuietGpuLog() { SetLogLevel("gpu", spdlog::level::off); }
  ~QuietGpuLog() { SetLogLevel("gpu", spdlog::level::info); }
};

void Exercise(ShaderType type, const std::vector<uint32_t>& words) {
  auto shader = shader_test::MakeShader(type, words);
  rex::string::StringBuffer buffer;
  shader->AnalyzeUcode(buffer);
  ASSERT_TRUE(shader->analyzed());
  ASSERT_LE(shader->control_flow_bound(), words.size() / 3);
  uint32_t param_gen = 0;
  shader->ComputeInterpolatorInputMask(0xFFFFFFFF, 0xFFFFFFFF, param_gen);
  for (const auto& binding : shader->texture_bindings()) {
    TextureFetchUsedComponents(binding.fetch);
  }
  for (const auto& binding : shader->vertex_bindings()) {
    ASSERT_LT(binding.fetch_constant_slot, 96u);
  }
  TouchingTranslator translator;
  translator.TranslateAnalyzedShader(*shader->GetOrCreateTranslation(0));
  // Analysis and the translator walk the same instructions: the same slots.
  EXPECT_EQ(shader->vertex_fetch_slots_used(), translator.vertex_fetch_slots);
}

TEST(ShaderFuzz, RandomWords) {
  QuietGpuLog quiet;
  std::mt19937 random(0x5EED);
  for (int iteration = 0; iteration < 2000; ++iteration) {
    std::vector<uint32_t> words(random() % 200);
    for (uint32_t& w : words) w = random();
    Exercise(iteration & 1 ? ShaderType::Pixel : ShaderType::Vertex, words);
  }
}

// Random words reach few instructions, since most exec addresses are huge: control flow whose
// exec clauses land inside (and past the end of) random instruction slots.
std::vector<uint32_t> PlausibleProgram(std::mt19937& random) {
  const uint32_t pairs = 1 + random() % 8;
  const uint32_t instructions = random() % 24;
  xenos_asm::Program program(pairs);
  for (uint32_t i = 0; i < 2 * pairs; ++i) {
    const uint32_t kind = random() % 8;
    if (kind < 4) {
      const uint32_t opcodes[] = {1, 2, 3, 4, 5, 6, 13, 14};
      program.AddCf(
          xenos_asm::Exec({.opcode = opcodes[random() % 8],
                           .address = static_cast<uint32_t>(pairs + random() % (instructions + 2)),
                           .count = static_cast<uint32_t>(random() % 8),
                           .sequence = "",
                           .bool_constant = static_cast<uint32_t>(random() % 256)}));
    } else {
      // Any other control-flow instruction with random fields, addresses mostly in range.
      const uint32_t opcode = 7 + random() % 9;
      const uint32_t w0 = (random() & ~0x1FFFu) | (random() % (2 * pairs + 4));
      program.AddCf(xenos_asm::RawCf(opcode, w0, random() & 0xFFF));
    }
  }
  for (uint32_t n = 0; n < instructions; ++n) {
    xenos_asm::Slot slot = {static_cast<uint32_t>(random()), static_cast<uint32_t>(random()),
                            static_cast<uint32_t>(random())};
    if (random() % 3 == 0) slot[0] &= ~0x1Fu;  // vertex fetches are rare otherwise
    program.Add(slot);
  }
  std::vector<uint32_t> words = program.Words();
  // Randomise the exec sequence fields in place (bits 16-27 of w0 of either instruction).
  for (uint32_t k = 0; k < pairs; ++k) {
    words[3 * k] ^= (random() & 0xFFF) << 16;
    words[3 * k + 2] ^= (random() & 0xFFF);  // second instruction's w0 bits 16-27
  }
  if (random() % 4 == 0) words.resize(words.size() - random() % 3);  // ragged ends
  return words;
}

TEST(ShaderFuzz, RandomInstructionsBehindPlausibleControlFlow) {
  QuietGpuLog quiet;
  std::mt19937 random(0xC0FFEE);
  for (int iteration = 0; iteration < 3000; ++iteration) {
    Exercise(iteration & 1 ? ShaderType::Pixel : ShaderType::Vertex, PlausibleProgram(random));
  }
}

// --- SPIR-V with SPIRV-Tools as the oracle --------------------------------------------------
// Every translation that calls itself valid must give a module the validator accepts, for the
// configurations the program and the device constructor use.

std::vector<SpirvShaderTranslator::Features> Configurations() {
  SpirvShaderTranslator::Features demote(false);
  demote.module_version = 0x10500;
  demote.demote_to_helper = true;
  return {SpirvShaderTranslator::Features::ForShaderCache(0x402000),
          SpirvShaderTranslator::Features(true), SpirvShaderTranslator::Features(false), demote};
}

std::string Hex(const std::vector<uint32_t>& words) {
  std::string text;
  for (uint32_t w : words) text += fmt::format("0x{:08X}, ", w);
  return text;
}

// Translates `words` with every configuration and a random modification.
void CheckModules(std::mt19937& random, ShaderType type, const std::vector<uint32_t>& words) {
  auto shader = shader_test::Analyzed(type, words);
  const uint32_t registers = random() % 8;
  uint64_t modification;
  if (type == ShaderType::Vertex) {
    const uint32_t host_types[] = {0, 0, 0, 1, 4, 6, 8, 9, 10};
    modification = uint64_t(random() & 0xF) | uint64_t(registers) << 17 |
                   uint64_t(host_types[random() % 9]) << 32;
  } else {
    modification =
        uint64_t(random() & 0xF) | uint64_t(registers) << 32 | uint64_t(random() % 4) << 46;
  }
  for (const SpirvShaderTranslator::Features& features : Configurations()) {
    SpirvShaderTranslator translator(features);
    Shader::Translation* translation = shader->GetOrCreateTranslation(modification);
    if (translator.TranslateAnalyzedShader(*translation)) {
      const std::string error =
          shader_test::ValidationError(shader_test::ToWords(translation->translated_binary()));
      ASSERT_EQ(error, "") << (type == ShaderType::Vertex ? "vertex" : "pixel")
                           << fmt::format(" shader, modification {:016X}, SPIR-V {:X}, demote {}: ",
                                          modification, features.module_version,
                                          features.demote_to_helper)
                           << Hex(words);
    }
    shader->DestroyTranslation(modification);
  }
}

TEST(SpirvFuzz, ShortRandomPrograms) {
  // One to three control-flow pairs of random words, no instruction reached.
  QuietGpuLog quiet;
  std::mt19937 random(0x5B1F);
  for (int iteration = 0; iteration < 1500 && !HasFatalFailure(); ++iteration) {
    std::vector<uint32_t> words(3 * (1 + random() % 3));
    for (uint32_t& w : words) w = random();
    CheckModules(random, iteration & 1 ? ShaderType::Pixel : ShaderType::Vertex, words);
  }
}

TEST(SpirvFuzz, RandomInstructionsBehindPlausibleControlFlow) {
  QuietGpuLog quiet;
  std::mt19937 random(0xFACADE);
  for (int iteration = 0; iteration < 1500 && !HasFatalFailure(); ++iteration) {
    const std::vector<uint32_t> words = PlausibleProgram(random);
    CheckModules(random, iteration & 1 ? ShaderType::Pixel : ShaderType::Vertex, words);
  }
}

}  // namespace
}  // namespace rex::graphics
