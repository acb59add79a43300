// The renderer started on a real window under the display server, asked for FSR 3.1 and frame
// generation, with the stand-in FidelityFX runtime beside this program: the start takes AMD's
// frame generation after NGX, and the presents show a generated frame before the game's once
// the runtime has a context for the window's own back-buffer format (X11 surfaces offer BGRA8,
// so the first context, made for RGBA8, is replaced).

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>

#include "dudovu_z_orovorad/src/renderer_frame.h"
#include "platform/runtime/window.h"
#include "platform/runtime/windowed_app.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer/guest_device.h"
#include "tests/renderer/renderer_support.h"
#include "tests/renderer_temporal/fidelityfx/stand_in_access.h"

namespace dudovu_z_orovorad {
namespace {

namespace r = dudovu_z_orovorad::renderer;

void Publish(const std::function<void(RenderCommand&)>& fill) {
  RenderThread& ring = r::Objects().ring;
  fill(*ring.Acquire());
  ring.Publish();
}

TEST(FrameFlowWindow, GeneratedFramesComeFirstInTheWindowsOwnFormat) {
  fidelityfx_test::StandIn stand_in;
  ASSERT_TRUE(stand_in.loaded());
  FrameGeneration::ResetProcessStateForTesting();
  rex::ui::SDLWindowedAppContext app;
  ASSERT_TRUE(app.Initialize());
  std::unique_ptr<rex::ui::Window> window =
      rex::ui::Window::Create(app, "frame generation", 320, 180);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->Open());
  renderer_test::OptionValue on("dudovu_z_orovorad", "true");
  renderer_test::OptionValue thread("dudovu_z_orovorad_thread", "false");
  renderer_test::OptionValue fsr("dudovu_z_orovorad_antialiasing", "fsr_quality");
  renderer_test::OptionValue generation("dudovu_z_orovorad_frame_generation", "true");
  static const Profile profile = renderer_test::TitleProfile();
  renderer_test::RendererGraphicsSystem graphics;
  renderer_test::CapturedLog log;
  ASSERT_TRUE(r::Initialize(profile, &graphics, window.get(), {})) << log.Text();
  EXPECT_TRUE(
      log.Has("[dudovu_z_orovorad] frame generation: falling back to AMD FidelityFX "
              "(provider=auto, D142)"))
      << log.Text();
  EXPECT_TRUE(
      log.Has("[dudovu_z_orovorad] frame generation: AMD FSR 3.1 (requested \"auto\"), a "
              "frame between each two of the game's, with V-Sync (D123, D142)"))
      << log.Text();
  ASSERT_TRUE(r::CurrentSettings().frame_generation_on);
  r::SettingsForTesting().present_with_swaps = false;

  auto depth = fidelityfx_test::MakeTexture(
      *r::Objects().device, "view depth", 160, 90, gfx::TEX_FORMAT_R32_FLOAT,
      static_cast<gfx::BindFlags>(gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET));
  auto motion = fidelityfx_test::MakeTexture(
      *r::Objects().device, "view motion", 160, 90, gfx::TEX_FORMAT_RG16_FLOAT,
      static_cast<gfx::BindFlags>(gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET));
  const GuestSurface surface = renderer_test::TestSurface(1280, 720);
  const float color[4] = {0.1f, 0.6f, 0.3f, 1.0f};
  constexpr uint32_t kFrames = 5;
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    Publish([&](RenderCommand& c) {
      c.kind = kRecordClear;
      c.args[1] = 1;
      c.surfaces[0] = surface;
      c.has_clear_color = true;
      for (int i = 0; i < 4; ++i) c.clear_color[i] = std::bit_cast<uint32_t>(color[i]);
    });
    Publish([&](RenderCommand& c) {
      c.kind = kRecordResolve;
      c.surfaces[0] = surface;
      c.has_texture = true;
      c.texture[0] = 40u << 22;
      c.texture[1] = 0x0A000000 | 6;
      c.texture[2] = 1279 | (719u << 13);
      c.texture[5] = 1 << 9;
    });
    // What the upscale point hands on.
    r::ExecutorState& e = r::Executor();
    e.frame_camera_found = true;
    e.frame_inputs = FrameGeneration::Inputs{};
    e.frame_inputs.depth = depth.get();
    e.frame_inputs.motion = motion.get();
    Publish([&](RenderCommand& c) {
      c.kind = kRecordPresent;
      c.has_texture = true;
      c.texture[1] = 0x0A000000 | 6;
      c.texture[3] = 0x688 << 1;
    });
    app.PumpEvents();
  }
  Device& device = *r::Objects().device;
  const bool bgra = device.swap_chain->GetDesc().color_format == gfx::TEX_FORMAT_BGRA8_UNORM;
  // One reset frame for the first context; with a BGRA8 window one more frame, whose picture is
  // not handed to the RGBA8 context, before the context of its own.
  const uint32_t generated = kFrames - (bgra ? 2 : 1);
  EXPECT_EQ(device.swap_chain->GetPresentCount(), kFrames + generated);
  uint32_t shown = 0, without = 0;
  r::Objects().frame_generation->TakeCounts(&shown, &without);
  EXPECT_EQ(shown, generated);
  EXPECT_EQ(without, kFrames - generated);
  const std::vector<stand_in_fidelityfx::Call> creates = stand_in.Of(stand_in_fidelityfx::kCreate);
  ASSERT_FALSE(creates.empty());
  EXPECT_EQ(creates.back().backbuffer_format, bgra ? 14u : 10u);
  r::ResetForTesting();
}

}  // namespace
}  // namespace dudovu_z_orovorad
