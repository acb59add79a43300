#version 450
#extension GL_GOOGLE_include_directive : require
// 6:5:5 texels rotated right by 5 bits into 5:6:5.
#include "texture_load.glsli"

uvec4 Convert(uvec4 v) { return ((v >> 5u) & 0x07FF07FFu) | ((v & 0x001F001Fu) << 11u); }

void main() {
  uvec3 block;
  if (!FirstBlock(4u, block)) return;
  uint host = HostBlockAddress(block, 2u);
  WriteDest(host, Convert(ReadBlocks(block, 1u, 0u)));
  WriteDest(host + 16u, Convert(ReadBlocks(block, 1u, 1u)));
}
