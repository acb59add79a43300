// The release notes laid out with the widget kit in a headless ImGui frame: heights, the
// heading chip with its accent, list bullets and quote bars where the layout puts them.
#include <gtest/gtest.h>

#include "launcher/app/ui_text.h"
#include "launcher/update/release_notes_draw.h"
#include "tests/launcher/app/kit_support.h"

namespace launcher {
namespace {

constexpr ui::TextStyle kBody{0, 15, 0};
constexpr ui::TextStyle kHeading{3, 12, 0.08f};

// The bounds of the vertices of one colour drawn from `first` on, below `top`. Filled shapes
// are anti-aliased: their vertices of the full colour lie half a pixel inside.
ImRect BoundsOfColour(const ImDrawList* list, int first, uint32_t colour, float top = -FLT_MAX) {
  ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (int i = first; i < list->VtxBuffer.Size; ++i) {
    const ImDrawVert& v = list->VtxBuffer[i];
    if (v.col == colour && v.pos.y >= top) box.Add(v.pos);
  }
  return box;
}

class ReleaseNotesDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kit_.fonts_loaded()) GTEST_SKIP() << "the launcher's fonts are not available";
  }
  launcher_test::HeadlessKit kit_;
};

TEST_F(ReleaseNotesDrawTest, EmptyNotesTakeNoSpaceAndDrawNothing) {
  float height = -1;
  int before = 0;
  const ImDrawList* list = kit_.Frame([&] {
    before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    height = DrawReleaseNotes("", {20, 30}, 400, true);
  });
  EXPECT_EQ(height, 0);
  EXPECT_EQ(list->VtxBuffer.Size, before);
}

TEST_F(ReleaseNotesDrawTest, HeadingChipThenABulletedItem) {
  const ImVec2 at{40, 50};
  float measured = 0;
  float drawn_height = 0;
  float item_height = 0;
  float chip_height = 0;
  float text_width = 0;
  int first = 0;
  const ImDrawList* list = kit_.Frame([&] {
    measured = DrawReleaseNotes("## What's new\n- Fixed crash", at, 400, false);
    item_height = ui::WrapText(kBody, {0, 0}, 400 - 18, 1.45f, 0, "Fixed crash", false);
    chip_height = ui::LineHeight(kHeading) + 6;
    text_width = ui::MeasureText(kHeading, "WHAT'S NEW").x;
    first = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    drawn_height = DrawReleaseNotes("## What's new\n- Fixed crash", at, 400, true);
  });
  EXPECT_FLOAT_EQ(measured, chip_height + 10 + item_height + 8);
  EXPECT_FLOAT_EQ(drawn_height, measured);

  const ImRect chip = BoundsOfColour(list, first, IM_COL32(0xF2, 0x6A, 0x1B, 41));
  EXPECT_NEAR(chip.Min.x, at.x, 1);
  EXPECT_NEAR(chip.Min.y, at.y, 1);
  EXPECT_NEAR(chip.GetWidth(), text_width + 18, 1.5);
  EXPECT_NEAR(chip.GetHeight(), chip_height, 1.5);

  // The bullet: accent colour, 8 from the left edge, in the middle of the item's first line.
  const float item_top = at.y + chip_height + 10;
  const ImRect bullet = BoundsOfColour(list, first, IM_COL32(0xF2, 0x6A, 0x1B, 255), item_top);
  ASSERT_LT(bullet.Min.x, bullet.Max.x);
  EXPECT_NEAR(bullet.GetCenter().x, at.x + 8, 1);
  EXPECT_NEAR(bullet.Max.y, item_top + 15 * 1.45f / 2 + 2.5f, 1.5);
}

TEST_F(ReleaseNotesDrawTest, BlocksAreEightApartAndQuotesHaveABar) {
  const ImVec2 at{10, 10};
  float height = 0;
  float one = 0;
  int first = 0;
  const ImDrawList* list = kit_.Frame([&] {
    one = ui::WrapText(kBody, {0, 0}, 300, 1.45f, 0, "one", false);
    height = DrawReleaseNotes("one\n\none", at, 300, false);
    first = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    DrawReleaseNotes("> quoted", at, 300, true);
  });
  EXPECT_FLOAT_EQ(height, 2 * (one + 8));
  const ImRect bar = BoundsOfColour(list, first, IM_COL32(0x2E, 0x2A, 0x26, 255));
  EXPECT_NEAR(bar.Min.x, at.x, 1);
  EXPECT_NEAR(bar.GetWidth(), 3, 1.1);
}

TEST_F(ReleaseNotesDrawTest, AWideHeadingTakesTheWholeWidth) {
  int first = 0;
  const ImDrawList* list = kit_.Frame([&] {
    first = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    DrawReleaseNotes("# " + std::string(200, 'W'), {0, 0}, 150, true);
  });
  const ImRect chip = BoundsOfColour(list, first, IM_COL32(0xF2, 0x6A, 0x1B, 41));
  // Half a pixel of anti-aliased fringe on each side, placed by ImGui with the processor's
  // approximate reciprocal square root (a few thousandths more on some processors).
  EXPECT_NEAR(chip.GetWidth(), 150, 1.02);
}

}  // namespace
}  // namespace launcher
