#version 450
#extension GL_GOOGLE_include_directive : require
// Copies 16-byte blocks unchanged apart from the byte order.
#include "texture_load.glsli"

void main() {
  uvec3 block;
  if (!FirstBlock(1u, block)) return;
  uint host = HostBlockAddress(block, 16u);
  WriteDest(host, ReadBlocks(block, 4u, 0u));
  WriteDest(host + 16u, ReadBlocks(block, 4u, 1u));
}
