#pragma once
// The system constants of a draw: the 536-byte uniform block every translated game shader reads
// as `XeSystemConstants` (index fetch parameters, NDC scaling, point sizes, texture swizzles and
// signs, the alpha test, alpha to coverage, colour exponent biases, the render scale), and how
// one draw's guest registers and host state rewrite it. Fields a draw does not write keep the
// value the previous draw left.

#include <cstddef>
#include <cstdint>

#include "sdk/src/graphics/primitive_processor.h"
#include "sdk/src/graphics/register_file.h"

namespace dudovu_z_orovorad {

struct XeSystemConstants {
  static constexpr size_t kSize = 536;

  uint32_t flags;
  uint32_t vertex_index_load_address;
  uint32_t vertex_index_endian;
  uint32_t line_loop_closing_index;
  int32_t vertex_base_index;
  uint32_t vertex_index_reset;
  uint32_t compute_memexport_vertex_count;
  float user_clip_planes[6][4];
  float ndc_scale[3];
  float point_vertex_diameter_min;
  float ndc_offset[3];
  float point_vertex_diameter_max;
  float point_constant_diameter[2];
  float point_screen_diameter_to_ndc_radius[2];
  uint32_t textures_resolution_scaled;
  uint8_t texture_swizzled_signs[32];
  uint32_t texture_swizzles[16];
  float alpha_test_reference;
  uint32_t alpha_to_mask;
  uint32_t edram_32bpp_tile_pitch_dwords_scaled;
  uint32_t edram_depth_base_dwords_scaled;
  float color_exp_bias[4];
  uint8_t edram[192];  // the EDRAM members, which this renderer never writes
  uint32_t vertex_index_min;
  uint32_t vertex_index_max;
  uint32_t undeclared[2];  // bytes 504-511, outside the block
  float texture_resolution_scale[4];
  float pixel_position_scale_reciprocal[2];
};
static_assert(sizeof(XeSystemConstants) == XeSystemConstants::kSize);
static_assert(offsetof(XeSystemConstants, user_clip_planes) == 28 &&
              offsetof(XeSystemConstants, ndc_scale) == 124 &&
              offsetof(XeSystemConstants, point_vertex_diameter_min) == 136 &&
              offsetof(XeSystemConstants, ndc_offset) == 140 &&
              offsetof(XeSystemConstants, point_constant_diameter) == 156 &&
              offsetof(XeSystemConstants, point_screen_diameter_to_ndc_radius) == 164 &&
              offsetof(XeSystemConstants, textures_resolution_scaled) == 172 &&
              offsetof(XeSystemConstants, texture_swizzled_signs) == 176 &&
              offsetof(XeSystemConstants, texture_swizzles) == 208 &&
              offsetof(XeSystemConstants, alpha_test_reference) == 272 &&
              offsetof(XeSystemConstants, color_exp_bias) == 288 &&
              offsetof(XeSystemConstants, vertex_index_min) == 496 &&
              offsetof(XeSystemConstants, texture_resolution_scale) == 512 &&
              offsetof(XeSystemConstants, pixel_position_scale_reciprocal) == 528);

// What the system constants need of the textures a draw binds (the draw's texture bindings
// answer it).
class TextureFacts {
 public:
  virtual ~TextureFacts() = default;
  // The 12-bit host swizzle and the swizzled signs of fetch slot `slot`, whose fetch constant
  // is the six words at `fetch`.
  virtual void SwizzleFor(uint32_t slot, const uint32_t* fetch, uint32_t& swizzle,
                          uint8_t& signs) const = 0;
  // Whether the slot reads a resolved texture (drawn by the host at the render scale).
  virtual bool ReadsResolvedTexture(uint32_t slot, const uint32_t* fetch) const = 0;
};

struct DrawConstantsInputs {
  const rex::graphics::GpuRegisters* registers = nullptr;
  const rex::graphics::PrimitiveProcessor::ProcessedDraw* processed = nullptr;
  // The viewport computation's result: its size in guest pixels, NDC scale and offset.
  uint32_t viewport_width = 0, viewport_height = 0;
  float ndc_scale[3] = {}, ndc_offset[3] = {};
  bool polygonal = false;
  uint32_t used_texture_mask = 0;  // the vertex shader's fetch slots OR the pixel shader's
  bool alpha_to_coverage_blend = false;
  bool writes_depth = false;
  float target_scale[2] = {1, 1};  // the reference target's host pixels per guest pixel
  float render_scale[2] = {1, 1};
  const TextureFacts* textures = nullptr;  // none: used slots keep their swizzles and signs
};

// Rewrites the draw's fields of `constants`.
void FillSystemConstants(const DrawConstantsInputs& in, XeSystemConstants& constants);

}  // namespace dudovu_z_orovorad
