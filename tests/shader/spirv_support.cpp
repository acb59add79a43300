/*
 * Turns shader words into SPIR-V and into text that tests can search. TranslateWords and
 * TranslatePlain analyze the words and set up a translator, then hand both to Translate, which
 * converts the output bytes to words, disassembles them and validates them. The validator's target
 * follows the version in the module's own header. LinesWith and CountLines search the disassembly,
 * while TranslatePlain returns only the words.
 */
#include "tests/shader/spirv_support.h"

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.h>

#include <sstream>

#include "tests/shader/test_support.h"

namespace shader_test {

// Joins bytes in little-endian order whatever the host: 03 02 23 07 becomes 0x07230203. Bytes
// after the last full word are dropped.
std::vector<uint32_t> ToWords(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 |
               uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 3]) << 24;
  }
  return words;
}

namespace {

// Tests lower bounds from the newest down, so the order matters. Fewer than two words count as
// version 0 and end at Vulkan 1.0.
spv_target_env EnvironmentOf(const std::vector<uint32_t>& words) {
  const uint32_t version = words.size() > 1 ? words[1] : 0;
  if (version >= 0x10500) return SPV_ENV_VULKAN_1_2;
  if (version >= 0x10400) return SPV_ENV_VULKAN_1_1_SPIRV_1_4;
  if (version >= 0x10300) return SPV_ENV_VULKAN_1_1;
  return SPV_ENV_VULKAN_1_0;
}

}  // namespace

// An empty result means the module is valid.
std::string ValidationError(const std::vector<uint32_t>& words) {
  if (words.size() < 5) return "too short";
  spv_context context = spvContextCreate(EnvironmentOf(words));
  spv_validator_options options = spvValidatorOptionsCreate();
  // The system constants hold vec4 planes at offset 28, which only scalar layout accepts.
  spvValidatorOptionsSetScalarBlockLayout(options, true);
  spv_diagnostic diagnostic = nullptr;
  spv_const_binary_t binary{words.data(), words.size()};
  const spv_result_t result = spvValidateWithOptions(context, options, &binary, &diagnostic);
  std::string error;
  if (result != SPV_SUCCESS) {
    // Copied before the diagnostic is destroyed; "invalid" keeps a failure without a diagnostic
    // from looking like success.
    error = diagnostic && diagnostic->error ? diagnostic->error : "invalid";
  }
  spvDiagnosticDestroy(diagnostic);
  spvValidatorOptionsDestroy(options);
  spvContextDestroy(context);
  return error;
}

std::string Disassemble(const std::vector<uint32_t>& words) {
  spv_context context = spvContextCreate(SPV_ENV_UNIVERSAL_1_5);
  spv_text text = nullptr;
  spv_diagnostic diagnostic = nullptr;
  std::string out;
  // Friendly names produce ids such as %main and %uint_4, which the tests search for. On failure
  // the result stays empty.
  if (spvBinaryToText(
          context, words.data(), words.size(),
          SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES | SPV_BINARY_TO_TEXT_OPTION_NO_HEADER, &text,
          &diagnostic) == SPV_SUCCESS) {
    out.assign(text->str, text->length);
  }
  spvTextDestroy(text);
  spvDiagnosticDestroy(diagnostic);
  spvContextDestroy(context);
  return out;
}

Module Translate(SpirvShaderTranslator& translator, rex::graphics::Shader& shader,
                 uint64_t modification) {
  Module module;
  rex::graphics::Shader::Translation* translation = shader.GetOrCreateTranslation(modification);
  module.valid = translator.TranslateAnalyzedShader(*translation);
  module.errors = translation->errors();
  module.words = ToWords(translation->translated_binary());
  module.disassembly = Disassemble(module.words);
  const std::string error = ValidationError(module.words);
  // Runs even when valid is false, and a failure here does not stop the test, so the module is
  // returned either way.
  EXPECT_EQ(error, "") << module.disassembly;
  return module;
}

Module TranslateWords(const SpirvShaderTranslator::Features& features,
                      rex::graphics::ShaderType type, const std::vector<uint32_t>& words,
                      uint64_t modification) {
  auto shader = Analyzed(type, words);
  SpirvShaderTranslator translator(features);
  return Translate(translator, *shader, modification);
}

// Counts lines, not matches: two hits in one line count once.
size_t CountLines(const std::string& text, const std::string& needle) {
  return LinesWith(text, needle).size();
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& needle) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

}  // namespace shader_test

#include "tests/shader/plain_translation.h"

namespace shader_test {

std::vector<uint32_t> TranslatePlain(const PlainConfiguration& configuration,
                                     rex::graphics::ShaderType type,
                                     const std::vector<uint32_t>& words, uint64_t modification) {
  SpirvShaderTranslator::Features features(false);
  features.module_version = configuration.module_version;
  features.storage_buffer_limit = configuration.storage_buffer_limit;
  SpirvShaderTranslator::Settings settings;
  settings.scale_in_constants = configuration.scale_in_constants;
  SpirvShaderTranslator translator(features, settings);
  auto shader = Analyzed(type, words);
  Module module = Translate(translator, *shader, modification);
  // Callers see a failed translation only as an empty vector; the error list is not passed on.
  if (!module.valid) return {};
  return module.words;
}

}  // namespace shader_test
