// Address space reserved with no access and committed a piece at a time, and reads of the
// process's own memory that fail on pages without access instead of faulting, and the touched
// pages of shared memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/os/reserved_memory.h"
#include "platform/os/virtual_memory.h"

namespace larkmoor::os {
namespace {

constexpr uint64_t kChunk = 0x10000;

TEST(ReservedMemory, CommittedChunksReadZeroAndKeepWritesOthersCannotBeRead) {
  auto reserved = ReservedMemory::Reserve(512ull << 20);
  ASSERT_NE(reserved, nullptr);
  EXPECT_EQ(reserved->size(), 512ull << 20);
  OwnMemoryReader reader;
  uint8_t byte = 0xAA;
  // Nothing is committed yet: the read fails, and the process goes on.
  EXPECT_FALSE(reader.Read(reserved->base() + 3 * kChunk, &byte, 1));

  ASSERT_TRUE(reserved->Commit(3 * kChunk, kChunk));
  uint8_t* chunk = reserved->base() + 3 * kChunk;
  EXPECT_TRUE(reader.Read(chunk + kChunk - 1, &byte, 1));
  EXPECT_EQ(byte, 0) << "committed memory reads as zero";
  std::memset(chunk, 0x5C, kChunk);
  std::vector<uint8_t> read(kChunk);
  ASSERT_TRUE(reader.Read(chunk, read.data(), read.size()));
  EXPECT_EQ(read, std::vector<uint8_t>(kChunk, 0x5C));

  // A read that runs from the committed chunk into the next one fails as a whole.
  std::vector<uint8_t> across(2 * kChunk);
  EXPECT_FALSE(reader.Read(chunk, across.data(), across.size()));
  EXPECT_FALSE(reader.Read(chunk + kChunk, &byte, 1));
  // The last chunk of the reservation commits too; nothing past it does.
  EXPECT_TRUE(reserved->Commit(reserved->size() - kChunk, kChunk));
  EXPECT_FALSE(reserved->Commit(reserved->size() - kChunk, 2 * kChunk));
  EXPECT_FALSE(reserved->Commit(reserved->size(), kChunk));
  EXPECT_FALSE(reserved->Commit(0, 0));
}

TEST(ReservedMemory, InjectedFailuresReserveNothingOrRefuseLaterCommits) {
  EXPECT_EQ(ReservedMemory::Reserve(1 << 20, {.fail_reserve = true}), nullptr);
  EXPECT_EQ(ReservedMemory::Reserve(0), nullptr);

  auto reserved = ReservedMemory::Reserve(1 << 20, {.commits_before_failure = 2});
  ASSERT_NE(reserved, nullptr);
  EXPECT_TRUE(reserved->Commit(0, kChunk));
  EXPECT_TRUE(reserved->Commit(kChunk, kChunk));
  EXPECT_FALSE(reserved->Commit(2 * kChunk, kChunk));
  EXPECT_FALSE(reserved->Commit(3 * kChunk, kChunk));
  OwnMemoryReader reader;
  uint8_t byte;
  EXPECT_TRUE(reader.Read(reserved->base() + kChunk, &byte, 1));
  EXPECT_FALSE(reader.Read(reserved->base() + 2 * kChunk, &byte, 1))
      << "a refused commit leaves the pages without access";
}

TEST(OwnMemoryReader, ReadsOrdinaryMemoryAndFailsWhereTheTestSaysSo) {
  std::vector<uint8_t> source(3 * 4096);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7);
  OwnMemoryReader reader;
  std::vector<uint8_t> out(source.size());
  ASSERT_TRUE(reader.Read(source.data(), out.data(), out.size()));
  EXPECT_EQ(out, source);
  EXPECT_TRUE(reader.Read(source.data(), nullptr, 0)) << "an empty read succeeds";

  const uint8_t* hole = source.data() + 4096;
  reader.fault_for_testing = [hole](const void* address, size_t length) {
    const auto* begin = static_cast<const uint8_t*>(address);
    return begin < hole + 4096 && begin + length > hole;
  };
  EXPECT_FALSE(reader.Read(source.data(), out.data(), out.size()));
  EXPECT_TRUE(reader.Read(source.data(), out.data(), 4096));
  EXPECT_FALSE(reader.Read(hole + 100, out.data(), 1));
  EXPECT_TRUE(reader.Read(hole + 4096, out.data(), 1));
}

// A page touched through one view counts through every view; reading pages never touched would
// give them memory, so the answer must come without reading them.
TEST(TouchedPages, APageTouchedThroughAnyViewCountsAndNoOtherDoes) {
  const uint64_t page = PageSize();
  const uint64_t backing = AllocationGranularity() * 4;
  const uint64_t offsets[] = {0, backing};
  auto space = AliasedAddressSpace::Create(backing * 2, backing, offsets);
  ASSERT_NE(space, nullptr);
  const uint8_t* const views[] = {space->backing_view(), space->base(), space->base() + backing};
  std::vector<uint8_t> touched;
  ASSERT_TRUE(FindTouchedPages(views, backing, &touched));
  ASSERT_EQ(touched.size(), backing / page);
  EXPECT_EQ(std::count(touched.begin(), touched.end(), 1), 0);

  space->base()[2 * page + 5] = 1;            // through the first view
  space->backing_view()[backing - page] = 2;  // through the separate view
  const volatile uint8_t* second = space->base() + backing;
  EXPECT_EQ(second[1], 0) << "a read through the second view";
  std::vector<uint8_t> first;
  ASSERT_TRUE(FindTouchedPages(views, backing, &first));
  for (uint64_t i = 0; i < first.size(); ++i) {
    const bool expected = i == 0 || i == 2 || i == backing / page - 1;
#if defined(_WIN32)
    // Windows answers for the pages mapped into a view: a fault may map its neighbours too.
    if (expected) {
      EXPECT_EQ(first[i], 1) << "page " << i;
    }
#else
    EXPECT_EQ(first[i], expected ? 1 : 0) << "page " << i;
#endif
  }
  ASSERT_TRUE(FindTouchedPages(views, backing, &touched));
  EXPECT_EQ(touched, first) << "asking does not touch";
#if !defined(_WIN32)
  // Linux answers for the shared backing: one view is enough.
  const uint8_t* const one[] = {space->backing_view()};
  ASSERT_TRUE(FindTouchedPages(one, backing, &touched));
  EXPECT_EQ(touched[2], 1);
#endif
}

}  // namespace
}  // namespace larkmoor::os
