// The launcher's UI device on Linux: one SDL3 renderer on the launcher window. The renderer is
// made once with the device and never remade, so textures stay valid across "swap chain"
// remakes and resizes; presenting is paced to the display's refresh rate, since a screen
// without vertical sync (Xvfb) would otherwise let the loop spin.
#include "platform/os/ui_device.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

#include <atomic>
#include <cstring>

namespace larkmoor::os {
namespace {

constexpr uint32_t kDeviceRemoved = 0x887A0005;  // DXGI_ERROR_DEVICE_REMOVED
constexpr uint32_t kDeviceReset = 0x887A0007;    // DXGI_ERROR_DEVICE_RESET
constexpr uint32_t kFail = 0x80004005;           // E_FAIL

// One instance serves every function here. UiCreateDevice sets window and renderer together and
// UiReleaseDevice clears them together, so a renderer implies a window. The swap_chain flag has no
// SDL object behind it; it only gates clearing, presenting and reading back.
struct State {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  bool swap_chain = false;
  uint64_t next_present_ns = 0;
  std::atomic<uint32_t> lost{0};  // set from SDL's event watch, which may run on any thread
};

// The state's address stays fixed for the whole process, which matters because the event watch
// keeps a pointer to it.
State& TheState() {
  static State state;
  return state;
}

bool SDLCALL WatchRenderEvents(void* user, SDL_Event* event) {
  auto* state = static_cast<State*>(user);
  if (event->type == SDL_EVENT_RENDER_DEVICE_LOST) {
    // A loss overwrites whatever is stored, while a reset below is stored only over 0. A loss is
    // thus never downgraded to a reset, whichever event comes first.
    state->lost.store(kDeviceRemoved);
  } else if (event->type == SDL_EVENT_RENDER_DEVICE_RESET) {
    uint32_t expected = 0;
    state->lost.compare_exchange_strong(expected, kDeviceReset);
  }
  // SDL ignores the return value of an event watch, so this drops no event.
  return true;
}

// The period of the window's display, 60 Hz when it cannot be told.
uint64_t FramePeriodNs(SDL_Window* window) {
  float hz = 0;
  if (const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window))) {
    hz = mode->refresh_rate;
  }
  // Written as a negated range so that NaN falls back to 60 as well, along with the 0 SDL gives
  // for an unspecified rate.
  if (!(hz >= 20 && hz <= 1000)) hz = 60;
  // 60 Hz gives 16,666,666 ns; the fraction is cut off.
  return static_cast<uint64_t>(1e9 / hz);
}

}  // namespace

// Makes the renderer, then the "swap chain" on it, and undoes the first when the second fails. The
// state holds one renderer, so an earlier device has to be released first.
bool UiCreateDevice(SDL_Window* window, UiDeviceInfo* info) {
  State& state = TheState();
  UiDeviceInfo local;
  // With a local to fall back on, the rest can fill in fields without testing for null.
  if (!info) info = &local;
  *info = {};
  if (!window) {
    info->result = kFail;
    return false;
  }
  SDL_Renderer* renderer = SDL_CreateRenderer(window, nullptr);
  if (!renderer) {
    // The software renderer needs nothing but the window's surface.
    renderer = SDL_CreateRenderer(window, SDL_SOFTWARE_RENDERER);
  }
  if (!renderer) {
    info->result = kFail;
    return false;
  }
  SDL_SetRenderVSync(renderer, 1);
  const char* name = SDL_GetRendererName(renderer);
  info->api = "SDL renderer";
  info->adapter = name ? name : "?";
  state.window = window;
  state.renderer = renderer;
  // The old loss code and deadline are cleared before the watch is added, so an event about the
  // new renderer cannot be wiped out here.
  state.lost.store(0);
  state.next_present_ns = 0;
  SDL_AddEventWatch(WatchRenderEvents, &state);
  // Stays true even when the next step fails, which tells the caller that the swap chain failed
  // and not the device.
  info->device_made = true;
  uint32_t result = 0;
  if (!UiCreateSwapChain(&result)) {
    info->result = result;
    UiReleaseDevice();
    return false;
  }
  return true;
}

bool UiCreateSwapChain(uint32_t* result) {
  State& state = TheState();
  if (result) *result = 0;
  if (!state.renderer || !state.window) {
    if (result) *result = kFail;
    return false;
  }
  // The renderer follows the window's size by itself; the "swap chain" is the renderer's
  // default target, bound again here.
  SDL_SetRenderTarget(state.renderer, nullptr);
  SDL_SetRenderViewport(state.renderer, nullptr);
  state.swap_chain = true;
  return true;
}

// Only drops the flag and sends off queued drawing. The renderer and its textures live on.
void UiReleaseSwapChain() {
  State& state = TheState();
  state.swap_chain = false;
  if (state.renderer) SDL_FlushRenderer(state.renderer);
}

// The watch goes before the renderer does. SDL destroys a renderer's textures with it, so pointers
// from UiCreateTexture are dead afterwards and must not reach UiReleaseTexture. The loss code is
// kept until the next UiCreateDevice.
void UiReleaseDevice() {
  State& state = TheState();
  state.swap_chain = false;
  if (state.renderer) {
    SDL_RemoveEventWatch(WatchRenderEvents, &state);
    SDL_DestroyRenderer(state.renderer);
  }
  state.renderer = nullptr;
  state.window = nullptr;
}

bool UiHasDevice() { return TheState().renderer != nullptr; }
bool UiHasWindow() { return TheState().window != nullptr; }
bool UiHasSwapChain() { return TheState().swap_chain; }

bool UiResizeSwapChain(int width, int height, uint32_t* result) {
  State& state = TheState();
  if (result) *result = 0;
  // A window without area, or no swap chain, counts as success with nothing to do.
  if (width < 1 || height < 1 || !state.swap_chain) return true;
  SDL_SetRenderViewport(state.renderer, nullptr);
  return true;
}

void UiClearBackBuffer(uint32_t colour) {
  State& state = TheState();
  if (!state.renderer || !state.swap_chain) return;
  SDL_SetRenderTarget(state.renderer, nullptr);
  // Red is the lowest byte and alpha the highest: 0xFF336699 gives red 0x99, green 0x66, blue 0x33
  // and alpha 0xFF.
  SDL_SetRenderDrawColor(state.renderer, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF,
                         colour >> 24);
  SDL_RenderClear(state.renderer);
}

uint32_t UiPresent() {
  State& state = TheState();
  if (!state.renderer) return kFail;
  // Without a swap chain nothing is shown, but the pacing below still runs, so the caller's loop
  // does not spin.
  if (state.swap_chain) SDL_RenderPresent(state.renderer);
  const uint64_t period = FramePeriodNs(state.window);
  uint64_t now = SDL_GetTicksNS();
  // With a 16 ms period and a deadline of 100 ms, a call at 90 ms waits 10 ms and the next
  // deadline is 116 ms. A call at 120 ms does not wait and sets 136 ms, so missed frames are not
  // caught up. A deadline over one period away, as after a move to a faster display, is ignored.
  if (state.next_present_ns > now && state.next_present_ns - now <= period) {
    SDL_DelayPrecise(state.next_present_ns - now);
    // Counting on from the deadline and not from the clock keeps late wake-ups from adding up.
    now = state.next_present_ns;
  }
  state.next_present_ns = now + period;
  return state.lost.load();
}

uint32_t UiDeviceRemovedReason() { return TheState().lost.load(); }

void* UiNativeDevice() { return TheState().renderer; }
void* UiNativeContext() { return TheState().renderer; }

void* UiCreateTexture(const void* rgba, int width, int height) {
  State& state = TheState();
  if (width <= 0 || height <= 0 || !rgba || !state.renderer) return nullptr;
  // This format is a packed 32-bit value, so on a little-endian machine its bytes lie in memory as
  // R, G, B, A, matching `rgba`.
  SDL_Texture* texture = SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_ABGR8888,
                                           SDL_TEXTUREACCESS_STATIC, width, height);
  if (!texture) return nullptr;
  if (!SDL_UpdateTexture(texture, nullptr, rgba, width * 4)) {
    SDL_DestroyTexture(texture);
    return nullptr;
  }
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  return texture;
}

void UiReleaseTexture(void* texture) {
  if (texture) SDL_DestroyTexture(static_cast<SDL_Texture*>(texture));
}

bool UiInitImGuiBackends(SDL_Window* window) {
  State& state = TheState();
  if (!state.renderer) return false;
  if (!ImGui_ImplSDL3_InitForSDLRenderer(window, state.renderer)) return false;
  // If the second backend fails, the first is shut down again, so a false return leaves neither
  // running.
  if (!ImGui_ImplSDLRenderer3_Init(state.renderer)) {
    ImGui_ImplSDL3_Shutdown();
    return false;
  }
  return true;
}

void UiNewImGuiFrame() {
  ImGui_ImplSDLRenderer3_NewFrame();
  ImGui_ImplSDL3_NewFrame();
}

void UiRenderImGui(ImDrawData* draw_data) {
  State& state = TheState();
  if (!state.renderer || !draw_data) return;
  ImGui_ImplSDLRenderer3_RenderDrawData(draw_data, state.renderer);
}

// Undoes UiInitImGuiBackends in reverse order. It belongs before UiReleaseDevice, since the
// renderer backend still uses the renderer.
void UiShutdownImGuiBackends() {
  ImGui_ImplSDLRenderer3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
}

bool UiReadBackBuffer(std::vector<uint8_t>* rgba, int* width, int* height) {
  State& state = TheState();
  if (!state.renderer || !state.swap_chain) return false;
  // Reads the current render target, so call it after drawing and before UiPresent; SDL does not
  // keep the back buffer's contents past a present.
  SDL_Surface* surface = SDL_RenderReadPixels(state.renderer, nullptr);
  if (!surface) return false;
  SDL_Surface* converted = SDL_ConvertSurface(surface, SDL_PIXELFORMAT_ABGR8888);
  SDL_DestroySurface(surface);
  if (!converted) return false;
  *width = converted->w;
  *height = converted->h;
  rgba->resize(static_cast<size_t>(converted->w) * converted->h * 4);
  for (int y = 0; y < converted->h; ++y) {
    // SDL may pad its rows, so pitch can exceed w * 4. Copying row by row leaves the output
    // tightly packed.
    std::memcpy(
        rgba->data() + static_cast<size_t>(y) * converted->w * 4,
        static_cast<const uint8_t*>(converted->pixels) + static_cast<size_t>(y) * converted->pitch,
        static_cast<size_t>(converted->w) * 4);
  }
  SDL_DestroySurface(converted);
  return true;
}

}  // namespace larkmoor::os
