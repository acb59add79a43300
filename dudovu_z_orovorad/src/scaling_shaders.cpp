// The GLSL of the scaling passes and the coefficient tables of the compute scaler.
//
// EASU and RCAS are AMD's published FSR 1 header over its A portability header, with our
// declarations and small glue around them. CAS and the NIS passes are our own: no source
// package carries AMD's CAS header or NVIDIA's Image Scaling shader. Graphics passes read
// `source` through LoadClamped (EASU through its gathers, which clamp at the texture's edges),
// so neighbours past the image's edges repeat the edge texels. The compute passes run over
// blocks of output pixels, one block per work group, each invocation taking every
// NIS_THREAD_GROUP_SIZE-th pixel of its block.

#include <cmath>
#include <string>

#include "dudovu_z_orovorad/src/published_shaders.h"
#include "dudovu_z_orovorad/src/scaling.h"

namespace dudovu_z_orovorad {
namespace {

constexpr char kVertexShader[] = R"(#version 450
void main() {
  int i = gl_VertexIndex;
  gl_Position = vec4(float((i << 1) & 2) * 2.0 - 1.0, float(i & 2) * 2.0 - 1.0, 0.0, 1.0);
}
)";

constexpr char kPixelDefines[] = R"(#version 450
#define A_GPU 1
#define A_GLSL 1
)";

constexpr char kPixelDeclarations[] = R"(
layout(set = 0, binding = 0, std140) uniform ScalingConstants {
  ivec4 origin;
  vec4 size;
  vec4 param;
};
layout(set = 0, binding = 1) uniform sampler2D source;
layout(location = 0) out vec4 out_color;
ivec2 OutputPixel() { return ivec2(gl_FragCoord.xy) - origin.xy; }
vec4 LoadClamped(ivec2 p) {
  return texelFetch(source, clamp(p, ivec2(0), ivec2(size.xy) - 1), 0);
}
)";

// EASU reads its 12 taps as four gathers per channel; the image's size within its texture is
// the input viewport.
constexpr char kEasuGlue[] = R"(#define FSR_EASU_F 1
AF4 FsrEasuRF(AF2 p) { return textureGather(source, p, 0); }
AF4 FsrEasuGF(AF2 p) { return textureGather(source, p, 1); }
AF4 FsrEasuBF(AF2 p) { return textureGather(source, p, 2); }
)";

constexpr char kEasuMain[] = R"(
void main() {
  AU4 con0, con1, con2, con3;
  vec2 texture_size = vec2(textureSize(source, 0));
  FsrEasuCon(con0, con1, con2, con3, size.x, size.y, texture_size.x, texture_size.y, size.z,
             size.w);
  AF3 color;
  FsrEasuF(color, AU2(OutputPixel()), con0, con1, con2, con3);
  out_color = vec4(color, 1.0);
}
)";

// RCAS reads its neighbours clamped to the image, so its edges repeat the edge texels.
constexpr char kRcasGlue[] = R"(#define FSR_RCAS_F 1
AF4 FsrRcasLoadF(ASU2 p) { return LoadClamped(p); }
void FsrRcasInputF(inout AF1 r, inout AF1 g, inout AF1 b) {}
)";

constexpr char kRcasMain[] = R"(
void main() {
  AU4 con;
  FsrRcasCon(con, param.x);
  AF3 color;
  FsrRcasF(color.r, color.g, color.b, AU2(OutputPixel()), con);
  out_color = vec4(color, 1.0);
}
)";

// Contrast-adaptive sharpening: each texel is sharpened against its four neighbours with a
// weight that shrinks where the neighbourhood nears black or white; when the sizes differ the
// four sharpened texels around the sample are blended bilinearly.
constexpr char kCasSource[] = R"(vec3 Sharpened(ivec2 q, float peak) {
  vec3 b = LoadClamped(q + ivec2(0, -1)).rgb;
  vec3 d = LoadClamped(q + ivec2(-1, 0)).rgb;
  vec3 e = LoadClamped(q).rgb;
  vec3 f = LoadClamped(q + ivec2(1, 0)).rgb;
  vec3 h = LoadClamped(q + ivec2(0, 1)).rgb;
  vec3 mn = min(min(min(b, d), min(f, h)), e);
  vec3 mx = max(max(max(b, d), max(f, h)), e);
  vec3 amp = sqrt(clamp(min(mn, 1.0 - mx) / max(mx, vec3(1.0 / 65536.0)), 0.0, 1.0));
  vec3 w = amp * peak;
  return clamp((e + w * (b + d + f + h)) / (1.0 + 4.0 * w), 0.0, 1.0);
}
void main() {
  float peak = -1.0 / mix(8.0, 5.0, clamp(param.x, 0.0, 1.0));
  ivec2 p = OutputPixel();
  if (size.xy == size.zw) {
    out_color = vec4(Sharpened(p, peak), 1.0);
    return;
  }
  vec2 s = (vec2(p) + 0.5) * (size.xy / size.zw) - 0.5;
  ivec2 f = ivec2(floor(s));
  vec2 t = s - vec2(f);
  vec3 top = mix(Sharpened(f, peak), Sharpened(f + ivec2(1, 0), peak), t.x);
  vec3 bottom = mix(Sharpened(f + ivec2(0, 1), peak), Sharpened(f + ivec2(1, 1), peak), t.x);
  out_color = vec4(mix(top, bottom, t.y), 1.0);
}
)";

constexpr char kNisDeclarations[] = R"(layout(set = 0, binding = 0, std140) uniform const_buffer {
  float kDetectRatio;
  float kDetectThres;
  float kMinContrastRatio;
  float kRatioNorm;
  float kContrastBoost;
  float kEps;
  float kSharpStartY;
  float kSharpScaleY;
  float kSharpStrengthMin;
  float kSharpStrengthScale;
  float kSharpLimitMin;
  float kSharpLimitScale;
  float kScaleX;
  float kScaleY;
  float kDstNormX;
  float kDstNormY;
  float kSrcNormX;
  float kSrcNormY;
  uint kInputViewportOriginX;
  uint kInputViewportOriginY;
  uint kInputViewportWidth;
  uint kInputViewportHeight;
  uint kOutputViewportOriginX;
  uint kOutputViewportOriginY;
  uint kOutputViewportWidth;
  uint kOutputViewportHeight;
  float reserved0;
  float reserved1;
};
layout(set = 0, binding = 1) uniform sampler samplerLinearClamp;
layout(set = 0, binding = 2) uniform texture2D in_texture;
layout(set = 0, binding = 3, rgba16f) uniform writeonly image2D out_texture;
#if NIS_SCALER
layout(set = 0, binding = 4) uniform texture2D coef_scaler;
layout(set = 0, binding = 5) uniform texture2D coef_usm;
#endif
)";

// The scaler filters an 8 x 8 neighbourhood separably with the phase's taps (our tables hold
// six non-zero taps, the outer two are 0, so only taps 1 to 6 are read), clamps the result to
// the four nearest texels, and adds the unsharp-mask detail of the luma, whose strength and
// limit rise with the luma as the constants say. The sharpener does the same at one-to-one
// with the detail of a 3 x 3 neighbourhood.
constexpr char kNisBody[] = R"(vec3 NisLoad(ivec2 p) {
  ivec2 last = ivec2(int(kInputViewportWidth), int(kInputViewportHeight)) - 1;
  ivec2 q = clamp(p, ivec2(0), last) + ivec2(int(kInputViewportOriginX), int(kInputViewportOriginY));
  return texelFetch(sampler2D(in_texture, samplerLinearClamp), q, 0).rgb;
}
float NisLuma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
vec3 NisSharpen(vec3 color, float detail) {
  float y = NisLuma(color);
  float ramp = clamp((y - kSharpStartY) * kSharpScaleY, 0.0, 1.0);
  float strength = (kSharpStrengthMin + kSharpStrengthScale * ramp) * kContrastBoost;
  float limit = kSharpLimitMin + kSharpLimitScale * ramp;
  // Detail below the detection threshold is noise, and is left alone.
  float d = abs(detail) < kDetectThres * kEps ? 0.0 : detail;
  return clamp(color + clamp(d * strength, -limit, limit), 0.0, 1.0);
}
#if NIS_SCALER
float Tap(texture2D table, int phase, int tap) {
  vec4 four = texelFetch(sampler2D(table, samplerLinearClamp), ivec2(tap >> 2, phase), 0);
  return four[tap & 3];
}
vec3 NisPixel(ivec2 out_pixel) {
  vec2 s = (vec2(out_pixel) + 0.5) * vec2(kScaleX, kScaleY) - 0.5;
  ivec2 f = ivec2(floor(s));
  vec2 t = s - vec2(f);
  int px = min(int(t.x * 64.0), 63);
  int py = min(int(t.y * 64.0), 63);
  vec3 color = vec3(0.0);
  float detail = 0.0;
  for (int j = 1; j < 7; ++j) {
    float wy = Tap(coef_scaler, py, j);
    float uy = Tap(coef_usm, py, j);
    vec3 row = vec3(0.0);
    float row_luma = 0.0;
    float row_usm = 0.0;
    for (int i = 1; i < 7; ++i) {
      vec3 c = NisLoad(f + ivec2(i - 3, j - 3));
      float wx = Tap(coef_scaler, px, i);
      row += wx * c;
      row_luma += wx * NisLuma(c);
      row_usm += Tap(coef_usm, px, i) * NisLuma(c);
    }
    color += wy * row;
    // The 2D mask: the horizontal mask of each row under the vertical taps, plus the vertical
    // mask of the horizontally filtered rows.
    detail += wy * row_usm + uy * row_luma;
  }
  vec3 lo = min(min(NisLoad(f), NisLoad(f + ivec2(1, 0))),
                min(NisLoad(f + ivec2(0, 1)), NisLoad(f + ivec2(1, 1))));
  vec3 hi = max(max(NisLoad(f), NisLoad(f + ivec2(1, 0))),
                max(NisLoad(f + ivec2(0, 1)), NisLoad(f + ivec2(1, 1))));
  return NisSharpen(clamp(color, lo, hi), detail);
}
#else
vec3 NisPixel(ivec2 p) {
  vec3 c = NisLoad(p);
  float around = 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) around += NisLuma(NisLoad(p + ivec2(x, y)));
  }
  return NisSharpen(c, NisLuma(c) - around / 9.0);
}
#endif
void NisBlock(uvec2 block, uint thread) {
  uvec2 origin = block * uvec2(NIS_BLOCK_WIDTH, NIS_BLOCK_HEIGHT);
  for (uint i = thread; i < uint(NIS_BLOCK_WIDTH * NIS_BLOCK_HEIGHT); i += uint(NIS_THREAD_GROUP_SIZE)) {
    uvec2 p = origin + uvec2(i % uint(NIS_BLOCK_WIDTH), i / uint(NIS_BLOCK_WIDTH));
    if (p.x >= kOutputViewportWidth || p.y >= kOutputViewportHeight) continue;
    vec3 color = NisPixel(ivec2(p));
    imageStore(out_texture, ivec2(p + uvec2(kOutputViewportOriginX, kOutputViewportOriginY)),
               vec4(color, 1.0));
  }
}
void NVScaler(uvec2 block, uint thread) { NisBlock(block, thread); }
void NVSharpen(uvec2 block, uint thread) { NisBlock(block, thread); }
layout(local_size_x = NIS_THREAD_GROUP_SIZE) in;
void main() {
#if NIS_SCALER
  NVScaler(gl_WorkGroupID.xy, gl_LocalInvocationID.x);
#else
  NVSharpen(gl_WorkGroupID.xy, gl_LocalInvocationID.x);
#endif
}
)";

// The graphics passes' common start: the defines, AMD's A portability header, our declarations.
std::string PixelPreamble() {
  return kPixelDefines + std::string(published::FfxA()) + kPixelDeclarations;
}

using Table = std::array<std::array<float, 8>, 64>;

double Sinc(double x) {
  if (std::fabs(x) < 1e-9) return 1.0;
  const double px = 3.14159265358979323846 * x;
  return std::sin(px) / px;
}

// Phase p is the sample's fraction p / 64 past texel 3 of the eight (taps at offsets -3 to 4):
// Lanczos-3 taps, normalised, the outer two 0.
Table MakeScalerTable() {
  Table table{};
  for (int p = 0; p < 64; ++p) {
    const double f = p / 64.0;
    double sum = 0;
    for (int i = 1; i < 7; ++i) {
      const double x = (i - 3) - f;
      const double w = std::fabs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0.0;
      table[p][i] = static_cast<float>(w);
      sum += w;
    }
    for (int i = 1; i < 7; ++i) table[p][i] = static_cast<float>(table[p][i] / sum);
  }
  return table;
}

// The unsharp mask: the scaler's taps minus a Gaussian (sigma 1) at the same offsets, so each
// phase sums to 0 and a flat image has no detail.
Table MakeSharpenTable() {
  const Table scaler = MakeScalerTable();
  Table table{};
  for (int p = 0; p < 64; ++p) {
    const double f = p / 64.0;
    double gauss[8] = {};
    double sum = 0;
    for (int i = 1; i < 7; ++i) {
      const double x = (i - 3) - f;
      gauss[i] = std::exp(-0.5 * x * x);
      sum += gauss[i];
    }
    for (int i = 1; i < 7; ++i) {
      table[p][i] = static_cast<float>(scaler[p][i] - gauss[i] / sum);
    }
  }
  return table;
}

}  // namespace

std::string Scaling::VertexShaderSource() { return kVertexShader; }

std::string Scaling::ShaderSource(Pass pass, uint32_t thread_group_size) {
  switch (pass) {
    case kFsr1Easu:
      return PixelPreamble() + kEasuGlue + std::string(published::FfxFsr1()) + kEasuMain;
    case kFsr1Rcas:
      return PixelPreamble() + kRcasGlue + std::string(published::FfxFsr1()) + kRcasMain;
    case kCas:
      return PixelPreamble() + kCasSource;
    case kNisScaler:
    case kNisSharpen: {
      const bool scaler = pass == kNisScaler;
      std::string s = "#version 450\n#define NIS_GLSL 1\n";
      s += std::string("#define NIS_SCALER ") + (scaler ? "1" : "0") + "\n";
      s += "#define NIS_USE_HALF_PRECISION 0\n#define NIS_BLOCK_WIDTH 32\n";
      s += std::string("#define NIS_BLOCK_HEIGHT ") + (scaler ? "24" : "32") + "\n";
      s += "#define NIS_THREAD_GROUP_SIZE " + std::to_string(thread_group_size) + "\n";
      return s + kNisDeclarations + kNisBody;
    }
  }
  return {};
}

const Table& Scaling::NisScalerCoefficients() {
  static const Table table = MakeScalerTable();
  return table;
}

const Table& Scaling::NisSharpenCoefficients() {
  static const Table table = MakeSharpenTable();
  return table;
}

}  // namespace dudovu_z_orovorad
