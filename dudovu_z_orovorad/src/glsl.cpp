/*
 * Turns one GLSL string into SPIR-V words: the shader is parsed for Vulkan rules, linked alone in
 * a program, and the linked intermediate is translated. glslang's process-wide setup runs ahead of
 * the first parse, once for the whole process. A parse or link error is logged with glslang's own
 * text and gives an empty vector, so callers test for emptiness.
 */
#include "dudovu_z_orovorad/src/glsl.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>

#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

namespace {

// Refuses every #include.
class NoIncludes : public glslang::TShader::Includer {
 public:
  // A null result makes glslang report the directive as an error, so the parse fails;
  // releaseInclude then has nothing to free.
  IncludeResult* includeSystem(const char*, const char*, size_t) override { return nullptr; }
  IncludeResult* includeLocal(const char*, const char*, size_t) override { return nullptr; }
  void releaseInclude(IncludeResult*) override {}
};

void InitializeOnce() {
  // An initialisation that throws leaves the flag unset, so the next call tries again.
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

}  // namespace

std::vector<uint32_t> CompileGlsl(uint32_t stage, const std::string& source, const char* name) {
  InitializeOnce();
  const char* shown = name ? name : "";
  const EShLanguage language = stage == 0   ? EShLangVertex
                               : stage == 2 ? EShLangCompute
                                            : EShLangFragment;
  glslang::TShader shader(language);
  const char* text = source.c_str();
  // The shader keeps the pointer, not the text, so `source` must outlive the parse.
  shader.setStrings(&text, 1);
  shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
  const EShMessages messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
  NoIncludes includer;
  // 450 is the version for sources without a #version line; one that is present wins, since it is
  // not forced.
  if (!shader.parse(GetDefaultResources(), 450, ENoProfile, false, false, messages, includer)) {
    rex::LogError(rex::CoreLogCategory(), "[dudovu_z_orovorad] GLSL {}: {}", shown,
                  shader.getInfoLog());
    return {};
  }
  // Declared after the shader it refers to, so it is destroyed first.
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages)) {
    rex::LogError(rex::CoreLogCategory(), "[dudovu_z_orovorad] GLSL {} (link): {}", shown,
                  program.getInfoLog());
    return {};
  }
  std::vector<uint32_t> words;
  glslang::GlslangToSpv(*program.getIntermediate(language), words);
  return words;
}

}  // namespace dudovu_z_orovorad
