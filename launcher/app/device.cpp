/*
 * Drives the launcher's window through the OS layer's device calls, adding argument checks and log
 * lines. CreateDevice resets the process's one PresentWatch; Present then times each present and
 * feeds it the duration, the result and the time. The watch touches no device and logs nothing
 * itself: it keeps times and counts between presents and returns a Step, which Present carries
 * out. Texture, ImGui and read-back calls pass on to the OS layer.
 */
#include "launcher/app/device.h"

#include <chrono>
#include <cstdio>

#include "launcher/app/run_log.h"
#include "platform/os/ui_device.h"

namespace launcher {
namespace {

constexpr uint32_t kDeviceRemoved = 0x887A0005;  // DXGI_ERROR_DEVICE_REMOVED
constexpr uint32_t kDeviceReset = 0x887A0007;    // DXGI_ERROR_DEVICE_RESET
constexpr int64_t kSecond = 1'000'000'000;

// The log's words for what draws: Direct3D 11 with its swap chain on Windows; on Linux an SDL
// renderer, whose "swap chain" is its default target on the window.
struct DeviceWords {
  const char* device;   // the lines' tag
  const char* made;     // the device itself, for "no ..."
  const char* target;   // what presents on the window
  const char* present;  // one present, before "took"
  const char* result;   // before a present's result
};
#if defined(_WIN32)
constexpr DeviceWords kWords{"Direct3D 11", "device", "swap chain", "Present", "Present"};
#else
constexpr DeviceWords kWords{"SDL renderer", "renderer", "window target", "a present",
                             "a present gave"};
#endif

// Made on first use and shared by CreateDevice, which overwrites it, and Present.
PresentWatch& ThePresentWatch() {
  static PresentWatch watch;
  return watch;
}

// A steady clock does not jump when the system time is set, so differences between two readings
// are real durations.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// `format` must hold exactly one conversion, for a double; text beyond 127 characters is cut off.
std::string Format(const char* format, double value) {
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Releases and remakes the swap chain, then logs the outcome with the reason.
void RemakeSwapChain(std::string_view reason) {
  larkmoor::os::UiReleaseSwapChain();
  // A failure writes two lines: CreateSwapChain logs the result code, and the line below adds why
  // the remake was tried.
  const bool made = CreateSwapChain();
  // Both formats take the same arguments in the same order. The reason is printed by length
  // because a string_view need not end in a null character.
  Log(made ? "%s: the %s made again (%.*s)" : "%s: the %s could not be made again (%.*s)",
      kWords.device, kWords.target, static_cast<int>(reason.size()), reason.data());
}

// What draws the UI: Direct3D 11's adapter and feature level, or the SDL renderer's name.
void LogDevice(const larkmoor::os::UiDeviceInfo& info) {
  if (info.adapter.empty()) return;
  if (info.feature_level != 0) {
    // The level is printed in hexadecimal as Direct3D numbers it: 11_0 is 0xB000 and appears as
    // B000.
    Log("%s: %s, feature level %X", info.api.c_str(), info.adapter.c_str(), info.feature_level);
  } else {
    Log("%s: %s", info.api.c_str(), info.adapter.c_str());
  }
}

}  // namespace

bool CreateDevice(SDL_Window* window) {
  larkmoor::os::UiDeviceInfo info;
  if (!larkmoor::os::UiCreateDevice(window, &info)) {
    // Tells the two failures apart: without a device there is nothing to describe, while with one
    // the adapter is logged first and the target is named as what is missing.
    if (!info.device_made) {
      Log("%s: no %s (0x%08lX)", kWords.device, kWords.made,
          static_cast<unsigned long>(info.result));
    } else {
      LogDevice(info);
      Log("%s: no %s (0x%08lX)", kWords.device, kWords.target,
          static_cast<unsigned long>(info.result));
    }
    return false;
  }
  LogDevice(info);
  // Clears the last result along with the times and counts, so a failure on the new device is
  // logged as a change even if the old device ended with the same code.
  ThePresentWatch() = PresentWatch();
  return true;
}

bool CreateSwapChain() {
  uint32_t result = 0;
  if (larkmoor::os::UiCreateSwapChain(&result)) return true;
  Log("%s: no %s (0x%08lX)", kWords.device, kWords.target, static_cast<unsigned long>(result));
  return false;
}

void ReleaseDevice() { larkmoor::os::UiReleaseDevice(); }

void RecreateSwapChain(std::string_view reason) {
  if (!larkmoor::os::UiHasDevice() || !larkmoor::os::UiHasWindow()) return;
  RemakeSwapChain(reason);
}

void ResizeSwapChain(int width, int height) {
  if (width < 1 || height < 1 || !larkmoor::os::UiHasSwapChain()) return;
  uint32_t result = 0;
  if (!larkmoor::os::UiResizeSwapChain(width, height, &result)) {
    Log("%s: resizing to %dx%d failed (0x%08lX)", kWords.device, width, height,
        static_cast<unsigned long>(result));
  }
}

void ClearBackBuffer(uint32_t colour) { larkmoor::os::UiClearBackBuffer(colour); }

void Present() {
  const int64_t start = SteadyNs();
  const uint32_t result = larkmoor::os::UiPresent();
  const int64_t now = SteadyNs();
  const double ms = static_cast<double>(now - start) / 1e6;
  PresentWatch::Step step = ThePresentWatch().OnPresent(ms, result, now);
  // The watch has already noted the time of this remake, so one skipped here for want of a device
  // or window still starts the five-second pause.
  if (step.remake && larkmoor::os::UiHasDevice() && larkmoor::os::UiHasWindow()) {
    RemakeSwapChain(step.reason);
  }
  if (!step.slow_line.empty()) Log("%s", step.slow_line.c_str());
  if (step.result_changed) {
    if (step.lost) {
      Log("%s: %s 0x%08lX, the device is lost (reason 0x%08lX)", kWords.device, kWords.result,
          static_cast<unsigned long>(result),
          static_cast<unsigned long>(larkmoor::os::UiDeviceRemovedReason()));
    } else {
      Log("%s: %s 0x%08lX", kWords.device, kWords.result, static_cast<unsigned long>(result));
    }
  }
}

void* Device() { return larkmoor::os::UiNativeDevice(); }
void* DeviceContext() { return larkmoor::os::UiNativeContext(); }

ImTextureID CreateTexture(const void* pixels, int width, int height) {
  if (width <= 0 || height <= 0 || !pixels) return ImTextureID{};
  return reinterpret_cast<ImTextureID>(larkmoor::os::UiCreateTexture(pixels, width, height));
}

void ReleaseTexture(ImTextureID texture) {
  if (texture) larkmoor::os::UiReleaseTexture(reinterpret_cast<void*>(texture));
}

bool InitImGuiBackends(SDL_Window* window) { return larkmoor::os::UiInitImGuiBackends(window); }
void NewImGuiFrame() { larkmoor::os::UiNewImGuiFrame(); }
void RenderImGui(ImDrawData* draw_data) { larkmoor::os::UiRenderImGui(draw_data); }
void ShutdownImGuiBackends() { larkmoor::os::UiShutdownImGuiBackends(); }

bool ReadBackBuffer(std::vector<uint8_t>* rgba, int* width, int* height) {
  return larkmoor::os::UiReadBackBuffer(rgba, width, height);
}

PresentWatch::Step PresentWatch::OnPresent(double ms, uint32_t result, int64_t now_ns) {
  Step step;
  // Slow presents at 10 s, 14 s and 16 s on the clock ask for a remake at 10 s and 16 s; the one
  // at 14 s comes too soon and does not move the stored time.
  if (ms >= 500 && now_ns - last_remake_ns_ > 5 * kSecond) {
    last_remake_ns_ = now_ns;
    step.remake = true;
    step.reason = Format("a Present took %.0f ms", ms);
  }
  // Separate from the test above, so a present of 600 ms can both ask for a remake and be counted
  // here.
  if (ms > 100) {
    ++slow_count_;
    if (ms > longest_ms_) longest_ms_ = ms;
    // Presents held back by the limit stay in the count until the next slow one that may write.
    // With 150 ms at 10.0 s, 300 ms at 10.5 s and 120 ms at 11.2 s, the first line counts 1, and
    // the second, at 11.2 s, counts 2 with 300 as the longest.
    if (now_ns - last_line_ns_ > kSecond) {
      char text[192];
      std::snprintf(text, sizeof text,
                    "%s: %s took %.0f ms (%u over 100 ms since the last line, the longest %.0f "
                    "ms)",
                    kWords.device, kWords.present, ms, slow_count_, longest_ms_);
      step.slow_line = text;
      last_line_ns_ = now_ns;
      slow_count_ = 0;
      longest_ms_ = 0;
    }
  }
  // The stored result starts at 0, so a first present returning 0 reports nothing. A failure that
  // repeats is reported once, and the return to 0 counts as a change again.
  if (result != last_result_) {
    last_result_ = result;
    step.result_changed = true;
    step.lost = result == kDeviceRemoved || result == kDeviceReset;
  }
  return step;
}

}  // namespace launcher
