#pragma once
// What the stand-in plug-in's presenter last painted into a window, read back from the window's
// SDL renderer on the UI thread between two paints, and saved as a PNG.

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace gpu_plugin_test {

struct WindowPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // rows of R, G, B

  // Pixels that are not black within [x0, x1) x [y0, y1).
  size_t Lit(int x0, int y0, int x1, int y1) const {
    size_t lit = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        lit += (p[0] | p[1] | p[2]) != 0;
      }
    }
    return lit;
  }
  size_t LitAll() const { return Lit(0, 0, width, height); }

  bool SavePng(const std::string& path) const {
    return width > 0 && stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) == 1;
  }
};

// Empty (width 0) when the window has no renderer or it cannot be read.
inline WindowPicture ReadWindowPicture(SDL_Window* window) {
  WindowPicture picture;
  SDL_Renderer* renderer = window ? SDL_GetRenderer(window) : nullptr;
  if (!renderer) return picture;
  SDL_Surface* shot = SDL_RenderReadPixels(renderer, nullptr);
  if (!shot) return picture;
  SDL_Surface* rgb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_RGB24);
  SDL_DestroySurface(shot);
  if (!rgb) return picture;
  picture.width = rgb->w;
  picture.height = rgb->h;
  picture.rgb.resize(size_t(rgb->w) * rgb->h * 3);
  for (int y = 0; y < rgb->h; ++y) {
    const auto* row = static_cast<const uint8_t*>(rgb->pixels) + size_t(y) * rgb->pitch;
    std::copy(row, row + size_t(rgb->w) * 3, picture.rgb.begin() + size_t(y) * rgb->w * 3);
  }
  SDL_DestroySurface(rgb);
  return picture;
}

// A key pressed and released on the window, through SDL's event queue as a real key arrives.
inline bool PushKey(SDL_Window* window, SDL_Keycode key) {
  for (bool down : {true, false}) {
    SDL_Event event{};
    event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    event.key.windowID = SDL_GetWindowID(window);
    event.key.key = key;
    event.key.down = down;
    if (!SDL_PushEvent(&event)) return false;
  }
  return true;
}

}  // namespace gpu_plugin_test
