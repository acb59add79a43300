// FSR 3.1 through the stand-in runtime beside this program, on lavapipe: the contexts and their
// flags, the dispatch's records, the frame times, the runtime's messages, and the upscaler's
// whole Apply with the pixels read back.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dudovu_z_orovorad/src/fsr.h"
#include "dudovu_z_orovorad/src/upscaler.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer_temporal/fidelityfx/stand_in_access.h"
#include "tests/renderer_temporal/temporal_support.h"

namespace dudovu_z_orovorad {
namespace {

namespace ffx = larkmoor::vendor::ffx;
using fidelityfx_test::Call;
using fidelityfx_test::StandIn;
using temporal_test::LogCapture;
using temporal_test::Matching;

// For the textures the upscaler reads: the colour, the depth and the motion.
const auto kShaderTarget =
    static_cast<gfx::BindFlags>(gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET);
// For the outputs handed straight to the runtime, which writes them through unordered access. A
// texture made with kShaderTarget lacks that binding.
const auto kShaderUnordered =
    static_cast<gfx::BindFlags>(gfx::BIND_SHADER_RESOURCE | gfx::BIND_UNORDERED_ACCESS);

// Time in nanoseconds, moved only by the tests that set the clock member to TestClock. The other
// tests keep the default clock and must not check frame times.
int64_t g_now_ns = 0;
int64_t TestClock() { return g_now_ns; }

class FsrGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stand_in_.loaded()) << "the stand-in runtime is not beside the program";
    ASSERT_TRUE(renderer_test::CreateTestDevice(device_));
    depth_ = Texture("depth", 64, 32, gfx::TEX_FORMAT_R32_FLOAT, kShaderTarget);
    motion_ = Texture("motion", 64, 32, gfx::TEX_FORMAT_RG16_FLOAT, kShaderTarget);
    output_ = Texture("output", 128, 64, gfx::TEX_FORMAT_RGBA8_UNORM, kShaderUnordered);
    g_now_ns = 1'000'000'000;
  }
  std::shared_ptr<gfx::Texture> Texture(const char* name, uint32_t w, uint32_t h,
                                        gfx::TextureFormat f, gfx::BindFlags b) {
    return fidelityfx_test::MakeTexture(device_, name, w, h, f, b);
  }
  // Fills in everything an upscale needs, and a test then changes the one field it is about.
  // Without an output of its own it uses the fixture's. The pointers are raw, so the textures must
  // outlive the call.
  Fsr::Inputs Inputs(gfx::Texture* color, gfx::Texture* output = nullptr) {
    Fsr::Inputs in;
    in.color = color;
    in.depth = depth_.get();
    in.motion = motion_.get();
    in.output = output ? output : output_.get();
    // The two offsets differ in size and sign, so swapped axes or a lost sign would show in the
    // recorded dispatch.
    in.jitter_x = 0.25f;
    in.jitter_y = -0.125f;
    return in;
  }

  // Declared first and so destroyed last, after the textures and the device.
  StandIn stand_in_;
  Device device_;
  std::shared_ptr<gfx::Texture> depth_, motion_, output_;
};

// The flags are built from two independent facts, the kind of colour format and the direction of
// the depth, and each row is one combination of them.
TEST_F(FsrGpu, ContextAndDispatchFlagsFollowTheColourAndTheDepth) {
  struct Case {
    gfx::TextureFormat color;
    bool inverted;
    uint32_t create_flags, dispatch_flags;
  };
  // Inverted depth adds 0x08 to the creation flags and leaves the dispatch alone: 0x21 becomes
  // 0x29, and 0x100 becomes 0x108. The 8-bit colours, sRGB or not, share one creation value and
  // are the only ones with a dispatch flag.
  const Case cases[] = {{gfx::TEX_FORMAT_RGBA16_FLOAT, false, 0x21, 0},
                        {gfx::TEX_FORMAT_RGBA8_UNORM, false, 0x100, 2},
                        {gfx::TEX_FORMAT_RGBA16_FLOAT, true, 0x29, 0},
                        {gfx::TEX_FORMAT_RGBA8_UNORM, true, 0x108, 2},
                        {gfx::TEX_FORMAT_RGBA8_UNORM_SRGB, false, 0x100, 2}};
  for (const Case& c : cases) {
    // Drops the calls of the round before, including the destruction of its context, so the counts
    // of one below hold for each case.
    stand_in_.Clear();
    Fsr fsr;
    ASSERT_TRUE(fsr.Load(device_.render_device.get()));
    auto color = Texture("color", 64, 32, c.color, kShaderTarget);
    Fsr::Inputs in = Inputs(color.get());
    in.depth_inverted = c.inverted;
    ASSERT_TRUE(fsr.Dispatch(device_.context.get(), in)) << c.color;
    const std::vector<Call> creates = stand_in_.Of(stand_in_fidelityfx::kCreate);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].flags, c.create_flags) << c.color;
    EXPECT_EQ(creates[0].chain_length, 2u);
    // The chain starts with the upscale description, and the Vulkan backend hangs on it as the
    // second link.
    EXPECT_EQ(creates[0].chain[0], ffx::kTypeUpscaleContext);
    EXPECT_EQ(creates[0].chain[1], ffx::kTypeBackendVulkan);
    EXPECT_TRUE(creates[0].has_device_proc_addr);
    EXPECT_TRUE(creates[0].has_message_callback);
    const std::vector<Call> dispatches = stand_in_.Dispatches(ffx::kTypeUpscaleDispatch);
    ASSERT_EQ(dispatches.size(), 1u);
    EXPECT_EQ(dispatches[0].flags, c.dispatch_flags) << c.color;
  }
}

TEST_F(FsrGpu, TheDispatchCarriesTheTexturesStatesAndSizes) {
  Fsr fsr;
  fsr.clock = &TestClock;
  ASSERT_TRUE(fsr.Load(device_.render_device.get()));
  auto color = Texture("color", 64, 32, gfx::TEX_FORMAT_RGBA8_UNORM, kShaderTarget);
  Fsr::Inputs in = Inputs(color.get());
  in.camera_near = 0.5f;
  in.camera_far = 300.0f;
  in.fov = 0.9f;
  ASSERT_TRUE(fsr.Dispatch(device_.context.get(), in));
  const std::vector<Call> d = stand_in_.Dispatches(ffx::kTypeUpscaleDispatch);
  ASSERT_EQ(d.size(), 1u);
  const Call& c = d[0];
  EXPECT_NE(c.command_buffer, 0u);
  // The first two sizes are the colour's and the next two the output's.
  EXPECT_EQ(c.sizes[0], 64u);
  EXPECT_EQ(c.sizes[1], 32u);
  EXPECT_EQ(c.sizes[2], 128u);
  EXPECT_EQ(c.sizes[3], 64u);
  EXPECT_EQ(c.jitter[0], 0.25f);
  EXPECT_EQ(c.jitter[1], -0.125f);
  EXPECT_EQ(c.camera[0], 0.5f);
  EXPECT_EQ(c.camera[1], 300.0f);
  EXPECT_EQ(c.camera[2], 0.9f);
  ASSERT_EQ(c.resource_count, 4u);
  gfx::Texture* textures[4] = {color.get(), depth_.get(), motion_.get(), output_.get()};
  // The runtime's own format numbers: 10 for RGBA8, 28 for R32 float and 18 for RG16 float, in the
  // order colour, depth, motion, output.
  const uint32_t formats[4] = {10, 28, 18, 10};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c.resources[i].image, reinterpret_cast<uint64_t>(textures[i]->GetVkImage())) << i;
    EXPECT_EQ(c.resources[i].surface_format, formats[i]) << i;
    // The three inputs are announced as readable and only the last resource, the output, as
    // writable. The states must match the real ones checked below, because the runtime starts its
    // own barriers from them.
    EXPECT_EQ(c.resources[i].state, i == 3 ? 2u : 4u) << i;
    EXPECT_EQ(c.resources[i].usage, i == 3 ? 2u : 0u) << i;
  }
  // The textures stay in the states the runtime was told about, so whoever uses the output next
  // has to move it out of unordered access first.
  EXPECT_EQ(textures[3]->GetState(), gfx::RESOURCE_STATE_UNORDERED_ACCESS);
  EXPECT_EQ(textures[0]->GetState(), gfx::RESOURCE_STATE_SHADER_RESOURCE);
}

TEST_F(FsrGpu, ANewSizeMakesANewContextAfterAnIdleWaitAndEveryNewContextResets) {
  Fsr fsr;
  ASSERT_TRUE(fsr.Load(device_.render_device.get()));
  auto color = Texture("color", 64, 32, gfx::TEX_FORMAT_RGBA8_UNORM, kShaderTarget);
  auto larger = Texture("larger output", 192, 96, gfx::TEX_FORMAT_RGBA8_UNORM, kShaderUnordered);
  ASSERT_TRUE(fsr.Dispatch(device_.context.get(), Inputs(color.get())));
  ASSERT_TRUE(fsr.Dispatch(device_.context.get(), Inputs(color.get())));
  // Only the output grows, and that alone is enough to replace the context.
  ASSERT_TRUE(fsr.Dispatch(device_.context.get(), Inputs(color.get(), larger.get())));
  const std::vector<Call> calls = stand_in_.Calls();
  std::vector<uint32_t> entries;
  for (const Call& c : calls) {
    // Queries are left out, because their number and place say nothing about the life of a
    // context.
    if (c.entry != stand_in_fidelityfx::kQuery) entries.push_back(c.entry);
  }
  using E = stand_in_fidelityfx::Entry;
  // The second dispatch reuses the first context. The larger output then destroys it before making
  // the next, so two contexts never exist at once.
  EXPECT_EQ(entries, (std::vector<uint32_t>{E::kCreate, E::kDispatch, E::kDispatch, E::kDestroy,
                                            E::kCreate, E::kDispatch}));
  const std::vector<Call> d = stand_in_.Dispatches(ffx::kTypeUpscaleDispatch);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].reset, 1u);  // a new context
  EXPECT_EQ(d[1].reset, 0u);  // the inputs' own value
  // The inputs did not ask for a reset here. A new context has no history, so its first dispatch
  // is forced to reset.
  EXPECT_EQ(d[2].reset, 1u);
  EXPECT_EQ(d[2].sizes[2], 192u);
}

TEST_F(FsrGpu, FrameTimesStartAt16Point7AndStayBetween1And100) {
  Fsr fsr;
  fsr.clock = &TestClock;
  ASSERT_TRUE(fsr.Load(device_.render_device.get()));
  auto color = Texture("color", 64, 32, gfx::TEX_FORMAT_RGBA8_UNORM, kShaderTarget);
  // The first dispatch has nothing to measure from and gets 16.7. Then 0.5 ms is raised to 1, 250
  // ms is cut to 100, and 20 ms passes as it is: clamping one interval does not carry over into
  // the next.
  const int64_t steps_ns[] = {0, 500'000, 250'000'000, 20'000'000};
  const float expected[] = {16.7f, 1.0f, 100.0f, 20.0f};
  for (int64_t step : steps_ns) {
    g_now_ns += step;
    ASSERT_TRUE(fsr.Dispatch(device_.context.get(), Inputs(color.get())));
  }
  const std::vector<Call> d = stand_in_.Dispatches(ffx::kTypeUpscaleDispatch);
  ASSERT_EQ(d.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(d[i].frame_time, expected[i]) << i;
}

// Walks through the failures from the earliest to the latest: a format, the context, the dispatch,
// and a missing input. None of them stops the same object from being tried again.
TEST_F(FsrGpu, RefusalsAndFormatsOutsideTheTableAreErrors) {
  LogCapture log;
  Fsr fsr;
  ASSERT_TRUE(fsr.Load(device_.render_device.get()));
  ASSERT_TRUE(fsr.Load(device_.render_device.get()));  // the second Load only keeps the device
  auto color = Texture("color", 64, 32, gfx::TEX_FORMAT_RGBA8_UNORM, kShaderTarget);
  auto unorm16 = Texture("color16", 64, 32, gfx::TEX_FORMAT_RGBA16_UNORM, kShaderTarget);
  EXPECT_FALSE(fsr.Dispatch(device_.context.get(), Inputs(unorm16.get())));
  // The refusal is lifted two lines below, and the next dispatch makes the context after all; that
  // is why the info line about the upscaler is also expected once.
  stand_in_.SetResult(stand_in_fidelityfx::kCreate, 5);
  EXPECT_FALSE(fsr.Dispatch(device_.context.get(), Inputs(color.get())));
  stand_in_.SetResult(stand_in_fidelityfx::kCreate, 0);
  stand_in_.SetResult(stand_in_fidelityfx::kDispatch, 7);
  EXPECT_FALSE(fsr.Dispatch(device_.context.get(), Inputs(color.get())));
  Fsr::Inputs missing = Inputs(color.get());
  // Only the result is checked for a missing texture, with no log line expected.
  missing.motion = nullptr;
  EXPECT_FALSE(fsr.Dispatch(device_.context.get(), missing));
  const char* lines[] = {
      "error|[dudovu_z_orovorad] FSR 3.1: a format it does not take (color 11, output 28)",
      "error|[dudovu_z_orovorad] FSR 3.1: the context could not be created (FidelityFX error 5)",
      "error|[dudovu_z_orovorad] FSR 3.1: the upscale failed (FidelityFX error 7)",
      "info|[dudovu_z_orovorad] FSR 3.1: AMD's 1.0.0 (test runtime) upscaler, 64x32 to 128x64, "
      "LDR"};
  for (const char* line : lines) EXPECT_EQ(Matching(log, line).size(), 1u) << line;
}

TEST_F(FsrGpu, OnlyTheFirst32RuntimeMessagesAreLogged) {
  LogCapture log;
  Fsr fsr;
  ASSERT_TRUE(fsr.Load(device_.render_device.get()));
  auto color = Texture("color", 64, 32, gfx::TEX_FORMAT_RGBA8_UNORM, kShaderTarget);
  // The runtime gets the message callback with the context, so one dispatch has to come before any
  // message is sent.
  ASSERT_TRUE(fsr.Dispatch(device_.context.get(), Inputs(color.get())));
  stand_in_.SendMessages(30, 0);
  // The limit is shared by all kinds of message. The 30 errors leave room for two more, so only
  // two of these ten appear, and type 3 is logged as a warning.
  stand_in_.SendMessages(10, 3);
  EXPECT_EQ(Matching(log, "error|[dudovu_z_orovorad] FSR 3.1: runtime note ?").size(), 30u);
  EXPECT_EQ(Matching(log, "warning|[dudovu_z_orovorad] FSR 3.1: runtime note ?").size(), 2u);
}

// The whole upscale: the motion pass, the runtime's upscale (the stand-in blits the colour),
// the copy into the destination; the next frame's draws still land after the runtime's work.
TEST_F(FsrGpu, TheUpscalerShowsTheColourInTheDestinationFrameAfterFrame) {
  LogCapture log;
  Upscaler u;
  // Set before Initialize; the loop below then expects the depth and motion to be handed on for
  // frame generation after each Apply.
  u.frame_generation = true;
  // Mode 3 is the performance one, half the output in each direction, hence the 64x32 input.
  ASSERT_TRUE(u.Initialize(device_.render_device.get(), 128, 64, 3, Upscaler::kFsr3));
  EXPECT_EQ(u.input_width, 64u);
  EXPECT_EQ(u.input_height, 32u);
  // The number of phases grows with the area ratio: 8 x (128 / 64) squared is 32.
  EXPECT_EQ(u.jitter_phases(), 32u);
  // The sizes are rounded down: quality is 128 / 1.5 = 85.3 and 64 / 1.5 = 42.7, giving 85x42.
  EXPECT_EQ(Matching(log,
                     "[dudovu_z_orovorad] FSR 3.1 available; for a 128x64 output: native AA "
                     "128x64, quality 85x42, balanced 75x37, performance 64x32, ultra "
                     "performance 42x21")
                .size(),
            1u);
  auto color = Texture("scene", 64, 32, gfx::TEX_FORMAT_RGBA8_UNORM, kShaderTarget);
  auto scene_depth = Texture("scene depth", 64, 32, gfx::TEX_FORMAT_R32_FLOAT, kShaderTarget);
  auto destination = Texture("destination", 128, 64, gfx::TEX_FORMAT_RGBA8_UNORM, kShaderTarget);
  // Red, then blue: the second frame has to replace the first completely, so a draw that is lost
  // or lands before the runtime's work shows as the wrong colour.
  const float colors[2][4] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
  for (int frame = 0; frame < 2; ++frame) {
    fidelityfx_test::Fill(device_, color.get(), colors[frame]);
    ASSERT_TRUE(u.Apply(device_.context.get(), color.get(), scene_depth.get(),
                        scene_depth->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE),
                        destination.get(), nullptr, 0, 1, {}, nullptr))
        << frame;
    // Point (100, 50) lies outside the 64x32 input, so a copy that was not scaled up would not
    // reach it.
    const std::vector<uint8_t> p = fidelityfx_test::PixelAt(device_, destination.get(), 100, 50);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0], frame == 0 ? 255 : 0) << frame;
    EXPECT_EQ(p[2], frame == 0 ? 0 : 255) << frame;
    // Frame generation gets the upscaler's own textures, not the scene depth passed to Apply.
    EXPECT_EQ(u.frame_generation_inputs.depth, u.depth_texture());
    EXPECT_EQ(u.frame_generation_inputs.motion, u.motion_vectors());
    u.NextJitter();
  }
  EXPECT_EQ(u.TakeApplications(), 2u);
  const std::vector<Call> d = stand_in_.Dispatches(ffx::kTypeUpscaleDispatch);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].reset, 1u);
  EXPECT_EQ(d[1].reset, 1u);  // no camera matrix and no vote: the identity and a reset
}

TEST_F(FsrGpu, AFailedUpscaleSwitchesTheUpscalerOff) {
  LogCapture log;
  Upscaler u;
  // Mode 0 is native AA: the input has the size of the output, and the runtime is still used.
  ASSERT_TRUE(u.Initialize(device_.render_device.get(), 64, 32, 0, Upscaler::kFsr3));
  auto color = Texture("scene", 64, 32, gfx::TEX_FORMAT_RGBA8_UNORM, kShaderTarget);
  auto scene_depth = Texture("scene depth", 64, 32, gfx::TEX_FORMAT_R32_FLOAT, kShaderTarget);
  auto destination = Texture("destination", 64, 32, gfx::TEX_FORMAT_RGBA8_UNORM, kShaderTarget);
  stand_in_.SetResult(stand_in_fidelityfx::kDispatch, 3);
  auto apply = [&] {
    return u.Apply(device_.context.get(), color.get(), scene_depth.get(),
                   scene_depth->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE),
                   destination.get(), nullptr, 0, 1, {}, nullptr);
  };
  EXPECT_FALSE(apply());
  // The runtime would accept the next dispatch, so the second failure can only come from the
  // upscaler having switched itself off.
  stand_in_.SetResult(stand_in_fidelityfx::kDispatch, 0);
  EXPECT_FALSE(apply());
  EXPECT_TRUE(u.failed());
  EXPECT_EQ(Matching(log,
                     "error|[dudovu_z_orovorad] FSR 3.1 Native AA: the upscale failed; the "
                     "scene is not antialiased")
                .size(),
            1u);
  // One dispatch in all: after the failure Apply returns before it reaches the runtime, which also
  // keeps the error to a single line.
  EXPECT_EQ(stand_in_.Dispatches(ffx::kTypeUpscaleDispatch).size(), 1u);
}

}  // namespace
}  // namespace dudovu_z_orovorad
