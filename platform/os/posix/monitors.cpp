/*
 * Describes the connected displays through SDL, with sizes, work area, dpi and the distinct
 * fullscreen sizes. Each query holds its own reference to the video subsystem, so callers need not
 * have started it. If video cannot start, the monitor list is empty and the primary size is a
 * default DisplaySize.
 */
#include "platform/os/monitors.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>

namespace larkmoor::os {

namespace {

// SDL's video subsystem for the length of one query.
class VideoSubsystem {
 public:
  // SDL counts these initialisations, so the matching quit does not shut down video that other
  // code still holds.
  VideoSubsystem() : ready_(SDL_InitSubSystem(SDL_INIT_VIDEO)) {}
  ~VideoSubsystem() {
    if (ready_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // A copy would give back the same reference twice.
  VideoSubsystem(const VideoSubsystem&) = delete;
  VideoSubsystem& operator=(const VideoSubsystem&) = delete;
  bool ready() const { return ready_; }

 private:
  bool ready_;
};

std::vector<DisplaySize> DistinctModeSizes(SDL_DisplayID display) {
  std::vector<DisplaySize> sizes;
  int count = 0;
  SDL_DisplayMode** modes = SDL_GetFullscreenDisplayModes(display, &count);
  if (!modes) return sizes;
  for (int i = 0; i < count; ++i) {
    const DisplaySize size{modes[i]->w, modes[i]->h};
    // SDL lists a mode per refresh rate, so 1920 x 1080 at 60 and at 144 Hz would otherwise appear
    // twice.
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
  }
  SDL_free(modes);
  // Largest width first, then largest height: 1920 x 1200 comes before 1920 x 1080.
  std::sort(sizes.begin(), sizes.end(), [](const DisplaySize& a, const DisplaySize& b) {
    return a.width != b.width ? a.width > b.width : a.height > b.height;
  });
  return sizes;
}

}  // namespace

std::vector<Monitor> QueryMonitors() {
  std::vector<Monitor> monitors;
  VideoSubsystem video;
  if (!video.ready()) return monitors;
  int count = 0;
  SDL_DisplayID* displays = SDL_GetDisplays(&count);
  if (!displays) return monitors;
  const SDL_DisplayID primary = SDL_GetPrimaryDisplay();
  for (int i = 0; i < count; ++i) {
    const SDL_DisplayID display = displays[i];
    Monitor monitor;
    monitor.primary = display == primary;
    // The name belongs to SDL and is copied while video is still held.
    if (const char* name = SDL_GetDisplayName(display)) monitor.name = name;
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(display, &bounds)) monitor.size = {bounds.w, bounds.h};
    if (const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(display)) {
      // The current mode's size replaces the one from the bounds, which stays as the fallback when
      // no mode is reported.
      monitor.size = {mode->w, mode->h};
      // Rounded to whole hertz, so 59.94 becomes 60; an unspecified rate of 0 keeps the default.
      const long rate = std::lround(mode->refresh_rate);
      if (rate > 0) monitor.refresh_rate = static_cast<int32_t>(rate);
    }
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(display, &usable)) {
      monitor.work_area = {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
    } else {
      // Without usable bounds the whole display serves as work area, placed at its desktop
      // position.
      monitor.work_area = {bounds.x, bounds.y, bounds.x + monitor.size.width,
                           bounds.y + monitor.size.height};
    }
    const float scale = SDL_GetDisplayContentScale(display);
    if (scale > 0.0f) {
      // The floor of 1 keeps a tiny positive scale from rounding to 0 dpi.
      monitor.dpi = std::max<int32_t>(1, static_cast<int32_t>(std::lround(scale * 96.0f)));
    }
    monitor.display_modes = DistinctModeSizes(display);
    monitors.push_back(std::move(monitor));
  }
  SDL_free(displays);
  return monitors;
}

DisplaySize PrimaryScreenSize() {
  VideoSubsystem video;
  if (!video.ready()) return {};
  if (const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetPrimaryDisplay())) {
    return {mode->w, mode->h};
  }
  return {};
}

DisplaySize WindowFrameSize(int32_t) { return {}; }

}  // namespace larkmoor::os
