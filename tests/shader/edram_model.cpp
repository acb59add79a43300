/*
 * Computes on the CPU what a draw should leave in an EDRAM buffer of 32-bit words. ModelPixel
 * drives the rest: it finds a pixel's depth word, runs the depth and stencil test on each covered
 * sample, then packs colours for the samples that passed, blending first where the target asks for
 * it. Addressing, format conversion and blending are separate functions that take their settings
 * from EdramState, and Fill writes that same state into the shader constants, so the draw and the
 * model share one set of inputs. Word addresses wrap at kEdramWords.
 */
#include "tests/shader/edram_model.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tests/shader/draw_harness.h"

namespace shader_test {

namespace {

// 80 words by 16 rows; TileOf and EdramSampleOffset rely on the same 80-word row stride.
constexpr uint32_t kTileWords = 1280;

// NaN is tested first because std::clamp would pass it through, and converting it to an integer
// later is undefined.
float Clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// Xenos piecewise-linear gamma: four linear segments, stepped in 1/255 (encoding) and 1/1023
// (decoding) as the shaders convert it.
float LinearToGamma(float v) {
  // Each later test overrides the previous segment, so the thresholds must stay in ascending
  // order. Worked value: 0.5 lands in the third segment, 0.5 x 255.75 = 127.875 truncates to 127,
  // and 127/255 + 64/255 gives 191/255.
  v = Clamp01(v);
  float scale = 1023.0f, offset = 0.0f;
  if (v >= std::bit_cast<float>(0x3D802008u))
    scale = 511.5f, offset = std::bit_cast<float>(0x3E008081u);
  if (v >= std::bit_cast<float>(0x3E002008u))
    scale = 255.75f, offset = std::bit_cast<float>(0x3E808081u);
  if (v >= std::bit_cast<float>(0x3F002008u))
    scale = 127.875f, offset = std::bit_cast<float>(0x3F008081u);
  const float steps = std::trunc(v * scale);
  return steps * std::bit_cast<float>(0x3B808081u) + offset;
}
float GammaToLinear(float v) {
  // Expects v as a byte over 255 and doesn't clamp it. Code 255 takes the last segment: 261120 /
  // 128 - 1024 = 1016, plus trunc(1016 / 128) = 7, makes 1023, which scales to 1.0.
  float scale = 1.0f / 1024.0f, offset = 0.0f;
  if (v >= std::bit_cast<float>(0x3E808081u)) scale = 1.0f / 512.0f, offset = -64.0f;
  if (v >= std::bit_cast<float>(0x3EC0C0C1u)) scale = 1.0f / 256.0f, offset = -256.0f;
  if (v >= std::bit_cast<float>(0x3F40C0C1u)) scale = 1.0f / 128.0f, offset = -1024.0f;
  float w = v * 261120.0f;
  w = w * scale + offset;
  w = w + std::trunc(w * scale);
  return w * std::bit_cast<float>(0x3A802008u);
}

uint32_t Pack7e3(float v) {
  // The upper bound is the value of code 1023: (1 + 127/128) x 2^4 = 31.875. Negative input
  // becomes 0, as the format has no sign.
  v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 31.875f);
  // Exact: every 7e3 value is a float; round to nearest even on the 7e3 grid.
  uint32_t best = 0;
  float best_error = INFINITY;
  // Searches all the codes in ascending order. A tie lies between two neighbouring codes, and the
  // even one wins: 3/1024 is equally far from codes 1 and 2 and packs as 2, while 1/1024 stays at
  // 0.
  for (uint32_t code = 0; code < 1024; ++code) {
    const uint32_t e = code >> 7, m = code & 127;
    // Exponent 0 holds denormals in steps of 1/512, which meet the first normal value, 0.25, at
    // code 128. 1.0 is code 384: e = 3, m = 0.
    const float value = e ? std::ldexp(1.0f + m / 128.0f, int(e) - 3) : m / 512.0f;
    const float error = std::fabs(value - v);
    if (error < best_error || (error == best_error && (code & 1) == 0)) {
      best = code;
      best_error = error;
    }
  }
  return best;
}
float Unpack7e3(uint32_t code) {
  const uint32_t e = code >> 7 & 7, m = code & 127;
  return e ? std::ldexp(1.0f + m / 128.0f, int(e) - 3) : m / 512.0f;
}

// Rounds halves up: 0.5 at scale 255 is 127.5 + 0.5, giving 128.
uint32_t UnormChannel(float v, float scale) { return uint32_t(Clamp01(v) * scale + 0.5f); }

uint16_t HalfBits(float v) {
  // Round to nearest even half (values in the tests are exact or in range).
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  const uint32_t sign = bits >> 16 & 0x8000;
  const float a = std::fabs(v);
  // Zero returns early with its sign kept, since frexp gives it exponent 0 and it would be encoded
  // as a normal number.
  if (a == 0.0f) return uint16_t(sign);
  int exponent;
  std::frexp(a, &exponent);  // a = f x 2^exponent, f in [0.5, 1)
  if (exponent < -13) {      // denormal half: multiples of 2^-24
    // If rounding reaches 1024, the result is 0x400, which is already the smallest normal half, so
    // no carry step is needed here.
    return uint16_t(sign | uint32_t(std::nearbyint(std::ldexp(a, 24))));
  }
  // Scales a to [1024, 2048] and removes the implicit one. For 1.0, frexp gives 0.5 x 2^1, so the
  // mantissa is 0, e is 15 and the result is 0x3C00.
  const float mantissa = std::nearbyint(std::ldexp(a, 11 - exponent)) - 1024.0f;
  uint32_t e = uint32_t(exponent + 14), m = uint32_t(mantissa);
  // Rounding up to 2048 overflows the ten mantissa bits, so it carries into the exponent.
  // PackColour limits the magnitude to 65504 beforehand, which keeps e at 30 or below.
  if (m == 1024) {
    m = 0;
    ++e;
  }
  return uint16_t(sign | e << 10 | m);
}
// Exponent 31 is decoded like the other normal exponents, not as infinity or NaN: 0x7C00 gives
// 65536.
float HalfValue(uint32_t h) {
  const float sign = (h & 0x8000) ? -1.0f : 1.0f;
  const uint32_t e = h >> 10 & 31, m = h & 1023;
  if (e == 0) return sign * std::ldexp(float(m), -24);
  return sign * std::ldexp(1.0f + m / 1024.0f, int(e) - 15);
}

uint32_t Snorm16(float v) {
  v = std::isnan(v) ? 0.0f : std::clamp(v, -32.0f, 32.0f);
  v *= 32767.0f / 32.0f;
  // The cast truncates toward zero, so the half is added away from zero to round to nearest on
  // both sides.
  v += v < 0.0f ? -0.5f : 0.5f;
  return uint32_t(int32_t(v)) & 0xFFFF;
}
float Snorm16Value(uint32_t bits) {
  // -32768 would scale to slightly below -32, so it shares the value -32 with -32767.
  return std::max(-32.0f, float(int16_t(uint16_t(bits))) * (32.0f / 32767.0f));
}

float Factor(uint32_t factor, bool alpha, const Float4& s, const Float4& d, const Float4& c,
             uint32_t k) {
  // Alpha equations take the alpha channel even from the colour factors; colour equations take
  // channel k.
  const uint32_t ch = alpha ? 3 : k;
  switch (factor) {
    case 0:
      return 0.0f;
    case 4:
      return s[alpha ? 3 : k];
    case 5:
      return 1.0f - s[alpha ? 3 : k];
    case 6:
      return s[3];
    case 7:
      return 1.0f - s[3];
    case 8:
      return d[ch];
    case 9:
      return 1.0f - d[ch];
    case 10:
      return d[3];
    case 11:
      return 1.0f - d[3];
    case 12:
      return c[ch];
    case 13:
      return 1.0f - c[ch];
    case 14:
      return c[3];
    case 15:
      return 1.0f - c[3];
    case 16:
      return std::min(s[3], 1.0f - d[3]);
    // Factor 1 and the values not listed above act as one.
    default:
      return 1.0f;
  }
}

}  // namespace

void EdramState::Fill(SystemConstants& c) const {
  // Offsets are in bytes, four per value, and must match the constant layout the shaders read.
  // Offsets 304 and 308 are not written here, so they keep whatever the caller put there.
  c.SetUint(0, flags);
  c.SetUint(280, tile_pitch);
  c.SetUint(284, depth_base);
  for (uint32_t n = 0; n < 4; ++n) c.SetFloat(288 + 4 * n, 1.0f);
  c.SetFloat(312, poly_offset[0]);
  c.SetFloat(316, poly_offset[1]);
  for (uint32_t face = 0; face < 2; ++face) {
    c.SetUint(320 + 8 * face, stencil[face][0]);
    c.SetUint(324 + 8 * face, stencil[face][1]);
  }
  for (uint32_t n = 0; n < 4; ++n) {
    c.SetUint(336 + 4 * n, rt_base[n]);
    c.SetUint(352 + 4 * n, rt_format[n]);
    c.SetUint(368 + 4 * n, rt_blend[n]);
    c.SetUint(384 + 8 * n, keep[n][0]);
    c.SetUint(388 + 8 * n, keep[n][1]);
    for (uint32_t k = 0; k < 4; ++k) c.SetFloat(416 + 16 * n + 4 * k, clamp[n][k]);
  }
  for (uint32_t k = 0; k < 4; ++k) c.SetFloat(480 + 4 * k, blend_constant[k]);
}

namespace {

// Position of a pixel's first sample. tx counts half tiles of 40 samples, so two of them share one
// tile at 32 bits per sample; row is already a word offset.
struct Tile {
  uint32_t base;  // ty x pitch + (tx >> 1) x tile + row + xi
  bool right;
  uint32_t tx, ty, row, xi;
};
Tile TileOf(const EdramState& state, uint32_t x, uint32_t y) {
  const uint32_t samples = state.samples_log2();
  // Two samples double the height only; four double both width and height. The first sample then
  // has even coordinates on the doubled axes, so EdramSampleOffset never leaves the tile.
  const uint32_t sx = x << (samples >= 2 ? 1 : 0), sy = y << (samples >= 1 ? 1 : 0);
  Tile t;
  t.tx = sx / 40;
  t.xi = sx % 40;
  t.ty = sy / 16;
  t.row = (sy % 16) * 80;
  t.base = t.ty * state.tile_pitch + (t.tx >> 1) * kTileWords + t.row + t.xi;
  t.right = (t.tx & 1) != 0;
  return t;
}

}  // namespace

uint32_t EdramDepthAddress(const EdramState& state, uint32_t x, uint32_t y) {
  const Tile t = TileOf(state, x, y);
  // Depth swaps the two 40-word halves of a tile relative to colour. With one sample, zero bases
  // and y = 3, x = 10 has colour at word 250 and depth at 290, while x = 50 has colour at 290 and
  // depth at 250.
  return (state.depth_base + t.base + (t.right ? 0 : 40)) % kEdramWords;
}

uint32_t EdramColourAddress(const EdramState& state, uint32_t target, uint32_t x, uint32_t y) {
  const Tile t = TileOf(state, x, y);
  const bool wide = (state.rt_format[target] & 0x10) != 0;
  // At two words per sample a 40-sample half fills an 80-word row, so each tx step is a whole tile
  // and the row pitch doubles. x = 50, y = 3 gives 1280 + 240 + 2 x 10 = 1540.
  const uint32_t offset = wide
                              ? 2 * (t.ty * state.tile_pitch) + t.tx * kTileWords + t.row + 2 * t.xi
                              : t.base + (t.right ? 40 : 0);
  return (state.rt_base[target] + offset) % kEdramWords;
}

uint32_t EdramSampleOffset(uint32_t sample, bool wide) {
  // Bit 0 steps down one sample row, bit 1 steps one sample to the right.
  return ((sample & 1) ? 80 : 0) + ((sample & 2) ? (wide ? 2 : 1) : 0);
}

// The second word matters only for formats with bit 0x10; ModelPixel drops it for the others.
std::pair<uint32_t, uint32_t> PackColour(const Float4& c, uint32_t format) {
  switch (format) {
    case 0x60:
      return {UnormChannel(c[0], 255) | UnormChannel(c[1], 255) << 8 |
                  UnormChannel(c[2], 255) << 16 | UnormChannel(c[3], 255) << 24,
              0};
    case 0x61:
      // Only the colour channels go through the gamma curve; alpha stays linear.
      return PackColour({LinearToGamma(c[0]), LinearToGamma(c[1]), LinearToGamma(c[2]), c[3]},
                        0x60);
    case 0x62:
    case 0x6A:
      return {UnormChannel(c[0], 1023) | UnormChannel(c[1], 1023) << 10 |
                  UnormChannel(c[2], 1023) << 20 | UnormChannel(c[3], 3) << 30,
              0};
    case 0x43:
    case 0x4C:
      return {
          Pack7e3(c[0]) | Pack7e3(c[1]) << 10 | Pack7e3(c[2]) << 20 | UnormChannel(c[3], 3) << 30,
          0};
    case 0x64:
    case 0x75:
      return {Snorm16(c[0]) | Snorm16(c[1]) << 16, Snorm16(c[2]) | Snorm16(c[3]) << 16};
    case 0x06:
    case 0x17: {
      auto h = [](float v) {
        // Bounds the input to the largest finite half, as HalfBits has no handling for NaN or
        // overflow.
        return HalfBits(std::isnan(v) ? 0.0f : std::clamp(v, -65504.0f, 65504.0f));
      };
      return {uint32_t(h(c[0])) | uint32_t(h(c[1])) << 16, uint32_t(h(c[2])) | uint32_t(h(c[3]))
                                                                                   << 16};
    }
    default:
      return {std::bit_cast<uint32_t>(c[0]), std::bit_cast<uint32_t>(c[1])};
  }
}

// Channels a format doesn't store read as 0 for colour and 1 for alpha, which is what blend
// factors using destination alpha then see.
Float4 UnpackColour(uint32_t w0, uint32_t w1, uint32_t format) {
  auto byte = [&](uint32_t k) { return float(w0 >> (8 * k) & 255) * (1.0f / 255.0f); };
  auto ten = [&](uint32_t k) { return float(w0 >> (10 * k) & 1023) * (1.0f / 1023.0f); };
  const float two = float(w0 >> 30) * (1.0f / 3.0f);
  switch (format) {
    case 0x60:
      return {byte(0), byte(1), byte(2), byte(3)};
    case 0x61:
      return {GammaToLinear(byte(0)), GammaToLinear(byte(1)), GammaToLinear(byte(2)), byte(3)};
    case 0x62:
    case 0x6A:
      return {ten(0), ten(1), ten(2), two};
    case 0x43:
    case 0x4C:
      return {Unpack7e3(w0 & 1023), Unpack7e3(w0 >> 10 & 1023), Unpack7e3(w0 >> 20 & 1023), two};
    case 0x64:
      return {Snorm16Value(w0), Snorm16Value(w0 >> 16), 0.0f, 1.0f};
    case 0x75:
      return {Snorm16Value(w0), Snorm16Value(w0 >> 16), Snorm16Value(w1), Snorm16Value(w1 >> 16)};
    case 0x06:
      return {HalfValue(w0 & 0xFFFF), HalfValue(w0 >> 16), 0.0f, 1.0f};
    case 0x17:
      return {HalfValue(w0 & 0xFFFF), HalfValue(w0 >> 16), HalfValue(w1 & 0xFFFF),
              HalfValue(w1 >> 16)};
    case 0x1F:
      return {std::bit_cast<float>(w0), std::bit_cast<float>(w1), 0.0f, 1.0f};
    default:
      return {std::bit_cast<float>(w0), 0.0f, 0.0f, 1.0f};
  }
}

Float4 BlendColour(const EdramState& state, uint32_t target, const Float4& source_in,
                   const Float4& dest) {
  const uint32_t blend = state.rt_blend[target];
  const uint32_t format = state.rt_format[target];
  const Float4& bounds = state.clamp[target];
  // Format bits 0x20 and 0x40 turn on clamping for colour and alpha. The bounds are ordered colour
  // low, alpha low, colour high, alpha high. NaN becomes 0 only where clamping is on.
  const bool clamp_colour = format & 0x20, clamp_alpha = format & 0x40;
  auto clamp = [&](float v, bool alpha) {
    if (!(alpha ? clamp_alpha : clamp_colour)) return v;
    if (std::isnan(v)) v = 0.0f;
    return std::clamp(v, alpha ? bounds[1] : bounds[0], alpha ? bounds[3] : bounds[2]);
  };
  Float4 s, c;
  for (uint32_t k = 0; k < 4; ++k) {
    s[k] = clamp(source_in[k], k == 3);
    c[k] = clamp(state.blend_constant[k], k == 3);
  }
  Float4 out;
  for (uint32_t k = 0; k < 4; ++k) {
    const bool alpha = k == 3;
    const uint32_t sf = blend >> (alpha ? 16 : 0) & 31, op = blend >> (alpha ? 21 : 5) & 7,
                   df = blend >> (alpha ? 24 : 8) & 31;
    // Minimum and maximum ignore the factors and use the raw operands.
    if (op == 2) {
      out[k] = std::fmin(s[k], dest[k]);
      continue;
    }
    if (op == 3) {
      out[k] = std::fmax(s[k], dest[k]);
      continue;
    }
    // A zero factor skips the multiplication, because infinity or NaN times 0 would give NaN. Each
    // product is clamped before the sum; the sum itself is left to PackColour.
    const float a = sf ? clamp(s[k] * Factor(sf, alpha, s, dest, c, k), alpha) : 0.0f;
    const float b = df ? clamp(dest[k] * Factor(df, alpha, s, dest, c, k), alpha) : 0.0f;
    out[k] = op == 1 ? a - b : op == 4 ? b - a : a + b;
  }
  return out;
}

DepthStencilResult TestDepthStencil(const EdramState& state, uint32_t old, float z, bool front) {
  const uint32_t flags = state.flags;
  // With this flag clear the sample passes and its word stays as it was.
  if (!(flags & 0x800000)) return {old, true};
  const uint32_t* stencil = state.stencil[front ? 0 : 1].data();
  z = std::clamp(z + state.poly_offset[front ? 0 : 1], 0.0f, 1.0f);
  // The product is taken in double so that it is exact and rounds only once: 0.5 gives 8388607.5,
  // which goes to the even 8388608.
  uint32_t depth = uint32_t(std::nearbyint(double(z) * 16777215.0));
  if (flags & 0x8000) {
    // 20e4, rounded to nearest even: 4 exponent bits (bias 15) over 20 mantissa bits.
    const uint32_t bits = std::bit_cast<uint32_t>(z);
    // Below 2^-14 the mantissa, with its implicit one, is shifted into a denormal; the cap of 24
    // yields 0 and keeps the shift count valid. Other values only have the exponent rebiased.
    uint32_t biased = bits < 0x38800000u
                          ? ((bits & 0x7FFFFF) | 0x800000) >> std::min(113u - (bits >> 23), 24u)
                          : bits - 0x38000000u;
    // Three low bits are dropped next. Adding 3 plus the lowest kept bit carries on an exact half
    // only when that bit is odd. 1.0 ends as 0xF00000.
    biased += 3 + (biased >> 3 & 1);
    depth = biased >> 3 & 0xFFFFFF;
  }
  // The word holds depth in the upper 24 bits and stencil in the low 8.
  const uint32_t stored = old >> 8;
  const bool depth_pass = ((flags & 0x1000000) && depth < stored) ||
                          ((flags & 0x2000000) && depth == stored) ||
                          ((flags & 0x4000000) && depth > stored);
  bool stencil_pass = true;
  uint32_t word = old;
  if (flags & 0x10000000) {
    const uint32_t ref = stencil[0] & 255, read = stencil[0] >> 8 & 255,
                   write = stencil[0] >> 16 & 255;
    const uint32_t refm = ref & read, v = old & read, ops = stencil[1];
    stencil_pass = ((ops & 1) && refm < v) || ((ops & 2) && refm == v) || ((ops & 4) && refm > v);
    // Selects a three-bit operation: bits 3-5 when stencil fails, 6-8 when both tests pass, 9-11
    // when only depth fails. The stencil can therefore change on a sample that is rejected.
    const uint32_t op = ops >> (stencil_pass ? (depth_pass ? 6 : 9) : 3) & 7;
    const uint32_t s = old & 255;
    uint32_t r = old;
    switch (op) {
      case 1:
        r = 0;
        break;
      case 2:
        r = ref;
        break;
      case 3:
        // Saturating forms: the limit is applied before the step, so 255 stays 255 here and 0
        // stays 0 below. Cases 6 and 7 wrap instead.
        r = std::min(254u, s) + 1;
        break;
      case 4:
        r = std::max(1u, s) - 1;
        break;
      case 5:
        r = ~old;
        break;
      case 6:
        r = old + 1;
        break;
      case 7:
        r = old - 1;
        break;
      default:
        break;
    }
    // The write mask covers at most the low byte, so carries or inverted bits that r has above it
    // never reach the depth.
    word = (old & ~write) | (r & write);
  }
  const bool pass = depth_pass && stencil_pass;
  // Depth is replaced only when both tests pass and depth writes are enabled; the stencil result
  // in the low byte is kept.
  if (pass && (flags & 0x8000000)) word = (word & 0xFF) | depth << 8;
  return {word, pass};
}

void ModelPixel(std::vector<uint32_t>& edram, const EdramState& state, uint32_t x, uint32_t y,
                float z, bool front, const std::array<Float4, 4>& colours, uint32_t targets,
                uint32_t coverage) {
  const uint32_t samples = state.samples_log2() == 2 ? 4 : state.samples_log2() == 1 ? 2 : 1;
  const uint32_t depth_address = EdramDepthAddress(state, x, y);
  uint32_t covered = 0;
  for (uint32_t s = 0; s < samples; ++s) {
    if (!(coverage >> s & 1)) continue;
    // A reference, so the test result is stored in the buffer at once, including stencil changes
    // of failing samples.
    uint32_t& word = edram[(depth_address + EdramSampleOffset(s, false)) % kEdramWords];
    const DepthStencilResult r = TestDepthStencil(state, word, z, front);
    word = r.word;
    if (r.pass) covered |= 1u << s;
  }
  for (uint32_t n = 0; n < 4; ++n) {
    if (!(targets >> n & 1)) continue;
    const uint32_t keep0 = state.keep[n][0], keep1 = state.keep[n][1];
    // Set keep bits preserve the old contents, so a fully kept target needs no work.
    if (keep0 == 0xFFFFFFFF && keep1 == 0xFFFFFFFF) continue;
    const uint32_t format = state.rt_format[n];
    const bool wide = format & 0x10;
    const uint32_t base = EdramColourAddress(state, n, x, y);
    for (uint32_t s = 0; s < samples; ++s) {
      if (!(covered >> s & 1)) continue;
      const uint32_t a = (base + EdramSampleOffset(s, wide)) % kEdramWords;
      uint32_t& w0 = edram[a];
      uint32_t& w1 = edram[(a + 1) % kEdramWords];
      // Blending needs the old second word, so it is read before either word is written.
      const uint32_t old1 = wide ? w1 : 0;
      Float4 colour = colours[n];
      // This value means source x 1 + destination x 0 for colour and alpha, so the destination
      // isn't unpacked and the colour goes straight to packing.
      if (state.rt_blend[n] != 0x00010001) {
        colour = BlendColour(state, n, colour, UnpackColour(w0, old1, format));
      }
      const auto [p0, p1] = PackColour(colour, format);
      w0 = (w0 & keep0) | (p0 & ~keep0);
      if (wide) w1 = (w1 & keep1) | (p1 & ~keep1);
    }
  }
}

}  // namespace shader_test
