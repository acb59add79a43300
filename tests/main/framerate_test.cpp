// The frame-rate scaling hooks at the vertical-blank rates the options offer.

#include <bit>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "generated/default/larkmoor_pch.h"
#include "platform/runtime/cvar.h"
#include "src/framerate.h"
#include "src/title_hooks.h"
#include "tests/main/guest_fixture.h"

namespace {

using larkmoor_test::FakeTime;
using larkmoor_test::SetVerticalBlank;

// Writes all 64 bits, so a caller can choose what the upper half holds when a hook works on the
// low 32.
PPCRegister General(int64_t value) {
  PPCRegister r;
  r.s64 = value;
  return r;
}
PPCRegister Float(double value) {
  PPCRegister r;
  r.f64 = value;
  return r;
}

// Each test gets its own fixture, so the fake clock exists before SetUp resets the scaling state.
// TearDown puts back the option and 60 Hz with vsync, since both are process-wide settings that
// would leak into later tests.
class FrameRate : public ::testing::Test {
 protected:
  void SetUp() override { larkmoor::ResetFrameRateStateForTesting(); }
  void TearDown() override {
    rex::cvar::SetFlagByName("larkmoor_frame_rate_fix", "true");
    SetVerticalBlank(60, true);
  }
  FakeTime time_;
};

// With vsync on the rate is held to 24 through 240, so 300 gives 240 and 10 gives 24. With vsync
// off it is 1000, whatever the refresh rate.
TEST_F(FrameRate, RateFollowsVsyncAndTheRefreshRate) {
  struct Case {
    double hz;
    bool vsync;
    double rate;
  };
  for (const Case& c :
       {Case{60, true, 60}, Case{120, true, 120}, Case{144, true, 144}, Case{165, true, 165},
        Case{300, true, 240}, Case{10, true, 24}, Case{120, false, 1000}}) {
    SetVerticalBlank(c.hz, c.vsync);
    EXPECT_EQ(larkmoor::RefreshRate(), c.rate) << c.hz << " " << c.vsync;
  }
  // Cached for a second per thread.
  SetVerticalBlank(120, true);
  EXPECT_EQ(larkmoor::RefreshRate(), 120);
  // Set directly instead of through SetVerticalBlank, so the cached 120 stays in force. The clock
  // then stops 1 ns short of a second, and the next 2 ns carry it past.
  rex::cvar::SetFlagByName("video_mode_refresh_rate", "144");
  FakeTime::Advance(999'999'999);
  EXPECT_EQ(larkmoor::RefreshRate(), 120);
  FakeTime::Advance(2);
  EXPECT_EQ(larkmoor::RefreshRate(), 144);
}

TEST_F(FrameRate, ScalingTableAtEachRate) {
  // Counts scale by r / 60 and round to nearest: at 165 Hz, 5 becomes 13.75 and then 14, and -1
  // becomes -2.75 and then -3. At rate 1000, 5 becomes 83.
  struct Case {
    double hz;
    bool vsync;
    int64_t count5;      // a count of 5 after the count-scale hooks
    int64_t matches;     // the count the match hook turns into 5
    double step_factor;  // f = 60 / r
    int64_t minus1;      // a count of -1 after scaling
  };
  const std::vector<Case> cases = {
      {60, true, 5, 5, 1.0, 0xFFFFFFFF},  // untouched
      {120, true, 10, 10, 0.5, -2},
      {144, true, 12, 12, 60.0 / 144, -2},
      {165, true, 14, 14, 60.0 / 165, -3},
      {60, false, 83, 83, 0.06, -17},  // vsync off: the rate is 1000
  };
  for (const Case& c : cases) {
    SetVerticalBlank(c.hz, c.vsync);
    const bool active = !(c.hz == 60 && c.vsync);
    for (auto hook : {&LarkmoorFrameCountScaleHook, &LarkmoorFrameCountScaleHook2,
                      &LarkmoorFrameCountScaleHook3}) {
      PPCRegister n = General(5);
      hook(n);
      EXPECT_EQ(n.s64, c.count5) << c.hz;
    }
    // The upper half is zero, so a 64-bit reading would be 4294967295. Expecting -2 at 120 Hz
    // requires the hook to take the low word as signed and sign-extend its result.
    PPCRegister negative = General(static_cast<int64_t>(0xFFFFFFFFu));  // -1 in the low half
    LarkmoorFrameCountScaleHook(negative);
    EXPECT_EQ(negative.s64, c.minus1) << c.hz;

    // The match hook works backwards: at 120 Hz a count of 10 reads as 5, while a plain 5 reads as
    // 0 and so cannot match early.
    PPCRegister match = General(c.matches);
    LarkmoorFrameCountMatchHook(match);
    EXPECT_EQ(match.s64, 5) << c.hz;
    PPCRegister other = General(5);
    LarkmoorFrameCountMatchHook(other);
    EXPECT_EQ(other.s64, active ? 0 : 5) << c.hz;

    PPCRegister step = Float(0.3);
    LarkmoorStepScaleHook(step);
    EXPECT_DOUBLE_EQ(step.f64, active ? c.step_factor * 0.3 : 0.3) << c.hz;
    // This second hook rounds its product to single precision, so the expected value needs the
    // same cast for an exact comparison.
    PPCRegister step2 = Float(0.3f);
    LarkmoorStepScaleHook2(step2);
    EXPECT_EQ(step2.f64, active ? static_cast<float>(c.step_factor * static_cast<float>(0.3f))
                                : static_cast<float>(0.3f))
        << c.hz;

    // A per-frame multiplier needs a power, not a product: at 120 Hz 0.81 becomes 0.9, and two
    // frames of 0.9 again give 0.81.
    PPCRegister decay = Float(0.81);
    LarkmoorDecayScaleHook(decay);
    EXPECT_EQ(decay.f64, active ? static_cast<float>(std::pow(0.81, c.step_factor)) : 0.81) << c.hz;
  }
}

TEST_F(FrameRate, OneHundredTwentyHertzEdgeCases) {
  SetVerticalBlank(120, true);
  PPCRegister decay = Float(0.81);
  LarkmoorDecayScaleHook(decay);
  EXPECT_NEAR(decay.f64, 0.9, 1e-6);
  // Zero and negative factors pass through unchanged; a fractional power of a negative number
  // would be NaN.
  for (double kept : {0.0, -0.5}) {
    PPCRegister d = Float(kept);
    LarkmoorDecayScaleHook(d);
    EXPECT_EQ(d.f64, kept);
  }
  // One per 60 Hz frame becomes 0, 1, 0, 1 ... with the carry.
  std::vector<int64_t> counts;
  // Each call adds 0.5 and hands out the whole part, so the sequence depends on the carry starting
  // empty.
  for (int i = 0; i < 6; ++i) {
    PPCRegister n = General(1);
    LarkmoorStepCountCarryHook(n);
    counts.push_back(n.s64);
  }
  EXPECT_EQ(counts, (std::vector<int64_t>{0, 1, 0, 1, 0, 1}));

  struct Wrap {
    double in, out;
  };
  // The results equal x - 60 * round(x / 60) with halves rounded away from zero: 150 / 60 is 2.5,
  // rounds to 3 and gives -30. Rounding halves to even would give 30.
  for (const Wrap& w : {Wrap{90, -30}, Wrap{-90, 30}, Wrap{29, 29}, Wrap{150, -30}}) {
    PPCRegister x = Float(w.in);
    LarkmoorSixtyWrapHook(x);
    EXPECT_EQ(x.f64, w.out) << w.in;
  }
  PPCRegister five = General(5);
  LarkmoorFrameCountMatchHook(five);
  EXPECT_EQ(five.s64, 0);
}

TEST_F(FrameRate, ClampReadsItsLimitFromGuestMemory) {
  SetVerticalBlank(120, true);
  PPCRegister x = Float(3.0);
  LarkmoorStepClampHook(x);  // no guest memory: nothing
  EXPECT_EQ(x.f64, 3.0);
  larkmoor_test::GuestEnvironment env;
  struct Case {
    float limit;
    double in, out;
  };
  // The limit is used unscaled even at 120 Hz, and a zero or negative one disables the clamp.
  for (const Case& c :
       {Case{2.5f, 3.0, 2.5}, Case{2.5f, 2.0, 2.0}, Case{0.0f, 3.0, 3.0}, Case{-1.0f, 3.0, 3.0}}) {
    ppc_store<uint32_t>(env.base(), 0x82A886AC, std::bit_cast<uint32_t>(c.limit));
    PPCRegister v = Float(c.in);
    LarkmoorStepClampHook(v);
    EXPECT_EQ(v.f64, c.out) << c.limit << " " << c.in;
  }
}

TEST_F(FrameRate, GateClosedLeavesEveryRegister) {
  SetVerticalBlank(120, true);
  ASSERT_TRUE(rex::cvar::SetFlagByName("larkmoor_frame_rate_fix", "false"));
  // At 120 Hz with the option on, the first five hooks would change these values, for example 5 to
  // 10 and 90 to -30.
  PPCRegister n = General(5), s = Float(0.5), w = Float(90), d = Float(0.81), c = General(1);
  LarkmoorFrameCountScaleHook(n);
  LarkmoorStepScaleHook(s);
  LarkmoorSixtyWrapHook(w);
  LarkmoorDecayScaleHook(d);
  LarkmoorStepCountCarryHook(c);
  EXPECT_EQ(n.s64, 5);
  EXPECT_EQ(s.f64, 0.5);
  EXPECT_EQ(w.f64, 90);
  EXPECT_EQ(d.f64, 0.81);
  EXPECT_EQ(c.s64, 1);
  PPCRegister key = General(7), current = Float(1), previous = Float(-1);
  LarkmoorFrameAgoValueHook(key, current, previous);
  EXPECT_EQ(previous.f64, -1);
}

TEST_F(FrameRate, FrameAgoValueAnswersAboutOneSixtiethAgo) {
  SetVerticalBlank(120, true);
  PPCRegister key = General(0x82001234), previous = Float(-1);
  // A new key leaves the register and records the value.
  PPCRegister current = Float(10);
  LarkmoorFrameAgoValueHook(key, current, previous);
  EXPECT_EQ(previous.f64, -1);

  // Calls every 8.33 ms return the value recorded two calls earlier (16.7 ms old).
  const int64_t period = 1'000'000'000 / 120;
  std::vector<double> answers;
  // The first pass finds a sample just 8.33 ms old and leaves -1; the second, passing 12, gets
  // back the 10 recorded before the loop. Two truncated periods make 16,666,666 ns, a fraction
  // under a sixtieth, which must still count as old enough.
  for (int i = 1; i <= 6; ++i) {
    FakeTime::Advance(period);
    current = Float(10 + i);
    // Reset on each pass, because the hook leaves the register alone when it has no answer and an
    // earlier result would look like a new one.
    previous = Float(-1);
    LarkmoorFrameAgoValueHook(key, current, previous);
    answers.push_back(previous.f64);
  }
  EXPECT_EQ(answers, (std::vector<double>{-1, 10, 11, 12, 13, 14}));

  // The second kind keeps a ring of its own under the same key.
  PPCRegister other = Float(-1);
  LarkmoorFrameAgoValueHook2(key, current, other);
  EXPECT_EQ(other.f64, -1);

  // After a long pause every sample is too old.
  FakeTime::Advance(1'000'000'000);
  previous = Float(-1);
  LarkmoorFrameAgoValueHook(key, current, previous);
  EXPECT_EQ(previous.f64, -1);
}

}  // namespace
