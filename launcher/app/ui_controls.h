// The widget kit's interaction core and controls: rectangles made into ImGui items with hover,
// hold, press and keyboard/gamepad focus, focus requests, hint buttons with their controller
// glyph chips, buttons, toggles, links, text fields, progress, outlines and scroll areas. All
// lengths are design pixels multiplied by the UI scale; everything draws into the current
// window's draw list. UI thread only, inside an ImGui frame.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>  // ImRect: rectangles {min x, min y, max x, max y}

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/app/ui_text.h"

namespace launcher::ui {

struct ItemState {
  bool hovered = false;
  bool held = false;
  bool pressed = false;
  bool focused = false;
};

enum ButtonKind : int32_t { Primary = 0, Secondary = 1, RedOutline = 2, Red = 3, Disabled = 4 };

struct ButtonStyle {
  int32_t kind = Primary;
  TextStyle text;
  float height = 44;
  float padding = 20;
  float rounding = 8;
  int32_t icon = 0;
  float iconSize = 18;
  float iconStroke = 2;
  bool iconFilled = false;
  bool iconAfterLabel = false;
  float iconGap = 8;
};

// Page-wide actions answering a gamepad button or a key.
using HintButton = int32_t;
enum HintButtons : int32_t {
  Confirm = 0,
  Back = 1,
  HintX = 2,
  HintY = 3,
  HintLB = 4,
  HintRB = 5,
  View = 6
};

// 0 Xbox, 1 PlayStation, 2 Nintendo, 3 keyboard.
using GlyphStyle = int32_t;

ItemState InteractId(ImGuiID id, const ImRect& rect, bool enabled);
ItemState Interact(const char* id, const ImRect& rect, bool enabled);
void RequestFocus(ImGuiID id, bool show_cursor);
bool FocusRequestPending();
void BeginFrameFocus();
ImGuiID EndFrameFocus();
bool AnyGamepadButtonDown();
bool MouseNotPressed();
bool HintPressed(HintButton hint);

void FillRect(const ImRect& rect, uint32_t colour, float rounding = 0, ImDrawFlags flags = 0);
void StrokeRect(const ImRect& rect, uint32_t colour, float rounding, float thickness);
void DrawFocusRing(const ImRect& rect, float rounding);
void DrawDashedRect(const ImRect& rect, uint32_t colour, float rounding, float dash, float gap);

float ButtonWidth(const ButtonStyle& style, std::string_view label);
bool Button(const char* id, ImVec2 position, const ButtonStyle& style, std::string_view label,
            bool enabled = true, float width = 0);
bool Toggle(const char* id, ImVec2 position, bool* value, bool enabled = true);
bool Link(const char* id, ImVec2 position, std::string_view text, float size);
// A single-line field; true when its text changed this frame. `entered`, when given, tells
// whether the editing ended with Enter (or the gamepad's validate) this frame.
bool TextField(const char* id, const ImRect& rect, std::string* value, uint64_t max_chars,
               const char* hint, bool* entered = nullptr);
int LimitCharsCallback(ImGuiInputTextCallbackData* data);

void DrawProgressRing(ImVec2 centre, float radius, float thickness, float fraction,
                      uint32_t track_colour, uint32_t arc_colour);
void DrawProgressBar(const ImRect& rect, float fraction, uint32_t track_colour,
                     uint32_t fill_colour);

void BeginScrollArea(const char* id, const ImRect& rect);
void EndScrollArea();

// A button with a controller glyph before its label (dialogs, the wizard, several pages).
struct GlyphButtonStyle {
  int32_t kind = 1;  // 0 primary, 1 secondary, 2 danger; others are drawn as secondary
  char glyph = 0;    // 'A', 'B', 'X', any other letter for Y; 0 for none
  TextStyle text;
  float height = 52;
  float padding = 24;
  float rounding = 10;
  float glyphSize = 24;
  float glyphGap = 10;
};
float GlyphButtonWidth(const GlyphButtonStyle& style, std::string_view label);
ItemState GlyphButton(const char* id, ImVec2 position, const GlyphButtonStyle& style,
                      std::string_view label, bool enabled = true);

void SetGlyphStyle(GlyphStyle style, const char* view_label);
GlyphStyle CurrentGlyphStyle();
float GlyphWidth(HintButton hint, float size);
void DrawGlyph(HintButton hint, ImVec2 position, float size, bool on_accent);

}  // namespace launcher::ui
