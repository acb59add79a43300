#pragma once
// GLSL of the renderer's own passes compiled to SPIR-V with glslang.

#include <cstdint>
#include <string>
#include <vector>

namespace dudovu_z_orovorad {

// Stage 0 vertex, 2 compute, any other fragment. Empty on failure (logged with the name).
// SPIR-V 1.3 for Vulkan 1.1; `#include` is refused.
std::vector<uint32_t> CompileGlsl(uint32_t stage, const std::string& source, const char* name);

}  // namespace dudovu_z_orovorad
