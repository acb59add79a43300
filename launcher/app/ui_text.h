// The lowest layer of the launcher's widget kit: the UI scale, colour helpers, the seven
// embedded fonts in ImGui's atlas, and the text operations every page uses (measuring,
// drawing with letter tracking, wrapping, upper-casing, shortening with an ellipsis). Sizes
// are design pixels at scale 1; colours are ImGui's packed 0xAABBGGRR. UI thread only.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::ui {

// A font index: 0-3 Source Sans 3 Regular, Medium, SemiBold, Bold; 4-6 Oswald Medium,
// SemiBold, Bold.
using Font = int32_t;

struct TextStyle {
  int32_t font = 0;
  float size = 16;     // design size in pixels at scale 1
  float tracking = 0;  // extra space after every character, in units of the size
};

// A read-only byte view of embedded or mapped data; {nullptr, 0} when missing.
struct ResourceData {
  const void* data = nullptr;
  size_t size = 0;
};

// ImGui's packed colour of #RRGGBB with an alpha.
constexpr uint32_t Rgb(uint32_t rrggbb, uint32_t alpha = 0xFF) {
  return (alpha << 24) | ((rrggbb & 0xFF) << 16) | (rrggbb & 0xFF00) | ((rrggbb >> 16) & 0xFF);
}

uint32_t ScaleAlpha(uint32_t colour, float factor);
// The hover colour: red, green and blue x 1.15 (saturated), alpha kept.
uint32_t Lighten(uint32_t colour);

void SetScale(float scale);
float Scale();
float Scaled(float length);

// Per-family metrics (multiplied by size x scale).
float PixelSizeFactor(int32_t font);
float LineHeightFactor(int32_t font);
float BaselineFactor(int32_t font);

// The launcher's embedded resource with that id (fonts 201-207, the stage picture 213).
ResourceData LoadResourceData(uint16_t id);
// A file of the system's font folder, mapped read-only for the rest of the process.
ResourceData MapSystemFont(std::wstring_view file_name);
// The system fonts merged into each launcher font for scripts they lack.
std::span<const ResourceData> FallbackFonts();

// Adds the seven fonts to the current ImGui context's atlas; true when all seven were added.
bool LoadFonts();
// The same with another resource lookup (tests take fonts away with it).
bool LoadFonts(const std::function<ResourceData(uint16_t)>& load_resource);
// The atlas font of a Font, or null before LoadFonts.
ImFont* AtlasFont(int32_t font);

float LineHeight(const TextStyle& style);
ImVec2 MeasureText(const TextStyle& style, std::string_view text);
void DrawText(const TextStyle& style, ImVec2 position, uint32_t colour, std::string_view text,
              float box_height = 0);
// The lines `text` breaks into within `wrap_width`: at spaces, after punctuation and at new
// lines; a word wider than the width is cut where it runs over. Trailing spaces are dropped; the
// views point into `text`.
std::vector<std::string_view> WrapLines(const TextStyle& style, std::string_view text,
                                        float wrap_width);
// Draws (when `draw`) the lines of WrapLines one under another, `line_spacing` x the style's
// size apart, shifted by `alignment` of the room each leaves (0 left, 0.5 centred); returns
// their total height.
float WrapText(const TextStyle& style, ImVec2 position, float wrap_width, float line_spacing,
               uint32_t colour, std::string_view text, bool draw, float alignment = 0);
std::string ToUpperUtf8(std::string_view text);
std::string ToUpper(std::string_view text);
std::string Ellipsize(const TextStyle& style, std::string_view text, float width);

}  // namespace launcher::ui
