// The scaling into the window on the software driver: the set-up and sizes log lines, when
// Apply leaves the rectangle to the caller, the intermediates, what each pass does to a flat
// image and to a step edge, and FSR 1's EASU and RCAS against AMD's published formulas run
// here, read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dudovu_z_orovorad/src/blit.h"
#include "dudovu_z_orovorad/src/scaling.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer_present/present_test_util.h"

namespace dzo = dudovu_z_orovorad;
using Scaling = dzo::Scaling;

namespace present_test {
namespace {

class ScalingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(renderer_test::CreateTestDevice(device_));
    ASSERT_TRUE(blitter_.Initialize(device_.render_device.get()));
  }
  // A source image of RGBA floats (the gamma pass's output format).
  std::shared_ptr<gfx::Texture> Source(uint32_t w, uint32_t h, const std::vector<float>& rgba) {
    std::vector<uint16_t> halves(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) halves[i] = ToHalf(rgba[i]);
    return MakeTexture(device_, gfx::TEX_FORMAT_RGBA16_FLOAT, w, h, halves.data(), 8);
  }
  static uint16_t ToHalf(float f) {
    // Values 0..1 only: exact enough for the fixtures.
    if (f <= 0) return 0;
    int e;
    const float m = std::frexp(f, &e);  // f = m * 2^e, m in [0.5, 1)
    const int exponent = e - 1 + 15;
    const uint32_t mantissa = static_cast<uint32_t>(std::lround((m * 2 - 1) * 1024));
    if (mantissa == 1024) return static_cast<uint16_t>((exponent + 1) << 10);
    return static_cast<uint16_t>((exponent << 10) | mantissa);
  }
  std::shared_ptr<gfx::Texture> Target(uint32_t w, uint32_t h,
                                       gfx::TextureFormat format = gfx::TEX_FORMAT_RGBA8_UNORM) {
    auto t = MakeTexture(device_, format, w, h, nullptr, 4);
    const float black[4] = {0, 0, 0, 1};
    device_.context->ClearRenderTarget(Rtv(t.get()), black,
                                       gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    return t;
  }
  bool Apply(Scaling& scaling, gfx::Texture* source, uint32_t w, uint32_t h, gfx::Texture* target,
             const int32_t* rect) {
    return scaling.Apply(device_.context.get(), blitter_, Srv(source), w, h, Rtv(target), rect);
  }
  // The image drawn by the filter into a target of the rectangle's size, or empty when Apply
  // answered false.
  std::vector<float> Scaled(Scaling::Filter filter, float sharpness, uint32_t w, uint32_t h,
                            const std::vector<float>& rgba, uint32_t tw, uint32_t th) {
    Scaling scaling;
    scaling.Initialize(device_.render_device.get(), filter, sharpness);
    auto source = Source(w, h, rgba);
    auto target = Target(tw, th);
    const int32_t rect[4] = {0, 0, static_cast<int32_t>(tw), static_cast<int32_t>(th)};
    if (!Apply(scaling, source.get(), w, h, target.get(), rect)) return {};
    return ReadPixels(device_, target.get());
  }
  // The plain bilinear copy the present step draws without a filter.
  std::vector<float> Bilinear(uint32_t w, uint32_t h, const std::vector<float>& rgba, uint32_t tw,
                              uint32_t th) {
    auto source = Source(w, h, rgba);
    auto target = Target(tw, th);
    const int32_t src[4] = {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    const int32_t dst[4] = {0, 0, static_cast<int32_t>(tw), static_cast<int32_t>(th)};
    blitter_.Blit(device_.context.get(), Srv(source.get()), dzo::Blitter::kScaled, src,
                  Rtv(target.get()), dst, dzo::BlitOptions{});
    return ReadPixels(device_, target.get());
  }

  dzo::Device device_;
  dzo::Blitter blitter_;
};

std::vector<float> Flat(uint32_t w, uint32_t h) {
  std::vector<float> rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 0.3f;
    rgba[i + 1] = 0.6f;
    rgba[i + 2] = 0.9f;
    rgba[i + 3] = 1.0f;
  }
  return rgba;
}

// Grey 0.2 left of column `at`, 0.8 from it on.
std::vector<float> Step(uint32_t w, uint32_t h, uint32_t at) {
  std::vector<float> rgba(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float v = x < at ? 0.2f : 0.8f;
      float* p = &rgba[(size_t(y) * w + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 1.0f;
    }
  }
  return rgba;
}

std::vector<float> MiddleRow(const std::vector<float>& rgba, uint32_t w, uint32_t h) {
  std::vector<float> row(w);
  for (uint32_t x = 0; x < w; ++x) row[x] = rgba[(size_t(h / 2) * w + x) * 4 + 1];
  return row;
}

// The difference between the two pixels on either side of where the row crosses 0.5.
float EdgeContrast(const std::vector<float>& row) {
  for (size_t x = 0; x + 1 < row.size(); ++x) {
    if (row[x] < 0.5f && row[x + 1] >= 0.5f) return row[x + 1] - row[x];
  }
  return 0;
}

// AMD's FSR 1 EASU and RCAS (32-bit float paths) as the published header writes them, with its
// low-precision approximations bit for bit, on an image of RGBA floats clamped at its edges.
namespace fsr1 {

using Color = std::array<float, 3>;

float AsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
uint32_t AsUint(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float PrxLoRcp(float a) { return AsFloat(0x7ef07ebbu - AsUint(a)); }
float PrxMedRcp(float a) {
  const float b = AsFloat(0x7ef19fffu - AsUint(a));
  return b * (-b * a + 2.0f);
}
float PrxLoRsq(float a) { return AsFloat(0x5f347d74u - (AsUint(a) >> 1)); }
float Sat(float a) { return std::clamp(a, 0.0f, 1.0f); }

struct Image {
  uint32_t w, h;
  const std::vector<float>& rgba;
  Color At(int x, int y) const {
    x = std::clamp(x, 0, int(w) - 1);
    y = std::clamp(y, 0, int(h) - 1);
    const float* p = &rgba[(size_t(y) * w + x) * 4];
    return {p[0], p[1], p[2]};
  }
};

float Luma(const Color& c) { return c[2] * 0.5f + (c[0] * 0.5f + c[1]); }

// FsrEasuSetF: one of the four bilinear corners' contribution to direction and length.
void EasuSet(float& dir_x, float& dir_y, float& len, float w, float la, float lb, float lc,
             float ld, float le) {
  float len_x = PrxLoRcp(std::max(std::fabs(ld - lc), std::fabs(lc - lb)));
  const float dx = ld - lb;
  dir_x += dx * w;
  len_x = Sat(std::fabs(dx) * len_x);
  len += len_x * len_x * w;
  float len_y = PrxLoRcp(std::max(std::fabs(le - lc), std::fabs(lc - la)));
  const float dy = le - la;
  dir_y += dy * w;
  len_y = Sat(std::fabs(dy) * len_y);
  len += len_y * len_y * w;
}

// FsrEasuF at output pixel (x, y), the image (its whole texture) scaled to out_w x out_h.
Color Easu(const Image& image, uint32_t x, uint32_t y, uint32_t out_w, uint32_t out_h) {
  const float scale_x = float(image.w) * (1.0f / float(out_w));
  const float scale_y = float(image.h) * (1.0f / float(out_h));
  float px = float(x) * scale_x + (0.5f * float(image.w) * (1.0f / float(out_w)) - 0.5f);
  float py = float(y) * scale_y + (0.5f * float(image.h) * (1.0f / float(out_h)) - 0.5f);
  const int fx = int(std::floor(px)), fy = int(std::floor(py));
  px -= float(fx);
  py -= float(fy);
  // The twelve taps around f, at their offsets from it.
  const int offsets[12][2] = {{0, -1}, {1, -1}, {-1, 1}, {0, 1}, {0, 0}, {-1, 0},
                              {1, 1},  {2, 1},  {2, 0},  {1, 0}, {1, 2}, {0, 2}};
  enum { b, c, i, j, f, e, k, l, hh, g, o, n };
  Color tap[12];
  float lu[12];
  for (int t = 0; t < 12; ++t) {
    tap[t] = image.At(fx + offsets[t][0], fy + offsets[t][1]);
    lu[t] = Luma(tap[t]);
  }
  float dir_x = 0, dir_y = 0, len = 0;
  EasuSet(dir_x, dir_y, len, (1 - px) * (1 - py), lu[b], lu[e], lu[f], lu[g], lu[j]);
  EasuSet(dir_x, dir_y, len, px * (1 - py), lu[c], lu[f], lu[g], lu[hh], lu[k]);
  EasuSet(dir_x, dir_y, len, (1 - px) * py, lu[f], lu[i], lu[j], lu[k], lu[n]);
  EasuSet(dir_x, dir_y, len, px * py, lu[g], lu[j], lu[k], lu[l], lu[o]);
  float dir_r = dir_x * dir_x + dir_y * dir_y;
  const bool zero = dir_r < 1.0f / 32768.0f;
  dir_r = zero ? 1.0f : PrxLoRsq(dir_r);
  if (zero) dir_x = 1.0f;
  dir_x *= dir_r;
  dir_y *= dir_r;
  len = len * 0.5f;
  len *= len;
  const float stretch =
      (dir_x * dir_x + dir_y * dir_y) * PrxLoRcp(std::max(std::fabs(dir_x), std::fabs(dir_y)));
  const float len2_x = 1.0f + (stretch - 1.0f) * len, len2_y = 1.0f - 0.5f * len;
  const float lob = 0.5f + float((1.0 / 4.0 - 0.04) - 0.5) * len;
  const float clp = PrxLoRcp(lob);
  Color sum{0, 0, 0}, lo, hi;
  float total = 0;
  for (int ch = 0; ch < 3; ++ch) {
    lo[ch] = std::min({tap[f][ch], tap[g][ch], tap[j][ch], tap[k][ch]});
    hi[ch] = std::max({tap[f][ch], tap[g][ch], tap[j][ch], tap[k][ch]});
  }
  for (int t = 0; t < 12; ++t) {
    const float ox = float(offsets[t][0]) - px, oy = float(offsets[t][1]) - py;
    const float vx = (ox * dir_x + oy * dir_y) * len2_x;
    const float vy = (ox * -dir_y + oy * dir_x) * len2_y;
    const float d2 = std::min(vx * vx + vy * vy, clp);
    float wb = 2.0f / 5.0f * d2 - 1.0f, wa = lob * d2 - 1.0f;
    wb *= wb;
    wa *= wa;
    wb = 25.0f / 16.0f * wb - (25.0f / 16.0f - 1.0f);
    const float w = wb * wa;
    for (int ch = 0; ch < 3; ++ch) sum[ch] += tap[t][ch] * w;
    total += w;
  }
  Color out;
  for (int ch = 0; ch < 3; ++ch) out[ch] = std::min(hi[ch], std::max(lo[ch], sum[ch] / total));
  return out;
}

// FsrRcasF at pixel (x, y) with the sharpness in stops.
Color Rcas(const Image& image, int x, int y, float stops) {
  const Color b = image.At(x, y - 1), d = image.At(x - 1, y), e = image.At(x, y);
  const Color f = image.At(x + 1, y), h = image.At(x, y + 1);
  float lobe = -1e30f;
  for (int ch = 0; ch < 3; ++ch) {
    const float mn4 = std::min({b[ch], d[ch], f[ch], h[ch]});
    const float mx4 = std::max({b[ch], d[ch], f[ch], h[ch]});
    const float hit_min = std::min(mn4, e[ch]) * (1.0f / (4.0f * mx4));
    const float hit_max = (1.0f - std::max(mx4, e[ch])) * (1.0f / (4.0f * mn4 - 4.0f));
    lobe = std::max(lobe, std::max(-hit_min, hit_max));
  }
  lobe = std::max(-(0.25f - 1.0f / 16.0f), std::min(lobe, 0.0f)) * std::exp2(-stops);
  const float rcp = PrxMedRcp(4.0f * lobe + 1.0f);
  Color out;
  for (int ch = 0; ch < 3; ++ch) {
    out[ch] = (lobe * b[ch] + lobe * d[ch] + lobe * h[ch] + lobe * f[ch] + e[ch]) * rcp;
  }
  return out;
}

}  // namespace fsr1

// A small picture with detail in every channel: a soft diagonal edge, a bright dot and a ramp,
// all between 0.1 and 0.9 so that no channel is ever black (RCAS divides by the neighbours).
std::vector<float> Detail(uint32_t w, uint32_t h) {
  std::vector<float> rgba(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      float* p = &rgba[(size_t(y) * w + x) * 4];
      const bool above = x * 2 < y * 3 + 2;
      const bool dot = x == 5 && y == 2;
      // Multiples of 1/64: exact in half floats.
      p[0] = dot ? 0.875f : above ? 0.75f : 0.125f + x / 64.0f;
      p[1] = dot ? 0.875f : above ? 0.5f : 0.25f;
      p[2] = above ? 0.25f + y / 64.0f : 0.625f;
      p[3] = 1.0f;
    }
  }
  return rgba;
}

// EASU (FSR 1 without RCAS, one step) and RCAS alone (FSR 1 at the same size) give what the
// published formulas give here, pixel for pixel.
TEST_F(ScalingTest, Fsr1PassesFollowThePublishedFormulas) {
  const uint32_t w = 10, h = 8;
  const std::vector<float> picture = Detail(w, h);
  const fsr1::Image image{w, h, picture};
  auto run = [&](float sharpness, uint32_t tw, uint32_t th) {
    Scaling scaling;
    EXPECT_TRUE(scaling.Initialize(device_.render_device.get(), Scaling::kFsr1, sharpness));
    auto source = Source(w, h, picture);
    auto target = Target(tw, th, gfx::TEX_FORMAT_RGBA16_FLOAT);
    const int32_t rect[4] = {0, 0, int32_t(tw), int32_t(th)};
    EXPECT_TRUE(Apply(scaling, source.get(), w, h, target.get(), rect));
    return ReadPixels(device_, target.get());
  };
  struct Case {
    float sharpness;  // 0: EASU alone; 1 and 0.5: RCAS alone at 0 and 1 stops
    uint32_t tw, th;
  };
  for (const Case& c : {Case{0, 15, 12}, Case{0, 17, 11}, Case{1, w, h}, Case{0.5f, w, h}}) {
    const std::vector<float> out = run(c.sharpness, c.tw, c.th);
    ASSERT_EQ(out.size(), size_t(c.tw) * c.th * 4);
    float largest = 0;
    for (uint32_t y = 0; y < c.th; ++y) {
      for (uint32_t x = 0; x < c.tw; ++x) {
        const fsr1::Color want = c.sharpness == 0
                                     ? fsr1::Easu(image, x, y, c.tw, c.th)
                                     : fsr1::Rcas(image, int(x), int(y), 2 * (1 - c.sharpness));
        const float* got = &out[(size_t(y) * c.tw + x) * 4];
        for (int ch = 0; ch < 3; ++ch) {
          EXPECT_NEAR(got[ch], want[ch], 2e-3)
              << "sharpness " << c.sharpness << " at " << x << "," << y << " channel " << ch;
          largest = std::max(largest, std::fabs(got[ch] - want[ch]));
        }
        EXPECT_EQ(got[3], 1.0f);
      }
    }
    // The pass did something that differs from a plain copy of the picture.
    if (c.sharpness != 0) {
      float moved = 0;
      for (size_t i = 0; i < out.size(); ++i)
        moved = std::max(moved, std::fabs(out[i] - picture[i]));
      EXPECT_GT(moved, 0.02f) << c.sharpness;
    }
  }
}

struct FilterCase {
  Scaling::Filter filter;
  float sharpness;
  const char* name;
};
const FilterCase kFilters[] = {
    {Scaling::kFsr1, -1, "FSR 1 with RCAS"},
    {Scaling::kFsr1, 0, "FSR 1 without RCAS"},
    {Scaling::kNis, -1, "NIS"},
    {Scaling::kNis, 1, "NIS at 1"},
    {Scaling::kBilinear, 0.5f, "CAS 0.5"},
    {Scaling::kBilinear, 1, "CAS 1"},
};

TEST_F(ScalingTest, SetUpLogLineOfEachFilter) {
  struct Case {
    Scaling::Filter filter;
    float sharpness;
    const char* line;
  } cases[] = {
      {Scaling::kFsr1, -1, "scaling to the window: AMD FSR 1, RCAS at 0.20 stops"},
      {Scaling::kFsr1, 0, "scaling to the window: AMD FSR 1, without RCAS"},
      {Scaling::kFsr1, 2, "scaling to the window: AMD FSR 1, RCAS at 0.00 stops"},
      {Scaling::kNis, -1, "scaling to the window: NVIDIA Image Scaling, sharpness 0.50"},
      {Scaling::kNis, 2, "scaling to the window: NVIDIA Image Scaling, sharpness 1.00"},
      {Scaling::kBilinear, -1, "scaling to the window: bilinear, not sharpened"},
      {Scaling::kBilinear, 0.5f, "scaling to the window: bilinear, AMD CAS at 0.50"},
  };
  for (const Case& c : cases) {
    renderer_test::CapturedLog log;
    Scaling scaling;
    EXPECT_TRUE(scaling.Initialize(device_.render_device.get(), c.filter, c.sharpness));
    EXPECT_TRUE(log.Has(std::string("[dudovu_z_orovorad] ") + c.line)) << log.Text();
    EXPECT_EQ(scaling.on(), c.filter != Scaling::kBilinear || c.sharpness > 0);
  }
}

// What Apply does for each filter and size, and the sizes line it writes (once per change).
TEST_F(ScalingTest, ApplyDescribesItsPassesOrLeavesTheRectangleToTheCaller) {
  struct Case {
    Scaling::Filter filter;
    float sharpness;
    uint32_t w, h, tw, th;
    const char* description;  // null: Apply answers false
  } cases[] = {
      {Scaling::kFsr1, -1, 32, 18, 96, 54, "AMD FSR 1: 2 EASU passes, RCAS"},
      {Scaling::kFsr1, -1, 32, 18, 64, 36, "AMD FSR 1: 1 EASU pass, RCAS"},
      {Scaling::kFsr1, -1, 32, 18, 32, 18, "AMD FSR 1: 0 EASU passes, RCAS"},
      {Scaling::kFsr1, 0, 32, 18, 96, 54, "AMD FSR 1: 2 EASU passes"},
      {Scaling::kFsr1, 0, 32, 18, 32, 18, nullptr},
      {Scaling::kFsr1, -1, 32, 18, 31, 36, nullptr},
      {Scaling::kNis, -1, 32, 18, 96, 54, "NVIDIA Image Scaling: 2 NVScaler passes"},
      {Scaling::kNis, -1, 32, 18, 64, 36, "NVIDIA Image Scaling: 1 NVScaler pass"},
      {Scaling::kNis, -1, 32, 18, 32, 18, "NVIDIA Image Scaling: NVSharpen"},
      {Scaling::kNis, 0, 32, 18, 32, 18, nullptr},
      {Scaling::kNis, -1, 32, 18, 16, 9, nullptr},
      {Scaling::kBilinear, 0.5f, 32, 18, 32, 18, "bilinear: CAS"},
      {Scaling::kBilinear, 0.5f, 32, 18, 64, 36, "bilinear: CAS, scaling"},
      {Scaling::kBilinear, 0.5f, 32, 18, 65, 37, "bilinear: bilinear, then CAS"},
      {Scaling::kBilinear, 0.5f, 32, 18, 16, 9, "bilinear: CAS, scaling"},
      {Scaling::kBilinear, -1, 32, 18, 64, 36, nullptr},
  };
  const std::vector<float> image = Flat(32, 18);
  auto source = Source(32, 18, image);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Scaling::FilterName(c.filter)) + " " + std::to_string(c.tw) + "x" +
                 std::to_string(c.th));
    Scaling scaling;
    scaling.Initialize(device_.render_device.get(), c.filter, c.sharpness);
    auto target = Target(c.tw + 8, c.th + 4);
    const int32_t rect[4] = {4, 2, static_cast<int32_t>(c.tw), static_cast<int32_t>(c.th)};
    renderer_test::CapturedLog log;
    EXPECT_EQ(Apply(scaling, source.get(), c.w, c.h, target.get(), rect), c.description != nullptr);
    if (!c.description) {
      EXPECT_EQ(scaling.TakeApplications(), 0u);
      continue;
    }
    const std::string line = "[dudovu_z_orovorad] scaling: 32x18 into " + std::to_string(c.tw) +
                             "x" + std::to_string(c.th) + " with " + c.description;
    EXPECT_EQ(log.Count(line), 1u) << log.Text();
    // The same sizes again, and at another place: drawn, not logged again.
    const int32_t moved[4] = {0, 0, rect[2], rect[3]};
    EXPECT_TRUE(Apply(scaling, source.get(), c.w, c.h, target.get(), moved));
    EXPECT_EQ(log.Count("[dudovu_z_orovorad] scaling: "), 1u);
    EXPECT_EQ(scaling.TakeApplications(), 2u);
    EXPECT_EQ(scaling.TakeApplications(), 0u);
  }
}

TEST_F(ScalingTest, NothingToDrawOrNoIntermediateLeavesTheRectangleToTheCaller) {
  auto source = Source(32, 18, Flat(32, 18));
  auto target = Target(64, 36);
  const int32_t rect[4] = {0, 0, 64, 36};
  const int32_t empty[4] = {0, 0, 0, 36};
  Scaling scaling;
  ASSERT_TRUE(scaling.Initialize(device_.render_device.get(), Scaling::kFsr1, -1));
  EXPECT_FALSE(Apply(scaling, source.get(), 0, 18, target.get(), rect));
  EXPECT_FALSE(Apply(scaling, source.get(), 32, 18, target.get(), empty));
  EXPECT_FALSE(
      scaling.Apply(device_.context.get(), blitter_, nullptr, 32, 18, Rtv(target.get()), rect));
  EXPECT_FALSE(
      scaling.Apply(device_.context.get(), blitter_, Srv(source.get()), 32, 18, nullptr, rect));
  // An intermediate larger than the device allows cannot be made.
  const uint32_t too_wide = device_.render_device->GetAdapterInfo().max_texture_2d_dimension + 2;
  const int32_t huge[4] = {0, 0, static_cast<int32_t>(too_wide), 36};
  for (auto [filter, sharpness] :
       {std::pair{Scaling::kFsr1, -1.0f}, std::pair{Scaling::kNis, -1.0f},
        std::pair{Scaling::kBilinear, 0.5f}}) {
    Scaling s;
    ASSERT_TRUE(s.Initialize(device_.render_device.get(), filter, sharpness));
    EXPECT_FALSE(Apply(s, source.get(), 32, 18, target.get(), huge)) << filter;
  }
}

// A pass that has no pipeline for the target's format draws nothing: Apply answers false, so
// the caller's plain copy fills the rectangle instead of leaving it black.
TEST_F(ScalingTest, APassWithoutAPipelineLeavesTheRectangleToTheCaller) {
  device_.render_device->SetFormatUnsupportedForTesting(gfx::TEX_FORMAT_RGBA8_UNORM);
  auto source = Source(32, 18, Flat(32, 18));
  auto target = Target(64, 36);
  const int32_t rect[4] = {0, 0, 64, 36};
  renderer_test::CapturedLog log;
  for (auto [filter, sharpness] :
       {std::pair{Scaling::kFsr1, -1.0f}, std::pair{Scaling::kBilinear, 0.5f}}) {
    Scaling scaling;
    ASSERT_TRUE(scaling.Initialize(device_.render_device.get(), filter, sharpness));
    EXPECT_FALSE(Apply(scaling, source.get(), 32, 18, target.get(), rect)) << filter;
    EXPECT_FALSE(Apply(scaling, source.get(), 32, 18, target.get(), rect)) << filter;
    EXPECT_EQ(scaling.TakeApplications(), 0u);
  }
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] DudovuZOrovorad FSR 1 RCAS: no pipeline"), 1u)
      << log.Text();
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] DudovuZOrovorad CAS: no pipeline"), 1u);
}

// Step j of a chain writes slot j mod 3, and a new size replaces a slot's texture.
TEST_F(ScalingTest, IntermediatesPerSlotAreReplacedWhenTheSizeChanges) {
  auto source = Source(16, 9, Flat(16, 9));
  Scaling nis;
  ASSERT_TRUE(nis.Initialize(device_.render_device.get(), Scaling::kNis, -1));
  auto target = Target(96, 54);
  const int32_t rect[4] = {0, 0, 96, 54};
  ASSERT_TRUE(Apply(nis, source.get(), 16, 9, target.get(), rect));
  const auto steps = Scaling::PlanSteps({16, 9}, {96, 54});
  ASSERT_EQ(steps.size(), 3u);
  for (uint32_t j = 0; j < 3; ++j) {
    ASSERT_NE(nis.intermediate(j), nullptr);
    EXPECT_EQ(nis.intermediate(j)->GetDesc().width, steps[j].width) << j;
    EXPECT_EQ(nis.intermediate(j)->GetDesc().height, steps[j].height) << j;
    EXPECT_EQ(nis.intermediate(j)->GetDesc().format, gfx::TEX_FORMAT_RGBA16_FLOAT);
  }
  EXPECT_EQ(nis.last_nis_groups().width, 3u);   // 96 / 32
  EXPECT_EQ(nis.last_nis_groups().height, 3u);  // 54 / 24, rounded up
  gfx::Texture* kept = nis.intermediate(1);
  const int32_t smaller[4] = {0, 0, 32, 18};
  ASSERT_TRUE(Apply(nis, source.get(), 16, 9, target.get(), smaller));
  EXPECT_EQ(nis.intermediate(0)->GetDesc().width, 32u);
  EXPECT_EQ(nis.intermediate(1), kept);
}

// The injected vendor picks the thread group of both compute shaders.
TEST_F(ScalingTest, NisThreadGroupFollowsTheAdapter) {
  EXPECT_EQ(device_.render_device->GetAdapterInfo().vendor_id, 0x10005u);
  auto source = Source(32, 18, Flat(32, 18));
  for (auto [vendor, group] :
       {std::pair{0u, 128u}, std::pair{0x1002u, 256u}, std::pair{0x8086u, 256u}}) {
    Scaling scaling;
    scaling.OverrideVendorForTesting(vendor);
    ASSERT_TRUE(scaling.Initialize(device_.render_device.get(), Scaling::kNis, 1));
    EXPECT_EQ(scaling.nis_thread_group_size(), group);
    auto target = Target(64, 36);
    const int32_t rect[4] = {0, 0, 64, 36};
    ASSERT_TRUE(Apply(scaling, source.get(), 32, 18, target.get(), rect));
    const std::vector<float> out = ReadPixels(device_, target.get());
    for (size_t i = 0; i < out.size(); i += 4) ASSERT_NEAR(out[i + 1], 0.6f, 1.5f / 255) << i;
  }
}

// A flat image stays flat through every pass and size, its edges included.
TEST_F(ScalingTest, FlatImageStaysFlatThroughEveryPassAndSize) {
  struct Size {
    uint32_t w, h;
  } sizes[] = {{32, 18}, {64, 36}, {96, 54}, {41, 23}, {24, 14}};
  const std::vector<float> image = Flat(32, 18);
  for (const FilterCase& f : kFilters) {
    for (const Size& s : sizes) {
      const std::vector<float> out = Scaled(f.filter, f.sharpness, 32, 18, image, s.w, s.h);
      if (out.empty()) continue;  // a case the filter leaves to the plain copy
      for (size_t i = 0; i < out.size(); i += 4) {
        ASSERT_NEAR(out[i], 0.3f, 1.01f / 255) << f.name << " " << s.w << "x" << s.h << " " << i;
        ASSERT_NEAR(out[i + 1], 0.6f, 1.01f / 255) << f.name << " " << s.w << "x" << s.h;
        ASSERT_NEAR(out[i + 2], 0.9f, 1.01f / 255) << f.name << " " << s.w << "x" << s.h;
      }
    }
  }
}

// Across a step edge the row crosses the middle once, stays within a bounded overshoot, and
// sharpening makes the edge steeper than the plain bilinear copy, more so when sharper.
TEST_F(ScalingTest, StepEdgeStaysMonotonicAndSharpeningRaisesItsContrast) {
  const std::vector<float> image = Step(32, 8, 16);
  struct Size {
    uint32_t w, h;
  } sizes[] = {{32, 8}, {64, 16}};
  struct Pair {
    Scaling::Filter filter;
    float low, high;
  } pairs[] = {
      {Scaling::kFsr1, 0.4f, 1.0f}, {Scaling::kNis, 0.25f, 1.0f}, {Scaling::kBilinear, 0.2f, 1.0f}};
  for (const Size& s : sizes) {
    const float plain = EdgeContrast(MiddleRow(Bilinear(32, 8, image, s.w, s.h), s.w, s.h));
    for (const Pair& p : pairs) {
      float contrast[2];
      for (int k = 0; k < 2; ++k) {
        const float sharpness = k == 0 ? p.low : p.high;
        const std::vector<float> out = Scaled(p.filter, sharpness, 32, 8, image, s.w, s.h);
        ASSERT_FALSE(out.empty()) << p.filter << " " << s.w;
        const std::vector<float> row = MiddleRow(out, s.w, s.h);
        int crossings = 0;
        for (size_t x = 0; x + 1 < row.size(); ++x) {
          crossings += (row[x] < 0.5f) != (row[x + 1] < 0.5f);
        }
        EXPECT_EQ(crossings, 1) << p.filter << " " << sharpness << " " << s.w;
        EXPECT_GE(*std::min_element(row.begin(), row.end()), 0.2f - 0.2f);
        EXPECT_LE(*std::max_element(row.begin(), row.end()), 0.8f + 0.2f);
        // Away from the edge the plateaus are untouched.
        EXPECT_NEAR(row.front(), 0.2f, 1.01f / 255) << p.filter << " " << sharpness;
        EXPECT_NEAR(row.back(), 0.8f, 1.01f / 255) << p.filter << " " << sharpness;
        contrast[k] = EdgeContrast(row);
      }
      EXPECT_GT(contrast[0], plain + 0.5f / 255) << p.filter << " at " << s.w;
      EXPECT_GT(contrast[1], contrast[0]) << p.filter << " at " << s.w;
    }
  }
  // Upscaling without sharpening never overshoots the two sides.
  const std::vector<float> easu = Scaled(Scaling::kFsr1, 0, 32, 8, image, 64, 16);
  const std::vector<float> row = MiddleRow(easu, 64, 16);
  for (size_t x = 0; x + 1 < row.size(); ++x) {
    EXPECT_GE(row[x + 1], row[x] - 0.5f / 255) << x;
    EXPECT_GE(row[x], 0.2f - 1.01f / 255);
    EXPECT_LE(row[x], 0.8f + 1.01f / 255);
  }
}

}  // namespace
}  // namespace present_test
