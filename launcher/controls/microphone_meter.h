// The microphone panel's device side: finding the recording device an option value names, the
// choices the device chip steps through, and the level meter's recording stream, which lives
// only while the panel is drawn frame after frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SDL_AudioStream;

namespace launcher {

// Starts SDL's audio subsystem when it is not running; false when it cannot run.
bool EnsureAudioSubsystem();

// The SDL audio device id that `name` stands for now: the default recording device for
// "default" when any recording device is listed, else the first device of that exact name;
// 0 when none.
std::uint32_t FindRecordingDevice(std::string_view name);

// A device's channel count from its format, clamped to 1..8; 1 when the query fails.
int RecordingChannels(std::uint32_t device);

// One entry of the device chip's list.
struct RecordingChoice {
  std::string value;  // the option's value: "" (none), "default", or the device's SDL name
  int channels = 0;   // the listed device's channel count; 0 for none and "default"
};

// The empty value, "default", then every recording device SDL lists now with a non-empty
// name, in SDL's order.
std::vector<RecordingChoice> RecordingChoices();

// The option values the meter follows.
struct MicrophoneSettings {
  std::string device;  // usb_microphone_1
  int channel = 0;     // usb_microphone_1_channel
  int gain = 0;        // usb_microphone_1_gain
};

// The recording stream and running peak behind the level bar. The stream is opened for the
// device the settings name, reopened when they name another, and a device that cannot be
// opened is tried again at most once per second.
class MicrophoneMeter {
 public:
  MicrophoneMeter() = default;
  MicrophoneMeter(const MicrophoneMeter&) = delete;
  MicrophoneMeter& operator=(const MicrophoneMeter&) = delete;
  ~MicrophoneMeter() { Stop(); }

  // Once per draw of the panel: `frame` is the UI frame number, `now_ns` the steady clock.
  void Update(const MicrophoneSettings& settings, int frame, std::int64_t now_ns);
  // Closes the stream and resets the meter.
  void Stop();

  bool open() const { return stream_ != nullptr; }
  const std::string& stream_device() const { return stream_device_; }
  int channels() const { return channels_; }
  float level() const { return level_; }
  int frame() const { return frame_; }
  std::int64_t retry_at() const { return retry_at_; }

 private:
  SDL_AudioStream* stream_ = nullptr;
  std::string stream_device_;
  int channels_ = 1;
  float level_ = 0;
  std::int64_t last_update_ = 0;
  std::int64_t retry_at_ = 0;
  int frame_ = -1;
};

}  // namespace launcher
