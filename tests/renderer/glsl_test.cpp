// GLSL of the renderer's own passes compiled to SPIR-V 1.3 and checked by SPIRV-Tools.
#include <gtest/gtest.h>
#include <spirv-tools/libspirv.h>

#include <string>

#include "dudovu_z_orovorad/src/glsl.h"
#include "tests/renderer/device_test_util.h"

namespace dzo = dudovu_z_orovorad;

namespace renderer_test {
namespace {

// Validates against the Vulkan 1.1 environment, whose SPIR-V ceiling is 1.3, the version the tests
// below expect. A rejected module adds the validator's message as a test failure and still returns
// false, so both the text and the caller's expectation show up. The diagnostic stays null when
// nothing was reported, which the destroy call accepts.
bool Valid(const std::vector<uint32_t>& words) {
  spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
  spv_diagnostic diagnostic = nullptr;
  const bool ok =
      spvValidateBinary(context, words.data(), words.size(), &diagnostic) == SPV_SUCCESS;
  if (!ok && diagnostic) ADD_FAILURE() << diagnostic->error;
  spvDiagnosticDestroy(diagnostic);
  spvContextDestroy(context);
  return ok;
}

TEST(RendererGlsl, StagesCompileToValidSpirv13) {
  struct Case {
    uint32_t stage;
    const char* source;
  };
  const Case cases[] = {
      {0, "#version 450\nvoid main() { gl_Position = vec4(float(gl_VertexIndex), 0, 0, 1); }\n"},
      // Reads an input no vertex stage writes: each stage is compiled and linked alone.
      {1,
       "#version 450\nlayout(location = 3) in vec2 uv;\nlayout(location = 0) out vec4 c;\n"
       "void main() { c = vec4(uv, 0, 1); }\n"},
      {2,
       "#version 450\nlayout(local_size_x = 8) in;\n"
       "layout(set = 0, binding = 0) buffer B { uint v[]; } b;\n"
       "void main() { b.v[gl_GlobalInvocationID.x] = 1u; }\n"},
      // Any other stage value is a fragment shader.
      {7, "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1); }\n"},
  };
  for (const Case& c : cases) {
    // Every case runs the same checks, so the stage value is attached to failures to tell them
    // apart.
    SCOPED_TRACE(c.stage);
    const std::vector<uint32_t> words = dzo::CompileGlsl(c.stage, c.source, "test pass");
    // A SPIR-V header is five words, so a real module is longer. This has to be an ASSERT: on an
    // empty result the indexing below would read out of bounds.
    ASSERT_GT(words.size(), 5u);
    EXPECT_EQ(words[0], 0x07230203u) << "the SPIR-V magic number";
    EXPECT_EQ(words[1], 0x00010300u) << "SPIR-V 1.3";
    EXPECT_TRUE(Valid(words));
  }
  // The execution model: vertex 0, fragment 4, compute 5 in the first OpEntryPoint.
  const std::vector<uint32_t> compute = dzo::CompileGlsl(2, cases[2].source, "compute");
  // Instructions start after the five-word header. Each one's first word holds its length in words
  // in the high half and its opcode in the low half, so 0x0005000F is a five-word OpEntryPoint
  // (15) and the walk would step by 5.
  for (size_t i = 5; i < compute.size(); i += compute[i] >> 16) {
    if ((compute[i] & 0xFFFF) == 15) {
      EXPECT_EQ(compute[i + 1], 5u);
      break;
    }
  }
}

TEST(RendererGlsl, FailuresAreLoggedAndEmpty) {
  CapturedLog log;
  EXPECT_TRUE(dzo::CompileGlsl(1, "#version 450\nvoid main() { oops }\n", "broken pass").empty());
  EXPECT_TRUE(log.Has("[dudovu_z_orovorad] GLSL broken pass: ")) << log.Text();
  EXPECT_TRUE(log.Has("ERROR")) << "glslang's own text follows";
  CapturedLog include_log;
  EXPECT_TRUE(dzo::CompileGlsl(1,
                               "#version 450\n#extension GL_GOOGLE_include_directive : "
                               "require\n#include \"other.glsl\"\nvoid main() {}\n",
                               "included pass")
                  .empty());
  EXPECT_TRUE(include_log.Has("[dudovu_z_orovorad] GLSL included pass: ")) << include_log.Text();
  // The helper is declared but has no body, which parses cleanly and fails only when linked; hence
  // the separate "(link)" prefix.
  CapturedLog link_log;
  EXPECT_TRUE(dzo::CompileGlsl(1, "#version 450\nvoid helper();\nvoid main() { helper(); }\n",
                               "unlinked pass")
                  .empty());
  EXPECT_TRUE(link_log.Has("[dudovu_z_orovorad] GLSL unlinked pass (link): ")) << link_log.Text();
}

}  // namespace
}  // namespace renderer_test
