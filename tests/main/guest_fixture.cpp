/*
 * Lets tests run the title's hooks with chosen guest code and a controlled clock. The generated
 * functions defined near the end forward to RunBody, which looks up the guest address in one
 * process-wide map filled by SetBody. While a FakeTime object lives, the host time source reads a
 * fake clock, and a sleep only records its length and moves that clock on. The map has no lock;
 * the clock is atomic and the sleep list has a mutex.
 */
#include "tests/main/guest_fixture.h"

#include <map>
#include <mutex>
#include <vector>

#include "src/host_time.h"
#include "src/title_hooks.h"

namespace larkmoor_test {
namespace {

std::map<uint32_t, GuestBody>& Bodies() {
  static std::map<uint32_t, GuestBody> bodies;
  return bodies;
}

void RunBody(uint32_t address, PPCContext& ctx, uint8_t* base) {
  // Unlike operator[], find adds no entry for an unset address, so running bodies only reads the
  // map.
  auto it = Bodies().find(address);
  if (it != Bodies().end() && it->second) it->second(ctx, base);
}

std::atomic<int64_t> g_fake_now{0};
std::mutex g_sleeps_mutex;
std::vector<int64_t> g_sleeps;

int64_t FakeNow() { return g_fake_now.load(); }
void FakeSleep(int64_t microseconds) {
  {
    std::lock_guard lock(g_sleeps_mutex);
    g_sleeps.push_back(microseconds);
  }
  // Microseconds become nanoseconds: a sleep of 200 moves the clock on by 200'000.
  g_fake_now.fetch_add(microseconds * 1000);
}

}  // namespace

void SetBody(uint32_t guest_address, GuestBody body) { Bodies()[guest_address] = std::move(body); }
void ClearBodies() { Bodies().clear(); }

GuestEnvironment::GuestEnvironment() {
  memory_ = rex::memory::Memory::Create();
  kernel_ = std::make_unique<rex::system::KernelState>(nullptr, memory_.get(),
                                                       std::filesystem::current_path());
  rex::system::set_kernel_state(kernel_.get());
}

GuestEnvironment::~GuestEnvironment() {
  // The global pointer is cleared first so that it does not dangle; the kernel state goes before
  // the memory because it was given a raw pointer to it.
  rex::system::set_kernel_state(nullptr);
  kernel_.reset();
  memory_.reset();
}

std::unique_ptr<PPCContext> MakeContext() {
  auto ctx = std::make_unique<PPCContext>();
  std::memset(ctx.get(), 0, sizeof(PPCContext));
  return ctx;
}

FakeTime::FakeTime() {
  g_fake_now.store(1'000'000'000'000);
  // Drops sleeps left by an earlier test, since the list outlives each FakeTime.
  TakeSleeps();
  larkmoor::SetHostTimeSource({&FakeNow, &FakeSleep});
}
FakeTime::~FakeTime() { larkmoor::SetHostTimeSource({}); }
void FakeTime::Set(int64_t nanoseconds) { g_fake_now.store(nanoseconds); }
void FakeTime::Advance(int64_t nanoseconds) { g_fake_now.fetch_add(nanoseconds); }
int64_t FakeTime::Now() { return g_fake_now.load(); }
std::vector<int64_t> FakeTime::TakeSleeps() {
  std::lock_guard lock(g_sleeps_mutex);
  return std::exchange(g_sleeps, {});
}

}  // namespace larkmoor_test

// The title's generated bodies, in the guest function form.
#define LARKMOOR_TEST_BODY(index, name, address)       \
  void sub_##address(PPCContext& ctx, uint8_t* base) { \
    larkmoor_test::RunBody(0x##address, ctx, base);    \
  }
LARKMOOR_DEVICE_WRAPPERS(LARKMOOR_TEST_BODY)
#undef LARKMOOR_TEST_BODY
void sub_8221BA10(PPCContext& ctx, uint8_t* base) { larkmoor_test::RunBody(0x8221BA10, ctx, base); }
void sub_82273560(PPCContext& ctx, uint8_t* base) { larkmoor_test::RunBody(0x82273560, ctx, base); }

#include "platform/runtime/cvar.h"
#include "platform/runtime/flags.h"

namespace larkmoor_test {

void SetVerticalBlank(double hz, bool vsync) {
  // Links the runtime's own options (vsync, video_mode_refresh_rate) into the test.
  (void)FLAGS_fullscreen_storage_.load();
  rex::cvar::SetFlagByName("vsync", vsync ? "true" : "false");
  rex::cvar::SetFlagByName("video_mode_refresh_rate", std::to_string(hz));
  FakeTime::Advance(2'000'000'000);
}

}  // namespace larkmoor_test
