// A swap chain on a real SDL3 window (under Xvfb): 60 frames presented, then the window's
// pixels on the screen show the cleared colour. The screenshot is saved as gfx_swap_chain.png.
// And a swap chain whose window's surface has no images to give (its window destroyed from
// outside, or without area) has no back buffer, says why without a message at every frame, and
// is made again once the surface allows.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "platform/gfx/swap_chain.h"
#include "platform/os/child_process.h"
#include "tests/gfx/gfx_test_util.h"
#include "tests/support/outside_window.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xwd.h"

namespace gfx::testing {
namespace {

#ifndef _WIN32
// One window's own pixels as RGB rows, from `xwd -id` (TrueColor dumps of 24 or 32 bits per
// pixel). Only this test's window is read, so other tests' windows on the same screen, coming
// and going meanwhile, change nothing (a dump of the whole root walked them too and failed with
// BadDrawable when one vanished).
bool ScreenShot(const char* display, uint64_t window_id, const std::filesystem::path& folder,
                int* width, int* height, std::vector<uint8_t>* rgb) {
  const std::filesystem::path xwd = larkmoor_test::FindOnPath("xwd");
  if (xwd.empty()) {
    std::fprintf(stderr, "xwd: not found\n");
    return false;
  }
  larkmoor::os::ChildProcessOptions options;
  options.output_file = folder / "window.xwd";
  const std::vector<std::string> arguments = {"-id", std::to_string(window_id), "-silent",
                                              "-display", display};
  std::string error;
  auto child = larkmoor::os::ChildProcess::Start(xwd, arguments, options, &error);
  std::uint32_t status = 1;
  if (!child || !child->Wait(std::chrono::seconds(60), &status)) {
    std::fprintf(stderr, "xwd: %s\n", error.c_str());
    return false;
  }
  std::ifstream file(options.output_file, std::ios::binary);
  const std::vector<uint8_t> dump((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  if (status != 0 || dump.size() < 100) {
    std::fprintf(stderr, "xwd: status %u, %zu bytes\n", status, dump.size());
    return false;
  }
  larkmoor_test::XwdImage image = larkmoor_test::DecodeXwd(dump);
  if (image.empty()) {
    std::fprintf(stderr, "xwd: %zu bytes are no whole TrueColor dump\n", dump.size());
    return false;
  }
  *rgb = std::move(image.rgb);
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return true;
}

#endif

TEST(SwapChainOnAWindow, PresentsSixtyFramesOfTheClearedColour) {
#ifndef _WIN32
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr) << "needs a screen (Xvfb)";
#endif
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("gfx swap chain", 160, 120, SDL_WINDOW_VULKAN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  // Away from the middle of the screen, where other tests' windows open.
  SDL_SetWindowPosition(window, 1600, 900);
  SDL_ShowWindow(window);

  EngineCreateInfo info;
  info.enable_surface = true;
  info.validate_spirv = true;
  info.features.independent_blend = DEVICE_FEATURE_STATE_ENABLED;
  info.dynamic_heap_size = 4u << 20;
  std::vector<std::string> errors;
  info.message_callback = [&](DebugMessageSeverity severity, const char* text, const char*,
                              const char*, int) {
    if (severity >= DEBUG_MESSAGE_SEVERITY_WARNING) {
      std::fprintf(stderr, "[gfx] %s\n", text);
      errors.push_back(text);
    }
  };
  {
    std::shared_ptr<RenderDevice> device;
    std::shared_ptr<DeviceContext> context;
    ASSERT_TRUE(CreateDeviceAndContext(info, &device, &context));
    auto swap_chain = CreateSwapChain(device.get(), context, {}, window);
    ASSERT_TRUE(swap_chain);
    EXPECT_EQ(swap_chain->GetDesc().width, 160u);
    EXPECT_EQ(swap_chain->GetDesc().height, 120u);
    swap_chain->SetPresentModes({PRESENT_MODE_IMMEDIATE, PRESENT_MODE_MAILBOX, PRESENT_MODE_FIFO});
    auto fence = device->CreateFence({"frames"});
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    std::vector<uint8_t> last;
    // The last back buffer is also read back, as the screen may not be (no xwd on Windows).
    TextureDesc staging_desc;
    staging_desc.name = "last back buffer";
    staging_desc.width = swap_chain->GetDesc().width;
    staging_desc.height = swap_chain->GetDesc().height;
    staging_desc.format = swap_chain->GetDesc().color_format;
    staging_desc.usage = USAGE_STAGING;
    staging_desc.cpu_access = CPU_ACCESS_READ;
    auto staging = device->CreateTexture(staging_desc);
    ASSERT_TRUE(staging);
    for (uint64_t frame = 1; frame <= 60; ++frame) {
      SDL_PumpEvents();
      TextureView* rtv = swap_chain->GetCurrentBackBufferRTV();
      ASSERT_NE(rtv, nullptr) << "frame " << frame;
      context->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      context->ClearRenderTarget(rtv, color, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      if (frame == 60) {
        CopyTextureAttribs copy;
        copy.src = rtv->GetTexture();
        copy.dst = staging.get();
        context->CopyTexture(copy);
      }
      context->EnqueueSignal(fence.get(), frame);
      ASSERT_TRUE(swap_chain->Present(0)) << "frame " << frame;
      // At most two frames in flight.
      if (frame > 2) {
        ASSERT_TRUE(fence->Wait(frame - 2));
      }
    }
    EXPECT_EQ(swap_chain->GetPresentCount(), 60u);
    context->WaitForIdle();
    const auto* texel = static_cast<const uint8_t*>(
        context->MapTextureSubresource(staging.get(), 0, 0, MAP_READ, 0).data);
    ASSERT_NE(texel, nullptr);
    const bool bgra = swap_chain->GetDesc().color_format == TEX_FORMAT_BGRA8_UNORM;
    EXPECT_EQ(texel[bgra ? 2 : 0], 64);
    EXPECT_EQ(texel[1], 128);
    EXPECT_EQ(texel[bgra ? 0 : 2], 191);
    // The window grows: the swap chain follows at the next resize.
    SDL_SetWindowSize(window, 200, 100);
    SDL_SyncWindow(window);
    ASSERT_TRUE(swap_chain->Resize(0, 0));
    EXPECT_EQ(swap_chain->GetDesc().width, 200u);
    EXPECT_EQ(swap_chain->GetDesc().height, 100u);
    for (int frame = 0; frame < 3; ++frame) {
      TextureView* rtv = swap_chain->GetCurrentBackBufferRTV();
      ASSERT_NE(rtv, nullptr);
      EXPECT_EQ(rtv->GetTexture()->GetDesc().width, 200u);
      context->ClearRenderTarget(rtv, color, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      ASSERT_TRUE(swap_chain->Present(0));
    }
    context->WaitForIdle();
    EXPECT_EQ(device->GetValidationMessageCount(), 0u);
  }
#ifndef _WIN32
  SDL_RaiseWindow(window);
  SDL_SyncWindow(window);
  SDL_PumpEvents();
  SDL_Delay(200);
  const uint64_t window_id = static_cast<uint64_t>(
      SDL_GetNumberProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  ASSERT_NE(window_id, 0u) << "not an X11 window";
  const std::filesystem::path folder = larkmoor_test::TestTempFolderPath("larkmoor_swap_chain_");
  std::filesystem::create_directories(folder);
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const bool shot = ScreenShot(display, window_id, folder, &width, &height, &rgb);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  ASSERT_TRUE(shot) << "xwd failed";
  stbi_write_png("gfx_swap_chain.png", width, height, 3, rgb.data(), width * 3);
  EXPECT_EQ(width, 200);
  EXPECT_EQ(height, 100);
  const int cx = std::clamp(100, 0, width - 1), cy = std::clamp(50, 0, height - 1);
  const uint8_t* p = &rgb[(size_t(cy) * width + cx) * 3];
  EXPECT_NEAR(p[0], 64, 1);
  EXPECT_NEAR(p[1], 128, 1);
  EXPECT_NEAR(p[2], 191, 1);
#endif
  SDL_DestroyWindow(window);
  SDL_Quit();
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// A device and a swap chain on a new window, with the layer's messages of warning level and
// above collected.
struct WindowChain {
  WindowChain() {
    if (!SDL_Init(SDL_INIT_VIDEO)) return;
    window = SDL_CreateWindow("gfx swap chain without images", 160, 120, SDL_WINDOW_VULKAN);
    if (!window) return;
    SDL_SetWindowPosition(window, 1600, 900);
    SDL_ShowWindow(window);
    SDL_SyncWindow(window);
    EngineCreateInfo info;
    info.enable_surface = true;
    info.features.independent_blend = DEVICE_FEATURE_STATE_ENABLED;
    info.dynamic_heap_size = 4u << 20;
    info.message_callback = [this](DebugMessageSeverity severity, const char* text, const char*,
                                   const char*, int) {
      if (severity >= DEBUG_MESSAGE_SEVERITY_WARNING) messages.push_back(text);
    };
    if (!CreateDeviceAndContext(info, &device, &context)) return;
    swap_chain = CreateSwapChain(device.get(), context, {}, window);
  }
  ~WindowChain() {
    swap_chain.reset();
    context.reset();
    device.reset();
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
  // Draws and presents one frame; false when there was no back buffer.
  bool Frame() {
    SDL_PumpEvents();
    TextureView* rtv = swap_chain->GetCurrentBackBufferRTV();
    if (!rtv) {
      EXPECT_FALSE(swap_chain->Present(0)) << "a present without a back buffer";
      return false;
    }
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    context->ClearRenderTarget(rtv, color, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    EXPECT_TRUE(swap_chain->Present(0));
    return true;
  }
  SDL_Window* window = nullptr;
  std::shared_ptr<RenderDevice> device;
  std::shared_ptr<DeviceContext> context;
  std::shared_ptr<SwapChain> swap_chain;
  std::vector<std::string> messages;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

#ifndef _WIN32
// The window's X window destroyed by another client while the swap chain is on it: from the
// next frames on there is no back buffer, the reason names the lost surface, presents fail
// without showing anything, and no frame adds a message (the owner reports the state once).
TEST(SwapChainWithoutImages, AWindowDestroyedFromOutsideLeavesNoBackBuffer) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a screen (Xvfb)";
  WindowChain chain;
  ASSERT_NE(chain.swap_chain, nullptr) << SDL_GetError() << Joined(chain.messages);
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(chain.Frame()) << frame;
  chain.context->WaitForIdle();
  const uint64_t window_id = static_cast<uint64_t>(SDL_GetNumberProperty(
      SDL_GetWindowProperties(chain.window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  ASSERT_NE(window_id, 0u) << "not an X11 window";
  if (larkmoor_test::FindOnPath("xdotool").empty()) GTEST_SKIP() << "no xdotool";
  ASSERT_TRUE(larkmoor_test::IgnoreXErrors());
  ASSERT_TRUE(larkmoor_test::DestroyWindowFromOutside(window_id));
  // The loss shows at the next present at the latest; from then on there is no back buffer.
  const size_t messages_before = chain.messages.size();
  int shown_after = 0;
  for (int frame = 0; frame < 30; ++frame) {
    if (!chain.Frame()) continue;
    ++shown_after;
    ASSERT_LE(shown_after, 3) << "frames still shown in a window that is gone";
  }
  EXPECT_EQ(chain.swap_chain->GetCurrentBackBufferRTV(), nullptr);
  EXPECT_NE(chain.swap_chain->GetUnavailableReason().find("surface is lost"), std::string::npos)
      << chain.swap_chain->GetUnavailableReason();
  EXPECT_EQ(chain.messages.size(), messages_before) << Joined(chain.messages);
  EXPECT_FALSE(chain.device->IsDeviceLost());
}
#endif

// A surface without area (as a minimised window's on Windows, here the layer's test switch):
// the images in hand go out of date, no swap chain can be made, and there is no back buffer
// until the surface has an area again; then the swap chain is made again at the window's size
// and frames are shown, with no message meanwhile.
TEST(SwapChainWithoutImages, ASurfaceWithoutAreaHasNoBackBufferUntilItHasOne) {
#ifndef _WIN32
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a screen (Xvfb)";
#endif
  WindowChain chain;
  ASSERT_NE(chain.swap_chain, nullptr) << SDL_GetError() << Joined(chain.messages);
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(chain.Frame()) << frame;
  const size_t messages_before = chain.messages.size();
  chain.swap_chain->SimulateNoAreaForTesting(true);
  // The image already taken is still drawn and shown; none after it.
  EXPECT_TRUE(chain.Frame());
  for (int frame = 0; frame < 10; ++frame) EXPECT_FALSE(chain.Frame()) << frame;
  EXPECT_EQ(chain.swap_chain->GetUnavailableReason(), "the window has no area");
  const uint32_t presented = chain.swap_chain->GetPresentCount();
  chain.swap_chain->SimulateNoAreaForTesting(false);
  for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(chain.Frame()) << frame;
  EXPECT_EQ(chain.swap_chain->GetPresentCount(), presented + 3);
  EXPECT_EQ(chain.swap_chain->GetUnavailableReason(), "");
  EXPECT_EQ(chain.swap_chain->GetDesc().width, 160u);
  EXPECT_EQ(chain.swap_chain->GetDesc().height, 120u);
  EXPECT_EQ(chain.messages.size(), messages_before) << Joined(chain.messages);
  chain.context->WaitForIdle();
  EXPECT_FALSE(chain.device->IsDeviceLost());
}

}  // namespace
}  // namespace gfx::testing
