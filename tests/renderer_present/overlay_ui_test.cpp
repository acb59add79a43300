// The overlay in a real window under the display server: a runtime dialog drawn over a
// presented frame. The overlay takes the runtime's ImGui drawer over on its first present and
// draws the dialog from the next UI refresh on; the back buffer is saved as overlay_dialog.png
// beside the test output, and every pixel outside the dialog is the frame's.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/overlay.h"
#include "platform/runtime/dialogs.h"
#include "platform/runtime/imgui_drawer.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/window.h"
#include "platform/runtime/windowed_app.h"
#include "tests/renderer/device_test_util.h"

namespace dzo = dudovu_z_orovorad;

namespace present_test {
namespace {

void NoOp(PPCContext&, uint8_t*) {}
PPCFuncMapping g_mappings[] = {{0x82010000u, &NoOp}, {0, nullptr}};

TEST(OverlayWindow, RuntimeDialogOverAPresentedFrame) {
  rex::ui::SDLWindowedAppContext app;
  ASSERT_TRUE(app.Initialize());
  std::unique_ptr<rex::ui::Window> window = rex::ui::Window::Create(app, "overlay", 320, 180);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->Open());
  // Made first and gone last: the ImGui drawer refers to it until its end.
  dzo::Overlay overlay;
  dzo::Device device;
  device.configure = [](gfx::EngineCreateInfo* info) { info->dynamic_heap_size = 16u << 20; };
  ASSERT_TRUE(device.Create(window.get(), false, 1));
  // The runtime whose kernel state names the ImGui drawer, as the application frame sets it.
  rex::Runtime runtime("", "", "", "", "");
  PPCImageInfo image{};
  image.code_base = 0x82010000u;
  image.code_size = 0x1000u;
  image.image_base = 0x82000000u;
  image.image_size = 0x20000u;
  image.func_mappings = g_mappings;
  ASSERT_EQ(runtime.Setup(image, rex::RuntimeConfig{}), 0u);
  rex::ui::ImGuiDrawer drawer(window.get(), 0);
  runtime.set_imgui_drawer(&drawer);
  rex::ui::DebugOverlayDialog dialog(&drawer, [] { return rex::ui::FrameStats{60, 16.7, 42}; });

  gfx::SwapChain& chain = *device.swap_chain;
  renderer_test::CapturedLog log;
  ASSERT_TRUE(overlay.Initialize(device.render_device.get(), chain.GetDesc().color_format));

  const float frame[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(device.ResizeSwapChainToWindow());
    gfx::TextureView* rtv = chain.GetCurrentBackBufferRTV();
    device.context->SetRenderTargets(1, &rtv, nullptr,
                                     gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    device.context->ClearRenderTarget(rtv, frame, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    gfx::Texture* back = chain.GetCurrentBackBuffer();
    w = chain.GetDesc().width;
    h = chain.GetDesc().height;
    overlay.Present(device.context.get(), back, w, h, window.get());
    const bool drawn = overlay.draws_issued() > 0;
    if (drawn) pixels = renderer_test::ReadBack(device, back);
    chain.Present(0);
    app.PumpEvents();  // runs the overlay's hand-over and its UI refreshes
    if (drawn) break;
  }
  ASSERT_FALSE(pixels.empty()) << "the dialog was never drawn: " << log.Text();
  EXPECT_TRUE(
      log.Has("[dudovu_z_orovorad] the SDK's dialogs (ImGui) are drawn over "
              "DudovuZOrovorad's frames"));
  EXPECT_EQ(drawer.immediate_drawer(), &overlay);
  EXPECT_EQ(drawer.presenter(), nullptr);
  const gfx::TextureFormat format = chain.GetDesc().color_format;
  if (format == gfx::TEX_FORMAT_BGRA8_UNORM || format == gfx::TEX_FORMAT_BGRA8_UNORM_SRGB) {
    for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  }
  stbi_write_png("overlay_dialog.png", static_cast<int>(w), static_cast<int>(h), 4, pixels.data(),
                 static_cast<int>(w * 4));
  // The dialog's extent from its vertices, scaled from the UI's coordinate space.
  const dzo::Overlay::FrameDraws& lists = overlay.drawing();
  ASSERT_FALSE(lists.vertices.empty());
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  for (const auto& v : lists.vertices) {
    x0 = std::min(x0, v.x), y0 = std::min(y0, v.y);
    x1 = std::max(x1, v.x), y1 = std::max(y1, v.y);
  }
  const float sx = w / lists.width, sy = h / lists.height;
  const int left = int(x0 * sx) - 1, top = int(y0 * sy) - 1;
  const int right = int(x1 * sx) + 1, bottom = int(y1 * sy) + 1;
  ASSERT_LT(right - left, int(w));  // the dialog does not cover the window
  const uint8_t want[3] = {51, 102, 153};
  size_t inside_changed = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
      const bool outside = int(x) < left || int(x) > right || int(y) < top || int(y) > bottom;
      if (outside) {
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(p[c], want[c], 1) << x << "," << y;
      } else {
        inside_changed += std::abs(p[0] - want[0]) + std::abs(p[1] - want[1]) > 4;
      }
    }
  }
  EXPECT_GT(inside_changed, 50u);  // the dialog is there
  device.context->WaitForIdle();
  runtime.set_imgui_drawer(nullptr);
  drawer.SetImmediateDrawer(nullptr);
}

}  // namespace
}  // namespace present_test
