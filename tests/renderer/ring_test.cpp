// The render ring on real threads: order, the full ring's stall, the unthreaded mode, the
// look-ahead, and stops with records still queued: behind, or stuck in a record.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dudovu_z_orovorad/src/renderer.h"
#include "tests/renderer/device_test_util.h"

namespace {

namespace dzo = dudovu_z_orovorad;

// A gate the consumer's callback can wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  bool waiting = false;
  void Wait() {
    std::unique_lock lock(mutex);
    waiting = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void WaitUntilWaiting() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return waiting; });
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

void Produce(dzo::RenderThread& ring, uint32_t frame) {
  dzo::RenderCommand* r = ring.Acquire();
  r->kind = dzo::kRecordFrameEnd;
  r->frame = frame;
  ring.Publish();
}

double SecondsToStop(dzo::RenderThread& ring) {
  const auto start = std::chrono::steady_clock::now();
  ring.Stop();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The calling thread's name where the system shows it (Linux); empty elsewhere.
std::string ThreadName() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(RenderRing, RecordsRunInOrderOnOneThreadOfTheirOwn) {
  std::vector<uint32_t> frames;
  std::vector<std::thread::id> threads;
  std::string name;
  dzo::RenderThread ring;
  ring.Start(true,
             [&](dzo::RenderCommand* r) {
               frames.push_back(r->frame);
               threads.push_back(std::this_thread::get_id());
               if (frames.size() == 1) name = ThreadName();
             },
             {});
  for (uint32_t i = 0; i < 10000; ++i) Produce(ring, i);
  std::atomic<uint64_t> count{0}, ns{0};
  ring.WaitFor(ring.producer_index(), count, ns);
  ring.Stop();
  ASSERT_EQ(frames.size(), 10000u);
#if defined(__linux__)
  EXPECT_EQ(name, "DudovuZOrovorad");
#endif
  for (uint32_t i = 0; i < 10000; ++i) ASSERT_EQ(frames[i], i);
  for (const auto& id : threads) {
    EXPECT_EQ(id, threads[0]);
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(RenderRing, TheRecordAfterAFullRingWaitsAndCountsOneStall) {
  auto gate = std::make_shared<Gate>();
  std::atomic<int> executed{0};
  dzo::RenderThread ring;
  ring.Start(true,
             [gate, &executed](dzo::RenderCommand* r) {
               if (r->frame == 0) gate->Wait();
               executed.fetch_add(1);
             },
             {});
  for (uint32_t i = 0; i < 4096; ++i) Produce(ring, i);
  gate->WaitUntilWaiting();
  uint64_t stalls = 0;
  double ms = 0;
  ring.TakeStallStats(stalls, ms);
  EXPECT_EQ(stalls, 0u);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    Produce(ring, 4096);
    done = true;
  });
  // The 4,097th record needs record 0's slot; it cannot be had while record 0 runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  gate->Open();
  producer.join();
  std::atomic<uint64_t> count{0}, ns{0};
  ring.WaitFor(4097, count, ns);
  ring.TakeStallStats(stalls, ms);
  EXPECT_EQ(stalls, 1u);
  EXPECT_GT(ms, 0.0);
  EXPECT_EQ(executed.load(), 4097);
  ring.Stop();
}

TEST(RenderRing, UnthreadedPublishRunsAtOnce) {
  std::vector<uint32_t> frames;
  dzo::RenderThread ring;
  ring.Start(false, [&](dzo::RenderCommand* r) { frames.push_back(r->frame); }, {});
  Produce(ring, 7);
  EXPECT_EQ(frames, (std::vector<uint32_t>{7}));
  EXPECT_EQ(ring.consumer_index(), 1u);
  Produce(ring, 8);
  EXPECT_EQ(frames.size(), 2u);
  EXPECT_EQ(ring.Peek(0), nullptr);
  EXPECT_EQ(ring.Peek(1), nullptr);
  ring.Stop();
}

TEST(RenderRing, PeekSeesPublishedRecordsAhead) {
  auto gate = std::make_shared<Gate>();
  dzo::RenderThread ring;
  dzo::RenderThread* self = &ring;
  dzo::RenderCommand* ahead1 = nullptr;
  dzo::RenderCommand* ahead2 = nullptr;
  dzo::RenderCommand* ahead4096 = nullptr;
  ring.Start(true,
             [&, gate, self](dzo::RenderCommand* r) {
               if (r->frame != 100) return;
               gate->Wait();
               ahead1 = self->Peek(1);
               ahead2 = self->Peek(2);
               ahead4096 = self->Peek(4096);
             },
             {});
  Produce(ring, 100);
  Produce(ring, 101);
  gate->WaitUntilWaiting();
  gate->Open();
  std::atomic<uint64_t> count{0}, ns{0};
  ring.WaitFor(2, count, ns);
  ring.Stop();
  ASSERT_NE(ahead1, nullptr);
  EXPECT_EQ(ahead1->frame, 101u);
  EXPECT_EQ(ahead2, nullptr);
  EXPECT_EQ(ahead4096, nullptr);
}

TEST(RenderRing, StopLeavesAStuckRecordsThreadDetachedAndSafe) {
  auto gate = std::make_shared<Gate>();
  auto executed = std::make_shared<std::atomic<int>>(0);
  {
    dzo::RenderThread ring;
    ring.Start(true,
               [gate, executed](dzo::RenderCommand* r) {
                 if (r->frame == 0) gate->Wait();
                 executed->fetch_add(1);
               },
               {});
    Produce(ring, 0);
    Produce(ring, 1);
    gate->WaitUntilWaiting();
    // The stop's second for the queue, then the record's own second to end.
    const double seconds = SecondsToStop(ring);
    EXPECT_GT(seconds, 1.5);
    EXPECT_LT(seconds, 30.0);
    EXPECT_TRUE(ring.left_running()) << "what the record touches must stay";
    // After the stop the producer gets records that are never executed, however many.
    for (uint32_t i = 0; i < 5000; ++i) Produce(ring, 2 + i);
  }
  // The ring is gone; the detached thread finishes its record and leaves without touching
  // anything that went with it.
  gate->Open();
  for (int i = 0; i < 200 && executed->load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(executed->load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(executed->load(), 1);
}

// A consumer that is behind but not stuck: the title's last frames, queued when the stop comes,
// are all still executed, in order, and nothing is reported dropped.
TEST(RenderRing, StopLetsASlowConsumerFinishWhatWasQueued) {
  renderer_test::CapturedLog log;
  std::vector<uint32_t> frames;
  dzo::RenderThread ring;
  ring.Start(true,
             [&](dzo::RenderCommand* r) {
               std::this_thread::sleep_for(std::chrono::milliseconds(20));
               frames.push_back(r->frame);
             },
             {});
  for (uint32_t i = 0; i < 20; ++i) Produce(ring, i);  // about 400 ms of work
  ring.Stop();
  ASSERT_EQ(frames.size(), 20u);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(frames[i], i);
  EXPECT_FALSE(log.Has("dropped")) << log.Text();
  // Published after the stop: never executed.
  Produce(ring, 99);
  EXPECT_EQ(frames.size(), 20u);
}

// A record still running at the stop's one-second deadline is not stuck: it is let end, within
// a bound of its own, and the thread is joined; the records after it are dropped.
TEST(RenderRing, StopLetsTheRecordInHandAtItsDeadlineEndAndJoinsTheThread) {
  renderer_test::CapturedLog log;
  auto gate = std::make_shared<Gate>();
  auto executed = std::make_shared<std::atomic<uint32_t>>(0);
  dzo::RenderThread ring;
  ring.Start(true,
             [gate, executed](dzo::RenderCommand* r) {
               if (r->frame == 0) gate->Wait();
               executed->fetch_add(1);
             },
             {});
  for (uint32_t i = 0; i < 3; ++i) Produce(ring, i);
  gate->WaitUntilWaiting();
  // Record 0 ends 1.4 s into the stop, after its deadline.
  const auto start = std::chrono::steady_clock::now();
  std::thread opener([gate, start] {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(1400));
    gate->Open();
  });
  ring.Stop();
  opener.join();
  EXPECT_FALSE(ring.left_running());
  EXPECT_EQ(executed->load(), 1u);
  EXPECT_TRUE(
      log.Has("the render thread stopped at its one-second deadline: 2 of the 3 records "
              "queued at the stop dropped"))
      << log.Text();
  EXPECT_FALSE(log.Has("left running detached")) << log.Text();
}

// The same with more queued than a second's work, and with a stuck record: the stop ends at
// its deadline (and the record in hand then) either way and says how many of the queued records
// were dropped (a thread whose record does not end is left detached, its record dropped).
TEST(RenderRing, StopEndsAtItsDeadlineAndCountsTheDroppedRecords) {
  {
    renderer_test::CapturedLog log;
    auto executed = std::make_shared<std::atomic<uint32_t>>(0);
    uint32_t done = 0;
    {
      dzo::RenderThread ring;
      ring.Start(true,
                 [executed](dzo::RenderCommand*) {
                   std::this_thread::sleep_for(std::chrono::milliseconds(50));
                   executed->fetch_add(1);
                 },
                 {});
      for (uint32_t i = 0; i < 100; ++i) Produce(ring, i);  // about five seconds of work
      EXPECT_LT(SecondsToStop(ring), 1.5);
      done = executed->load();
    }
    EXPECT_GT(done, 5u);
    EXPECT_LT(done, 100u);
    const std::string text = log.Text();
    bool counted = false;
    for (uint32_t dropped : {100 - done, 100 - done + 1}) {
      const std::string count = std::to_string(dropped) + " of the 100 records queued at the stop";
      counted = counted || text.find("(" + count) != std::string::npos ||
                text.find(": " + count) != std::string::npos;
    }
    EXPECT_TRUE(counted) << text;
    // A thread left in its record finishes it and starts no other.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_LE(executed->load(), done + 1);
  }
  auto gate = std::make_shared<Gate>();
  renderer_test::CapturedLog log;
  {
    dzo::RenderThread ring;
    ring.Start(true,
               [gate](dzo::RenderCommand* r) {
                 if (r->frame == 0) gate->Wait();
               },
               {});
    for (uint32_t i = 0; i < 10; ++i) Produce(ring, i);
    gate->WaitUntilWaiting();
    const double seconds = SecondsToStop(ring);
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 30.0);
  }
  EXPECT_TRUE(log.Has("left running detached (10 of the 10 records queued at the stop dropped)"))
      << log.Text();
  gate->Open();
}

}  // namespace
