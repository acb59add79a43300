// FMOD mixing on the runtime's audio worker, driven through hand-written title functions: the
// worker's function 0x8221BA10 and FMOD's mix 0x82273560.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "generated/default/larkmoor_pch.h"
#include "platform/runtime/cvar.h"
#include "src/title_hooks.h"
#include "tests/main/guest_fixture.h"

namespace {

using larkmoor_test::MakeContext;
using larkmoor_test::SetBody;

struct MixProbe {
  std::atomic<int> worker_runs{0};
  std::atomic<int> mixes{0};
  std::atomic<int> mixes_on_worker{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<uint32_t> last_argument{0};
};
MixProbe* g_probe = nullptr;
thread_local bool t_is_worker = false;

class FmodMixing : public ::testing::Test {
 protected:
  void SetUp() override {
    g_probe = &probe_;
    SetBody(0x8221BA10, [](PPCContext& ctx, uint8_t*) {
      g_probe->worker_runs++;
      ctx.r3.u64 = 0;  // the title's function returns its status
    });
    SetBody(0x82273560, [](PPCContext& ctx, uint8_t*) {
      if (g_probe->inside.fetch_add(1) != 0) g_probe->overlapped = true;
      g_probe->mixes++;
      if (t_is_worker) g_probe->mixes_on_worker++;
      g_probe->last_argument = ctx.r3.u32;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      ctx.r3.u64 = 0x1234;  // FMOD's mix result
      g_probe->inside.fetch_sub(1);
    });
  }
  void TearDown() override {
    rex::cvar::SetFlagByName("larkmoor_fmod_on_audio_thread", "true");
    larkmoor_test::ClearBodies();
  }
  MixProbe probe_;
};

void WorkerRun(PPCContext& ctx) {
  t_is_worker = true;
  LarkmoorAudioWorkerMixHook(ctx, nullptr);
  t_is_worker = false;
}

TEST_F(FmodMixing, WorkerMixesOnceFmodHasAnArgument) {
  auto worker = MakeContext();
  auto fmod = MakeContext();

  // Before FMOD's own thread has mixed once, the worker only runs the title's function.
  worker->r3.u64 = 0x55;
  WorkerRun(*worker);
  EXPECT_EQ(probe_.worker_runs, 1);
  EXPECT_EQ(probe_.mixes, 0);

  // FMOD's thread mixes itself while the worker has not mixed yet.
  fmod->r3.u64 = 0xFFFFFFFF00A0B0C0ull;
  LarkmoorFmodMixHook(*fmod, nullptr);
  EXPECT_EQ(probe_.mixes, 1);
  EXPECT_EQ(fmod->r3.u64, 0x1234u);
  EXPECT_EQ(probe_.last_argument, 0x00A0B0C0u);

  // The worker now mixes with that argument and gives r3 back as the title's function left it.
  worker->r3.u64 = 0x77;
  WorkerRun(*worker);
  EXPECT_EQ(probe_.mixes, 2);
  EXPECT_EQ(probe_.mixes_on_worker, 1);
  EXPECT_EQ(probe_.last_argument, 0x00A0B0C0u);
  EXPECT_EQ(worker->r3.u64, 0u);

  // FMOD's own calls now return 0 at once, and still leave their argument.
  fmod->r3.u64 = 0x00D0E0F0;
  LarkmoorFmodMixHook(*fmod, nullptr);
  EXPECT_EQ(fmod->r3.u64, 0u);
  EXPECT_EQ(probe_.mixes, 2);
  WorkerRun(*worker);
  EXPECT_EQ(probe_.last_argument, 0x00D0E0F0u);

  // Option off: the worker clears its flag at its next run and FMOD's thread mixes again.
  ASSERT_TRUE(rex::cvar::SetFlagByName("larkmoor_fmod_on_audio_thread", "false"));
  const int mixes = probe_.mixes;
  WorkerRun(*worker);
  EXPECT_EQ(probe_.mixes, mixes);
  for (int i = 0; i < 3; ++i) {
    fmod->r3.u64 = 9;
    LarkmoorFmodMixHook(*fmod, nullptr);
    EXPECT_EQ(fmod->r3.u64, 0x1234u);
  }
  EXPECT_EQ(probe_.mixes, mixes + 3);
}

// Both threads hammer their functions while the option flips; the two mixes never overlap.
TEST_F(FmodMixing, MixesNeverOverlap) {
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    auto ctx = MakeContext();
    while (!stop) WorkerRun(*ctx);
  });
  std::thread fmod([&] {
    auto ctx = MakeContext();
    uint32_t n = 1;
    while (!stop) {
      ctx->r3.u64 = n++;
      LarkmoorFmodMixHook(*ctx, nullptr);
    }
  });
  for (int i = 0; i < 40; ++i) {
    rex::cvar::SetFlagByName("larkmoor_fmod_on_audio_thread", i % 2 ? "true" : "false");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  worker.join();
  fmod.join();
  EXPECT_FALSE(probe_.overlapped);
  EXPECT_GT(probe_.mixes_on_worker, 0);
  EXPECT_GT(probe_.mixes - probe_.mixes_on_worker, 0);
}

// Generated form: a title function with a setjmp site that calls FMOD's mix through its hook;
// the mix longjmps back to it past the hook's host frame. r3 = 1 when the longjmp landed.
constexpr uint32_t kMixJumpBuffer = 0x82A40000;
PPC_FUNC(sub_82FF0400) {
  PPCContext snapshot;
  int32_t result;
  ctx.r3.u64 = kMixJumpBuffer;
  PPC_GUEST_SETJMP(snapshot, result);
  if (result == 0) {
    ctx.r3.u64 = 0x42;
    LarkmoorFmodMixHook(ctx, base);
    ctx.r3.u64 = 0;  // not reached
    return;
  }
  ctx.r3.u64 = static_cast<uint64_t>(result);
}

// A guest longjmp out of FMOD's mix leaves no host lock held: the other thread's mix runs.
TEST_F(FmodMixing, ALongjmpOutOfTheMixLeavesNoLockHeld) {
  SetBody(0x82273560, [](PPCContext& ctx, uint8_t*) {
    g_probe->mixes++;
    if (t_is_worker) g_probe->mixes_on_worker++;
    if (!t_is_worker && ctx.r3.u32 == 0x42) ppc_longjmp(kMixJumpBuffer, 1);
    ctx.r3.u64 = 0x1234;
  });
  // Start with FMOD's thread mixing itself, whatever the tests before left.
  ASSERT_TRUE(rex::cvar::SetFlagByName("larkmoor_fmod_on_audio_thread", "false"));
  auto first_worker = MakeContext();
  WorkerRun(*first_worker);
  ASSERT_TRUE(rex::cvar::SetFlagByName("larkmoor_fmod_on_audio_thread", "true"));
  auto fmod = MakeContext();
  uint8_t base[16] = {};
  sub_82FF0400(*fmod, base);
  ASSERT_EQ(fmod->r3.u64, 1u);
  EXPECT_EQ(probe_.mixes, 1);
  EXPECT_EQ(probe_.worker_runs, 1);

  // The worker's mix (on another thread) and FMOD's next one (on this thread) both go through.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> worker_done = done->get_future();
  std::thread([done] {
    auto worker = MakeContext();
    WorkerRun(*worker);
    done->set_value();
  }).detach();
  if (worker_done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    FAIL() << "the worker's mix waits for a lock the longjmp left held";
  }
  EXPECT_EQ(probe_.mixes_on_worker, 1);
  // With the option off the worker hands mixing back, and FMOD's thread takes the lock again.
  ASSERT_TRUE(rex::cvar::SetFlagByName("larkmoor_fmod_on_audio_thread", "false"));
  auto worker = MakeContext();
  WorkerRun(*worker);
  fmod->r3.u64 = 7;
  LarkmoorFmodMixHook(*fmod, base);
  EXPECT_EQ(fmod->r3.u64, 0x1234u);
}

}  // namespace
