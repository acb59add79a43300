#pragma once

// The baselines of the shader benchmarks: glslang compiling GLSL for Vulkan 1.2 (SPIR-V 1.5),
// and the mean time of a few runs of a step.

#include <glslang/Public/ShaderLang.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace shader_bench {

// The SPIR-V words of `source` for `stage`; empty when it does not compile or link.
std::vector<uint32_t> CompileGlsl(const std::string& source, EShLanguage stage);

template <typename F>
double MeanMicroseconds(int repeats, F&& run) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) run();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
             .count() /
         repeats;
}

}  // namespace shader_bench
