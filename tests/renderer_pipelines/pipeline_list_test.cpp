// The pipeline list file: its bytes, both versions of its patches, and the reasons it gives.

#include "dudovu_z_orovorad/src/pipeline_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/renderer_pipelines/pipeline_test_support.h"

namespace dudovu_z_orovorad {
namespace {

using pipelines_test::Bytes;
using pipelines_test::FromHex;
using pipelines_test::ReadBytes;
using pipelines_test::TestFolder;
using pipelines_test::WriteBytes;

// The 32 bytes are the magic, then four-byte numbers, low byte first: list version 2 at byte 4,
// record version 2 at byte 8, key size 0x60 = 96 at byte 12 and title 0x4D5307E6 at byte 16. The
// rest is zero.
const Bytes kHeader = FromHex(
    "58 4E 50 4C 02 00 00 00 02 00 00 00 60 00 00 00 E6 07 53 4D"
    "00 00 00 00 00 00 00 00 00 00 00 00");

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

PipelineList::Shader ListShader() {
  // A kind 1 patch of mask 0x5 carries fields 0 and 2; a kind 0 patch's bit 14 carries none.
  return {1, 0x40, 0x1122334455667788ull, 0x99, {{1, 0x1234, 0x5, {7, 8}}, {0, 3, 0x4001, {9}}}};
}

// In version 2 the top bit of a patch's index word is its kind: index 0x1234 with kind 1 is stored
// as 0x9234, bytes 34 92. Then come a four-byte mask and four bytes for each value. Mask 0x4001 of
// kind 0 has two bits set but just one value.
const Bytes kShaderBytes = FromHex(
    "53 01 40 00 00 00 88 77 66 55 44 33 22 11 99 00 00 00 00 00 00 00 02 00"
    "34 92 05 00 00 00 07 00 00 00 08 00 00 00"
    "03 00 01 40 00 00 09 00 00 00");
// The tag, one byte of type and two eight-byte numbers, 18 bytes in all.
const Bytes kTranslationBytes = FromHex("54 00 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00");

TEST(PipelineListFile, EmptyListIsTheBareHeader) {
  TestFolder folder;
  const auto path = folder / "4D5307E6.pipelines.list";
  PipelineList list;
  list.title_id = 0x4D5307E6;
  ASSERT_TRUE(PipelineList::Write(list, path));
  EXPECT_EQ(ReadBytes(path), kHeader);
  PipelineList read;
  std::string reason;
  ASSERT_TRUE(PipelineList::Read(read, path, reason));
  EXPECT_EQ(read.title_id, 0x4D5307E6u);
  EXPECT_TRUE(read.shaders.empty() && read.translations.empty() && read.pipelines.empty());
}

// Compares the file byte for byte before reading it back, since a writer and reader with the same
// mistake would still agree with each other. Shaders come first, then translations, then
// pipelines.
TEST(PipelineListFile, RecordsHaveTheirExactBytesAndReadBack) {
  TestFolder folder;
  const auto path = folder / "list";
  PipelineList list;
  list.title_id = 0x4D5307E6;
  list.shaders = {ListShader(), {0, 1, 2, 3, {}}};
  list.translations = {{0, 2, 3}};
  PipelineRecord pipeline;
  pipeline.set_vertex(2, 3);
  pipeline.bytes[100] = 0x42;
  list.pipelines = {pipeline};
  ASSERT_TRUE(PipelineList::Write(list, path));
  const Bytes bare_shader =
      FromHex("53 00 01 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 00 00");
  Bytes pipeline_bytes{'P'};
  pipeline_bytes.insert(pipeline_bytes.end(), pipeline.bytes.begin(), pipeline.bytes.end());
  EXPECT_EQ(ReadBytes(path),
            Concat({kHeader, kShaderBytes, bare_shader, kTranslationBytes, pipeline_bytes}));
  PipelineList read;
  std::string reason;
  ASSERT_TRUE(PipelineList::Read(read, path, reason));
  EXPECT_EQ(read.shaders, list.shaders);
  EXPECT_EQ(read.translations, list.translations);
  EXPECT_EQ(read.pipelines, list.pipelines);
}

TEST(PipelineListFile, VersionOnePatchesAreKindZeroWithSixteenBitMasks) {
  Bytes file = kHeader;
  // Byte 4 is the list version; the rest of the header is the same in both versions.
  file[4] = 1;
  const Bytes shader = FromHex(
      "53 00 08 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 01 00"
      "05 80 03 00 0A 00 00 00 0B 00 00 00");  // index 0x8005 as it stands, mask 0x0003
  PipelineList list;
  std::string reason;
  ASSERT_TRUE(PipelineList::ReadBytes(list, Concat({file, shader}), reason));
  ASSERT_EQ(list.shaders.size(), 1u);
  ASSERT_EQ(list.shaders[0].patches.size(), 1u);
  // Version 2 would take 0x8005 as kind 1, index 5, and would read four bytes of mask. Version 1
  // keeps all 16 bits as the index, and its mask takes two bytes.
  EXPECT_EQ(list.shaders[0].patches[0], (PipelineList::Patch{0, 0x8005, 0x3, {10, 11}}));
}

// Files that are not (whole) lists: the answer, the reason, and the records kept.
struct ReadCase {
  const char* name;
  Bytes file;
  bool ok;
  const char* reason;
  size_t shaders, translations, pipelines;
};

// A file that ends inside its last record still reads as a list, without that record and without a
// reason. An unknown tag makes the read fail. In both cases the records before that point are
// kept.
TEST(PipelineListFile, DamagedFilesGiveTheirReasonAndKeepEarlierRecords) {
  Bytes version_three = kHeader;
  version_three[4] = 3;
  Bytes record_version_one = kHeader;
  record_version_one[8] = 1;
  Bytes key_size = kHeader;
  // 0x61 is 97, one more than the size of a key.
  key_size[12] = 0x61;
  Bytes magic = kHeader;
  magic[3] = 'S';
  Bytes cut_pipeline(100, 0);
  cut_pipeline[0] = 'P';
  // Cuts into the last value of the last patch. The whole shader is then left out, not just that
  // patch.
  const Bytes cut_patch(kShaderBytes.begin(), kShaderBytes.end() - 2);
  const std::vector<ReadCase> cases = {
      {"list version 3", version_three, false, "made for another DudovuZOrovorad version", 0, 0, 0},
      {"record version 1", record_version_one, false, "made for another DudovuZOrovorad version", 0,
       0, 0},
      {"key size 97", key_size, false, "made for another DudovuZOrovorad version", 0, 0, 0},
      {"31 bytes", Bytes(kHeader.begin(), kHeader.end() - 1), false, "not a pipeline list", 0, 0,
       0},
      {"another magic", magic, false, "not a pipeline list", 0, 0, 0},
      {"a zero byte at a record", Concat({kHeader, kTranslationBytes, FromHex("00"), kShaderBytes}),
       false, "damaged", 0, 1, 0},
      {"a cut P record", Concat({kHeader, kShaderBytes, kTranslationBytes, cut_pipeline}), true, "",
       1, 1, 0},
      {"a cut patch", Concat({kHeader, kTranslationBytes, cut_patch}), true, "", 0, 1, 0},
  };
  TestFolder folder;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder / "list";
    WriteBytes(path, c.file);
    // A new list and reason for each case, so that nothing left from the one before can satisfy
    // the checks.
    PipelineList list;
    std::string reason;
    EXPECT_EQ(PipelineList::Read(list, path, reason), c.ok);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(list.shaders.size(), c.shaders);
    EXPECT_EQ(list.translations.size(), c.translations);
    EXPECT_EQ(list.pipelines.size(), c.pipelines);
  }
  PipelineList list;
  std::string reason;
  EXPECT_FALSE(PipelineList::Read(list, folder / "absent", reason));
  EXPECT_EQ(reason, "missing");
}

TEST(PipelineListFile, PatchesThatWouldReadBackDifferentlyAreRefused) {
  TestFolder folder;
  const auto path = folder / "list";
  PipelineList good;
  good.shaders = {ListShader()};
  ASSERT_TRUE(PipelineList::Write(good, path));
  // Each refused write has to leave this good file exactly as it is.
  const Bytes before = ReadBytes(path);
  // Mask 0x5 needs two values and 0x1 needs one; bit 14 of kind 0 needs none, so a value for it is
  // one too many. An index of 0x8000 would take the bit that stores the kind, and kind 2 does not
  // fit into that one bit.
  const std::vector<std::pair<const char*, PipelineList::Patch>> refused = {
      {"too few values", {1, 1, 0x5, {7}}},
      {"too many values", {0, 1, 0x1, {7, 8}}},
      {"a value for a kind 0 bit 14", {0, 1, 0x4000, {7}}},
      {"index needing bit 15", {0, 0x8000, 0, {}}},
      {"kind 2", {2, 1, 0, {}}},
  };
  for (const auto& [name, patch] : refused) {
    SCOPED_TRACE(name);
    PipelineList list;
    list.shaders = {{0, 1, 2, 3, {patch}}};
    EXPECT_FALSE(PipelineList::Write(list, path));
    EXPECT_EQ(ReadBytes(path), before);
  }
}

TEST(PipelineListFile, WritingReplacesTheOldListOnlyWhenTheNewOneIsWhole) {
  TestFolder folder;
  const auto path = folder / "list";
  PipelineList list;
  list.title_id = 1;
  ASSERT_TRUE(PipelineList::Write(list, path));
  const Bytes first = ReadBytes(path);
  auto temporary = path;
  temporary += ".tmp";
  // The writer builds the new list under this name first. A directory in its place makes that step
  // fail, and the old list must survive it.
  std::filesystem::create_directories(temporary);  // the new list cannot be written
  list.translations = {{0, 1, 2}};
  EXPECT_FALSE(PipelineList::Write(list, path));
  EXPECT_EQ(ReadBytes(path), first);
  std::filesystem::remove(temporary);
  ASSERT_TRUE(PipelineList::Write(list, path));
  // The header and one translation record.
  EXPECT_EQ(ReadBytes(path).size(), 32u + 18);
}

}  // namespace
}  // namespace dudovu_z_orovorad
