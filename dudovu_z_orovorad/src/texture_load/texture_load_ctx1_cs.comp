#version 450
#extension GL_GOOGLE_include_directive : require
// CTX1 blocks (two RG8 endpoints, 2-bit indices) decoded into RG8 texels.
#include "texture_load.glsli"

uint Mix(uint a, uint b, uint index) {
  if (index == 0u) return a;
  if (index == 1u) return b;
  return index == 2u ? (2u * a + b) / 3u : (a + 2u * b) / 3u;
}

// Four RG8 texels of one row: two words.
uvec2 Row(uvec2 block, uint row) {
  uint r0 = (block.x >> 8u) & 0xFFu, g0 = block.x & 0xFFu;
  uint r1 = block.x >> 24u, g1 = (block.x >> 16u) & 0xFFu;
  uint indices = block.y >> (8u * row);
  uint texels[4];
  for (uint i = 0u; i < 4u; ++i) {
    uint index = (indices >> (2u * i)) & 3u;
    texels[i] = Mix(r0, r1, index) | (Mix(g0, g1, index) << 8u);
  }
  return uvec2(texels[0] | (texels[1] << 16u), texels[2] | (texels[3] << 16u));
}

void main() {
  uvec3 block;
  if (!FirstBlock(2u, block)) return;
  uvec4 first = ReadBlocks(block, 3u, 0u), second = ReadBlocks(block, 3u, 1u);
  for (uint row = 0u; row < 4u; ++row) {
    if (!TexelRowInLevel(block, row)) break;
    uint host = HostTexelRowAddress(block, row, 2u);
    WriteDest(host, uvec4(Row(first.xy, row), Row(first.zw, row)));
    WriteDest(host + 16u, uvec4(Row(second.xy, row), Row(second.zw, row)));
  }
}
