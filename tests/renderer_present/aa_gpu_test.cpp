// The antialiasing passes on the software driver: FXAA against a rendition of its steps
// computed here; SMAA's lookup textures on the device against the published arrays, and its
// edge, weight and blending passes against the reference shader's formulas run here; the three
// passes on flat areas and a hard diagonal edge; the working textures and the final pass per
// format.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

// SMAA's published area and search textures.
#include <AreaTex.h>
#include <SearchTex.h>

#include "dudovu_z_orovorad/src/aa.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer_present/present_test_util.h"

namespace dzo = dudovu_z_orovorad;
using Antialiasing = dzo::Antialiasing;

namespace present_test {
namespace {

struct Rgba {
  float r, g, b, a;
};

// The image as the GPU's linear sampler sees it (clamped at the edges).
class CpuImage {
 public:
  // The texels are copied, so the image stays as it was even after the caller's vector changes.
  // They must hold w * h * 4 bytes in RGBA order with no row padding, which is not checked.
  CpuImage(uint32_t w, uint32_t h, const std::vector<uint8_t>& texels)
      : w_(w), h_(h), texels_(texels) {}
  Rgba Texel(int x, int y) const {
    // Clamping comes before the index, because callers ask for columns and rows such as -2 or w,
    // which would otherwise index outside the vector.
    x = std::clamp(x, 0, int(w_) - 1);
    y = std::clamp(y, 0, int(h_) - 1);
    const uint8_t* t = &texels_[(size_t(y) * w_ + x) * 4];
    return {t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f};
  }
  Rgba Sample(float u, float v) const {
    // Texel centres lie at half-integers, hence the shift. With w = 32, u = 16.5 / 32 gives x = 16
    // and returns texel 16 alone, while u = 16 / 32 gives 15.5 and averages texels 15 and 16.
    const float x = u * w_ - 0.5f, y = v * h_ - 0.5f;
    // floor, not a plain cast: u = 0 gives x = -0.5, which must become texel -1 with a fraction of
    // 0.5. A cast would give texel 0 with a fraction of -0.5 and extrapolate.
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    auto mix = [](Rgba a, Rgba b, float t) {
      return Rgba{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
                  a.a + (b.a - a.a) * t};
    };
    return mix(mix(Texel(x0, y0), Texel(x0 + 1, y0), fx),
               mix(Texel(x0, y0 + 1), Texel(x0 + 1, y0 + 1), fx), fy);
  }

 private:
  uint32_t w_, h_;
  std::vector<uint8_t> texels_;
};

// FXAA's luma weights. SMAA's edge detection uses a different set (see CpuSmaaEdges), so the two
// must not be merged.
float Luma(Rgba c) { return c.r * 0.299f + c.g * 0.587f + c.b * 0.114f; }

// FXAA's steps as written, on the pixel at (x, y).
Rgba CpuFxaa(const CpuImage& image, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
  const float tx = 1.0f / w, ty = 1.0f / h;
  const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
  const Rgba m = image.Sample(u, v);
  const float lm = Luma(m);
  // The four diagonal neighbours are exactly one texel away, so each fetch lands on a texel centre
  // and no filtering blurs the contrast test.
  const float nw = Luma(image.Sample(u - tx, v - ty)), ne = Luma(image.Sample(u + tx, v - ty));
  const float sw = Luma(image.Sample(u - tx, v + ty)), se = Luma(image.Sample(u + tx, v + ty));
  const float lo = std::min({lm, nw, ne, sw, se}), hi = std::max({lm, nw, ne, sw, se});
  // Pixels with little local contrast come back untouched, alpha included. The relative limit
  // takes over once hi passes about 0.5: hi = 0.9 needs a range of about 0.149, while hi = 0.3
  // needs the fixed 0.0833.
  if (hi - lo < std::max(0.0833f, hi * 0.166f)) return m;
  // The direction runs along the edge, across the luma gradient. With 0.1 in both upper corners
  // and 0.9 in both lower ones, dx = 1.6 and dy = 0, so the blur goes sideways along a horizontal
  // edge.
  float dx = -((nw + ne) - (sw + se));
  float dy = (nw + sw) - (ne + se);
  // Keeps the divisor above zero when one component is 0. For the corners 0.1, 0.1, 0.9, 0.9 it is
  // 0.0625, so rcp = 16 and dx = 25.6, which the clamp then cuts to 8 texels.
  const float reduce = std::max((nw + ne + sw + se) * 0.25f * 0.125f, 1.0f / 128);
  const float rcp = 1.0f / (std::min(std::fabs(dx), std::fabs(dy)) + reduce);
  dx = std::clamp(dx * rcp, -8.0f, 8.0f) * tx;
  dy = std::clamp(dy * rcp, -8.0f, 8.0f) * ty;
  // k is a fraction of the whole span, centred on the pixel. The narrow pair a sits at -1/6 and
  // +1/6; the wide result b adds the ends at -0.5 and +0.5 and gives a and the ends half the
  // weight each.
  auto at = [&](float k) { return image.Sample(u + dx * k, v + dy * k); };
  const Rgba a1 = at(1.0f / 3 - 0.5f), a2 = at(2.0f / 3 - 0.5f);
  const Rgba a{0.5f * (a1.r + a2.r), 0.5f * (a1.g + a2.g), 0.5f * (a1.b + a2.b), 0};
  const Rgba b1 = at(-0.5f), b2 = at(0.5f);
  const Rgba b{a.r * 0.5f + 0.25f * (b1.r + b2.r), a.g * 0.5f + 0.25f * (b1.g + b2.g),
               a.b * 0.5f + 0.25f * (b1.b + b2.b), 0};
  const float lb = Luma(b);
  // A wide result whose luma leaves the range of the five samples has picked up something beyond
  // this edge, so the narrow one is used instead.
  const Rgba out = (lb < lo || lb > hi) ? a : b;
  // Alpha comes from the centre sample, since a and b carry 0 there; the FXAA test compares alpha
  // for exact equality.
  return {out.r, out.g, out.b, m.a};
}

class AntialiasingTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use device_
  // without checking it.
  void SetUp() override { ASSERT_TRUE(renderer_test::CreateTestDevice(device_)); }
  std::shared_ptr<gfx::Texture> Image(uint32_t w, uint32_t h, const std::vector<uint8_t>& texels,
                                      gfx::TextureFormat format = gfx::TEX_FORMAT_RGBA8_UNORM) {
    // The last argument is the size of a texel in bytes, fixed at 4 here. RGBA16F images therefore
    // call MakeTexture directly with 8.
    return MakeTexture(device_, format, w, h, texels.data(), 4);
  }
  // The image is both the input and the target, so its contents are replaced. Tests compare with
  // the texels they kept on the CPU, and a second run on one image starts from the filtered
  // result.
  std::vector<uint8_t> Run(Antialiasing& aa, gfx::Texture* image) {
    aa.Apply(device_.context.get(), image, Rtv(image));
    return renderer_test::ReadBack(device_, image);
  }

  dzo::Device device_;
};

// A dark field with a bright wedge below a shallow line (y = x / 4 + 6) and a colour block,
// alpha rising along x.
std::vector<uint8_t> EdgeFixture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> t(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &t[(size_t(y) * w + x) * 4];
      // With y * 4 >= x + 24 the wedge begins at row 6 in column 0 and at row 14 in column 31, so
      // the edge crosses the full width even in an image 16 rows high.
      const bool wedge = y * 4 >= x + 24;
      const bool block = x >= 20 && x < 28 && y >= 2 && y < 8;
      p[0] = block ? 230 : wedge ? 240 : 20;
      p[1] = block ? 40 : wedge ? 230 : 25;
      p[2] = block ? 60 : wedge ? 200 : 30;
      // Fits a byte up to x = 31 (248); a wider fixture would wrap around and break the ramp.
      p[3] = static_cast<uint8_t>(x * 8);
    }
  }
  return t;
}

TEST_F(AntialiasingTest, FxaaMatchesItsStepsAndKeepsAlpha) {
  renderer_test::CapturedLog log;
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(device_.render_device.get(), Antialiasing::kFxaa));
  EXPECT_TRUE(log.Has("[dudovu_z_orovorad] antialiasing: FXAA"));
  EXPECT_EQ(aa.final_pass_count(), 0u);  // made when the first image arrives
  const uint32_t w = 32, h = 32;
  const std::vector<uint8_t> texels = EdgeFixture(w, h);
  auto image = Image(w, h, texels);
  const std::vector<uint8_t> out = Run(aa, image.get());
  EXPECT_EQ(aa.final_pass_count(), 1u);
  EXPECT_EQ(aa.TakeApplications(), 1u);
  ASSERT_EQ(out.size(), texels.size());
  const CpuImage cpu(w, h, texels);
  int changed = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const Rgba want = CpuFxaa(cpu, w, h, x, y);
      const uint8_t* got = &out[(size_t(y) * w + x) * 4];
      const float tolerance = 1.0f / 255 + 0.5f / 255;  // one step, plus the 8-bit rounding
      ASSERT_NEAR(got[0] / 255.0f, want.r, tolerance) << x << "," << y;
      ASSERT_NEAR(got[1] / 255.0f, want.g, tolerance) << x << "," << y;
      ASSERT_NEAR(got[2] / 255.0f, want.b, tolerance) << x << "," << y;
      ASSERT_EQ(got[3], texels[(size_t(y) * w + x) * 4 + 3]) << x << "," << y;
      // Compares three bytes only, so that alpha cannot count as a smoothed pixel.
      changed += std::memcmp(got, &texels[(size_t(y) * w + x) * 4], 3) != 0;
    }
  }
  EXPECT_GT(changed, 20);  // the fixture's edges were smoothed
}

// SMAA's luma edge detection as the reference shader writes it, at the pixel (x, y): the
// left (x) and top (y) edge flags.
std::pair<bool, bool> CpuSmaaEdges(const CpuImage& image, int x, int y) {
  // Texel clamps, so a pixel in column 0 is its own left neighbour. The difference is 0 and the
  // image border is never marked as an edge.
  auto luma = [&](int px, int py) {
    const Rgba c = image.Texel(px, py);
    return c.r * 0.2126f + c.g * 0.7152f + c.b * 0.0722f;
  };
  const float l = luma(x, y), left = luma(x - 1, y), top = luma(x, y - 1);
  float dx = std::fabs(l - left), dy = std::fabs(l - top);
  bool ex = dx >= 0.1f, ey = dy >= 0.1f;  // SMAA_THRESHOLD of the high preset
  if (!ex && !ey) return {false, false};
  float mx = std::max(dx, std::fabs(l - luma(x + 1, y)));
  float my = std::max(dy, std::fabs(l - luma(x, y + 1)));
  mx = std::max(mx, std::fabs(left - luma(x - 2, y)));
  my = std::max(my, std::fabs(top - luma(x, y - 2)));
  // Both directions share one maximum, so a strong edge can suppress a weak one beside it. With dx
  // = 0.15 and dy = 0.6 the left edge is dropped, as 0.6 > 0.3, while the top edge stays.
  const float final_delta = std::max(mx, my);
  // Local contrast adaptation, factor 2.
  return {ex && final_delta <= 2.0f * dx, ey && final_delta <= 2.0f * dy};
}

// SMAA's neighbourhood blending as the reference shader writes it, from the weights texture.
Rgba CpuSmaaBlend(const CpuImage& image, const std::vector<uint8_t>& weights, uint32_t w,
                  uint32_t h, int x, int y) {
  auto weight = [&](int px, int py, int c) {
    px = std::clamp(px, 0, int(w) - 1);
    py = std::clamp(py, 0, int(h) - 1);
    return weights[(size_t(py) * w + px) * 4 + c] / 255.0f;
  };
  // An edge between two pixels is stored only on the one to its right or below it. The pixel's
  // other two sides are therefore read from its right and lower neighbours.
  const float right = weight(x + 1, y, 3), top = weight(x, y + 1, 1);
  const float bottom = weight(x, y, 0), left = weight(x, y, 2);
  const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
  // Without this return a pixel with no weights would divide by a sum of 0 and yield NaN.
  if (right + top + bottom + left < 1e-5f) return image.Sample(u, v);
  // Only one axis is blended, the one with the largest weight; a tie goes to the vertical one.
  const bool horizontal = std::max(right, left) > std::max(top, bottom);
  // Offsets (in pixels) towards the two neighbours and their weights.
  float o1 = horizontal ? right : 0, o2 = horizontal ? 0 : top;
  float o3 = horizontal ? left : 0, o4 = horizontal ? 0 : bottom;
  float w1 = horizontal ? right : top, w2 = horizontal ? left : bottom;
  const float sum = w1 + w2;
  // The two samples share the result by their weights: 0.3 and 0.1 become 0.75 and 0.25.
  w1 /= sum, w2 /= sum;
  // The weight is also the offset in pixels. An offset of 0.3 to the right makes the linear filter
  // return 70% of this pixel and 30% of its right neighbour.
  const Rgba a = image.Sample(u + o1 / w, v + o2 / h);
  const Rgba b = image.Sample(u - o3 / w, v - o4 / h);
  return {w1 * a.r + w2 * b.r, w1 * a.g + w2 * b.g, w1 * a.b + w2 * b.b, w1 * a.a + w2 * b.a};
}

// SMAA's blending weight calculation as the reference shader writes it for lines across and
// down (its orthogonal searches, area lookup and corner rounding of the high preset), on the
// edges texture the device made; the fixture below has no diagonal pattern.
class CpuSmaaWeights {
 public:
  CpuSmaaWeights(uint32_t w, uint32_t h, const std::vector<uint8_t>& edges)
      : w_(w), h_(h), edges_(edges) {}

  // Elements 0 and 1 belong to the line on the pixel's top edge, 2 and 3 to the one on its left
  // edge; a pair stays 0 when its edge is not marked.
  std::array<float, 4> At(int x, int y) const {
    const float rx = 1.0f / w_, ry = 1.0f / h_;
    const float u = (x + 0.5f) * rx, v = (y + 0.5f) * ry;
    // The searches start off centre so that one filtered fetch covers two pixels of the line and
    // two of the row or column beside it, with different shares that can be told apart.
    const float o0[4] = {u - 0.25f * rx, v - 0.125f * ry, u + 1.25f * rx, v - 0.125f * ry};
    const float o1[4] = {u - 0.125f * rx, v - 0.25f * ry, u - 0.125f * rx, v + 1.25f * ry};
    // Search limits 32 pixels beyond each start, which is at most 16 steps of two pixels.
    const float o2[4] = {o0[0] - 32 * rx, o0[2] + 32 * rx, o1[1] - 32 * ry, o1[3] + 32 * ry};
    const float px = u * w_, py = v * h_;
    std::array<float, 4> weights{0, 0, 0, 0};
    // Sampled at the pixel's centre, so these are the stored flags: element 0 for the left edge,
    // element 1 for the top edge.
    const auto e = Edges(u, v);
    if (e[1] > 0) {
      float cx = Search(o0[0], o0[1], o2[0], -1, true);
      // A quarter pixel up, one fetch mixes 0.75 of this row with 0.25 of the row above. The
      // crossing edge then reads 0.25 if it is only above, 0.75 if only below and 1 if on both
      // sides.
      const float cy = o1[1];
      const float e1 = Edges(cx, cy)[0];
      float cz = Search(o0[2], o0[3], o2[1], 1, true);
      float d[2] = {std::fabs(std::round(w_ * cx - px)), std::fabs(std::round(w_ * cz - px))};
      // The right end is closed by the left edge of the next pixel, hence the extra column.
      const float e2 = Edges(cz + rx, cy)[0];
      // The area texture stores distances on a quadratic scale, so it is looked up with their
      // square roots.
      const auto area = Area(std::sqrt(d[0]), std::sqrt(d[1]), e1, e2);
      weights[0] = area[0], weights[1] = area[1];
      // The corner test gets the pixel's own row v, not the shifted cy, because it adds whole-row
      // offsets itself.
      Corners(&weights[0], cx, v, cz, v, d, true);
    }
    if (e[0] > 0) {
      // The same steps turned by a quarter: the search goes up and then down, and the crossing
      // edges are top flags, fetched a quarter pixel to the left to tell the two columns apart.
      const float cy = Search(o1[0], o1[1], o2[2], -1, false);
      const float cx = o0[0];
      const float e1 = Edges(cx, cy)[1];
      const float cz = Search(o1[2], o1[3], o2[3], 1, false);
      float d[2] = {std::fabs(std::round(h_ * cy - py)), std::fabs(std::round(h_ * cz - py))};
      const float e2 = Edges(cx, cz + ry)[1];
      const auto area = Area(std::sqrt(d[0]), std::sqrt(d[1]), e1, e2);
      weights[2] = area[0], weights[3] = area[1];
      Corners(&weights[2], u, cy, u, cz, d, false);
    }
    return weights;
  }

 private:
  // The edges texture through the linear sampler, clamped at its edges.
  std::array<float, 2> Edges(float u, float v) const {
    // The fractions are part of the method: Search and the crossing fetches read from them which
    // of the four texels are marked.
    const float x = u * w_ - 0.5f, y = v * h_ - 0.5f;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    std::array<float, 2> out{};
    for (int c = 0; c < 2; ++c) {
      auto t = [&](int tx, int ty) {
        tx = std::clamp(tx, 0, int(w_) - 1);
        ty = std::clamp(ty, 0, int(h_) - 1);
        return edges_[(size_t(ty) * w_ + tx) * 2 + c] / 255.0f;
      };
      const float top = t(x0, y0) + (t(x0 + 1, y0) - t(x0, y0)) * fx;
      const float bottom = t(x0, y0 + 1) + (t(x0 + 1, y0 + 1) - t(x0, y0 + 1)) * fx;
      out[c] = top + (bottom - top) * fy;
    }
    return out;
  }
  // SMAASearchLength: the search texture through the point sampler.
  static float SearchLength(float ex, float ey, float offset) {
    // An offset of 0.5 moves the lookup 33 columns on, into the part for searches to the right or
    // down. ex = 1 then gives column 65, which the clamp brings back to 63 as the sampler would.
    const int x = std::clamp(int(std::floor(32 * ex + 66 * offset + 0.5f)), 0, 63);
    const int y = std::clamp(int(std::floor(32.5f - 32 * ey)), 0, 15);
    return searchTexBytes[y * 64 + x] / 255.0f;
  }
  // SMAASearchXLeft/XRight (across) and SMAASearchYUp/YDown (down), two pixels a step.
  float Search(float u, float v, float end, int dir, bool across) const {
    float along = across ? u : v;
    const float step = 2.0f / (across ? w_ : h_);
    // Starting values that pass the loop's test, so that at least one fetch is made before a
    // length is looked up.
    std::array<float, 2> e = across ? std::array<float, 2>{0, 1} : std::array<float, 2>{1, 0};
    const int line = across ? 1 : 0, crossing = across ? 0 : 1;
    // The line must cover both fetched pixels. If it does, the value is at least 0.875 (7/8 from
    // its own row); with one of them missing it is at most 0.75 * 0.875 + 0.125 = 0.78125. The
    // limit lies halfway. Any crossing edge also ends the search.
    while ((dir < 0 ? along > end : along < end) && e[line] > 0.8281f && e[crossing] == 0.0f) {
      e = across ? Edges(along, v) : Edges(u, along);
      along += dir * step;
    }
    const float length = across ? SearchLength(e[0], e[1], dir < 0 ? 0.0f : 0.5f)
                                : SearchLength(e[1], e[0], dir < 0 ? 0.0f : 0.5f);
    // Pixels to go back, since along has already moved past the last fetch. From pixel 10
    // leftwards, along starts at 10.25 and is 6.25 after two fetches; a length of 0 gives 3.25 and
    // so 9.5, the centre of pixel 9. A length of 127 / 255 goes back one pixel less.
    const float offset = -(255.0f / 127.0f) * length + 3.25f;
    return along - dir * offset / (across ? w_ : h_);
  }
  // SMAAArea: the area texture through the linear sampler, red and green.
  static std::array<float, 2> Area(float d1, float d2, float e1, float e2) {
    // Each pair of crossing values picks a cell of 16 by 16 texels, and the square roots pick the
    // place inside it. With e1 = 0.75 and a distance of 9, x = 16 * 3 + 3 = 51.
    const float x = 16 * std::round(4 * e1) + d1, y = 16 * std::round(4 * e2) + d2;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    std::array<float, 2> out{};
    for (int c = 0; c < 2; ++c) {
      auto t = [&](int tx, int ty) {
        tx = std::clamp(tx, 0, 159);
        ty = std::clamp(ty, 0, 559);
        return areaTexBytes[(size_t(ty) * 160 + tx) * 2 + c] / 255.0f;
      };
      const float top = t(x0, y0) + (t(x0 + 1, y0) - t(x0, y0)) * fx;
      const float bottom = t(x0, y0 + 1) + (t(x0 + 1, y0 + 1) - t(x0, y0 + 1)) * fx;
      out[c] = top + (bottom - top) * fy;
    }
    return out;
  }
  // SMAADetectHorizontal/VerticalCornerPattern with the high preset's rounding of 25.
  void Corners(float* weights, float ax, float ay, float bx, float by, const float* d,
               bool across) const {
    // Only the nearer end rounds the corner; at equal distances both do. At least one of the two
    // is 1, so the divisions below cannot be by zero.
    const float left = d[0] <= d[1] ? 1.0f : 0.0f, right = d[1] <= d[0] ? 1.0f : 0.0f;
    const float rx = 1.0f / w_, ry = 1.0f / h_;
    // A single nearer end gets 0.75 and the other 0; at equal distances each gets 0.375.
    const float r1 = 0.75f * left / (left + right), r2 = 0.75f * right / (left + right);
    const int c = across ? 0 : 1;
    auto edge = [&](float u, float v, int ox, int oy) {
      return Edges(u + ox * rx, v + oy * ry)[c];
    };
    float f1 = 1, f2 = 1;
    if (across) {
      // A crossing edge next to the nearer end weakens the blending on that side. If the left end
      // is nearer and its edge in the row below is fully set, f1 drops from 1 to 0.25; f2 looks
      // two rows up for the other side.
      f1 -= r1 * edge(ax, ay, 0, 1) + r2 * edge(bx, by, 1, 1);
      f2 -= r1 * edge(ax, ay, 0, -2) + r2 * edge(bx, by, 1, -2);
    } else {
      // The same test with rows and columns swapped; the second end looks one row further down,
      // where its closing edge is stored.
      f1 -= r1 * edge(ax, ay, 1, 0) + r2 * edge(bx, by, 1, 1);
      f2 -= r1 * edge(ax, ay, -2, 0) + r2 * edge(bx, by, -2, 1);
    }
    weights[0] *= std::clamp(f1, 0.0f, 1.0f);
    weights[1] *= std::clamp(f2, 0.0f, 1.0f);
  }

  uint32_t w_, h_;
  // Held by reference, unlike the texels of CpuImage: the vector must outlive this object, so do
  // not pass a temporary.
  const std::vector<uint8_t>& edges_;
};

TEST_F(AntialiasingTest, SmaaLookupTexturesOnTheDeviceAreThePublishedBytes) {
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(device_.render_device.get(), Antialiasing::kSmaa));
  ASSERT_NE(aa.area(), nullptr);
  ASSERT_NE(aa.search(), nullptr);
  EXPECT_EQ(aa.area()->GetDesc().format, gfx::TEX_FORMAT_RG8_UNORM);
  EXPECT_EQ(aa.search()->GetDesc().format, gfx::TEX_FORMAT_R8_UNORM);
  const std::vector<uint8_t> area = renderer_test::ReadBack(device_, aa.area());
  const std::vector<uint8_t> search = renderer_test::ReadBack(device_, aa.search());
  // The sizes are asserted first because the comparisons below read that many bytes from each
  // vector.
  ASSERT_EQ(area.size(), size_t(AREATEX_SIZE));
  ASSERT_EQ(search.size(), size_t(SEARCHTEX_SIZE));
  EXPECT_EQ(0, std::memcmp(area.data(), areaTexBytes, AREATEX_SIZE));
  EXPECT_EQ(0, std::memcmp(search.data(), searchTexBytes, SEARCHTEX_SIZE));
}

// The edges texture against the reference shader's luma edge detection at every pixel, the
// weights only on marked edges, and the image against its neighbourhood blending from the
// weights the device computed.
TEST_F(AntialiasingTest, SmaaPassesFollowTheReferenceShader) {
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(device_.render_device.get(), Antialiasing::kSmaa));
  const uint32_t w = 32, h = 16;
  const std::vector<uint8_t> texels = EdgeFixture(w, h);
  // Built from the CPU copy of the texels, as the run below overwrites the image on the device.
  const CpuImage cpu(w, h, texels);
  auto image = Image(w, h, texels);
  const std::vector<uint8_t> out = Run(aa, image.get());
  const std::vector<uint8_t> edges = renderer_test::ReadBack(device_, aa.edges());
  const std::vector<uint8_t> weights = renderer_test::ReadBack(device_, aa.weights());
  ASSERT_EQ(edges.size(), size_t(w) * h * 2);
  ASSERT_EQ(weights.size(), size_t(w) * h * 4);
  int marked = 0, weighted = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t at = size_t(y) * w + x;
      const auto [left, top] = CpuSmaaEdges(cpu, int(x), int(y));
      ASSERT_EQ(edges[at * 2], left ? 255 : 0) << x << "," << y;
      ASSERT_EQ(edges[at * 2 + 1], top ? 255 : 0) << x << "," << y;
      marked += left + top;
      // Weights for a horizontal line (red, green) only on a top edge, for a vertical one
      // (blue, alpha) only on a left edge.
      if (!top) {
        // The bytes are promoted to int before the addition, so a sum of 0 means that both are 0.
        EXPECT_EQ(weights[at * 4] + weights[at * 4 + 1], 0) << x << "," << y;
      }
      if (!left) {
        EXPECT_EQ(weights[at * 4 + 2] + weights[at * 4 + 3], 0) << x << "," << y;
      }
      weighted +=
          weights[at * 4] + weights[at * 4 + 1] + weights[at * 4 + 2] + weights[at * 4 + 3] > 0;
      // Blending starts from the device's own weights, so an error in the weight pass does not
      // show up here as a blending error.
      const Rgba want = CpuSmaaBlend(cpu, weights, w, h, int(x), int(y));
      const float got[4] = {out[at * 4] / 255.0f, out[at * 4 + 1] / 255.0f,
                            out[at * 4 + 2] / 255.0f, out[at * 4 + 3] / 255.0f};
      EXPECT_NEAR(got[0], want.r, 2.0 / 255) << x << "," << y;
      EXPECT_NEAR(got[1], want.g, 2.0 / 255) << x << "," << y;
      EXPECT_NEAR(got[2], want.b, 2.0 / 255) << x << "," << y;
      EXPECT_NEAR(got[3], want.a, 2.0 / 255) << x << "," << y;
    }
  }
  EXPECT_GT(marked, 20);
  EXPECT_GT(weighted, 10);
}

// The weights texture against the reference shader's weight calculation, on bright blocks whose
// lines end in every shape (open, crossing up, crossing down) without a diagonal step.
TEST_F(AntialiasingTest, SmaaWeightsFollowTheReferenceShader) {
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(device_.render_device.get(), Antialiasing::kSmaa));
  const uint32_t w = 48, h = 32;
  std::vector<uint8_t> texels(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The last block touches the second one's right side, so lines meet in a T, and it runs to
      // the image's right border, where the searches read clamped texels.
      const bool block = (x >= 6 && x < 20 && y >= 4 && y < 12) ||
                         (x >= 26 && x < 40 && y >= 8 && y < 26) ||
                         (x >= 10 && x < 18 && y >= 18 && y < 28) || (x >= 40 && y >= 14 && y < 20);
      uint8_t* p = &texels[(size_t(y) * w + x) * 4];
      p[0] = p[1] = p[2] = block ? 220 : 30;
      p[3] = 255;
    }
  }
  auto image = Image(w, h, texels);
  Run(aa, image.get());
  const std::vector<uint8_t> edges = renderer_test::ReadBack(device_, aa.edges());
  const std::vector<uint8_t> weights = renderer_test::ReadBack(device_, aa.weights());
  // The device's edges are the input, so this comparison covers the weight pass alone.
  const CpuSmaaWeights cpu(w, h, edges);
  int weighted = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const std::array<float, 4> want = cpu.At(int(x), int(y));
      for (int c = 0; c < 4; ++c) {
        const uint8_t got = weights[(size_t(y) * w + x) * 4 + c];
        EXPECT_NEAR(got / 255.0f, want[c], 2.0f / 255) << x << "," << y << " channel " << c;
        // Counts channels, not pixels; one pixel can add up to four.
        weighted += got > 0;
      }
    }
  }
  EXPECT_GT(weighted, 20);
}

TEST_F(AntialiasingTest, MorphologicalPassesLeaveFlatAreasAlone) {
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(device_.render_device.get(), Antialiasing::kSmaa));
  // Entirely flat: nothing changes.
  std::vector<uint8_t> flat(32 * 16 * 4);
  for (size_t i = 0; i < flat.size(); i += 4) {
    flat[i] = 90, flat[i + 1] = 140, flat[i + 2] = 200, flat[i + 3] = 77;
  }
  auto image = Image(32, 16, flat);
  EXPECT_EQ(Run(aa, image.get()), flat);
  // A straight vertical edge: only the two columns beside it may change.
  std::vector<uint8_t> halves = flat;
  for (uint32_t y = 0; y < 16; ++y) {
    // Only red changes, from 90 to 250. That is 160 / 255 * 0.2126 = 0.133 of luma, just over the
    // edge threshold of 0.1; a red step below 120 would mark no edge and leave the test without a
    // subject.
    for (uint32_t x = 16; x < 32; ++x) halves[(y * 32 + x) * 4] = 250;
  }
  auto split = Image(32, 16, halves);
  const std::vector<uint8_t> out = Run(aa, split.get());
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      if (x == 15 || x == 16) continue;
      for (int c = 0; c < 4; ++c) {
        ASSERT_EQ(out[(y * 32 + x) * 4 + c], halves[(y * 32 + x) * 4 + c]) << x << "," << y;
      }
    }
  }
}

// A staircase edge of steps four pixels long: pixels are blended only next to the edge, and
// there into values between the two sides.
TEST_F(AntialiasingTest, MorphologicalPassesBlendAHardDiagonalOnlyAlongIt) {
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(device_.render_device.get(), Antialiasing::kSmaa));
  const uint32_t w = 48, h = 24;
  std::vector<uint8_t> texels(size_t(w) * h * 4);
  // Column 0 is bright from row 2, columns 1 to 4 from row 3, columns 5 to 8 from row 4, and so
  // on.
  auto bright = [](uint32_t x, uint32_t y) { return y * 4 >= x + 8; };
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &texels[(size_t(y) * w + x) * 4];
      const uint8_t v = bright(x, y) ? 240 : 16;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  auto image = Image(w, h, texels);
  const std::vector<uint8_t> out = Run(aa, image.get());
  int blended = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Red stands for all the colours, as the fixture is grey.
      const uint8_t before = texels[(size_t(y) * w + x) * 4];
      const uint8_t after = out[(size_t(y) * w + x) * 4];
      bool near_edge = false;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = int(x) + dx, ny = int(y) + dy;
          // The bounds are tested before the call because bright takes unsigned values: row -1
          // would turn into a huge one and count as bright.
          if (nx >= 0 && ny >= 0 && nx < int(w) && ny < int(h) && bright(nx, ny) != bright(x, y)) {
            near_edge = true;
          }
        }
      }
      if (!near_edge) {
        ASSERT_EQ(after, before) << x << "," << y;
      } else if (after != before) {
        ++blended;
        EXPECT_GT(after, 16) << x << "," << y;
        EXPECT_LT(after, 240) << x << "," << y;
      }
    }
  }
  EXPECT_GT(blended, 8);
  EXPECT_EQ(aa.TakeApplications(), 1u);
}

TEST_F(AntialiasingTest, WorkingTexturesFollowTheImageAndEachFormatGetsItsFinalPass) {
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(device_.render_device.get(), Antialiasing::kSmaa));
  auto first = Image(32, 16, EdgeFixture(32, 16));
  Run(aa, first.get());
  ASSERT_NE(aa.edges(), nullptr);
  EXPECT_EQ(aa.edges()->GetDesc().width, 32u);
  EXPECT_EQ(aa.edges()->GetDesc().format, gfx::TEX_FORMAT_RG8_UNORM);
  EXPECT_EQ(aa.weights()->GetDesc().format, gfx::TEX_FORMAT_RGBA8_UNORM);
  EXPECT_EQ(aa.input_copy()->GetDesc().format, gfx::TEX_FORMAT_RGBA8_UNORM);
  auto resized = Image(24, 40, EdgeFixture(24, 40));
  Run(aa, resized.get());
  EXPECT_EQ(aa.edges()->GetDesc().width, 24u);
  EXPECT_EQ(aa.weights()->GetDesc().height, 40u);
  EXPECT_EQ(aa.input_copy()->GetDesc().height, 40u);
  // Two sizes but one format so far: a new size replaces the working textures and reuses the final
  // pass.
  EXPECT_EQ(aa.final_pass_count(), 1u);
  // RGBA16F texels of the same fixture.
  std::vector<uint16_t> halves(24 * 40 * 4, 0x3C00);  // 1.0
  auto wide = MakeTexture(device_, gfx::TEX_FORMAT_RGBA16_FLOAT, 24, 40, halves.data(), 8);
  // Called directly because the texels are 8 bytes wide and the result is not read back.
  aa.Apply(device_.context.get(), wide.get(), Rtv(wide.get()));
  EXPECT_EQ(aa.final_pass_count(), 2u);
  EXPECT_EQ(aa.input_copy()->GetDesc().format, gfx::TEX_FORMAT_RGBA16_FLOAT);
  // Going back to the first format and size adds no final pass, so the one made for RGBA8 was kept
  // while RGBA16F was in use.
  Run(aa, first.get());
  EXPECT_EQ(aa.final_pass_count(), 2u);
  // One for each Apply above: first, resized, wide and first again.
  EXPECT_EQ(aa.TakeApplications(), 4u);
}

TEST_F(AntialiasingTest, OffAndMissingViewsDrawNothing) {
  Antialiasing off;
  EXPECT_TRUE(off.Initialize(device_.render_device.get(), Antialiasing::kOff));
  const std::vector<uint8_t> texels = EdgeFixture(32, 16);
  auto image = Image(32, 16, texels);
  // Apply may be called in the off mode too; the image comes back byte for byte, and the run is
  // not counted at the end.
  EXPECT_EQ(Run(off, image.get()), texels);
  Antialiasing fxaa;
  ASSERT_TRUE(fxaa.Initialize(device_.render_device.get(), Antialiasing::kFxaa));
  // A null view and then a null image: each call must return without drawing, and neither counts
  // as an application.
  fxaa.Apply(device_.context.get(), image.get(), nullptr);
  fxaa.Apply(device_.context.get(), nullptr, Rtv(image.get()));
  EXPECT_EQ(fxaa.TakeApplications(), 0u);
  EXPECT_EQ(off.TakeApplications(), 0u);
}

}  // namespace
}  // namespace present_test
