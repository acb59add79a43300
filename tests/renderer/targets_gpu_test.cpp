// Host targets for guest EDRAM surfaces on the software driver: formats, host sizes, names,
// depth formats and their fallback, the sample and colour twins, ageing and the byte counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/targets.h"
#include "tests/renderer/device_test_util.h"

namespace dzo = dudovu_z_orovorad;

namespace renderer_test {
namespace {

// A surface as the guest describes it: pitch and sample count code in the surface info, EDRAM
// base and format in the colour or depth info.
dzo::GuestSurface Surface(uint32_t width, uint32_t height, uint32_t format, bool depth = false,
                          uint32_t base = 0, uint32_t pitch = 0, uint32_t msaa = 0) {
  dzo::GuestSurface s;
  // The address is unique to a pair of base and format, as long as the format stays below 16: base
  // 320 with format 0 gives 0x40002400. Surfaces that differ only in size, pitch, samples or depth
  // share it.
  s.address = 0x40001000 + base * 16 + format;
  // A pitch of 0 stands for the width. Pitch 640 with sample code 2 (4x) packs to 0x20280.
  s.surface_info = (pitch ? pitch : width) | (msaa << 16);
  // Base 7 with format 10 packs to 0xA0007. Nothing is masked, so a base of 0x10000 or more would
  // run into the format.
  s.target_info = base | (format << 16);
  s.width = width;
  s.height = height;
  s.is_depth = depth;
  return s;
}

// Gives each test a device of its own. Init is left to the test because the scale differs between
// them, and every test here calls it before its first Get. device_ is declared ahead of targets_,
// so the targets are destroyed while their device still exists.
class RenderTargetsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests may use the device without
  // checking it.
  void SetUp() override { ASSERT_TRUE(CreateTestDevice(device_)); }
  void Init(float sx = 1, float sy = 1) {
    targets_.Initialize(device_.render_device.get(), sx, sy);
  }
  dzo::Device device_;
  dzo::RenderTargets targets_;
};

TEST_F(RenderTargetsTest, ColorFormatTableAndSharedTwins) {
  Init();
  struct Case {
    uint32_t guest;
    gfx::TextureFormat host;
  };
  const Case cases[] = {
      {0, gfx::TEX_FORMAT_RGBA8_UNORM},  {1, gfx::TEX_FORMAT_RGBA8_UNORM},
      {2, gfx::TEX_FORMAT_RGBA8_UNORM},  {3, gfx::TEX_FORMAT_RGBA16_FLOAT},
      {4, gfx::TEX_FORMAT_RG16_SNORM},   {5, gfx::TEX_FORMAT_RGBA16_SNORM},
      {6, gfx::TEX_FORMAT_RG16_FLOAT},   {7, gfx::TEX_FORMAT_RGBA16_FLOAT},
      {10, gfx::TEX_FORMAT_RGBA8_UNORM}, {12, gfx::TEX_FORMAT_RGBA16_FLOAT},
      {14, gfx::TEX_FORMAT_R32_FLOAT},   {15, gfx::TEX_FORMAT_RG32_FLOAT},
      {8, gfx::TEX_FORMAT_UNKNOWN},      {9, gfx::TEX_FORMAT_UNKNOWN},
      {11, gfx::TEX_FORMAT_UNKNOWN},     {13, gfx::TEX_FORMAT_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guest);
    // The base moves with the format (format 2 sits at 32, format 10 at 160), so no row can be
    // answered with a target that an earlier row created.
    dzo::HostTarget* t = targets_.Get(Surface(64, 32, c.guest, false, 16 * c.guest), 0);
    if (c.host == gfx::TEX_FORMAT_UNKNOWN) {
      // The checks further down dereference the target, so a row that expects null has to end
      // here.
      EXPECT_EQ(t, nullptr);
      continue;
    }
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->host_format, c.host);
    EXPECT_EQ(t->texture->GetDesc().format, c.host);
    EXPECT_NE(t->target_view, nullptr);
    EXPECT_NE(t->shader_view, nullptr);
    EXPECT_EQ(t->sample_count, 1u);
  }
  // 10 is 2 and 12 is 3: one target each pair.
  EXPECT_EQ(targets_.Get(Surface(64, 32, 10, false, 7), 0),
            targets_.Get(Surface(64, 32, 2, false, 7), 0));
  EXPECT_EQ(targets_.Get(Surface(64, 32, 12, false, 7), 0),
            targets_.Get(Surface(64, 32, 3, false, 7), 0));
  // Formats 0 and 2 are both RGBA8_UNORM on the host and still get separate targets: an equal host
  // format is not enough for two guest formats to share one.
  EXPECT_NE(targets_.Get(Surface(64, 32, 0, false, 7), 0),
            targets_.Get(Surface(64, 32, 2, false, 7), 0));
  EXPECT_EQ(targets_.Get(dzo::GuestSurface{}, 0), nullptr) << "no surface";
}

// The same unsupported surface is asked for three times: the answer is null each time, but the log
// gets one line, so a surface used in every frame cannot flood it. Nothing is allocated for it
// either, hence the 0 bytes.
TEST_F(RenderTargetsTest, AnUnsupportedFormatIsWarnedOnce) {
  Init();
  CapturedLog log;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(targets_.Get(Surface(64, 32, 8), 0), nullptr);
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] render target format 8 not supported"), 1u)
      << log.Text();
  EXPECT_EQ(targets_.Bytes(), 0u);
}

TEST_F(RenderTargetsTest, HostSizesNamesAndVariants) {
  Init(1.5f, 1.5f);
  // The shadow scale replaces the general one and does not multiply it: a width of 1280 becomes
  // 2560, neither 1920 (1.5) nor 3840 (both).
  targets_.set_shadow_scale(2.0f, 2.0f);
  // The capture has to start before the first Get, because the line about a new target is logged
  // when that target is created.
  CapturedLog log;
  dzo::HostTarget* normal = targets_.Get(Surface(1280, 720, 0, false, 320), dzo::kTargetNormal);
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(normal->host_width, 1920u);
  EXPECT_EQ(normal->host_height, 1080u);
  EXPECT_EQ(normal->scale_x, 1.5f);
  EXPECT_TRUE(
      log.Has("[dudovu_z_orovorad] new render target: DudovuZOrovorad color 1280x720 base "
              "320 (pitch 1280, 1x MSAA in the guest, guest format 0; 1920x1080 on the "
              "host)"))
      << log.Text();
  // The same guest surface asked for as another variant is a separate target, and the suffix of
  // the texture's name tells the two apart in a graphics debugger.
  dzo::HostTarget* shadow = targets_.Get(Surface(1280, 720, 0, false, 320), dzo::kTargetShadow);
  ASSERT_NE(shadow, nullptr);
  EXPECT_NE(shadow, normal);
  EXPECT_TRUE(shadow->shadow);
  EXPECT_EQ(shadow->host_width, 2560u);
  EXPECT_EQ(shadow->texture->GetDesc().name, "DudovuZOrovorad color 1280x720 base 320 shadow");
  // The native variant takes neither scale, so it keeps the guest's 1280.
  dzo::HostTarget* native = targets_.Get(Surface(1280, 720, 0, false, 320), dzo::kTargetNative);
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->host_width, 1280u);
  EXPECT_TRUE(native->native);
  EXPECT_EQ(native->texture->GetDesc().name, "DudovuZOrovorad color 1280x720 base 320 native");

  dzo::RenderTargets tiny;
  // One pixel times 0.001 would round to nothing, and a texture cannot have a side of 0, so the
  // host size is held at 1 or more.
  tiny.Initialize(device_.render_device.get(), 0.001f, 0.001f);
  dzo::HostTarget* one = tiny.Get(Surface(1, 1, 0), 0);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->host_width, 1u);
  EXPECT_EQ(one->host_height, 1u);

  // A 4x multisampled surface is one single-sampled texture of the guest's size.
  dzo::HostTarget* msaa = targets_.Get(Surface(640, 360, 0, false, 0, 640, 2), dzo::kTargetNative);
  ASSERT_NE(msaa, nullptr);
  EXPECT_EQ(msaa->host_width, 640u);
  EXPECT_EQ(msaa->host_height, 360u);
  EXPECT_EQ(msaa->texture->GetDesc().sample_count, 1u);
  EXPECT_TRUE(log.Has("(pitch 640, 4x MSAA in the guest")) << log.Text();
}

TEST_F(RenderTargetsTest, DepthFormatsTheirStencilViewsAndTheD32Fallback) {
  Init();
  // Ends the test early on a driver without the format, since the D24 expectations below hold only
  // where it exists.
  ASSERT_TRUE(targets_.has_d24s8()) << "the software driver has D24S8";
  dzo::HostTarget* d24 = targets_.Get(Surface(64, 32, 0, true), 0);
  ASSERT_NE(d24, nullptr);
  EXPECT_EQ(d24->host_format, gfx::TEX_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_FALSE(d24->float24);
  // Stencil is read through a view of its own, whose format exposes just the stencil bits of the
  // combined texture.
  ASSERT_NE(d24->stencil_view, nullptr);
  EXPECT_EQ(d24->stencil_view->GetDesc().format, gfx::TEX_FORMAT_X24_TYPELESS_G8_UINT);
  EXPECT_EQ(d24->texture->GetDesc().name, "DudovuZOrovorad depth 64x32 base 0");

  dzo::HostTarget* f24 = targets_.Get(Surface(64, 32, 1, true), 0);
  ASSERT_NE(f24, nullptr);
  EXPECT_EQ(f24->host_format, gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT) << "D24FS8 is D32 with float24";
  EXPECT_TRUE(f24->float24);
  EXPECT_EQ(f24->stencil_view->GetDesc().format, gfx::TEX_FORMAT_X32_TYPELESS_G8X24_UINT);

  // A device without D24S8: every depth target is D32.
  CapturedLog log;
  // has_d24s8 already answers straight after Initialize, so the format is turned off first and a
  // second RenderTargets is then set up on the changed device.
  device_.render_device->SetFormatUnsupportedForTesting(gfx::TEX_FORMAT_D24_UNORM_S8_UINT);
  dzo::RenderTargets fallback;
  fallback.Initialize(device_.render_device.get(), 1, 1);
  EXPECT_FALSE(fallback.has_d24s8());
  EXPECT_TRUE(
      log.Has("[dudovu_z_orovorad] the device has no D24_UNORM_S8_UINT depth targets: "
              "the guest's D24S8 depth is D32_FLOAT_S8X24_UINT (D103)"))
      << log.Text();
  dzo::HostTarget* d32 = fallback.Get(Surface(64, 32, 0, true), 0);
  ASSERT_NE(d32, nullptr);
  EXPECT_EQ(d32->host_format, gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT);
  // The host format alone does not tell the guest's depth format: the D24FS8 target above is D32
  // too, but with float24 set, while this one holds D24S8 depth and leaves it clear.
  EXPECT_FALSE(d32->float24);

  // The targets are real: a clear of depth and stencil reads back.
  device_.context->ClearDepthStencil(d32->target_view,
                                     gfx::CLEAR_DEPTH_FLAG | gfx::CLEAR_STENCIL_FLAG, 0.25f, 7,
                                     gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  dzo::HostTarget* color = fallback.Get(Surface(16, 8, 0, false, 100), 0);
  ASSERT_NE(color, nullptr);
  const float rgba[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  device_.context->ClearRenderTarget(color->target_view, rgba,
                                     gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  const std::vector<uint8_t> texels = ReadBack(device_, color->texture.get());
  // 16x8 texels of 4 bytes are 512 bytes. The check is fatal because the lines below index into
  // the result.
  ASSERT_EQ(texels.size(), 16u * 8u * 4u);
  EXPECT_EQ(texels[0], 255);
  // 0.5 x 255 is 127.5, which may come out as 127 or 128, so one step of difference is allowed.
  EXPECT_NEAR(texels[1], 128, 1);
  EXPECT_EQ(texels[2], 0);
  EXPECT_EQ(texels[3], 255);
}

TEST_F(RenderTargetsTest, SampleTwinsAndColorAliases) {
  Init();
  // A 4x surface of pitch 640 looks for a single-sampled target of pitch 1280, factors 2 and 2.
  const dzo::GuestSurface four = Surface(640, 360, 0, false, 0, 640, 2);
  uint32_t fx = 0, fy = 0;
  // No target exists yet, but the factors are filled in even when the result is null. Four samples
  // are two across and two down, hence 2 and 2.
  EXPECT_EQ(targets_.FindSampleTarget(four, &fx, &fy), nullptr);
  EXPECT_EQ(fx, 2u);
  EXPECT_EQ(fy, 2u);
  dzo::HostTarget* older = targets_.Get(Surface(1280, 720, 0, false, 0, 1280), 0);
  dzo::HostTarget* newer = targets_.Get(Surface(1280, 360, 0, false, 0, 1280), 0);
  dzo::HostTarget* shadow = targets_.Get(Surface(1280, 720, 0, false, 0, 1280), dzo::kTargetShadow);
  dzo::HostTarget* other_base = targets_.Get(Surface(1280, 720, 0, false, 5, 1280), 0);
  ASSERT_TRUE(older && newer && shadow && other_base);
  // The write numbers are set by hand to fix which target is newest. shadow and other_base get the
  // highest, 9, so a search that ignored the variant or the base would return one of them and not
  // newer with its 5.
  older->last_write = 3;
  newer->last_write = 5;
  shadow->last_write = 9;
  other_base->last_write = 9;
  EXPECT_EQ(targets_.FindSampleTarget(four, &fx, &fy), newer) << "the newest, never a shadow";
  // Two samples: the same pitch, factors 1 and 2.
  const dzo::GuestSurface two = Surface(640, 360, 0, false, 0, 640, 1);
  dzo::HostTarget* same_pitch = targets_.Get(Surface(640, 720, 0, false, 0, 640), 0);
  // Even with the lowest write number this target is found for two samples, because the newer ones
  // on base 0 have a pitch of 1280 and do not fit.
  same_pitch->last_write = 1;
  EXPECT_EQ(targets_.FindSampleTarget(two, &fx, &fy), same_pitch);
  EXPECT_EQ(fx, 1u);
  EXPECT_EQ(fy, 2u);
  EXPECT_EQ(targets_.FindSampleTarget(Surface(640, 360, 0), &fx, &fy), nullptr) << "one sample";

  // Colour into depth: the newest 8_8_8_8 colour target of the variant on the depth's base and
  // pitch written after the given number.
  const dzo::GuestSurface depth = Surface(1280, 720, 0, true, 0, 1280);
  // Of the normal targets on this base and pitch, older (3) fails the bound of 4 and newer (5)
  // passes. The bound is exclusive, as the next check with 5 shows.
  EXPECT_EQ(targets_.FindColorAlias(depth, 0, 4), newer);
  EXPECT_EQ(targets_.FindColorAlias(depth, 0, 5), nullptr) << "not written after 5";
  EXPECT_EQ(targets_.FindColorAlias(depth, dzo::kTargetShadow, 0), shadow);
  dzo::HostTarget* float_color = targets_.Get(Surface(1280, 720, 7, false, 0, 1280), 0);
  // By age alone this target would win with its 50, so the next check shows that the format is a
  // condition and not a preference.
  float_color->last_write = 50;
  EXPECT_EQ(targets_.FindColorAlias(depth, 0, 0), newer) << "only 8_8_8_8";
  EXPECT_EQ(targets_.FindColorAlias(Surface(1280, 720, 0, false, 0, 1280), 0, 0), nullptr)
      << "only for depth";
  EXPECT_EQ(targets_.FindColorAlias(Surface(1280, 720, 0, true, 0, 1280, 2), 0, 0), nullptr)
      << "only single-sampled depth";
}

TEST_F(RenderTargetsTest, UnusedTargetsAreFreedEvery600Frames) {
  Init();
  const dzo::GuestSurface stays = Surface(64, 64, 0, false, 1);
  const dzo::GuestSurface goes = Surface(64, 64, 0, false, 2);
  // 16,384 bytes: one level and one sample of a 4-byte format.
  const uint64_t bytes = 64 * 64 * 4;
  // Used at frames 599 and 600; freed when unused for more than 3,600 frames at frame 4,200.
  for (uint32_t call = 1; call <= 599; ++call) EXPECT_EQ(targets_.ReleaseUnused(3600).count, 0u);
  // 599 calls have been made, so this target's last use is frame 599, one frame before that of the
  // other.
  ASSERT_NE(targets_.Get(goes, 0), nullptr);
  EXPECT_EQ(targets_.ReleaseUnused(3600).count, 0u) << "the 600th call finds nothing unused";
  ASSERT_NE(targets_.Get(stays, 0), nullptr);
  // An unsupported format leaves an entry without a texture: it adds nothing to Bytes() but is
  // counted by size() below.
  EXPECT_EQ(targets_.Get(Surface(64, 64, 8, false, 3), 0), nullptr) << "an empty entry";
  EXPECT_EQ(targets_.Bytes(), 2 * bytes);
  // Keeps the result of the last call alone, the one that reaches frame 4,200 (7 x 600). There the
  // first target is 4,200 - 599 = 3,601 frames old and goes, while the second is exactly 3,600
  // old, which is not more than the limit.
  dzo::Released released;
  while (targets_.frame() < 4200) released = targets_.ReleaseUnused(3600);
  EXPECT_EQ(released.count, 1u);
  EXPECT_EQ(released.bytes, bytes);
  EXPECT_EQ(targets_.Bytes(), bytes);
  EXPECT_EQ(targets_.size(), 2u) << "the one used 3,600 frames earlier stays, as does the entry "
                                    "without a texture";
  dzo::HostTarget* again = targets_.Get(goes, 0);
  ASSERT_NE(again, nullptr) << "made anew";
  EXPECT_EQ(again->last_used, 4200u);
}

// One description is altered step by step, so a field that would disturb the next sum is put back
// before it.
TEST(TextureBytes, LevelsLayersAndSamples) {
  gfx::TextureDesc desc;
  desc.width = 64;
  desc.height = 32;
  desc.format = gfx::TEX_FORMAT_RGBA8_UNORM;
  EXPECT_EQ(dzo::TextureBytes(desc), 64u * 32 * 4);
  desc.mip_levels = 3;
  // Both sides halve with each level: 2,048 + 512 + 128 = 2,688 texels, or 10,752 bytes.
  EXPECT_EQ(dzo::TextureBytes(desc), (64u * 32 + 32 * 16 + 16 * 8) * 4);
  desc.mip_levels = 1;
  desc.type = gfx::RESOURCE_DIM_TEX_CUBE;
  desc.width = desc.height = 16;
  // The six faces of a cube are counted through the array size: 1,024 bytes a face, 6,144
  // together.
  desc.array_size_or_depth = 6;
  EXPECT_EQ(dzo::TextureBytes(desc), 16u * 16 * 4 * 6);
  desc.type = gfx::RESOURCE_DIM_TEX_2D;
  desc.array_size_or_depth = 1;
  desc.sample_count = 4;
  EXPECT_EQ(dzo::TextureBytes(desc), 16u * 16 * 4 * 4);
  // Multiplying by a count left at 0 would give 0 bytes for a texture that does take memory.
  desc.sample_count = 0;
  EXPECT_EQ(dzo::TextureBytes(desc), 16u * 16 * 4) << "0 samples counts as 1";
}

}  // namespace
}  // namespace renderer_test
