// The widget kit's pictures: the built-in line-art icons (1 to 43, 24 x 24, white, tinted at
// draw time), SVG rasterising with nanosvg into textures at the exact pixel size shown, the
// caches keyed by what each texture was made from, the stage picture behind the pages, SVG
// pictures in a square or circle, and texture drawing. UI thread only.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher::ui {

using Icon = int32_t;

struct TextureRecord {
  ImTextureID texture = ImTextureID{};
  int32_t width = 0;
  int32_t height = 0;
};

void DrawIcon(Icon icon, ImVec2 position, float size, uint32_t colour, float stroke = 2,
              bool filled = false);
// Parses and rasterises the SVG text (taken over) at width x height with the scale and
// translation; {null, 0, 0} for a size not above 0 or a text that does not parse.
TextureRecord RasterizeSvg(std::string svg, int width, int height, float scale,
                           float translate_x = 0, float translate_y = 0);
void DrawBackdropPicture(int picture, const ImRect& rect, ImVec2 alignment, float rounding = 0,
                         ImDrawFlags flags = 0);
void DrawSvg(std::string_view key, std::string_view body, float view_box, const ImRect& rect,
             bool as_circle);
void DrawTexture(ImTextureID texture, const ImRect& rect, bool as_circle);
void DrawTextureRounded(ImTextureID texture, const ImRect& rect, float rounding);
void DrawPathIcon(std::string_view key, std::string_view body, ImVec2 position, float size,
                  uint32_t colour, float stroke);
void ReleaseTextures();

// The body of a built-in icon; empty for 0 and 44 or more.
std::string_view IconBody(Icon icon);
// Entries held by the three caches (icons, SVG pictures, path icons), for tests.
size_t CachedTextureCount();
// How often the stage picture has been rasterised since the process started, for tests.
size_t StageRasterizations();

}  // namespace launcher::ui
