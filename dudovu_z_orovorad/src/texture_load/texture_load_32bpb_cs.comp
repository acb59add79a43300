#version 450
#extension GL_GOOGLE_include_directive : require
// Copies 4-byte blocks unchanged apart from the byte order.
#include "texture_load.glsli"

void main() {
  uvec3 block;
  if (!FirstBlock(3u, block)) return;
  uint host = HostBlockAddress(block, 4u);
  WriteDest(host, ReadBlocks(block, 2u, 0u));
  WriteDest(host + 16u, ReadBlocks(block, 2u, 1u));
}
