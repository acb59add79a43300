/*
 * Turns recorded samples into a level bar and steps the values behind the panel's chips, holding
 * no state of its own. A caller first lets the old peak fade with DecayMicLevel, then raises it
 * with DrainMicSamples, and MicBarFraction maps the result to the bar. The Next functions take the
 * stored value and return the one after it, wrapping at the end.
 */
#include "launcher/controls/microphone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace launcher {

float DecayMicLevel(float level, double seconds) {
  return static_cast<float>(level * std::exp2(-4.0 * seconds));
}

float DrainMicSamples(float level, std::span<const std::int16_t> samples, int channels,
                      int channel_option, int gain_db) {
  channels = std::clamp(channels, 1, 8);
  // An option past the last channel falls back to the last: 5 on a stereo stream reads channel 2.
  const int c = std::min(channel_option, channels);
  const double gain = std::pow(10.0, gain_db / 20.0);
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  for (size_t f = 0; f < frames; ++f) {
    const std::int16_t* frame = samples.data() + f * channels;
    int value;
    if (c >= 1) {
      value = frame[c - 1];
    } else {
      int sum = 0;
      for (int i = 0; i < channels; ++i) sum += frame[i];
      value = sum / channels;  // rounds toward zero
    }
    // The int value lets -32768 become 32768 without overflow; 16384 at 0 dB gives 0.5.
    const double sample_level = std::min(1.0, std::abs(value) * gain / 32768.0);
    level = std::max(level, static_cast<float>(sample_level));
  }
  return level;
}

float MicBarFraction(float level) {
  // The +60 is already in db, so 0.5 gives about 54 and a fraction near 0.9. Silence skips
  // log10(0) and clamps to 0.
  const double db = level > 0 ? 20.0 * std::log10(level) + 60.0 : -40.0;
  return static_cast<float>(std::clamp(db / 60.0, 0.0, 1.0));
}

int NextMicChannel(int channel, int n) {
  if (n <= 0) return 0;
  return (std::min(n, channel) + 1) % (n + 1);
}

int NextMicGain(int gain) {
  for (int step : {-24, -18, -12, -6, 0, 6}) {
    if (step > gain) return step;
  }
  return -24;
}

std::string MicGainText(int gain) {
  if (gain > 0) return fmt::format("+{} dB", gain);
  if (gain == 0) return "0 dB";
  // Widening first keeps the negation of the lowest int in range.
  return fmt::format("\u2212{} dB", -static_cast<long long>(gain));
}

std::string NextMicDevice(std::string_view value, const std::vector<std::string>& choices) {
  if (choices.empty()) return {};
  const auto found = std::find(choices.begin(), choices.end(), value);
  if (found == choices.end()) return choices.size() > 1 ? choices[1] : choices[0];
  const auto next = std::next(found);
  return next == choices.end() ? choices.front() : *next;
}

}  // namespace launcher
