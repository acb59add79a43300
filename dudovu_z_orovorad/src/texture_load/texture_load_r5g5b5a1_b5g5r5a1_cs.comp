#version 450
#extension GL_GOOGLE_include_directive : require
// 1:5:5:5 texels with red and blue exchanged (bits 0-4 and 10-14).
#include "texture_load.glsli"

uvec4 Convert(uvec4 v) {
  return (v & 0x83E083E0u) | ((v & 0x001F001Fu) << 10u) | ((v >> 10u) & 0x001F001Fu);
}

void main() {
  uvec3 block;
  if (!FirstBlock(4u, block)) return;
  uint host = HostBlockAddress(block, 2u);
  WriteDest(host, Convert(ReadBlocks(block, 1u, 0u)));
  WriteDest(host + 16u, Convert(ReadBlocks(block, 1u, 1u)));
}
