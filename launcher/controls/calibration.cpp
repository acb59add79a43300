/*
 * Turns nine channel readings per frame into a calibration record, and a record into a level
 * between 0 and 1. StepCalibration is a state machine over the caller's stage: 1 finds the channel
 * being held, 2 waits for its release, and 3 and 4 show the result before returning to 0.
 * CalibrationRun carries the state between frames, so Start has to fill it before stage 1 is
 * stepped. CalibrationRowLevel does not use the run; without a record it falls back on the right
 * stick, learning a whammy bar's rest position in WhammyRest.
 */
#include "launcher/controls/calibration.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace launcher {
namespace {

constexpr std::int64_t kResultShown = 2'500'000'000;
// Applies to stages 1 and 2 separately, since `since` is set again when a channel is chosen.
constexpr std::int64_t kStageLimit = 10'000'000'000;
constexpr std::int64_t kHeldFull = 800'000'000;
constexpr std::int64_t kRested = 600'000'000;
constexpr int kAxisNoise = 1025;

std::string_view TargetName(CalibrationTarget target) {
  return target == CalibrationTarget::kWhammy ? "whammy bar" : "tilt";
}

// The full span by channel: 65,535 for the sticks (0 to 3), 32,767 for the triggers (4 and 5),
// 20,000 for the accelerometer.
double Range(int channel) { return channel <= 3 ? 65535.0 : channel <= 5 ? 32767.0 : 20000.0; }

// The distance as a share of the channel's span: a trigger going from 0 to 16,384 gives about 0.5.
double Displacement(int channel, int a, int b) {
  return std::abs(static_cast<double>(a) - b) / Range(channel);
}

// The stick a target is usually on scores higher: right X for the whammy bar, right Y for the
// tilt; the accelerometer gets no bonus, so any qualifying stick or trigger beats it.
double Bonus(int channel, CalibrationTarget target) {
  switch (channel) {
    case 0:
    case 1:
    case 4:
    case 5:
      return 1.0;
    case 2:
      return target == CalibrationTarget::kWhammy ? 2.0 : 1.0;
    case 3:
      return target == CalibrationTarget::kWhammy ? 1.0 : 2.0;
    default:
      return 0.0;
  }
}

}  // namespace

void CalibrationRun::Start(const CalibrationValues& values, std::int64_t now) {
  channel = -1;
  held = 0;
  since = now;
  // Stage 1 measures displacement from these values, so a control already pushed now would count
  // as unmoved.
  baseline = values;
  last = values;
  last_change.fill(now);
}

CalibrationFrame StepCalibration(int& stage, CalibrationRun& run, CalibrationTarget target,
                                 bool gamepad_open, const CalibrationValues& values,
                                 std::string_view key, std::int64_t now) {
  CalibrationFrame frame;
  const std::string_view name = TargetName(target);
  if (stage == 3 || stage == 4) {
    if (now - run.since >= kResultShown) stage = 0;
    return frame;
  }
  if (stage != 1 && stage != 2) return frame;
  if (!gamepad_open) {
    stage = 4;
    run.since = now;
    frame.log_line = fmt::format("the {}'s assignment: the controller is not open", name);
    return frame;
  }
  for (int i = 0; i < 9; ++i) {
    // Compared with the last accepted value, not the last frame's, so a slow drift adds up until
    // it counts as a change.
    const int moved = std::abs(values[i] - run.last[i]);
    // The accelerometer's tolerance grows with its distance from the baseline. With baseline 0, an
    // accepted 8,000 and a new 9,000, the move of 1,000 exceeds the larger of 600 and 900 and
    // counts.
    const bool changed = i < 6 ? moved >= kAxisNoise
                               : moved > std::max(600, std::abs(values[i] - run.baseline[i]) / 10);
    if (changed) {
      run.last[i] = values[i];
      run.last_change[i] = now;
    }
  }
  // On a stick these are about 26,214 units for the whammy bar and 9,830 for the tilt.
  const double threshold = target == CalibrationTarget::kWhammy ? 0.4 : 0.15;
  if (stage == 1) {
    int best = -1;
    double best_score = 0;
    for (int i = 0; i < 9; ++i) {
      const double displacement = Displacement(i, run.last[i], run.baseline[i]);
      if (displacement < threshold || now - run.last_change[i] < kHeldFull) continue;
      // Capping the displacement at 1 lets the bonus decide: for the whammy bar, channel 2 at 0.45
      // scores 2.45 and beats channel 0 at full span with 2.0. On a tie the lower channel stays.
      const double score = std::min(1.0, displacement) + Bonus(i, target);
      if (best < 0 || score > best_score) {
        best = i;
        best_score = score;
      }
    }
    if (best >= 0) {
      run.channel = best;
      // The position held still becomes the record's full value.
      run.held = run.last[best];
      stage = 2;
      run.since = now;
      return frame;
    }
  } else {
    const int k = run.channel;
    // The control need not return to the baseline: it must leave the held position by the
    // threshold and lie still for 0.6 s, and where it settles becomes the rest value.
    if (k >= 0 && k < 9 && Displacement(k, run.last[k], run.held) >= threshold &&
        now - run.last_change[k] >= kRested) {
      frame.record = fmt::format("{}:{}:{}", CalibrationChannels[k], run.last[k], run.held);
      frame.log_line = fmt::format("the {}'s assignment for {}: {}", name, key, frame.record);
      stage = 3;
      run.since = now;
      return frame;
    }
  }
  // Tested last, so a choice or release completed in this same frame still wins over the time
  // limit.
  if (now - run.since >= kStageLimit) {
    std::string pairs;
    for (int i = 0; i < 9; ++i) pairs += fmt::format(" {}>{}", run.baseline[i], values[i]);
    frame.log_line =
        fmt::format("the {}'s assignment for {} found no movement:{}", name, key, pairs);
    stage = 4;
    run.since = now;
  }
  return frame;
}

float CalibrationRowLevel(CalibrationTarget target, const std::optional<Calibration>& calibration,
                          bool ps3_guitar, int joystick_type, const CalibrationValues& values,
                          WhammyRest& rest, std::int64_t now) {
  std::optional<Calibration> in_force = calibration;
  if (!in_force && target == CalibrationTarget::kWhammy && ps3_guitar) {
    in_force = Calibration{2, 128, 32767};
  }
  if (in_force && in_force->channel >= 0 && in_force->channel < 9) {
    // The signs cancel on a reversed channel: rest 20,000, full -20,000 and value 0 give -20,000 /
    // -40,000 = 0.5.
    double ratio = (static_cast<double>(values[in_force->channel]) - in_force->rest) /
                   (static_cast<double>(in_force->full) - in_force->rest);
    // A tilt shows full at 80% of its calibrated travel, so 0.4 becomes 0.5.
    if (target == CalibrationTarget::kTilt) ratio /= 0.8;
    return static_cast<float>(std::clamp(ratio, 0.0, 1.0));
  }
  if (target == CalibrationTarget::kTilt) {
    // Only the negative half of the right stick's Y axis counts: -16,384 shows about 0.5 and
    // positive values show 0.
    return static_cast<float>(std::clamp(-static_cast<double>(values[3]) / 32767.0, 0.0, 1.0));
  }
  const int v = values[2];
  if (v != 0) rest.moved = true;
  if (rest.state == 0) {
    // The value must stay within the noise limit for 1 s; a larger move restarts the clock. A rest
    // position neither near the centre nor at the low end leaves the state at 0, so learning goes
    // on.
    if (rest.since && std::abs(v - rest.value) < kAxisNoise) {
      if (now - *rest.since >= 1'000'000'000) {
        if (rest.value < -29490)
          rest.state = 2;
        else if (std::abs(rest.value) < 3278)
          rest.state = 1;
      }
    } else {
      rest.value = v;
      rest.since = now;
    }
  }
  constexpr int kGuitar = 6;
  if (joystick_type == kGuitar || rest.state == 2) {
    // Maps the whole axis from -32,768 to 32,767 onto 0 to 1. Until a non-zero value has been seen
    // the level is 0, because a reading of 0 would otherwise show as half.
    return rest.moved ? static_cast<float>((v + 32768.0) / 65535.0) : 0.0f;
  }
  // For a bar resting in the centre, or not yet learned, either direction counts. Magnitudes below
  // 3,278 show 0, and 32,767 gives 29,490 / 29,490 = 1.
  const int magnitude = std::abs(v);
  return magnitude >= 3278 ? static_cast<float>(std::min(1.0, (magnitude - 3277.0) / 29490.0))
                           : 0.0f;
}

}  // namespace launcher
