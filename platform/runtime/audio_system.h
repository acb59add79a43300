#pragma once
// The audio system interface in place of the SDK runtime's rex::system::IAudioSystem: the
// console's audio driver clients (XAudio render callbacks) and the host output behind them.

#include <cstddef>
#include <cstdint>

namespace rex::runtime {
class FunctionDispatcher;
}  // namespace rex::runtime

namespace rex::system {
class KernelState;

class IAudioSystem {
 public:
  virtual ~IAudioSystem() = default;
  // Starts the host output; a console status.
  virtual uint32_t Setup(KernelState* kernel_state) = 0;
  virtual void Shutdown() = 0;
  // A guest render-driver client: its callback (a guest function, called on the audio worker
  // through the dispatcher with `callback_arg`) runs once per audio frame. A console status;
  // `out_index` receives the client's index.
  virtual uint32_t RegisterClient(uint32_t callback, uint32_t callback_arg, size_t* out_index) = 0;
  virtual void UnregisterClient(size_t index) = 0;
  // One frame of 256 samples x 6 channels of big-endian floats at a guest address.
  virtual void SubmitFrame(size_t index, uint32_t samples_guest_address) = 0;
};

}  // namespace rex::system
