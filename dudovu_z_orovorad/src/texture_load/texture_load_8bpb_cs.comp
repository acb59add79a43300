#version 450
#extension GL_GOOGLE_include_directive : require
// Copies 1-byte blocks: two runs of eight bytes joined into one 16-byte write.
#define XE_SOURCE_8_BYTES
#include "texture_load.glsli"

void main() {
  uvec3 block;
  if (!FirstBlock(4u, block)) return;
  uvec2 first = ReadSource8(GuestAddress(block, 0u));
  uvec2 second = ReadSource8(GuestAddress(block + uvec3(8u, 0u, 0u), 0u));
  WriteDest(HostBlockAddress(block, 1u), uvec4(first, second));
}
