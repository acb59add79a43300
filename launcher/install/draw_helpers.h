// Small drawing helpers the installation's pages share: colours written as the designs give
// them, and the open spinner arc.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace launcher::install_draw {

// (red, green, blue, alpha) as ImGui's packed colour.
constexpr std::uint32_t Rgba(int r, int g, int b, int a = 255) { return IM_COL32(r, g, b, a); }
// #RRGGBB with an alpha out of 255.
constexpr std::uint32_t Hex(std::uint32_t rgb, int a = 255) {
  return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, a);
}

inline constexpr std::uint32_t kAccent = Hex(0xF26A1B);
inline constexpr std::uint32_t kOnAccent = Hex(0x1A0B02);
inline constexpr std::uint32_t kText = Hex(0xEFEDEA);
inline constexpr std::uint32_t kSoftText = Hex(0xD0CBC5);
inline constexpr std::uint32_t kDimText = Hex(0xB2ACA6);
inline constexpr std::uint32_t kFaintText = Hex(0x9C968F);
inline constexpr std::uint32_t kGreen = Hex(0x5BC489);
inline constexpr std::uint32_t kRed = Hex(0xF07B6B);

// An open arc around `centre` from angle a0 to a1, stroked on the window's draw list.
inline void Arc(ImVec2 centre, float radius, float a0, float a1, int segments, std::uint32_t colour,
                float thickness) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PathArcTo(centre, radius, a0, a1, segments);
  list->PathStroke(colour, 0, thickness);
}

}  // namespace launcher::install_draw
