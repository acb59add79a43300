#version 450
#extension GL_GOOGLE_include_directive : require
// 5:6:5 texels widened to RGBA8, blue repeated as alpha.
#include "texture_load.glsli"

uint Texel(uint t) {
  uint r = t & 31u, g = (t >> 5u) & 63u, b = (t >> 11u) & 31u;
  r = (r << 3u) | (r >> 2u);
  g = (g << 2u) | (g >> 4u);
  b = (b << 3u) | (b >> 2u);
  return PackRgba8(uvec4(r, g, b, b));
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
