// The display gamma ramp on the software driver: the ramp texture's rows, a gradient front
// buffer through the table and the piecewise-linear form against the formulas computed here,
// full-scale entries, uploads and log lines only on a change of contents, and no ramp at all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dudovu_z_orovorad/src/blit.h"
#include "dudovu_z_orovorad/src/gamma.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer_present/present_test_util.h"

namespace dzo = dudovu_z_orovorad;

namespace present_test {
namespace {

using Ramp = rex::system::GammaRamp;

// A ramp that differs per channel: red a 2.2 curve, green inverted, blue halved.
Ramp CurvedRamp() {
  Ramp ramp{};
  for (uint32_t i = 0; i < 256; ++i) {
    const double x = i / 255.0;
    // Entries hold ten bits per channel: red in bits 20 to 29, green in 10 to 19, blue in 0 to 9.
    // Entry 255 has red 1023, green 0 and blue 511, which packs to 0x3FF001FF.
    const uint32_t r = static_cast<uint32_t>(std::lround(std::pow(x, 1 / 2.2) * 1023));
    const uint32_t g = 1023 - static_cast<uint32_t>(std::lround(x * 1023));
    const uint32_t b = static_cast<uint32_t>(std::lround(x * 511));
    ramp.table[i] = (r << 20) | (g << 10) | b;
  }
  for (uint32_t k = 0; k < 128; ++k) {
    // The low half is the segment's start and the high half its rise, both scaled so that 65472 is
    // 1.0. The rise is read back as unsigned, so the curves used here must not fall: a negative
    // rise would come back as a large positive one.
    const auto pack = [](double from, double to) {
      const uint32_t base = static_cast<uint32_t>(std::lround(from * 65472));
      const uint32_t delta = static_cast<uint32_t>(std::lround((to - from) * 65472));
      return base | (delta << 16);
    };
    // Each segment covers eight steps of a 10-bit input. The last one would end at 1024/1023, so
    // its end is held at 1.
    const double x0 = k * 8 / 1023.0, x1 = std::min(1.0, (k * 8 + 8) / 1023.0);
    ramp.pwl[k][0] = pack(std::sqrt(x0), std::sqrt(x1));
    ramp.pwl[k][1] = pack(x0 * 0.5, x1 * 0.5);
    ramp.pwl[k][2] = pack(x0 * x0, x1 * x1);
  }
  ramp.version = 5;
  return ramp;
}

// Expects v from 0 to 1, rounded to the nearest of 256 entries; a larger v would index past the
// table. The shift is 20, 10 or 0 for channels 0, 1 and 2.
double TableOut(const Ramp& ramp, double v, int channel) {
  const uint32_t e = ramp.table[static_cast<uint32_t>(v * 255 + 0.5)];
  return ((e >> (20 - 10 * channel)) & 0x3FF) / 1023.0;
}

// The input becomes a 10-bit step: n / 8 picks the segment and n % 8 the eighths of its rise to
// add. For v = 1 in the green channel of CurvedRamp, n is 1023, so segment 127 gives 32512 + 7 *
// 224 / 8 = 32708, or about 0.4996. The segment's end value itself is not reached.
double PiecewiseOut(const Ramp& ramp, double v, int channel) {
  const uint32_t n = static_cast<uint32_t>(v * 1023 + 0.5);
  const uint32_t value = ramp.pwl[n / 8][channel];
  const double out = ((value & 0xFFFF) + (n % 8) * (value >> 16) * 0.125) / 65472.0;
  // Start and rise are 16 bits each, so their sum can exceed 65472.
  return std::clamp(out, 0.0, 1.0);
}

class DisplayGammaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a device.
    ASSERT_TRUE(renderer_test::CreateTestDevice(device_));
    ASSERT_TRUE(blitter_.Initialize(device_.render_device.get()));
  }
  // A 256 x 2 gradient: red rises along x, green falls, blue is x / 2; alpha 0.25.
  std::shared_ptr<gfx::Texture> Gradient() {
    std::vector<uint8_t> texels(256 * 2 * 4);
    for (uint32_t y = 0; y < 2; ++y) {
      for (uint32_t x = 0; x < 256; ++x) {
        uint8_t* t = &texels[(y * 256 + x) * 4];
        t[0] = static_cast<uint8_t>(x);
        t[1] = static_cast<uint8_t>(255 - x);
        t[2] = static_cast<uint8_t>(x / 2);
        t[3] = 64;
      }
    }
    return MakeTexture(device_, gfx::TEX_FORMAT_RGBA8_UNORM, 256, 2, texels.data(), 4);
  }
  // The default swizzle 0x688 is the identity: three bits per output channel, holding 0, 1, 2 and
  // 3 from the lowest bits up.
  gfx::TextureView* Apply(dzo::DisplayGamma& gamma, gfx::Texture* source, uint32_t format,
                          uint32_t swizzle = 0x688) {
    const gfx::TextureDesc& d = source->GetDesc();
    return gamma.Apply(device_.context.get(), blitter_, Srv(source), d.width, d.height, format,
                       swizzle);
  }

  // Members are destroyed in reverse order, so the device outlives the blitter. The gamma objects
  // are locals of the tests and go before all of these, including the system they were given.
  dzo::Device device_;
  dzo::Blitter blitter_;
  RampSystem system_;
};

TEST_F(DisplayGammaTest, RampTextureHoldsTheTableAndTheThreePiecewiseLinearRows) {
  system_.current = CurvedRamp();
  dzo::DisplayGamma gamma;
  ASSERT_TRUE(gamma.Initialize(device_.render_device.get(), &system_));
  auto source = Gradient();
  // The ramp texture is read back only after an Apply, the call that brings in the system's
  // current ramp.
  ASSERT_NE(Apply(gamma, source.get(), 6), nullptr);
  const std::vector<uint8_t> bytes = renderer_test::ReadBack(device_, gamma.ramp_texture());
  // 256 columns by 4 rows of 4-byte texels.
  ASSERT_EQ(bytes.size(), 256u * 4 * 4);
  std::vector<uint32_t> texels(256 * 4);
  std::memcpy(texels.data(), bytes.data(), bytes.size());
  for (uint32_t x = 0; x < 256; ++x) {
    EXPECT_EQ(texels[x], system_.current.table[x]) << x;
    for (uint32_t c = 0; c < 3; ++c) {
      // There are only 128 segments, so the right half of the piecewise rows must be zero.
      const uint32_t want = x < 128 ? system_.current.pwl[x][c] : 0;
      EXPECT_EQ(texels[(1 + c) * 256 + x], want) << "row " << 1 + c << " column " << x;
    }
  }
}

// Both forms against the formulas, within one 10-bit step; alpha comes out 1.
TEST_F(DisplayGammaTest, GradientThroughBothFormsMatchesTheFormulas) {
  system_.current = CurvedRamp();
  dzo::DisplayGamma gamma;
  ASSERT_TRUE(gamma.Initialize(device_.render_device.get(), &system_));
  auto source = Gradient();
  // Format 6 goes through the table; 7 and 54 both take the piecewise-linear form.
  for (uint32_t format : {6u, 7u, 54u}) {
    SCOPED_TRACE(format);
    ASSERT_NE(Apply(gamma, source.get(), format), nullptr);
    const std::vector<float> out = ReadPixels(device_, gamma.output_texture());
    ASSERT_EQ(out.size(), 256u * 2 * 4);
    for (uint32_t i = 0; i < 512; ++i) {
      const uint32_t x = i % 256;
      // The integer division repeats the one in Gradient: x = 255 gives blue 127, not 127.5. Both
      // rows of the gradient are alike, so x alone determines the input.
      const double in[3] = {x / 255.0, (255 - x) / 255.0, (x / 2) / 255.0};
      for (int c = 0; c < 3; ++c) {
        const double want = format == 6 ? TableOut(system_.current, in[c], c)
                                        : PiecewiseOut(system_.current, in[c], c);
        ASSERT_NEAR(out[i * 4 + c], want, 1.0 / 1023 + 1e-3) << "x " << x << " channel " << c;
      }
      ASSERT_EQ(out[i * 4 + 3], 1.0f);
    }
  }
}

// The swizzle picks the channels before the ramp: red from blue, green from constant one.
TEST_F(DisplayGammaTest, SwizzleIsAppliedBeforeTheRamp) {
  dzo::DisplayGamma gamma;
  ASSERT_TRUE(gamma.Initialize(device_.render_device.get(), &system_));
  auto source = Gradient();
  // Selectors 0 to 3 name a source channel, 4 is constant zero and 5 constant one. The ramp is
  // still the system's initial one, close to linear, so the outputs below can be compared with the
  // selected inputs directly.
  const uint32_t swizzle = 2 | (5 << 3) | (4 << 6) | (3 << 9);  // b, 1, 0, a
  ASSERT_NE(Apply(gamma, source.get(), 6, swizzle), nullptr);
  const std::vector<float> out = ReadPixels(device_, gamma.output_texture());
  // Steps of 17 reach both ends, since 15 * 17 = 255.
  for (uint32_t x = 0; x < 256; x += 17) {
    EXPECT_NEAR(out[x * 4 + 0], (x / 2) / 255.0, 1.0 / 1023 + 1e-3);
    EXPECT_NEAR(out[x * 4 + 1], 1.0, 1e-3);
    EXPECT_NEAR(out[x * 4 + 2], 0.0, 1e-3);
  }
}

TEST_F(DisplayGammaTest, FullScaleEntriesGiveFullOutput) {
  // All three 10-bit fields are 1023.
  for (uint32_t i = 0; i < 256; ++i) system_.current.table[i] = 0x3FFFFFFFu;
  // A start of 65472 with no rise gives 1.0 at each step of the segment.
  for (auto& entry : system_.current.pwl) entry[0] = entry[1] = entry[2] = 65472;
  system_.current.version = 9;
  dzo::DisplayGamma gamma;
  ASSERT_TRUE(gamma.Initialize(device_.render_device.get(), &system_));
  auto source = Gradient();
  for (uint32_t format : {6u, 7u}) {
    ASSERT_NE(Apply(gamma, source.get(), format), nullptr);
    const std::vector<float> out = ReadPixels(device_, gamma.output_texture());
    // Exact equality, alpha included: full scale must not lose even a rounding step.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 1.0f) << format << " " << i;
  }
}

TEST_F(DisplayGammaTest, LogsTheDefaultRampAndEachFormatSwitch) {
  renderer_test::CapturedLog log;
  dzo::DisplayGamma gamma;
  ASSERT_TRUE(gamma.Initialize(device_.render_device.get(), &system_));
  auto source = Gradient();
  ASSERT_NE(Apply(gamma, source.get(), 6), nullptr);
  // The repeated format 6 must log nothing. The sequence 6, 6, 7, 6 switches to the table twice
  // and to the piecewise form once, while the ramp's own line appears once because its contents
  // stay the same.
  ASSERT_NE(Apply(gamma, source.get(), 6), nullptr);
  ASSERT_NE(Apply(gamma, source.get(), 7), nullptr);
  ASSERT_NE(Apply(gamma, source.get(), 6), nullptr);
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] display gamma ramp at its default (version 0); red at "
                      "0, 32, 64, 128, 192, 255 of 255, out of 1023: table 0 128 257 514 770 "
                      "1023, piecewise linear 0 128 257 514 770 1023"),
            1u)
      << log.Text();
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] front buffer format 6 (256x2): presented through the "
                      "256-entry gamma table"),
            2u);
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] front buffer format 7 (256x2): presented through the "
                      "piecewise linear gamma ramp"),
            1u);
}

// A new version with the same contents uploads nothing and logs nothing; a change of the
// piecewise-linear part alone is uploaded and logged.
TEST_F(DisplayGammaTest, UploadsOnlyWhenTheContentsChange) {
  renderer_test::CapturedLog log;
  dzo::DisplayGamma gamma;
  ASSERT_TRUE(gamma.Initialize(device_.render_device.get(), &system_));
  auto source = Gradient();
  ASSERT_NE(Apply(gamma, source.get(), 7), nullptr);
  system_.current.version = 3;
  ASSERT_NE(Apply(gamma, source.get(), 7), nullptr);
  // The single line comes from the first Apply; the new version number added none.
  EXPECT_EQ(log.Count("display gamma ramp"), 1u);
  // An unchanged version is not looked at again: the texture keeps the entry.
  system_.current.pwl[0][0] = 0;
  ASSERT_NE(Apply(gamma, source.get(), 7), nullptr);
  EXPECT_EQ(log.Count("display gamma ramp"), 1u);
  std::vector<uint8_t> bytes = renderer_test::ReadBack(device_, gamma.ramp_texture());
  uint32_t texel;
  // Row 1, column 0: the red value of segment 0, which must still be the default and not the 0
  // written above.
  std::memcpy(&texel, &bytes[1 * 256 * 4], 4);
  EXPECT_EQ(texel, rex::system::DefaultGammaRamp().pwl[0][0]);
  system_.current.pwl[127][0] = 65472;
  // Only the new version makes the gamma object look at the ramp again.
  system_.current.version = 4;
  ASSERT_NE(Apply(gamma, source.get(), 7), nullptr);
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] display gamma ramp written by the guest (version 4)"),
            1u)
      << log.Text();
  bytes = renderer_test::ReadBack(device_, gamma.ramp_texture());
  // Row 1, column 127, the last red segment, at byte (256 + 127) * 4 = 1532.
  std::memcpy(&texel, &bytes[(1 * 256 + 127) * 4], 4);
  EXPECT_EQ(texel, 65472u);
}

TEST_F(DisplayGammaTest, WithoutARampApplyGivesNothingAfterOneWarning) {
  system_.reports = false;
  renderer_test::CapturedLog log;
  dzo::DisplayGamma gamma;
  EXPECT_FALSE(gamma.Initialize(device_.render_device.get(), &system_));
  dzo::DisplayGamma no_system;
  EXPECT_FALSE(no_system.Initialize(device_.render_device.get(), nullptr));
  auto source = Gradient();
  // Taken after both Initialize calls, so the comparison below covers just the Apply calls, which
  // must not ask the system again.
  const int queries = system_.queries;
  EXPECT_EQ(Apply(gamma, source.get(), 6), nullptr);
  EXPECT_EQ(Apply(gamma, source.get(), 6), nullptr);
  EXPECT_EQ(Apply(no_system, source.get(), 6), nullptr);
  EXPECT_EQ(system_.queries, queries);
  // One warning for each of the two objects, although Apply ran three times in all.
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] the graphics system does not report the display gamma "
                      "ramp (SDK patch 0004 missing): presenting without it"),
            2u);
}

TEST_F(DisplayGammaTest, EmptyFrontBufferIsNotQueriedAndAResizeRemakesTheOutput) {
  dzo::DisplayGamma gamma;
  ASSERT_TRUE(gamma.Initialize(device_.render_device.get(), &system_));
  auto source = Gradient();
  const int queries = system_.queries;
  // A zero width and, below, a null view must both return before the ramp is queried.
  EXPECT_EQ(gamma.Apply(device_.context.get(), blitter_, Srv(source.get()), 0, 2, 6, 0x688),
            nullptr);
  EXPECT_EQ(gamma.Apply(device_.context.get(), blitter_, nullptr, 256, 2, 6, 0x688), nullptr);
  EXPECT_EQ(system_.queries, queries);
  ASSERT_NE(Apply(gamma, source.get(), 6), nullptr);
  EXPECT_EQ(gamma.output_texture()->GetDesc().width, 256u);
  // The source is still 256 wide; the output takes its size from the width and height passed in.
  ASSERT_NE(gamma.Apply(device_.context.get(), blitter_, Srv(source.get()), 128, 2, 6, 0x688),
            nullptr);
  EXPECT_EQ(gamma.output_texture()->GetDesc().width, 128u);
}

}  // namespace
}  // namespace present_test
