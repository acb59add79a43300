// The GLSL of the scaling passes and the coefficient tables of the compute scaler.
//
// Graphics passes read `source` through LoadClamped, so neighbours past the image's edges
// repeat the edge texels; every pass keeps a flat image flat. The compute passes run over
// blocks of output pixels, one block per work group, each invocation taking every
// NIS_THREAD_GROUP_SIZE-th pixel of its block.

#include <cmath>
#include <string>

#include "dudovu_z_orovorad/src/scaling.h"

namespace dudovu_z_orovorad {
namespace {

constexpr char kVertexShader[] = R"(#version 450
void main() {
  int i = gl_VertexIndex;
  gl_Position = vec4(float((i << 1) & 2) * 2.0 - 1.0, float(i & 2) * 2.0 - 1.0, 0.0, 1.0);
}
)";

constexpr char kPixelPreamble[] = R"(#version 450
#define A_GPU 1
#define A_GLSL 1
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
float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
)";

// Edge-adaptive upscaling: a 4x4 neighbourhood weighted by a Lanczos-2 shaped kernel that is
// turned to the local luma gradient, widened along the edge and given a deeper negative lobe
// where the edge is strong, then clamped to the four nearest texels so that it never rings.
constexpr char kEasuSource[] = R"(#define FSR_EASU_F 1
float EasuWeight(float d2, float lobe) {
  d2 = min(d2, 1.0 / lobe);
  float base = (25.0 / 16.0) * (0.4 * d2 - 1.0) * (0.4 * d2 - 1.0) - (25.0 / 16.0 - 1.0);
  float window = (lobe * d2 - 1.0) * (lobe * d2 - 1.0);
  return base * window;
}
void main() {
  vec2 scale = size.xy / size.zw;
  vec2 s = (vec2(OutputPixel()) + 0.5) * scale - 0.5;
  ivec2 f = ivec2(floor(s));
  vec2 t = s - vec2(f);
  vec3 c[16];
  float l[16];
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      c[y * 4 + x] = LoadClamped(f + ivec2(x - 1, y - 1)).rgb;
      l[y * 4 + x] = Luma(c[y * 4 + x]);
    }
  }
  // The luma gradient at the sample: central differences at the four inner texels, blended
  // bilinearly.
  vec2 g = vec2(0.0);
  for (int j = 1; j < 3; ++j) {
    for (int i = 1; i < 3; ++i) {
      float w = (i == 1 ? 1.0 - t.x : t.x) * (j == 1 ? 1.0 - t.y : t.y);
      g += w * vec2(l[j * 4 + i + 1] - l[j * 4 + i - 1], l[(j + 1) * 4 + i] - l[(j - 1) * 4 + i]);
    }
  }
  float len = length(g);
  vec2 across = len > 1.0 / 65536.0 ? g / len : vec2(1.0, 0.0);
  vec2 along = vec2(-across.y, across.x);
  float edge = clamp(len * 2.0, 0.0, 1.0);
  float stretch = 1.0 / (1.0 + edge);
  float lobe = 0.5 - 0.29 * edge;
  vec3 sum = vec3(0.0);
  float total = 0.0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      vec2 o = vec2(float(x - 1), float(y - 1)) - t;
      float a = dot(o, across);
      float b = dot(o, along) * stretch;
      float w = EasuWeight(a * a + b * b, lobe);
      sum += w * c[y * 4 + x];
      total += w;
    }
  }
  vec3 lo = min(min(c[5], c[6]), min(c[9], c[10]));
  vec3 hi = max(max(c[5], c[6]), max(c[9], c[10]));
  vec3 color = total > 1.0 / 65536.0 ? sum / total : mix(mix(c[5], c[6], t.x), mix(c[9], c[10], t.x), t.y);
  out_color = vec4(clamp(color, lo, hi), 1.0);
}
)";

// Contrast-limited sharpening at the same size: the centre is pushed away from its four
// neighbours by the largest negative lobe that keeps every channel inside 0..1, limited to
// 3/16 and scaled by 2^-stops.
constexpr char kRcasSource[] = R"(#define FSR_RCAS_F 1
void main() {
  ivec2 p = OutputPixel();
  vec3 b = LoadClamped(p + ivec2(0, -1)).rgb;
  vec3 d = LoadClamped(p + ivec2(-1, 0)).rgb;
  vec3 e = LoadClamped(p).rgb;
  vec3 f = LoadClamped(p + ivec2(1, 0)).rgb;
  vec3 h = LoadClamped(p + ivec2(0, 1)).rgb;
  vec3 mn4 = min(min(b, d), min(f, h));
  vec3 mx4 = max(max(b, d), max(f, h));
  vec3 hit_min = min(mn4, e) / max(4.0 * mx4, vec3(1.0 / 65536.0));
  vec3 hit_max = (1.0 - max(mx4, e)) / min(4.0 * mn4 - 4.0, vec3(-1.0 / 65536.0));
  vec3 lobes = max(-hit_min, hit_max);
  float lobe = max(-0.1875, min(max(lobes.r, max(lobes.g, lobes.b)), 0.0)) * exp2(-param.x);
  vec3 color = (lobe * (b + d + f + h) + e) / (4.0 * lobe + 1.0);
  out_color = vec4(clamp(color, 0.0, 1.0), 1.0);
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
      return std::string(kPixelPreamble) + kEasuSource;
    case kFsr1Rcas:
      return std::string(kPixelPreamble) + kRcasSource;
    case kCas:
      return std::string(kPixelPreamble) + kCasSource;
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
