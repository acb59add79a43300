#pragma once
// The device-call trace: counts the title's device calls per frame, by call and by the class
// of the calling thread, logs a summary every few frames, and on a key (or at a chosen frame)
// dumps whole frames call by call to the log. It only reads guest memory and the profile.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "platform/runtime/ppc_context.h"

std::atomic<bool>& FLAGS_dudovu_z_orovorad_trace_storage_();
std::atomic<int32_t>& FLAGS_dudovu_z_orovorad_trace_interval_storage_();
std::atomic<int32_t>& FLAGS_dudovu_z_orovorad_trace_dump_frames_storage_();
std::atomic<int32_t>& FLAGS_dudovu_z_orovorad_trace_dump_at_storage_();

namespace dudovu_z_orovorad::trace {

inline constexpr size_t kEntryTextCapacity = 640;
inline constexpr uint32_t kMaxOpenCalls = 24;

// One hooked call that has entered and not yet exited on this thread. Trivially destructible,
// so the per-thread stack needs no destructor at thread exit (thread-local destructors do not
// run reliably on every platform's threads) and costs no allocation.
struct OpenCall {
  uint8_t call;
  uint32_t args[8];   // r3..r10
  double float_arg;   // f1
  uint32_t cb_start;  // command-buffer write position at entry; 0 when not noted
  uint32_t return_address;
  uint32_t caller_return_address;
  bool other_thread;
  uint16_t entry_length;  // device state a draw saw at entry, during a dump; 0 otherwise
  char entry_text[kEntryTextCapacity];
};

// Counter rows: row x 39 + call index.
inline constexpr int kEngineRow = 0;
inline constexpr int kInternalRow = 1;
inline constexpr int kOtherThreadRow = 2;
inline constexpr int kCounterCount = 3 * kDeviceCallCount;

bool Initialize(const Profile& profile);
void OnCallEnter(uint8_t call, PPCContext& ctx, uint8_t* base, bool nested, bool other_thread);
void OnCallExit(uint8_t call, PPCContext& ctx, uint8_t* base);
void OnFrameEnd(uint32_t frame);

// What the key bind does: asks for a dump from the next frame end on.
void RequestDump();

// The summary text of one frame's counts (kCounterCount values): " name=engine+Ni+Nt" for
// every call with a non-zero count.
std::string LogCounts(const uint32_t* counts);

// " [surface info=.. color/depth info=.. WxH]" of a guest surface; empty when the profile
// lacks the offsets or the words are not readable.
std::string FormatSurface(const uint8_t* base, uint32_t surface);

// The big-endian word at a guest address (32-bit arithmetic, the 0x1000 rule at 0xE0000000
// and above); absent when the word would run past the guest address space.
std::optional<uint32_t> ReadGuestWord(const uint8_t* base, uint32_t address);

// Puts the process-wide trace state and this thread's open calls back to their start
// (between tests).
void ResetState();

}  // namespace dudovu_z_orovorad::trace
