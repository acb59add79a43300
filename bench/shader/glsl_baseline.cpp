/*
 * Turns GLSL text into SPIR-V words in memory by parsing one shader, linking it alone in a program
 * and translating the linked intermediate form. Failure at either step comes back as an empty
 * vector, without the compiler's log.
 */
#include "bench/shader/glsl_baseline.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>

namespace shader_bench {

std::vector<uint32_t> CompileGlsl(const std::string& source, EShLanguage stage) {
  static std::once_flag once;
  // glslang needs this process-wide setup before its first shader object.
  std::call_once(once, [] { glslang::InitializeProcess(); });
  glslang::TShader shader(stage);
  const char* text = source.c_str();
  shader.setStrings(&text, 1);
  shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_2);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_5);
  if (!shader.parse(GetDefaultResources(), 450, false, EShMsgDefault)) return {};
  // Declared after the shader so that it is destroyed first, since it holds a pointer to it.
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(EShMsgDefault)) return {};
  std::vector<uint32_t> words;
  glslang::GlslangToSpv(*program.getIntermediate(stage), words);
  return words;
}

}  // namespace shader_bench
