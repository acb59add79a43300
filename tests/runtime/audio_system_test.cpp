/*
 * Runs the SDL audio system against a dispatcher that counts calls in place of guest code.
 * Registering a client makes the system call the dispatcher, which submits a frame back into the
 * same system before it counts the call, while the test thread polls the count. The two tests that
 * need this loop pick an audio driver through an SDL hint before Setup. The slot test and the
 * frame conversion test run without Setup.
 */
#include "platform/runtime/sdl_audio_system.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/runtime/function_dispatcher.h"

namespace {

// Stands in for the guest callback: counts calls and submits a frame from inside, as the
// title's render-driver callback does.
class CountingDispatcher : public rex::runtime::FunctionDispatcher {
 public:
  uint64_t Call(uint32_t guest_address, std::initializer_list<uint64_t> args) override {
    last_address = guest_address;
    last_arg = args.size() ? *args.begin() : 0;
    // The frame goes in before the count rises, so a count of 3 means three submissions have
    // already returned.
    if (system) system->SubmitFrame(0, 0);
    ++calls;
    return 0;
  }
  std::atomic<int> calls{0};
  std::atomic<uint32_t> last_address{0};
  std::atomic<uint64_t> last_arg{0};
  // A plain pointer, unlike the atomics above, so it has to be set before a client is registered
  // and calls can begin.
  rex::system::IAudioSystem* system = nullptr;
};

TEST(SdlAudioSystem, TheWorkerCallsRegisteredClientsOnARealStream) {
  // SDL reads this hint when its audio subsystem starts, so it must be set before Setup.
  SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
  CountingDispatcher dispatcher;
  auto audio = rex::audio::sdl::SDLAudioSystem::Create(&dispatcher);
  dispatcher.system = audio.get();
  ASSERT_EQ(audio->Setup(nullptr), 0u);
  // 99 is a value no success here would give, so finding 0 later proves that the index was
  // written.
  size_t index = 99;
  ASSERT_EQ(audio->RegisterClient(0x8221BA10, 0x1234, &index), 0u);
  EXPECT_EQ(index, 0u);
  // The wait ends at the third call; the five seconds are the bound for a slow machine, not the
  // expected time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (dispatcher.calls < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(dispatcher.calls, 3);
  EXPECT_EQ(dispatcher.last_address, 0x8221BA10u);
  EXPECT_EQ(dispatcher.last_arg, 0x1234u);
  audio->UnregisterClient(index);
  const int after = dispatcher.calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(dispatcher.calls, after + 1);  // at most one call that was already under way
  audio->Shutdown();
}

// A machine without a sound device still runs the title: setup succeeds and the callbacks keep
// their pace, with the sound dropped.
TEST(SdlAudioSystem, NoAudioDeviceKeepsTheCallbacksGoing) {
  SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "no-such-driver");
  CountingDispatcher dispatcher;
  auto audio = rex::audio::sdl::SDLAudioSystem::Create(&dispatcher);
  dispatcher.system = audio.get();
  EXPECT_EQ(audio->Setup(nullptr), 0u);
  size_t index = 99;
  ASSERT_EQ(audio->RegisterClient(0x8221BA10, 7, &index), 0u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (dispatcher.calls < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(dispatcher.calls, 3);
  audio->Shutdown();
  // Hints belong to the whole process, so the bad driver name must not stay for tests that run
  // later.
  SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
}

TEST(SdlAudioSystem, ClientSlotsRunOut) {
  auto audio = rex::audio::sdl::SDLAudioSystem::Create(nullptr);
  size_t index = 0;
  for (size_t i = 0; i < rex::audio::sdl::SDLAudioSystem::kMaxClients; ++i) {
    ASSERT_EQ(audio->RegisterClient(1, 2, &index), 0u);
  }
  EXPECT_NE(audio->RegisterClient(1, 2, &index), 0u);
  // With all the other slots still taken, the next registration can succeed only by reusing slot
  // 3.
  audio->UnregisterClient(3);
  EXPECT_EQ(audio->RegisterClient(1, 2, &index), 0u);
  EXPECT_EQ(index, 3u);
}

TEST(SdlAudioSystem, GuestFramesArePlanarBigEndianFloats) {
  using rex::audio::sdl::SDLAudioSystem;
  std::vector<uint8_t> guest(4 * SDLAudioSystem::kChannels * SDLAudioSystem::kSamplesPerFrame);
  auto put = [&](int channel, int sample, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // The input holds one channel's samples after another, so the channel number is scaled by the
    // frame length.
    uint8_t* p = guest.data() + 4 * (channel * SDLAudioSystem::kSamplesPerFrame + sample);
    p[0] = bits >> 24, p[1] = bits >> 16, p[2] = bits >> 8, p[3] = bits;
  };
  put(0, 0, 0.5f);
  put(5, 255, -0.25f);
  put(2, 10, 1.0f);
  std::vector<float> out(SDLAudioSystem::kChannels * SDLAudioSystem::kSamplesPerFrame);
  SDLAudioSystem::ConvertFrame(guest.data(), out.data());
  EXPECT_EQ(out[0], 0.5f);
  // The output is interleaved by sample: channel 5 of sample 255 lands at 255 * 6 + 5 = 1535.
  EXPECT_EQ(out[255 * 6 + 5], -0.25f);
  EXPECT_EQ(out[10 * 6 + 2], 1.0f);
  EXPECT_EQ(out[1], 0.0f);
}

}  // namespace
