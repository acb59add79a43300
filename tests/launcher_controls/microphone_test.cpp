/*
 * Tests the arithmetic of the microphone meter without an audio device: sample buffers become a
 * peak level, the level becomes a bar length on a decibel scale, and the level decays over time.
 * It also steps through the channel, gain and device values that the settings cycle through.
 */
#include "launcher/controls/microphone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace launcher {
namespace {

TEST(MicrophoneMeter, LevelsFromSamples) {
  // Full scale at gain 0 fills the bar; -30 dBFS fills half of it, inside the green zone.
  const std::vector<std::int16_t> full = {-32768, 0};
  EXPECT_FLOAT_EQ(DrainMicSamples(0, full, 1, 0, 0), 1.0f);
  EXPECT_FLOAT_EQ(MicBarFraction(1.0f), 1.0f);
  // 32768 * 10^-1.5 is about 1036.2, stored as 1036; the tolerance below absorbs that rounding.
  const auto minus30 = static_cast<std::int16_t>(std::lround(32768 * std::pow(10.0, -1.5)));
  const float level = DrainMicSamples(0, std::vector<std::int16_t>{minus30}, 1, 0, 0);
  EXPECT_NEAR(MicBarFraction(level), 0.5f, 1e-3);
  EXPECT_LT(MicBarFraction(level), kMicGreenEnd);
  EXPECT_FLOAT_EQ(MicBarFraction(0), 0.0f);

  // Channel 5 on a two-channel stream measures channel 2; channel 0 the frames' mean.
  const std::vector<std::int16_t> stereo = {1000, -16384, 3, -4};
  EXPECT_FLOAT_EQ(DrainMicSamples(0, stereo, 2, 5, 0), 16384.0f / 32768.0f);
  EXPECT_FLOAT_EQ(DrainMicSamples(0, stereo, 2, 1, 0), 1000.0f / 32768.0f);
  // The first frame averages (1000 - 16384) / 2 = -7692 and the second -0.5, so the peak is 7692.
  EXPECT_FLOAT_EQ(DrainMicSamples(0, stereo, 2, 0, 0), 7692.0f / 32768.0f);
  // Gain, capped at full scale; the peak only rises.
  EXPECT_NEAR(DrainMicSamples(0, std::vector<std::int16_t>{1000}, 1, 0, 20), 10000.0f / 32768.0f,
              1e-4);
  // +20 dB is a factor of ten, so 200000 is cut to full scale.
  EXPECT_FLOAT_EQ(DrainMicSamples(0, std::vector<std::int16_t>{20000}, 1, 0, 20), 1.0f);
  EXPECT_FLOAT_EQ(DrainMicSamples(0.9f, std::vector<std::int16_t>{100}, 1, 0, 0), 0.9f);
  // Half-life of 0.25 s.
  EXPECT_FLOAT_EQ(DecayMicLevel(0.8f, 0.25), 0.4f);
}

TEST(MicrophoneMeter, ChipSteps) {
  EXPECT_EQ(NextMicChannel(0, 2), 1);
  EXPECT_EQ(NextMicChannel(1, 2), 2);
  EXPECT_EQ(NextMicChannel(2, 2), 0);
  EXPECT_EQ(NextMicChannel(5, 2), 0);
  const struct {
    // A gain moves to the next multiple of 6, as -13 does to -12; below -24 it goes to -24, and
    // from 6 upwards it wraps to -24.
    int gain, next;
  } gains[] = {{-40, -24}, {-24, -18}, {-13, -12}, {0, 6}, {6, -24}, {19, -24}};
  for (const auto& g : gains) EXPECT_EQ(NextMicGain(g.gain), g.next) << g.gain;
  EXPECT_EQ(MicGainText(6), "+6 dB");
  EXPECT_EQ(MicGainText(0), "0 dB");
  // The literal is split because "\x92" directly followed by 40 would be read as one longer hex
  // escape.
  EXPECT_EQ(MicGainText(-40),
            "\xE2\x88\x92"
            "40 dB");

  const std::vector<std::string> choices = {"", "default", "USB Mic"};
  EXPECT_EQ(NextMicDevice("", choices), "default");
  EXPECT_EQ(NextMicDevice("USB Mic", choices), "");
  EXPECT_EQ(NextMicDevice("Unplugged", choices), "default");
  EXPECT_EQ(NextMicDevice("default", std::vector<std::string>{"", "default"}), "");
}

}  // namespace
}  // namespace launcher
