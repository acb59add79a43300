// The microphone panel's arithmetic: the level meter fed from the recording stream, the bar's
// zones, and the steps of the channel and gain chips.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// The running peak after `seconds` without an update: it halves every 0.25 s.
float DecayMicLevel(float level, double seconds);

// The peak after the frames of interleaved signed 16-bit samples: channel `channel` (from 1,
// the smaller of the option and the stream's count), or the integer mean of each frame's
// channels for 0, times 10^(gain_db / 20), capped at full scale (1).
float DrainMicSamples(float level, std::span<const std::int16_t> samples, int channels,
                      int channel_option, int gain_db);

// How far the level bar is filled, 0 to 1: -60 dBFS to 0 dBFS.
float MicBarFraction(float level);
// The ends of the bar's three zones as fractions: green to -18 dBFS, yellow to -6, red to 0.
inline constexpr float kMicGreenEnd = 42.0f / 60.0f;
inline constexpr float kMicYellowEnd = 54.0f / 60.0f;

// The channel after a press of the channel chip on an `n`-channel device: all, 1, ..., n, all.
int NextMicChannel(int channel, int n);
// The gain after a press of the gain chip: the next of -24, -18, -12, -6, 0, 6, wrapping.
int NextMicGain(int gain);
// "+6 dB", "0 dB", "−12 dB" (with U+2212).
std::string MicGainText(int gain);

// The device after a press of the device chip: the choice after the stored value (the
// choice at position 1, "default", when the value is not listed), wrapping to the first (none).
std::string NextMicDevice(std::string_view value, const std::vector<std::string>& choices);

}  // namespace launcher
