#include "launcher/controls/calibration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// Drives one calibration through frames every 50 ms of a stepped clock.
struct Calibrating {
  CalibrationTarget target;
  int stage = 1;
  CalibrationRun run;
  std::int64_t now = 5'000 * kMs;
  std::vector<std::string> records, logs;

  Calibrating(CalibrationTarget t, const CalibrationValues& rest) : target(t) {
    run.Start(rest, now);
  }
  // Holds `values` for `ms`, one frame each 50 ms.
  void Hold(const CalibrationValues& values, int ms, bool open = true) {
    for (int t = 0; t < ms; t += 50) {
      now += 50 * kMs;
      const CalibrationFrame frame = StepCalibration(stage, run, target, open, values, "XB-1", now);
      if (!frame.record.empty()) records.push_back(frame.record);
      if (!frame.log_line.empty()) logs.push_back(frame.log_line);
    }
  }
};

CalibrationValues RightX(int v) { return {0, 0, v, 0, 0, 0, 0, 0, 9800}; }

TEST(Calibration, WhammyPushedHeldAndReleased) {
  Calibrating c(CalibrationTarget::kWhammy, RightX(-32768));
  c.Hold(RightX(32767), 750);
  EXPECT_EQ(c.stage, 1);  // not held long enough yet
  c.Hold(RightX(32767), 100);
  EXPECT_EQ(c.stage, 2);
  EXPECT_EQ(c.run.channel, 2);
  c.Hold(RightX(-32768), 600);  // the release is seen a frame late: 550 ms of rest so far
  EXPECT_EQ(c.stage, 2);
  c.Hold(RightX(-32768), 50);
  EXPECT_EQ(c.stage, 3);
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(c.records[0], "rx:-32768:32767");  // the released value first, then the held one
  EXPECT_EQ(c.logs.back(), "the whammy bar's assignment for XB-1: rx:-32768:32767");
  // The result shows for 2.5 s, then the row goes idle.
  c.Hold(RightX(-32768), 2400);
  EXPECT_EQ(c.stage, 3);
  c.Hold(RightX(-32768), 150);
  EXPECT_EQ(c.stage, 0);
}

TEST(Calibration, TooLittleMovementEndsAfterTenSeconds) {
  Calibrating c(CalibrationTarget::kWhammy, RightX(0));
  c.Hold(RightX(26000), 9950);  // 0.397 of the range: short of 0.4
  EXPECT_EQ(c.stage, 1);
  c.Hold(RightX(26000), 50);
  EXPECT_EQ(c.stage, 4);
  ASSERT_EQ(c.logs.size(), 1u);
  EXPECT_EQ(c.logs[0],
            "the whammy bar's assignment for XB-1 found no movement: 0>0 0>0 0>26000 0>0 0>0 0>0 "
            "0>0 0>0 9800>9800");
}

TEST(Calibration, TiltChannels) {
  // The accelerometer alone picks its axis; sticks that qualify win over it.
  Calibrating accel(CalibrationTarget::kTilt, {0, 0, 0, 0, 0, 0, 0, 9800, 0});
  accel.Hold({0, 0, 0, 0, 0, 0, 0, 2000, 9000}, 900);
  EXPECT_EQ(accel.stage, 2);
  EXPECT_EQ(accel.run.channel, 8);  // az moved further than ay
  Calibrating ay(CalibrationTarget::kTilt, {0, 0, 0, 0, 0, 0, 0, 9800, 0});
  ay.Hold({0, 0, 0, 0, 0, 0, 0, 2000, 0}, 900);
  EXPECT_EQ(ay.run.channel, 7);
  Calibrating stick(CalibrationTarget::kTilt, {0, 0, 0, 0, 0, 0, 0, 9800, 0});
  stick.Hold({0, 0, 0, -12000, 0, 0, 0, 0, 0}, 900);
  EXPECT_EQ(stick.run.channel, 3);

  Calibrating gone(CalibrationTarget::kTilt, RightX(0));
  gone.Hold(RightX(0), 50, /*open=*/false);
  EXPECT_EQ(gone.stage, 4);
  EXPECT_EQ(gone.logs.at(0), "the tilt's assignment: the controller is not open");
}

TEST(Calibration, RowLevels) {
  WhammyRest rest;
  const auto level = [&](CalibrationTarget target, std::optional<Calibration> calibration, bool ps3,
                         int type, const CalibrationValues& values) {
    return CalibrationRowLevel(target, calibration, ps3, type, values, rest, 0);
  };
  // A calibrated tilt is full at 80 % of its travel.
  const Calibration tilt{8, 0, 10000};
  EXPECT_FLOAT_EQ(level(CalibrationTarget::kTilt, tilt, false, 1, {0, 0, 0, 0, 0, 0, 0, 0, 4000}),
                  0.5f);
  EXPECT_FLOAT_EQ(level(CalibrationTarget::kTilt, tilt, false, 1, {0, 0, 0, 0, 0, 0, 0, 0, 8000}),
                  1.0f);
  // An uncalibrated PS3 guitar reads the right stick X from 128 to 32,767.
  EXPECT_FLOAT_EQ(level(CalibrationTarget::kWhammy, std::nullopt, true, 6, RightX(128)), 0.0f);
  EXPECT_NEAR(level(CalibrationTarget::kWhammy, std::nullopt, true, 6, RightX(16448)), 0.5f, 1e-4);
  // Uncalibrated tilt: the right stick Y pushed up.
  EXPECT_FLOAT_EQ(
      level(CalibrationTarget::kTilt, std::nullopt, false, 1, {0, 0, 0, -32767, 0, 0, 0, 0, 0}),
      1.0f);
  // An uncalibrated gamepad's whammy: centred dead zone below 3,278.
  EXPECT_FLOAT_EQ(level(CalibrationTarget::kWhammy, std::nullopt, false, 1, RightX(3000)), 0.0f);
  EXPECT_FLOAT_EQ(level(CalibrationTarget::kWhammy, std::nullopt, false, 1, RightX(-32767)), 1.0f);
}

// A guitar's bar rests at one end: the whole travel counts once it has moved.
TEST(Calibration, WhammyRestLearning) {
  WhammyRest rest;
  EXPECT_FLOAT_EQ(
      CalibrationRowLevel(CalibrationTarget::kWhammy, std::nullopt, false, 1, RightX(0), rest, 0),
      0.0f);
  for (std::int64_t t = 0; t <= 1'100; t += 100) {
    CalibrationRowLevel(CalibrationTarget::kWhammy, std::nullopt, false, 1, RightX(-32000), rest,
                        (1'000 + t) * kMs);
  }
  EXPECT_EQ(rest.state, 2);
  EXPECT_NEAR(CalibrationRowLevel(CalibrationTarget::kWhammy, std::nullopt, false, 1, RightX(0),
                                  rest, 3'000 * kMs),
              32768.0 / 65535.0, 1e-6);
}

}  // namespace
}  // namespace launcher
