// Random microcode through the SPIR-V translator with SPIRV-Tools as the oracle: every
// translation that calls itself valid must give a module the validator accepts, for the
// translator configurations the program and the device constructor use.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/runtime/logging.h"
#include "tests/shader/spirv_support.h"
#include "tests/shader/test_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using Features = SpirvShaderTranslator::Features;
using HostType = SpirvShaderTranslator::HostVertexShaderType;

// Silences the gpu log for the lifetime of the object, as failing translations are ordinary here.
// The destructor sets the level to info.
class QuietGpuLog {
 public:
  QuietGpuLog() { SetLogLevel("gpu", spdlog::level::off); }
  ~QuietGpuLog() { SetLogLevel("gpu", spdlog::level::info); }
};

std::vector<Features> Configurations() {
  Features demote(false);
  demote.module_version = 0x10500;
  demote.demote_to_helper = true;
  // The last entry differs from Features(false) in its module version and in demoting killed
  // fragments.
  return {Features::ForShaderCache(0x402000), Features(true), Features(false), demote};
}

std::string Hex(const std::vector<uint32_t>& words) {
  std::string text;
  // Prints the words in the form of a C++ initialiser list, so a failing program can be pasted
  // into a test as it stands.
  for (uint32_t w : words) text += fmt::format("0x{:08X}, ", w);
  return text;
}

// Translates `words` with every configuration; a valid translation must validate.
void Check(std::mt19937& random, ShaderType type, const std::vector<uint32_t>& words) {
  auto shader = shader_test::Analyzed(type, words);
  // Each draw advances the generator shared with the caller, so adding or removing one changes
  // every later program of the run.
  const uint32_t registers = random() % 8;
  uint64_t modification;
  if (type == ShaderType::Vertex) {
    // Type 0 is listed three times among nine entries, so about a third of the vertex shaders use
    // it.
    const uint32_t host_types[] = {0, 0, 0, 1, 4, 6, 8, 9, 10};
    // Values are widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    modification = uint64_t(random() & 0xF) | uint64_t(registers) << 17 |
                   uint64_t(host_types[random() % 9]) << 32;
  } else {
    modification =
        uint64_t(random() & 0xF) | uint64_t(registers) << 32 | uint64_t(random() % 4) << 46;
  }
  for (const Features& features : Configurations()) {
    SpirvShaderTranslator translator(features);
    Shader::Translation* translation = shader->GetOrCreateTranslation(modification);
    const bool valid = translator.TranslateAnalyzedShader(*translation);
    // Refusing random words is a correct outcome; only a translation that claims to be valid is
    // put to the validator.
    if (!valid) continue;
    const std::vector<uint32_t> module = shader_test::ToWords(translation->translated_binary());
    const std::string error = shader_test::ValidationError(module);
    // This leaves Check only, so the loops in the tests also ask HasFatalFailure() to stop at the
    // first bad program.
    ASSERT_EQ(error, "") << (type == ShaderType::Vertex ? "vertex" : "pixel")
                         << fmt::format(" shader, modification {:016X}, SPIR-V {:X}, demote {}: ",
                                        modification, features.module_version,
                                        features.demote_to_helper)
                         << Hex(words);
    // Drops the finished translation, so the next configuration gets a new object for the same
    // modification.
    shader->DestroyTranslation(modification);
  }
}

TEST(SpirvFuzz, ShortRandomPrograms) {
  // One to three control-flow pairs of random words: every kind of instruction in the first
  // slots, with addresses mostly outside the program.
  QuietGpuLog quiet;
  // A fixed seed makes the sequence of programs repeatable.
  std::mt19937 random(0x5B1F);
  for (int iteration = 0; iteration < 1500 && !HasFatalFailure(); ++iteration) {
    // A control-flow pair takes three words, so programs have 3, 6 or 9.
    std::vector<uint32_t> words(3 * (1 + random() % 3));
    for (uint32_t& w : words) w = random();
    Check(random, iteration & 1 ? ShaderType::Pixel : ShaderType::Vertex, words);
  }
}

TEST(SpirvFuzz, RandomInstructionsBehindPlausibleControlFlow) {
  QuietGpuLog quiet;
  std::mt19937 random(0xFACADE);
  for (int iteration = 0; iteration < 1500 && !HasFatalFailure(); ++iteration) {
    const uint32_t pairs = 1 + random() % 6;
    const uint32_t instructions = random() % 12;
    xenos_asm::Program program(pairs);
    // Two entries per pair fill the control-flow area exactly.
    for (uint32_t i = 0; i < 2 * pairs; ++i) {
      if (random() % 2 == 0) {
        const uint32_t opcodes[] = {1, 2, 3, 4, 5, 6, 13, 14};
        // Addresses run from the first instruction slot to one past the last: with 2 pairs and 3
        // instructions, from 2 to 5. Counts up to 5 can therefore run beyond the end.
        program.AddCf(xenos_asm::Exec(
            {.opcode = opcodes[random() % 8],
             .address = static_cast<uint32_t>(pairs + random() % (instructions + 1)),
             .count = static_cast<uint32_t>(random() % 6),
             .sequence = "",
             .bool_constant = static_cast<uint32_t>(random() % 256),
             .condition = random() % 2 == 0}));
      } else {
        // Loops, jumps, calls and allocs with random fields, targets inside the program.
        const uint32_t opcode = 7 + random() % 9;
        // Replaces the low 13 bits with a number from 0 to 2 * pairs and leaves the other bits
        // random.
        const uint32_t w0 = (random() & ~0x1FFFu) | (random() % (2 * pairs + 1));
        program.AddCf(xenos_asm::RawCf(opcode, w0, random() & 0xFFF));
      }
    }
    for (uint32_t n = 0; n < instructions; ++n) {
      xenos_asm::Slot slot = {static_cast<uint32_t>(random()), static_cast<uint32_t>(random()),
                              static_cast<uint32_t>(random())};
      // Clears the low five bits in about a third of the slots, as random words alone would have
      // them all zero only once in 32.
      if (random() % 3 == 0) slot[0] &= ~0x1Fu;
      program.Add(slot);
    }
    std::vector<uint32_t> words = program.Words();
    for (uint32_t k = 0; k < pairs; ++k) {
      // Flips random bits in the packed pairs, which fill the first 3 * pairs words, so control
      // flow also takes forms the assembler calls above did not choose. The instructions stay
      // untouched.
      words[3 * k] ^= (random() & 0xFFF) << 16;
      words[3 * k + 2] ^= (random() & 0xFFF);
    }
    Check(random, iteration & 1 ? ShaderType::Pixel : ShaderType::Vertex, words);
  }
}

}  // namespace
}  // namespace rex::graphics
