/*
 * Each clickable control here turns a position into a screen-pixel rectangle, submits it to Dear
 * ImGui through InteractId, and picks its colours from the returned ItemState before drawing, with
 * the focus ring last. TextField instead wraps ImGui's own input widget in a custom frame. Two
 * process-wide records outlive a frame: the focus state and the glyph style. A frame calls
 * BeginFrameFocus before its items and EndFrameFocus after them; in between, InteractId serves a
 * pending focus request and records the first navigable item. The glyph style feeds both the
 * measuring and the drawing of hint chips, so it must not change between the two.
 */
#include "launcher/app/ui_controls.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "launcher/app/ui_icons.h"

namespace launcher::ui {
namespace {

// Colours use Dear ImGui's default packing: alpha in the top byte, then blue, green and red. This
// one is therefore an opaque orange with red 0xF2, green 0x6A and blue 0x1B.
constexpr uint32_t kAccent = 0xFF1B6AF2;
constexpr uint32_t kOnAccent = 0xFF020B1A;

// The focus request and the frame's first focusable item: one of each per process.
struct FocusState {
  // Zero means no request; InteractId clears it when the item takes the focus, BeginFrameFocus
  // when it expires.
  ImGuiID request = 0;
  bool show_cursor = false;
  // Age of the request, counted in BeginFrameFocus calls made while no item was active.
  int frames = 0;
  bool recording = false;
  // Stays zero until an enabled item that allows navigation is submitted; it is reset only by the
  // next BeginFrameFocus, so it can still be read after recording stops.
  ImGuiID first = 0;
};

FocusState& TheFocus() {
  static FocusState focus;
  return focus;
}

struct GlyphSettings {
  GlyphStyle style = 0;
  // Not owned: the text must outlive its use here, because GlyphLabel hands out views of it.
  const char* view_label = "View";
};

GlyphSettings& TheGlyphs() {
  static GlyphSettings glyphs;
  return glyphs;
}

// Halves go up for either sign: 2.5 becomes 3 and -2.5 becomes -2. A shape moving across zero thus
// keeps its size, which rounding away from zero would not ensure.
float Snap(float v) { return std::floor(v + 0.5f); }
ImVec2 Snap(ImVec2 v) { return {Snap(v.x), Snap(v.y)}; }

struct KindColours {
  uint32_t fill, border, label, icon;
};

// A zero fill or border means that the kind has none. An unknown kind gets zeros throughout, so
// Button draws neither a background nor an outline for it.
KindColours ColoursOf(int32_t kind) {
  switch (kind) {
    case Primary:
      return {kAccent, 0, 0xFF020B1A, 0xFF020B1A};
    case Secondary:
      return {0, 0xFF262A2E, 0xFFEAEDEF, 0xFFA6ACB2};
    case RedOutline:
      return {0, 0x8C6B7BF0, 0xFF6B7BF0, 0xFF6B7BF0};
    case Red:
      return {0xFF4C5BEF, 0, 0xFF05061F, 0xFF05061F};
    case Disabled:
      return {0xFF23272A, 0, 0xFF8F969C, 0xFF8F969C};
    default:
      return {0, 0, 0, 0};
  }
}

// HintPressed takes None from here as "no such hint", so this switch and HintKeyboardKey must
// cover the same hints.
ImGuiKey HintGamepadKey(HintButton hint) {
  switch (hint) {
    case Confirm:
      return ImGuiKey_GamepadFaceDown;
    case Back:
      return ImGuiKey_GamepadFaceRight;
    case HintX:
      return ImGuiKey_GamepadFaceLeft;
    case HintY:
      return ImGuiKey_GamepadFaceUp;
    case HintLB:
      return ImGuiKey_GamepadL1;
    case HintRB:
      return ImGuiKey_GamepadR1;
    case View:
      return ImGuiKey_GamepadBack;
    default:
      return ImGuiKey_None;
  }
}

// These keys are also spelled out in GlyphLabel's keyboard row; changing one without the other
// would make a chip show the wrong key.
ImGuiKey HintKeyboardKey(HintButton hint) {
  switch (hint) {
    case Confirm:
      return ImGuiKey_Enter;
    case Back:
      return ImGuiKey_Escape;
    case HintX:
      return ImGuiKey_F;
    case HintY:
      return ImGuiKey_R;
    case HintLB:
      return ImGuiKey_Q;
    case HintRB:
      return ImGuiKey_E;
    case View:
      return ImGuiKey_P;
    default:
      return ImGuiKey_None;
  }
}

// The label size is rounded to whole design pixels: a chip of 24 gives 11.04, so 11. GlyphWidth
// and DrawGlyph both take their style from here, which keeps measured and drawn labels equal.
TextStyle GlyphLabelStyle(float size) { return TextStyle{3, std::round(0.46f * size), 0}; }

// The chip's label for a hint in the current glyph style; empty for the PlayStation shapes.
std::string_view GlyphLabel(HintButton hint) {
  // Rows follow the glyph style 0 to 2, columns the hint 0 to 5. A hint names a button position,
  // not a letter, so the Nintendo row swaps A with B and X with Y. The empty PlayStation entries
  // are drawn as icons by DrawGlyph.
  static constexpr const char* kLabels[3][6] = {
      {"A", "B", "X", "Y", "LB", "RB"},
      {"", "", "", "", "L1", "R1"},
      {"B", "A", "Y", "X", "L", "R"},
  };
  static constexpr const char* kKeyboard[7] = {"Enter", "Esc", "F", "R", "Q", "E", "P"};
  const GlyphStyle style = TheGlyphs().style;
  if (hint < 0 || hint > 6) return {};
  // The keyboard row covers all seven hints, so it has to be handled before View is singled out
  // below.
  if (style == 3) return kKeyboard[hint];
  if (style < 0 || style > 3) return {};
  // View has no column in kLabels; without this branch index 6 would read past the row.
  if (hint == 6) return style == 2 ? "\xE2\x88\x92" : TheGlyphs().view_label;
  return kLabels[style][hint];
}

// Only the four face buttons are round, and only in the controller styles. DrawGlyph indexes its
// four-entry colour tables on the strength of this test.
bool IsCircleChip(HintButton hint) {
  const GlyphStyle style = TheGlyphs().style;
  return hint >= 0 && hint <= 3 && style >= 0 && style <= 2;
}

// Bytes of the longest prefix of `text` of at most `limit` bytes that ends on a code-point
// boundary.
size_t CutAtCodePoint(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

// Registers the rectangle as an ImGui item and reports its state for this frame. The steps run in
// a fixed order: record the first item, add it, serve a focus request, and only then give up if it
// is clipped.
ItemState InteractId(ImGuiID id, const ImRect& rect, bool enabled) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  if (!enabled) {
    // With ID 0 the rectangle still counts as an item for layout, but navigation cannot land on
    // it. A disabled control therefore neither becomes the frame's first item nor consumes a focus
    // request.
    ImGui::ItemAdd(rect, 0);
    return {};
  }
  FocusState& focus = TheFocus();
  // Recorded before the clipping test, so an item scrolled out of view can still be the first one.
  if (focus.recording && focus.first == 0 && !(g.CurrentItemFlags & ImGuiItemFlags_NoNav)) {
    focus.first = id;
  }
  const bool visible = ImGui::ItemAdd(rect, id);
  // The request waits while another item is active, so it does not pull the focus away in the
  // middle of a drag or of typing.
  if (focus.request != 0 && focus.request == id && (g.ActiveId == 0 || g.ActiveId == id)) {
    const bool show = focus.show_cursor;
    // Cleared on use; otherwise the item would grab the focus again on every frame.
    focus.request = 0;
    ImGui::SetFocusID(id, window);
    if (show) ImGui::SetNavCursorVisible(true);
    // The target may be clipped right now. Scrolling before the visibility test below is what lets
    // an off-screen item take the focus and come into view.
    ImGui::ScrollToRectEx(window, rect, ImGuiScrollFlags_KeepVisibleEdgeY);
  }
  if (!visible) return {};
  ItemState state;
  state.pressed = ImGui::ButtonBehavior(rect, id, &state.hovered, &state.held);
  // X and Y are page actions: while either is down (without A), the focused item is not pressed.
  if (state.pressed &&
      (ImGui::IsKeyDown(ImGuiKey_GamepadFaceUp) || ImGui::IsKeyDown(ImGuiKey_GamepadFaceLeft)) &&
      !ImGui::IsKeyDown(ImGuiKey_GamepadFaceDown)) {
    state.pressed = false;
  }
  // The ring follows ImGui's navigation cursor, so it is hidden while that cursor is. Comparing
  // root windows as well lets an item count when the navigation window is another child of the
  // same root, as with scroll areas.
  state.focused = g.NavId == id && g.NavCursorVisible && g.NavWindow &&
                  (g.NavWindow == window || g.NavWindow->RootWindow == window->RootWindow);
  if (state.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return state;
}

// The string is hashed with the current ID stack, so the same text inside a scroll area names a
// different item than outside it.
ItemState Interact(const char* id, const ImRect& rect, bool enabled) {
  return InteractId(ImGui::GetID(id), rect, enabled);
}

// Replaces any earlier request and restarts its age. The ID must be the one the item will have
// under its own ID stack; passing zero drops the pending request.
void RequestFocus(ImGuiID id, bool show_cursor) {
  FocusState& focus = TheFocus();
  focus.request = id;
  focus.show_cursor = show_cursor;
  focus.frames = 0;
}

// False means the request was taken, dropped or expired; it does not prove that the item got the
// focus.
bool FocusRequestPending() { return TheFocus().request != 0; }

// Must run before the frame's first item, since it clears the record that InteractId fills.
void BeginFrameFocus() {
  FocusState& focus = TheFocus();
  // Escape is a page's Back (or nothing): it never takes the focus off the focused item, so
  // Enter keeps acting on what the focus ring shows.
  if (GImGui) GImGui->IO.ConfigNavEscapeClearFocusItem = false;
  // The age stands still while an item is active, because InteractId may be holding the request
  // back for that very reason.
  if (focus.request != 0 && GImGui && GImGui->ActiveId == 0) {
    // A request whose item never shows up dies here. The age goes 1, 2, 3 over the next three
    // calls and the fourth clears it, so the item has the rest of the requesting frame and three
    // more frames to appear.
    if (focus.frames >= 3) {
      focus.request = 0;
    } else {
      ++focus.frames;
    }
  }
  focus.recording = true;
  focus.first = 0;
}

// Returns zero when the frame had no enabled, navigable item. Items submitted after this call are
// not recorded.
ImGuiID EndFrameFocus() {
  FocusState& focus = TheFocus();
  focus.recording = false;
  return focus.first;
}

// Reports held buttons, not just new presses, so it stays true for as long as one is down. The
// analogue triggers and sticks are not in the list.
bool AnyGamepadButtonDown() {
  static constexpr ImGuiKey kKeys[] = {
      ImGuiKey_GamepadStart,     ImGuiKey_GamepadBack,     ImGuiKey_GamepadFaceDown,
      ImGuiKey_GamepadFaceRight, ImGuiKey_GamepadFaceLeft, ImGuiKey_GamepadFaceUp,
      ImGuiKey_GamepadDpadUp,    ImGuiKey_GamepadDpadDown, ImGuiKey_GamepadDpadLeft,
      ImGuiKey_GamepadDpadRight, ImGuiKey_GamepadL1,       ImGuiKey_GamepadR1,
      ImGuiKey_GamepadL3,        ImGuiKey_GamepadR3};
  for (ImGuiKey key : kKeys) {
    if (ImGui::IsKeyDown(key)) return true;
  }
  return false;
}

bool MouseNotPressed() {
  return !ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
         !ImGui::IsMouseDown(ImGuiMouseButton_Left);
}

// Tells whether the action's button or key went down this frame; key repeat is off, so holding it
// fires once. The gamepad is tested first and therefore works even while a text field has the
// keyboard.
bool HintPressed(HintButton hint) {
  const ImGuiKey pad = HintGamepadKey(hint);
  if (pad == ImGuiKey_None) return false;
  if (ImGui::IsKeyPressed(pad, false)) return true;
  // Letters and Enter belong to the field being edited: typing "f" must not trigger HintX. Back is
  // exempt, so Escape is still reported during editing.
  if (hint != Back && ImGui::GetIO().WantTextInput) return false;
  return ImGui::IsKeyPressed(HintKeyboardKey(hint), false);
}

// The rectangle is already in screen pixels, while the rounding is a design length and is scaled
// here. Snapped edges keep the sides sharp.
void FillRect(const ImRect& rect, uint32_t colour, float rounding, ImDrawFlags flags) {
  ImGui::GetWindowDrawList()->AddRectFilled(Snap(rect.Min), Snap(rect.Max), colour,
                                            rounding * Scale(), flags);
}

// Draws an outline that grows inwards, so a thicker border does not spill over the rectangle.
void StrokeRect(const ImRect& rect, uint32_t colour, float rounding, float thickness) {
  const float s = Scale();
  // Whole pixels, at least one: a thickness of 1.5 at scale 1 becomes 2, and 1 at scale 0.4 stays
  // 1 instead of vanishing.
  const float t = std::max(std::floor(thickness * s + 0.5f), 1.0f);
  // AddRect centres the stroke half a pixel inside its corners, so only the width beyond one pixel
  // needs a further inset. A stroke of 2 gives 0.5, and the corner radius shrinks by the same
  // amount to match the moved path.
  const float i = t / 2 - 0.5f;
  const ImVec2 min = Snap(rect.Min);
  const ImVec2 max = Snap(rect.Max);
  ImGui::GetWindowDrawList()->AddRect({min.x + i, min.y + i}, {max.x - i - 1, max.y - i - 1},
                                      colour, std::max(rounding * s - i, 0.0f), 0, t);
}

void DrawFocusRing(const ImRect& rect, float rounding) {
  const float s = Scale();
  // The ring's centre line runs 5.5 design pixels outside the control. With a stroke of 3 that
  // leaves a gap of about 4. The radius grows by the same distance to keep the corners concentric,
  // and the current clip rectangle can cut the ring off.
  const float e = 5.5f * s;
  ImGui::GetWindowDrawList()->AddRect(Snap({rect.Min.x - e, rect.Min.y - e}),
                                      Snap({rect.Max.x + e, rect.Max.y + e}), 0xFFFFFFFF,
                                      rounding * s + e, 0, 3 * s);
}

// Walks the rounded outline as a polyline and emits each dash as separate line segments.
void DrawDashedRect(const ImRect& rect, uint32_t colour, float rounding, float dash, float gap) {
  const float s = Scale();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 min = Snap(rect.Min);
  const ImVec2 max = Snap(rect.Max);
  list->PathRect({min.x + 0.5f, min.y + 0.5f}, {max.x - 0.5f, max.y - 0.5f}, rounding * s);
  // PathRect serves only to work out the corner points. They are copied and the path is cleared,
  // or the leftover points would join the next shape drawn on this list.
  std::vector<ImVec2> points(list->_Path.Data, list->_Path.Data + list->_Path.Size);
  list->PathClear();
  if (points.size() < 2) return;
  // Repeating the first point closes the loop; otherwise the last side would be missing.
  points.push_back(points.front());
  const float d = dash * s;
  const float period = gap * s + d;
  // Written as negations so that NaN is refused too. A period of zero would make fmod below return
  // NaN.
  if (!(d > 0) || !(period > 0)) return;
  const float thickness = std::max(std::floor(s + 0.5f), 1.0f);
  float distance = 0;  // runs on from segment to segment
  for (size_t k = 0; k + 1 < points.size(); ++k) {
    const ImVec2 a = points[k];
    const ImVec2 b = points[k + 1];
    const float length = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
    // Coinciding points would otherwise lead to a division by zero in t0 and t1.
    if (length <= 0) continue;
    float along = 0;
    while (along < length) {
      // Position within the dash-and-gap pattern. With a dash of 6, a gap of 4 and 13 pixels
      // walked, the phase is 3, so 3 more pixels of dash follow, or fewer if the segment ends
      // first. The dash then carries on round the corner.
      const float phase = std::fmod(distance, period);
      float step;
      if (phase < d) {
        step = std::min(d - phase, length - along);
        const float t0 = along / length;
        const float t1 = (along + step) / length;
        list->AddLine({a.x + (b.x - a.x) * t0, a.y + (b.y - a.y) * t0},
                      {a.x + (b.x - a.x) * t1, a.y + (b.y - a.y) * t1}, colour, thickness);
      } else {
        step = std::min(period - phase, length - along);
      }
      // Rounding can leave a remainder too small to change the sums; the minimum step keeps the
      // loop moving.
      step = std::max(step, 0.01f);
      along += step;
      distance += step;
    }
  }
}

// Width in screen pixels. At scale 1 a padding of 20, a label of 60 and an icon of 18 with a gap
// of 8 give 40 + 60 + 26 = 126. The gap is dropped when there is no label.
float ButtonWidth(const ButtonStyle& style, std::string_view label) {
  const float s = Scale();
  float width = 2 * style.padding * s + MeasureText(style.text, label).x;
  if (style.icon != 0) {
    width += style.iconSize * s;
    if (!label.empty()) width += style.iconGap * s;
  }
  return width;
}

// A width of zero or less asks for the natural width; a given width is in screen pixels and is not
// scaled again.
bool Button(const char* id, ImVec2 position, const ButtonStyle& style, std::string_view label,
            bool enabled, float width) {
  const float s = Scale();
  if (width <= 0) width = ButtonWidth(style, label);
  const float height = style.height * s;
  const ImRect rect(position, {position.x + width, position.y + height});
  // Disabling works either through the argument or through the Disabled kind. Both end with the
  // same colours and no interaction.
  const bool interactive = enabled && style.kind != Disabled;
  const ItemState state = InteractId(ImGui::GetID(id), rect, interactive);
  const int32_t kind = enabled ? style.kind : Disabled;
  KindColours colours = ColoursOf(kind);
  if (state.hovered) {
    colours.fill = Lighten(colours.fill);
    colours.label = Lighten(colours.label);
    colours.icon = Lighten(colours.icon);
    if (kind == Secondary || kind == RedOutline) colours.border = Lighten(colours.border);
  }
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The kind is tested as well as the fill, because hovering has already passed the zero fill of
  // an outlined button through Lighten.
  if (colours.fill != 0 && (kind == Primary || kind == Red || kind == Disabled)) {
    list->AddRectFilled(Snap(rect.Min), Snap(rect.Max), colours.fill, style.rounding * s);
  }
  if (kind == Secondary || kind == RedOutline) {
    StrokeRect(rect, colours.border, style.rounding, 1);
  }
  const float label_width = MeasureText(style.text, label).x;
  float content = label_width;
  if (style.icon != 0) content += style.iconSize * s + (label.empty() ? 0 : style.iconGap * s);
  // Icon, gap and label are centred as one block: a width of 200 with 86 of content starts 57 in.
  // Content wider than the button sticks out equally on both sides.
  float x0 = position.x + (width - content) / 2;
  const float icon_top = position.y + (height - style.iconSize * s) / 2;
  if (style.icon != 0 && !style.iconAfterLabel) {
    DrawIcon(style.icon, {x0, icon_top}, style.iconSize, colours.icon, style.iconStroke,
             style.iconFilled);
    x0 += (style.iconSize + style.iconGap) * s;
  }
  DrawText(style.text, {x0, position.y}, colours.label, label, height);
  if (style.icon != 0 && style.iconAfterLabel) {
    DrawIcon(style.icon, {x0 + style.iconGap * s + label_width, icon_top}, style.iconSize,
             colours.icon, style.iconStroke, style.iconFilled);
  }
  if (state.focused) DrawFocusRing(rect, style.rounding);
  return state.pressed;
}

// Flips the value in place and returns true on the frame of the flip. With a null value the switch
// is drawn as off and a press changes nothing.
bool Toggle(const char* id, ImVec2 position, bool* value, bool enabled) {
  const float s = Scale();
  const ImRect track(position, {position.x + 52 * s, position.y + 30 * s});
  const ItemState state = InteractId(ImGui::GetID(id), track, enabled);
  bool flipped = false;
  if (state.pressed && value) {
    *value = !*value;
    flipped = true;
  }
  // Read after the flip, so the frame of the press already shows the new state.
  const bool on = value && *value;
  uint32_t track_colour = on ? kAccent : 0xFF262A2E;
  if (state.hovered) track_colour = Lighten(track_colour);
  // Keeps the colour but replaces its alpha with 0x73, about 45 percent.
  if (!enabled) track_colour = (track_colour & 0x00FFFFFFu) | 0x73000000u;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(Snap(track.Min), Snap(track.Max), track_colour, 15 * s);
  // The knob is 24 wide in a track of 52. Placed 27 from the right edge or 3 from the left, it
  // leaves a margin of 3 on either side.
  const float knob_x = on ? track.Max.x - 27 * s : position.x + 3 * s;
  const float knob_y = position.y + 3 * s;
  uint32_t knob = on ? 0xFF020B1A : 0xFFA6ACB2;
  if (!enabled) knob = on ? 0x99020B1A : 0x99A6ACB2;
  list->AddRectFilled(Snap({knob_x, knob_y}), Snap({knob_x + 24 * s, knob_y + 24 * s}), knob,
                      12 * s);
  if (state.focused) DrawFocusRing(track, 15);
  return flipped;
}

bool Link(const char* id, ImVec2 position, std::string_view text, float size) {
  const float s = Scale();
  const TextStyle style{2, size, 0};
  // The arrow's size stays a design length because DrawIcon scales it; the rectangle below needs
  // it multiplied by the scale.
  const float a = 0.95f * size;
  const float text_width = MeasureText(style, text).x;
  const float line = size * s * 1.424f;
  // The arrow and its gap of 4 belong to the clickable area, so the whole link reacts, not just
  // the words.
  const ImRect rect(position, {position.x + text_width + 4 * s + a * s, position.y + line});
  const ItemState state = InteractId(ImGui::GetID(id), rect, true);
  const uint32_t colour = state.hovered ? 0xFF4D9BFF : kAccent;
  DrawText(style, position, colour, text, 0);
  DrawIcon(10, {position.x + text_width + 4 * s, position.y + (line - a * s) / 2 + 0.5f * s}, a,
           colour, 2.2f, false);
  if (state.focused) DrawFocusRing(rect, 4);
  return state.pressed;
}

// Counts code points by skipping UTF-8 continuation bytes, and at the first one over the limit
// deletes the rest of the text. With a limit of 3, "abcd" loses the byte at index 3. The end is
// trimmed even when the insertion was in the middle. UserData must point to a uint64_t.
int LimitCharsCallback(ImGuiInputTextCallbackData* data) {
  if (!data || !data->UserData || !data->Buf) return 0;
  const uint64_t limit = *static_cast<const uint64_t*>(data->UserData);
  uint64_t count = 0;
  for (int i = 0; i < data->BufTextLen; ++i) {
    if ((static_cast<unsigned char>(data->Buf[i]) & 0xC0) == 0x80) continue;
    if (count == limit) {
      data->DeleteChars(i, data->BufTextLen - i);
      break;
    }
    ++count;
  }
  return 0;
}

// Edits a local copy of the value and writes it back only when ImGui reports a change. Frame and
// border are drawn first so that the text lies on top, which is why the widget's own backgrounds
// are made transparent.
bool TextField(const char* id, const ImRect& rect, std::string* value, uint64_t max_chars,
               const char* hint, bool* entered) {
  const float s = Scale();
  ImGuiContext& g = *GImGui;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImGuiID input_id = ImGui::GetID(id);
  // The state before the widget runs. Comparing it with the state afterwards is how the end of
  // editing is noticed below.
  const bool active = g.ActiveId == input_id;
  const bool hovered = ImGui::IsMouseHoveringRect(rect.Min, rect.Max);
  list->AddRectFilled(Snap(rect.Min), Snap(rect.Max), 0xFF1D2022, 8 * s);
  StrokeRect(rect, active ? kAccent : hovered ? 0xFF7D848A : 0xFF262A2E, 8, active ? 1.5f : 1);

  const float font_size = 16 * s * 1.326f;
  ImFont* font = AtlasFont(1);
  ImGui::PushFont(font ? font : ImGui::GetFont(), font_size);
  // Horizontal padding is removed because the cursor position already supplies the inset of 14,
  // and the width gives up 28 for both sides.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0, ImGui::GetStyle().FramePadding.y});
  ImGui::PushStyleColor(ImGuiCol_FrameBg, 0u);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0u);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0u);
  ImGui::PushStyleColor(ImGuiCol_Text, 0xFFEAEDEFu);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, 0xFF7D848Au);
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, 0x591B6AF2u);
  // ImGui's own navigation cursor is hidden since DrawFocusRing takes its place.
  ImGui::PushStyleColor(ImGuiCol_NavCursor, 0u);
  ImGui::SetCursorScreenPos(
      Snap({rect.Min.x + 14 * s, rect.Min.y + (rect.GetHeight() - font_size) / 2}));
  ImGui::SetNextItemWidth(rect.GetWidth() - 28 * s);

  // At most 255 bytes are edited; a longer value is cut at a character boundary, so the
  // buffer never holds half a character.
  char buffer[256];
  // Both branches give a temporary string that this reference keeps alive to the end of the
  // function. A null value shows empty text, and its edits are discarded.
  const std::string& current = value ? *value : std::string();
  const size_t length = CutAtCodePoint(current, sizeof buffer - 1);
  std::memcpy(buffer, current.data(), length);
  buffer[length] = '\0';
  // The callback reads this through a pointer, so it must live until the input call returns.
  uint64_t limit = max_chars;
  // The callback runs only on edits, so a value that already exceeds max_chars is left alone until
  // the user changes it.
  const bool changed =
      ImGui::InputTextWithHint(id, hint ? hint : "", buffer, sizeof buffer,
                               ImGuiInputTextFlags_CallbackEdit, LimitCharsCallback, &limit);
  // Must match the seven colours pushed above; an uneven count would leak styles into later
  // widgets.
  ImGui::PopStyleColor(7);
  ImGui::PopStyleVar();
  ImGui::PopFont();
  if (g.NavId == input_id && g.NavCursorVisible && !active) DrawFocusRing(rect, 8);
  // Without an edit the caller's string is untouched, so a value longer than the buffer is not
  // shortened merely by being shown.
  if (changed && value) *value = buffer;
  if (entered) {
    // Dear ImGui ends the editing on the keys it validates a field with; nothing else ends it
    // while one of them is pressed.
    const bool nav_gamepad = (g.IO.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) != 0 &&
                             (g.IO.BackendFlags & ImGuiBackendFlags_HasGamepad) != 0;
    // Leaving the field by Escape or by clicking elsewhere also ends editing, but no validating
    // key is pressed then, so entered becomes false.
    const bool validate_key =
        ImGui::IsKeyPressed(ImGuiKey_Enter, true) ||
        ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, true) ||
        (nav_gamepad && (ImGui::IsKeyPressed(ImGuiKey_NavGamepadActivate, false) ||
                         ImGui::IsKeyPressed(ImGuiKey_NavGamepadInput, false)));
    *entered = active && g.ActiveId != input_id && validate_key;
  }
  return changed;
}

// The centre is in screen pixels, while radius and thickness are design lengths.
void DrawProgressRing(ImVec2 centre, float radius, float thickness, float fraction,
                      uint32_t track_colour, uint32_t arc_colour) {
  const float s = Scale();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float r = radius * s;
  list->PathArcTo(centre, r, 0, 2 * IM_PI, 64);
  list->PathStroke(track_colour, ImDrawFlags_Closed, thickness * s);
  const float f = std::clamp(fraction, 0.0f, 1.0f);
  if (f > 0) {
    // Segments follow the arc's length so that it stays smooth: half a ring gets 32. A fraction of
    // 0.05 would get 3, so the minimum of 8 applies.
    const int segments = std::max(8, static_cast<int>(64 * f));
    // Starts at twelve o'clock and runs clockwise, as y points down: a fraction of 0.25 ends at
    // angle 0, three o'clock.
    list->PathArcTo(centre, r, -IM_PI / 2, f * 2 * IM_PI - IM_PI / 2, segments);
    list->PathStroke(arc_colour, 0, thickness * s);
  }
}

void DrawProgressBar(const ImRect& rect, float fraction, uint32_t track_colour,
                     uint32_t fill_colour) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float rounding = rect.GetHeight() / 2;
  const ImVec2 min = Snap(rect.Min);
  list->AddRectFilled(min, Snap(rect.Max), track_colour, rounding);
  const float f = std::min(fraction, 1.0f);
  // Covers zero, negative and NaN fractions, so no lower clamp is needed.
  if (!(f > 0)) return;
  // A partial fill has a straight right edge; only a practically full bar rounds both ends to
  // match the track.
  const ImDrawFlags corners =
      f < 0.999f ? (ImDrawFlags_RoundCornersTopLeft | ImDrawFlags_RoundCornersBottomLeft)
                 : ImDrawFlags_RoundCornersAll;
  list->AddRectFilled(min, {Snap(rect.Min.x + rect.GetWidth() * f), Snap(rect.Max.y)}, fill_colour,
                      rounding, corners);
}

// Opens a child window covering the rectangle and must be paired with EndScrollArea, which undoes
// the style changes made here.
void BeginScrollArea(const char* id, const ImRect& rect) {
  const float s = Scale();
  ImGui::SetCursorScreenPos(rect.Min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 10 * s);
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, 5 * s);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, 0u);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, 0xFF262A2Eu);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, 0xFF30353Au);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, 0xFF454C54u);
  // NavFlattened lets keyboard and gamepad navigation pass between this child and its parent. The
  // result of BeginChild can be ignored because EndChild is required either way.
  ImGui::BeginChild(id, rect.GetSize(), ImGuiChildFlags_NavFlattened,
                    ImGuiWindowFlags_NoBackground);
}

void EndScrollArea() {
  // The child ends first: the styles were pushed outside it and have to be popped outside it. The
  // two counts equal the pushes in BeginScrollArea.
  ImGui::EndChild();
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(4);
}

namespace {

HintButton GlyphOfLetter(char letter) {
  switch (letter) {
    case 'A':
      return Confirm;
    case 'B':
      return Back;
    case 'X':
      return HintX;
    default:
      return HintY;
  }
}

float GlyphPart(const GlyphButtonStyle& style) {
  if (style.glyph == 0) return 0;
  // GlyphWidth is already in screen pixels, so only the gap is scaled.
  return GlyphWidth(GlyphOfLetter(style.glyph), style.glyphSize) + style.glyphGap * Scale();
}

}  // namespace

float GlyphButtonWidth(const GlyphButtonStyle& style, std::string_view label) {
  return 2 * style.padding * Scale() + GlyphPart(style) + MeasureText(style.text, label).x;
}

// Unlike Button, this returns the whole item state, so the caller can also react to hover or
// focus.
ItemState GlyphButton(const char* id, ImVec2 position, const GlyphButtonStyle& style,
                      std::string_view label, bool enabled) {
  const float s = Scale();
  const float width = GlyphButtonWidth(style, label);
  const float height = style.height * s;
  const ImRect rect(position, {position.x + width, position.y + height});
  const ItemState state = Interact(id, rect, enabled);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const auto fill = [&](uint32_t colour) {
    list->AddRectFilled(Snap(rect.Min), Snap(rect.Max), state.hovered ? Lighten(colour) : colour,
                        style.rounding * s);
  };
  uint32_t label_colour = 0xFF7D848A;
  if (!enabled) {
    list->AddRectFilled(Snap(rect.Min), Snap(rect.Max), 0x14FFFFFF, style.rounding * s);
  } else if (style.kind == 0) {
    fill(kAccent);
    label_colour = kOnAccent;
  } else if (style.kind == 2) {
    fill(0xB308090B);
    StrokeRect(rect, ScaleAlpha(0xFF6B7BF0, 0.45f), style.rounding, 1);
    label_colour = 0xFF6B7BF0;
  } else {
    fill(0xB308090B);
    StrokeRect(rect, 0x2EFFFFFF, style.rounding, 1);
    label_colour = 0xFFEAEDEF;
  }
  float x = position.x + style.padding * s;
  const float glyph_part = GlyphPart(style);
  if (style.glyph != 0) {
    if (enabled) {
      DrawGlyph(GlyphOfLetter(style.glyph), {x, position.y + height / 2 - style.glyphSize * s / 2},
                style.glyphSize, style.kind == 0);
      x += glyph_part;
    } else {
      // A disabled button hides its glyph but keeps its width, so nothing around it moves. Half
      // the freed space goes to the left of the label: with a glyph part of 34 it shifts by 17 and
      // ends up centred.
      x += glyph_part / 2;
    }
  }
  DrawText(style.text, {x, position.y}, label_colour, label, height);
  if (state.focused) DrawFocusRing(rect, style.rounding);
  return state;
}

// Keeps the label's pointer, not a copy. Null becomes an empty string because GlyphLabel builds a
// string_view from it, which needs a real string.
void SetGlyphStyle(GlyphStyle style, const char* view_label) {
  TheGlyphs().style = style;
  TheGlyphs().view_label = view_label ? view_label : "";
}

GlyphStyle CurrentGlyphStyle() { return TheGlyphs().style; }

float GlyphWidth(HintButton hint, float size) {
  const float s = Scale();
  if (IsCircleChip(hint)) return size * s;
  const float label = MeasureText(GlyphLabelStyle(size), GlyphLabel(hint)).x;
  // A pill is at least as wide as it is high. At size 24 and scale 1 a label of 20 gives 14.4 + 20
  // = 34.4, while a label of 6 gives 20.4 and is raised to 24.
  return std::max(0.6f * size * s + label, size * s);
}

// Draws the chip in the box that GlyphWidth measures. On an accent background the chip turns dark
// so that it stands out from the button's fill.
void DrawGlyph(HintButton hint, ImVec2 position, float size, bool on_accent) {
  const float s = Scale();
  const float height = size * s;
  const float width = GlyphWidth(hint, size);
  const ImRect chip(position, {position.x + width, position.y + height});
  const GlyphStyle style = TheGlyphs().style;
  const std::string_view label = GlyphLabel(hint);
  const TextStyle label_style = GlyphLabelStyle(size);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const auto draw_label = [&](uint32_t colour) {
    if (label.empty()) return;
    const float x = (chip.Min.x + chip.Max.x) / 2 - MeasureText(label_style, label).x / 2;
    DrawText(label_style, {x, chip.Min.y}, colour, label, height);
  };
  // Keyboard chips are handled first because they are the only ones with a border.
  if (style == 3) {
    list->AddRectFilled(Snap(chip.Min), Snap(chip.Max), on_accent ? kOnAccent : 0x1FFFFFFF,
                        0.25f * size * s);
    StrokeRect(chip, on_accent ? kOnAccent : 0x4DFFFFFF, 0.25f * size, 1);
    draw_label(on_accent ? kAccent : 0xFFEAEDEF);
    return;
  }
  if (!IsCircleChip(hint)) {
    list->AddRectFilled(Snap(chip.Min), Snap(chip.Max), on_accent ? kOnAccent : 0x24FFFFFF,
                        0.5f * size * s);
    draw_label(on_accent ? kAccent : 0xFFDEE2E6);
    return;
  }
  const ImVec2 centre((chip.Min.x + chip.Max.x) / 2, (chip.Min.y + chip.Max.y) / 2);
  const float radius = height / 2;
  if (style == 0) {
    // Both tables are indexed by the hint, which IsCircleChip has limited to 0 to 3. On an accent
    // button the disc colour moves to the letter.
    static constexpr uint32_t kDisc[4] = {0xFF89C45B, 0xFF6B7BF0, 0xFFF2A66A, 0xFF47C5E8};
    static constexpr uint32_t kDark[4] = {0xFF0F2106, 0xFF060B2A, 0xFF331A06, 0xFF05222A};
    list->AddCircleFilled(centre, radius, on_accent ? kOnAccent : kDisc[hint], 32);
    draw_label(on_accent ? kDisc[hint] : kDark[hint]);
  } else if (style == 1) {
    static constexpr uint32_t kShape[4] = {0xFFE8B27C, 0xFF6B7BF0, 0xFFD7A4E6, 0xFF89C45B};
    list->AddCircleFilled(centre, radius, on_accent ? kOnAccent : 0xFF362E2E, 32);
    const float icon = 0.52f * size;
    // Icons 24 to 27 are the cross, circle, square and triangle, in the order of Confirm, Back,
    // HintX and HintY; reordering the icon table would break this. Small chips get a thicker
    // stroke to stay legible.
    DrawIcon(24 + hint, {centre.x - icon * s / 2, centre.y - icon * s / 2}, icon, kShape[hint],
             size < 24 ? 2.8f : 2.4f, false);
  } else {
    list->AddCircleFilled(centre, radius, on_accent ? kOnAccent : 0xFFEAE6E6, 32);
    draw_label(on_accent ? kAccent : 0xFF211C1C);
  }
}

}  // namespace launcher::ui
