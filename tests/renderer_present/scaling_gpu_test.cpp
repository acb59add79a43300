// The scaling into the window on the software driver: the set-up and sizes log lines, when
// Apply leaves the rectangle to the caller, the intermediates, and what each pass does to a
// flat image and to a step edge, read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
