#version 450
#extension GL_GOOGLE_include_directive : require
// 24-bit float depth (bits 8-31: 4-bit exponent, 20-bit mantissa) into 32-bit floats.
#include "texture_load.glsli"

uint Depth(uint t) {
  uint d = t >> 8u;
  if (d == 0u) return 0u;
  int e = int((d >> 20u) & 15u);
  uint m = d & 0xFFFFFu;
  if (e == 0) {
    int h = findMSB(m);
    e = h - 19;
    m = (m << uint(20 - h)) & 0xFFFFFu;
  }
  return (uint(e + 112) << 23u) | (m << 3u);
}

uvec4 Convert(uvec4 v) { return uvec4(Depth(v.x), Depth(v.y), Depth(v.z), Depth(v.w)); }

void main() {
  uvec3 block;
  if (!FirstBlock(3u, block)) return;
  uint host = HostBlockAddress(block, 4u);
  WriteDest(host, Convert(ReadBlocks(block, 2u, 0u)));
  WriteDest(host + 16u, Convert(ReadBlocks(block, 2u, 1u)));
}
