#pragma once
// SPIR-V 1.5 modules from GLSL for the motion-variant tests (the renderer's own passes compile
// to 1.3, which lists no uniform blocks among an entry point's interface).

#include <cstdint>
#include <vector>

namespace pipelines_test {

// Stage 0 vertex, else fragment; Vulkan 1.2 rules. Empty (with a test failure) on an error.
std::vector<uint32_t> CompileGlsl15(uint32_t stage, const char* source);

// A full-screen triangle placed by float constants 0 (scale) and 1 (offset), as a translated
// vertex shader reads its constants: the block "xe_uniform_float_constants" of set 1 (and a
// boolean, which the variant's switch needs as translated shaders always have one).
inline constexpr char kMotionVertexShader[] = R"(#version 450
layout(set = 1, binding = 1) uniform XeFloatConstants { vec4 c[2]; } xe_uniform_float_constants;
layout(set = 1, binding = 0) uniform XeSystemConstants { vec4 unused; } xe_system_constants;
layout(location = 0) out vec4 colour;
void main() {
  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(p * xe_uniform_float_constants.c[0].xy + xe_uniform_float_constants.c[1].xy,
                     0.5, 1.0);
  colour = gl_VertexIndex > 2 ? vec4(0.0) : xe_system_constants.unused;
}
)";

}  // namespace pipelines_test
