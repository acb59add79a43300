// The launcher's UI device: the window's swap chain, presenting with the slow-present and
// device-loss watch, and the one way to turn RGBA pixels into an ImGui texture. The device
// itself is the OS layer's (Direct3D 11 on Windows, an SDL3 renderer on Linux). UI thread only.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Window;

namespace launcher {

// Device, context, swap chain and target for the window; logs the adapter. False (logged)
// when no device or no swap chain could be made.
bool CreateDevice(SDL_Window* window);
// Swap chain and target for the stored window; true when a swap chain exists.
bool CreateSwapChain();
// Releases target, swap chain, context and device. Every texture must be released first.
void ReleaseDevice();
// Remakes swap chain and target (after the game, after a slow present); logs with the reason.
void RecreateSwapChain(std::string_view reason);
// Resizes the buffers to the window's new pixel size; nothing below 1 x 1.
void ResizeSwapChain(int width, int height);
// Binds the target and clears it; the colour is packed as ImGui packs it (red in the low byte).
void ClearBackBuffer(uint32_t colour);
// Presents with vertical sync and watches the result.
void Present();
// The native device and context, or null (ID3D11Device*, ID3D11DeviceContext*).
void* Device();
void* DeviceContext();

// An immutable texture of width x height RGBA8 pixels (rows packed top to bottom), copied at
// once; null for a size of 0 or less, without a device, or when it cannot be made. Each
// non-null result is released exactly once, before ReleaseDevice. Valid across swap-chain
// remakes and resizes.
ImTextureID CreateTexture(const void* pixels, int width, int height);
// Releases a texture; null does nothing.
void ReleaseTexture(ImTextureID texture);

// ImGui's SDL3 platform backend and the device's renderer backend, after CreateDevice.
bool InitImGuiBackends(SDL_Window* window);
// The backends' part of a new frame (before ImGui::NewFrame).
void NewImGuiFrame();
// Draws ImGui's draw data onto the target (between ClearBackBuffer and Present).
void RenderImGui(ImDrawData* draw_data);
void ShutdownImGuiBackends();

// The frame drawn so far, before Present, as RGBA rows (for tests and screenshots).
bool ReadBackBuffer(std::vector<uint8_t>* rgba, int* width, int* height);

// The present rules: a present of 500 ms or more remakes the swap chain (at most every 5 s),
// presents over 100 ms are counted into one line per second, and every change of the result
// is logged. Pure: fed the present's duration, result and the time, it says what to do.
class PresentWatch {
 public:
  struct Step {
    bool remake = false;    // remake the swap chain
    std::string reason;     // the remake's reason
    std::string slow_line;  // a slow-present line to log, or empty
    bool result_changed = false;
    bool lost = false;  // the new result is DXGI_ERROR_DEVICE_REMOVED or _RESET
  };
  // ms: the present's duration; result: its HRESULT; now_ns: a steady clock in nanoseconds
  // (the performance counter's time since boot).
  Step OnPresent(double ms, uint32_t result, int64_t now_ns);
  uint32_t last_result() const { return last_result_; }

 private:
  int64_t last_remake_ns_ = 0;  // 0 at start, like the performance counter's "never"
  unsigned slow_count_ = 0;
  double longest_ms_ = 0;
  int64_t last_line_ns_ = 0;
  uint32_t last_result_ = 0;
};

}  // namespace launcher
