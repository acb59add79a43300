#version 450
#extension GL_GOOGLE_include_directive : require
// DXN blocks (two interpolated blocks, red then green) decoded into RG8 texels as BC5.
#include "texture_load.glsli"

// Four RG8 texels of one row: two words.
uvec2 Row(uvec4 v, uint row) {
  uint r = AlphaRow(v.xy, row), g = AlphaRow(v.zw, row);
  uint low = (r & 0xFFu) | ((g & 0xFFu) << 8u) | ((r & 0xFF00u) << 8u) | ((g & 0xFF00u) << 16u);
  uint high = ((r >> 16u) & 0xFFu) | ((g >> 8u) & 0xFF00u) | ((r >> 8u) & 0xFF0000u) |
              (g & 0xFF000000u);
  return uvec2(low, high);
}

void main() {
  uvec3 block;
  if (!FirstBlock(1u, block)) return;
  uvec4 first = ReadBlocks(block, 4u, 0u), second = ReadBlocks(block, 4u, 1u);
  for (uint row = 0u; row < 4u; ++row) {
    if (!TexelRowInLevel(block, row)) break;
    WriteDest(HostTexelRowAddress(block, row, 2u), uvec4(Row(first, row), Row(second, row)));
  }
}
