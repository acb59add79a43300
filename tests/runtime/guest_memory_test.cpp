#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/critical_region.h"
#include "platform/runtime/memory.h"

namespace {

using rex::memory::Memory;

class GuestMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = Memory::Create();
    ASSERT_NE(memory_, nullptr);
  }
  std::unique_ptr<Memory> memory_;
};

TEST_F(GuestMemoryTest, AddressRuleAddsTheTailOffsetFromE0000000) {
  uint8_t* base = memory_->virtual_membase();
  EXPECT_EQ(memory_->TranslateVirtual(0xDFFFFFFFu), base + 0xDFFFFFFFull);
  EXPECT_EQ(memory_->TranslateVirtual(0xE0000000u), base + 0xE0001000ull);
  EXPECT_EQ(memory_->TranslateVirtual(0xFFFFFFFFu), base + 0x100000FFFull);

  memory_->Store<uint32_t>(0xE0000000u, 0xCAFEF00Du);
  uint32_t raw;
  std::memcpy(&raw, base + 0xE0001000ull, 4);
  EXPECT_EQ(raw, 0x0DF0FECAu);  // big-endian in memory
  // The last byte of the tail is usable too.
  base[0x100000FFFull] = 0x5A;
  EXPECT_EQ(*memory_->TranslateVirtual(0xFFFFFFFFu), 0x5A);
  EXPECT_EQ(memory_->HostToGuestVirtual(base + 0xE0001000ull), 0xE0000000u);
  EXPECT_EQ(memory_->HostToGuestVirtual(base + 0x82000000ull), 0x82000000u);
}

TEST_F(GuestMemoryTest, WordsAreStoredBigEndian) {
  memory_->Store<uint32_t>(0x40001000u, 0x12345678u);
  const uint8_t* bytes = memory_->TranslateVirtual(0x40001000u);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[1], 0x34);
  EXPECT_EQ(bytes[2], 0x56);
  EXPECT_EQ(bytes[3], 0x78);
  memory_->Store<double>(0x40001008u, 1.5);
  EXPECT_EQ(memory_->Load<uint64_t>(0x40001008u), 0x3FF8000000000000ull);
  EXPECT_EQ(memory_->Load<double>(0x40001008u), 1.5);
  memory_->Store<uint16_t>(0x40001010u, 0xBEEF);
  EXPECT_EQ(bytes[0x10], 0xBE);
}

TEST_F(GuestMemoryTest, PhysicalRangesAndViewShowTheSameBytes) {
  // Physical 0x12340 through A, C, the physical view, and the top range (shifted by 0x1000).
  memory_->Store<uint32_t>(0xA0012340u, 0x11223344u);
  EXPECT_EQ(memory_->Load<uint32_t>(0xC0012340u), 0x11223344u);
  EXPECT_EQ(rex::memory::load_and_swap<uint32_t>(memory_->TranslatePhysical(0x12340u)),
            0x11223344u);
  EXPECT_EQ(memory_->Load<uint32_t>(0xE0011340u), 0x11223344u);
  EXPECT_EQ(Memory::GetPhysicalAddress(0xA0012340u), 0x12340u);
  EXPECT_EQ(Memory::GetPhysicalAddress(0xC0012340u), 0x12340u);
  EXPECT_EQ(Memory::GetPhysicalAddress(0xE0011340u), 0x12340u);
  // Ordinary virtual memory is not an alias.
  EXPECT_EQ(memory_->Load<uint32_t>(0x00012340u), 0u);
}

struct Recorded {
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  std::vector<bool> exact;
  std::vector<std::thread::id> threads;
  bool held_lock = false;
  std::pair<uint32_t, uint32_t> answer{0, 0xFFFFFFFFu};
};

std::pair<uint32_t, uint32_t> RecordInvalidation(void* context, uint32_t start, uint32_t length,
                                                 bool exact) {
  auto* recorded = static_cast<Recorded*>(context);
  recorded->calls.emplace_back(start, length);
  recorded->exact.push_back(exact);
  recorded->threads.push_back(std::this_thread::get_id());
  // The callback runs under the global critical region (it is recursive, so this succeeds on
  // the holder's thread only).
  recorded->held_lock = rex::thread::global_critical_region::mutex().try_lock();
  if (recorded->held_lock) rex::thread::global_critical_region::mutex().unlock();
  if (recorded->answer.second == 0xFFFFFFFFu) return {start, length};
  return recorded->answer;
}

TEST_F(GuestMemoryTest, GuestStoreIntoWatchedRangeIsDeliveredOnceThenTheWatchIsOff) {
  const uint32_t page = static_cast<uint32_t>(rex::memory::page_size());
  Recorded recorded;
  void* handle =
      memory_->RegisterPhysicalMemoryInvalidationCallback(&RecordInvalidation, &recorded);
  ASSERT_NE(handle, nullptr);
  const uint32_t physical = 0x00200000u;
  memory_->EnablePhysicalMemoryAccessCallbacks(physical, 4 * page, true, false);
  EXPECT_TRUE(memory_->IsPhysicalPageWatched(physical + page));

  // Reads do not fire.
  EXPECT_EQ(memory_->Load<uint32_t>(0xA0000000u + physical + page), 0u);
  memory_->DeliverWriteFaults();
  EXPECT_TRUE(recorded.calls.empty());

  // A guest store through the C range into the second page goes through at once; the fault
  // handler only records it, and the delivery calls back.
  memory_->Store<uint32_t>(0xC0000000u + physical + page + 8, 0xDEADBEEFu);
  EXPECT_EQ(memory_->Load<uint32_t>(0xA0000000u + physical + page + 8), 0xDEADBEEFu);
  EXPECT_FALSE(memory_->IsPhysicalPageWatched(physical + page));
  EXPECT_TRUE(recorded.calls.empty());
  memory_->DeliverWriteFaults();
  ASSERT_EQ(recorded.calls.size(), 1u);
  EXPECT_EQ(recorded.calls[0].first, physical + page);
  EXPECT_EQ(recorded.calls[0].second, page);
  EXPECT_FALSE(recorded.exact[0]);  // a CPU write: the callee may widen it
  EXPECT_TRUE(recorded.held_lock);

  // The page written is off; the others stay armed.
  EXPECT_TRUE(memory_->IsPhysicalPageWatched(physical));
  memory_->Store<uint32_t>(0xA0000000u + physical + page + 16, 1u);
  memory_->DeliverWriteFaults();
  EXPECT_EQ(recorded.calls.size(), 1u);

  // A store through the top range (+0x1000 rule) into the third page fires for that page.
  memory_->Store<uint32_t>(0xE0000000u + physical + 2 * page - 0x1000u, 2u);
  memory_->DeliverWriteFaults();
  ASSERT_EQ(recorded.calls.size(), 2u);
  EXPECT_EQ(recorded.calls[1].first, physical + 2 * page);
  memory_->UnregisterPhysicalMemoryInvalidationCallback(handle);
}

TEST_F(GuestMemoryTest, TheRangeTheCallbackAnswersIsDisarmedWhole) {
  const uint32_t page = static_cast<uint32_t>(rex::memory::page_size());
  Recorded recorded;
  recorded.answer = {0x00300000u, 8 * page};  // the callee widened to eight pages
  void* handle =
      memory_->RegisterPhysicalMemoryInvalidationCallback(&RecordInvalidation, &recorded);
  memory_->EnablePhysicalMemoryAccessCallbacks(0x00300000u, 16 * page, true, false);
  memory_->Store<uint8_t>(0xA0300000u + 3 * page, 7);
  EXPECT_TRUE(memory_->IsPhysicalPageWatched(0x00300000u));  // until the callee has answered
  memory_->DeliverWriteFaults();
  ASSERT_EQ(recorded.calls.size(), 1u);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_FALSE(memory_->IsPhysicalPageWatched(0x00300000u + i * page)) << i;
  }
  EXPECT_TRUE(memory_->IsPhysicalPageWatched(0x00300000u + 8 * page));
  memory_->UnregisterPhysicalMemoryInvalidationCallback(handle);
}

// The fault handler runs on the writing thread, where it may not allocate, lock or log: the
// watcher's own thread hears of the write when it asks.
TEST_F(GuestMemoryTest, WriteOnAGuestThreadIsDeliveredOnTheWatchersThread) {
  const uint32_t page = static_cast<uint32_t>(rex::memory::page_size());
  Recorded recorded;
  void* handle =
      memory_->RegisterPhysicalMemoryInvalidationCallback(&RecordInvalidation, &recorded);
  memory_->EnablePhysicalMemoryAccessCallbacks(0x00400000u, 4 * page, true, false);
  std::thread writer([&] {
    // Three neighbouring pages, in an order that merges into one range.
    memory_->Store<uint32_t>(0xA0400010u + page, 42u);
    memory_->Store<uint32_t>(0xA0400010u, 43u);
    memory_->Store<uint32_t>(0xA0400010u + 2 * page, 44u);
  });
  writer.join();
  EXPECT_TRUE(recorded.calls.empty());
  EXPECT_EQ(memory_->Load<uint32_t>(0xA0400010u + page), 42u);
  memory_->DeliverWriteFaults();
  ASSERT_EQ(recorded.calls.size(), 1u);
  EXPECT_EQ(recorded.calls[0], std::make_pair(0x00400000u, 3 * page));
  EXPECT_EQ(recorded.threads[0], std::this_thread::get_id());
  EXPECT_TRUE(memory_->IsPhysicalPageWatched(0x00400000u + 3 * page));
  memory_->DeliverWriteFaults();  // nothing new
  EXPECT_EQ(recorded.calls.size(), 1u);
  memory_->UnregisterPhysicalMemoryInvalidationCallback(handle);
}

// More separate faults than the record holds: none may be lost, so every watcher is told that
// all of physical memory was written, and the record works as before afterwards.
TEST_F(GuestMemoryTest, FaultsBeyondTheRecordInvalidateEverything) {
  const uint32_t page = static_cast<uint32_t>(rex::memory::page_size());
  constexpr uint32_t kFaults = Memory::kWriteFaultRecordSize + 1;
  const uint32_t base = 0x01000000u;
  Recorded recorded;
  void* handle =
      memory_->RegisterPhysicalMemoryInvalidationCallback(&RecordInvalidation, &recorded);
  memory_->EnablePhysicalMemoryAccessCallbacks(base, 2 * kFaults * page, true, false);
  memory_->EnablePhysicalMemoryAccessCallbacks(0x00800000u, page, true, false);
  // Every other page: no two faults merge.
  for (uint32_t i = 0; i < kFaults; ++i)
    memory_->Store<uint8_t>(0xA0000000u + base + 2 * i * page, 1);
  memory_->DeliverWriteFaults();
  ASSERT_EQ(recorded.calls.size(), 1u);
  EXPECT_EQ(recorded.calls[0], std::make_pair(0u, rex::memory::kPhysicalMemorySize));
  EXPECT_FALSE(recorded.exact[0]);
  EXPECT_FALSE(memory_->IsPhysicalPageWatched(base + page));
  EXPECT_FALSE(memory_->IsPhysicalPageWatched(0x00800000u));

  memory_->EnablePhysicalMemoryAccessCallbacks(base, page, true, false);
  memory_->Store<uint8_t>(0xA0000000u + base, 2);
  memory_->DeliverWriteFaults();
  ASSERT_EQ(recorded.calls.size(), 2u);
  EXPECT_EQ(recorded.calls[1], std::make_pair(base, page));
  memory_->UnregisterPhysicalMemoryInvalidationCallback(handle);
}

TEST_F(GuestMemoryTest, HostWritesThroughThePhysicalViewAreReportedExplicitly) {
  Recorded recorded;
  void* handle =
      memory_->RegisterPhysicalMemoryInvalidationCallback(&RecordInvalidation, &recorded);
  memory_->EnablePhysicalMemoryAccessCallbacks(0x00500000u, 0x2000, true, false);
  memory_->InvalidatePhysicalMemory(0x00500100u, 0x10);
  ASSERT_EQ(recorded.calls.size(), 1u);
  EXPECT_EQ(recorded.calls[0], std::make_pair(0x00500100u, 0x10u));
  EXPECT_FALSE(memory_->IsPhysicalPageWatched(0x00500000u));
  // Nothing armed: no call.
  memory_->InvalidatePhysicalMemory(0x00600000u, 0x10);
  EXPECT_EQ(recorded.calls.size(), 1u);
  memory_->UnregisterPhysicalMemoryInvalidationCallback(handle);
}

TEST_F(GuestMemoryTest, UnregisteredCallbackIsNotCalled) {
  Recorded recorded;
  void* handle =
      memory_->RegisterPhysicalMemoryInvalidationCallback(&RecordInvalidation, &recorded);
  memory_->UnregisterPhysicalMemoryInvalidationCallback(handle);
  memory_->EnablePhysicalMemoryAccessCallbacks(0x00700000u, 0x1000, true, false);
  memory_->Store<uint32_t>(0xA0700000u, 1u);
  memory_->DeliverWriteFaults();
  EXPECT_TRUE(recorded.calls.empty());
  EXPECT_FALSE(memory_->IsPhysicalPageWatched(0x00700000u));
}

TEST_F(GuestMemoryTest, HeapsHandOutZeroedAlignedBlocksAndReuseFreedOnes) {
  uint32_t a = memory_->SystemHeapAlloc(100, 64);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a % 64, 0u);
  EXPECT_GE(a, 0x40000000u);
  memory_->Store<uint32_t>(a, 0xFFFFFFFFu);
  memory_->SystemHeapFree(a);
  uint32_t b = memory_->SystemHeapAlloc(100, 64);
  EXPECT_EQ(b, a);
  EXPECT_EQ(memory_->Load<uint32_t>(b), 0u);
  EXPECT_EQ(memory_->SystemHeapAlloc(0x7FFFFFFFu), 0u);  // exhausted: 0, no crash

  uint32_t p = memory_->PhysicalAlloc(0x3000);
  ASSERT_GE(p, 0xA0000000u);
  EXPECT_EQ(p % 0x1000, 0u);
  EXPECT_EQ(memory_->QueryAllocationSize(p), 0x3000u);
  memory_->PhysicalFree(p);
  EXPECT_EQ(memory_->QueryAllocationSize(p), 0u);
}

}  // namespace

namespace {

// The write-watch handler takes only faults it owns: any other crash still ends the process.
TEST(GuestMemoryDeathTest, FaultsOutsideTheWatchesStillCrash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto memory = rex::memory::Memory::Create();
        volatile uintptr_t address = 16;
        *reinterpret_cast<volatile uint32_t*>(address) = 1;
      },
      "");
}

}  // namespace
