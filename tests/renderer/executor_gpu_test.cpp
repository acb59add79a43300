// The record executor, the present and the frame end on an offscreen device of the software
// driver: records as the capture makes them, executed in order, with host targets and resolved
// textures read back.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "dudovu_z_orovorad/src/renderer_frame.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/memory.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer/guest_device.h"
#include "tests/renderer/renderer_support.h"

namespace dzo = dudovu_z_orovorad;
namespace r = dudovu_z_orovorad::renderer;
using renderer_test::CapturedLog;
using renderer_test::FlatDrawPath;
using renderer_test::OptionValue;
using renderer_test::ReadBack;
using renderer_test::StartedRenderer;
using renderer_test::TestSurface;
using renderer_test::TitleProfile;

namespace {

constexpr uint32_t kRed = 0xFF0000FFu;  // RGBA8 bytes ff 00 00 ff read as a little-endian word
constexpr uint32_t kBlue = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;

// Rows are taken as tightly packed with 4 bytes a pixel, and the caller must pass the texture's
// real width. Pixel (640, 360) of a 1280 wide image starts at 4 * (360 * 1280 + 640) = 1845760.
uint32_t Pixel(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t x, uint32_t y) {
  uint32_t word;
  std::memcpy(&word, bytes.data() + 4 * (static_cast<size_t>(y) * width + x), 4);
  return word;
}

void SetColor(dzo::RenderCommand& record, float red, float green, float blue) {
  const float rgba[4] = {red, green, blue, 1};
  record.has_clear_color = true;
  // The record keeps the colour as raw 32-bit words, so the floats are stored by bit pattern and
  // not converted to integers.
  for (int i = 0; i < 4; ++i) record.clear_color[i] = std::bit_cast<uint32_t>(rgba[i]);
}

dzo::RenderCommand Clear(const dzo::GuestSurface& surface, float red, float green, float blue) {
  dzo::RenderCommand record;
  record.kind = dzo::kRecordClear;
  // Bit 0 selects colour target 0; the shadow map test uses 0x10 for the depth surface in slot 4.
  record.args[1] = 1;
  record.surfaces[0] = surface;
  SetColor(record, red, green, blue);
  return record;
}

dzo::RenderCommand Resolve(const dzo::GuestSurface& source, uint32_t address, uint32_t width,
                           uint32_t height, uint32_t level = 0) {
  dzo::RenderCommand record;
  record.kind = dzo::kRecordResolve;
  record.surfaces[0] = source;
  record.args[1] = 0;  // colour target 0
  record.args[5] = level;
  record.has_texture = true;
  // The pitch is stored in units of 32 texels, so the width should be a multiple of 32: 1280 gives
  // 40.
  record.texture[0] = (width / 32) << 22;
  record.texture[1] = address | 6;  // k_8_8_8_8
  // Width and height are stored less one, the height from bit 13 up: 1280x720 becomes 1279 | (719
  // << 13).
  record.texture[2] = (width - 1) | ((height - 1) << 13);
  record.texture[3] = 0x688 << 1;
  record.texture[5] = 1 << 9;  // 2D
  return record;
}

dzo::RenderCommand Kind(uint8_t kind) {
  dzo::RenderCommand record;
  record.kind = kind;
  return record;
}

// The record is taken by value, so a test can execute the same one again whatever Execute does to
// its copy.
void Exec(dzo::RenderCommand record) { r::Execute(&record); }

void FrameEnd() {
  dzo::RenderCommand record = Kind(dzo::kRecordFrameEnd);
  // The frame number continues from the executor's own count, so the ends made here follow one
  // another without a gap in any test.
  record.frame = r::Executor().frame_count + 1;
  r::Execute(&record);
}

class Executor : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(renderer_.Start(TitleProfile(), 1280, 720)); }
  dzo::HostTarget* Target(const dzo::GuestSurface& s) {
    return r::Objects().targets.Get(s, dzo::kTargetNormal);
  }
  std::vector<uint8_t> Read(gfx::Texture* texture) { return ReadBack(renderer_.device(), texture); }
  StartedRenderer renderer_;
};

// One target goes through all the cases without being reset, so each case starts from the picture
// the one before it left. Their order is part of the test.
TEST_F(Executor, ClearsWholeAndClampedAndPartial) {
  const dzo::GuestSurface s = TestSurface(1280, 720);
  CapturedLog log;
  Exec(Clear(s, 1, 0, 0));
  dzo::HostTarget* t = Target(s);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Pixel(Read(t->texture.get()), 1280, 640, 360), kRed);
  const uint64_t after_first = t->last_write;
  EXPECT_GT(after_first, 0u);

  struct Case {
    const char* name;
    bool has_color;
    int32_t rect[4];  // left, top, right, bottom
    uint32_t left, right;
  };
  const Case cases[] = {
      {"no clear colour clears nothing", false, {0, 0, 1280, 720}, kRed, kRed},
      {"right below left is empty", true, {900, 0, 100, 720}, kRed, kRed},
      {"the left half", true, {0, 0, 640, 720}, kBlue, kRed},
      {"clamped to the whole target", true, {-10, -10, 20000, 20000}, kBlue, kBlue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dzo::RenderCommand record = Clear(s, 0, 0, 1);
    record.has_clear_color = c.has_color;
    record.has_rect = true;
    // The words are unsigned, so -10 is stored as 0xFFFFFFF6 and has to be read back as a signed
    // value for the clamping to work.
    for (int i = 0; i < 4; ++i) record.rect[i] = static_cast<uint32_t>(c.rect[i]);
    Exec(record);
    const std::vector<uint8_t> bytes = Read(t->texture.get());
    EXPECT_EQ(Pixel(bytes, 1280, 10, 10), c.left);
    EXPECT_EQ(Pixel(bytes, 1280, 1270, 710), c.right);
  }
  // One clear before the loop and four in it: those that changed no pixel are counted too.
  EXPECT_EQ(r::Executor().clears, 5u);
  EXPECT_GT(t->last_write, after_first);
  EXPECT_FALSE(log.Has("a clear of part of")) << log.Text();
}

TEST_F(Executor, ResolveIntoATextureAndItsClears) {
  const dzo::GuestSurface s = TestSurface(1280, 720);
  Exec(Clear(s, 1, 0, 0));
  // The left half becomes blue over the red, so the two sample points below would tell a partial
  // copy from a whole one.
  dzo::RenderCommand left = Clear(s, 0, 0, 1);
  left.has_rect = true;
  const uint32_t rect[4] = {0, 0, 640, 720};
  std::copy(rect, rect + 4, left.rect);
  Exec(left);

  // A resolve, then its clear of the source to green.
  dzo::RenderCommand resolve = Resolve(s, 0x0A000000, 1280, 720);
  resolve.args[1] = 0x100;
  SetColor(resolve, 0, 1, 0);
  Exec(resolve);
  EXPECT_EQ(r::Executor().resolves, 1u);
  dzo::ResolvedTexture* texture = r::Objects().resolved.FindNewest(0x0A000000);
  ASSERT_NE(texture, nullptr);
  // The texture must hold the pixels from before the clear. Blue and red here, with green in the
  // source, show that the copy ran first and the clear second.
  const std::vector<uint8_t> bytes = Read(texture->texture.get());
  EXPECT_EQ(Pixel(bytes, 1280, 10, 10), kBlue);
  EXPECT_EQ(Pixel(bytes, 1280, 1270, 700), kRed);
  EXPECT_EQ(Pixel(Read(Target(s)->texture.get()), 1280, 10, 10), kGreen);

  // Level 1 is skipped, and its clear still happens.
  dzo::RenderCommand skipped = Resolve(s, 0x0B000000, 1280, 720, 1);
  skipped.args[1] = 0x100;
  SetColor(skipped, 1, 0, 0);
  Exec(skipped);
  EXPECT_EQ(r::Executor().resolves, 1u);
  EXPECT_EQ(r::Executor().resolves_skipped, 1u);
  EXPECT_EQ(r::Objects().resolved.FindNewest(0x0B000000), nullptr);
  EXPECT_EQ(Pixel(Read(Target(s)->texture.get()), 1280, 10, 10), kRed);

  // A 3D destination: warned once, skipped each time.
  CapturedLog log;
  for (int i = 0; i < 2; ++i) {
    dzo::RenderCommand volume = Resolve(s, 0x0C000000, 64, 64);
    volume.texture[5] = 2 << 9;
    Exec(volume);
  }
  EXPECT_EQ(log.Count("resolve to a texture of dimension 2: not supported yet"), 1u);
  // One for the level 1 resolve and two for the 3D ones: the warning is written once, but each
  // skip is counted.
  EXPECT_EQ(r::Executor().resolves_skipped, 3u);
}

// A resolve of a 2x MSAA colour surface whose single-sampled copy at the same EDRAM base was
// written later reads that copy (factors 1 and 2), its samples averaged; logged once.
TEST_F(Executor, MsaaResolveReadsANewerSingleSampledCopy) {
  // With 2x MSAA, 720 rows hold 1440 rows of samples, so the single-sampled surface over the same
  // EDRAM is 1280x1440. The base 0x40 is the 64 in the message.
  const dzo::GuestSurface msaa = TestSurface(1280, 720, false, 0x40, 1);
  const dzo::GuestSurface copy = TestSurface(1280, 1440, false, 0x40, 0);
  // The order of these clears decides the source: the copy is written last, so the resolve must
  // take its blue and not the red of the MSAA target.
  Exec(Clear(msaa, 1, 0, 0));
  Exec(Clear(copy, 0, 0, 1));
  CapturedLog log;
  for (uint32_t address : {0x0D000000u, 0x0E000000u}) {
    Exec(Resolve(msaa, address, 1280, 720));
    dzo::ResolvedTexture* texture = r::Objects().resolved.FindNewest(address);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(Pixel(Read(texture->texture.get()), 1280, 640, 360), kBlue);
  }
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] a color resolve through a 1280x720 surface with 2x "
                      "MSAA reads the 1280x1440 target drawn at the same EDRAM (base 64): its "
                      "samples averaged (D95)"),
            1u)
      << log.Text();
  // Once the MSAA target is the newer, it is read itself.
  Exec(Clear(msaa, 0, 1, 0));
  Exec(Resolve(msaa, 0x0F000000, 1280, 720));
  EXPECT_EQ(Pixel(Read(r::Objects().resolved.FindNewest(0x0F000000)->texture.get()), 1280, 5, 5),
            kGreen);
}

TEST_F(Executor, TiledPassTargetsTakeItsExtent) {
  CapturedLog log;
  // Two identical passes run so that the message can be shown to appear once and not once per
  // pass.
  for (int i = 0; i < 2; ++i) {
    dzo::RenderCommand begin = Kind(dzo::kRecordBeginTiling);
    begin.tile_count = 2;
    begin.tile_extent[0] = 1280;
    begin.tile_extent[1] = 1440;
    Exec(begin);
    Exec(Clear(TestSurface(1280, 720, false, 0x100), 1, 0, 0));
    Exec(Kind(dzo::kRecordEndTiling));
  }
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] a tiled pass of 2 tiles: drawn once, into targets of "
                      "1280x1440"),
            1u)
      << log.Text();
  dzo::GuestSurface tall = TestSurface(1280, 720, false, 0x100);
  tall.height = 1440;
  dzo::HostTarget* t = Target(tall);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->guest_height, 1440u);
  // Row 1400 exists only in a target of the pass's extent. The surface in the record is 720 high,
  // so red down there shows that the clear used the 1440 rows given by BeginTiling.
  EXPECT_EQ(Pixel(Read(t->texture.get()), 1280, 10, 1400), kRed);
  EXPECT_FALSE(r::Executor().tiled);
  dzo::RenderCommand end = Kind(dzo::kRecordEndTiling);
  end.value = 1;
  Exec(end);
  Exec(end);
  EXPECT_EQ(log.Count("EndTiling with a resolve destination: not supported yet"), 1u);
}

TEST_F(Executor, WithoutADrawPathDrawsAreSkippedAfterOneError) {
  // The draw path cannot be set up without a kernel state, which makes this the failing case. The
  // failure is remembered, so the second draw is skipped without a new attempt or message.
  rex::system::set_kernel_state(nullptr);
  CapturedLog log;
  dzo::RenderCommand draw = Kind(dzo::kRecordDraw);
  draw.surfaces[0] = TestSurface(1280, 720);
  Exec(draw);
  Exec(draw);
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] could not set up the draw path; draws are skipped"), 1u);
  EXPECT_TRUE(r::Executor().draw_path_failed);
  EXPECT_EQ(r::Objects().draw_path, nullptr);
}

class WithDrawPath : public Executor {
 protected:
  void SetUp() override {
    Executor::SetUp();
    memory_ = rex::memory::Memory::Create();
    kernel_ =
        std::make_unique<rex::system::KernelState>(nullptr, memory_.get(), std::filesystem::path());
    rex::system::set_kernel_state(kernel_.get());
    shared_ = std::make_shared<FlatDrawPath::Shared>();
    r::SetDrawPathFactory([shared = shared_] { return std::make_unique<FlatDrawPath>(shared); });
  }
  // The renderer is reset first, while the kernel state still exists. The global pointer is then
  // cleared, because kernel_ is destroyed with the fixture and later tests would find it dangling.
  void TearDown() override {
    r::ResetForTesting();
    r::SetDrawPathFactory({});
    rex::system::set_kernel_state(nullptr);
  }
  // Slot 0 is the colour target and slot 4 the depth surface. A default surface stands for nothing
  // bound, so Draw({}, depth) is a depth-only draw.
  void Draw(const dzo::GuestSurface& color, const dzo::GuestSurface& depth = {}) {
    dzo::RenderCommand draw = Kind(dzo::kRecordDraw);
    draw.surfaces[0] = color;
    draw.surfaces[4] = depth;
    Exec(draw);
  }
  std::unique_ptr<rex::memory::Memory> memory_;
  std::unique_ptr<rex::system::KernelState> kernel_;
  std::shared_ptr<FlatDrawPath::Shared> shared_;
};

TEST_F(WithDrawPath, DrawsFillTheirTargets) {
  const dzo::GuestSurface s = TestSurface(1280, 720);
  Draw(s);
  Draw(s);
  // The path is built at the first draw and kept, so two draws give one initialization.
  EXPECT_EQ(shared_->initializes, 1);
  EXPECT_EQ(shared_->draws, 2);
  dzo::HostTarget* t = Target(s);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Pixel(Read(t->texture.get()), 1280, 5, 5), kGreen);
  EXPECT_FALSE(shared_->inputs.back().wait_for_pipeline) << "the output's size is not offscreen";
}

// An offscreen target drawn in 17 consecutive frames is steady; several draws in a frame count
// once; a gap of 5 frames starts the count again.
TEST_F(WithDrawPath, SteadyOffscreenPasses) {
  const dzo::GuestSurface pass = TestSurface(256, 256, false, 0x200);
  auto frame = [&](int draws) {
    for (int i = 0; i < draws; ++i) Draw(pass);
    FrameEnd();
  };
  // Frame 3 draws three times and still adds one, so the count is 16 after the loop, one short of
  // steady. Until then draws wait for their pipeline; the 17th frame turns both answers around.
  for (int f = 1; f <= 16; ++f) frame(f == 3 ? 3 : 1);
  EXPECT_FALSE(shared_->inputs.back().steady);
  EXPECT_TRUE(shared_->inputs.back().wait_for_pipeline);
  frame(1);
  EXPECT_TRUE(shared_->inputs.back().steady);
  EXPECT_FALSE(shared_->inputs.back().wait_for_pipeline);
  EXPECT_EQ(Target(pass)->steady_frames, 17u);
  for (int i = 0; i < 5; ++i) FrameEnd();
  frame(1);
  EXPECT_EQ(Target(pass)->steady_frames, 1u);
  {
    OptionValue off("dudovu_z_orovorad_skip_steady_passes", "false");
    // The same 17 frames would make the pass steady with the option on. The inner scope puts the
    // option back when it ends.
    for (int f = 0; f < 17; ++f) frame(1);
    EXPECT_FALSE(shared_->inputs.back().steady);
  }
}

TEST_F(WithDrawPath, DepthOnlyDrawsBecomeShadowMapsOnce) {
  r::SettingsForTesting().shadows_scaled = true;
  // The scale is set in the settings and, on the next line, in the target cache as well: the
  // settings decide what counts as a shadow map, the cache gives the host size.
  r::SettingsForTesting().shadow_scale[0] = r::SettingsForTesting().shadow_scale[1] = 2;
  r::Objects().targets.set_shadow_scale(2, 2);
  const dzo::GuestSurface depth = TestSurface(1024, 1024, true, 0x300);
  CapturedLog log;
  // Met first by a clear: not a shadow map.
  dzo::RenderCommand clear = Kind(dzo::kRecordClear);
  clear.args[1] = 0x10;
  clear.surfaces[4] = depth;
  clear.surfaces[0] = TestSurface(1280, 720);  // a colour surface is bound: purpose 0
  Exec(clear);
  EXPECT_TRUE(r::Executor().shadow_surfaces.empty());
  Draw({}, depth);
  Draw({}, depth);
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] shadow map: the 1024x1024 depth surface at EDRAM base "
                      "768 (pitch 1024), drawn with no color target, at the shadow scale 2.0000 "
                      "(D92)"),
            1u)
      << log.Text();
  ASSERT_EQ(shared_->first_targets.size(), 2u);
  // The two depth draws use one surface, so the message appears once although the path was called
  // twice. The base 768 in it is 0x300.
  dzo::HostTarget* shadow = shared_->first_targets.back();
  ASSERT_NE(shadow, nullptr);
  EXPECT_TRUE(shadow->shadow);
  // 1024 guest texels at the scale of 2.
  EXPECT_EQ(shadow->host_width, 2048u);
  // Later clears of it use the shadow variant.
  EXPECT_EQ(r::TargetFor(depth, r::kPurposeClearResolve), shadow);
  // A full-size depth surface never is one.
  Draw({}, TestSurface(1280, 720, true, 0x400));
  EXPECT_FALSE(shared_->first_targets.back()->shadow);
}

// Colour words written at a depth surface's EDRAM base after its last write reach the depth
// target before it is drawn, once per write, with the message once per kind.
TEST_F(WithDrawPath, ColourWordsAtTheSameBaseCarryIntoDepth) {
  const dzo::GuestSurface depth = TestSurface(640, 360, true, 0x80);
  const dzo::GuestSurface words = TestSurface(640, 360, false, 0x80);
  Draw({}, depth);
  dzo::HostTarget* depth_target = shared_->first_targets.back();
  ASSERT_NE(depth_target, nullptr);
  CapturedLog log;
  Exec(Clear(words, 0.5f, 0.25f, 0.75f));
  const uint64_t colour_write = Target(words)->last_write;
  // last_write values come from one rising counter shared by the targets, so comparing two of them
  // tells which target at an EDRAM base is the newer.
  EXPECT_GT(colour_write, depth_target->last_write);
  Draw({}, depth);
  // The colour words are carried over before the draw, and the depth target then counts as the
  // newest. That is what keeps the next draw from taking the same words again.
  EXPECT_GT(depth_target->last_write, colour_write);
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] the 640x360 depth at EDRAM base 128 takes the words a "
                      "640x360 k_8_8_8_8 color target drawn at the same base wrote: the words' "
                      "depth, tile halves swapped (D113)"),
            1u)
      << log.Text();
  // Nothing newer at the base: the next draw takes nothing.
  const uint64_t before = depth_target->last_write;
  Draw({}, depth);
  EXPECT_EQ(depth_target->last_write, before + 1) << "only the draw's own write";
  EXPECT_EQ(log.Count("takes the words"), 1u);
}

// Whole-number fractions of the output are native copies; others are not.
TEST_F(Executor, ScreenFractions) {
  struct Case {
    uint32_t w, h;
    bool fraction;
  };
  // Both sides must be divided by the same whole number above 1, rounded up where it does not
  // divide evenly: 1280 / 3 = 426.7 gives 427 beside 720 / 3 = 240. 1280x360 halves only one side,
  // 1280x720 is the output itself, and 500x300 fits no divisor.
  const Case cases[] = {{640, 360, true},   {320, 180, true},  {427, 240, true},
                        {1280, 360, false}, {640, 720, false}, {1280, 720, false},
                        {500, 300, false},  {160, 90, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(r::IsScreenFraction(TestSurface(c.w, c.h), 1280, 720), c.fraction);
  }
  // At a render scale of 1.5 the fractions are drawn at scale 1.
  r::SettingsForTesting().unscaled_fractions = true;
  dzo::HostTarget* fraction = r::TargetFor(TestSurface(640, 360, false, 0x500), 2);
  ASSERT_NE(fraction, nullptr);
  EXPECT_TRUE(fraction->native);
  dzo::HostTarget* full = r::TargetFor(TestSurface(1280, 720, false, 0x600), 2);
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(full->native);
}

// Inside the 3D view with upscaling, full-size targets are reduced, listed once, and copied
// back at the present.
TEST_F(Executor, ReducedTargetsAreListedOnceAndCopiedBack) {
  r::Settings& st = r::SettingsForTesting();
  st.upscaling = true;
  st.upscale_input_scale[0] = st.upscale_input_scale[1] = 0.5f;
  r::Objects().targets.set_reduced_scale(0.5f, 0.5f);
  // The view is switched on directly in place of a BeginView record; outside it the same clear
  // would go to the full-size target.
  r::Executor().view_active = true;
  const dzo::GuestSurface s = TestSurface(1280, 720);
  Exec(Clear(s, 1, 0, 0));
  Exec(Clear(s, 1, 0, 0));
  // The second clear finds the target already listed, so it will be copied back only once.
  ASSERT_EQ(r::Objects().reduced_targets.size(), 1u);
  dzo::HostTarget* reduced = r::Objects().reduced_targets[0].target;
  EXPECT_TRUE(reduced->reduced);
  EXPECT_EQ(reduced->host_width, 640u);
  r::CopyBackReducedTargets(nullptr);
  EXPECT_TRUE(r::Objects().reduced_targets.empty());
  dzo::HostTarget* full = Target(s);
  ASSERT_NE(full, nullptr);
  // This point lies outside 640x360, so red here means the reduced picture was stretched over the
  // whole target and not copied texel for texel.
  EXPECT_EQ(Pixel(Read(full->texture.get()), 1280, 1000, 600), kRed);
}

// The front buffer composed into a window of another shape: scaled to fit and centred.
TEST(Present, LetterboxedFrontBuffer) {
  StartedRenderer renderer;
  ASSERT_TRUE(renderer.Start(TitleProfile(), 1920, 1200));
  const dzo::GuestSurface s = TestSurface(1280, 720);
  Exec(Clear(s, 1, 0, 0));
  Exec(Resolve(s, 0x0A000000, 1280, 720));
  r::FrameImage image;
  ASSERT_TRUE(r::EnsureFrameImage(image));
  dzo::RenderCommand present = Kind(dzo::kRecordPresent);
  present.has_texture = true;
  // The address is the one the resolve wrote to, which is how the present finds its front buffer.
  present.texture[1] = 0x0A000000 | 6;
  present.texture[3] = 0x688 << 1;
  r::ComposeFrame(present, image.target_view);
  // The width limits the scale: 1920 / 1280 = 1.5 against 1200 / 720 = 1.67. The picture is
  // 1920x1080, and the 120 rows left over split into 60 above and 60 below. The fields are x, y,
  // width and height, so the picture's last row is 1139.
  const int32_t expected[4] = {0, 60, 1920, 1080};
  EXPECT_TRUE(std::equal(expected, expected + 4, r::Executor().letterbox));
  const std::vector<uint8_t> bytes = ReadBack(renderer.device(), image.texture.get());
  const uint32_t black = 0xFF000000u;
  EXPECT_EQ(Pixel(bytes, 1920, 960, 30), black);
  EXPECT_EQ(Pixel(bytes, 1920, 960, 59), black);
  EXPECT_EQ(Pixel(bytes, 1920, 0, 60), kRed);
  EXPECT_EQ(Pixel(bytes, 1920, 1919, 1139), kRed);
  EXPECT_EQ(Pixel(bytes, 1920, 960, 1140), black);
  // The present itself shows the frame and counts it.
  const uint64_t before = renderer.device().frames_submitted;
  r::Execute(&present);
  EXPECT_EQ(renderer.device().frames_submitted, before + 1);
  EXPECT_EQ(renderer.device().swap_chain->GetPresentCount(), 1u);
}

// A minimised window (no client area): the frame is finished on the device, nothing shown.
TEST(Present, MinimisedWindowFinishesTheFrameWithoutPresenting) {
  StartedRenderer renderer;
  ASSERT_TRUE(renderer.Start(TitleProfile(), 640, 360));
  // The callback stands in for the window: it succeeds and reports a size of 0x0, as a minimised
  // window would.
  renderer.device().client_size = [](uint32_t* w, uint32_t* h) {
    *w = *h = 0;
    return true;
  };
  dzo::RenderCommand present = Kind(dzo::kRecordPresent);
  for (int i = 0; i < 3; ++i) r::Execute(&present);
  EXPECT_EQ(renderer.device().frames_submitted, 3u);
  EXPECT_EQ(renderer.device().swap_chain->GetPresentCount(), 0u);
}

// The 3D view's state is reported on its 30th consecutive present, and alternating states never.
TEST(Present, ViewStateReportedOnTheThirtiethPresent) {
  StartedRenderer renderer;
  ASSERT_TRUE(renderer.Start(TitleProfile(), 320, 180));
  ASSERT_FALSE(r::CurrentSettings().views_auto);
  CapturedLog log;
  const char* found = "[dudovu_z_orovorad] 3D view: found (no temporal upscaler)";
  const char* none = "[dudovu_z_orovorad] 3D view: none";
  auto frame = [](bool view) {
    dzo::RenderCommand begin = Kind(dzo::kRecordBeginView);
    begin.has_matrix = view;
    if (view) Exec(begin);
    Exec(Kind(dzo::kRecordPresent));
  };
  // The loop ends on a present without a view, so no run is longer than one and the 29 that follow
  // start counting from zero.
  for (int i = 0; i < 40; ++i) frame(i % 2 == 0);
  EXPECT_FALSE(log.Has(found));
  for (int i = 0; i < 29; ++i) frame(true);
  EXPECT_FALSE(log.Has(found));
  frame(true);
  EXPECT_EQ(log.Count(found), 1u);
  // Sixty more presents of the same state add no line, because only a change of state is reported
  // after its 30 presents.
  for (int i = 0; i < 60; ++i) frame(true);
  EXPECT_EQ(log.Count(found), 1u);
  for (int i = 0; i < 30; ++i) frame(false);
  EXPECT_EQ(log.Count(none), 1u);
}

// The report is written at the first frame end and at every 600th only.
TEST(FrameEnd, ReportAtFramesOneAndSixHundred) {
  StartedRenderer renderer;
  ASSERT_TRUE(renderer.Start(TitleProfile(), 320, 180));
  // 1280 * 720 * 4 is 3686400 bytes, or 3.5 MB, and the report cuts this down to 3.
  Exec(Clear(TestSurface(1280, 720), 1, 0, 0));  // 3.5 MB of render target
  CapturedLog log;
  for (int i = 0; i < 600; ++i) FrameEnd();
  const std::string text = log.Text();
  // If the total equals the lines of frames 1 and 600 together, no other frame wrote any. The
  // colon in the text keeps "frame 1" from matching frame 10 or 100.
  EXPECT_EQ(log.Count("] renderer: frame "),
            log.Count("] renderer: frame 1: ") + log.Count("] renderer: frame 600: "));
  EXPECT_EQ(log.Count("clears, "), 2u);
  EXPECT_TRUE(
      log.Has("[dudovu_z_orovorad] renderer: frame 1: 1 clears, 0 resolves (0 skipped); "
              "1 render targets, 0 resolve targets"))
      << text;
  EXPECT_TRUE(
      log.Has("; of it: guest textures 0 MB, render targets 3 MB (1), resolved textures 0 "
              "MB (0)"))
      << text;
  EXPECT_FALSE(log.Has("device memory 0 MB used")) << "the target's pages are counted";
  // The single clear was before frame 1, so 0 here shows that the counts start again after a
  // report.
  EXPECT_TRUE(log.Has("[dudovu_z_orovorad] renderer: frame 600: 0 clears"));
  EXPECT_TRUE(
      log.Has("[dudovu_z_orovorad] renderer: frame 600: frames presented 0, completed 0; "
              "DiligentCore queue fence next"));
  EXPECT_TRUE(log.Has("[dudovu_z_orovorad] renderer: frame 1: occlusion queries: 0 begun"));
  EXPECT_TRUE(log.Has("antialiasing (SMAA) applied 0 times in 1 frames"));
  EXPECT_FALSE(log.Has("renderer: frame 2:"));
  EXPECT_FALSE(log.Has("renderer: frame 599:"));
}

// A minute is measured in presented frames: 7,200 at 120 per second, 3,600 at 30 (and at
// least 3,600): a target unused since frame 0 is freed at the first walk past that age.
TEST(FrameEnd, AMinuteOfFramesFollowsThePresentRate) {
  struct Case {
    double interval_sum_ms;  // over 600 presents
    uint32_t freed_at;
  };
  // 5000 ms over 600 presents is 8.33 ms each, 120 a second and 7200 a minute. 20000 ms is 30 a
  // second, which gives 1800 and is raised to 3600. The walk runs every 600 frames and frees only
  // past that age, so the target goes one walk later, at 7800 and 4200.
  for (const Case c : {Case{5000, 7800}, Case{20000, 4200}}) {
    SCOPED_TRACE(c.freed_at);
    StartedRenderer renderer;
    ASSERT_TRUE(renderer.Start(TitleProfile(), 320, 180));
    Exec(Clear(TestSurface(320, 180), 1, 0, 0));
    ASSERT_EQ(r::Objects().targets.size(), 1u);
    CapturedLog log;
    uint32_t freed = 0;
    for (uint32_t f = 1; f <= 8000 && !freed; ++f) {
      // Both values are set again before each frame end, so the walk sees the chosen rate even
      // when an earlier frame end has reset them.
      r::Executor().presents = 600;
      r::Executor().interval_sum_ms = c.interval_sum_ms;
      FrameEnd();
      if (r::Objects().targets.size() == 0) freed = f;
    }
    EXPECT_EQ(freed, c.freed_at);
    EXPECT_TRUE(
        log.Has(": freed after a minute unused: 1 render targets (0 MB), 0 resolved "
                "textures (0 MB); 0 and 0 left"))
        << log.Text();
  }
}

// The device-call component with only the renderer on, which the test has already started on
// its offscreen device; turned off again at destruction.
class RendererComponent {
 public:
  RendererComponent(const dzo::Profile& profile, rex::system::IGraphicsSystem* graphics)
      : profile_(profile) {
    Start(graphics, true);
  }
  ~RendererComponent() {
    // Initialize runs again while the replaced parts are still installed, so the three
    // initializers answer false and the component goes off. The default parts come back only after
    // that.
    Start(nullptr, false);
    dzo::SetCallParts(dzo::DefaultCallParts());
  }

 private:
  // The initializer below captures nothing, so the answer it has to give is passed through this
  // static.
  static inline bool renderer_on_ = false;
  void Start(rex::system::IGraphicsSystem* graphics, bool on) {
    renderer_on_ = on;
    dzo::CallParts parts = dzo::DefaultCallParts();
    // The trace and the observer report that they are off, so the device calls are watched for the
    // renderer alone.
    parts.trace_initialize = [](const dzo::Profile&) { return false; };
    parts.observer_initialize = [](const dzo::Profile&, rex::system::IGraphicsSystem*) {
      return false;
    };
    parts.renderer_initialize = [](const dzo::Profile&, rex::system::IGraphicsSystem*,
                                   rex::ui::Window*,
                                   const std::filesystem::path&) { return renderer_on_; };
    dzo::SetCallParts(parts);
    dzo::Initialize(profile_, graphics, nullptr, {});
  }
  dzo::Profile profile_;
};

// A title whose Present writes no packets (its front buffer is in a register), called through
// the real device-call wrappers: every present is shown, and the report counts it.
TEST(Present, APresentThatWritesNoPacketsIsShown) {
  // Set before the component starts and declared first, so it is restored last, after the
  // component and the renderer are gone.
  OptionValue thread("dudovu_z_orovorad_thread", "false");
  StartedRenderer renderer;
  ASSERT_TRUE(renderer.Start(TitleProfile(), 320, 180));
  renderer_test::GuestDevice guest(TitleProfile());
  // Declared after the renderer and the guest, so it is turned off while the graphics system it
  // was given still exists.
  RendererComponent component(guest.profile(), &renderer.graphics());
  CapturedLog log;
  // Each call gets a fresh context with the device as its first argument and enters through the
  // wrapper, so the hooks run as they do for the title.
  const auto call = [&](uint8_t index) {
    auto ctx = renderer_test::MakeContext(guest.device());
    renderer_test::WrapperFor(index)(*ctx, guest.base());
  };
  call(23);  // SetTexture: the first call loads the device's shadows
  constexpr uint64_t kFrames = 5;
  for (uint64_t i = 0; i < kFrames; ++i) call(dzo::kPresentCall);
  EXPECT_EQ(renderer.device().swap_chain->GetPresentCount(), kFrames);
  EXPECT_TRUE(log.Has("[dudovu_z_orovorad] renderer: frame 1: frames presented 1, completed"))
      << log.Text();
}

}  // namespace
