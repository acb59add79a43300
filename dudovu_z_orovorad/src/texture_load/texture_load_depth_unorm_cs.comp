#version 450
#extension GL_GOOGLE_include_directive : require
// 24-bit unsigned normalized depth (bits 8-31) into 32-bit floats, 0xFFFFFF giving 1.0.
#include "texture_load.glsli"

uint Depth(uint t) {
  uint d = t >> 8u;
  return floatBitsToUint(float(d + (d >> 23u)) * (1.0 / 16777216.0));
}

uvec4 Convert(uvec4 v) { return uvec4(Depth(v.x), Depth(v.y), Depth(v.z), Depth(v.w)); }

void main() {
  uvec3 block;
  if (!FirstBlock(3u, block)) return;
  uint host = HostBlockAddress(block, 4u);
  WriteDest(host, Convert(ReadBlocks(block, 2u, 0u)));
  WriteDest(host + 16u, Convert(ReadBlocks(block, 2u, 1u)));
}
