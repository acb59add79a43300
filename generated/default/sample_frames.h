#pragma once
// What the sample title draws: the guest addresses of the data its image carries (the texture,
// the shader containers, the triangle), the texture's colours and the frames' clear colours and
// triangle offsets. The asset generator writes the data; the guest code and the tests read it.

#include <cstdint>

// --- Image data ---

inline constexpr uint32_t kSampleTextureData = 0x82011000u;       // 64 x 64 k_8_8_8_8, tiled
inline constexpr uint32_t kSampleVertexShaderData = 0x82015000u;  // big-endian microcode
inline constexpr uint32_t kSamplePixelShaderData = 0x82015100u;
inline constexpr uint32_t kSampleTriangleData = 0x82015200u;  // 3 x {x, y, u, v}, big-endian
inline constexpr uint32_t kSampleImageDataSize = 0x15300u;    // from the image base

// --- The texture ---

inline constexpr uint32_t kSampleTextureSize = 64;
inline constexpr uint32_t kSampleTextureFormat = 6;  // k_8_8_8_8
// The texel colours (R, G, B, A) of the quadrants: top left, top right, bottom left, bottom
// right (u and v growing right and down).
inline constexpr uint8_t kSampleQuadrantColors[4][4] = {
    {230, 40, 40, 255}, {40, 200, 60, 255}, {50, 80, 220, 255}, {240, 210, 30, 255}};
// The texel's 32-bit value as the GPU reads it: R in the low byte.
inline constexpr uint32_t SampleTexelValue(const uint8_t* rgba) {
  return uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16 |
         uint32_t(rgba[3]) << 24;
}

// --- The triangle ---

// A right triangle in clip space with its right angle at the top left; u runs to 2 along the
// top edge and v to 2 down the left edge, so the texture's four quadrants (u and v below 1)
// fill its upper left part.
struct SampleVertex {
  float x, y, u, v;
};
inline constexpr SampleVertex kSampleTriangle[3] = {
    {-0.75f, 0.75f, 0.0f, 0.0f}, {0.75f, 0.75f, 2.0f, 0.0f}, {-0.75f, -0.75f, 0.0f, 2.0f}};
inline constexpr uint32_t kSampleVertexStrideDwords = 4;
inline constexpr uint32_t kSampleTexcoordOffsetDwords = 2;

// --- The frames ---

// Four distinct frames, then the last one again for about two seconds at 60 frames a second.
inline constexpr uint32_t kSampleFrames = 4;
inline constexpr uint32_t kSampleRepeatedFrames = 120;
// Clear colours (D3DCOLOR: A, R, G, B from the high byte down) and the triangle's offset in
// clip space (c0.xy) per frame.
inline constexpr uint32_t kSampleClearColors[kSampleFrames] = {0xFF801A1Au, 0xFF1A801Au,
                                                               0xFF1A1A80u, 0xFF4080C0u};
inline constexpr float kSampleOffsets[kSampleFrames][2] = {
    {-0.15f, 0.0f}, {-0.05f, 0.0f}, {0.05f, 0.0f}, {0.10f, -0.05f}};

// The surfaces: a 1280 x 720 colour target, a depth surface, and the front buffer texture the
// frame is resolved into.
inline constexpr uint32_t kSampleWidth = 1280;
inline constexpr uint32_t kSampleHeight = 720;
