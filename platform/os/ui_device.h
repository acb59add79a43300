// Stands in for the launcher's Direct3D 11 device (D3D11CreateDevice, DXGI flip-model swap
// chain, immutable textures, ImGui's Direct3D 11 backend); on Linux an SDL3 renderer with
// ImGui's SDL_Renderer backend, paced to the display because Xvfb has no vertical sync.
// One process-wide device, used from the UI thread only. Nothing here logs: the launcher's
// half (launcher/app/device.h) writes the lines from what these calls report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;
struct ImDrawData;

namespace larkmoor::os {

// What device creation reached.
struct UiDeviceInfo {
  uint32_t result = 0;  // HRESULT of the last failing step (0 on success)
  // What draws, as the log names it: "Direct3D 11", or on Linux "SDL renderer".
  std::string api = "Direct3D 11";
  std::string adapter;         // adapter description, or the SDL renderer's name (UTF-8); empty
                               // when it could not be read
  uint32_t feature_level = 0;  // 0xb000 for 11_0, ...; 0 when unknown or not Direct3D
  bool device_made = false;    // false: no device; true with a failure: no swap chain
};

// Device and context (hardware, then WARP), then the swap chain for the window. On failure
// everything made so far is released.
bool UiCreateDevice(SDL_Window* window, UiDeviceInfo* info);
// The window's swap chain and the target view of back buffer 0. `result` gets the last
// failing HRESULT. True when a swap chain exists (a missing target still gives true).
bool UiCreateSwapChain(uint32_t* result);
// Releases target and swap chain, then clears and flushes the context. Textures stay valid.
void UiReleaseSwapChain();
// Releases target, swap chain, context and device.
void UiReleaseDevice();
bool UiHasDevice();
bool UiHasWindow();
bool UiHasSwapChain();
// Resizes the buffers to width x height and makes the target again; false (with the result)
// when the resize itself failed (the target is made again in either case).
bool UiResizeSwapChain(int width, int height, uint32_t* result);
// Binds the target and clears it to the packed colour (red in the low byte).
void UiClearBackBuffer(uint32_t colour);
// Presents with vertical sync; the present's result (0 on success).
uint32_t UiPresent();
// Why the device was lost (GetDeviceRemovedReason); 0 while it is not.
uint32_t UiDeviceRemovedReason();
// The native device and context (ID3D11Device*, ID3D11DeviceContext*; on Linux the
// SDL_Renderer* for both), or null.
void* UiNativeDevice();
void* UiNativeContext();

// An immutable RGBA8 texture of width x height from packed rows; its handle is the ImGui
// texture id of the lane's backend (ID3D11ShaderResourceView*, SDL_Texture*); null on failure.
void* UiCreateTexture(const void* rgba, int width, int height);
void UiReleaseTexture(void* texture);

// ImGui's SDL3 platform backend and this device's renderer backend.
bool UiInitImGuiBackends(SDL_Window* window);
void UiNewImGuiFrame();
void UiRenderImGui(ImDrawData* draw_data);
void UiShutdownImGuiBackends();

// The back buffer as drawn so far this frame (before the present), as RGBA rows; false
// without a target. For tests and screenshots.
bool UiReadBackBuffer(std::vector<uint8_t>* rgba, int* width, int* height);

}  // namespace larkmoor::os
