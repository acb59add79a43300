// Random microcode through analysis and the SPIR-V translator, with SPIRV-Tools as the oracle:
// a translation that calls itself valid must give a module the validator accepts. The first
// input byte picks the stage, the configuration and the modification's low bits; the rest are
// the microcode dwords.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime/logging.h"
#include "tests/shader/spirv_support.h"
#include "tests/shader/test_support.h"

namespace {

using rex::graphics::ShaderType;
using rex::graphics::SpirvShaderTranslator;

SpirvShaderTranslator::Features Configuration(uint32_t index) {
  switch (index & 3) {
    case 0:
      return SpirvShaderTranslator::Features::ForShaderCache(0x402000);
    case 1:
      return SpirvShaderTranslator::Features(true);
    case 2:
      return SpirvShaderTranslator::Features(false);
    default: {
      SpirvShaderTranslator::Features demote(false);
      demote.module_version = 0x10500;
      demote.demote_to_helper = true;
      return demote;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    rex::SetLogLevel("gpu", spdlog::level::off);
    return true;
  }();
  (void)quiet;
  if (size < 2) return 0;
  const uint8_t selector = data[0];
  const uint8_t registers = data[1] & 0x3F;
  std::vector<uint32_t> words((size - 2) / 4);
  if (!words.empty()) std::memcpy(words.data(), data + 2, 4 * words.size());
  const ShaderType type = selector & 1 ? ShaderType::Pixel : ShaderType::Vertex;
  uint64_t modification;
  if (type == ShaderType::Vertex) {
    const uint32_t host_types[] = {0, 0, 1, 4, 6, 8, 9, 10};
    modification = uint64_t(selector >> 4 & 1) | uint64_t(registers) << 17 |
                   uint64_t(host_types[selector >> 5 & 7]) << 32;
  } else {
    modification =
        uint64_t(selector >> 4 & 1) | uint64_t(registers) << 32 | uint64_t(selector >> 5 & 3) << 46;
  }
  auto shader = shader_test::Analyzed(type, words);
  SpirvShaderTranslator translator(Configuration(selector >> 1));
  rex::graphics::Shader::Translation* translation = shader->GetOrCreateTranslation(modification);
  if (!translator.TranslateAnalyzedShader(*translation)) return 0;
  const std::vector<uint32_t> module = shader_test::ToWords(translation->translated_binary());
  const std::string error = shader_test::ValidationError(module);
  if (!error.empty()) {
    std::fprintf(stderr, "valid translation, invalid module: %s\n%s\n", error.c_str(),
                 shader_test::Disassemble(module).c_str());
    std::abort();
  }
  return 0;
}
