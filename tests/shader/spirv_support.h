#pragma once

// SPIR-V side of the shader tests: translation of assembled microcode with the SPIR-V back end,
// validation of every module with SPIRV-Tools (scalar block layout, the Vulkan environment of
// the module's version) and its disassembly for instruction facts.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

namespace shader_test {

using rex::graphics::SpirvShaderTranslator;

struct Module {
  bool valid = false;  // the translation's validity (no fatal error)
  std::vector<rex::graphics::TranslationError> errors;
  std::vector<uint32_t> words;
  std::string disassembly;  // friendly names
};

std::vector<uint32_t> ToWords(const std::vector<uint8_t>& bytes);
// Empty when the words are a valid module; else the validator's message.
std::string ValidationError(const std::vector<uint32_t>& words);
std::string Disassemble(const std::vector<uint32_t>& words);

// Translates an analysed shader for `modification`; the module must validate (the test fails
// otherwise).
Module Translate(SpirvShaderTranslator& translator, rex::graphics::Shader& shader,
                 uint64_t modification);
// Assembles, analyses and translates in one go.
Module TranslateWords(const SpirvShaderTranslator::Features& features,
                      rex::graphics::ShaderType type, const std::vector<uint32_t>& words,
                      uint64_t modification);

// Lines of `text` containing `needle`.
size_t CountLines(const std::string& text, const std::string& needle);
std::vector<std::string> LinesWith(const std::string& text, const std::string& needle);

// Modification of a memory-export compute shader with `registers` registers.
inline uint64_t ComputeModification(uint32_t registers) {
  return uint64_t(registers & 0xFF) << 17 | uint64_t(8) << 32;
}

}  // namespace shader_test
