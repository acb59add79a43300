// Stored pipelines a few per frame end, and when and how the pipeline cache file is saved.

#include "dudovu_z_orovorad/src/stored_pipelines.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/renderer_pipelines/pipeline_test_support.h"

namespace dudovu_z_orovorad {
namespace {

using pipelines_test::Bytes;
using pipelines_test::LogCapture;
using pipelines_test::ReadBytes;
using pipelines_test::TestFolder;
using pipelines_test::WriteBytes;

const Bytes kBlob(2048 + 17, 0x5A);

PipelineCacheSaver::GetData Blob() {
  return [] { return std::optional<std::vector<uint8_t>>(kBlob); };
}

// Frame ends until one starts a save, at most `limit`; the count, or 0 when none did.
uint32_t FramesUntilSave(PipelineCacheSaver& saver, uint32_t limit, bool waiting = false) {
  for (uint32_t frame = 1; frame <= limit; ++frame) {
    if (saver.EndFrame(waiting)) {
      saver.Join();
      return frame;
    }
  }
  return 0;
}

TEST(PipelineCacheSaving, FirstSaveAfterABurstThenAtLeast18000FramesApart) {
  TestFolder folder;
  const auto path = folder / "4D5307E6.vkcache";
  PipelineCacheSaver saver(path, Blob());
  LogCapture log;
  saver.NotePipelineCreated();
  EXPECT_EQ(FramesUntilSave(saver, 100), 0u);
  saver.NotePipelineCreated();  // the burst goes on: 600 frames from here
  EXPECT_EQ(FramesUntilSave(saver, 1000), 600u);
  EXPECT_EQ(ReadBytes(path), kBlob);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].rfind(
                "info|[dudovu_z_orovorad] pipeline cache saved: 2 KB, 2 new pipelines, in ", 0),
            0u);
  saver.NotePipelineCreated();
  EXPECT_EQ(FramesUntilSave(saver, 20000), 18000u);
  EXPECT_EQ(saver.new_pipelines(), 0u);
}

TEST(PipelineCacheSaving, NoNewPipelineNoFileAndWaitingStoredPipelinesHoldTheSave) {
  TestFolder folder;
  const auto path = folder / "cache.vkcache";
  PipelineCacheSaver saver(path, Blob());
  EXPECT_EQ(FramesUntilSave(saver, 20000), 0u);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(saver.frames_since_save(), UINT32_MAX);  // saturates instead of wrapping
  saver.NotePipelineCreated();
  EXPECT_EQ(FramesUntilSave(saver, 2000, true), 0u);
  EXPECT_EQ(FramesUntilSave(saver, 1), 1u);
}

TEST(PipelineCacheSaving, AFailedSaveKeepsTheOldFileAndIsRetried600FramesLater) {
  TestFolder folder;
  const auto path = folder / "cache.vkcache";
  WriteBytes(path, Bytes{'o', 'l', 'd'});
  auto temporary = path;
  temporary += ".tmp";
  std::filesystem::create_directories(temporary);  // the blob cannot be written
  PipelineCacheSaver saver(path, Blob());
  saver.NotePipelineCreated();
  EXPECT_EQ(FramesUntilSave(saver, 1000), 600u);
  EXPECT_EQ(ReadBytes(path), (Bytes{'o', 'l', 'd'}));
  std::filesystem::remove(temporary);
  EXPECT_EQ(FramesUntilSave(saver, 1000), 600u);
  EXPECT_EQ(ReadBytes(path), kBlob);

  // No blob at all fails the same way, with no new pipeline since.
  PipelineCacheSaver no_blob(path, [] { return std::optional<std::vector<uint8_t>>(); });
  no_blob.NotePipelineCreated();
  EXPECT_EQ(FramesUntilSave(no_blob, 1000), 600u);
  EXPECT_EQ(no_blob.new_pipelines(), 0u);
  EXPECT_EQ(FramesUntilSave(no_blob, 1000), 600u);
  EXPECT_EQ(ReadBytes(path), kBlob);
}

TEST(StoredPipelines, AtMost64CreatedPerFrameEndAndPendingOnesStay) {
  std::vector<int> entries;
  for (int i = 0; i < 100; ++i) entries.push_back(i);
  // Odd entries are pending; multiples of 10 are dropped (failed translations).
  const auto outcome = [](int entry) {
    if (entry % 10 == 0) return StoredOutcome::kDropped;
    return entry % 2 ? StoredOutcome::kPending : StoredOutcome::kCreated;
  };
  EXPECT_EQ(PrepareStoredEntries(entries, outcome), 40u);
  EXPECT_EQ(entries.size(), 50u);
  for (int entry : entries) EXPECT_EQ(entry % 2, 1);
  std::vector<int> many(130, 2);
  EXPECT_EQ(PrepareStoredEntries(many, outcome), 64u);
  EXPECT_EQ(many.size(), 66u);
  EXPECT_EQ(PrepareStoredEntries(many, outcome), 64u);
  EXPECT_EQ(PrepareStoredEntries(many, outcome), 2u);
  EXPECT_TRUE(many.empty());
}

// Without D24S8 a stored 45 is created as 20; every other format a draw uses stays. A stored
// format no draw uses is a damaged record, whatever its low byte reads as (301 is 45 in 8 bits).
TEST(StoredPipelines, D24S8KeysBecomeD32S8WithoutDeviceSupportAndUnknownFormatsAreDamaged) {
  struct Case {
    uint16_t stored;
    bool d24s8;
    std::optional<uint16_t> used;
  };
  const Case cases[] = {
      {45, false, 20},
      {45, true, 45},
      {20, false, 20},
      {20, true, 20},
      {0, false, 0},
      {301, false, std::nullopt},
      {301, true, std::nullopt},
      {276, true, std::nullopt},
      {1, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StoredDepthFormat(c.stored, c.d24s8), c.used) << c.stored << " " << c.d24s8;
  }
}

TEST(StoredPipelines, TheCacheFileIsReadWholeOrEmpty) {
  TestFolder folder;
  EXPECT_TRUE(ReadPipelineCacheFile(folder / "absent.vkcache").empty());
  WriteBytes(folder / "c.vkcache", kBlob);
  EXPECT_EQ(ReadPipelineCacheFile(folder / "c.vkcache"), kBlob);
}

}  // namespace
}  // namespace dudovu_z_orovorad
