#version 450
#extension GL_GOOGLE_include_directive : require
// Copies 2-byte blocks unchanged apart from the byte order.
#include "texture_load.glsli"

void main() {
  uvec3 block;
  if (!FirstBlock(4u, block)) return;
  uint host = HostBlockAddress(block, 2u);
  WriteDest(host, ReadBlocks(block, 1u, 0u));
  WriteDest(host + 16u, ReadBlocks(block, 1u, 1u));
}
