#pragma once
// Lays release notes out with the launcher's widget kit: coloured heading chips, list items
// with bullets, quotes with a bar on their left, paragraphs, all in one text style.

#include <imgui.h>

#include <string_view>

namespace launcher {

// Lays the notes out from `position` downwards within `width` (window pixels) into the current
// ImGui window, drawing when `draw` is set; returns the height used.
float DrawReleaseNotes(std::string_view notes, ImVec2 position, float width, bool draw);

}  // namespace launcher
