// The upscaler and the 2D layer's motion on lavapipe: the motion-vector pass read back against
// the shader's formula on the CPU, the history's identity and reset, DLSS through a
// super-resolution factory of the test's own, and the not-available paths of this machine
// (no FidelityFX runtime beside this program, no NGX).

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/framegen.h"
#include "dudovu_z_orovorad/src/overlay_motion.h"
#include "dudovu_z_orovorad/src/upscaler.h"
#include "platform/gfx/resources.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer_temporal/temporal_support.h"

namespace dudovu_z_orovorad {
namespace {

using temporal_test::LogCapture;
using temporal_test::Matching;

// Runs the upscaler, frame generation and the 2D layer's motion on a test device and checks
// textures, constants and log lines. The fixture makes small colour, depth and destination
// textures, and its Apply helper passes them to the upscaler together with a callback that counts
// motion draws. DLSS is replaced by a factory whose objects write each request into a log shared
// with the test, so the tests can read what the upscaler asked for and make it fail. Between two
// Applies a test calls NextJitter once to step to the next frame; a step without an Apply breaks
// the history. HalfToFloat decodes the half floats read back from the motion textures.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  float value;
  if (exponent == 0) {
    // Zero and subnormals have no implied leading bit: the value is the mantissa times 2^-24.
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa ? NAN : INFINITY;
  } else {
    // Adds the implied bit and scales by 2^(exponent - 25). For 0x3C00 the exponent is 15 and the
    // mantissa 0, so 1024 × 2^-10 gives 1.
    value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  }
  return sign ? -value : value;
}

// A DLSS that records what it was asked and answers as told.
struct DlssLog {
  // Counts created DLSS objects and not factories, so a replacement in the middle of a run shows
  // up as 2.
  int created = 0;
  int executes = 0;
  // Read at each Execute, so a test can change the answer while the upscaler holds the object.
  bool succeed = true;
  gfx::SuperResolutionExecuteAttribs last;
};

class TestDlss final : public gfx::SuperResolution {
 public:
  TestDlss(const gfx::SuperResolutionDesc& desc, std::shared_ptr<DlssLog> log)
      : desc_(desc), log_(std::move(log)) {}
  const gfx::SuperResolutionDesc& GetDesc() const override { return desc_; }
  bool Execute(const gfx::SuperResolutionExecuteAttribs& a) override {
    // Counted and recorded before the answer, so a failed upscale shows up in the log too. Nothing
    // is written to the destination.
    ++log_->executes;
    log_->last = a;
    return log_->succeed;
  }

 private:
  gfx::SuperResolutionDesc desc_;
  // Shared with the factory and the fixture, so the record outlives this object when the upscaler
  // replaces it.
  std::shared_ptr<DlssLog> log_;
};

class TestFactory final : public gfx::SuperResolutionFactory {
 public:
  explicit TestFactory(std::shared_ptr<DlssLog> log) : log_(std::move(log)) {}
  void EnumerateVariants(uint32_t* count, gfx::SuperResolutionVariant* variants) override {
    // A caller may ask for the count first with no array. The entries are filled when there is
    // room for both, and the count is set to 2 in either case.
    if (variants && *count >= 2) {
      variants[0].name = "a spatial one";
      // A variant that is not DLSS comes first, so taking the first entry would choose the wrong
      // one.
      variants[1].name = "NVIDIA DLSS";
      variants[1].type = gfx::SUPER_RESOLUTION_TYPE_TEMPORAL;
      variants[1].flags = gfx::SUPER_RESOLUTION_FLAG_NATIVE;
    }
    *count = 2;
  }
  void GetSourceSettings(const gfx::SuperResolutionSourceSettingsAttribs& a,
                         gfx::SuperResolutionSourceSettings* s) override {
    // The divisor is the optimization type plus one: type 0 keeps the full size, type 1 turns
    // 1920x1080 into 960x540, and type 4 into 384x216.
    s->optimal_input_width = a.output_width / (a.optimization_type + 1);
    s->optimal_input_height = a.output_height / (a.optimization_type + 1);
  }
  std::shared_ptr<gfx::SuperResolution> CreateSuperResolution(
      const gfx::SuperResolutionDesc& desc) override {
    ++log_->created;
    return std::make_shared<TestDlss>(desc, log_);
  }

 private:
  std::shared_ptr<DlssLog> log_;
};

constexpr uint32_t kWidth = 64, kHeight = 32;

class UpscalerGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use the device
    // without checking it.
    ASSERT_TRUE(renderer_test::CreateTestDevice(device_));
    gfx::RenderDevice* rd = device_.render_device.get();
    auto bind = static_cast<gfx::BindFlags>(gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET);
    color_ = Make("color", kWidth, kHeight, gfx::TEX_FORMAT_RGBA8_UNORM, bind);
    destination_ = Make("destination", kWidth, kHeight, gfx::TEX_FORMAT_RGBA8_UNORM, bind);
    depth_ = Make("depth", kWidth, kHeight, gfx::TEX_FORMAT_R32_FLOAT, bind);
    // Depth grows along the picture: pixel (x, y) holds (x + y * width) / (width * height).
    depths_.resize(kWidth * kHeight);
    // There are 2048 pixels, so pixel (0, 1) holds 64 / 2048 = 0.03125 and the last one 2047 /
    // 2048, just below 1.
    for (uint32_t i = 0; i < depths_.size(); ++i) depths_[i] = float(i) / float(depths_.size());
    gfx::Box box{0, kWidth, 0, kHeight, 0, 1};
    gfx::TextureSubResData data{depths_.data(), kWidth * sizeof(float), 0};
    device_.context->UpdateTexture(depth_.get(), 0, 0, box, data,
                                   gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                   gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    (void)rd;
  }

  std::shared_ptr<gfx::Texture> Make(const char* name, uint32_t w, uint32_t h,
                                     gfx::TextureFormat format, gfx::BindFlags bind) {
    gfx::TextureDesc d;
    d.name = name;
    d.width = w;
    d.height = h;
    d.format = format;
    d.bind_flags = bind;
    return device_.render_device->CreateTexture(d);
  }

  // A DLAA upscaler on the test's factory.
  bool InitializeDlaa(Upscaler& u) {
    // Has to be set before Initialize, which needs the factory to find DLSS. The lambda holds its
    // own reference to the log.
    u.make_super_resolution_factory = [log = dlss_](gfx::RenderDevice*) {
      return std::make_shared<TestFactory>(log);
    };
    // Quality 0 with DLSS is DLAA: the input has the size of the output, which is why colour,
    // depth and destination can share 64x32.
    return u.Initialize(device_.render_device.get(), kWidth, kHeight, 0, Upscaler::kDlss);
  }

  // The reprojection can come from the vote, from the game's camera matrix, or from both; a null
  // pointer leaves that source out.
  bool Apply(Upscaler& u, const Matrix4* vote, float near_depth = 0, float far_depth = 1,
             gfx::Texture* destination = nullptr, const float* camera = nullptr) {
    return u.Apply(
        device_.context.get(), color_.get(), depth_.get(),
        depth_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE),
        destination ? destination : destination_.get(), camera, near_depth, far_depth,
        [this](gfx::DeviceContext*, gfx::TextureView* target) {
          // Counts the frames in which the upscaler asks for object motion. Frames that reset the
          // history do not get here, which the tests use as a second sign of a reset.
          ++motion_draws_;
          EXPECT_NE(target, nullptr);
        },
        vote);
  }

  // Declared first and so destroyed last, after the textures that were created from it.
  Device device_;
  std::shared_ptr<gfx::Texture> color_, destination_, depth_;
  std::vector<float> depths_;
  std::shared_ptr<DlssLog> dlss_ = std::make_shared<DlssLog>();
  int motion_draws_ = 0;
};

// The reprojection of the test: x in the last frame moves by 0.2 × depth.
Matrix4 DepthShift(double amount) {
  Matrix4 v = IdentityMatrix();
  // The matrices are row-major for column vectors, so element 2 is the part of z in x: x becomes x
  // + amount × depth.
  v[2] = amount;
  return v;
}

TEST_F(UpscalerGpu, TheMotionPassMatchesTheFormulaForAKnownReprojectionAndDepth) {
  Upscaler u;
  ASSERT_TRUE(InitializeDlaa(u));
  const Matrix4 v = DepthShift(0.2);
  ASSERT_TRUE(Apply(u, &v));  // the first Apply: identity and reset
  EXPECT_TRUE(u.last_reset());
  EXPECT_EQ(motion_draws_, 0);
  // Steps to the frame right after the first Apply, which lets the second one use the history.
  u.NextJitter();
  ASSERT_TRUE(Apply(u, &v));
  EXPECT_FALSE(u.last_reset());
  EXPECT_EQ(motion_draws_, 1);
  EXPECT_TRUE(dlss_->last.reset_history == false);

  const std::vector<uint8_t> bytes = renderer_test::ReadBack(device_, u.motion_vectors());
  ASSERT_EQ(bytes.size(), kWidth * kHeight * 4u);
  // Read before another NextJitter, so this is still the jitter that the last Apply used.
  const float jx = u.jitter[0], jy = u.jitter[1];
  double worst = 0;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const float depth = depths_[y * kWidth + x];
      // From the pixel centre, with the jitter taken off, to texture coordinates. The next line
      // turns them into clip space, where y points up and so changes its sign.
      const float ux = (float(x) + 0.5f - jx) / kWidth, uy = (float(y) + 0.5f - jy) / kHeight;
      const float cx = ux * 2 - 1, cy = 1 - uy * 2;
      const float lx = cx + 0.2f * depth, ly = cy;  // w stays 1
      // Motion is the last position minus the present one, in pixels. Here x comes to 0.2 × depth
      // × 0.5 × 64 = 6.4 × depth, so 3.2 pixels at depth 0.5, and y to 0.
      const float mx = (lx * 0.5f + 0.5f - ux) * kWidth, my = (0.5f - ly * 0.5f - uy) * kHeight;
      uint16_t h[2];
      std::memcpy(h, bytes.data() + 4 * (y * kWidth + x), 4);
      worst = std::max({worst, double(std::fabs(HalfToFloat(h[0]) - mx)),
                        double(std::fabs(HalfToFloat(h[1]) - my))});
    }
  }
  // Half floats between 4 and 8 are 2^-8, about 0.004, apart, so the largest motions near 6.4
  // cannot be met exactly; 0.01 leaves room for that rounding.
  EXPECT_LT(worst, 0.01);
}

TEST_F(UpscalerGpu, ASkippedFrameOrACameraCutStartsTheHistoryAgain) {
  Upscaler u;
  ASSERT_TRUE(InitializeDlaa(u));
  const Matrix4 v = DepthShift(0.2);
  ASSERT_TRUE(Apply(u, &v));
  u.NextJitter();
  u.NextJitter();  // a frame without an Apply
  ASSERT_TRUE(Apply(u, &v));
  EXPECT_TRUE(u.last_reset());
  EXPECT_TRUE(dlss_->last.reset_history);
  u.NextJitter();
  Matrix4 cut = IdentityMatrix();
  cut[3] = 0.9;  // the screen centre lands 0.9 of the half screen away
  ASSERT_TRUE(Apply(u, &cut));
  EXPECT_TRUE(u.last_reset());
  // The constants are stored by column, so element 12 is the x translation. It would be 0.9 if the
  // cut's matrix had been used.
  EXPECT_EQ(u.last_constants().reprojection[12], 0.0f);  // the identity was written
  EXPECT_EQ(motion_draws_, 0);
  u.NextJitter();
  // A reset lasts for one frame: with the next frame applied in turn, the history and the motion
  // draw are back.
  ASSERT_TRUE(Apply(u, &v));
  EXPECT_FALSE(u.last_reset());
  EXPECT_EQ(motion_draws_, 1);
}

// The game's camera matrices (position times matrix) give the same reprojection as the vote
// of their column-vector forms.
TEST_F(UpscalerGpu, TheGameCamerasReprojectionAgreesWithTheVote) {
  auto column_camera = [](double angle, double x) {
    const double c = std::cos(angle), s = std::sin(angle);
    // The view turns about the y axis, shifts by x and moves the scene 8 along z. The projection
    // takes w from z, so the angle and the shift both change the picture.
    const Matrix4 view = {c, 0, s, x, 0, 1, 0, 0, -s, 0, c, 8, 0, 0, 0, 1};
    const Matrix4 projection = {1.2, 0, 0, 0, 0, 1.7, 0, 0, 0, 0, 1.0001, -0.1, 0, 0, 1, 0};
    return MultiplyMatrices(projection, view);
  };
  const Matrix4 last = column_camera(0, 0), now = column_camera(0.01, 0.05);
  float rows_last[16], rows_now[16];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Swaps rows and columns, because the game multiplies a row vector by the matrix while the
      // vote works on column vectors.
      rows_last[4 * i + j] = float(last[4 * j + i]);
      rows_now[4 * i + j] = float(now[4 * j + i]);
    }
  }
  CameraVote vote;
  const Matrix4 voted = *vote.Vote(now, last);
  Upscaler u;
  ASSERT_TRUE(InitializeDlaa(u));
  ASSERT_TRUE(Apply(u, nullptr, 0, 1, nullptr, rows_last));
  EXPECT_LT(u.camera_agreement, 0);  // nothing to compare on a first frame
  u.NextJitter();
  // With both sources given, camera_agreement holds how far they differ; it stays negative when
  // there is no pair to compare.
  ASSERT_TRUE(Apply(u, &voted, 0, 1, nullptr, rows_now));
  EXPECT_FALSE(u.last_reset());
  EXPECT_GE(u.camera_agreement, 0);
  EXPECT_LT(u.camera_agreement, 0.05);
  u.NextJitter();
  // The same matrix twice must reproject to the identity. Since a reset writes the identity as
  // well, last_reset has to be false for the check below to mean anything.
  ASSERT_TRUE(Apply(u, nullptr, 0, 1, nullptr, rows_now));  // the game's camera alone, unmoved
  EXPECT_FALSE(u.last_reset());
  EXPECT_LT(u.camera_agreement, 0);
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      EXPECT_NEAR(u.last_constants().reprojection[4 * column + row], row == column ? 1.0f : 0.0f,
                  1e-3f);
    }
  }
}

TEST_F(UpscalerGpu, EqualDepthsWidenTheRangeAndAReversedOneReachesDlss) {
  Upscaler u;
  ASSERT_TRUE(InitializeDlaa(u));
  // A range of zero width becomes 0.5 to 1.5 in the pass's constants, while DLSS is given 0 for
  // both planes.
  ASSERT_TRUE(Apply(u, nullptr, 0.5f, 0.5f));
  EXPECT_EQ(u.last_constants().depth_range[0], 0.5f);
  EXPECT_EQ(u.last_constants().depth_range[1], 1.5f);
  EXPECT_EQ(dlss_->last.camera_near, 0.0f);
  EXPECT_EQ(dlss_->last.camera_far, 0.0f);
  u.NextJitter();
  // A reversed range is not sorted: near 1 and far 0 reach DLSS as they are.
  ASSERT_TRUE(Apply(u, nullptr, 1.0f, 0.0f));
  EXPECT_EQ(dlss_->last.camera_near, 1.0f);
  EXPECT_EQ(dlss_->last.camera_far, 0.0f);
}

TEST_F(UpscalerGpu, ANewDestinationFormatMakesANewDlssAndANewHistory) {
  Upscaler u;
  ASSERT_TRUE(InitializeDlaa(u));
  ASSERT_TRUE(Apply(u, nullptr));
  u.NextJitter();
  // The same format again keeps the existing object, so the second creation below comes from the
  // format change alone.
  ASSERT_TRUE(Apply(u, nullptr));
  EXPECT_EQ(dlss_->created, 1);
  auto other =
      Make("bgra destination", kWidth, kHeight, gfx::TEX_FORMAT_BGRA8_UNORM,
           static_cast<gfx::BindFlags>(gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET));
  u.NextJitter();
  ASSERT_TRUE(Apply(u, nullptr, 0, 1, other.get()));
  EXPECT_EQ(dlss_->created, 2);
  EXPECT_TRUE(u.last_reset());
  // Applies that reset the history count too: the first, the second and the one on the new
  // destination.
  EXPECT_EQ(u.TakeApplications(), 3u);
}

TEST_F(UpscalerGpu, AFailedDlssUpscaleIsAFailureForTheRestOfTheRun) {
  LogCapture log;
  Upscaler u;
  ASSERT_TRUE(InitializeDlaa(u));
  dlss_->succeed = false;
  EXPECT_FALSE(Apply(u, nullptr));
  EXPECT_TRUE(u.failed());
  // DLSS would succeed from here on, but the upscaler stays failed and does not call it again, so
  // executes remains 1.
  dlss_->succeed = true;
  u.NextJitter();
  EXPECT_FALSE(Apply(u, nullptr));
  EXPECT_EQ(dlss_->executes, 1);
  EXPECT_EQ(u.TakeApplications(), 0u);
  EXPECT_EQ(u.last_applied_frame(), -1);
  // Two Applies returned false, but the message is logged once.
  EXPECT_EQ(Matching(log,
                     "[dudovu_z_orovorad] DLAA: the upscale failed; the scene is not "
                     "antialiased")
                .size(),
            1u);
}

TEST_F(UpscalerGpu, DlssInputSizesAndPhasesComeFromTheFactory) {
  LogCapture log;
  Upscaler u;
  // Set by hand because InitializeDlaa is bound to the small textures and quality 0. Nothing is
  // applied here, so no textures of the 1920x1080 size are needed.
  u.make_super_resolution_factory = [log = dlss_](gfx::RenderDevice*) {
    return std::make_shared<TestFactory>(log);
  };
  ASSERT_TRUE(u.Initialize(device_.render_device.get(), 1920, 1080, 1, Upscaler::kDlss));
  EXPECT_EQ(u.input_width, 960u);  // the test factory halves for quality
  EXPECT_EQ(u.input_height, 540u);
  EXPECT_EQ(u.jitter_phases(), 64u);
  EXPECT_EQ(Matching(log,
                     "[dudovu_z_orovorad] DLSS available (NVIDIA DLSS, native resolution "
                     "(DLAA)); for a 1920x1080 output: quality 960x540, balanced 640x360, "
                     "performance 480x270, ultra performance 384x216")
                .size(),
            1u);
}

TEST_F(UpscalerGpu, WithoutTheVendorsNothingStartsAndTheReasonsAreLogged) {
  LogCapture log;
  // No factory is set on this upscaler, so it has to look for DLSS by its own means and finds none
  // on this machine.
  Upscaler dlss;
  EXPECT_FALSE(dlss.Initialize(device_.render_device.get(), 1920, 1080, 1, Upscaler::kDlss));
  EXPECT_EQ(Matching(log,
                     "info|[dudovu_z_orovorad] DLSS: not available on this GPU or driver (0 "
                     "other upscalers)")
                .size(),
            1u);
  Upscaler fsr;
  EXPECT_FALSE(fsr.Initialize(device_.render_device.get(), 1920, 1080, 1, Upscaler::kFsr3));
  EXPECT_EQ(Matching(log,
                     "warning|[dudovu_z_orovorad] FSR 3.1: amd_fidelityfx_vk.dll is not next "
                     "to the game's executable")
                .size(),
            1u);
}

TEST_F(UpscalerGpu, FrameGenerationOnAutoTriesNgxThenTheMissingRuntime) {
  LogCapture log;
  FrameGeneration f;
  EXPECT_FALSE(f.Load(device_.render_device.get(), FrameGeneration::kAuto));
  EXPECT_STREQ(f.ProviderName(), "off");
  const std::vector<std::string> lines = log.Lines();
  const char* expected[] = {
      "warning|[dudovu_z_orovorad] frame generation: NVIDIA NGX Vulkan init failed "
      "(NVSDK_NGX_Result: 0xBAD00001)",
      "info|[dudovu_z_orovorad] frame generation: falling back to AMD FidelityFX (provider=auto, "
      "D142)",
      "warning|[dudovu_z_orovorad] frame generation: amd_fidelityfx_vk.dll is not next to the "
      "game's executable"};
  size_t at = 0;
  for (const std::string& line : lines) {
    // Moves on when the next expected line appears, so other lines may stand between them but the
    // order must hold. The test of at comes first and keeps the index inside the three entries.
    if (at < 3 && line == expected[at]) ++at;
  }
  EXPECT_EQ(at, 3u) << ::testing::PrintToString(lines);
}

// The 2D layer's motion drawn into real textures.
TEST_F(UpscalerGpu, TheTwoDLayersMotionIsScaledToTheTextureWithDepthZero) {
  auto bind = static_cast<gfx::BindFlags>(gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET);
  auto motion = Make("motion", 1920, 1080, gfx::TEX_FORMAT_RG16_FLOAT, bind);
  auto depth = Make("depth", 1920, 1080, gfx::TEX_FORMAT_R32_FLOAT, bind);
  const float one[4] = {1, 1, 1, 1};
  const auto mode = gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
  OverlayMotion m;
  auto frame = [&](float x) {
    // Depth is cleared to 1 in each frame, so a 0 read back can only come from the quads of the
    // last frame.
    device_.context->ClearRenderTarget(depth->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET), one,
                                       mode);
    // A quad list of two quads (8 vertices) in the 1280 x 720 space of the title.
    const float quads[16] = {x,       100, x + 100, 100, x + 100, 200, x,       200,
                             x + 300, 100, x + 400, 100, x + 400, 200, x + 300, 200};
    // Both quads go in as one draw, which is why draws_matched ends at 1 and not 2.
    m.NoteDraw(5, 0, OverlayMotion::kQuadList, quads, 8);
    return m.Draw(device_.render_device.get(), device_.context.get(), motion.get(), depth.get(),
                  1280, 720, nullptr);
  };
  ASSERT_TRUE(frame(110));
  ASSERT_TRUE(frame(100));  // 10 units to the left
  const std::vector<float>& v = m.last_vertices();
  // Two quads become four triangles, so 12 vertices of four floats each. The last two floats are
  // the motion in pixels of the texture.
  ASSERT_EQ(v.size(), 12u * 4);
  for (size_t i = 0; i < v.size(); i += 4) {
    // The present x is 10 units less than the last one, and last minus present gives a positive
    // motion.
    EXPECT_FLOAT_EQ(v[i + 2], 15.0f);  // 1920 / 1280 × 10
    EXPECT_FLOAT_EQ(v[i + 3], 0.0f);
  }
  EXPECT_EQ(m.draws_matched, 1u);

  const std::vector<uint8_t> depths = renderer_test::ReadBack(device_, depth.get());
  const std::vector<uint8_t> motions = renderer_test::ReadBack(device_, motion.get());
  auto depth_at = [&](uint32_t x, uint32_t y) {
    float d;
    std::memcpy(&d, depths.data() + 4 * (y * 1920 + x), 4);
    return d;
  };
  // The first quad covers x 150 to 300 and y 150 to 300 of the texture.
  EXPECT_EQ(depth_at(225, 225), 0.0f);
  // x 100 lies left of the quad's edge at 150, and y 400 in the next check lies below its end at
  // 300, so both keep the cleared depth.
  EXPECT_EQ(depth_at(100, 225), 1.0f);
  EXPECT_EQ(depth_at(225, 400), 1.0f);
  uint16_t h[2];
  // Four bytes per pixel hold the two halves, x first. 15 has an exact half-float form, so the
  // strict comparison is possible.
  std::memcpy(h, motions.data() + 4 * (225 * 1920 + 225), 4);
  EXPECT_FLOAT_EQ(HalfToFloat(h[0]), 15.0f);
  EXPECT_FLOAT_EQ(HalfToFloat(h[1]), 0.0f);
}

}  // namespace
}  // namespace dudovu_z_orovorad
