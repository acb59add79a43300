// The controls page's per-frame value work and the microphone meter's drain, each against the
// budget it must fit: a 60 Hz frame for the mapping panel, real time (and a bare peak loop over
// the same samples) for the meter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "launcher/controls/mapping.h"
#include "launcher/controls/microphone.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;

// A `gamepad_device_remap` of 100 controllers, each with a few differences.
std::string HundredControllers() {
  std::string value;
  for (int i = 0; i < 100; ++i) {
    if (!value.empty()) value += ';';
    value += fmt::format("aa:bb:cc:dd:ee:{:02x}:a=east,b=south|west,lt=rt", i);
  }
  return value;
}

// One frame of the mapping panel for the controller in the middle of the list: its masks, the
// type's reference, and the value the panel would write.
void BM_MappingPanelFrame(benchmark::State& state) {
  const std::string device_remap = HundredControllers();
  const std::string remap = "*:guide=guide;xbox360:a=south";
  const std::string key = "aa:bb:cc:dd:ee:32";
  std::string out;
  for (auto _ : state) {
    launcher::RemapMasks masks{};
    launcher::DeviceRemapMasks(masks, remap, device_remap, "xbox360", key);
    launcher::RemapMasks reference{};
    launcher::TypeRemapMasks(reference, remap, "xbox360", true);
    launcher::BuildDeviceRemap(out, device_remap, key, masks, reference);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["share_of_60hz_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MappingPanelFrame);

std::vector<std::int16_t> OneSecondOfEightChannels() {
  std::vector<std::int16_t> samples(48000 * 8);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> value(-32768, 32767);
  for (auto& s : samples) s = static_cast<std::int16_t>(value(random));
  return samples;
}

// The meter's drain of one second of 8-channel 48 kHz audio, channels mixed; the counter is the
// share of the second it took.
void BM_MeterDrainOneSecond(benchmark::State& state) {
  const auto samples = OneSecondOfEightChannels();
  for (auto _ : state) {
    float level = launcher::DrainMicSamples(0, samples, 8, 0, -6);
    benchmark::DoNotOptimize(level);
  }
  state.counters["share_of_real_time"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MeterDrainOneSecond);

// Baseline: the bare peak of the same samples' frame means, no gain, no clamp.
void BM_BarePeakOneSecond(benchmark::State& state) {
  const auto samples = OneSecondOfEightChannels();
  for (auto _ : state) {
    int peak = 0;
    for (size_t f = 0; f < samples.size(); f += 8) {
      int sum = 0;
      for (int c = 0; c < 8; ++c) sum += samples[f + c];
      peak = std::max(peak, std::abs(sum / 8));
    }
    benchmark::DoNotOptimize(peak);
  }
  state.counters["share_of_real_time"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BarePeakOneSecond);

}  // namespace

BENCHMARK_MAIN();
