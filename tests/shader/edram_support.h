#pragma once

// Pixel shaders for the EDRAM render-target emulation tests and the translator build that
// leaves out the fragment-shader interlock, so EDRAM modules run on a device without it.

#include <cstdint>
#include <vector>

#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

namespace shader_test {

// The same translator without the interlock's begin, end, extension, capability and mode.
class InterlockFreeTranslator : public rex::graphics::SpirvShaderTranslator {
 public:
  InterlockFreeTranslator(const Features& features, const Settings& settings)
      : SpirvShaderTranslator(features, settings) {
    set_omit_interlock(true);
  }
};

struct EdramProgram {
  uint32_t targets = 1;  // oC0.. from c0..
  bool kill = false;     // a leading kill_gt of c4.x against c5.x
  bool depth = false;    // oDepth = c6.x
};
// Assembled pixel microcode for `program`.
std::vector<uint32_t> EdramPixelWords(const EdramProgram& program);

// Vertex microcode: oPos and o0 = the float4 of vertex r0.x at fetch constant 0 (stride 4).
std::vector<uint32_t> EdramVertexWords();
inline uint64_t EdramVertexModification() { return 1u | uint64_t(2) << 17; }

// Pixel modification with interpolator 0 and one register.
inline uint64_t EdramPixelModification() { return 1u | uint64_t(1) << 32; }

}  // namespace shader_test
