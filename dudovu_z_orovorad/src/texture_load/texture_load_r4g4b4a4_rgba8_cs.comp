#version 450
#extension GL_GOOGLE_include_directive : require
// 4:4:4:4 texels widened to RGBA8, each nibble n becoming (n << 4) | n.
#include "texture_load.glsli"

uint Texel(uint t) {
  uint spread = (t & 0xFu) | ((t & 0xF0u) << 4u) | ((t & 0xF00u) << 8u) | ((t & 0xF000u) << 12u);
  return spread | (spread << 4u);
}

void main() {
  uvec3 block;
  if (!FirstBlock(4u, block)) return;
  uint host = HostBlockAddress(block, 4u);
  for (uint i = 0u; i < 2u; ++i) {
    uvec4 v = ReadBlocks(block, 1u, i);
    WriteDest(host + 32u * i, uvec4(Texel(v.x & 0xFFFFu), Texel(v.x >> 16u),
                                    Texel(v.y & 0xFFFFu), Texel(v.y >> 16u)));
    WriteDest(host + 32u * i + 16u, uvec4(Texel(v.z & 0xFFFFu), Texel(v.z >> 16u),
                                          Texel(v.w & 0xFFFFu), Texel(v.w >> 16u)));
  }
}
