#pragma once

// Draw-state and resolve arithmetic over the guest register file: whether a draw can produce
// anything, the depth control and polygon offset as they act, the host viewport and scissor, the
// color write mask worth applying, the description of a resolve (EDRAM to guest memory copy)
// and the guest memory ranges memory exports may write. All pure functions.

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "platform/runtime/memory.h"
#include "sdk/src/graphics/pipeline/shader/shader.h"
#include "sdk/src/graphics/register_file.h"

namespace rex::graphics::draw_util {

// What these functions read of an analysed shader (Shader after AnalyzeUcode).
struct ShaderFacts {
  bool is_pixel_shader = false;
  uint32_t color_targets_written = 0;  // bit i for color target i
  bool kills_pixels = false;
  bool writes_depth = false;
  uint32_t memexport_data_written = 0;                             // 0 when it exports nothing
  const std::set<uint32_t>* memexport_stream_constants = nullptr;  // ascending float constants

  static ShaderFacts Of(const Shader& shader) {
    return {shader.is_pixel_shader(),     shader.color_targets_written(),
            shader.uses_kill(),           shader.depth_written(),
            shader.export_data_written(), &shader.export_stream_constants()};
  }
};

// ---------------------------------------------------------------------------------------------
// Draw state

struct ViewportInfo {
  // Host pixels: guest pixels times the draw resolution scale of the axis.
  uint32_t x_offset;
  uint32_t y_offset;
  uint32_t width;
  uint32_t height;
  float z_min;
  float z_max;
  // Guest NDC * scale + offset = host NDC of this viewport (depth in [0, 1]).
  float ndc_scale[3];
  float ndc_offset[3];
};

struct Scissor {
  uint32_t left;
  uint32_t top;
  uint32_t width;
  uint32_t height;
};

// Color components of each color render-target format (0 for formats with no target).
uint32_t ColorTargetComponentCount(uint32_t color_format);

bool DrawMayRasterize(const GpuRegisters& regs, bool primitive_polygonal);
// RB_DEPTHCONTROL as it acts: 0 without depth in the EDRAM mode, and a test that always passes
// without writing is no test.
uint32_t GetEffectiveDepthControl(const GpuRegisters& regs);
void GetPolygonOffset(const GpuRegisters& regs, bool primitive_polygonal, float& scale_out,
                      float& offset_out);
bool PixelShaderHasEffect(const ShaderFacts& pixel_shader, const GpuRegisters& regs,
                          bool count_memexport_as_effect);
inline bool PixelShaderHasEffect(const Shader& pixel_shader, const GpuRegisters& regs,
                                 bool count_memexport_as_effect) {
  return PixelShaderHasEffect(ShaderFacts::Of(pixel_shader), regs, count_memexport_as_effect);
}
// x_max and y_max are host pixels, not 0 after division by the scale. half_pixel_offset is the
// option of that name.
void ComputeViewport(const GpuRegisters& regs, uint32_t draw_resolution_scale_x,
                     uint32_t draw_resolution_scale_y, bool origin_bottom_left, uint32_t x_max,
                     uint32_t y_max, bool allow_reverse_z, uint32_t effective_depth_control,
                     bool convert_z_to_float24, bool halve_z_range, bool pixel_shader_writes_depth,
                     bool half_pixel_offset, ViewportInfo& viewport_out);
// The same with the thread's cached half_pixel_offset option.
void ComputeViewport(const GpuRegisters& regs, uint32_t draw_resolution_scale_x,
                     uint32_t draw_resolution_scale_y, bool origin_bottom_left, uint32_t x_max,
                     uint32_t y_max, bool allow_reverse_z, uint32_t effective_depth_control,
                     bool convert_z_to_float24, bool halve_z_range, bool pixel_shader_writes_depth,
                     ViewportInfo& viewport_out);
void ComputeScissor(const GpuRegisters& regs, Scissor& scissor_out, bool clamp_to_surface_pitch);
// In the layout of RB_COLOR_MASK (4 bits per color target).
uint32_t GetEffectiveColorMask(const GpuRegisters& regs, uint32_t pixel_shader_color_targets);

// ---------------------------------------------------------------------------------------------
// Resolves

// Where a resolve reads or clears in EDRAM.
//   bits 0-9 pitch in tiles, 10-11 MSAA samples (0 1x, 1 2x, 2 4x), 12 depth, 13-23 tile of the
//   rectangle's origin, 24-27 format, 28 64-bpp color, 29 duplicate the second pixel.
struct EdramRegionInfo {
  uint32_t value = 0;
  uint32_t pitch_tiles() const { return value & 0x3FF; }
  uint32_t msaa_samples() const { return (value >> 10) & 0x3; }
  bool is_depth() const { return (value >> 12) & 1; }
  uint32_t base_tiles() const { return (value >> 13) & 0x7FF; }
  uint32_t format() const { return (value >> 24) & 0xF; }
  bool format_is_64bpp() const { return (value >> 28) & 1; }
  bool duplicate_second_pixel() const { return (value >> 29) & 1; }
};

//   bits 0-3 origin x in its tile / 8, 4 origin y in its tile / 8, 5-15 width / 8,
//   16-18 draw resolution scale x, 19-21 scale y.
struct ResolveAreaInfo {
  uint32_t value = 0;
  uint32_t x_div_8() const { return value & 0xF; }
  uint32_t y_div_8() const { return (value >> 4) & 1; }
  uint32_t width_div_8() const { return (value >> 5) & 0x7FF; }
  uint32_t scale_x() const { return (value >> 16) & 0x7; }
  uint32_t scale_y() const { return (value >> 19) & 0x7; }
};

//   bits 0-9 pitch / 32, 10-19 height / 32 (both rounded up), 20-23 and 24-27 origin x and y in
//   the destination tile alignment / 8, 28-30 normalised sample select.
struct CopyDestLayoutInfo {
  uint32_t value = 0;
  uint32_t pitch_div_32() const { return value & 0x3FF; }
  uint32_t height_div_32() const { return (value >> 10) & 0x3FF; }
  uint32_t x_div_8() const { return (value >> 20) & 0xF; }
  uint32_t y_div_8() const { return (value >> 24) & 0xF; }
  uint32_t sample_select() const { return (value >> 28) & 0x7; }
};

enum class ResolveCopyShader : uint32_t {
  kFast32bpp1x2xMSAA = 0,
  kFast32bpp4xMSAA = 1,
  kFast64bpp1x2xMSAA = 2,
  kFast64bpp4xMSAA = 3,
  kFull8bpp = 4,
  kFull16bpp = 5,
  kFull32bpp = 6,
  kFull64bpp = 7,
  kFull128bpp = 8,
  kNone = 9,
};

struct ResolveCopyShaderInfo {
  const char* name;
  uint32_t carried[3];  // for the back end that builds the shaders
  uint32_t group_width_log2;
  uint32_t group_height_log2;
};
// Rows 0-8; not for kNone.
const ResolveCopyShaderInfo& GetResolveCopyShaderInfo(ResolveCopyShader shader);

struct ResolveCopyShaderConstants {
  uint32_t edram_region;  // depth region for a depth source, else color
  uint32_t area;
  uint32_t dest_info;
  uint32_t dest_layout;
  uint32_t dest_base;
};

struct ResolveInfo {
  uint32_t copy_control;  // RB_COPY_CONTROL as read
  EdramRegionInfo depth_edram_info;
  EdramRegionInfo color_edram_info;
  uint32_t depth_base_tiles;
  uint32_t color_base_tiles;
  ResolveAreaInfo area;
  uint32_t height_div_8;
  uint32_t dest_info;  // RB_COPY_DEST_INFO with the format and exponent bias actually used
  CopyDestLayoutInfo dest_layout;
  uint32_t dest_base;
  uint32_t copy_dest_extent_start;
  uint32_t copy_dest_extent_length;
  uint32_t rb_depth_clear;
  uint32_t rb_color_clear;
  uint32_t rb_color_clear_lo;

  bool IsCopyingDepth() const { return (copy_control >> 2) & 1; }
  ResolveCopyShader GetCopyShader(uint32_t draw_resolution_scale_x,
                                  uint32_t draw_resolution_scale_y,
                                  ResolveCopyShaderConstants& constants_out,
                                  uint32_t& group_count_x_out, uint32_t& group_count_y_out) const;
};

struct ResolveOptions {
  bool fixed_rg16_truncated = false;    // k_16_16 targets stored in a range cut to [-1, 1]
  bool fixed_rgba16_truncated = false;  // k_16_16_16_16 likewise
  bool half_pixel_offset = true;        // the options of these names
  bool resolve_resolution_scale_fill_half_pixel_offset = true;
};

// Describes the resolve the registers ask for. physical_memory is guest physical memory from
// address 0 (the resolve's rectangle is read from it). False for a resolve that cannot be
// done; the record is then partly written and must not be used.
bool GetResolveInfo(const GpuRegisters& regs, std::span<const uint8_t> physical_memory,
                    uint32_t draw_resolution_scale_x, uint32_t draw_resolution_scale_y,
                    const ResolveOptions& options, ResolveInfo& info_out);

// The same over the runtime's guest memory (its physical view), with the thread's cached
// half_pixel_offset and resolve_resolution_scale_fill_half_pixel_offset options.
bool GetResolveInfo(const GpuRegisters& regs, const rex::memory::Memory& memory,
                    uint32_t draw_resolution_scale_x, uint32_t draw_resolution_scale_y,
                    bool fixed_rg16_truncated, bool fixed_rgba16_truncated, ResolveInfo& info_out);

// The EDRAM tiles a resolve touches: returns the first tile index.
uint32_t ComputeEdramTileSpan(EdramRegionInfo region, ResolveAreaInfo area, uint32_t height_div_8,
                              uint32_t& first_tile_out, uint32_t& row_length_tiles_out,
                              uint32_t& rows_out);

// ---------------------------------------------------------------------------------------------
// Memory export

struct ExportRange {
  uint32_t base_address_dwords;  // 30 bits
  uint32_t size_bytes;
};

void AddMemExportRanges(const GpuRegisters& regs, const ShaderFacts& shader,
                        std::vector<ExportRange>& ranges_out);
inline void AddMemExportRanges(const GpuRegisters& regs, const Shader& shader,
                               std::vector<ExportRange>& ranges_out) {
  AddMemExportRanges(regs, ShaderFacts::Of(shader), ranges_out);
}

}  // namespace rex::graphics::draw_util
