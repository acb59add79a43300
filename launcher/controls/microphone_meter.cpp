/*
 * Finds SDL recording devices by name and keeps a running peak from the one the settings choose.
 * Each Update closes a stream for another device, opens one if needed and due, fades the peak by
 * the time passed, and drains what the stream has queued. The stream, its device name and its
 * channel count belong together: Stop resets them with the peak and the retry time.
 */
#include "launcher/controls/microphone_meter.h"

#include <algorithm>
#include <array>
#include <span>

#include <SDL3/SDL.h>

#include "launcher/controls/microphone.h"

namespace launcher {
namespace {

constexpr std::int64_t kRetryNs = 1'000'000'000;
constexpr int kReadBytes = 8192;

// SDL's list of recording devices, freed on scope exit.
struct RecordingList {
  RecordingList() { ids = SDL_GetAudioRecordingDevices(&count); }
  ~RecordingList() { SDL_free(ids); }
  RecordingList(const RecordingList&) = delete;
  RecordingList& operator=(const RecordingList&) = delete;
  std::span<const SDL_AudioDeviceID> span() const {
    // A failed query leaves a null pointer, which becomes an empty list here.
    return ids ? std::span<const SDL_AudioDeviceID>(ids, static_cast<size_t>(count))
               : std::span<const SDL_AudioDeviceID>();
  }
  SDL_AudioDeviceID* ids = nullptr;
  int count = 0;
};

}  // namespace

bool EnsureAudioSubsystem() {
  // SDL counts each subsystem start, so a running one is left alone instead of being counted again
  // on each call.
  return SDL_WasInit(SDL_INIT_AUDIO) != 0 || SDL_InitSubSystem(SDL_INIT_AUDIO);
}

std::uint32_t FindRecordingDevice(std::string_view name) {
  const RecordingList list;
  if (name == "default") return list.span().empty() ? 0 : SDL_AUDIO_DEVICE_DEFAULT_RECORDING;
  for (SDL_AudioDeviceID id : list.span()) {
    const char* device_name = SDL_GetAudioDeviceName(id);
    if (device_name && name == device_name) return id;
  }
  return 0;
}

int RecordingChannels(std::uint32_t device) {
  SDL_AudioSpec spec{};
  if (!SDL_GetAudioDeviceFormat(device, &spec, nullptr)) return 1;
  return std::clamp(spec.channels, 1, 8);
}

std::vector<RecordingChoice> RecordingChoices() {
  // The two fixed entries come first, which puts "default" at position 1, where NextMicDevice
  // looks for its fallback.
  std::vector<RecordingChoice> choices{{"", 0}, {"default", 0}};
  const RecordingList list;
  for (SDL_AudioDeviceID id : list.span()) {
    const char* name = SDL_GetAudioDeviceName(id);
    if (name && *name) choices.push_back({name, RecordingChannels(id)});
  }
  return choices;
}

void MicrophoneMeter::Update(const MicrophoneSettings& settings, int frame, std::int64_t now_ns) {
  frame_ = frame;
  // An emptied setting differs from the open device's name too, so choosing none closes the stream
  // here. Stop clears retry_at_, so the new device can be tried in this same call.
  if (stream_ && stream_device_ != settings.device) Stop();

  if (!stream_ && !settings.device.empty() && now_ns >= retry_at_ && EnsureAudioSubsystem()) {
    if (const SDL_AudioDeviceID id = FindRecordingDevice(settings.device); id != 0) {
      channels_ = RecordingChannels(id);
      // SDL converts to this format, so the samples read below are 16-bit with channels_ per
      // frame, whatever the device delivers.
      const SDL_AudioSpec spec{SDL_AUDIO_S16LE, channels_, 48000};
      stream_ = SDL_OpenAudioDeviceStream(id, &spec, nullptr, nullptr);
      // A device opened this way starts paused and would deliver nothing without the resume.
      if (stream_ && !SDL_ResumeAudioStreamDevice(stream_)) {
        SDL_DestroyAudioStream(stream_);
        stream_ = nullptr;
      }
      if (stream_) {
        stream_device_ = settings.device;
        last_update_ = now_ns;
      }
    }
    if (!stream_) retry_at_ = now_ns + kRetryNs;
  }

  // The fade comes before the drain, so new samples are compared with the faded peak and keep
  // their full height.
  level_ = DecayMicLevel(level_, static_cast<double>(now_ns - last_update_) / 1e9);
  last_update_ = now_ns;

  if (!stream_) return;
  // Whole frames only: a read never splits a frame between two buffers.
  const int frame_bytes = 2 * channels_;
  std::array<std::int16_t, kReadBytes / 2> buffer;
  // With 3 channels a frame is 6 bytes, so 8190 of the 8192 bytes are asked for.
  const int read_size = kReadBytes - kReadBytes % frame_bytes;
  for (;;) {
    const int got = SDL_GetAudioStreamData(stream_, buffer.data(), read_size);
    if (got <= 0) break;
    level_ = DrainMicSamples(level_, std::span(buffer.data(), static_cast<size_t>(got / 2)),
                             channels_, settings.channel, settings.gain);
  }
}

void MicrophoneMeter::Stop() {
  if (stream_) SDL_DestroyAudioStream(stream_);
  stream_ = nullptr;
  stream_device_.clear();
  channels_ = 1;
  level_ = 0;
  last_update_ = 0;
  retry_at_ = 0;
}

}  // namespace launcher
