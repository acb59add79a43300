#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/runtime/exports.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/xthread.h"
#include "runtime_fixture.h"

namespace {

using rex::system::X_STATUS_SUCCESS;
using rex::system::XThread;

// Guest data the two threads share, in the image's data area.
constexpr uint32_t kShared = 0x82001000u;  // +0 event handle, +4 value, +8 order counter
constexpr uint32_t kFrame = 0x60;

std::atomic<int> g_worker_finished_before_main{-1};

// The worker: sleeps a little so the main thread is surely waiting, writes its value, records
// that it came first, and sets the event.
void GuestWorker(PPCContext& ctx, uint8_t* base) {
  const uint32_t shared = ctx.r3.u32;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  rex::memory::store_and_swap<uint32_t>(base + shared + 4, 0x600DF00Du);
  rex::memory::store_and_swap<uint32_t>(base + shared + 8, 1);
  ctx.r3.u64 = rex::memory::load_and_swap<uint32_t>(base + shared);
  ctx.r4.u64 = 0;
  __imp__NtSetEvent(ctx, base);
  ctx.r3.u64 = 7;  // exit code
}

// The main thread: creates a synchronisation event, starts the worker, waits on the event,
// then checks that the worker's writes are visible, waits for the worker to end and closes
// both handles. r3 = 0 when everything held.
void GuestMain(PPCContext& ctx, uint8_t* base) {
  ctx.r1.u64 -= kFrame;
  const uint32_t sp = ctx.r1.u32;
  ctx.r3.u64 = kShared;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = 1;  // synchronisation event
  ctx.r6.u64 = 0;
  __imp__NtCreateEvent(ctx, base);
  if (ctx.r3.u32 != X_STATUS_SUCCESS) return;
  // ExCreateThread(&handle, stack, &id, startup, start, context, flags)
  ctx.r3.u64 = sp + 0x50;
  ctx.r4.u64 = 0x10000;
  ctx.r5.u64 = sp + 0x54;
  ctx.r6.u64 = 0;
  ctx.r7.u64 = runtime_test::kCodeBase + 0x100;
  ctx.r8.u64 = kShared;
  ctx.r9.u64 = 0;
  __imp__ExCreateThread(ctx, base);
  if (ctx.r3.u32 != X_STATUS_SUCCESS) return;
  ctx.r3.u64 = rex::memory::load_and_swap<uint32_t>(base + kShared);
  ctx.r4.u64 = 1;
  ctx.r5.u64 = 0;
  ctx.r6.u64 = 0;
  __imp__NtWaitForSingleObjectEx(ctx, base);
  const uint32_t wait_status = ctx.r3.u32;
  g_worker_finished_before_main =
      rex::memory::load_and_swap<uint32_t>(base + kShared + 8) == 1 ? 1 : 0;
  const uint32_t value = rex::memory::load_and_swap<uint32_t>(base + kShared + 4);
  // Wait for the worker thread itself.
  const uint32_t thread_handle = rex::memory::load_and_swap<uint32_t>(base + sp + 0x50);
  ctx.r3.u64 = thread_handle;
  ctx.r4.u64 = 1;
  ctx.r5.u64 = 0;
  ctx.r6.u64 = 0;
  __imp__NtWaitForSingleObjectEx(ctx, base);
  const uint32_t thread_wait = ctx.r3.u32;
  ctx.r3.u64 = thread_handle;
  __imp__NtClose(ctx, base);
  ctx.r3.u64 = rex::memory::load_and_swap<uint32_t>(base + kShared);
  __imp__NtClose(ctx, base);
  ctx.r1.u64 += kFrame;
  ctx.r3.u64 = (wait_status == 0 && thread_wait == 0 && value == 0x600DF00Du) ? 0 : 1;
}

// Waits forever on an event nobody sets.
void GuestWaitForever(PPCContext& ctx, uint8_t* base) {
  ctx.r3.u64 = 0x82001100u;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = 0;
  ctx.r6.u64 = 0;
  __imp__NtCreateEvent(ctx, base);
  ctx.r3.u64 = rex::memory::load_and_swap<uint32_t>(base + 0x82001100u);
  ctx.r4.u64 = 1;
  ctx.r5.u64 = 0;
  ctx.r6.u64 = 0;
  __imp__NtWaitForSingleObjectEx(ctx, base);
  ctx.r3.u64 = 0xBAD;  // never reached: the termination unwinds the thread
}

// Records its own registers: r1 inside its stack, r13 its thread block, r3 its argument.
std::atomic<uint32_t> g_seen_r1{0}, g_seen_r13{0}, g_seen_r3{0};
void GuestRegisters(PPCContext& ctx, uint8_t*) {
  g_seen_r1 = ctx.r1.u32;
  g_seen_r13 = ctx.r13.u32;
  g_seen_r3 = ctx.r3.u32;
  ctx.r3.u64 = 0x1234;
}

// r3 = r3 * r4 + r5.
void GuestMultiplyAdd(PPCContext& ctx, uint8_t*) {
  ctx.r3.u64 = ctx.r3.u64 * ctx.r4.u64 + ctx.r5.u64;
}

// Writes r1 to the host address in r3 (a test's probe, not guest code's manners).
void GuestReportStack(PPCContext& ctx, uint8_t*) {
  *reinterpret_cast<uint64_t*>(static_cast<uintptr_t>(ctx.r3.u64)) = ctx.r1.u64;
}

PPCFuncMapping g_mappings[] = {
    {runtime_test::kCodeBase + 0x000, &GuestMain},
    {runtime_test::kCodeBase + 0x100, &GuestWorker},
    {runtime_test::kCodeBase + 0x200, &GuestWaitForever},
    {runtime_test::kCodeBase + 0x300, &GuestRegisters},
    {runtime_test::kCodeBase + 0x400, &GuestMultiplyAdd},
    {runtime_test::kCodeBase + 0x500, &GuestReportStack},
    {0, nullptr},
};

class GuestThreadTest : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override { StartRuntime(g_mappings); }

  rex::system::object_ref<XThread> Start(uint32_t address, uint32_t argument = 0) {
    XThread::CreationParams params;
    params.start_address = address;
    params.start_context = argument;
    params.creation_flags = XThread::kCreateSuspended;
    auto thread = XThread::Create(runtime_->kernel_state(), params);
    EXPECT_TRUE(thread);
    return thread;
  }
};

TEST_F(GuestThreadTest, TwoGuestThreadsSynchroniseOnAnEvent) {
  g_worker_finished_before_main = -1;
  auto main = Start(runtime_test::kCodeBase);
  ASSERT_TRUE(main);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(main->has_exited());  // suspended until resumed
  main->Resume();
  EXPECT_EQ(main->Wait(0, 0, false, nullptr), X_STATUS_SUCCESS);
  EXPECT_EQ(main->exit_code(), 0u);
  EXPECT_EQ(g_worker_finished_before_main.load(), 1);
}

TEST_F(GuestThreadTest, ThreadStartsWithItsStackBlockAndArgument) {
  auto thread = Start(runtime_test::kCodeBase + 0x300, 0xABCD);
  thread->Resume();
  ASSERT_EQ(thread->Wait(0, 0, false, nullptr), X_STATUS_SUCCESS);
  EXPECT_EQ(thread->exit_code(), 0x1234u);
  EXPECT_EQ(g_seen_r3.load(), 0xABCDu);
  EXPECT_EQ(g_seen_r13.load(), thread->thread_block());
  EXPECT_GT(g_seen_r1.load(), thread->stack_base());
  EXPECT_LT(g_seen_r1.load(), thread->stack_limit());
  EXPECT_EQ(g_seen_r1.load() % 16, 0u);
}

TEST_F(GuestThreadTest, WaitWithTimeoutTimesOut) {
  auto thread = Start(runtime_test::kCodeBase + 0x200);
  // Not resumed: the thread has not ended, so a 10 ms wait times out.
  const int64_t timeout = -10 * 10000;  // 10 ms, relative, in 100 ns units
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(thread->Wait(0, 0, false, &timeout), rex::system::X_STATUS_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(9));
}

TEST_F(GuestThreadTest, TerminateTitleEndsBlockedAndSuspendedThreads) {
  auto blocked = Start(runtime_test::kCodeBase + 0x200);
  blocked->Resume();
  auto suspended = Start(runtime_test::kCodeBase + 0x200);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(blocked->has_exited());
  EXPECT_TRUE(runtime_->kernel_state()->TerminateTitle());
  EXPECT_TRUE(blocked->has_exited());
  EXPECT_TRUE(suspended->has_exited());
  EXPECT_EQ(blocked->exit_code(), rex::system::X_STATUS_THREAD_IS_TERMINATING);
  EXPECT_EQ(runtime_->kernel_state()->running_thread_count(), 0u);
}

TEST_F(GuestThreadTest, RuntimeDestroyedWhileAThreadWaitsStopsIt) {
  auto blocked = Start(runtime_test::kCodeBase + 0x200);
  blocked->Resume();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  blocked.reset();
  runtime_.reset();  // terminates, joins and frees without hanging
  SUCCEED();
}

TEST_F(GuestThreadTest, ThreadAtAnAddressWithoutFunctionEndsWithAFailure) {
  auto thread = Start(runtime_test::kCodeBase + 0x800);
  thread->Resume();
  ASSERT_EQ(thread->Wait(0, 0, false, nullptr), X_STATUS_SUCCESS);
  EXPECT_EQ(thread->exit_code(), rex::system::X_STATUS_UNSUCCESSFUL);
}

// The stack pointer the calling host thread's guest code runs on.
uint64_t GuestStackOf(rex::runtime::FunctionDispatcher& dispatcher) {
  thread_local uint64_t seen = 0;
  (void)dispatcher.Call(runtime_test::kCodeBase + 0x500, {reinterpret_cast<uintptr_t>(&seen)});
  return seen;
}

TEST_F(GuestThreadTest, DispatcherRunsGuestFunctionsOnHostThreadsWithStacksOfTheirOwn) {
  rex::runtime::FunctionDispatcher* dispatcher = runtime_->function_dispatcher();
  ASSERT_NE(dispatcher, nullptr);
  EXPECT_EQ(dispatcher->Call(runtime_test::kCodeBase + 0x400, {6, 7, 8}), 50u);
  // Two host threads alive at once run on different guest stacks.
  std::atomic<int> arrived{0};
  uint64_t stacks[2] = {};
  auto caller = [&](int i) {
    stacks[i] = GuestStackOf(*dispatcher);
    ++arrived;
    while (arrived.load() < 2) std::this_thread::yield();
  };
  std::thread a(caller, 0), b(caller, 1);
  a.join();
  b.join();
  EXPECT_NE(stacks[0], 0u);
  EXPECT_NE(stacks[0], stacks[1]);
  // A target without a function answers 0 instead of jumping anywhere.
  EXPECT_EQ(dispatcher->Call(runtime_test::kCodeBase + 0x900, {5}), 0u);
}

}  // namespace
