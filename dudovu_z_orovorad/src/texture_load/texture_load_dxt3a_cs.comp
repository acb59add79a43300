#version 450
#extension GL_GOOGLE_include_directive : require
// DXT3A blocks (explicit 4-bit values) into R8 texels, each value n becoming (n << 4) | n.
#include "texture_load.glsli"

uint Row(uvec2 block, uint row) {
  uvec4 v = ExplicitAlphaRow(block, row);
  return v.x | (v.y << 8u) | (v.z << 16u) | (v.w << 24u);
}

void main() {
  uvec3 block;
  if (!FirstBlock(2u, block)) return;
  uvec4 first = ReadBlocks(block, 3u, 0u), second = ReadBlocks(block, 3u, 1u);
  for (uint row = 0u; row < 4u; ++row) {
    if (!TexelRowInLevel(block, row)) break;
    WriteDest(HostTexelRowAddress(block, row, 1u),
              uvec4(Row(first.xy, row), Row(first.zw, row), Row(second.xy, row),
                    Row(second.zw, row)));
  }
}
