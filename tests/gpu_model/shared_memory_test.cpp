// The shared memory mirror's page bitmaps, range watches, pools and upload requests, on real
// guest memory with its write watches.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "platform/runtime/critical_region.h"
#include "tests/gpu_model/shared_memory_fixture.h"

namespace rex::graphics {
namespace {

using test::RecordingSharedMemory;
using PageRange = SharedMemory::PageRange;

class SharedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = test::MakeGuestMemory();
    ASSERT_TRUE(memory_) << "guest memory could not be reserved";
    ASSERT_EQ(rex::memory::page_size(), 4096u) << "the cases below assume 4 KB pages";
    shared_ = std::make_unique<RecordingSharedMemory>(memory_.get());
  }
  void TearDown() override {
    shared_.reset();
    memory_.reset();
  }

  // A CPU write through the guest's view of physical memory (faults when the page is armed).
  void GuestWrite(uint32_t physical_address, uint8_t value = 0x5A) {
    memory_->TranslateVirtual(rex::memory::kPhysicalRangeA + physical_address)[0] = value;
  }

  struct Fired {
    std::vector<uint64_t> arguments;
    std::vector<bool> by_gpu;
  };
  static void RecordFire(SharedMemory::GlobalLock&, void* context, void*, uint64_t argument,
                         bool invalidated_by_gpu) {
    auto* fired = static_cast<Fired*>(context);
    if (!fired) return;
    fired->arguments.push_back(argument);
    fired->by_gpu.push_back(invalidated_by_gpu);
  }

  std::unique_ptr<rex::memory::Memory> memory_;
  std::unique_ptr<RecordingSharedMemory> shared_;
};

TEST_F(SharedMemoryTest, PageSizeLog2AndInitialState) {
  EXPECT_EQ(shared_->page_size_log2(), 12u);
  EXPECT_FALSE(shared_->IsPageValid(0));
  EXPECT_FALSE(shared_->IsPageValid(0x1FFFF));
}

TEST_F(SharedMemoryTest, NonExactInvalidationWidensInsideItsWordUpToGpuWrittenPages) {
  // No GPU-written page in the word: the whole 64-page word goes.
  shared_->MarkRangeValid(0, 128 << 12, false);
  auto range = shared_->PhysicalMemoryInvalidationCallback(70 << 12, 1, false);
  EXPECT_EQ(range.first, 64u << 12);
  EXPECT_EQ(range.second, 64u << 12);
  EXPECT_TRUE(shared_->IsPageValid(63));
  for (uint32_t p = 64; p < 128; ++p) EXPECT_FALSE(shared_->IsPageValid(p)) << p;

  // GPU-written pages 10 and 20 around page 15: pages 11-19 go, 10 and 20 stay.
  shared_->MarkRangeValid(10 << 12, 1 << 12, true);
  shared_->MarkRangeValid(20 << 12, 1 << 12, true);
  range = shared_->PhysicalMemoryInvalidationCallback(15 << 12, 1, false);
  EXPECT_EQ(range.first, 11u << 12);
  EXPECT_EQ(range.second, 9u << 12);
  EXPECT_TRUE(shared_->IsPageValid(10) && shared_->IsPageGpuWritten(10));
  EXPECT_TRUE(shared_->IsPageValid(20) && shared_->IsPageGpuWritten(20));
  EXPECT_TRUE(shared_->IsPageValid(9) && shared_->IsPageValid(21));
  for (uint32_t p = 11; p < 20; ++p) EXPECT_FALSE(shared_->IsPageValid(p)) << p;
}

TEST_F(SharedMemoryTest, ExactInvalidationClearsExactlyThePagesTouched) {
  shared_->MarkRangeValid(0, 64 << 12, true);
  auto range = shared_->PhysicalMemoryInvalidationCallback((5 << 12) + 100, 0x1000, true);
  EXPECT_EQ(range.first, 5u << 12);
  EXPECT_EQ(range.second, 2u << 12);  // the bytes reach into page 6
  for (uint32_t p = 0; p < 64; ++p) {
    const bool cleared = p == 5 || p == 6;
    EXPECT_EQ(shared_->IsPageValid(p), !cleared) << p;
    EXPECT_EQ(shared_->IsPageGpuWritten(p), !cleared) << p;
  }
}

TEST_F(SharedMemoryTest, OutOfWindowAndEmptyRequests) {
  using R = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(shared_->PhysicalMemoryInvalidationCallback(0x20000000, 4, false), R(0, 0xFFFFFFFF));
  EXPECT_EQ(shared_->PhysicalMemoryInvalidationCallback(0, 0, false), R(0, 0xFFFFFFFF));
  EXPECT_EQ(shared_->AddRangeWatch(0x20000000, 4, RecordFire, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(shared_->AddRangeWatch(0, 0, RecordFire, nullptr, nullptr, 0), nullptr);
  shared_->MarkRangeValid(0x20000000, 0x1000, false);
  shared_->MarkRangeValid(0, 0, false);
  EXPECT_FALSE(shared_->IsPageValid(0));
  // A length running past the window is cut there.
  auto range = shared_->PhysicalMemoryInvalidationCallback(0x1FFFF000, 0x10000, true);
  EXPECT_EQ(range, R(0x1FFFF000, 0x1000));
}

TEST_F(SharedMemoryTest, WatchOverTwelveMegabytesFromMidBucketHasFourBucketsAndFiresOnce) {
  Fired fired;
  const uint32_t start = 0x00200000;  // middle of bucket 0; the watch ends in bucket 3
  ASSERT_NE(shared_->AddRangeWatch(start, 12 << 20, RecordFire, &fired, nullptr, 7), nullptr);
  shared_->PhysicalMemoryInvalidationCallback(0, 0x01000000, true);
  EXPECT_EQ(fired.arguments, std::vector<uint64_t>{7});
  EXPECT_EQ(fired.by_gpu, std::vector<bool>{false});

  // Each bucket finds it on its own: an invalidation inside bucket 3 only fires it too.
  Fired last_bucket;
  shared_->AddRangeWatch(start, 12 << 20, RecordFire, &last_bucket, nullptr, 1);
  shared_->PhysicalMemoryInvalidationCallback(0x00D00000, 0x1000, true);
  EXPECT_EQ(last_bucket.arguments.size(), 1u);
  // Dropped after firing.
  shared_->PhysicalMemoryInvalidationCallback(0x00D00000, 0x1000, true);
  EXPECT_EQ(last_bucket.arguments.size(), 1u);
}

TEST_F(SharedMemoryTest, WatchIgnoresPagesOutsideItsRangeInTheSameBucket) {
  Fired fired;
  shared_->AddRangeWatch(0x10000, 0x2000, RecordFire, &fired, nullptr, 0);
  shared_->PhysicalMemoryInvalidationCallback(0x12000, 0x1000, true);  // the page after it
  shared_->PhysicalMemoryInvalidationCallback(0xF000, 0x1000, true);   // the page before it
  EXPECT_TRUE(fired.arguments.empty());
  shared_->PhysicalMemoryInvalidationCallback(0x11FFF, 1, true);
  EXPECT_EQ(fired.arguments.size(), 1u);
}

TEST_F(SharedMemoryTest, RemovedWatchIsNotCalled) {
  Fired fired;
  auto handle = shared_->AddRangeWatch(0, 0x1000, RecordFire, &fired, nullptr, 0);
  shared_->RemoveRangeWatch(handle);
  shared_->PhysicalMemoryInvalidationCallback(0, 0x1000, true);
  EXPECT_TRUE(fired.arguments.empty());
}

TEST_F(SharedMemoryTest, PoolsGrowByBlocksAndResetStartsAFreshBlock) {
  std::vector<SharedMemory::WatchHandle> handles;
  Fired ignored;
  for (uint32_t i = 0; i < SharedMemory::kWatchPoolBlockSize; ++i) {
    handles.push_back(shared_->AddRangeWatch(i << 12, 0x1000, RecordFire, &ignored, nullptr, i));
  }
  EXPECT_EQ(shared_->range_watch_block_count(), 1u);
  handles.push_back(shared_->AddRangeWatch(0, 0x1000, RecordFire, &ignored, nullptr, 0));
  EXPECT_EQ(shared_->range_watch_block_count(), 2u);
  EXPECT_EQ(std::set(handles.begin(), handles.end()).size(), handles.size());

  // A freed entry is reused before the block grows.
  shared_->RemoveRangeWatch(handles[5]);
  EXPECT_EQ(shared_->AddRangeWatch(0, 0x1000, RecordFire, &ignored, nullptr, 0), handles[5]);

  Fired fired;
  shared_->AddRangeWatch(0x20000000 - 0x1000, 0x1000, RecordFire, &fired, nullptr, 3);
  shared_->Reset();
  EXPECT_EQ(fired.by_gpu, std::vector<bool>{true});  // told of a GPU invalidation
  EXPECT_EQ(ignored.arguments.size(), SharedMemory::kWatchPoolBlockSize + 1);  // the live ones
  EXPECT_EQ(shared_->range_watch_block_count(), 0u);
  EXPECT_EQ(shared_->watch_node_block_count(), 0u);
  EXPECT_NE(shared_->AddRangeWatch(0, 0x1000, RecordFire, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(shared_->range_watch_block_count(), 1u);
}

TEST_F(SharedMemoryTest, ResetKeepsExactlyTheGpuWrittenPagesValid) {
  shared_->MarkRangeValid(0, 16 << 12, false);
  shared_->MarkRangeValid(4 << 12, 2 << 12, true);
  shared_->MarkRangeValid(100 << 12, 1 << 12, true);
  shared_->Reset();
  for (uint32_t p = 0; p < 128; ++p) {
    const bool gpu = p == 4 || p == 5 || p == 100;
    EXPECT_EQ(shared_->IsPageValid(p), gpu) << p;
    EXPECT_EQ(shared_->IsPageGpuWritten(p), gpu) << p;
  }
}

TEST_F(SharedMemoryTest, UploadsAreSortedMergedAndCoalesced) {
  const SharedMemory::Range touching[] = {{0x2000, 0x1000}, {0x1000, 0x1000}};
  ASSERT_TRUE(shared_->EnsureRangesUploaded(touching, 2));
  ASSERT_EQ(shared_->uploads.size(), 1u);
  EXPECT_EQ(shared_->uploads[0], (std::vector<PageRange>{{1, 2}}));
  // All valid now: no upload at all.
  ASSERT_TRUE(shared_->EnsureRangesUploaded(touching, 2));
  EXPECT_EQ(shared_->uploads.size(), 1u);

  // Valid page 11 splits a request into two runs; overlapping and out-of-order ranges merge;
  // runs of separate merged ranges that meet are joined.
  shared_->MarkRangeValid(11 << 12, 1 << 12, false);
  const SharedMemory::Range mixed[] = {
      {(13 << 12) + 5, 0x10}, {10 << 12, 0x2800}, {(12 << 12) + 1, 0x1000}, {0x40000, 0}};
  ASSERT_TRUE(shared_->EnsureRangesUploaded(mixed, 4));
  ASSERT_EQ(shared_->uploads.size(), 2u);
  EXPECT_EQ(shared_->uploads[1], (std::vector<PageRange>{{10, 1}, {12, 2}}));
}

TEST_F(SharedMemoryTest, RequestBoundsAndFailedUploads) {
  const SharedMemory::Range at_end{0x1FFFF000, 0x1000};
  EXPECT_TRUE(shared_->EnsureRangesUploaded(&at_end, 1));
  const SharedMemory::Range crossing[] = {{0, 0x1000}, {0x1FFFF000, 0x1001}};
  shared_->uploads.clear();
  EXPECT_FALSE(shared_->EnsureRangesUploaded(crossing, 2));
  EXPECT_TRUE(shared_->uploads.empty());  // nothing uploaded before the check
  EXPECT_TRUE(shared_->EnsureRangesUploaded(nullptr, 3));
  EXPECT_TRUE(shared_->EnsureRangesUploaded(crossing, 0));

  shared_->fail_uploads = true;
  EXPECT_FALSE(shared_->EnsureRangeUploaded(0x5000, 0x1000));
  shared_->fail_uploads = false;
  EXPECT_TRUE(shared_->EnsureRangeUploaded(0x5000, 0x1000));
  EXPECT_EQ(shared_->uploads.back(), (std::vector<PageRange>{{5, 1}}));  // asked for again
}

TEST_F(SharedMemoryTest, GuestWritesThroughWatchedMemoryInvalidateAndFire) {
  Fired fired;
  ASSERT_TRUE(shared_->EnsureRangeUploaded(0x40000, 0x3000));
  EXPECT_TRUE(memory_->IsPhysicalPageWatched(0x41000));
  shared_->AddRangeWatch(0x41000, 0x100, RecordFire, &fired, nullptr, 9);
  GuestWrite(0x41010);
  EXPECT_EQ(memory_->TranslatePhysical(0x41010)[0], 0x5A);  // the write went through at once
  EXPECT_TRUE(fired.arguments.empty());                     // the fault handler only recorded it
  memory_->DeliverWriteFaults();
  EXPECT_EQ(fired.arguments, std::vector<uint64_t>{9});
  EXPECT_FALSE(shared_->IsPageValid(0x41));
  EXPECT_FALSE(shared_->IsPageValid(0x40));  // widened through the word
  EXPECT_FALSE(memory_->IsPhysicalPageWatched(0x41000));
}

// Whether another thread can take the global critical region within two seconds.
bool AnotherThreadTakesTheRegion() {
  bool taken = false;
  std::thread([&taken] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!taken && std::chrono::steady_clock::now() < until) {
      std::unique_lock lock(rex::thread::global_critical_region::mutex(), std::defer_lock);
      taken = lock.try_lock();
      if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }).join();
  return taken;
}

// A callback that releases the region when its lock says it can, and waits for another thread
// to take it. Where the lock owns the region, the release must be real: the other thread gets
// it. On the CPU-write path the guest memory's delivery of write faults holds the region around
// the callback, so there the lock owns nothing and the callback knows not to wait.
TEST_F(SharedMemoryTest, ACallbackReleasesTheRegionOnlyWhereItReallyCan) {
  struct Seen {
    int calls = 0;
    int releasable = 0;
    int other_thread_took_it = 0;
  };
  auto releasing = [](SharedMemory::GlobalLock& lock, void* context, void*, uint64_t, bool) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->calls;
    if (!lock.owns_lock()) return;
    ++seen->releasable;
    lock.unlock();
    seen->other_thread_took_it += AnotherThreadTakesTheRegion() ? 1 : 0;
    lock.lock();
  };
  // The CPU-write path: a guest write into a watched page, delivered by the guest memory.
  Seen on_write;
  ASSERT_TRUE(shared_->EnsureRangeUploaded(0x50000, 0x1000));
  shared_->AddRangeWatch(0x50000, 0x100, releasing, &on_write, nullptr, 0);
  GuestWrite(0x50010);
  memory_->DeliverWriteFaults();
  EXPECT_EQ(on_write.calls, 1);
  EXPECT_EQ(on_write.other_thread_took_it, on_write.releasable);
  EXPECT_EQ(on_write.releasable, 0);
  EXPECT_EQ(memory_->TranslatePhysical(0x50010)[0], 0x5A);

  // A notification of the GPU model's own, from outside the region: the release is real.
  Seen direct;
  shared_->AddRangeWatch(0x60000, 0x100, releasing, &direct, nullptr, 0);
  shared_->NotifyWatches(0x60, 0x60, false);
  EXPECT_EQ(direct.calls, 1);
  EXPECT_EQ(direct.releasable, 1);
  EXPECT_EQ(direct.other_thread_took_it, 1);
}

// Callbacks may release the global lock; another thread may then remove the watch being fired
// or the next one. Neither may be called after its removal or freed twice.
TEST_F(SharedMemoryTest, WatchRemovedWhileTheLockIsReleasedInACallback) {
  struct Context {
    SharedMemory* shared;
    SharedMemory::WatchHandle self = nullptr;
    SharedMemory::WatchHandle other = nullptr;
    int calls = 0;
  };
  Context first_context{shared_.get()}, second_context{shared_.get()};
  auto unlocking = [](SharedMemory::GlobalLock& lock, void* context, void*, uint64_t, bool) {
    auto* c = static_cast<Context*>(context);
    ++c->calls;
    if (!c->other) return;
    lock.unlock();
    // A guest thread removes both this watch and the next one while the lock is free.
    std::thread([c] {
      c->shared->RemoveRangeWatch(c->self);
      c->shared->RemoveRangeWatch(c->other);
    }).join();
    lock.lock();
  };
  // The second watch is added last, so it heads the bucket and fires first.
  auto b = shared_->AddRangeWatch(0x3000, 0x1000, unlocking, &second_context, nullptr, 0);
  auto a = shared_->AddRangeWatch(0x3000, 0x1000, unlocking, &first_context, nullptr, 0);
  first_context.self = a;
  first_context.other = b;
  // Called from outside the global lock, so the callback's unlock really frees it.
  shared_->NotifyWatches(3, 3, false);
  EXPECT_EQ(first_context.calls + second_context.calls, 1);
  // Both entries went back to the free list once each: two new watches get both, distinct.
  auto x = shared_->AddRangeWatch(0, 0x1000, RecordFire, nullptr, nullptr, 0);
  auto y = shared_->AddRangeWatch(0, 0x1000, RecordFire, nullptr, nullptr, 0);
  auto z = shared_->AddRangeWatch(0, 0x1000, RecordFire, nullptr, nullptr, 0);
  EXPECT_EQ(std::set<SharedMemory::WatchHandle>({x, y}), std::set({a, b}));
  EXPECT_NE(z, a);
  EXPECT_NE(z, b);
}

// A reset on the renderer while a guest thread's callback has the lock released must not free
// the pool blocks that notification still walks.
TEST_F(SharedMemoryTest, ResetWhileAnotherThreadsCallbackHasTheLockReleased) {
  struct Handshake {
    std::mutex mutex;
    std::condition_variable changed;
    bool in_callback = false;
    bool reset_done = false;
  } handshake;
  auto waiting = [](SharedMemory::GlobalLock& lock, void* context, void*, uint64_t, bool) {
    auto* h = static_cast<Handshake*>(context);
    lock.unlock();
    std::unique_lock wait(h->mutex);
    h->in_callback = true;
    h->changed.notify_all();
    h->changed.wait(wait, [h] { return h->reset_done; });
    wait.unlock();
    lock.lock();
  };
  shared_->AddRangeWatch(0x7000, 0x1000, waiting, &handshake, nullptr, 0);
  shared_->AddRangeWatch(0x7000, 0x1000, waiting, &handshake, nullptr, 1);
  std::thread guest([this] { shared_->NotifyWatches(7, 7, false); });
  {
    std::unique_lock wait(handshake.mutex);
    handshake.changed.wait(wait, [&] { return handshake.in_callback; });
  }
  shared_->Reset();
  {
    std::lock_guard wait(handshake.mutex);
    handshake.reset_done = true;
  }
  handshake.changed.notify_all();
  guest.join();
  EXPECT_NE(shared_->AddRangeWatch(0, 0x1000, RecordFire, nullptr, nullptr, 0), nullptr);
  shared_->Reset();
  EXPECT_EQ(shared_->range_watch_block_count(), 0u);
}

// The renderer requests uploads and arms and removes watches the way the texture cache does
// (handles kept and cleared under the global lock) while guest threads write the pages.
TEST_F(SharedMemoryTest, ConcurrentGuestWritesWhileWatchingAndUploading) {
  constexpr uint32_t kSlots = 16;
  struct Slot {
    SharedMemory::WatchHandle handle = nullptr;
    int fired = 0;
  };
  Slot slots[kSlots];
  auto on_fire = [](SharedMemory::GlobalLock&, void* context, void*, uint64_t, bool) {
    auto* slot = static_cast<Slot*>(context);
    slot->handle = nullptr;
    ++slot->fired;
  };
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (uint32_t t = 0; t < 2; ++t) {
    writers.emplace_back([&, t] {
      std::mt19937 rng(t);
      while (!stop.load(std::memory_order_relaxed)) {
        GuestWrite(0x800000 + (rng() % 64) * 0x1000 + t);  // each writer its own bytes
      }
    });
  }
  std::mt19937 rng(7);
  // Until some watch fired on a guest thread, and at least 3,000 rounds.
  int fired = 0;
  for (int i = 0; i < 3000 || (!fired && i < 10000000); ++i) {
    const uint32_t s = rng() % kSlots;
    const uint32_t start = 0x800000 + s * 0x4000;
    ASSERT_TRUE(shared_->EnsureRangeUploaded(start, 0x4000));
    auto lock = rex::thread::global_critical_region::Acquire();
    if (!slots[s].handle) {
      slots[s].handle = shared_->AddRangeWatch(start, 0x4000, on_fire, &slots[s], nullptr, 0);
    } else if (rng() % 2) {
      shared_->RemoveRangeWatch(slots[s].handle);
      slots[s].handle = nullptr;
    }
    fired = 0;
    for (const Slot& slot : slots) fired += slot.fired;
  }
  stop = true;
  for (std::thread& writer : writers) writer.join();
  EXPECT_GT(fired, 0);
}

// Randomised requests, marks, watches and guest writes against a plain model of pages and
// watches.
TEST_F(SharedMemoryTest, MatchesAReferenceModelOnRandomSequences) {
  constexpr uint32_t kPages = 3 * 1024;  // 12 MB: three watch buckets
  struct Model {
    std::vector<bool> valid = std::vector<bool>(kPages), gpu = std::vector<bool>(kPages),
                      armed = std::vector<bool>(kPages);
    struct Watch {
      uint32_t first, last;
    };
    std::map<uint64_t, Watch> watches;  // id -> pages
  } model;
  std::map<uint64_t, SharedMemory::WatchHandle> handles;
  std::vector<uint64_t> fired;
  auto record = [](SharedMemory::GlobalLock&, void* context, void*, uint64_t id, bool) {
    static_cast<std::vector<uint64_t>*>(context)->push_back(id);
  };

  std::mt19937 rng(1234);
  auto random_page = [&] { return uint32_t(rng() % kPages); };
  uint64_t next_id = 1;
  // Clears pages and fires the model's watches over them; returns the ids fired.
  auto model_invalidate = [&](uint32_t first, uint32_t last) {
    std::vector<uint64_t> ids;
    for (uint32_t p = first; p <= last; ++p) model.valid[p] = model.gpu[p] = false;
    for (auto it = model.watches.begin(); it != model.watches.end();) {
      if (it->second.last >= first && it->second.first <= last) {
        ids.push_back(it->first);
        handles.erase(it->first);
        it = model.watches.erase(it);
      } else {
        ++it;
      }
    }
    return ids;
  };
  auto check_fired = [&](std::vector<uint64_t> expected) {
    std::sort(expected.begin(), expected.end());
    std::sort(fired.begin(), fired.end());
    EXPECT_EQ(fired, expected);
    fired.clear();
  };

  for (int step = 0; step < 1500; ++step) {
    const uint32_t op = rng() % 7;
    const uint32_t first = random_page();
    const uint32_t count = 1 + rng() % 80;
    const uint32_t last = std::min(first + count - 1, kPages - 1);
    SCOPED_TRACE(::testing::Message()
                 << "step " << step << " op " << op << " pages " << first << "-" << last);
    if (rng() % 100 == 0) {
      // A reset fires every watch and keeps only the GPU-written pages valid.
      shared_->Reset();
      std::vector<uint64_t> all;
      for (const auto& [id, watch] : model.watches) all.push_back(id);
      check_fired(all);
      model.watches.clear();
      handles.clear();
      model.valid = model.gpu;
    }
    switch (op) {
      case 0: {  // upload request of 1-3 ranges
        std::vector<SharedMemory::Range> ranges;
        std::vector<bool> wanted(kPages);
        for (uint32_t r = 0, n = 1 + rng() % 3; r < n; ++r) {
          const uint32_t start = (random_page() << 12) + rng() % 4096;
          const uint32_t length = std::min<uint32_t>(1 + rng() % 0x30000, (kPages << 12) - start);
          ranges.push_back({start, length});
          for (uint32_t p = start >> 12; p <= (start + length - 1) >> 12; ++p) wanted[p] = true;
        }
        std::vector<PageRange> expected;
        for (uint32_t p = 0; p < kPages; ++p) {
          if (!wanted[p] || model.valid[p]) continue;
          if (!expected.empty() && expected.back().first_page + expected.back().page_count == p) {
            ++expected.back().page_count;
          } else {
            expected.push_back({p, 1});
          }
        }
        shared_->uploads.clear();
        ASSERT_TRUE(shared_->EnsureRangesUploaded(ranges.data(), uint32_t(ranges.size())));
        if (expected.empty()) {
          EXPECT_TRUE(shared_->uploads.empty());
        } else {
          ASSERT_EQ(shared_->uploads.size(), 1u);
          EXPECT_EQ(shared_->uploads[0], expected);
        }
        for (const PageRange& run : expected) {
          for (uint32_t p = run.first_page; p < run.first_page + run.page_count; ++p) {
            model.valid[p] = model.armed[p] = true;
            model.gpu[p] = false;
          }
        }
        break;
      }
      case 1:  // the GPU wrote a range
        shared_->MarkRangeValid(first << 12, (last - first + 1) << 12, true);
        for (uint32_t p = first; p <= last; ++p)
          model.valid[p] = model.gpu[p] = model.armed[p] = true;
        break;
      case 2:
      case 3: {  // a guest CPU write to one byte
        const uint32_t address = (first << 12) + rng() % 4096;
        GuestWrite(address);
        memory_->DeliverWriteFaults();
        if (!model.armed[first]) {
          check_fired({});
          break;
        }
        uint32_t lo = first, hi = first;
        while ((lo & 63) && !model.gpu[lo - 1]) --lo;
        while ((hi & 63) != 63 && hi + 1 < kPages && !model.gpu[hi + 1]) ++hi;
        check_fired(model_invalidate(lo, hi));
        for (uint32_t p = lo; p <= hi; ++p) model.armed[p] = false;
        break;
      }
      case 4: {  // the renderer's own exact invalidation
        shared_->PhysicalMemoryInvalidationCallback(first << 12, (last - first + 1) << 12, true);
        check_fired(model_invalidate(first, last));
        break;
      }
      case 5: {  // a new watch
        const uint64_t id = next_id++;
        handles[id] = shared_->AddRangeWatch(
            (first << 12) + rng() % 4096, 1 + (last - first) * 4096, record, &fired, nullptr, id);
        model.watches[id] = {first, last};
        break;
      }
      case 6:  // remove a live watch
        if (!handles.empty()) {
          auto it = handles.begin();
          std::advance(it, rng() % handles.size());
          shared_->RemoveRangeWatch(it->second);
          model.watches.erase(it->first);
          handles.erase(it);
        }
        break;
    }
    if (step % 25 == 0 || step == 1499) {
      for (uint32_t p = 0; p < kPages; ++p) {
        ASSERT_EQ(shared_->IsPageValid(p), model.valid[p]) << "page " << p;
        ASSERT_EQ(shared_->IsPageGpuWritten(p), model.gpu[p]) << "page " << p;
        ASSERT_EQ(memory_->IsPhysicalPageWatched(p << 12), model.armed[p]) << "page " << p;
      }
    }
  }
  // The live watches fire into `fired` when the mirror goes; it must still exist then.
  shared_.reset();
}

}  // namespace
}  // namespace rex::graphics
