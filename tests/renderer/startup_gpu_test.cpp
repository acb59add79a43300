// The renderer's start on an offscreen device of the software driver: the checks before the
// device, the failure routine, each decision's message, and the degraded features that keep
// the renderer on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudovu_z_orovorad/src/renderer_frame.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer/guest_device.h"
#include "tests/renderer/renderer_support.h"

namespace dzo = dudovu_z_orovorad;
namespace r = dudovu_z_orovorad::renderer;
using renderer_test::CapturedLog;
using renderer_test::OptionValue;
using renderer_test::RendererGraphicsSystem;
using renderer_test::StartedRenderer;
using renderer_test::TitleProfile;

namespace {

// Base of the tests below. The renderer's state is reached through free functions such as
// Objects() and CurrentSettings(), so it outlives a test's locals and has to be put back between
// tests.
class RendererStart : public ::testing::Test {
 protected:
  // Runs after a test's locals are gone, also when an ASSERT ended the test early. It is the only
  // reset for tests that call Initialize or StartWithDevice directly, without a StartedRenderer.
  void TearDown() override { r::ResetForTesting(); }
};

// Before the device: each check's line (or none) and no renderer.
TEST_F(RendererStart, ChecksBeforeTheDevice) {
  // One graphics system serves the four cases, as each is refused before host rendering is
  // switched off.
  RendererGraphicsSystem graphics;
  struct Case {
    const char* name;
    bool option;
    bool break_device_layout;
    bool break_object_layout;
    const char* line;  // empty: nothing at all is logged
  };
  // The window is null in each case, yet only the last one expects the window's line: the option
  // and the two layouts are expected to be judged first. With the option off, the null window must
  // not be mentioned either.
  const Case cases[] = {
      {"option off", false, false, false, ""},
      {"device layout", true, true, false, "[dudovu_z_orovorad] renderer:"},
      {"object layout", true, false, true,
       "[dudovu_z_orovorad] renderer: the profile's object layout lacks the texture or surface "
       "fields; off"},
      {"no window", true, false, false,
       "[dudovu_z_orovorad] renderer: needs the graphics system and the game's window; off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptionValue on("dudovu_z_orovorad", c.option ? "true" : "false");
    dzo::Profile profile = TitleProfile();
    // Starting from a profile that is otherwise complete, a single bad field must be enough to
    // refuse the start.
    if (c.break_device_layout) profile.device.fetch_dirty_slot0_bit = 30;
    // -1 marks the field as absent, which the expected line reports as lacking surface fields.
    if (c.break_object_layout) profile.objects.surface_size = -1;
    CapturedLog log;
    // The graphics system is given and only the window is null, so the last case is decided by the
    // window alone.
    EXPECT_FALSE(r::Initialize(profile, &graphics, nullptr, {}));
    if (*c.line) {
      EXPECT_TRUE(log.Has(c.line)) << log.Text();
    } else {
      EXPECT_EQ(log.Text(), "");
    }
    EXPECT_EQ(r::Objects().device, nullptr);
    // A refused start must leave host rendering on, since the Xenos path still has to draw.
    EXPECT_FALSE(graphics.host_rendering_off);
  }
}

// The failure routine: the device is dropped and the reason named.
TEST_F(RendererStart, FailuresDropTheDeviceAndNameTheReason) {
  const dzo::Profile profile = TitleProfile();
  {
    RendererGraphicsSystem graphics;
    CapturedLog log;
    // A device that was never created: the blitter cannot start on it.
    EXPECT_FALSE(r::StartWithDevice(profile, &graphics, nullptr, std::make_unique<dzo::Device>()));
    EXPECT_TRUE(log.Has("[dudovu_z_orovorad] renderer: no host device; the Xenos path draws"))
        << log.Text();
    // The device was handed over by unique_ptr, so after the failure the renderer must not still
    // hold it.
    EXPECT_EQ(r::Objects().device, nullptr);
  }
  {
    RendererGraphicsSystem graphics;
    // Set before Start, because the renderer asks for the switch while starting. The offscreen
    // device itself is sound here, so the refusal comes from the graphics system.
    graphics.has_host_switch = false;
    CapturedLog log;
    // Declared after the graphics system and so destroyed before it: the renderer is reset while
    // the system it was started with still exists. The other tests that pass their own system keep
    // this order too.
    StartedRenderer renderer;
    EXPECT_FALSE(renderer.Start(profile, 1280, 720, &graphics));
    EXPECT_TRUE(
        log.Has("[dudovu_z_orovorad] renderer: the graphics system cannot turn host "
                "rendering off (SDK patch missing?); the Xenos path draws"))
        << log.Text();
    EXPECT_EQ(r::Objects().device, nullptr);
  }
}

TEST_F(RendererStart, OnWithEveryHookAndItsMessages) {
  RendererGraphicsSystem graphics;
  // The two counters differ on purpose: the executor must begin from the 5 executed swaps, and a
  // mix-up with the 7 queued ones would show.
  graphics.swaps_queued = 7;
  graphics.swaps_executed = 5;
  OptionValue swaps("dudovu_z_orovorad_present_with_swaps", "true");
  CapturedLog log;
  StartedRenderer renderer;
  ASSERT_TRUE(renderer.Start(TitleProfile(), 1920, 1080, &graphics));
  const r::Settings& st = r::CurrentSettings();
  EXPECT_TRUE(graphics.host_rendering_off);
  EXPECT_TRUE(st.threaded);
  EXPECT_TRUE(st.present_with_swaps);
  EXPECT_TRUE(st.queries_measured);
  // 1920 / 1280 = 1.5 across and 1080 / 720 = 1.5 down, so both axes get the same scale.
  EXPECT_FLOAT_EQ(st.render_scale[0], 1.5f);
  EXPECT_FLOAT_EQ(st.render_scale[1], 1.5f);
  EXPECT_EQ(r::Executor().swaps_executed.load(), 5u);
  EXPECT_EQ(r::Objects().registers.size(), 0x5003u);
  EXPECT_TRUE(
      log.Has("[dudovu_z_orovorad] render scale 1.5000 x 1.5000 (from the output): the "
              "game's 1280x720 rendered at 1920x1080, for a 1920x1080 output"))
      << log.Text();
  // Halving 1280x720 gives 640x360 and dividing by 4 gives 320x180; these stay at scale 1 although
  // the screen itself is rendered at 1.5.
  EXPECT_TRUE(
      log.Has("[dudovu_z_orovorad] reduced copies of the screen at the game's resolution "
              "(D127): the surfaces of the 1280x720 output divided by a whole number "
              "(640x360, 320x180...) and the textures resolved through them at scale 1"));
  // The overlay's pipeline is made for the swap chain's format, so the dialogs can be drawn.
  EXPECT_FALSE(
      log.Has("[dudovu_z_orovorad] the SDK's dialogs cannot be drawn (no overlay pipeline)"));
  EXPECT_TRUE(
      log.Has("[dudovu_z_orovorad] renderer on: the SDK runs the command buffer for "
              "synchronization only; the renderer runs on a thread of its own (D71); "
              "frames are shown when the command processor executes their swaps (D86)"))
      << log.Text();
}

// Each missing hook degrades one feature and the renderer stays on.
TEST_F(RendererStart, MissingHooksDegradeOneFeatureEach) {
  // The three hooks and the thread option go in; the line naming the loss, the three resulting
  // settings and the end of the start's closing line come out.
  struct Case {
    const char* name;
    bool sample_hook, gate, swaps, thread_option;
    const char* line;
    bool threaded, with_swaps, measured;
    const char* on_line_tail;
  };
  // Presenting with swaps needs both the thread and the swap counters. Losing the gate or the
  // thread option therefore loses it as well, even with the counters there, while losing the
  // counters leaves the thread running. Measured queries depend on the sample hook alone.
  const Case cases[] = {
      {"no sample hook", false, true, true, true,
       "[dudovu_z_orovorad] occlusion queries not measured (SDK patch 0003 missing, or no device "
       "support)",
       true, true, false, "when the command processor executes their swaps (D86)"},
      {"no signal gate", true, false, true, true,
       "[dudovu_z_orovorad] the command processor has no signal gate (SDK patch 0006 missing): "
       "the renderer runs on the game's render thread",
       false, false, true,
       "on the game's render thread; frames are shown when the game calls Present"},
      {"no swap counters", true, true, false, true,
       "[dudovu_z_orovorad] the command processor does not count the guest's swaps (SDK patch "
       "0008 missing): frames are shown when the game calls Present",
       true, false, true, "when the game calls Present"},
      {"thread option off", true, true, true, false,
       "[dudovu_z_orovorad] dudovu_z_orovorad_present_with_swaps needs the renderer's own thread: "
       "frames are shown when the game calls Present",
       false, false, true,
       "on the game's render thread; frames are shown when the game calls Present"},
  };
  // Held on across the four cases, so that a present_with_swaps of false comes from the missing
  // hook or thread and not from the option.
  OptionValue swaps("dudovu_z_orovorad_present_with_swaps", "true");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptionValue thread("dudovu_z_orovorad_thread", c.thread_option ? "true" : "false");
    // A new system for each case, so neither the switches nor the hooks installed by the previous
    // start carry over.
    RendererGraphicsSystem graphics;
    graphics.has_sample_hook = c.sample_hook;
    graphics.has_signal_gate = c.gate;
    graphics.counts_swaps = c.swaps;
    CapturedLog log;
    StartedRenderer renderer;
    // An ASSERT, as the settings read below mean nothing after a failed start; it also ends the
    // remaining cases.
    ASSERT_TRUE(renderer.Start(TitleProfile(), 1280, 720, &graphics));
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    EXPECT_EQ(r::CurrentSettings().threaded, c.threaded);
    EXPECT_EQ(r::CurrentSettings().present_with_swaps, c.with_swaps);
    EXPECT_EQ(r::CurrentSettings().queries_measured, c.measured);
    EXPECT_TRUE(log.Has(c.on_line_tail)) << log.Text();
  }
}

// The anti-aliasing choice: upscaler modes fall back to SMAA here (no provider is present),
// frame generation needs them, and SMAA needs a scene resolve.
TEST_F(RendererStart, AntialiasingChoices) {
  // An upscale_point or scene_resolve of 0 means the profile names no such resolve. Each entry of
  // lines must be logged, and pass is the mode that is left in the end.
  struct Case {
    const char* name;
    const char* mode;
    bool frame_generation;
    bool views_from_hooks;
    uint32_t upscale_point;
    uint32_t scene_resolve;
    std::vector<const char*> lines;
    dzo::Antialiasing::Mode pass;
  };
  // An unavailable upscaler and an unknown mode both end in SMAA, but a missing scene resolve
  // turns the pass off whatever mode was asked, here fxaa.
  const Case cases[] = {
      {"dlaa without an upscale point",
       "dlaa",
       false,
       false,
       0,
       0x824AE0D0,
       {"[dudovu_z_orovorad] antialiasing: DLSS not available, SMAA instead"},
       dzo::Antialiasing::kSmaa},
      {"fsr_quality unavailable",
       "fsr_quality",
       false,
       false,
       0x824AE0D0,
       0x824AE0D0,
       {"[dudovu_z_orovorad] antialiasing: FSR 3.1 not available, SMAA instead"},
       dzo::Antialiasing::kSmaa},
      {"frame generation with SMAA",
       "smaa",
       true,
       true,
       0,
       0x824AE0D0,
       {"[dudovu_z_orovorad] frame generation needs DLSS or FSR 3.1 on (their 3D view and motion "
        "vectors): off"},
       dzo::Antialiasing::kSmaa},
      {"no scene resolve",
       "fxaa",
       false,
       true,
       0,
       0,
       {"[dudovu_z_orovorad] antialiasing: off, the game's profile names no scene resolve"},
       dzo::Antialiasing::kOff},
      {"unknown mode",
       "sharp",
       false,
       true,
       0,
       0x824AE0D0,
       {"[dudovu_z_orovorad] antialiasing \"sharp\" unknown: SMAA"},
       dzo::Antialiasing::kSmaa},
      {"off", "off", false, true, 0, 0x824AE0D0, {}, dzo::Antialiasing::kOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptionValue mode("dudovu_z_orovorad_antialiasing", c.mode);
    OptionValue frames("dudovu_z_orovorad_frame_generation", c.frame_generation ? "true" : "false");
    // Built anew in each round because three of its fields are overwritten. The renderer keeps its
    // own copy, so this one may go at the end of the round.
    dzo::Profile profile = TitleProfile();
    profile.views_from_hooks = c.views_from_hooks;
    profile.upscale_resolve_caller = c.upscale_point;
    profile.scene_resolve_caller = c.scene_resolve;
    CapturedLog log;
    StartedRenderer renderer;
    ASSERT_TRUE(renderer.Start(profile, 1280, 720));
    // The "off" case lists no lines, so this loop does nothing there and the mode check below
    // decides it.
    for (const char* line : c.lines) EXPECT_TRUE(log.Has(line)) << log.Text();
    EXPECT_EQ(r::Objects().antialiasing.mode(), c.pass);
    EXPECT_FALSE(r::CurrentSettings().upscaler_on);
    EXPECT_FALSE(r::CurrentSettings().frame_generation_on);
    // Stays false even in the cases whose profile takes its views from hooks, as no upscaler is on
    // to use them.
    EXPECT_FALSE(r::CurrentSettings().views_auto);
  }
}

// Shadow scale, aspect and non-finite options through the start.
TEST_F(RendererStart, ScaleOptions) {
  {
    OptionValue shadow("dudovu_z_orovorad_shadow_scale", "2");
    CapturedLog log;
    StartedRenderer renderer;
    ASSERT_TRUE(renderer.Start(TitleProfile(), 1920, 1080));
    EXPECT_TRUE(r::CurrentSettings().shadows_scaled);
    // The shadow scale is the option's own 2, not multiplied by the 1.5 that this output gives the
    // screen: 1024 x 2 = 2048.
    EXPECT_FLOAT_EQ(r::CurrentSettings().shadow_scale[0], 2.0f);
    EXPECT_TRUE(log.Has("a 1024x1024 map is 2048x2048 on the host")) << log.Text();
  }
  {
    // These spellings parse as floating-point values, so a parse error would not catch them. NaN
    // also compares false with any number and can slip through a plain range check.
    OptionValue scale("dudovu_z_orovorad_resolution_scale", "nan");
    OptionValue aspect("dudovu_z_orovorad_aspect", "inf");
    OptionValue sharpness("dudovu_z_orovorad_sharpness", "-nan");
    CapturedLog log;
    StartedRenderer renderer;
    ASSERT_TRUE(renderer.Start(TitleProfile(), 1280, 720));
    // With the option rejected, a 1280x720 output leaves the game's 1280x720 at scale 1.
    EXPECT_FLOAT_EQ(r::CurrentSettings().render_scale[0], 1.0f);
    EXPECT_TRUE(log.Has("dudovu_z_orovorad_resolution_scale = nan is not a finite number"))
        << log.Text();
    EXPECT_TRUE(log.Has("dudovu_z_orovorad_aspect = inf is not a finite number"));
    EXPECT_TRUE(log.Has("dudovu_z_orovorad_sharpness = -nan is not a finite number"));
    // A rejected sharpness must arrive as -1, so that no NaN reaches the scaling pass.
    EXPECT_EQ(r::Objects().scaling.sharpness(), -1.0f);
  }
}

}  // namespace
