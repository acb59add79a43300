// The title's patch of its 2D layer's motion.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "src/title_hooks.h"

namespace {

using Item = dudovu_z_orovorad::OverlayMotionItem;
constexpr uint64_t kQuad = 0x3F3BF50F2D798C23ull;
constexpr uint64_t kFollower = 0x4D61655977A48B60ull;

// A quad whose corners span [left, right] at mean height y (this frame) and prev_y (before).
struct Quad {
  std::vector<float> current;
  std::vector<float> previous;
  // Four corners as x, y pairs. Both frames share the same left and right, so a quad moves only in
  // height.
  Quad(float y, float prev_y, float left, float right)
      : current{left, y, right, y, right, y, left, y}, previous{left,  prev_y, right, prev_y,
                                                                right, prev_y, left,  prev_y} {}
  // The item points into this object's vectors, so the quad must outlive the call that uses it.
  Item item(uint8_t matched = 1) { return {kQuad, 4, current.data(), previous.data(), matched}; }
};

struct Points {
  std::vector<float> current;
  std::vector<float> previous;
  // The previous positions start at -1, a mark that shows whether the patch wrote them.
  explicit Points(std::vector<float> xy) : current(xy), previous(xy.size(), -1.0f) {}
  Item item(uint64_t key = kFollower) {
    return {key, static_cast<uint32_t>(current.size() / 2), current.data(), previous.data(), 0};
  }
};

TEST(OverlayMotion, WorkedExampleMovesThePointAlongTheHighway) {
  Quad a(300, 280, -100, 300);  // given out of order: the patch sorts
  Quad b(100, 90, 0, 200);
  Points p({100, 200});
  std::vector<Item> items = {a.item(), p.item(), b.item()};
  // By height, the point is half way from b (100) to a (300), so its earlier y is 90 + 0.5 * (280
  // - 90) = 185. Both quads are centred on x = 100, so x stays 100.
  LarkmoorPatchOverlayMotion(items.data(), items.size());
  EXPECT_FLOAT_EQ(p.previous[0], 100.0f);
  EXPECT_FLOAT_EQ(p.previous[1], 185.0f);
  // This frame's positions and the quads are never written.
  EXPECT_EQ(p.current, (std::vector<float>{100, 200}));
  EXPECT_EQ(a.previous[1], 280.0f);
}

TEST(OverlayMotion, FewerThanTwoRowsChangeNothing) {
  struct Case {
    const char* what;
    std::vector<Quad> quads;
    std::vector<uint8_t> matched;
  };
  // From the third case on, the first row is good and the second has one flaw: its height stays at
  // 300, its width is 11 - 10 = 1, it is unmatched, or its height is NaN.
  const std::vector<Case> cases = {
      {"no quad", {}, {}},
      {"one quad", {Quad(100, 90, 0, 200)}, {1}},
      {"second not rising", {Quad(100, 90, 0, 200), Quad(300, 300, 0, 200)}, {1, 1}},
      {"second too narrow", {Quad(100, 90, 0, 200), Quad(300, 280, 10, 11)}, {1, 1}},
      {"second unmatched", {Quad(100, 90, 0, 200), Quad(300, 280, 0, 200)}, {1, 0}},
      {"second NaN", {Quad(100, 90, 0, 200), Quad(std::nanf(""), 280, 0, 200)}, {1, 1}},
  };
  // Copies the case, because item() hands out writable pointers and cannot be called on a const
  // quad.
  for (auto c : cases) {
    Points p({100, 200, 5, 6});
    std::vector<Item> items = {p.item()};
    for (size_t i = 0; i < c.quads.size(); ++i) items.push_back(c.quads[i].item(c.matched[i]));
    LarkmoorPatchOverlayMotion(items.data(), items.size());
    EXPECT_EQ(p.previous, (std::vector<float>(4, -1.0f))) << c.what;
  }
}

TEST(OverlayMotion, NarrowWidthPlacesThePointInTheMiddle) {
  // The highway narrows upwards; extrapolated to y 400 its width is below 1.
  Quad a(100, 90, 0, 200);
  Quad b(300, 280, 0, 2);
  // Here the factor is (400 - 100) / 200 = 1.5, so the width is 200 - 1.5 * 198 = -97. Being below
  // 1, it cannot give a position across, and 0.5 is used.
  Points p({50, 400});
  std::vector<Item> items = {a.item(), b.item(), p.item()};
  LarkmoorPatchOverlayMotion(items.data(), items.size());
  // y' = (280 - 90) * 1.5 + 90; at y' the width is (2 - 200) * 1.375 + 200 = -72.25.
  EXPECT_FLOAT_EQ(p.previous[1], 375.0f);
  EXPECT_FLOAT_EQ(p.previous[0], 0.5f * -72.25f);
}

TEST(OverlayMotion, OtherKeysAreLeftAlone) {
  Quad a(100, 90, 0, 200);
  Quad b(300, 280, -100, 300);
  Points other({100, 200});
  // Same quads and point as in the worked example, so only the key keeps the point from moving.
  std::vector<Item> items = {a.item(), b.item(), other.item(0x1234)};
  LarkmoorPatchOverlayMotion(items.data(), items.size());
  EXPECT_EQ(other.previous, (std::vector<float>(2, -1.0f)));
}

}  // namespace
