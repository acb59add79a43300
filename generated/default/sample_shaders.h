#pragma once
// The sample title's two shaders as Xenos microcode, the words as the shader containers of its
// image hold them (host order here; the image stores each dword big-endian).

#include <cstdint>

// Vertex shader: fetches a position (x, y) and a texture coordinate (u, v) of vertex r0.x
// through vertex fetch constant 95, moves the position by c0 and exports it with the texture
// coordinate as interpolator 0. As authored, its fetches read a five-dword vertex (x, y, z, u,
// v); the title's runtime rewrites their stride and offset for the layout it draws with. (The
// listing numbers vertex fetch constants down from 95: vf0 is constant 95.)
//
//   0.0    exec
//   3        vfetch_full r1.xy01, r0.x, vf0, DataFormat=FMT_32_32_FLOAT, Stride=5
//   4        vfetch_full r2.xy01, r0.x, vf0, Offset=3, DataFormat=FMT_32_32_FLOAT, Stride=5
//   0.1    alloc position
//   1.0    exec
//   5        add oPos, r1, c0
//   1.1    alloc interpolators
//   2.0    exece
//   6        max o0, r2, r2
//   2.1    cnop
inline constexpr uint32_t kSampleVertexShader[] = {
    0x00052003, 0x00011200, 0xC2000000,  // 0.0 exec, 0.1 alloc position
    0x00001005, 0x00011200, 0xC4000000,  // 1.0 exec, 1.1 alloc interpolators
    0x00001006, 0x00002200, 0x00000000,  // 2.0 exece, 2.1 cnop
    0x05F01000, 0x00250B08, 0x00000005,  // 3 vfetch_full r1 (stride 5)
    0x05F02000, 0x00250B08, 0x00000305,  // 4 vfetch_full r2 (offset 3, stride 5)
    0xC80F803E, 0x00000000, 0xA0010000,  // 5 add oPos
    0xC80F8000, 0x00000000, 0xE2020200,  // 6 max o0
};
inline constexpr uint32_t kSampleVertexShaderDwords =
    sizeof(kSampleVertexShader) / sizeof(kSampleVertexShader[0]);
// The dword indices of the two fetches' third words: stride in bits 0-7, offset in bits 8-30.
inline constexpr uint32_t kSampleVertexFetchWords[] = {11, 14};
inline constexpr uint32_t kSampleFetchStrideOffsetMask = 0x7FFFFFFFu;

// Pixel shader: samples the 2D texture of fetch slot 0 at interpolator 0 with point filtering
// and exports the texel as colour 0.
//
//   0.0    alloc colors
//   0.1    exece
//   1        tfetch2D r1, r0.xy, tf0, MagFilter=point, MinFilter=point, MipFilter=point,
//            AnisoFilter=disabled
//   2        max oC0, r1, r1
inline constexpr uint32_t kSamplePixelShader[] = {
    0x00000001, 0x2001C400, 0x22000001,  // 0.0 alloc colors, 0.1 exece
    0x90081001, 0x1F000688, 0x00004000,  // 1 tfetch2D r1
    0xC80F8000, 0x00000000, 0xE2010100,  // 2 max oC0
};
inline constexpr uint32_t kSamplePixelShaderDwords =
    sizeof(kSamplePixelShader) / sizeof(kSamplePixelShader[0]);

// A variant of the pixel shader for the asset generator's second image: its export names vector
// operation 30, which the ALU has not, so the shader translation refuses it.
inline constexpr uint32_t kSampleUnknownAluWord = 8;  // the export's third dword (bits 24-28)
inline constexpr uint32_t kSampleUnknownAluValue = 0xFE010100u;
