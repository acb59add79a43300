#version 450
#extension GL_GOOGLE_include_directive : require
// DXT2/3 blocks (explicit 4-bit alpha, then a colour block) decoded into RGBA8 texels as BC2.
#include "texture_load.glsli"

uvec4 Row(uvec4 v, uint row) {
  uvec4 colors = ColorRow(v.zw, true, row);
  uvec4 alpha = ExplicitAlphaRow(v.xy, row);
  return (colors & 0x00FFFFFFu) | (alpha << 24u);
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
