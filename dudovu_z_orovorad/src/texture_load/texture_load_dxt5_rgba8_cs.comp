#version 450
#extension GL_GOOGLE_include_directive : require
// DXT4/5 blocks (interpolated alpha, then a colour block) decoded into RGBA8 texels as BC3.
#include "texture_load.glsli"

uvec4 Row(uvec4 v, uint row) {
  uvec4 colors = ColorRow(v.zw, true, row);
  uint alpha = AlphaRow(v.xy, row);
  uvec4 a = uvec4(alpha, alpha >> 8u, alpha >> 16u, alpha >> 24u) & 0xFFu;
  return (colors & 0x00FFFFFFu) | (a << 24u);
}

void main() {
  uvec3 block;
  if (!FirstBlock(1u, block)) return;
  uvec4 first = ReadBlocks(block, 4u, 0u), second = ReadBlocks(block, 4u, 1u);
  for (uint row = 0u; row < 4u; ++row) {
    if (!TexelRowInLevel(block, row)) break;
    uint host = HostTexelRowAddress(block, row, 4u);
    WriteDest(host, Row(first, row));
    WriteDest(host + 16u, Row(second, row));
  }
}
