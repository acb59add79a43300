// The controls page's row label and chip on a headless ImGui context: looks read from the draw
// list's colours, focus and clear requests driven by keys and the mouse fed to ImGui.
#include "launcher/controls/control_widgets.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/launcher/app/kit_support.h"

namespace launcher {
namespace {

using launcher_test::HeadlessKit;

// Each test gets its own headless kit and a chip rectangle of 190 by 36 pixels. The mouse point
// 150,110 that the tests feed in lies inside it, and -100,-100 lies outside.
class ControlWidgets : public ::testing::Test {
 protected:
  // Anti-aliased shapes carry extra fringe vertices in a transparent variant of their colour. With
  // it off, a shape's vertices hold just the colour asked for, which is what CountColour matches.
  // kit_ is a member, so it is built before this body touches the style.
  ControlWidgets() {
    ImGui::GetStyle().AntiAliasedLines = false;
    ImGui::GetStyle().AntiAliasedFill = false;
    ImGui::GetStyle().AntiAliasedLinesUseTex = false;
  }
  // Counts vertices, not shapes, and compares all 32 bits, alpha included. The number depends on
  // how ImGui tessellates, so the tests only ask whether it is zero.
  static int CountColour(const ImDrawList* list, std::uint32_t colour) {
    int n = 0;
    for (const ImDrawVert& v : list->VtxBuffer) n += v.col == colour;
    return n;
  }
  // Focuses the chip drawn by `body` under `id`, over two frames.
  void Focus(const char* id, const std::function<void()>& body) {
    // GetID hashes the label with the current window's ID stack, so it has to run inside the
    // frame, with the same label that `body` gives its chip.
    kit_.Frame([&] {
      ui::RequestFocus(ImGui::GetID(id), true);
      body();
    });
    kit_.Frame(body);
  }
  HeadlessKit kit_;
  const ImRect chip_{100, 100, 290, 136};
};

TEST_F(ControlWidgets, CapturePulseSpansAlphaOnceASecond) {
  EXPECT_FLOAT_EQ(CapturePulse(0), 1.0f);
  EXPECT_FLOAT_EQ(CapturePulse(0.5), 0.45f);
  EXPECT_FLOAT_EQ(CapturePulse(1.0), 1.0f);
  // A quarter of the way through the second the pulse is halfway down: (1.0 + 0.45) / 2 = 0.725.
  EXPECT_NEAR(CapturePulse(0.25), 0.725f, 1e-6);
}

TEST_F(ControlWidgets, ChipLooks) {
  ChipStyle placeholder;
  placeholder.text = "Unassigned";
  placeholder.placeholder = true;
  ImDrawList* list = kit_.Frame([&] { ControlChip("##p", chip_, placeholder); });
  EXPECT_GT(CountColour(list, Rgb(0xFFFFFF, 0x40)), 0);
  EXPECT_EQ(CountColour(list, Rgb(0xFFFFFF, 0x66)), 0);
  // Hovered, the dashes brighten.
  ImGui::GetIO().AddMousePosEvent(150, 110);
  // This frame takes in the queued mouse move and its draw list is dropped; the next one is drawn
  // with the hover settled.
  kit_.Frame([&] { ControlChip("##p", chip_, placeholder); });
  list = kit_.Frame([&] { ControlChip("##p", chip_, placeholder); });
  EXPECT_GT(CountColour(list, Rgb(0xFFFFFF, 0x66)), 0);
  EXPECT_EQ(CountColour(list, Rgb(0xFFFFFF, 0x40)), 0);
  // Moves the mouse off the chip, so that the looks below are drawn at rest.
  ImGui::GetIO().AddMousePosEvent(-100, -100);

  // Enabled: the fill and the outline; disabled: only a fainter outline.
  ChipStyle plain;
  plain.text = "A";
  list = kit_.Frame([&] { ControlChip("##e", chip_, plain); });
  EXPECT_GT(CountColour(list, Rgb(0xFFFFFF, 0x1A)), 0);
  EXPECT_GT(CountColour(list, Rgb(0xFFFFFF, 0x1F)), 0);
  plain.enabled = false;
  list = kit_.Frame([&] { ControlChip("##d", chip_, plain); });
  EXPECT_EQ(CountColour(list, Rgb(0xFFFFFF, 0x1A)), 0);
  EXPECT_GT(CountColour(list, Rgb(0xFFFFFF, 0x14)), 0);
}

TEST_F(ControlWidgets, DisabledChipNeverTakesTheFocus) {
  ChipStyle disabled;
  disabled.text = "D-pad";
  disabled.enabled = false;
  ui::ItemState state;
  const auto body = [&] { state = ControlChip("##d", chip_, disabled); };
  Focus("##d", body);
  kit_.Frame(body);
  EXPECT_FALSE(state.focused);
  // The refused request is not enough: the chip must not register as a focus target either, and 0
  // means that nothing did.
  EXPECT_EQ(kit_.first_focusable(), 0u);
}

TEST_F(ControlWidgets, ClearRequests) {
  ChipStyle style;
  style.text = "Space";
  bool cleared = false;
  ui::ItemState state;
  const auto body = [&] {
    state = ControlChip("##c", chip_, style);
    // Gathers over frames, because a request may show in the press frame or in the release frame,
    // and `state` keeps only the latest one.
    cleared |= ChipClearRequested(state);
  };
  Focus("##c", body);
  ASSERT_TRUE(state.focused);
  EXPECT_FALSE(cleared);

  for (ImGuiKey key : {ImGuiKey_Delete, ImGuiKey_Backspace, ImGuiKey_GamepadFaceLeft}) {
    cleared = false;
    ImGui::GetIO().AddKeyEvent(key, true);
    kit_.Frame(body);
    ImGui::GetIO().AddKeyEvent(key, false);
    kit_.Frame(body);
    EXPECT_TRUE(cleared) << ImGui::GetKeyName(key);
  }

  // A right click on the hovered chip clears it; a left click does not.
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(150, 110);
  kit_.Frame(body);
  for (int button : {0, 1}) {
    cleared = false;
    io.AddMouseButtonEvent(button, true);
    kit_.Frame(body);
    io.AddMouseButtonEvent(button, false);
    kit_.Frame(body);
    EXPECT_EQ(cleared, button == 1) << button;
  }
}

TEST_F(ControlWidgets, RowLabelBackgroundAndDot) {
  const ImRect row(100, 100, 600, 144);
  ImDrawList* list =
      kit_.Frame([&] { ControlRowLabel(row, Rgb(0x5BC489), "A button", 400, false); });
  EXPECT_GT(CountColour(list, Rgb(0xFFFFFF, 0x08)), 0);
  EXPECT_GT(CountColour(list, Rgb(0x5BC489)), 0);
  list = kit_.Frame([&] { ControlRowLabel(row, 0, "Start", 400, true); });
  // The last argument swaps the faint white background for the accent at 12 % alpha, and a dot
  // colour of 0 draws a ring in place of the dot.
  EXPECT_GT(CountColour(list, ui::ScaleAlpha(kControlsAccent, 0.12f)), 0);
  EXPECT_GT(CountColour(list, Rgb(0xFFFFFF, 0x2E)), 0);  // the empty ring
}

}  // namespace
}  // namespace launcher
