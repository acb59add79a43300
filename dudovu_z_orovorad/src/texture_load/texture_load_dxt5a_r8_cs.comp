#version 450
#extension GL_GOOGLE_include_directive : require
// DXT5A blocks (one interpolated block) decoded into R8 texels as BC4.
#include "texture_load.glsli"

void main() {
  uvec3 block;
  if (!FirstBlock(2u, block)) return;
  uvec4 first = ReadBlocks(block, 3u, 0u), second = ReadBlocks(block, 3u, 1u);
  for (uint row = 0u; row < 4u; ++row) {
    if (!TexelRowInLevel(block, row)) break;
    WriteDest(HostTexelRowAddress(block, row, 1u),
              uvec4(AlphaRow(first.xy, row), AlphaRow(first.zw, row), AlphaRow(second.xy, row),
                    AlphaRow(second.zw, row)));
  }
}
