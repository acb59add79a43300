#include "launcher/controls/microphone_meter.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// SDL's "disk" audio driver: a real recording device that reads its samples from a file, so
// the meter hears exactly what the test wrote. Each test has its own input file, since the
// tests of this program may run side by side in one folder.
class DiskMicrophone : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = larkmoor_test::TestTempFolderPath("larkmoor_mic_");
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    input_ = folder_ / "input.raw";
  }
  void TearDown() override {
    meter_.Stop();
    SDL_Quit();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // Starts audio on the disk driver reading `input_` and takes the recording device's name
  // and format. The driver opens the file when a stream opens, so the input is written after.
  void StartAudio() {
    // Over the environment's choice: the test scripts pick the dummy driver for everyone else.
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "disk", SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_AUDIO_DISK_INPUT_FILE, input_.string().c_str());
    SDL_SetHint(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, (folder_ / "output.raw").string().c_str());
    ASSERT_TRUE(EnsureAudioSubsystem()) << SDL_GetError();
    const auto choices = RecordingChoices();
    ASSERT_GE(choices.size(), 3u);
    name_ = choices[2].value;
    const SDL_AudioDeviceID id = FindRecordingDevice(name_);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(SDL_GetAudioDeviceFormat(id, &spec_, nullptr)) << SDL_GetError();
  }

  // Writes seconds of a constant sample in the device's own format, in every channel.
  void WriteInput(std::int16_t sample, double seconds) {
    const int frames = static_cast<int>(spec_.freq * seconds);
    std::ofstream out(input_, std::ios::binary);
    for (int f = 0; f < frames; ++f) {
      for (int c = 0; c < spec_.channels; ++c) {
        if (spec_.format == SDL_AUDIO_F32) {
          const float v = sample / 32768.0f;
          out.write(reinterpret_cast<const char*>(&v), sizeof v);
        } else {
          out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
        }
      }
    }
  }

  // Updates the meter over real time until its level passes `at_least`, at most 3 s.
  float MeterUntil(const MicrophoneSettings& settings, float at_least) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int frame = 0;
    while (std::chrono::steady_clock::now() < end) {
      meter_.Update(settings, ++frame, SteadyNs());
      if (meter_.level() >= at_least) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return meter_.level();
  }

  fs::path folder_;
  fs::path input_;
  std::string name_;
  SDL_AudioSpec spec_{};
  MicrophoneMeter meter_;
};

TEST_F(DiskMicrophone, ChoicesStartWithNoneAndDefault) {
  StartAudio();
  WriteInput(0, 0.1);
  const auto choices = RecordingChoices();
  EXPECT_EQ(choices[0].value, "");
  EXPECT_EQ(choices[1].value, "default");
  EXPECT_EQ(choices[2].channels, std::clamp<int>(spec_.channels, 1, 8));
  EXPECT_EQ(FindRecordingDevice("default"), SDL_AUDIO_DEVICE_DEFAULT_RECORDING);
  EXPECT_EQ(FindRecordingDevice("no such microphone"), 0u);
  EXPECT_EQ(FindRecordingDevice(""), 0u);
}

TEST_F(DiskMicrophone, LoudInputFillsTheMeterAndStopResets) {
  StartAudio();
  WriteInput(-32768, 2.0);
  const float level = MeterUntil({name_, 0, 0}, 0.99f);
  EXPECT_TRUE(meter_.open());
  EXPECT_EQ(meter_.stream_device(), name_);
  EXPECT_FLOAT_EQ(level, 1.0f);

  meter_.Stop();
  EXPECT_FALSE(meter_.open());
  EXPECT_EQ(meter_.stream_device(), "");
  EXPECT_EQ(meter_.channels(), 1);
  EXPECT_EQ(meter_.level(), 0.0f);
  EXPECT_EQ(meter_.retry_at(), 0);
}

TEST_F(DiskMicrophone, GainScalesTheLevel) {
  // 8192 is a quarter of full scale; +6 dB (a factor of 1.995) makes it about a half.
  StartAudio();
  WriteInput(8192, 2.0);
  const float level = MeterUntil({name_, 1, 6}, 0.45f);
  EXPECT_NEAR(level, 0.25 * 1.99526, 0.01);
}

TEST_F(DiskMicrophone, ChangedDeviceReopensAndNoneCloses) {
  StartAudio();
  WriteInput(16384, 2.0);
  meter_.Update({name_, 0, 0}, 1, SteadyNs());
  ASSERT_TRUE(meter_.open());
  meter_.Update({"default", 0, 0}, 2, SteadyNs());
  EXPECT_TRUE(meter_.open());
  EXPECT_EQ(meter_.stream_device(), "default");
  meter_.Update({"", 0, 0}, 3, SteadyNs());
  EXPECT_FALSE(meter_.open());
  EXPECT_EQ(meter_.frame(), 3);
}

TEST_F(DiskMicrophone, MissingDeviceRetriesOncePerSecond) {
  StartAudio();
  WriteInput(0, 0.1);
  const MicrophoneSettings missing{"unplugged microphone", 0, 0};
  const std::int64_t t0 = 5'000'000'000;
  meter_.Update(missing, 1, t0);
  EXPECT_FALSE(meter_.open());
  EXPECT_EQ(meter_.retry_at(), t0 + 1'000'000'000);
  meter_.Update(missing, 2, t0 + 500'000'000);
  EXPECT_EQ(meter_.retry_at(), t0 + 1'000'000'000);  // not tried again yet
  meter_.Update(missing, 3, t0 + 1'000'000'000);
  EXPECT_EQ(meter_.retry_at(), t0 + 2'000'000'000);
}

TEST(MicrophoneMeter, DecaysWithoutAStream) {
  MicrophoneMeter meter;
  meter.Update({"", 0, 0}, 7, 1'000);
  EXPECT_EQ(meter.level(), 0.0f);
  EXPECT_FALSE(meter.open());
  EXPECT_EQ(meter.frame(), 7);
}

}  // namespace
}  // namespace launcher
