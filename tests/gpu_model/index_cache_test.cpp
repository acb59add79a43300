// The converted-index cache: one rewrite per buffer and frame, dropped by guest CPU writes to
// its source as the bucket rules say, and safe against writes from other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "platform/runtime/cvar.h"
#include "sdk/src/graphics/flags.h"
#include "tests/gpu_model/primitive_fixture.h"

namespace rex::graphics {
namespace {

using Kind = PrimitiveProcessor::IndexBufferKind;
using PP = PrimitiveProcessor;

class IndexCacheTest : public test::PrimitiveTest {
 protected:
  void SetUp() override {
    PrimitiveTest::SetUp();
    SetMinIndices(0);
    ASSERT_TRUE(primitives_->InitializeCommon(true, false, false, false, false, false));
  }
  void TearDown() override {
    SetMinIndices(4096);
    PrimitiveTest::TearDown();
  }
  static void SetMinIndices(int value) {
    ASSERT_TRUE(
        rex::cvar::SetFlagByName("primitive_processor_cache_min_indices", std::to_string(value)));
    RefreshCachedFlags();
  }
  // A 16-bit fan of `count` indices at `address`: 0, 1, 2, ...
  void PutFan(uint32_t address, uint32_t count) {
    std::vector<uint16_t> indices(count);
    for (uint32_t i = 0; i < count; ++i) indices[i] = uint16_t(i);
    PutIndices(address, indices);
  }
  PP::ProcessedDraw DrawFan(uint32_t address, uint32_t count) {
    Draw().Initiator(PP::kTriangleFan, 0, count).Buffer(address, count);
    PP::ProcessedDraw draw{};
    EXPECT_TRUE(primitives_->Process(draw));
    EXPECT_EQ(draw.index_buffer_type, Kind::kConverted);
    return draw;
  }
  size_t Requests() const { return primitives_->requests.size(); }
};

TEST_F(IndexCacheTest, ConvertedOnceForTwoDrawsAndAgainAfterAWriteInsideTheRange) {
  PutFan(0x100000, 64);
  const PP::ProcessedDraw first = DrawFan(0x100000, 64);
  const PP::ProcessedDraw second = DrawFan(0x100000, 64);
  EXPECT_EQ(Requests(), 1u);
  EXPECT_EQ(second.host_index_buffer_handle, first.host_index_buffer_handle);
  EXPECT_EQ(second.host_draw_vertex_count, first.host_draw_vertex_count);
  EXPECT_EQ(primitives_->index_cache_entry_count(), 1u);

  // The guest CPU changes index 1 (its low byte) through its own view of memory; the next
  // lookup hears of it first.
  GuestWrite(0x100002, 9);
  const PP::ProcessedDraw third = DrawFan(0x100000, 64);
  EXPECT_EQ(Requests(), 2u);
  EXPECT_EQ(primitives_->Converted<uint16_t>(third.host_index_buffer_handle)[0], 9u);

  // The frame's end forgets everything.
  primitives_->EndFrame();
  DrawFan(0x100000, 64);
  EXPECT_EQ(Requests(), 1u);
}

TEST_F(IndexCacheTest, WritesInTheSameBucketDropOnlyWhenNotExact) {
  struct Case {
    const char* name;
    uint32_t write_start, write_length;
    bool exact;
    bool dropped;
  };
  // The entry covers 0x100000-0x10007F; its bucket is 0x100000-0x13FFFF.
  const Case cases[] = {
      {"exact_outside", 0x120000, 4, true, false},
      {"exact_touching_end", 0x100080, 4, true, false},
      {"exact_inside", 0x10007E, 1, true, true},
      {"not_exact_same_bucket", 0x13FFF0, 4, false, true},
      {"not_exact_next_bucket", 0x140000, 4, false, false},
      {"not_exact_before", 0x0FFFFC, 4, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    primitives_->EndFrame();
    PutFan(0x100000, 64);
    DrawFan(0x100000, 64);
    const auto answer =
        primitives_->PhysicalMemoryInvalidationCallback(c.write_start, c.write_length, c.exact);
    EXPECT_EQ(primitives_->index_cache_entry_count(), c.dropped ? 0u : 1u);
    if (c.dropped) {
      EXPECT_NE(answer.second, 0xFFFFFFFFu);
      if (!c.exact) {
        EXPECT_EQ(answer, (std::pair<uint32_t, uint32_t>(0x100000, 0x40000)));
      }
    } else {
      EXPECT_EQ(answer, (std::pair<uint32_t, uint32_t>(0, 0xFFFFFFFF)));
    }
  }
}

TEST_F(IndexCacheTest, EntryAcrossABucketBoundaryIsFoundFromEitherBucket) {
  const uint32_t address = 0x13FF80;  // 0x80 bytes in bucket 4, the rest in bucket 5
  for (uint32_t write : {0x13FF90u, 0x140010u}) {
    primitives_->EndFrame();
    PutFan(address, 128);
    DrawFan(address, 128);
    // Another entry wholly in bucket 5 shares its list.
    PutFan(0x150000, 8);
    DrawFan(0x150000, 8);
    ASSERT_EQ(primitives_->index_cache_entry_count(), 2u);
    primitives_->PhysicalMemoryInvalidationCallback(write, 2, true);
    EXPECT_EQ(primitives_->index_cache_entry_count(), 1u) << std::hex << write;
    // Reconverted once, then cached again.
    DrawFan(address, 128);
    DrawFan(address, 128);
    EXPECT_EQ(Requests(), 3u);
    primitives_->PhysicalMemoryInvalidationCallback(0x150000, 2, true);
    EXPECT_EQ(primitives_->index_cache_entry_count(), 1u);
  }
}

TEST_F(IndexCacheTest, MinimumIndexCount) {
  PutFan(0x200000, 200);
  SetMinIndices(-1);
  DrawFan(0x200000, 200);
  DrawFan(0x200000, 200);
  EXPECT_EQ(Requests(), 2u);
  EXPECT_EQ(primitives_->index_cache_entry_count(), 0u);

  SetMinIndices(100);
  DrawFan(0x200000, 99);
  DrawFan(0x200000, 99);
  EXPECT_EQ(Requests(), 4u);
  DrawFan(0x200000, 100);
  DrawFan(0x200000, 100);
  EXPECT_EQ(Requests(), 5u);
}

TEST_F(IndexCacheTest, WriteBetweenMissAndCommitIsNotCommitted) {
  PutFan(0x300000, 64);
  // The guest writes its buffer while the rewrite is being made: that rewrite serves this draw
  // but must not be kept for the next one.
  primitives_->on_request = [this] {
    primitives_->on_request = nullptr;
    GuestWrite(0x300000, 42);
  };
  DrawFan(0x300000, 64);
  EXPECT_EQ(primitives_->index_cache_entry_count(), 0u);
  const PP::ProcessedDraw next = DrawFan(0x300000, 64);
  EXPECT_EQ(Requests(), 2u);
  EXPECT_EQ(primitives_->Converted<uint16_t>(next.host_index_buffer_handle)[2], 42u);
}

TEST_F(IndexCacheTest, FailedRequestIsNotCached) {
  PutFan(0x400000, 16);
  primitives_->fail_requests = true;
  Draw().Initiator(PP::kTriangleFan, 0, 16).Buffer(0x400000, 16);
  PP::ProcessedDraw draw{};
  EXPECT_FALSE(primitives_->Process(draw));
  EXPECT_EQ(primitives_->index_cache_entry_count(), 0u);
  primitives_->fail_requests = false;
  DrawFan(0x400000, 16);
  EXPECT_EQ(primitives_->index_cache_entry_count(), 1u);
}

TEST_F(IndexCacheTest, ResetRewritesAndMaskedCopiesHaveTheirOwnKeys) {
  PutIndices<uint16_t>(0x500000, {0, 1, 0xFFFE, 2, 3});
  Draw().Initiator(PP::kTriangleStrip, 0, 5).Buffer(0x500000, 5).Reset(true, 0xFFFE);
  PP::ProcessedDraw strip{};
  ASSERT_TRUE(primitives_->Process(strip));
  ASSERT_TRUE(primitives_->Process(strip));
  EXPECT_EQ(Requests(), 1u);
  // The same buffer as a fan is a different rewrite.
  Draw().Initiator(PP::kTriangleFan, 0, 5).Buffer(0x500000, 5).Reset(true, 0xFFFE);
  PP::ProcessedDraw fan{};
  ASSERT_TRUE(primitives_->Process(fan));
  EXPECT_EQ(Requests(), 2u);
  EXPECT_EQ(primitives_->index_cache_entry_count(), 2u);
  // A scan that found nothing to change is remembered too.
  PutIndices<uint16_t>(0x510000, {0, 1, 2, 3});
  Draw().Initiator(PP::kTriangleStrip, 0, 4).Buffer(0x510000, 4).Reset(true, 0xFFFE);
  ASSERT_TRUE(primitives_->Process(strip));
  EXPECT_EQ(strip.index_buffer_type, Kind::kGuest);
  EXPECT_EQ(primitives_->index_cache_entry_count(), 3u);
}

// The renderer converts and ends frames while guest threads write next to the index buffers
// (the same pages and buckets, other bytes) and the runtime reports those writes.
TEST_F(IndexCacheTest, ConcurrentInvalidationWhileDrawing) {
  constexpr uint32_t kBuffers = 8;
  constexpr uint32_t kCount = 300;
  for (uint32_t b = 0; b < kBuffers; ++b) PutFan(0x600000 + b * 0x20000, kCount);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (uint32_t t = 0; t < 3; ++t) {
    writers.emplace_back([&, t] {
      std::mt19937 rng(t);
      while (!stop.load(std::memory_order_relaxed)) {
        const uint32_t b = rng() % kBuffers;
        // Past the indices, in the same page and bucket.
        const uint32_t address = 0x600000 + b * 0x20000 + 0x400 + rng() % 0x400;
        if (t == 0) {
          GuestWrite(address, uint8_t(rng()));  // through the write watch
        } else {
          primitives_->PhysicalMemoryInvalidationCallback(address, 4, t == 1);
          if (t == 2) std::this_thread::yield();
        }
      }
    });
  }
  std::vector<uint16_t> expected;
  for (uint32_t k = 0; k + 2 < kCount; ++k) {
    expected.insert(expected.end(), {uint16_t(k + 1), uint16_t(k + 2), 0});
  }
  for (int frame = 0; frame < 200; ++frame) {
    for (int draw = 0; draw < 16; ++draw) {
      const uint32_t b = uint32_t(draw) % kBuffers;
      const PP::ProcessedDraw result = DrawFan(0x600000 + b * 0x20000, kCount);
      ASSERT_EQ(primitives_->Converted<uint16_t>(result.host_index_buffer_handle), expected);
    }
    primitives_->EndFrame();
  }
  stop = true;
  for (std::thread& writer : writers) writer.join();
}

}  // namespace
}  // namespace rex::graphics
