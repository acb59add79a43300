#pragma once
// What a draw derives from the guest state before it asks the caches: whether its primitive is
// polygonal, the modifications that select its shaders' translations, its float constants
// packed to the ones the shader reads, its host viewport and scissor, and the slots of the two
// lookup tables in front of the shader cache.

#include <array>
#include <cstdint>
#include <vector>

#include "sdk/src/graphics/pipeline/shader/shader.h"
#include "sdk/src/graphics/register_file.h"
#include "sdk/src/graphics/util/draw.h"

namespace dudovu_z_orovorad {

inline constexpr uint32_t kNoParameterGeneration = 0xFFFFFFFF;

// The guest primitive type (VGT_DRAW_INITIATOR bits 0-5) draws faces.
bool IsPolygonal(const rex::graphics::GpuRegisters& registers);

// The register count the translator's default modification is asked for: 0 unless the shader
// indexes registers, else the larger of the program control's count and the shader's own.
uint32_t DynamicRegisterCount(const rex::graphics::Shader& shader,
                              const rex::graphics::GpuRegisters& registers);

uint64_t VertexModification(uint64_t default_modification, uint32_t interpolator_mask,
                            bool point_output, uint32_t clip_control);

// Interpolators read at the centroid on a surface with MSAA.
uint32_t CentroidMask(const rex::graphics::GpuRegisters& registers, uint32_t interpolator_mask);
// 1 when early depth and stencil tests cannot change what the pixel shader does, else 0.
uint32_t DepthStencilMode(const rex::graphics::Shader& pixel_shader,
                          const rex::graphics::GpuRegisters& registers);
uint64_t PixelModification(uint64_t default_modification, uint32_t interpolator_mask,
                           uint32_t centroid_mask, uint32_t parameter_generation, bool point_list,
                           uint32_t depth_stencil_mode);

// A float constant that holds a texture's size, given the host's instead.
struct ConstantPatch {
  uint32_t constant = 0xFFFFFFFF;  // none
  float values[4] = {};
};

// Copies the used constants (bit k of word k / 64) from `constants` (the stage's 256 x 4
// words) to `out` in ascending order without gaps, with the patch applied; returns the bytes
// written. With `kept_bytes` and `kept_registers` the same bytes and each constant number are
// appended to them too.
uint32_t PackFloatConstants(const std::array<uint64_t, 4>& used, const uint32_t* constants,
                            const ConstantPatch& patch, uint8_t* out,
                            std::vector<uint8_t>* kept_bytes, std::vector<uint8_t>* kept_registers);

// The host viewport and scissor of a draw from the guest's, in guest pixels, at the reference
// target's scale.
struct HostViewport {
  float x = 0, y = 0, width = 0, height = 0, min_depth = 0, max_depth = 1;
};
struct HostScissor {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct ViewportScale {
  float scale[2] = {1, 1};
  float offset[2] = {0, 0};
};
// With a widened view on a target scaled unevenly, the smaller scale on both axes, centred.
ViewportScale ScaleOfTarget(float scale_x, float scale_y, bool widened_view, uint32_t guest_width,
                            uint32_t guest_height);
HostViewport ScaledViewport(const rex::graphics::draw_util::ViewportInfo& viewport,
                            const ViewportScale& scale);
HostScissor ScaledScissor(const rex::graphics::draw_util::Scissor& scissor,
                          const ViewportScale& scale);

// Slots of the lookup tables in front of the shader cache.
inline uint32_t ShaderLookupSlot(uint64_t hash, uint32_t stage) {
  return static_cast<uint32_t>((hash + stage) & 0xFF);
}
inline uint32_t TranslationLookupSlot(const void* shader, uint64_t modification) {
  const uint64_t h = (modification * 0x9E3779B97F4A7C15ull) ^ reinterpret_cast<uintptr_t>(shader);
  return static_cast<uint32_t>(((h >> 29) ^ h) & 0x3FF);
}

}  // namespace dudovu_z_orovorad
