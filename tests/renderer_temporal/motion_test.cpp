// Object motion: a draw of this frame found again among the last frame's by its key and its
// per-object constants, the registers the main view shares, and the stable-constants test.

#include "dudovu_z_orovorad/src/motion.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/renderer_temporal/temporal_support.h"

namespace dudovu_z_orovorad {
namespace {

using temporal_test::LogCapture;
using temporal_test::Matching;

// Builds small draws, feeds them to ObjectMotion frame by frame, and checks which draw of the last
// closed frame it hands back for a new one. A Draw keeps register numbers and their values in
// parallel, Find submits it and gathers the two returned pointers, and Frame submits a list and
// then calls EndFrame. Submitting a draw both looks it up and records it, so a test first runs the
// frames that form the history and then calls Find for the draw in question. EndFrame makes the
// recorded draws searchable and settles which registers count as shared.
struct Draw {
  uint64_t key = 0;
  std::vector<uint8_t> registers;
  std::vector<float> values;

  // c0-c3 the camera (the same in every draw), then `extra` per-object registers from c8, each
  // (x, 0, 0, 1) with x = `place` + its index.
  static Draw At(uint64_t key, float place, uint32_t extra = 1) {
    Draw d;
    d.key = key;
    for (uint8_t r = 0; r < 4; ++r) d.Add(r, 1.0f + r, 0, 0, 1);
    for (uint32_t i = 0; i < extra; ++i) d.Add(uint8_t(8 + i), place + float(i), 0, 0, 1);
    return d;
  }
  // Adds four values per register, so the register at position p starts at values[4 * p] whatever
  // its number is. Position and register number differ: c8 follows c0 to c3 and therefore sits at
  // position 4.
  void Add(uint8_t reg, float x, float y, float z, float w) {
    registers.push_back(reg);
    values.insert(values.end(), {x, y, z, w});
  }
  uint32_t count() const { return static_cast<uint32_t>(registers.size()); }
};

// Both pointers are null when nothing was found. A draw found unchanged sets previous alone, and a
// draw found with changed constants sets both to the same address.
struct Lookup {
  const float* previous = nullptr;
  const float* moved = nullptr;
};

// The tests read previous after the draws of the earlier frame are destroyed, so it has to point
// at values that ObjectMotion itself holds.
Lookup Find(ObjectMotion& motion, const Draw& d) {
  Lookup l;
  l.moved = motion.FindPreviousConstants(d.key, d.values.data(), d.registers.data(), d.count(),
                                         &l.previous);
  return l;
}

// Runs one frame of draws and closes it.
void Frame(ObjectMotion& motion, const std::vector<Draw>& draws) {
  for (const Draw& d : draws) Find(motion, d);
  motion.EndFrame();
}

TEST(ObjectMotion, TheFirstFrameFindsNothingAndLogsTheSharedRegisters) {
  LogCapture log;
  ObjectMotion motion;
  // The keys differ and c8 holds 10, 20 and 30, so the camera registers are the ones with one
  // value across the draws.
  for (const Draw& d : {Draw::At(1, 10), Draw::At(2, 20), Draw::At(3, 30)}) {
    const Lookup l = Find(motion, d);
    EXPECT_EQ(l.previous, nullptr);
    EXPECT_EQ(l.moved, nullptr);
  }
  EXPECT_EQ(motion.matched, 0u);
  motion.EndFrame();
  // Lines about the shared registers are limited per process, so this expects the limit not to be
  // used up by earlier tests.
  const auto lines =
      Matching(log, "[dudovu_z_orovorad] object motion: the registers the main view shares:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "info|[dudovu_z_orovorad] object motion: the registers the main view "
            "shares: c0 c1 c2 c3");
  EXPECT_TRUE(motion.shared_mask()[0] && motion.shared_mask()[3]);
  EXPECT_FALSE(motion.shared_mask()[8]);
}

TEST(ObjectMotion, AnUnchangedDrawIsFoundExactAndDidNotMove) {
  ObjectMotion motion;
  Frame(motion, {Draw::At(1, 10), Draw::At(2, 20)});
  const Draw again = Draw::At(1, 10);
  const Lookup l = Find(motion, again);
  ASSERT_NE(l.previous, nullptr);
  EXPECT_EQ(l.moved, nullptr);
  EXPECT_EQ(l.previous[4 * 4], 10.0f);  // its c8
  EXPECT_EQ(motion.matched, 1u);
  EXPECT_EQ(motion.moved, 0u);
}

TEST(ObjectMotion, AKeyDrawnOnceWithChangedConstantsMovedAtOnce) {
  ObjectMotion motion;
  Frame(motion, {Draw::At(1, 10), Draw::At(2, 20)});
  // Key 1 has a single candidate, so c8 going from 10 to 11 needs no choice by distance.
  const Lookup l = Find(motion, Draw::At(1, 11));
  ASSERT_NE(l.moved, nullptr);
  EXPECT_EQ(l.moved, l.previous);
  EXPECT_EQ(l.previous[4 * 4], 10.0f);
  EXPECT_EQ(motion.moved, 1u);
}

TEST(ObjectMotion, ThreeDrawsOfAKeyEachFindTheirOwnByTheSmallestDistance) {
  ObjectMotion motion;
  Frame(motion, {Draw::At(7, 0), Draw::At(7, 100), Draw::At(7, 200)});
  // Each moved a little, drawn in another order.
  for (float place : {201.0f, 1.0f, 99.0f}) {
    const Lookup l = Find(motion, Draw::At(7, place));
    ASSERT_NE(l.moved, nullptr) << place;
    // 201 is 1 away from 200 and 101 away from 100, so it belongs to the third draw; in the same
    // way 1 belongs to 0 and 99 to 100. Matching by draw order would pair 201 with 0.
    const float expected = place < 50 ? 0.0f : place < 150 ? 100.0f : 200.0f;
    EXPECT_EQ(l.previous[4 * 4], expected) << place;
  }
  EXPECT_EQ(motion.moved, 3u);
}

TEST(ObjectMotion, OnEqualDistancesTheEarliestDrawnWins) {
  ObjectMotion motion;
  Frame(motion, {Draw::At(7, 0), Draw::At(7, 100), Draw::At(7, 200)});
  const Lookup l = Find(motion, Draw::At(7, 50));  // 50 from the first two
  ASSERT_NE(l.moved, nullptr);
  EXPECT_EQ(l.previous[4 * 4], 0.0f);
}

TEST(ObjectMotion, ANonFiniteDifferenceCountsAsTheLargestDistance) {
  ObjectMotion motion;
  Draw distant = Draw::At(7, 0);
  // The infinite draw is recorded first, so it would win a tie. The other candidate must rank
  // strictly nearer although it is about 1e20 away; a float sum of squares would overflow at 1e40
  // and lose that difference.
  distant.values[4 * 4] = std::numeric_limits<float>::infinity();
  Frame(motion, {distant, Draw::At(7, 1e20f)});
  const Lookup l = Find(motion, Draw::At(7, 5));
  ASSERT_NE(l.moved, nullptr);
  EXPECT_EQ(l.previous[4 * 4], 1e20f);
}

TEST(ObjectMotion, ADifferentRegisterCountFindsNothing) {
  ObjectMotion motion;
  Frame(motion, {Draw::At(1, 10), Draw::At(1, 20), Draw::At(2, 30)});
  // Two extra registers make six in all, while both recorded draws of key 1 have five. The key
  // still counts as matched, but no constants can be compared.
  const Lookup l = Find(motion, Draw::At(1, 10, 2));
  EXPECT_EQ(l.previous, nullptr);
  EXPECT_EQ(l.moved, nullptr);
  EXPECT_EQ(motion.matched, 1u);  // the key was there
}

TEST(ObjectMotion, ADrawOfSharedRegistersOnlyTakesTheFirstOfItsKeyAndCount) {
  ObjectMotion motion;
  // Frame 1 makes c0-c3 shared; frame 2 draws key 5 twice with the camera only.
  Frame(motion, {Draw::At(1, 10), Draw::At(2, 20)});
  Draw camera_only = Draw::At(5, 0, 0);
  Draw other_count = camera_only;
  other_count.Add(8, 3, 0, 0, 1);
  other_count.key = 5;
  // The draw with five registers comes first under key 5, so a lookup by key alone would meet the
  // wrong layout before the two draws with four.
  Frame(motion, {other_count, camera_only, camera_only});
  ASSERT_TRUE(motion.shared_mask()[0]);
  const Lookup l = Find(motion, camera_only);
  ASSERT_NE(l.previous, nullptr);
  EXPECT_EQ(l.moved, nullptr);
  // Every register of this draw is shared, so no per-object range is left, and the draw cannot
  // count as moved.
  EXPECT_TRUE(motion.ranges().empty());
  EXPECT_EQ(motion.moved, 0u);
}

// The cases agree with two conditions: at least two draws use the register, and they are at least
// half of the frame. One of two is half but a single user, and two of five is 40 percent.
struct SharedCase {
  const char* name;
  uint32_t draws;  // draws in the frame
  uint32_t users;  // of which use register c40 with one value
  bool shared;
};

class SharedRegisters : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedRegisters, FollowTheUseCountsOfTheFrame) {
  const SharedCase& c = GetParam();
  ObjectMotion motion;
  std::vector<Draw> draws;
  for (uint32_t i = 0; i < c.draws; ++i) {
    // Different keys and c8 values keep the other registers out of the question, so the result for
    // c40 depends on the number of users.
    Draw d = Draw::At(i, float(i) * 10);
    if (i < c.users) d.Add(40, 0.5f, 0.5f, 0.5f, 1);
    draws.push_back(d);
  }
  Frame(motion, draws);
  EXPECT_EQ(motion.shared_mask()[40], c.shared);
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedRegisters,
                         ::testing::Values(SharedCase{"TwoOfFour", 4, 2, true},
                                           SharedCase{"TwoOfFive", 5, 2, false},
                                           SharedCase{"OneOfOne", 1, 1, false},
                                           SharedCase{"OneOfTwo", 2, 1, false},
                                           SharedCase{"ThreeOfThree", 3, 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ObjectMotion, ARegisterWithTwoValuesIsNeverShared) {
  ObjectMotion motion;
  Draw a = Draw::At(1, 10), b = Draw::At(2, 20);
  // Both draws use c40, which would be enough users, but the values 1 and 2 differ.
  a.Add(40, 1, 0, 0, 0);
  b.Add(40, 2, 0, 0, 0);
  Frame(motion, {a, b});
  EXPECT_FALSE(motion.shared_mask()[40]);
  EXPECT_TRUE(motion.shared_mask()[0]);
}

TEST(ObjectMotion, OnlyEightMaskChangesAreLoggedInAProcessButAllTakeEffect) {
  LogCapture log;
  ObjectMotion motion;
  // The count belongs to the process and not to this object, so lines logged by earlier tests must
  // be taken off the limit.
  const uint32_t before = ObjectMotion::SharedLinesLogged();
  // Each frame shares another register (c20 + frame), so the mask changes every frame.
  for (uint8_t frame = 0; frame < 10; ++frame) {
    Draw a = Draw::At(1, 10), b = Draw::At(2, 20);
    // Both draws give the new register one value, which makes it shared. The register of the frame
    // before is no longer used and drops out, so each frame changes the mask even after logging
    // has stopped.
    a.Add(uint8_t(20 + frame), 1, 1, 1, 1);
    b.Add(uint8_t(20 + frame), 1, 1, 1, 1);
    Frame(motion, {a, b});
    EXPECT_TRUE(motion.shared_mask()[20 + frame]) << int(frame);
  }
  // With a limit of eight and three lines logged before, five remain and min(10, 5) expects five.
  // Testing before against the limit first keeps the unsigned subtraction from wrapping.
  const size_t expected = before >= ObjectMotion::kMaxSharedLines
                              ? 0
                              : std::min<size_t>(10, ObjectMotion::kMaxSharedLines - before);
  EXPECT_EQ(Matching(log, "the registers the main view shares").size(), expected);
  EXPECT_EQ(ObjectMotion::SharedLinesLogged(), ObjectMotion::kMaxSharedLines);
}

TEST(ObjectMotion, StableConstantsMatchComparesOutsideTheWindow) {
  ObjectMotion motion;
  // c0-c3 shared after the first frame; the per-object registers c8, c9, c10 are positions
  // 4 to 6 of the draw.
  Frame(motion, {Draw::At(1, 10, 3), Draw::At(2, 20, 3)});
  Frame(motion, {Draw::At(1, 10, 3), Draw::At(2, 20, 3)});
  Draw now = Draw::At(1, 10, 3);
  // Position 5 is c9 and + 1 its y, which goes from 0 to 42; c8 and c10 stay equal.
  now.values[4 * 5 + 1] = 42;  // c9 changed
  const Lookup l = Find(motion, now);
  ASSERT_NE(l.moved, nullptr);
  ASSERT_EQ(motion.ranges().size(), 1u);
  EXPECT_EQ(motion.ranges()[0].first, 4u);
  // The end is exclusive: positions 4, 5 and 6 form one range.
  EXPECT_EQ(motion.ranges()[0].end, 7u);
  // The ranges come from the last Find, so this check belongs after the lookup of the same draw.
  // The window is half-open and counted in positions: 0 to 0 excludes nothing, 5 to 6 leaves out
  // just c9, and 6 to 7 leaves out c10 but still compares the changed c9.
  EXPECT_FALSE(motion.StableConstantsMatch(now.values.data(), l.previous, 0, 0));
  EXPECT_TRUE(motion.StableConstantsMatch(now.values.data(), l.previous, 5, 6));
  EXPECT_TRUE(motion.StableConstantsMatch(now.values.data(), l.previous, 0, 10));
  EXPECT_FALSE(motion.StableConstantsMatch(now.values.data(), l.previous, 6, 7));
}

TEST(ObjectMotion, WithoutPerObjectRangesTheConstantsAlwaysMatch) {
  ObjectMotion motion;
  Frame(motion, {Draw::At(1, 10), Draw::At(2, 20)});
  const Draw camera_only = Draw::At(5, 0, 0);
  // Two camera draws are needed here, since a register with a single user would not stay shared.
  Frame(motion, {camera_only, camera_only});
  Draw changed = camera_only;
  Find(motion, changed);
  ASSERT_TRUE(motion.ranges().empty());
  // c0 changes from 1 to 99 after the lookup. Shared registers lie outside the ranges, so the
  // comparison does not look at it.
  changed.values[0] = 99;
  EXPECT_TRUE(motion.StableConstantsMatch(changed.values.data(), camera_only.values.data(), 0, 0));
}

TEST(ObjectMotion, TheRecordsAlternateSoOnlyTheLastFrameIsSeen) {
  ObjectMotion motion;
  Frame(motion, {Draw::At(1, 10), Draw::At(2, 20)});
  // Key 1 is left out of the second frame, so finding it afterwards would mean that the first
  // frame's record was still being searched.
  Frame(motion, {Draw::At(2, 20), Draw::At(3, 30)});
  EXPECT_EQ(Find(motion, Draw::At(1, 10)).previous, nullptr);  // two frames ago
  EXPECT_NE(Find(motion, Draw::At(3, 30)).previous, nullptr);
}

}  // namespace
}  // namespace dudovu_z_orovorad
