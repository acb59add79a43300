// The kit's pictures without a device: what parses, and the icon bodies.
#include <gtest/gtest.h>

#include <string>

#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"

namespace ui = launcher::ui;

TEST(UiIcons, StagePictureIsEmbeddedAndParses) {
  const ui::ResourceData stage = ui::LoadResourceData(213);
  ASSERT_NE(stage.data, nullptr);
  // The resource is a block of bytes with a size, so the string is built from both and does not
  // count on a terminating zero.
  const std::string text(static_cast<const char*>(stage.data), stage.size);
  EXPECT_NE(text.find("viewBox=\"0 0 1280 760\""), std::string::npos);
  // Without a device there is no texture, but a parsed picture keeps its size in the record.
  const ui::TextureRecord record = ui::RasterizeSvg(text, 64, 38, 0.05f);
  EXPECT_EQ(record.width, 64);
  EXPECT_EQ(record.height, 38);
  EXPECT_FALSE(record.texture);
}

TEST(UiIcons, RasterizeRefusesEmptySizesAndBadText) {
  // A valid picture, so the refusals of 0 and -1 below come from the size alone. The last check
  // draws the same text at 10 x 10 to prove it. A refusal shows as a record of width 0.
  const std::string circle =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><circle cx='12' cy='12' "
      "r='9'/></svg>";
  EXPECT_EQ(ui::RasterizeSvg(circle, 0, 10, 1).width, 0);
  EXPECT_EQ(ui::RasterizeSvg(circle, 10, -1, 1).width, 0);
  EXPECT_EQ(ui::RasterizeSvg("this is no svg", 10, 10, 1).width, 0);
  EXPECT_EQ(ui::RasterizeSvg(circle, 10, 10, 1).width, 10);
}

// Icon ids run from 1 to 43, and the ids on either side give an empty body instead of reading
// outside the table.
TEST(UiIcons, FortyThreeBodies) {
  EXPECT_TRUE(ui::IconBody(0).empty());
  EXPECT_TRUE(ui::IconBody(44).empty());
  EXPECT_TRUE(ui::IconBody(-1).empty());
  for (int icon = 1; icon <= 43; ++icon) {
    const std::string_view body = ui::IconBody(icon);
    // A body is a bare run of SVG elements, so it must begin and end with a tag's bracket.
    EXPECT_EQ(body.front(), '<') << icon;
    EXPECT_EQ(body.back(), '>') << icon;
  }
  EXPECT_EQ(ui::IconBody(9), "<path d='M5 12l5 5 9-10'/>");
  EXPECT_EQ(ui::IconBody(43).substr(0, 14), "<rect x='9' y=");
}
