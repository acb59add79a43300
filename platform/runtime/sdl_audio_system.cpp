/*
 * Plays the title's sound through one SDL stream and drives the guest callbacks that supply it.
 * Setup opens the default device and starts a worker thread; the worker calls the registered
 * callbacks while too little sound is queued, and SubmitFrame converts a guest frame and appends
 * it to the stream. One mutex guards the client table and the stop flag. Setup has to come before
 * SubmitFrame, because it supplies the kernel state through which guest memory is reached.
 */
#include "platform/runtime/sdl_audio_system.h"

#include <SDL3/SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/runtime/cvar.h"
#include "platform/runtime/function_dispatcher.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"

namespace rex::audio::sdl {
namespace {

// Console statuses.
constexpr uint32_t kStatusSuccess = 0;
constexpr uint32_t kStatusUnsuccessful = 0xC0000001;
constexpr uint32_t kStatusNoMemory = 0xC0000017;

constexpr size_t kFrameBytes =
    sizeof(float) * SDLAudioSystem::kChannels * SDLAudioSystem::kSamplesPerFrame;

class SdlAudioSystemImpl final : public system::IAudioSystem {
 public:
  explicit SdlAudioSystemImpl(runtime::FunctionDispatcher* dispatcher) : dispatcher_(dispatcher) {}
  ~SdlAudioSystemImpl() override { Shutdown(); }

  uint32_t Setup(system::KernelState* kernel_state) override {
    kernel_state_ = kernel_state;
    // Without a usable device the title still runs: its audio callbacks go on at the device's
    // pace and the sound is dropped, as on a console with nothing plugged in.
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
      LogWarn(CoreLogCategory(), "[audio] Could not start SDL audio ({}); sound is off",
              SDL_GetError());
    } else {
      // Kept apart from stream_: the subsystem can start while opening the device fails, and
      // Shutdown must still quit it then.
      audio_started_ = true;
      const SDL_AudioSpec spec{SDL_AUDIO_F32, SDLAudioSystem::kChannels,
                               SDLAudioSystem::kSampleRate};
      stream_ =
          SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
      if (stream_) {
        SDL_ResumeAudioStreamDevice(stream_);
        LogInfo(CoreLogCategory(), "[audio] Output: {} channels at {} Hz",
                SDLAudioSystem::kChannels, SDLAudioSystem::kSampleRate);
      } else {
        LogWarn(CoreLogCategory(), "[audio] Could not open the audio device ({}); sound is off",
                SDL_GetError());
      }
    }
    // Cleared before the thread starts, or a Setup after Shutdown would give a worker that exits
    // at once.
    stop_ = false;
    worker_ = std::thread([this] { WorkerMain(); });
    return kStatusSuccess;
  }

  void Shutdown() override {
    {
      // Setting the flag under the lock keeps the worker from missing the wake-up between testing
      // stop_ and going to sleep.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    // The worker reads stream_, so it has to end before the stream is destroyed. The lock is
    // already released here, since the worker needs it to finish.
    if (worker_.joinable()) worker_.join();
    if (stream_) {
      SDL_DestroyAudioStream(stream_);
      stream_ = nullptr;
    }
    if (audio_started_) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      audio_started_ = false;
    }
  }

  // Takes the lowest free slot, so an index can be handed out again after UnregisterClient. With
  // all slots taken, out_index stays untouched.
  uint32_t RegisterClient(uint32_t callback, uint32_t callback_arg, size_t* out_index) override {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < clients_.size(); ++i) {
      if (!clients_[i].in_use) {
        clients_[i] = Client{true, callback, callback_arg};
        if (out_index) *out_index = i;
        return kStatusSuccess;
      }
    }
    return kStatusNoMemory;
  }

  void UnregisterClient(size_t index) override {
    std::lock_guard lock(mutex_);
    if (index < clients_.size()) clients_[index] = Client{};
  }

  void SubmitFrame(size_t index, uint32_t samples_guest_address) override {
    // Starts as silence, so a zero guest address still queues a full frame of zeros.
    std::array<float, SDLAudioSystem::kChannels * SDLAudioSystem::kSamplesPerFrame> frame{};
    memory::Memory* memory = kernel_state_ ? kernel_state_->memory() : nullptr;
    if (memory && samples_guest_address) {
      SDLAudioSystem::ConvertFrame(memory->TranslateVirtual<const uint8_t*>(samples_guest_address),
                                   frame.data());
    }
    std::lock_guard lock(mutex_);
    if (index >= clients_.size() || !clients_[index].in_use || !stream_) return;
    SDL_PutAudioStreamData(stream_, frame.data(), static_cast<int>(kFrameBytes));
  }

 private:
  struct Client {
    bool in_use = false;
    uint32_t callback = 0;
    uint32_t callback_arg = 0;
  };

  // Calls every client's callback while the stream holds fewer than `audio_maxqframes` frames,
  // then waits about a frame's time (at least `audio_callback_min_interval_us`).
  void WorkerMain() {
    const auto frame_time = std::chrono::microseconds(
        1'000'000LL * SDLAudioSystem::kSamplesPerFrame / SDLAudioSystem::kSampleRate);
    std::unique_lock lock(mutex_);
    while (!stop_) {
      // Without a device nothing queues: every pass is one frame's worth of callbacks.
      const int queued = stream_ ? SDL_GetAudioStreamQueued(stream_) : 0;
      // At least 1, as a limit of 0 would never let a callback run.
      const int max_frames = std::max(1, cvar::Query<int32_t>("audio_maxqframes"));
      // SDL reports failure as -1, which skips the callbacks for this pass. With a limit of 8,
      // seven queued frames bring another round and eight do not.
      if (queued >= 0 && static_cast<size_t>(queued) < kFrameBytes * max_frames) {
        std::array<Client, SDLAudioSystem::kMaxClients> clients = clients_;
        // A callback may lead back into SubmitFrame, which takes the same non-recursive mutex, so
        // the calls work from a copy of the table with the lock free.
        lock.unlock();
        for (const Client& client : clients) {
          if (client.in_use && client.callback && dispatcher_) {
            dispatcher_->Call(client.callback, {client.callback_arg});
          }
        }
        lock.lock();
      }
      // With a device the queue is checked about twice per frame; without one this wait alone sets
      // the callbacks' pace. The option can only lengthen the wait.
      const auto spacing = std::max<std::chrono::microseconds>(
          std::chrono::microseconds(
              std::max(0, cvar::Query<int32_t>("audio_callback_min_interval_us"))),
          stream_ ? frame_time / 2 : frame_time);
      wake_.wait_for(lock, spacing, [this] { return stop_; });
    }
  }

  runtime::FunctionDispatcher* dispatcher_;
  system::KernelState* kernel_state_ = nullptr;
  bool audio_started_ = false;
  SDL_AudioStream* stream_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread worker_;
  std::array<Client, SDLAudioSystem::kMaxClients> clients_{};
};

}  // namespace

std::unique_ptr<system::IAudioSystem> SDLAudioSystem::Create(
    runtime::FunctionDispatcher* dispatcher) {
  return std::make_unique<SdlAudioSystemImpl>(dispatcher);
}

void SDLAudioSystem::ConvertFrame(const uint8_t* guest_frame, float* interleaved) {
  for (int channel = 0; channel < kChannels; ++channel) {
    for (int sample = 0; sample < kSamplesPerFrame; ++sample) {
      // The guest stores each channel whole, one after another. If a frame had 256 samples, sample
      // 2 of channel 1 would be float 258, at byte 1032.
      const uint8_t* p = guest_frame + 4 * (channel * kSamplesPerFrame + sample);
      // Guest floats are big-endian: the bytes 3F 80 00 00 become 0x3F800000, which is 1.0.
      const uint32_t bits =
          (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
      float value;
      std::memcpy(&value, &bits, sizeof(value));
      interleaved[sample * kChannels + channel] = value;
    }
  }
}

}  // namespace rex::audio::sdl
