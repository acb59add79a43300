// The whammy-bar and tilt calibration: watching nine input channels of one controller until one
// is pushed all the way, held and let go, and the level each calibration row shows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/controls/mapping.h"

namespace launcher {

// Sticks and triggers (SDL axes 0 to 5), then the accelerometer times 1000.
using CalibrationValues = std::array<int, 9>;

enum class CalibrationTarget { kWhammy = 0, kTilt = 1 };

// The working members of a calibration (`calibration_*` of the App besides the stage).
struct CalibrationRun {
  int channel = -1;
  int held = 0;
  std::int64_t since = 0;
  CalibrationValues baseline{};
  CalibrationValues last{};
  std::array<std::int64_t, 9> last_change{};

  // A new calibration from this frame's values.
  void Start(const CalibrationValues& values, std::int64_t now);
};

// What one frame of a calibration row did.
struct CalibrationFrame {
  std::string record;    // CHANNEL:REST:FULL to store for the controller, when not empty
  std::string log_line;  // a line for the launcher's log, when not empty
};

// Steps an active row's calibration by one frame (`stage` is the App's `calibration_stage`):
// results shown for 2.5 s, the controller gone, a channel chosen at its full position, the
// release stored, or no movement in 10 s. `key` names the controller in log lines.
CalibrationFrame StepCalibration(int& stage, CalibrationRun& run, CalibrationTarget target,
                                 bool gamepad_open, const CalibrationValues& values,
                                 std::string_view key, std::int64_t now);

// How an uncalibrated whammy bar on the right stick X learns its rest position.
struct WhammyRest {
  bool moved = false;
  int state = 0;  // 0 learning, 1 centred, 2 at one end
  int value = 0;
  std::optional<std::int64_t> since;
};

// The level, 0 to 1, of a calibration row. `calibration` is the one in force for the
// controller (none when uncalibrated); a PS3 guitar's whammy reads channel 2 from 128 to 32,767
// when uncalibrated. `joystick_type` is SDL's (6 guitar).
float CalibrationRowLevel(CalibrationTarget target, const std::optional<Calibration>& calibration,
                          bool ps3_guitar, int joystick_type, const CalibrationValues& values,
                          WhammyRest& rest, std::int64_t now);

}  // namespace launcher
