// The pipeline storage file: its bytes, its reading and repair, and its appending.

#include "dudovu_z_orovorad/src/storage.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/path_text.h"
#include "tests/renderer_pipelines/pipeline_test_support.h"

namespace dudovu_z_orovorad {
namespace {

using pipelines_test::Bytes;
using pipelines_test::FromHex;
using pipelines_test::LogCapture;
using pipelines_test::ReadBytes;
using pipelines_test::TestFolder;
using pipelines_test::WriteBytes;

// Checks a pipeline storage file down to single bytes, mostly in a temporary folder. Open reads
// what is on disk into three lists, repairs a damaged file and knows its records from then on; the
// Add calls queue new records and Flush appends them. So the tests flush before they look at the
// file, and use a second storage or ReadAll to see what a later run would get. Expected files are
// put together from this header and hand-written records, so a change of the format shows here
// even when writing and reading still agree.
const Bytes kHeader = FromHex("58 4E 50 53 02 00 00 00 60 00 00 00 00 00 00 00");

// Takes the three outputs of Open and ReadAll together. A fresh one starts empty, so its sizes
// count what a single call handed back.
struct Lists {
  std::vector<ShaderRecord> shaders;
  std::vector<TranslationRecord> translations;
  std::vector<PipelineRecord> pipelines;
};

bool OpenInto(PipelineStorage& storage, const std::filesystem::path& path, Lists& lists) {
  return storage.Open(path, lists.shaders, lists.translations, lists.pipelines);
}

// Neighbouring bytes differ by one, so a byte stored at the wrong offset shows in a comparison.
// Seed 1 fills the 128 bytes with 1 to 128, with no value used twice.
PipelineRecord MakePipeline(uint8_t seed) {
  PipelineRecord record;
  for (size_t i = 0; i < record.bytes.size(); ++i) record.bytes[i] = uint8_t(seed + i);
  return record;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// 'T', stage 1, hash 0x1122334455667788, modification 0x0000000A00000000.
const Bytes kTranslationBytes = FromHex("54 01 88 77 66 55 44 33 22 11 00 00 00 00 0A 00 00 00");
// 'S', stage 0, n 2, hash 0xAB, words 0x102A0011 and 0xDEADBEEF as guest memory holds them.
const Bytes kShaderBytes =
    FromHex("53 00 02 00 00 00 AB 00 00 00 00 00 00 00 10 2A 00 11 DE AD BE EF");

TEST(PipelineStorageFile, NewFileIsTheBareHeader) {
  TestFolder folder;
  // The folder "sub" does not exist yet, so Open has to create it before it can write the header.
  const auto path = folder / "sub" / "4D5307E6.pipelines";
  PipelineStorage storage;
  Lists lists;
  LogCapture log;
  ASSERT_TRUE(OpenInto(storage, path, lists));
  EXPECT_TRUE(storage.storing());
  EXPECT_EQ(ReadBytes(path), kHeader);
  EXPECT_TRUE(log.Lines().empty());
  storage.Flush();  // nothing queued: the file is not touched
  EXPECT_EQ(ReadBytes(path), kHeader);
}

TEST(PipelineStorageFile, RecordsHaveTheirExactBytesAndReadBack) {
  TestFolder folder;
  const auto path = folder / "storage.pipelines";
  PipelineRecord pipeline = MakePipeline(1);
  {
    PipelineStorage storage;
    Lists lists;
    ASSERT_TRUE(OpenInto(storage, path, lists));
    const Bytes guest_words = FromHex("10 2A 00 11 DE AD BE EF");
    uint32_t words[2];
    // Copied as bytes, not assigned as numbers, because the record keeps the order of guest
    // memory. On a little-endian host these words read as 0x11002A10 and 0xEFBEADDE.
    std::copy(guest_words.begin(), guest_words.end(), reinterpret_cast<uint8_t*>(words));
    storage.AddShader(0, 0xAB, words, 2);
    storage.AddTranslation(1, 0x1122334455667788ull, 0x0000000A00000000ull);
    storage.AddPipeline(pipeline);
    storage.Flush();
  }
  PipelineRecord stored = pipeline;
  // The host shader slots are cleared in what reaches the file, so the expected record needs the
  // same clearing. MakePipeline(1) had filled them, bytes 32 to 47, with 33 to 48.
  stored.ClearShaderSlots();
  Bytes pipeline_bytes{'P'};
  pipeline_bytes.insert(pipeline_bytes.end(), stored.bytes.begin(), stored.bytes.end());
  EXPECT_EQ(ReadBytes(path), Concat({kHeader, kShaderBytes, kTranslationBytes, pipeline_bytes}));

  Lists lists;
  ASSERT_TRUE(PipelineStorage::ReadAll(path, lists.shaders, lists.translations, lists.pipelines));
  ASSERT_EQ(lists.shaders.size(), 1u);
  EXPECT_EQ(lists.shaders[0].stage, 0);
  EXPECT_EQ(lists.shaders[0].hash, 0xABu);
  const Bytes guest_words = FromHex("10 2A 00 11 DE AD BE EF");
  uint32_t words[2];
  std::copy(guest_words.begin(), guest_words.end(), reinterpret_cast<uint8_t*>(words));
  EXPECT_EQ(lists.shaders[0].microcode, std::vector<uint32_t>(words, words + 2));
  ASSERT_EQ(lists.translations.size(), 1u);
  EXPECT_EQ(lists.translations[0], (TranslationRecord{1, 0x1122334455667788ull, 0xA00000000ull}));
  ASSERT_EQ(lists.pipelines.size(), 1u);
  EXPECT_EQ(lists.pipelines[0], stored);
  // Clearing the slots must leave the hash that ties the pipeline to its vertex shader.
  EXPECT_EQ(lists.pipelines[0].vertex_hash(), pipeline.vertex_hash());
}

TEST(PipelineStorageFile, EachRecordIsWrittenOnceAcrossRuns) {
  TestFolder folder;
  const auto path = folder / "storage.pipelines";
  const uint32_t words[3] = {1, 2, 3};
  PipelineRecord a = MakePipeline(7);
  PipelineRecord b = a;  // differs only in the host shader slots
  // Bytes 32 to 47 become 0xEE where a holds 39 to 54. They are no part of a pipeline's identity,
  // so b has to be taken for a and add nothing to the file.
  std::fill(b.bytes.begin() + 32, b.bytes.begin() + 48, uint8_t{0xEE});
  size_t after_first_run = 0;
  {
    PipelineStorage storage;
    Lists lists;
    ASSERT_TRUE(OpenInto(storage, path, lists));
    for (int i = 0; i < 2; ++i) {
      storage.AddShader(1, 5, words, 3);
      storage.AddTranslation(1, 5, 9);
      storage.AddPipeline(a);
      storage.AddPipeline(b);
    }
    storage.AddShader(0, 5, words, 3);  // the same hash at the other stage is another shader
    storage.AddTranslation(0, 5, 9);
    storage.Flush();
    after_first_run = ReadBytes(path).size();
    // The header's 16 bytes, two shaders of 14 + 4 × 3 = 26, two translations of 18 and one
    // pipeline of 129 make 233.
    EXPECT_EQ(after_first_run, 16u + 2 * (14 + 12) + 2 * 18 + 129);
  }
  PipelineStorage storage;
  Lists lists;
  LogCapture log;
  ASSERT_TRUE(OpenInto(storage, path, lists));
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(lists.shaders.size(), 2u);
  EXPECT_EQ(lists.translations.size(), 2u);
  EXPECT_EQ(lists.pipelines.size(), 1u);
  // This storage has added nothing itself, so it can know these records only from what Open read.
  // Without that, each run would append its pipelines again and the file would keep growing.
  storage.AddShader(1, 5, words, 3);
  storage.AddTranslation(0, 5, 9);
  storage.AddPipeline(b);
  storage.Flush();
  EXPECT_EQ(ReadBytes(path).size(), after_first_run);
}

TEST(PipelineStorageFile, EmptyMicrocodeIsAValidRecord) {
  // A shader head of 14 bytes with n = 0 and no words after it. Parse returns how far the whole
  // records reach, here 16 + 14 = 30, which is the end of the file.
  Bytes file = Concat({kHeader, FromHex("53 01 00 00 00 00 05 00 00 00 00 00 00 00")});
  bool header_valid = false;
  Lists lists;
  EXPECT_EQ(PipelineStorage::Parse(file, header_valid, lists.shaders, lists.translations,
                                   lists.pipelines),
            file.size());
  EXPECT_TRUE(header_valid);
  ASSERT_EQ(lists.shaders.size(), 1u);
  EXPECT_TRUE(lists.shaders[0].microcode.empty());
}

// Damaged files: what Open hands back, its log line, and the repaired file.
struct DamagedCase {
  const char* name;
  Bytes file;
  size_t shaders, translations;  // records handed back
  const char* reason;
  Bytes repaired;
};

// Where a record ends follows from its tag and, for a shader, from n. After a record that cannot
// be read the next start is unknown, so the rest goes too, even the whole shader behind the
// unknown tag. A header that does not match costs the whole content instead.
TEST(PipelineStorageFile, DamagedFilesAreRepairedKeepingEveryWholeRecord) {
  const Bytes cut_pipeline(1 + 99, 'P');  // 100 of the 129 bytes
  // n = 0x40000001: 4 × n wraps to 4 in 32 bits, and 4 bytes do follow the head.
  const Bytes huge_shader = FromHex("53 00 01 00 00 40 01 00 00 00 00 00 00 00 AA BB CC DD");
  // All 18 bytes of this translation are there; it is refused for its stage, which is neither 0
  // nor 1, and not for its length.
  const Bytes stage_seven = FromHex("54 07 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00");
  Bytes version_one = Concat({kHeader, kTranslationBytes});
  // Byte 4 is the low byte of the version and byte 8 that of the key size, where 0x61 makes 97 out
  // of 96. The translation behind either header is whole, yet it must not be handed back.
  version_one[4] = 1;
  Bytes other_key_size = Concat({kHeader, kTranslationBytes});
  other_key_size[8] = 0x61;
  const char* cut = "a record cut short at the end, dropped";
  const char* started_again = "another version, started again";
  const std::vector<DamagedCase> cases = {
      {"cut P record", Concat({kHeader, kShaderBytes, kTranslationBytes, cut_pipeline}), 1, 1, cut,
       Concat({kHeader, kShaderBytes, kTranslationBytes})},
      {"unknown tag", Concat({kHeader, kTranslationBytes, FromHex("58"), kShaderBytes}), 0, 1, cut,
       Concat({kHeader, kTranslationBytes})},
      {"S record with n 0x40000001", Concat({kHeader, kTranslationBytes, huge_shader}), 0, 1, cut,
       Concat({kHeader, kTranslationBytes})},
      {"stage byte 7", Concat({kHeader, kShaderBytes, stage_seven}), 1, 0, cut,
       Concat({kHeader, kShaderBytes})},
      {"version 1", version_one, 0, 0, started_again, kHeader},
      {"key size 97", other_key_size, 0, 0, started_again, kHeader},
      {"shorter than a header", FromHex("58 4E 50"), 0, 0, started_again, kHeader},
  };
  TestFolder folder;
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder / "storage.pipelines";
    WriteBytes(path, c.file);
    Lists lists;
    {
      // The inner scope ends this capture and the first storage before the file is opened again,
      // so the second capture below sees the second Open alone.
      LogCapture log;
      PipelineStorage storage;
      EXPECT_TRUE(OpenInto(storage, path, lists));
      EXPECT_EQ(log.Lines(),
                std::vector<std::string>{"info|[dudovu_z_orovorad] pipeline storage " +
                                         larkmoor::os::PathToUtf8(path) + ": " + c.reason});
    }
    EXPECT_EQ(lists.shaders.size(), c.shaders);
    EXPECT_EQ(lists.translations.size(), c.translations);
    EXPECT_EQ(ReadBytes(path), c.repaired);
    LogCapture log;
    PipelineStorage again;
    Lists second;
    EXPECT_TRUE(OpenInto(again, path, second));
    // A silent second Open with the same counts shows that the repair left a whole file, not one
    // that needs repair at each start.
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(second.shaders.size(), c.shaders);
    EXPECT_EQ(second.translations.size(), c.translations);
  }
}

// Unlike Open, ReadAll neither repairs nor logs. A damaged record just ends the reading and the
// result is still true, with the records before it; false is the answer for a missing file.
TEST(PipelineStorageFile, ReadAllStopsQuietlyAtADamagedRecord) {
  TestFolder folder;
  const auto path = folder / "storage.pipelines";
  WriteBytes(path, Concat({kHeader, kTranslationBytes, FromHex("00"), kShaderBytes}));
  Lists lists;
  LogCapture log;
  EXPECT_TRUE(PipelineStorage::ReadAll(path, lists.shaders, lists.translations, lists.pipelines));
  EXPECT_EQ(lists.translations.size(), 1u);
  EXPECT_TRUE(lists.shaders.empty());
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(ReadBytes(path).size(), 16u + 18 + 1 + kShaderBytes.size());  // left as it was
  EXPECT_FALSE(PipelineStorage::ReadAll(folder / "missing", lists.shaders, lists.translations,
                                        lists.pipelines));
}

TEST(PipelineStorageFile, AFolderAtTheStoragePathCannotBeWritten) {
  TestFolder folder;
  const auto path = folder / "storage.pipelines";
  // A folder under the file's name makes writing fail without any change of permissions.
  std::filesystem::create_directories(path);
  PipelineStorage storage;
  Lists lists;
  LogCapture log;
  EXPECT_FALSE(OpenInto(storage, path, lists));
  EXPECT_FALSE(storage.storing());
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"warning|[dudovu_z_orovorad] pipeline storage: cannot write " +
                                     larkmoor::os::PathToUtf8(path)});
}

TEST(PipelineStorageFile, AFailedRepairKeepsTheOldFileWhole) {
  TestFolder folder;
  const auto path = folder / "storage.pipelines";
  // The last three bytes begin a pipeline record of 129, enough to make Open attempt a repair.
  const Bytes damaged = Concat({kHeader, kShaderBytes, kTranslationBytes, FromHex("50 01 02")});
  WriteBytes(path, damaged);
  auto temporary = path;
  temporary += ".tmp";
  std::filesystem::create_directories(temporary);  // the repaired file cannot be written
  PipelineStorage storage;
  Lists lists;
  EXPECT_FALSE(OpenInto(storage, path, lists));
  EXPECT_EQ(lists.shaders.size(), 1u);  // what was read is still handed back
  EXPECT_EQ(lists.translations.size(), 1u);
  // The repaired content goes to the temporary path first, so a failure there leaves the damaged
  // file byte for byte and its whole records can still be read next time.
  EXPECT_EQ(ReadBytes(path), damaged);
}

TEST(PipelineStorageFile, AFailedAppendEndsStoring) {
  TestFolder folder;
  const auto path = folder / "storage.pipelines";
  PipelineStorage storage;
  Lists lists;
  ASSERT_TRUE(OpenInto(storage, path, lists));
  std::filesystem::remove(path);
  // For this to fail, Flush has to open the path again; a handle kept since Open could go on
  // writing to the removed file on Linux.
  std::filesystem::create_directories(path);  // appending now fails
  LogCapture log;
  storage.AddTranslation(0, 1, 2);
  storage.Flush();
  EXPECT_FALSE(storage.storing());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "warning|[dudovu_z_orovorad] pipeline storage: cannot append to " +
                             larkmoor::os::PathToUtf8(path) + "; not stored any more"});
  // With the folder gone a write could succeed again, but storing has ended for good. A late
  // append would otherwise create a file that starts with a record and has no header.
  std::filesystem::remove(path);
  storage.AddTranslation(0, 3, 4);
  storage.Flush();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(PipelineStorageFile, DedupKeysFollowTheirDefinitions) {
  // Both values fit (stage + 1) times the constant, XOR the hash. The added one keeps stage 0 from
  // turning the product into zero. For stage 1 and hash 1 the product wraps in 64 bits to
  // 0x3C6EF372FE94F82A, and the key ends in 2B.
  EXPECT_EQ(PipelineStorage::ShaderKey(0, 0), 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(PipelineStorage::ShaderKey(1, 1), (2 * 0x9E3779B97F4A7C15ull) ^ 1);
  EXPECT_NE(PipelineStorage::TranslationKey(0, 1, 2), PipelineStorage::TranslationKey(1, 1, 2));
  PipelineRecord a = MakePipeline(3);
  PipelineRecord b = a;
  // Byte 40 lies in the host shader slots, which the key leaves out; byte 48 is the first one
  // behind them and counts again.
  b.bytes[40] ^= 0xFF;
  EXPECT_EQ(PipelineStorage::PipelineKeyOf(a), PipelineStorage::PipelineKeyOf(b));
  b.bytes[48] ^= 0xFF;
  EXPECT_NE(PipelineStorage::PipelineKeyOf(a), PipelineStorage::PipelineKeyOf(b));
}

}  // namespace
}  // namespace dudovu_z_orovorad
