#version 450
#extension GL_GOOGLE_include_directive : require
// Texels of red 11, green 11 and blue 10 bits (from bit 0 up) widened to RGBA16, alpha one.
#include "texture_load.glsli"

uint Widen(uint v, uint bits) { return (v << (16u - bits)) | (v >> (2u * bits - 16u)); }

uvec2 Texel(uint t) {
  uint r = Widen(t & ((1u << 11u) - 1u), 11u);
  uint g = Widen((t >> 11u) & ((1u << 11u) - 1u), 11u);
  uint b = Widen(t >> 22u, 10u);
  return uvec2(r | (g << 16u), b | 0xFFFF0000u);
}

void main() {
  uvec3 block;
  if (!FirstBlock(3u, block)) return;
  uint host = HostBlockAddress(block, 8u);
  for (uint i = 0u; i < 2u; ++i) {
    uvec4 v = ReadBlocks(block, 2u, i);
    WriteDest(host + 32u * i, uvec4(Texel(v.x), Texel(v.y)));
    WriteDest(host + 32u * i + 16u, uvec4(Texel(v.z), Texel(v.w)));
  }
}
