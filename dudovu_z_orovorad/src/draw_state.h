#pragma once
// The render state of a draw: the topology, rasterizer, depth-stencil and blend fields of its
// pipeline key as the guest registers set them, and alpha to coverage done by blending where
// the host target has no samples to cover.

#include <cstdint>

#include "dudovu_z_orovorad/src/pipelines.h"
#include "sdk/src/graphics/register_file.h"

namespace dudovu_z_orovorad {

// Diligent's primitive topology of a host primitive type (1 points, 2 lines, 3 line strip,
// 4 triangles, 6 triangle strip); 0 for a type the host does not draw.
uint8_t TopologyOf(uint32_t host_primitive_type);

struct RenderStateInputs {
  const rex::graphics::GpuRegisters* registers = nullptr;
  bool polygonal = false;
  uint32_t effective_depth_control = 0;  // draw_util::GetEffectiveDepthControl
  bool has_depth_target = false;
  float target_scale[2] = {1, 1};  // the reference target's
  uint32_t color_write_mask = 0;   // 4 bits per colour slot, unbound slots cleared
  uint32_t color_target_count = 0;
  bool has_pixel_shader = false;
  bool wireframe_supported = false;
  bool depth_clamp_supported = false;
  // Whether alpha to coverage is blended: [0] for surfaces the game draws with MSAA, [1] for
  // those it draws at 1x.
  bool alpha_to_coverage_blend[2] = {true, false};
};

struct RenderStateOutputs {
  // The stencil reference-and-mask register the draw takes its reference (bits 0-7) from.
  uint32_t stencil_reference_mask = 0;
  bool alpha_to_coverage_blend = false;
};

// Fills the rasterizer, depth-stencil and blend fields of `key` (the rest stays as it is).
void FillRenderState(const RenderStateInputs& in, PipelineKey& key, RenderStateOutputs& out);

// The motion-vector variant of a draw's key: the given host shaders, one two-channel 16-bit
// float target written in red and green under an equal depth test that writes nothing, no
// stencil, no blending; topology, rasterizer state, depth format and samples stay the draw's.
PipelineKey MotionKey(const PipelineKey& key, uint64_t motion_vertex_shader,
                      uint64_t motion_pixel_shader);

// Diligent's depth bias of a polygon offset for 24-bit fixed or float depth.
int32_t DepthBias(float offset, bool float_depth);

}  // namespace dudovu_z_orovorad
