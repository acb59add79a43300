// The launcher's UI device on Windows: Direct3D 11 on a flip-model swap chain bound to the SDL
// window's handle, with ImGui's Direct3D 11 backend.
#include "platform/os/ui_device.h"

#include <SDL3/SDL.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_sdl3.h>
#include <windows.h>

#include <cstring>

namespace larkmoor::os {
namespace {

// The process-wide objects behind the Ui functions. The window handle is borrowed from SDL; the
// other pointers are owned COM references. The target depends on the swap chain and the swap chain
// on the device, so they are released in that order, and null means "not made".
struct State {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  HWND window = nullptr;
  IDXGISwapChain1* swap_chain = nullptr;
  ID3D11RenderTargetView* target = nullptr;
};

State& TheState() {
  static State state;
  return state;
}

// Clearing the pointer makes a second release harmless and keeps the null checks elsewhere
// truthful.
template <typename T>
void SafeRelease(T*& object) {
  if (object) {
    object->Release();
    object = nullptr;
  }
}

std::string Utf8(const wchar_t* text) {
  // With -1 the length includes the null: "GPU" gives 4, of which 3 bytes are kept; an empty
  // string gives 1 and a failure 0.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string out(static_cast<size_t>(length - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  return out;
}

// Back buffer 0 and the default render-target view of it (left unset on failure).
void MakeTarget(State& state) {
  ID3D11Texture2D* back_buffer = nullptr;
  if (FAILED(state.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D),
                                         reinterpret_cast<void**>(&back_buffer))) ||
      !back_buffer) {
    return;
  }
  if (FAILED(state.device->CreateRenderTargetView(back_buffer, nullptr, &state.target))) {
    state.target = nullptr;
  }
  // The view keeps its own reference to the buffer. This one has to go, or a later ResizeBuffers
  // would fail.
  back_buffer->Release();
}

}  // namespace

// Makes the device, then the swap chain through UiCreateSwapChain, and undoes the device if that
// fails. Release an earlier device with UiReleaseDevice first, since the state's pointers are
// overwritten here.
bool UiCreateDevice(SDL_Window* window, UiDeviceInfo* info) {
  State& state = TheState();
  UiDeviceInfo local;
  if (!info) info = &local;
  *info = {};
  HWND hwnd =
      window ? static_cast<HWND>(SDL_GetPointerProperty(
                   SDL_GetWindowProperties(window), SDL_PROP_WINDOW_WIN32_HWND_POINTER, nullptr))
             : nullptr;
  if (!hwnd) {
    info->result = static_cast<uint32_t>(E_INVALIDARG);
    return false;
  }
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                      D3D_FEATURE_LEVEL_10_0};
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 3,
                                 D3D11_SDK_VERSION, &state.device, nullptr, &state.context);
  // Without a usable hardware device, WARP, the software rasterizer, is tried with the same
  // feature levels.
  if (FAILED(hr)) {
    hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, levels, 3, D3D11_SDK_VERSION,
                           &state.device, nullptr, &state.context);
  }
  if (FAILED(hr)) {
    info->result = static_cast<uint32_t>(hr);
    state.device = nullptr;
    state.context = nullptr;
    return false;
  }
  IDXGIDevice* dxgi_device = nullptr;
  // The adapter's name and the feature level are only informative: if a step fails they stay as
  // reset above and creation goes on.
  if (SUCCEEDED(state.device->QueryInterface(__uuidof(IDXGIDevice),
                                             reinterpret_cast<void**>(&dxgi_device)))) {
    IDXGIAdapter* adapter = nullptr;
    if (SUCCEEDED(dxgi_device->GetAdapter(&adapter))) {
      DXGI_ADAPTER_DESC description = {};
      if (SUCCEEDED(adapter->GetDesc(&description))) {
        info->adapter = Utf8(description.Description);
        info->feature_level = static_cast<uint32_t>(state.device->GetFeatureLevel());
      }
      adapter->Release();
    }
    dxgi_device->Release();
  }
  state.window = hwnd;
  // Stays true when the swap chain fails next, so the caller can tell which of the two stages the
  // error in result came from.
  info->device_made = true;
  uint32_t result = 0;
  if (!UiCreateSwapChain(&result)) {
    info->result = result;
    UiReleaseDevice();
    return false;
  }
  return true;
}

// Can also be called alone after UiReleaseSwapChain, since the device and window are kept. On
// failure result receives the HRESULT, on success 0.
bool UiCreateSwapChain(uint32_t* result) {
  State& state = TheState();
  if (!state.device || !state.window) {
    if (result) *result = static_cast<uint32_t>(E_FAIL);
    return false;
  }
  HRESULT hr = E_FAIL;
  IDXGIFactory2* factory = nullptr;
  IDXGIDevice* dxgi_device = nullptr;
  // The swap chain must come from the factory that the device's adapter belongs to, so it is
  // reached from device to adapter to parent rather than created anew.
  if (SUCCEEDED(state.device->QueryInterface(__uuidof(IDXGIDevice),
                                             reinterpret_cast<void**>(&dxgi_device)))) {
    IDXGIAdapter* adapter = nullptr;
    if (SUCCEEDED(dxgi_device->GetAdapter(&adapter))) {
      if (FAILED(adapter->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&factory)))) {
        factory = nullptr;
      }
      adapter->Release();
    }
    dxgi_device->Release();
  }
  if (factory) {
    DXGI_SWAP_CHAIN_DESC1 description = {};
    // Zero width and height take the size of the window's client area.
    description.Width = 0;
    description.Height = 0;
    description.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    description.Stereo = FALSE;
    description.SampleDesc.Count = 1;
    description.SampleDesc.Quality = 0;
    description.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    // Flip-model swap chains need at least two buffers and allow no multisampling.
    description.BufferCount = 2;
    description.Scaling = DXGI_SCALING_NONE;
    description.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    description.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    description.Flags = 0;
    hr = factory->CreateSwapChainForHwnd(state.device, state.window, &description, nullptr, nullptr,
                                         &state.swap_chain);
    if (FAILED(hr)) {
      state.swap_chain = nullptr;
      // The second attempt uses the older flip effect and stretch scaling, for systems that do not
      // support the first pair.
      description.Scaling = DXGI_SCALING_STRETCH;
      description.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
      hr = factory->CreateSwapChainForHwnd(state.device, state.window, &description, nullptr,
                                           nullptr, &state.swap_chain);
      if (FAILED(hr)) state.swap_chain = nullptr;
    }
    // Alt+Enter is the launcher's own fullscreen key.
    factory->MakeWindowAssociation(state.window, DXGI_MWA_NO_ALT_ENTER);
    factory->Release();
  }
  if (!state.swap_chain) {
    // If no factory was found, hr still holds the E_FAIL it started with.
    if (result) *result = static_cast<uint32_t>(hr);
    return false;
  }
  if (result) *result = 0;
  // A failure to make the target is not reported here; drawing code has to cope with a null
  // target.
  MakeTarget(state);
  return true;
}

// Drops the swap chain but keeps the device, so UiCreateSwapChain can make a new one for the same
// window.
void UiReleaseSwapChain() {
  State& state = TheState();
  SafeRelease(state.target);
  SafeRelease(state.swap_chain);
  if (state.context) {
    // Unbinding and flushing make Direct3D carry out its deferred destruction now. A window can
    // have only one flip-model swap chain, so one still waiting to be destroyed would make the
    // next creation fail.
    state.context->ClearState();
    state.context->Flush();
  }
}

// The window handle is kept, so UiHasWindow still returns true afterwards.
void UiReleaseDevice() {
  State& state = TheState();
  SafeRelease(state.target);
  SafeRelease(state.swap_chain);
  SafeRelease(state.context);
  SafeRelease(state.device);
}

bool UiHasDevice() { return TheState().device != nullptr; }
bool UiHasWindow() { return TheState().window != nullptr; }
bool UiHasSwapChain() { return TheState().swap_chain != nullptr; }

bool UiResizeSwapChain(int width, int height, uint32_t* result) {
  State& state = TheState();
  if (result) *result = 0;
  // A size below 1, as a minimised window can report, leaves the buffers alone and counts as
  // success.
  if (width < 1 || height < 1 || !state.swap_chain) return true;
  // ResizeBuffers fails while a reference to a back buffer is held, and the view holds one.
  SafeRelease(state.target);
  // The 0 and DXGI_FORMAT_UNKNOWN keep the present buffer count and format.
  const HRESULT hr = state.swap_chain->ResizeBuffers(
      0, static_cast<UINT>(width), static_cast<UINT>(height), DXGI_FORMAT_UNKNOWN, 0);
  if (result) *result = static_cast<uint32_t>(hr);
  // Runs after a failed resize too, because the old target is already gone.
  MakeTarget(state);
  return SUCCEEDED(hr);
}

void UiClearBackBuffer(uint32_t colour) {
  State& state = TheState();
  if (!state.context) return;
  // Presenting a flip-model swap chain unbinds the back buffer, so it has to be bound again for
  // each frame. With a null target this leaves nothing bound.
  state.context->OMSetRenderTargets(1, &state.target, nullptr);
  if (!state.target) return;
  // Red is the lowest byte and alpha the highest: 0xFF000080 gives red 128/255, about 0.5, no
  // green or blue, and alpha 1.
  const float rgba[4] = {static_cast<float>(colour & 0xFF) / 255.0f,
                         static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                         static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
                         static_cast<float>(colour >> 24) / 255.0f};
  state.context->ClearRenderTargetView(state.target, rgba);
}

uint32_t UiPresent() {
  State& state = TheState();
  if (!state.swap_chain) return static_cast<uint32_t>(DXGI_ERROR_INVALID_CALL);
  // The sync interval of 1 waits for the vertical blank, which paces the caller to the display.
  return static_cast<uint32_t>(state.swap_chain->Present(1, 0));
}

uint32_t UiDeviceRemovedReason() {
  State& state = TheState();
  return state.device ? static_cast<uint32_t>(state.device->GetDeviceRemovedReason()) : 0;
}

void* UiNativeDevice() { return TheState().device; }
void* UiNativeContext() { return TheState().context; }

// Takes tightly packed 8-bit RGBA pixels, width * height * 4 bytes. The result is a shader
// resource view that the caller owns and gives back through UiReleaseTexture; null means failure.
void* UiCreateTexture(const void* rgba, int width, int height) {
  State& state = TheState();
  if (width <= 0 || height <= 0 || !rgba || !state.device) return nullptr;
  D3D11_TEXTURE2D_DESC description = {};
  description.Width = static_cast<UINT>(width);
  description.Height = static_cast<UINT>(height);
  description.MipLevels = 1;
  description.ArraySize = 1;
  description.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  description.SampleDesc.Count = 1;
  // An immutable texture cannot be written later, so its pixels are passed at creation.
  description.Usage = D3D11_USAGE_IMMUTABLE;
  description.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  D3D11_SUBRESOURCE_DATA data = {};
  data.pSysMem = rgba;
  data.SysMemPitch = static_cast<UINT>(width) * 4;
  ID3D11Texture2D* texture = nullptr;
  if (FAILED(state.device->CreateTexture2D(&description, &data, &texture)) || !texture) {
    return nullptr;
  }
  ID3D11ShaderResourceView* view = nullptr;
  if (FAILED(state.device->CreateShaderResourceView(texture, nullptr, &view))) view = nullptr;
  // The view holds the last reference to the texture.
  texture->Release();
  return view;
}

void UiReleaseTexture(void* texture) {
  if (texture) static_cast<ID3D11ShaderResourceView*>(texture)->Release();
}

bool UiInitImGuiBackends(SDL_Window* window) {
  State& state = TheState();
  if (!state.device) return false;
  // If the renderer backend fails next, this one is shut down again, so a false result leaves
  // neither initialised.
  if (!ImGui_ImplSDL3_InitForD3D(window)) return false;
  if (!ImGui_ImplDX11_Init(state.device, state.context)) {
    ImGui_ImplSDL3_Shutdown();
    return false;
  }
  return true;
}

void UiNewImGuiFrame() {
  ImGui_ImplDX11_NewFrame();
  ImGui_ImplSDL3_NewFrame();
}

void UiRenderImGui(ImDrawData* draw_data) {
  if (draw_data) ImGui_ImplDX11_RenderDrawData(draw_data);
}

// Shuts down in the reverse order of UiInitImGuiBackends.
void UiShutdownImGuiBackends() {
  ImGui_ImplDX11_Shutdown();
  ImGui_ImplSDL3_Shutdown();
}

// Copies the frame into a staging texture, because the CPU cannot map the back buffer itself. Read
// before UiPresent: under the flip-discard effect the contents are undefined afterwards. The
// outputs are written only once the map succeeds.
bool UiReadBackBuffer(std::vector<uint8_t>* rgba, int* width, int* height) {
  State& state = TheState();
  if (!state.swap_chain || !state.context) return false;
  ID3D11Texture2D* back_buffer = nullptr;
  if (FAILED(state.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D),
                                         reinterpret_cast<void**>(&back_buffer))) ||
      !back_buffer) {
    return false;
  }
  D3D11_TEXTURE2D_DESC description = {};
  back_buffer->GetDesc(&description);
  description.Usage = D3D11_USAGE_STAGING;
  description.BindFlags = 0;
  description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  description.MiscFlags = 0;
  ID3D11Texture2D* staging = nullptr;
  bool ok = false;
  if (SUCCEEDED(state.device->CreateTexture2D(&description, nullptr, &staging)) && staging) {
    state.context->CopyResource(staging, back_buffer);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (SUCCEEDED(state.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
      *width = static_cast<int>(description.Width);
      *height = static_cast<int>(description.Height);
      rgba->resize(static_cast<size_t>(description.Width) * description.Height * 4);
      for (UINT y = 0; y < description.Height; ++y) {
        // Mapped rows may be padded, so they are copied singly. At width 100 a row has 400 bytes;
        // with a RowPitch of 512, row 2 is read at 1024 and written at 800.
        std::memcpy(
            rgba->data() + static_cast<size_t>(y) * description.Width * 4,
            static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch,
            static_cast<size_t>(description.Width) * 4);
      }
      state.context->Unmap(staging, 0);
      ok = true;
    }
    staging->Release();
  }
  back_buffer->Release();
  return ok;
}

}  // namespace larkmoor::os
