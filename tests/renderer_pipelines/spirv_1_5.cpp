/*
 * Compiles GLSL to SPIR-V 1.5 by driving glslang directly: parse, link, then emit the words.
 * Errors in the first two steps become test failures with glslang's own log.
 */
#include "tests/renderer_pipelines/spirv_1_5.h"

#include <gtest/gtest.h>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include "dudovu_z_orovorad/src/glsl.h"

namespace pipelines_test {

std::vector<uint32_t> CompileGlsl15(uint32_t stage, const char* source) {
  // The renderer's compiler initialises glslang for the process once.
  dudovu_z_orovorad::CompileGlsl(0, "#version 450\nvoid main() {}\n", "glslang start");
  const EShLanguage language = stage == 0 ? EShLangVertex : EShLangFragment;
  glslang::TShader shader(language);
  shader.setStrings(&source, 1);
  shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_2);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_5);
  const EShMessages messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
  if (!shader.parse(GetDefaultResources(), 450, ENoProfile, false, false, messages)) {
    // ADD_FAILURE does not leave the function, so the empty result tells the caller to stop.
    ADD_FAILURE() << shader.getInfoLog();
    return {};
  }
  // Declared after the shader so that it is destroyed first: the program keeps a pointer to the
  // shader it was given.
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages)) {
    ADD_FAILURE() << program.getInfoLog();
    return {};
  }
  std::vector<uint32_t> words;
  glslang::GlslangToSpv(*program.getIntermediate(language), words);
  return words;
}

}  // namespace pipelines_test
