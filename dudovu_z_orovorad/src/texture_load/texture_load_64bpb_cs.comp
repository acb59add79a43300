#version 450
#extension GL_GOOGLE_include_directive : require
// Copies 8-byte blocks unchanged apart from the byte order.
#include "texture_load.glsli"

void main() {
  uvec3 block;
  if (!FirstBlock(2u, block)) return;
  uint host = HostBlockAddress(block, 8u);
  WriteDest(host, ReadBlocks(block, 3u, 0u));
  WriteDest(host + 16u, ReadBlocks(block, 3u, 1u));
}
