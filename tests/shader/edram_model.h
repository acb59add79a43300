#pragma once

// A CPU model of the Xenos EDRAM as the translated pixel shaders emulate it: the buffer layout
// of colour and depth tiles, the depth and stencil test, the colour formats, blending and the
// keep masks. Tests draw on the GPU and compare the buffer with this model.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/shader/exec_harness.h"

namespace shader_test {

using Float4 = std::array<float, 4>;

// The EDRAM state of a draw, as the system constants carry it.
struct EdramState {
  uint32_t flags = 0;  // system flags: sample count, depth and stencil bits
  uint32_t tile_pitch = 0;
  uint32_t depth_base = 0;
  float poly_offset[2] = {0.0f, 0.0f};  // front, back (constant term; the tests draw flat)
  std::array<uint32_t, 2> stencil[2] = {{0, 0}, {0, 0}};  // front, back
  uint32_t rt_base[4] = {};
  uint32_t rt_format[4] = {0x0E, 0x0E, 0x0E, 0x0E};
  uint32_t rt_blend[4] = {0x00010001, 0x00010001, 0x00010001, 0x00010001};
  uint32_t keep[4][2] = {};
  Float4 clamp[4] = {};
  Float4 blend_constant = {};

  uint32_t samples_log2() const { return flags >> 13 & 3; }
  // Writes the EDRAM members into the system constants (exponent bias 1 for every target).
  void Fill(SystemConstants& constants) const;
};

// Word addresses (scale 1).
uint32_t EdramDepthAddress(const EdramState& state, uint32_t x, uint32_t y);
uint32_t EdramColourAddress(const EdramState& state, uint32_t target, uint32_t x, uint32_t y);
uint32_t EdramSampleOffset(uint32_t sample, bool wide);

std::pair<uint32_t, uint32_t> PackColour(const Float4& colour, uint32_t format);
Float4 UnpackColour(uint32_t word0, uint32_t word1, uint32_t format);
// The blended colour of one sample before packing.
Float4 BlendColour(const EdramState& state, uint32_t target, const Float4& source,
                   const Float4& dest);

// The depth/stencil word after the test, and whether the sample passed.
struct DepthStencilResult {
  uint32_t word;
  bool pass;
};
DepthStencilResult TestDepthStencil(const EdramState& state, uint32_t old, float z, bool front);

// One pixel of a primitive covering all of its guest samples at depth z with colours for the
// targets in `targets` (bit n: target n written). Samples outside `coverage` (the guest
// samples the alpha test and alpha to coverage leave, with the depth writes deferred to the
// end of the shader) are not touched.
void ModelPixel(std::vector<uint32_t>& edram, const EdramState& state, uint32_t x, uint32_t y,
                float z, bool front, const std::array<Float4, 4>& colours, uint32_t targets,
                uint32_t coverage = 0xF);

}  // namespace shader_test
