// FMOD mixes on the runtime's audio worker: right after the title's function that hands the
// sound device its next frame, the worker mixes FMOD's next block, and FMOD's own thread then
// finds the work done. A mutex keeps the two mixes apart; it is held across FMOD's guest code
// through a registration that a guest longjmp out of the mix releases.

#include <atomic>
#include <mutex>

#include "generated/default/larkmoor_pch.h"
#include "platform/runtime/cvar.h"
#include "src/title_hooks.h"

REXCVAR_DEFINE_BOOL(larkmoor_fmod_on_audio_thread, true, "Larkmoor",
                    "FMOD mixes each block of sound on the SDK's audio worker as soon as the sound "
                    "device has read the one before, so FMOD's own thread coming late loses "
                    "nothing; false: FMOD's thread mixes, as on the console, and a late one leaves "
                    "the music behind the notes until a pause");

namespace {

std::atomic<uint32_t> g_mix_argument{0};
std::atomic<uint8_t> g_mixed_by_worker{0};
std::mutex g_mix_mutex;

// Holds the mix mutex for one guest call of FMOD's mix: unlocked on the way out, or by a guest
// longjmp that leaves this frame (which does not unwind it on Linux).
class MixLock {
 public:
  MixLock() {
    g_mix_mutex.lock();
    ppc_push_host_release(release_);
  }
  ~MixLock() {
    if (ppc_pop_host_release(release_)) g_mix_mutex.unlock();
  }
  MixLock(const MixLock&) = delete;
  MixLock& operator=(const MixLock&) = delete;

 private:
  PpcHostRelease release_{[](void*) { g_mix_mutex.unlock(); }, nullptr, nullptr, false};
};

}  // namespace

void LarkmoorAudioWorkerMixHook(PPCContext& ctx, uint8_t* base) {
  sub_8221BA10(ctx, base);
  const uint32_t argument = g_mix_argument.load(std::memory_order_acquire);
  if (argument == 0 ||
      !FLAGS_larkmoor_fmod_on_audio_thread_storage_.load(std::memory_order_relaxed)) {
    g_mixed_by_worker.store(0, std::memory_order_release);
    return;
  }
  const uint64_t kept_r3 = ctx.r3.u64;
  ctx.r3.u64 = argument;
  {
    MixLock lock;
    sub_82273560(ctx, base);
  }
  ctx.r3.u64 = kept_r3;
  g_mixed_by_worker.store(1, std::memory_order_release);
}

void LarkmoorFmodMixHook(PPCContext& ctx, uint8_t* base) {
  g_mix_argument.store(ctx.r3.u32, std::memory_order_release);
  if (g_mixed_by_worker.load(std::memory_order_acquire) == 1) {
    ctx.r3.u64 = 0;
    return;
  }
  MixLock lock;
  sub_82273560(ctx, base);
}
