/*
 * Derives shader modifications, packed constants and the host viewport from guest state, with no
 * state kept between calls. The centroid mask and depth-stencil mode are computed first and then
 * packed by `PixelModification`, so equal guest state gives equal modifications. `ScaleOfTarget`
 * likewise comes before the viewport and scissor functions, which must be given the same scale to
 * stay aligned.
 */
#include "dudovu_z_orovorad/src/draw_inputs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace dudovu_z_orovorad {

namespace {

namespace reg = rex::graphics::reg;

uint32_t Bits(uint32_t value, uint32_t first, uint32_t count) {
  return (value >> first) & ((1u << count) - 1);
}

// Bits of a default modification the draw keeps: the vertex shader's register count (17-24),
// host vertex shader type (32-35) and 38-63; the pixel shader's register count (32-39) and
// 49-63.
constexpr uint64_t kVertexDefaultBits = (0xFFull << 17) | (0xFull << 32) | (~0ull << 38);
// Both masks leave out the fields filled in below, so ORing those in cannot mix with default
// values. In the vertex modification, bits 25-29 and 36-37 are neither kept nor filled and come
// out as zero.
constexpr uint64_t kPixelDefaultBits = (0xFFull << 32) | (~0ull << 49);

}  // namespace

bool IsPolygonal(const rex::graphics::GpuRegisters& r) {
  const uint32_t primitive = Bits(r[reg::VGT_DRAW_INITIATOR], 0, 6);
  // Types 17 and 18 draw faces only when the output path is 1.
  if (primitive == 17 || primitive == 18) return Bits(r[reg::VGT_OUTPUT_PATH_CNTL], 0, 2) == 1;
  // The constant is a bit set of types 4-7 and 13-15. The type can reach 63, so the range check
  // must come before the shift.
  return primitive < 32 && ((0xE0F0u >> primitive) & 1);
}

uint32_t DynamicRegisterCount(const rex::graphics::Shader& shader,
                              const rex::graphics::GpuRegisters& r) {
  if (!shader.registers_indexed()) return 0;
  const uint32_t program = r[reg::SQ_PROGRAM_CNTL];
  const uint32_t count = shader.is_vertex_shader() ? Bits(program, 0, 6) : Bits(program, 8, 6);
  // The field holds one less than the count: a field of 9 with a shader bound of 6 gives 10.
  return std::max(count + 1, shader.register_bound());
}

uint64_t VertexModification(uint64_t default_modification, uint32_t interpolator_mask,
                            bool point_output, uint32_t clip_control) {
  // Clip control bits 14-15 move to bits 30-31, and point output takes bit 16, just above the
  // interpolator mask.
  return (default_modification & kVertexDefaultBits) | (interpolator_mask & 0xFFFF) |
         (uint64_t{point_output} << 16) | (uint64_t{Bits(clip_control, 14, 2)} << 30);
}

uint32_t CentroidMask(const rex::graphics::GpuRegisters& r, uint32_t interpolator_mask) {
  if (Bits(r[reg::RB_SURFACE_INFO], 16, 2) == 0) return 0;
  uint32_t mask;
  switch (Bits(r[reg::SQ_CONTEXT_MISC], 2, 2)) {
    case 0:
      mask = 0xFFFF;
      break;
    case 1:
      mask = 0;
      break;
    default:
      // A set bit here opts an interpolator out of the centroid, hence the inversion: 0x0003 with
      // interpolators 0x000F in use gives 0x000C.
      mask = ~Bits(r[reg::SQ_INTERPOLATOR_CNTL], 16, 16) & 0xFFFF;
      break;
  }
  // Unused interpolators are dropped, so they cannot cause a needless extra translation.
  return mask & interpolator_mask;
}

uint32_t DepthStencilMode(const rex::graphics::Shader& ps, const rex::graphics::GpuRegisters& r) {
  if (ps.uses_kill() || ps.depth_written() || ps.export_data_written()) return 0;
  const uint32_t control = r[reg::RB_COLORCONTROL];
  const bool alpha_test = Bits(control, 3, 1) && Bits(control, 0, 3) != 7;
  // Alpha matters only when target 0 is written. Alpha to coverage or a test that can fail may
  // then drop the pixel after the shader has run, which rules out early tests.
  if ((ps.color_targets_written() & 1) && (Bits(control, 4, 1) || alpha_test)) return 0;
  return 1;
}

uint64_t PixelModification(uint64_t default_modification, uint32_t interpolator_mask,
                           uint32_t centroid_mask, uint32_t parameter_generation, bool point_list,
                           uint32_t depth_stencil_mode) {
  uint64_t m = (default_modification & kPixelDefaultBits) | (interpolator_mask & 0xFFFF) |
               (uint64_t{centroid_mask & 0xFFFF} << 16) | (uint64_t{depth_stencil_mode & 7} << 46);
  // `kNoParameterGeneration` fails this check and leaves bits 40-45 zero. Bit 40 marks the
  // parameter as present, so index 0 differs from none.
  if (parameter_generation < 16) {
    m |= (1ull << 40) | (uint64_t{parameter_generation} << 41) | (uint64_t{point_list} << 45);
  }
  return m;
}

// `out` needs 16 bytes for each set bit, up to 4096. With bits 1 and 2 of word 1 set, k is 65 and
// 32 bytes are copied from `constants` + 260. A run crossing two words is copied in two parts that
// still adjoin in `out`.
uint32_t PackFloatConstants(const std::array<uint64_t, 4>& used, const uint32_t* constants,
                            const ConstantPatch& patch, uint8_t* out,
                            std::vector<uint8_t>* kept_bytes,
                            std::vector<uint8_t>* kept_registers) {
  uint32_t written = 0;
  for (uint32_t word = 0; word < 4; ++word) {
    uint64_t bits = used[word];
    while (bits) {
      // One run of consecutive used constants.
      const uint32_t first = static_cast<uint32_t>(std::countr_zero(bits));
      const uint32_t length = static_cast<uint32_t>(std::countr_one(bits >> first));
      const uint32_t k = word * 64 + first;
      const uint32_t bytes = length * 16;
      std::memcpy(out + written, constants + 4 * k, bytes);
      // The patch goes in after the copy and before the bytes are kept, so the kept bytes match
      // `out`. A patch for an unused constant has no effect.
      if (patch.constant >= k && patch.constant < k + length) {
        std::memcpy(out + written + 16 * (patch.constant - k), patch.values, 16);
      }
      if (kept_bytes) kept_bytes->insert(kept_bytes->end(), out + written, out + written + bytes);
      if (kept_registers) {
        for (uint32_t i = 0; i < length; ++i) kept_registers->push_back(uint8_t(k + i));
      }
      written += bytes;
      // A full word is handled apart because shifting by 64 is undefined.
      const uint64_t run = length == 64 ? ~0ull : ((1ull << length) - 1) << first;
      bits &= ~run;
    }
  }
  return written;
}

ViewportScale ScaleOfTarget(float scale_x, float scale_y, bool widened_view, uint32_t guest_width,
                            uint32_t guest_height) {
  ViewportScale s;
  s.scale[0] = scale_x;
  s.scale[1] = scale_y;
  if (widened_view && scale_x != scale_y) {
    // Scales of 2 and 1.5 on a 1280 x 720 view give 1.5 on both axes and offsets of 320 and 0 host
    // pixels.
    const float m = std::min(scale_x, scale_y);
    s.scale[0] = s.scale[1] = m;
    s.offset[0] = (scale_x - m) * static_cast<float>(guest_width) / 2;
    s.offset[1] = (scale_y - m) * static_cast<float>(guest_height) / 2;
  }
  return s;
}

HostViewport ScaledViewport(const rex::graphics::draw_util::ViewportInfo& v,
                            const ViewportScale& s) {
  HostViewport h;
  // The offset is already in host pixels, so it is added after scaling, and to the position only.
  h.x = static_cast<float>(v.x_offset) * s.scale[0] + s.offset[0];
  h.y = static_cast<float>(v.y_offset) * s.scale[1] + s.offset[1];
  h.width = static_cast<float>(v.width) * s.scale[0];
  h.height = static_cast<float>(v.height) * s.scale[1];
  h.min_depth = v.z_min;
  h.max_depth = v.z_max;
  return h;
}

HostScissor ScaledScissor(const rex::graphics::draw_util::Scissor& c, const ViewportScale& s) {
  auto edge = [](double position, float scale, float offset) {
    return static_cast<int32_t>(std::floor(position * scale + offset + 0.5));
  };
  HostScissor h;
  h.left = edge(c.left, s.scale[0], s.offset[0]);
  h.top = edge(c.top, s.scale[1], s.offset[1]);
  // The far edge is rounded from its own position, not from a scaled width, so adjoining scissors
  // meet exactly. At scale 1.5, left 1 and width 1 give 2 to 3, and a neighbour starting at 2 also
  // begins at 3.
  h.right = edge(static_cast<double>(c.left) + c.width, s.scale[0], s.offset[0]);
  h.bottom = edge(static_cast<double>(c.top) + c.height, s.scale[1], s.offset[1]);
  return h;
}

}  // namespace dudovu_z_orovorad
