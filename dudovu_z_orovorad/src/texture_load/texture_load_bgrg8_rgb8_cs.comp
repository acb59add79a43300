#version 450
#extension GL_GOOGLE_include_directive : require
// Pairs of texels sharing red and blue (bytes B G0 R G1) into two RGBA8 texels.
#include "texture_load.glsli"

uvec2 Block(uint w) {
  uint b0 = w & 0xFFu, b1 = (w >> 8u) & 0xFFu, b2 = (w >> 16u) & 0xFFu, b3 = w >> 24u;
  return uvec2(PackRgba8(uvec4(b2, b1, b0, b0)), PackRgba8(uvec4(b2, b3, b0, b0)));
}

void main() {
  uvec3 block;
  if (!FirstBlock(3u, block)) return;
  uint host = HostBlockAddress(block, 8u);
  for (uint i = 0u; i < 2u; ++i) {
    uvec4 v = ReadBlocks(block, 2u, i);
    WriteDest(host + 32u * i, uvec4(Block(v.x), Block(v.y)));
    WriteDest(host + 32u * i + 16u, uvec4(Block(v.z), Block(v.w)));
  }
}
