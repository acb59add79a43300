// The renderer's Vulkan device on a real window under the display server: the swap chain takes
// the window's size, follows it, and presents frames the blitter filled.
#include <gtest/gtest.h>

#include <memory>

#include "dudovu_z_orovorad/src/blit.h"
#include "dudovu_z_orovorad/src/device.h"
#include "platform/runtime/window.h"
#include "platform/runtime/windowed_app.h"
#include "tests/renderer/device_test_util.h"

namespace dzo = dudovu_z_orovorad;

namespace renderer_test {
namespace {

TEST(RendererDeviceWindow, SwapChainOnTheGameWindow) {
  rex::ui::SDLWindowedAppContext app;
  ASSERT_TRUE(app.Initialize());
  std::unique_ptr<rex::ui::Window> window =
      rex::ui::Window::Create(app, "renderer device", 320, 180);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->Open());
  // The capture starts before Create, because the swap chain line checked below is written during
  // that call.
  CapturedLog log;
  dzo::Device device;
  device.configure = [](gfx::EngineCreateInfo* info) {
    info->dynamic_heap_size = 16u << 20;
    info->validate_spirv = true;
  };
  ASSERT_TRUE(device.Create(window.get(), false, 1));
  ASSERT_NE(device.swap_chain, nullptr);
  // The size is asked from the window instead of taken from the requested 320x180, since a scaled
  // display or the window manager may give it other physical dimensions.
  const uint32_t width = window->GetActualPhysicalWidth();
  const uint32_t height = window->GetActualPhysicalHeight();
  EXPECT_EQ(device.swap_chain->GetDesc().width, width);
  EXPECT_EQ(device.swap_chain->GetDesc().height, height);
  EXPECT_TRUE(log.Has("; swap chain " + std::to_string(width) + "x" + std::to_string(height)))
      << log.Text();

  dzo::Blitter blitter;
  ASSERT_TRUE(blitter.Initialize(device.render_device.get()));
  for (int frame = 0; frame < 4; ++frame) {
    ASSERT_TRUE(device.ResizeSwapChainToWindow());
    // A resize can replace the back buffers and each present can move on to another one, so the
    // view is fetched anew in every frame, after the resize call.
    gfx::TextureView* back = device.swap_chain->GetCurrentBackBufferRTV();
    ASSERT_NE(back, nullptr);
    const int32_t rect[4] = {0, 0, int32_t(device.swap_chain->GetDesc().width),
                             int32_t(device.swap_chain->GetDesc().height)};
    const float color[4] = {0.1f, 0.6f, 0.3f, 1.0f};
    blitter.FillColor(device.context.get(), back, rect, color);
    device.Present();
    app.PumpEvents();
  }
  EXPECT_EQ(device.frames_submitted, 4u);
  // The GPU may trail the CPU and nothing here waits for it, so the fence needs to have reached
  // only the second of the four submissions.
  EXPECT_GE(device.frame_fence->GetCompletedValue(), 2u);
  EXPECT_FALSE(device.Lost());
  EXPECT_GE(device.swap_chain->GetPresentCount(), 4u);
}

}  // namespace
}  // namespace renderer_test
