#pragma once
// Calls into guest code from host threads that are not guest threads (the audio worker), in
// place of the SDK runtime's rex::runtime::FunctionDispatcher.

#include <cstdint>
#include <initializer_list>

namespace rex::runtime {

class FunctionDispatcher {
 public:
  virtual ~FunctionDispatcher() = default;
  // Runs the guest function at `guest_address` on the calling host thread with up to eight
  // arguments in r3..r10 and returns r3. The calling thread gets a guest context and stack of
  // its own on its first call, kept until the dispatcher is destroyed.
  virtual uint64_t Call(uint32_t guest_address, std::initializer_list<uint64_t> args) = 0;
};

}  // namespace rex::runtime
