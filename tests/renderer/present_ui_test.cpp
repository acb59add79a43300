// The renderer started on a real window under the display server: a clear, a resolve and a
// present, published into its ring as the capture does, show the cleared colour in the window
// (the last back buffer is saved as renderer_present.png); presents while the swap chain has no
// image (the window without area, or destroyed from outside) are skipped with one log line and
// no crash; and its shutdown lets go of the window before the application destroys it.
#include <gtest/gtest.h>

#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_video.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "dudovu_z_orovorad/src/renderer_frame.h"
#include "platform/runtime/window.h"
#include "platform/runtime/windowed_app.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer/guest_device.h"
#include "tests/renderer/renderer_support.h"
#include "tests/support/outside_window.h"

namespace dzo = dudovu_z_orovorad;
namespace r = dudovu_z_orovorad::renderer;

namespace renderer_test {
namespace {

void Publish(const std::function<void(dzo::RenderCommand&)>& fill) {
  dzo::RenderThread& ring = r::Objects().ring;
  fill(*ring.Acquire());
  ring.Publish();
}

// One frame of records as the capture publishes them: a clear of the 1280x720 surface, its
// resolve and the present of the resolved texture.
void PublishFrame() {
  const dzo::GuestSurface surface = TestSurface(1280, 720);
  const float color[4] = {0.1f, 0.6f, 0.3f, 1.0f};
  Publish([&](dzo::RenderCommand& c) {
    c.kind = dzo::kRecordClear;
    c.args[1] = 1;
    c.surfaces[0] = surface;
    c.has_clear_color = true;
    for (int i = 0; i < 4; ++i) c.clear_color[i] = std::bit_cast<uint32_t>(color[i]);
  });
  Publish([&](dzo::RenderCommand& c) {
    c.kind = dzo::kRecordResolve;
    c.surfaces[0] = surface;
    c.has_texture = true;
    c.texture[0] = 40u << 22;
    c.texture[1] = 0x0A000000 | 6;
    c.texture[2] = 1279 | (719u << 13);
    c.texture[5] = 1 << 9;
  });
  Publish([&](dzo::RenderCommand& c) {
    c.kind = dzo::kRecordPresent;
    c.has_texture = true;
    c.texture[1] = 0x0A000000 | 6;
    c.texture[3] = 0x688 << 1;
  });
}

// An open window of the display server for the renderer to take.
class RendererWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.Initialize());
    window_ = rex::ui::Window::Create(app_, "renderer present", 320, 180);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
  }

  rex::ui::SDLWindowedAppContext app_;
  std::unique_ptr<rex::ui::Window> window_;
};

TEST_F(RendererWindow, RecordsShowTheClearedColour) {
  OptionValue on("dudovu_z_orovorad", "true");
  OptionValue thread("dudovu_z_orovorad_thread", "false");
  static const dzo::Profile profile = TitleProfile();
  RendererGraphicsSystem graphics;
  CapturedLog log;
  ASSERT_TRUE(r::Initialize(profile, &graphics, window_.get(), {})) << log.Text();
  EXPECT_EQ(window_->presenter(), nullptr) << "the renderer took the window";

  for (int frame = 0; frame < 4; ++frame) {
    PublishFrame();
    app_.PumpEvents();
  }
  dzo::Device& device = *r::Objects().device;
  EXPECT_EQ(device.swap_chain->GetPresentCount(), 4u);
  EXPECT_EQ(r::Executor().resolves, 4u);
  // Every back buffer holds one of the frames.
  gfx::Texture* back = device.swap_chain->GetCurrentBackBuffer();
  ASSERT_NE(back, nullptr);
  const uint32_t w = back->GetDesc().width, h = back->GetDesc().height;
  std::vector<uint8_t> pixels = ReadBack(device, back);
  ASSERT_EQ(pixels.size(), size_t{w} * h * 4);
  if (back->GetDesc().format == gfx::TEX_FORMAT_BGRA8_UNORM ||
      back->GetDesc().format == gfx::TEX_FORMAT_BGRA8_UNORM_SRGB) {
    for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  }
  stbi_write_png("renderer_present.png", static_cast<int>(w), static_cast<int>(h), 4, pixels.data(),
                 static_cast<int>(w * 4));
  const uint8_t* centre = &pixels[(size_t{h / 2} * w + w / 2) * 4];
  EXPECT_NEAR(centre[0], 26, 2);
  EXPECT_NEAR(centre[1], 153, 2);
  EXPECT_NEAR(centre[2], 77, 2);
  r::ResetForTesting();
}

// The component's shutdown, which the application runs before it destroys its window, lets go
// of the swap chain and its surface on the window: nothing of the window is left for the
// static objects' destruction at exit, when the display connection is gone.
TEST_F(RendererWindow, ShutdownReleasesTheSwapChainBeforeTheWindowGoes) {
  OptionValue on("dudovu_z_orovorad", "true");
  static const dzo::Profile profile = TitleProfile();
  RendererGraphicsSystem graphics;
  CapturedLog log;
  dzo::CallParts parts = dzo::DefaultCallParts();
  parts.trace_initialize = [](const dzo::Profile&) { return false; };
  parts.observer_initialize = [](const dzo::Profile&, rex::system::IGraphicsSystem*) {
    return false;
  };
  dzo::SetCallParts(parts);
  dzo::Initialize(profile, &graphics, window_.get(), {});
  ASSERT_TRUE(dzo::RendererOn()) << log.Text();
  std::weak_ptr<gfx::SwapChain> chain = r::Objects().device->swap_chain;
  ASSERT_FALSE(chain.expired());

  dzo::Shutdown();
  EXPECT_TRUE(chain.expired()) << "the swap chain outlives the application's shutdown";
  EXPECT_EQ(r::Objects().device->window, nullptr);
  window_.reset();

  // The component off again for the tests after this one.
  parts.renderer_initialize = [](const dzo::Profile&, rex::system::IGraphicsSystem*,
                                 rex::ui::Window*, const std::filesystem::path&) { return false; };
  dzo::SetCallParts(parts);
  dzo::Initialize(profile, nullptr, nullptr, {});
  dzo::SetCallParts(dzo::DefaultCallParts());
  r::ResetForTesting();
}

// How the swap chain comes to have no image: its window's surface without area (the layer's
// switch, as a minimised window's surface on Windows), or the window destroyed from outside.
enum class NoImage { kNoArea, kDestroyedFromOutside };

class PresentWithoutImage : public RendererWindow, public ::testing::WithParamInterface<NoImage> {};

// The presents while the swap chain has no image are not drawn or shown and end their frame on
// the device (the frame fence goes on, the device is not taken for lost); the stretch is logged
// once with its reason. A surface that has an area again gets a new swap chain, frames are
// shown again, and a later stretch is logged once more.
TEST_P(PresentWithoutImage, IsSkippedWithOneLogLine) {
  OptionValue on("dudovu_z_orovorad", "true");
  OptionValue thread("dudovu_z_orovorad_thread", "false");
  static const dzo::Profile profile = TitleProfile();
  RendererGraphicsSystem graphics;
  CapturedLog log;
  ASSERT_TRUE(r::Initialize(profile, &graphics, window_.get(), {})) << log.Text();
  dzo::Device& device = *r::Objects().device;
  for (int frame = 0; frame < 3; ++frame) {
    PublishFrame();
    app_.PumpEvents();
  }
  ASSERT_EQ(device.swap_chain->GetPresentCount(), 3u);

  const char* reason = "";
  if (GetParam() == NoImage::kNoArea) {
    device.swap_chain->SimulateNoAreaForTesting(true);
    reason = "(the window has no area)";
  } else {
#if defined(_WIN32)
    GTEST_SKIP() << "Wine's windows are not the test's own X windows";
#else
    if (larkmoor_test::FindOnPath("xdotool").empty()) GTEST_SKIP() << "no xdotool";
    const uint64_t window_id = static_cast<uint64_t>(SDL_GetNumberProperty(
        SDL_GetWindowProperties(window_->sdl_window()), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    ASSERT_NE(window_id, 0u) << "not an X11 window";
    ASSERT_TRUE(larkmoor_test::IgnoreXErrors());
    ASSERT_TRUE(larkmoor_test::DestroyWindowFromOutside(window_id));
    reason = "(the window's surface is lost";
#endif
  }
  const size_t log_before = log.Text().size();
  const uint64_t submitted = device.frames_submitted;
  const uint32_t presented = device.swap_chain->GetPresentCount();
  for (int frame = 0; frame < 20; ++frame) {
    PublishFrame();
    app_.PumpEvents();
  }
  // The image in hand when the state began may still be shown; no frame after it.
  EXPECT_LE(device.swap_chain->GetPresentCount(), presented + 2);
  EXPECT_EQ(device.frames_submitted, submitted + 20);
  EXPECT_FALSE(device.Lost()) << log.Text();
  const std::string line = "[dudovu_z_orovorad] the swap chain has no image to draw into ";
  EXPECT_EQ(log.Count(line), 1u) << log.Text();
  EXPECT_TRUE(log.Has(line + reason)) << log.Text();
  const std::string during = log.Text().substr(log_before);
  EXPECT_EQ(during.find("swap chain: "), std::string::npos)
      << "the graphics layer's messages at every frame\n"
      << during;

  if (GetParam() == NoImage::kNoArea) {
    device.swap_chain->SimulateNoAreaForTesting(false);
    const uint32_t before = device.swap_chain->GetPresentCount();
    for (int frame = 0; frame < 3; ++frame) {
      PublishFrame();
      app_.PumpEvents();
    }
    EXPECT_EQ(device.swap_chain->GetPresentCount(), before + 3);
    device.swap_chain->SimulateNoAreaForTesting(true);
    for (int frame = 0; frame < 5; ++frame) {
      PublishFrame();
      app_.PumpEvents();
    }
    EXPECT_EQ(log.Count(line), 2u) << log.Text();
  }
  r::ResetForTesting();
}

INSTANTIATE_TEST_SUITE_P(States, PresentWithoutImage,
                         ::testing::Values(NoImage::kNoArea, NoImage::kDestroyedFromOutside),
                         [](const ::testing::TestParamInfo<NoImage>& info) {
                           return info.param == NoImage::kNoArea
                                      ? std::string("NoArea")
                                      : std::string("DestroyedFromOutside");
                         });

}  // namespace
}  // namespace renderer_test
