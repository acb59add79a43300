// The title's shader files: chunk decompression, the container scan and the tail lookups.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "dudovu_z_orovorad/src/pipeline_list.h"
#include "platform/os/path_text.h"
#include "tests/renderer_pipelines/pipeline_test_support.h"

namespace dudovu_z_orovorad {
namespace {

using pipelines_test::Bytes;
using pipelines_test::LogCapture;
using pipelines_test::TestFolder;
using pipelines_test::WriteBytes;

// The highest byte goes first, whatever the host's byte order: 0x102A0001 becomes 10 2A 00 01.
void PutBig(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

// A container: magic word, microcode offset 12, length, then the words.
Bytes Container(uint32_t magic, const std::vector<uint32_t>& words) {
  Bytes out;
  PutBig(out, magic);
  PutBig(out, 12);
  // The length counts bytes of microcode without the 12 header bytes: two words give a length of 8
  // and a container of 20 bytes.
  PutBig(out, uint32_t(4 * words.size()));
  for (uint32_t word : words) PutBig(out, word);
  return out;
}

// Raw DEFLATE of stored blocks (no compression).
Bytes Stored(const Bytes& data) {
  Bytes out;
  size_t at = 0;
  // The body runs once even for empty data, because a DEFLATE stream needs a final block: the
  // result is then 01 00 00 FF FF.
  do {
    // A stored block keeps its length in 16 bits, so longer data is split into blocks of up to
    // 65535 bytes.
    const size_t n = std::min<size_t>(data.size() - at, 0xFFFF);
    const bool last = at + n == data.size();
    // Bit 0 marks the final block and the two type bits above it stay 0 for a stored block. The
    // length and its complement follow, low byte first: 40 bytes give 28 00 D7 FF.
    out.push_back(last ? 1 : 0);
    out.push_back(uint8_t(n));
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(~n));
    out.push_back(uint8_t(~n >> 8));
    out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    at += n;
  } while (at < data.size());
  return out;
}

// What one chunk's header claims, next to the stream it really carries. The decompressed size is
// stated separately, so a test can make the two disagree; place is the chunk's offset in the
// output, not in the file.
struct Chunk {
  Bytes stream;
  uint32_t decompressed;
  uint32_t place;
  uint32_t header_size = 128;
  // Counted from the start of this chunk. The 64-bit type leaves room for -1 beside every 32-bit
  // offset.
  int64_t next = -1;  // -1: right after this chunk; 0 for the last chunk is set by Chunks
};

// Header words are big-endian: header size at byte 4, stream size at 8, next offset at 12,
// decompressed size at 20 and place at 24. The tests below change single bytes at these positions,
// so the order must stay as it is.
Bytes Chunks(const std::vector<Chunk>& chunks) {
  Bytes file;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    Bytes head{'C', 'H', 'N', 'K'};
    PutBig(head, c.header_size);
    PutBig(head, uint32_t(c.stream.size()));
    // The seven header words take 28 bytes even when the stated header size is smaller, so the
    // distance to the next chunk uses the larger of the two.
    const uint32_t own = uint32_t(std::max<uint32_t>(c.header_size, 28) + c.stream.size());
    PutBig(head, c.next >= 0 ? uint32_t(c.next) : (i + 1 == chunks.size() ? 0 : own));
    PutBig(head, 0);
    PutBig(head, c.decompressed);
    PutBig(head, c.place);
    head.resize(std::max<uint32_t>(c.header_size, 28), 0);
    file.insert(file.end(), head.begin(), head.end());
    file.insert(file.end(), c.stream.begin(), c.stream.end());
  }
  return file;
}

TEST(GameShaderChunks, ChunksDecompressIntoTheirPlaces) {
  const Bytes a = {1, 2, 3, 4};
  const Bytes b = {9, 9};
  Bytes output;
  ASSERT_TRUE(
      GameShaders::DecompressChunks(Chunks({{Stored(a), 4, 8}, {Stored(b), 2, 0, 130}}), output));
  // Places, not file order, decide the layout: the second chunk fills bytes 0 and 1, the first
  // bytes 8 to 11. The output ends at the furthest chunk, and the gap between them is zero.
  EXPECT_EQ(output, (Bytes{9, 9, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
}

struct ChunkCase {
  const char* name;
  Bytes file;
  bool ok;
};

TEST(GameShaderChunks, HeadersAndStreamsAreChecked) {
  const Bytes data(40, 7);
  Bytes cut_stream = Stored(data);
  // The block still announces 40 bytes, but only 35 follow its 5-byte block header.
  cut_stream.resize(cut_stream.size() - 5);
  Bytes bad_block = Stored(data);
  bad_block[3] ^= 0xFF;  // NLEN no longer the complement of LEN
  Bytes too_big_place = Chunks({{Stored(data), 40, 0}});
  too_big_place[24] = 0x10;  // 0x10000000 + 1
  too_big_place[27] = 1;
  Bytes header_past_end = Chunks({{Stored(data), 40, 0}});
  // The header size 0x80 becomes 0x1080, in a file of 173 bytes.
  header_past_end[6] = 0x10;  // 4096 bytes, more than the file has
  // The second chunk's next offset brings a 32-bit sum back to 0, the first chunk.
  const uint32_t first_size = uint32_t(128 + Stored(data).size());
  const Bytes wrapping =
      Chunks({{Stored(data), 40, 0}, {Stored(data), 40, 40, 128, 0x100000000 - first_size}});
  // A size that disagrees with the stream fails the whole file, while a next offset outside the
  // file just ends the walk and keeps the output so far. Empty chunks are accepted beside one that
  // has output, but not alone.
  const std::vector<ChunkCase> cases = {
      {"whole", Chunks({{Stored(data), 40, 0}}), true},
      {"shorter than a chunk header", Bytes{'C', 'H', 'N', 'K', 0, 0, 0, 128}, false},
      {"header size 127", Chunks({{Stored(data), 40, 0, 127}}), false},
      {"header size past the end", header_past_end, false},
      {"one byte fewer than the header says", Chunks({{Stored(data), 41, 0}}), false},
      {"one byte more than the header says", Chunks({{Stored(data), 39, 0}}), false},
      {"a cut stream", Chunks({{cut_stream, 40, 0}}), false},
      {"a damaged block", Chunks({{bad_block, 40, 0}}), false},
      {"a place beyond 256 MiB", too_big_place, false},
      {"more than 64 MiB", Chunks({{Stored(data), 0x4000001, 0}}), false},
      {"the next chunk past the end", Chunks({{Stored(data), 40, 0, 128, 100000}}), true},
      // 32-bit sums of these offsets would wrap back into the file and loop.
      {"a next offset that wraps", wrapping, true},
      // An empty chunk has no output to decompress into (under UBSan: no null output buffer).
      {"nothing decompressed", Chunks({{Stored({}), 0, 0}}), false},
      {"an empty chunk before a whole one", Chunks({{Stored({}), 0, 0}, {Stored(data), 40, 0}}),
       true},
      {"an empty chunk after a whole one", Chunks({{Stored(data), 40, 0}, {Stored({}), 0, 40}}),
       true},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes output;
    EXPECT_EQ(GameShaders::DecompressChunks(c.file, output), c.ok);
  }
  Bytes compressed_size_past_end = Chunks({{Stored(data), 40, 0}});
  // Byte 11 is the low byte of the stream size, which now says 46 where 45 bytes are left.
  compressed_size_past_end[11] += 1;
  Bytes output;
  EXPECT_FALSE(GameShaders::DecompressChunks(compressed_size_past_end, output));
}

struct ScanCase {
  const char* name;
  uint32_t magic;
  uint32_t offset;
  uint32_t length;
  size_t matched;
  uint8_t stage;
};

TEST(GameShaderScan, ContainerConditions) {
  // Each buffer holds 20 bytes, so a length of 8 from offset 12 ends exactly at the end and 12
  // runs 4 bytes past it. The low bit of the magic gives the stage: 1 is vertex, stage 0, and 0 is
  // pixel, stage 1.
  const std::vector<ScanCase> cases = {
      {"vertex, bits 8-15 0x11", 0x102A1101, 12, 8, 1, 0},
      {"pixel", 0x102A0000, 12, 8, 1, 1},
      {"bit 1 set", 0x102A0002, 12, 8, 0, 0},
      {"another magic", 0x102B0001, 12, 8, 0, 0},
      {"offset 8", 0x102A0001, 8, 8, 0, 0},
      {"offset 65540", 0x102A0001, 65540, 8, 0, 0},
      {"offset not aligned", 0x102A0001, 14, 8, 0, 0},
      {"length 0", 0x102A0001, 12, 0, 0, 0},
      {"length not aligned", 0x102A0001, 12, 6, 0, 0},
      {"length past the end", 0x102A0001, 12, 12, 0, 0},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer;
    PutBig(buffer, c.magic);
    PutBig(buffer, c.offset);
    PutBig(buffer, c.length);
    PutBig(buffer, 0x11111111);
    PutBig(buffer, 0x22222222);
    GameShaders shaders;
    EXPECT_EQ(shaders.Scan(buffer.data(), buffer.size()), c.matched);
    // Stops the test before containers()[0] is read from an empty list.
    ASSERT_EQ(shaders.containers().size(), c.matched);
    if (c.matched == 1) {
      EXPECT_EQ(shaders.containers()[0].stage, c.stage);
      // Compared as bytes because the stored words keep the order they have in the buffer, without
      // a swap to the host's.
      EXPECT_EQ(
          Bytes(reinterpret_cast<const uint8_t*>(shaders.containers()[0].microcode.data()),
                reinterpret_cast<const uint8_t*>(shaders.containers()[0].microcode.data()) + 8),
          Bytes(buffer.begin() + 12, buffer.end()));
    }
  }
}

TEST(GameShaderScan, EveryAlignedOffsetIsTestedAndCopiesAreKeptOnce) {
  // A container whose microcode holds another container.
  const Bytes inner = Container(0x102A0001, {5, 6});
  // The inner container starts at offset 12 and both end at byte 32, so the scan must go on inside
  // a match instead of skipping past it.
  Bytes outer;
  PutBig(outer, 0x102A0000);
  PutBig(outer, 12);
  PutBig(outer, uint32_t(inner.size()));
  outer.insert(outer.end(), inner.begin(), inner.end());
  GameShaders shaders;
  EXPECT_EQ(shaders.Scan(outer.data(), outer.size()), 2u);
  EXPECT_EQ(shaders.Scan(outer.data(), outer.size()), 2u);  // matched again, not stored again
  EXPECT_EQ(shaders.containers().size(), 2u);
  // One byte less than a header: a bound worked out as size - 12 would wrap to a huge unsigned
  // number here.
  Bytes small(11, 0);
  EXPECT_EQ(shaders.Scan(small.data(), small.size()), 0u);
}

TEST(GameShaderScan, TailsAreFoundByStageCountAndKey) {
  GameShaders shaders;
  const Bytes vertex = Container(0x102A0001, {1, 2, 3, 4});
  const Bytes pixel = Container(0x102A0000, {9, 3, 4});
  Bytes buffer = vertex;
  buffer.insert(buffer.end(), pixel.begin(), pixel.end());
  ASSERT_EQ(shaders.Scan(buffer.data(), buffer.size()), 2u);
  const uint32_t* vertex_code = shaders.containers()[0].microcode.data();
  const uint32_t* pixel_code = shaders.containers()[1].microcode.data();
  // The key hashes the last two words, {3, 4}, which both containers end with, so only the stage
  // tells the two results apart.
  const uint64_t tail_key = XXH3_64bits(vertex_code + 2, 8);
  ASSERT_EQ(tail_key, XXH3_64bits(pixel_code + 1, 8));  // the same bytes at both stages
  EXPECT_EQ(shaders.Find(0, 2, tail_key), vertex_code + 2);
  EXPECT_EQ(shaders.Find(1, 2, tail_key), pixel_code + 1);
  // No vertex container has five words. A count of 4 below covers the whole container, which
  // counts as a tail of itself.
  EXPECT_EQ(shaders.Find(0, 5, tail_key), nullptr);
  EXPECT_EQ(shaders.Find(0, 4, XXH3_64bits(vertex_code, 16)), vertex_code);
  // Candidates need no key: they are the tail starts in each container of the stage that is long
  // enough.
  EXPECT_EQ(shaders.Candidates(1, 3), std::vector<const uint32_t*>{pixel_code});
  EXPECT_TRUE(shaders.Candidates(1, 4).empty());

  // A container added after a lookup is found by the next one.
  const Bytes later = Container(0x102A0001, {7, 3, 4});
  // This miss makes a lookup happen before the third container is added, so anything prepared for
  // lookups must be brought up to date afterwards.
  ASSERT_EQ(shaders.Find(0, 2, 1), nullptr);
  shaders.Scan(later.data(), later.size());
  const uint32_t* later_code = shaders.containers()[2].microcode.data();
  EXPECT_EQ(shaders.Find(0, 3, XXH3_64bits(later_code, 12)), later_code);
  // The new container ends in {3, 4} too, but the earlier one wins. The pointer was taken before
  // the scan, so stored microcode must not move when containers are added.
  EXPECT_EQ(shaders.Find(0, 2, tail_key), vertex_code + 2);  // the first of equal tails
}

TEST(GameShaderFiles, LoadReadsPlainAndChunkedFilesAndTheArchives) {
  TestFolder folder;
  const Bytes shader = Container(0x102A0001, {1, 2});
  std::filesystem::create_directories(folder / "DATA");
  WriteBytes(folder / "DATA" / "plain.xen", shader);
  WriteBytes(folder / "DATA" / "chunked.xen",
             Chunks({{Stored(shader), uint32_t(shader.size()), 0}}));
  // The magic marks it as chunked, but 6 bytes are too few for a chunk header.
  WriteBytes(folder / "DATA" / "broken.xen", Bytes{'C', 'H', 'N', 'K', 1, 2});
  const char* files[] = {"DATA/plain.xen", "DATA/absent.xen", "DATA/chunked.xen",
                         "DATA/broken.xen"};
  Profile profile{};
  profile.shader_files = files;
  profile.shader_file_count = 4;
  profile.read_archives = [](const std::filesystem::path&, const ArchiveVisitor& visit) {
    const Bytes other = Container(0x102A0000, {3});
    visit(other.data(), other.size());
    const Bytes none(2 * 1048576, 0);
    visit(none.data(), none.size());
  };
  GameShaders shaders;
  LogCapture log;
  ASSERT_TRUE(shaders.Load(folder.path(), profile));
  // The plain and the chunked file hold the same container, stored once; the archive's pixel
  // container is the second. Missing and broken files only log a warning, and Load still succeeds.
  EXPECT_EQ(shaders.containers().size(), 2u);
  const auto path = [&](const char* name) {
    return larkmoor::os::PathToUtf8(folder.path() / std::string(name));
  };
  // The counts per file are matches, so the chunked file reports 1 though its container was known
  // already. Only the archive line tells new programs apart.
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "info|[dudovu_z_orovorad] pipeline list: 1 shader containers in " +
                    path("DATA/plain.xen"),
                "warning|[dudovu_z_orovorad] pipeline list: the game's shader file " +
                    path("DATA/absent.xen") + " is missing",
                "info|[dudovu_z_orovorad] pipeline list: 1 shader containers in " +
                    path("DATA/chunked.xen"),
                "warning|[dudovu_z_orovorad] pipeline list: " + path("DATA/broken.xen") +
                    " could not be decompressed",
                "info|[dudovu_z_orovorad] pipeline list: 1 shader containers in 2 buffers (2 MB) "
                "from the game's archives, 1 programs not found before"}));
  Profile empty{};
  GameShaders none;
  EXPECT_FALSE(none.Load(folder.path(), empty));
}

}  // namespace
}  // namespace dudovu_z_orovorad
