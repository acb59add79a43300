#pragma once
// The audio system on SDL3 in place of the SDK runtime's rex::audio::sdl::SDLAudioSystem: one
// SDL audio stream (six channels, 48 kHz) fed by the guest's render-driver clients. An audio
// worker thread calls each client's guest callback whenever the stream wants another frame;
// the frames the clients submit are converted and queued.

#include <memory>

#include "platform/runtime/audio_system.h"

namespace rex::audio::sdl {

class SDLAudioSystem {
 public:
  static constexpr int kChannels = 6;
  static constexpr int kSamplesPerFrame = 256;
  static constexpr int kSampleRate = 48000;
  static constexpr size_t kMaxClients = 8;

  // The system calls guest callbacks through `dispatcher` (may be null: no callbacks run).
  static std::unique_ptr<system::IAudioSystem> Create(runtime::FunctionDispatcher* dispatcher);

  // One guest frame (kChannels planes of kSamplesPerFrame big-endian floats) as interleaved
  // host floats, for the stream.
  static void ConvertFrame(const uint8_t* guest_frame, float* interleaved);
};

}  // namespace rex::audio::sdl
