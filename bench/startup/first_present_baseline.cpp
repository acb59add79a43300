// The least a Vulkan program does before its first frame shows: a window, the graphics layer's
// device and swap chain, one clear and one present. Prints the moment of that present in the
// program log's stamp form, "[YYYY-mm-dd HH:MM:SS.mmm] first present", and exits.
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "platform/gfx/swap_chain.h"

int main() {
  if (!SDL_Init(SDL_INIT_VIDEO)) return 2;
  SDL_Window* window = SDL_CreateWindow("first present", 1280, 720, SDL_WINDOW_VULKAN);
  if (!window) return 3;
  SDL_ShowWindow(window);
  gfx::EngineCreateInfo info;
  info.enable_surface = true;
  info.dynamic_heap_size = 8u << 20;
  info.message_callback = [](gfx::DebugMessageSeverity, const char*, const char*, const char*,
                             int) {};
  std::shared_ptr<gfx::RenderDevice> device;
  std::shared_ptr<gfx::DeviceContext> context;
  if (!gfx::CreateDeviceAndContext(info, &device, &context)) return 4;
  auto swap_chain = gfx::CreateSwapChain(device.get(), context, {}, window);
  if (!swap_chain) return 5;
  swap_chain->SetPresentModes({gfx::PRESENT_MODE_IMMEDIATE, gfx::PRESENT_MODE_MAILBOX});
  SDL_PumpEvents();
  gfx::TextureView* rtv = swap_chain->GetCurrentBackBufferRTV();
  if (!rtv) return 6;
  context->SetRenderTargets(1, &rtv, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  const float clear[4] = {0.2f, 0.3f, 0.4f, 1.0f};
  context->ClearRenderTarget(rtv, clear, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  if (!swap_chain->Present(0)) return 7;
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto milli =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  std::printf("[%s.%03d] first present\n", stamp, int(milli));
  std::fflush(stdout);
  context->WaitForIdle();
  swap_chain.reset();
  context.reset();
  device.reset();
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
