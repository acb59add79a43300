// The 2D layer's draws matched across frames (no GPU: the pass is skipped without a device, but
// the frames still turn over).

#include "dudovu_z_orovorad/src/overlay_motion.h"

#include <vector>

#include <gtest/gtest.h>

namespace dudovu_z_orovorad {
namespace {

// A square of `size` at (x, y), as a quad list (4 vertices) or two triangles (6).
std::vector<float> Square(float x, float y, float size, bool quad) {
  const float x1 = x + size, y1 = y + size;
  if (quad) return {x, y, x1, y, x1, y1, x, y1};
  return {x, y, x1, y, x1, y1, x, y, x1, y1, x, y1};
}

void Note(OverlayMotion& m, uint64_t key, const std::vector<float>& p, bool quad,
          uint64_t data = 0) {
  m.NoteDraw(key, data, quad ? OverlayMotion::kQuadList : OverlayMotion::kTriangleList, p.data(),
             static_cast<uint32_t>(p.size() / 2));
}

// Ends the collected frame without a device (nothing is drawn).
void NextFrame(OverlayMotion& m) { m.Draw(nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr); }

TEST(OverlayMotion, CountsThatDoNotFitTheirTypeAreIgnored) {
  OverlayMotion m;
  const std::vector<float> six(12, 1.0f), four(8, 1.0f);
  m.NoteDraw(1, 0, OverlayMotion::kQuadList, six.data(), 6);
  m.NoteDraw(2, 0, OverlayMotion::kTriangleList, four.data(), 4);
  m.NoteDraw(3, 0, 5, six.data(), 6);  // a triangle strip
  m.NoteDraw(4, 0, OverlayMotion::kTriangleList, six.data(), 0);
  EXPECT_TRUE(m.collected().records.empty());
  EXPECT_EQ(m.draws_noted, 0u);
}

TEST(OverlayMotion, MatchesTheSameDrawWithinSixtyFourUnits) {
  struct Case {
    const char* name;
    float moved;  // along x
    bool matched;
  };
  const Case cases[] = {{"Still", 0, true}, {"Moved63", 63.9f, true}, {"Moved64", 64, false}};
  for (const Case& c : cases) {
    OverlayMotion m;
    Note(m, 7, Square(100, 100, 20, true), true);
    NextFrame(m);
    Note(m, 7, Square(100 + c.moved, 100, 20, true), true);
    const auto& now = m.collected();
    ASSERT_EQ(now.records.size(), 1u) << c.name;
    EXPECT_EQ(now.records[0].matched, c.matched ? 1 : 0) << c.name;
    // Unmatched draws keep their own positions as the previous ones (no motion).
    EXPECT_EQ(now.previous[0], c.matched ? 100.0f : 100.0f + c.moved) << c.name;
  }
}

TEST(OverlayMotion, OnlyTheSameTypeAndCountMatch) {
  OverlayMotion m;
  Note(m, 7, Square(100, 100, 20, true), true);
  NextFrame(m);
  Note(m, 7, Square(100, 100, 20, false), false);  // the same place drawn as triangles
  EXPECT_EQ(m.collected().records[0].matched, 0);
}

TEST(OverlayMotion, OnEqualDistancesTheEarlierDrawWins) {
  OverlayMotion m;
  Note(m, 7, Square(90, 100, 20, true), true);   // 10 to the left
  Note(m, 7, Square(110, 100, 20, true), true);  // 10 to the right
  NextFrame(m);
  Note(m, 7, Square(100, 100, 20, true), true);
  EXPECT_EQ(m.collected().previous[0], 90.0f);
  EXPECT_EQ(m.draws_matched, 1u);
}

TEST(OverlayMotion, AKeySeenTwiceIsListedTwiceAndEitherCanMatch) {
  OverlayMotion m;
  Note(m, 7, Square(0, 0, 20, true), true);
  Note(m, 7, Square(500, 0, 20, true), true);
  EXPECT_EQ(m.collected().by_key.at(7).size(), 2u);
  NextFrame(m);
  Note(m, 7, Square(505, 0, 20, true), true);
  Note(m, 7, Square(3, 0, 20, true), true);
  const auto& now = m.collected();
  EXPECT_EQ(now.previous[0], 500.0f);
  EXPECT_EQ(now.previous[8], 0.0f);
}

TEST(OverlayMotion, AFrameWithoutAnUpscalePointForgetsTheMatches) {
  OverlayMotion m;
  Note(m, 7, Square(100, 100, 20, true), true);
  m.Reset();
  NextFrame(m);
  Note(m, 7, Square(100, 100, 20, true), true);
  EXPECT_EQ(m.collected().records[0].matched, 0);
  uint32_t draws = 0, matched = 9;
  m.TakeCounts(&draws, &matched);
  EXPECT_EQ(draws, 2u);
  EXPECT_EQ(matched, 0u);
}

// The title's callback sees every draw with the vertex program's hash, and may move the
// previous positions.
std::vector<OverlayMotionItem> g_seen;
void MoveEveryPreviousPoint(OverlayMotionItem* items, uint64_t count) {
  g_seen.assign(items, items + count);
  for (uint64_t i = 0; i < count; ++i) items[i].previous[0] = -1;
}

TEST(OverlayMotion, TheTitlesCallbackSeesEachDrawWithItsData) {
  OverlayMotion m;
  Note(m, 7, Square(100, 100, 20, true), true, 0xABCDEF);
  g_seen.clear();
  m.Draw(nullptr, nullptr, nullptr, nullptr, 0, 0, &MoveEveryPreviousPoint);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].key, 0xABCDEFu);
  EXPECT_EQ(g_seen[0].vertex_count, 4u);
  EXPECT_EQ(g_seen[0].current[0], 100.0f);
  EXPECT_EQ(g_seen[0].matched, 0);
}

}  // namespace
}  // namespace dudovu_z_orovorad
