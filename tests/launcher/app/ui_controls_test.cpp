// The widget kit's controls on a headless ImGui context: geometry read from the draw lists,
// navigation and presses driven by key and gamepad input fed to ImGui.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "launcher/app/ui_controls.h"
#include "tests/launcher/app/kit_support.h"

namespace ui = launcher::ui;
using launcher_test::HeadlessKit;
using launcher_test::VertexBounds;

namespace {

// Exact vertices: no anti-aliasing fringes.
class Controls : public ::testing::Test {
 protected:
  // The style belongs to the ImGui context, so it is set before a test draws its first frame. The
  // vertex counts and exact positions below hold only without the fringe vertices that
  // anti-aliasing adds.
  Controls() {
    ImGui::GetStyle().AntiAliasedLines = false;
    ImGui::GetStyle().AntiAliasedFill = false;
    ImGui::GetStyle().AntiAliasedLinesUseTex = false;
  }
  void Key(ImGuiKey key, bool down) { ImGui::GetIO().AddKeyEvent(key, down); }
  // Presses and releases a key over two frames of the body.
  void Tap(ImGuiKey key, const std::function<void()>& body) {
    // Down and up go into separate frames, so that a widget sees the key held in one frame and
    // released in the next, whichever of the two it acts on.
    Key(key, true);
    kit_.Frame(body);
    Key(key, false);
    kit_.Frame(body);
  }
  HeadlessKit kit_;
};

// Counts vertices, not shapes: a plain quad gives 4, so callers divide by 4 or expect multiples of
// it.
int CountColour(const ImDrawList* list, uint32_t colour) {
  int n = 0;
  for (const ImDrawVert& v : list->VtxBuffer) n += v.col == colour;
  return n;
}

ImRect ColourBounds(const ImDrawList* list, uint32_t colour) {
  // Starts inside out, so the first matching vertex sets both corners. With no match the box stays
  // inverted, and a check of its edges fails.
  ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (const ImDrawVert& v : list->VtxBuffer) {
    if (v.col == colour) box.Add(v.pos);
  }
  return box;
}

// Tells square corners from round ones: a square corner puts a vertex exactly on the corner point,
// while a rounded one only comes near it. The tolerance of 0.01 px covers float error alone.
bool HasVertex(const ImDrawList* list, ImVec2 p, uint32_t colour) {
  for (const ImDrawVert& v : list->VtxBuffer) {
    if (v.col == colour && std::abs(v.pos.x - p.x) < 0.01f && std::abs(v.pos.y - p.y) < 0.01f) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The rectangle spans 10 to 30 by 10 to 20. Its stroke must begin at 10 and end at 29 and 19 for
// each thickness, so a thicker line grows inwards and never past the edge.
TEST_F(Controls, StrokeRectLiesInsideAndIsAtLeastOnePixel) {
  for (float thickness : {0.2f, 1.0f, 3.0f}) {
    ImDrawList* list = kit_.Frame([&] {
      ui::StrokeRect({10, 10, 30, 20}, 0xFFFFFFFF, 0, thickness);
    });
    const ImRect box = VertexBounds(list);
    EXPECT_NEAR(box.Min.x, 10, 0.02f) << thickness;
    EXPECT_NEAR(box.Min.y, 10, 0.02f) << thickness;
    EXPECT_NEAR(box.Max.x, 29, 0.02f) << thickness;  // the last pixel column is 29
    EXPECT_NEAR(box.Max.y, 19, 0.02f) << thickness;
  }
  // Thickness 0.2 is drawn as 1 px: the same vertices as thickness 1.
  ImDrawList* thin = kit_.Frame([&] { ui::StrokeRect({10, 10, 30, 20}, 0xFFFFFFFF, 0, 0.2f); });
  // The positions are copied before the next frame is drawn, since ImGui reuses its draw lists and
  // the vertices behind the pointer would change.
  std::vector<ImVec2> a;
  for (const ImDrawVert& v : thin->VtxBuffer) a.push_back(v.pos);
  ImDrawList* one = kit_.Frame([&] { ui::StrokeRect({10, 10, 30, 20}, 0xFFFFFFFF, 0, 1); });
  // A fatal check, because the loop below indexes the copied positions by the new list's size.
  ASSERT_EQ(one->VtxBuffer.Size, static_cast<int>(a.size()));
  for (int i = 0; i < one->VtxBuffer.Size; ++i) {
    EXPECT_FLOAT_EQ(one->VtxBuffer[i].pos.x, a[static_cast<size_t>(i)].x);
  }
}

TEST_F(Controls, ProgressBarRoundsTheFillsLeftCornersUntilFull) {
  // The bar is 200 px wide, so a fraction of 0.5 puts the fill's right edge at 100 + 0.5 x 200 =
  // 200.
  const ImRect bar(100, 50, 300, 60);
  const uint32_t fill = 0xFF1B6AF2;
  ImDrawList* half = kit_.Frame([&] { ui::DrawProgressBar(bar, 0.5f, 0xFF262A2E, fill); });
  const ImRect fill_box = ColourBounds(half, fill);
  EXPECT_FLOAT_EQ(fill_box.Max.x, 200);
  // Square right corners, round left ones.
  EXPECT_TRUE(HasVertex(half, {200, 50}, fill));
  EXPECT_TRUE(HasVertex(half, {200, 60}, fill));
  EXPECT_FALSE(HasVertex(half, {100, 50}, fill));
  EXPECT_FALSE(HasVertex(half, {100, 60}, fill));

  ImDrawList* full = kit_.Frame([&] { ui::DrawProgressBar(bar, 1.0f, 0xFF262A2E, fill); });
  EXPECT_FLOAT_EQ(ColourBounds(full, fill).Max.x, 300);
  // At the full fraction the fill reaches the bar's own rounded end, so its right corners must be
  // round as well.
  EXPECT_FALSE(HasVertex(full, {300, 50}, fill));
  EXPECT_FALSE(HasVertex(full, {100, 60}, fill));

  // Nothing at all is drawn in the fill colour at zero or below, not even a sliver from the
  // rounded corners.
  for (float f : {0.0f, -1.0f}) {
    ImDrawList* none = kit_.Frame([&] { ui::DrawProgressBar(bar, f, 0xFF262A2E, fill); });
    EXPECT_EQ(CountColour(none, fill), 0) << f;
  }
  // Fractions above 1 are held at the full width: 7 ends at 300, not at 100 + 7 x 200.
  ImDrawList* over = kit_.Frame([&] { ui::DrawProgressBar(bar, 7.0f, 0xFF262A2E, fill); });
  EXPECT_FLOAT_EQ(ColourBounds(over, fill).Max.x, 300);
}

TEST_F(Controls, ProgressRingArcSegments) {
  const uint32_t track = 0xFF262A2E, arc = 0xFF1B6AF2;
  struct Case {
    float fraction;
    int segments;
  };
  // A full ring has 64 segments, so 0.5 gives 32. A fraction of 0.05 would give only about 3, too
  // coarse for an arc, and gets 8 instead. Zero draws no arc, while the track is still complete.
  for (const Case c : {Case{0.05f, 8}, Case{0.5f, 32}, Case{1.0f, 64}, Case{0.0f, 0}}) {
    ImDrawList* list = kit_.Frame([&] {
      ui::DrawProgressRing({200, 200}, 40, 4, c.fraction, track, arc);
    });
    // A thick line without anti-aliasing is one quad per segment.
    EXPECT_EQ(CountColour(list, arc), 4 * c.segments) << c.fraction;
    EXPECT_EQ(CountColour(list, track), 4 * 65) << c.fraction;  // 64 segments, closed
  }
}

TEST_F(Controls, GlyphWidths) {
  ui::SetGlyphStyle(0, "View");
  const float lb = ui::MeasureText({3, 9, 0}, "LB").x;  // round(0.46 x 20) = 9
  // A text glyph is its text plus 12 px, but never narrower than the glyph's height of 20, so a
  // short label still gets at least a square.
  EXPECT_FLOAT_EQ(ui::GlyphWidth(ui::HintLB, 20), std::max(12 + lb, 20.0f));
  EXPECT_FLOAT_EQ(ui::GlyphWidth(ui::Confirm, 20), 20);
  ui::SetGlyphStyle(3, "View");
  // With style 3 the same Confirm hint becomes the word "Enter", so its width follows the text
  // instead of the fixed 20 of a round button.
  EXPECT_FLOAT_EQ(ui::GlyphWidth(ui::Confirm, 20),
                  std::max(12 + ui::MeasureText({3, 9, 0}, "Enter").x, 20.0f));
  ui::SetGlyphStyle(1, "Share");
  EXPECT_FLOAT_EQ(ui::GlyphWidth(ui::Back, 20), 20);  // a disc
  // The name given to SetGlyphStyle is the text of the View glyph, so this width follows "Share".
  EXPECT_FLOAT_EQ(ui::GlyphWidth(ui::View, 20),
                  std::max(12 + ui::MeasureText({3, 9, 0}, "Share").x, 20.0f));
  EXPECT_EQ(ui::CurrentGlyphStyle(), 1);
  // The style is set through a free function and not through the fixture, so it is put back for
  // the tests that run afterwards in this process.
  ui::SetGlyphStyle(0, "View");
}

TEST_F(Controls, DisabledButtonIsSkippedByNavigation) {
  const ui::ButtonStyle style;
  bool pressed_b = false;
  const auto page = [&] {
    ui::Button("##a", {100, 100}, style, "A");
    // The last argument disables B. The result is collected over all the frames, so a press in any
    // one of them would show.
    pressed_b |= ui::Button("##b", {100, 200}, style, "B", false);
    ui::Button("##c", {100, 300}, style, "C");
  };
  ImGuiID a = 0, c = 0;
  // The ids are read inside the frame because ImGui hashes them with the current window's id
  // stack. The request comes before the page is drawn, so the button can take it in this same
  // frame.
  kit_.Frame([&] {
    a = ImGui::GetID("##a");
    c = ImGui::GetID("##c");
    ui::RequestFocus(a, true);
    page();
  });
  // Navigation settles one frame after the request, so the focused id is read only after a second
  // frame.
  kit_.Frame(page);
  EXPECT_EQ(GImGui->NavId, a);
  // B lies at y 200, between A at 100 and C at 300. One press of Down must therefore pass over it
  // and land on C.
  Tap(ImGuiKey_DownArrow, page);
  kit_.Frame(page);
  EXPECT_EQ(GImGui->NavId, c);
  EXPECT_FALSE(pressed_b);
  EXPECT_EQ(kit_.first_focusable(), a);
}

TEST_F(Controls, HeldYCancelsAPressUnlessAIsHeldToo) {
  const ui::ButtonStyle style;
  int presses = 0;
  // Button returns a bool, so adding it counts the frames that report a press. A press reported
  // twice would show as 2.
  const auto page = [&] { presses += ui::Button("##go", {100, 100}, style, "Go"); };
  ImGuiID go = 0;
  kit_.Frame([&] {
    go = ImGui::GetID("##go");
    ui::RequestFocus(go, true);
    page();
  });
  kit_.Frame(page);
  ASSERT_EQ(GImGui->NavId, go);

  // Y goes down a frame ahead of Space, so it is already held when the press begins.
  Key(ImGuiKey_GamepadFaceUp, true);
  kit_.Frame(page);
  Tap(ImGuiKey_Space, page);
  EXPECT_EQ(presses, 0);

  // Y is still held here, but the press comes from the gamepad's A, and that one counts: the total
  // goes from 0 to 1.
  Tap(ImGuiKey_GamepadFaceDown, page);
  EXPECT_EQ(presses, 1);
  // With Y released, the same Space press that was dropped before counts again and brings the
  // total to 2.
  Key(ImGuiKey_GamepadFaceUp, false);
  kit_.Frame(page);
  Tap(ImGuiKey_Space, page);
  EXPECT_EQ(presses, 2);
}

TEST_F(Controls, HintPressedWhileTyping) {
  std::string text;
  bool confirm = false, back = false, x = false;
  bool focus_field = true;
  const auto page = [&] {
    // Focus is asked for in the first frame only; asking in each frame would keep starting the
    // field's activation anew.
    if (focus_field) ImGui::SetKeyboardFocusHere();
    focus_field = false;
    ui::TextField("##name", {100, 100, 400, 148}, &text, 20, "Name");
    confirm |= ui::HintPressed(ui::Confirm);
    back |= ui::HintPressed(ui::Back);
    x |= ui::HintPressed(ui::HintX);
  };
  // Focused in the first frame, active in the second; ImGui reports it from the third on.
  for (int i = 0; i < 3; ++i) kit_.Frame(page);
  // Fatal, because the checks below mean nothing unless ImGui reports that text is being typed.
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  // While the field is edited F and Enter belong to it, so neither hint may answer. Escape is the
  // exception and still counts as Back.
  Tap(ImGuiKey_F, page);
  EXPECT_FALSE(x);
  Tap(ImGuiKey_Enter, page);
  EXPECT_FALSE(confirm);
  Tap(ImGuiKey_Escape, page);
  EXPECT_TRUE(back);
  // Without a field being edited the keys answer.
  bool enter = false;
  // This body leaves the text field out, so no field is being edited when Enter is pressed again.
  Tap(ImGuiKey_Enter, [&] { enter |= ui::HintPressed(ui::Confirm); });
  EXPECT_TRUE(enter);
  bool pad_x = false;
  Tap(ImGuiKey_GamepadFaceLeft, [&] { pad_x |= ui::HintPressed(ui::HintX); });
  EXPECT_TRUE(pad_x);
}

TEST_F(Controls, FocusRequestExpiresAndIsReplaced) {
  // No widget with this id is drawn, so the request can only end by age: it is still pending after
  // three frames and gone after the fourth.
  ui::RequestFocus(0x1234, false);
  for (int frame = 1; frame <= 3; ++frame) {
    kit_.Frame([] {});
    EXPECT_TRUE(ui::FocusRequestPending()) << frame;
  }
  kit_.Frame([] {});
  EXPECT_FALSE(ui::FocusRequestPending());

  const ui::ButtonStyle style;
  const auto page = [&] {
    ui::Button("##first", {100, 100}, style, "First");
    ui::Button("##second", {100, 200}, style, "Second");
  };
  ImGuiID second = 0;
  kit_.Frame([&] {
    // Two requests in one frame: the second replaces the first, so the focus must end on the
    // second button although the first is drawn earlier.
    ui::RequestFocus(ImGui::GetID("##first"), true);
    second = ImGui::GetID("##second");
    ui::RequestFocus(second, true);
    page();
  });
  // Drawing the requested button uses the request up, well before the age limit checked above.
  EXPECT_FALSE(ui::FocusRequestPending());
  kit_.Frame(page);
  EXPECT_EQ(GImGui->NavId, second);
}

TEST_F(Controls, TextFieldKeepsTheLimitInCharacters) {
  std::string text;
  bool focus_field = true;
  const auto page = [&] {
    if (focus_field) ImGui::SetKeyboardFocusHere();
    focus_field = false;
    // The limit of 3 counts characters, not bytes. The pasted text has five characters of 2 bytes
    // each, so 3 characters, or 6 bytes, must remain.
    ui::TextField("##name", {100, 100, 400, 148}, &text, 3, "");
  };
  for (int i = 0; i < 3; ++i) kit_.Frame(page);
  ImGui::SetClipboardText("\xC3\xA7\xC3\xA3\xC3\xB5\xC3\xA9\xC3\xBC");  // çãõéü
  // ImGui reads shortcuts from the modifier state, which ImGuiMod_Ctrl sets; the Ctrl key itself
  // is sent along with it, as a platform backend does.
  Key(ImGuiMod_Ctrl, true);
  Key(ImGuiKey_LeftCtrl, true);
  Tap(ImGuiKey_V, page);
  Key(ImGuiKey_LeftCtrl, false);
  Key(ImGuiMod_Ctrl, false);
  kit_.Frame(page);
  EXPECT_EQ(text, "\xC3\xA7\xC3\xA3\xC3\xB5");
  // The field is full by now, so typed characters must be refused too, not just the excess of a
  // paste.
  ImGui::GetIO().AddInputCharactersUTF8("xyz");
  kit_.Frame(page);
  EXPECT_EQ(text, "\xC3\xA7\xC3\xA3\xC3\xB5");
}

// A value longer than the 255 bytes the field edits is cut before a character, never inside
// one, so what the field writes back stays valid UTF-8.
TEST_F(Controls, TextFieldCutsLongValuesAtACharacter) {
  // A cut at 255 bytes would keep the first byte of the two-byte character. The whole character
  // goes instead, leaving 254 bytes and room for the "b" typed below.
  std::string text = std::string(254, 'a') + "\xC3\xA9";  // 256 bytes
  bool focus_field = true;
  const auto page = [&] {
    if (focus_field) ImGui::SetKeyboardFocusHere();
    focus_field = false;
    // The limit of 1000 characters is far above the value's length, so only the byte limit can
    // shorten it.
    ui::TextField("##long", {100, 100, 400, 148}, &text, 1000, "");
  };
  for (int i = 0; i < 3; ++i) kit_.Frame(page);
  // Moves the cursor to the end of the cut text, so the typed character shows where the cut was
  // made.
  Tap(ImGuiKey_End, page);
  ImGui::GetIO().AddInputCharacter('b');
  kit_.Frame(page);
  EXPECT_EQ(text, std::string(254, 'a') + "b");
}

TEST_F(Controls, ToggleIsDrawnOnInThePressFrame) {
  bool value = false;
  bool flipped_frame_drawn_on = false;
  ImGuiIO& io = ImGui::GetIO();
  const auto page = [&] { return ui::Toggle("##t", {100, 100}, &value); };
  // A point inside the toggle at (100, 100). The mouse rests there for two frames so that ImGui
  // knows the toggle is hovered before the button goes down.
  io.AddMousePosEvent(120, 115);
  kit_.Frame([&] { page(); });
  kit_.Frame([&] { page(); });
  io.AddMouseButtonEvent(0, true);
  kit_.Frame([&] { page(); });
  io.AddMouseButtonEvent(0, false);
  // The release flips the value, and the list drawn in this same frame is the one examined. A
  // toggle that drew itself before handling the click would still show the old state here.
  ImDrawList* list = kit_.Frame([&] { flipped_frame_drawn_on = page(); });
  EXPECT_TRUE(flipped_frame_drawn_on);
  EXPECT_TRUE(value);
  // The knob, in its "on" colour, sits at the right: from 100 + 52 - 27 to + 24.
  const ImRect knob = ColourBounds(list, 0xFF020B1A);
  EXPECT_FLOAT_EQ(knob.Min.x, 125);
  EXPECT_FLOAT_EQ(knob.Max.x, 149);
  // The track in the accent, lightened while hovered.
  EXPECT_GT(CountColour(list, ui::Lighten(0xFF1B6AF2)), 0);
}

TEST_F(Controls, DashedRectDrawsDashesAlongTheOutline) {
  ImDrawList* list = kit_.Frame([&] { ui::DrawDashedRect({0, 0, 100, 50}, 0xFFFFFFFF, 0, 6, 4); });
  // Perimeter 2 x (99 + 49) = 296 at a period of 10: about 30 dashes of 4 vertices each, a few
  // split at the corners.
  const int quads = CountColour(list, 0xFFFFFFFF) / 4;
  EXPECT_GE(quads, 29);
  EXPECT_LE(quads, 34);
  const ImRect box = VertexBounds(list);
  // AddLine draws half a pixel right and down of the path, which runs from 0.5 to 99.5.
  EXPECT_GE(box.Min.x, 0.0f);
  // The path ends at 99.5 and AddLine's shift brings it to 100. The other 0.5 leaves room for half
  // the width of a 1 px line.
  EXPECT_LE(box.Max.x, 100.5f + 0.01f);
}

TEST_F(Controls, GlyphButtonKeepsHalfTheGlyphsSpaceWhenDisabled) {
  ui::SetGlyphStyle(0, "View");
  const ui::GlyphButtonStyle style{1, 'B', {2, 16, 0}, 52, 24, 10, 24, 10};
  // The space the glyph takes up in front of the label: its own width and the gap of 10.
  const float glyph_part = ui::GlyphWidth(ui::Back, 24) + 10;
  float width = 0;
  ImDrawList* on = kit_.Frame([&] {
    width = ui::GlyphButtonWidth(style, "Cancel");
    ui::GlyphButton("##cancel", {100, 100}, style, "Cancel", true);
  });
  // The 48 is the side padding of 24 on both sides, and the glyph's part and the label lie between
  // them.
  EXPECT_FLOAT_EQ(width, 48 + glyph_part + ui::MeasureText(style.text, "Cancel").x);
  EXPECT_GT(CountColour(on, 0xFF6B7BF0), 0);  // the red B disc
  const ImRect on_label = ColourBounds(on, 0xFFEAEDEF);
  ImDrawList* off = kit_.Frame([&] {
    ui::GlyphButton("##cancel", {100, 100}, style, "Cancel", false);
  });
  EXPECT_EQ(CountColour(off, 0xFF6B7BF0), 0);  // no glyph
  // The disabled label has its own colour, so its box is looked up with that colour and not with
  // the enabled one.
  const ImRect off_label = ColourBounds(off, 0xFF7D848A);
  // Without its glyph the label moves left by half the glyph's space, not all of it, which centres
  // it in a button whose width stays the same.
  EXPECT_NEAR(on_label.Min.x - off_label.Min.x, glyph_part / 2, 0.5f);
  EXPECT_GT(off_label.Min.x, 100 + 24 + glyph_part / 2 - 0.5f);
}
