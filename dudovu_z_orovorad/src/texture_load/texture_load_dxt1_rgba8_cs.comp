#version 450
#extension GL_GOOGLE_include_directive : require
// DXT1 blocks decoded into RGBA8 texels as the BC1 format.
#include "texture_load.glsli"

void main() {
  uvec3 block;
  if (!FirstBlock(2u, block)) return;
  uvec4 first = ReadBlocks(block, 3u, 0u), second = ReadBlocks(block, 3u, 1u);
  uvec2 blocks[4] = uvec2[4](first.xy, first.zw, second.xy, second.zw);
  for (uint row = 0u; row < 4u; ++row) {
    if (!TexelRowInLevel(block, row)) break;
    uint host = HostTexelRowAddress(block, row, 4u);
    for (uint i = 0u; i < 4u; ++i) WriteDest(host + 16u * i, ColorRow(blocks[i], false, row));
  }
}
