// The zip reader on archives the tests write: every failure text from its own archive, the
// end-record search, entries written with data descriptors, and one archive of Info-ZIP.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "launcher/install/disc_image.h"
#include "launcher/update/zip_reader.h"
#include "platform/os/child_process.h"
#include "support/update_test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace launcher {
namespace {

using update_test::Bytes;
using update_test::MakeZip;
using update_test::TempDir;
using update_test::ToBytes;
using update_test::WriteBytes;
using update_test::ZipEntrySpec;

// Runs the zip reader over archives built in memory and then damaged on purpose. Set16 and Set32
// overwrite little-endian header fields at offsets found through the end record or counted from
// the first local header at 0. The fixture writes the bytes to a file and opens it with its one
// reader_, and ExtractError works on whatever OpenError opened last, so a successful open has to
// come first.
void Set16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Set32(Bytes& b, size_t at, uint32_t v) {
  Set16(b, at, v & 0xFFFF);
  Set16(b, at + 2, v >> 16);
}

// The bytes are widened to uint32_t before the shift; as plain int, a top byte of 0x80 or more
// shifted by 24 would not fit.
uint32_t Le32At(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}
// The offset of the first central-directory header.
size_t CentralOf(const Bytes& b) { return Le32At(b, update_test::EndRecordOffset(b) + 16); }
// The real compressed length, for cases that falsify the uncompressed size and need the compressed
// one to stay right.
uint32_t DeflatedSize(const Bytes& data) {
  return static_cast<uint32_t>(update_test::RawDeflate(data).size());
}

class ZipReaderTest : public ::testing::Test {
 protected:
  // The counter gives each archive its own name, so a new one does not overwrite a file that
  // reader_ opened before.
  std::filesystem::path Write(const Bytes& bytes) {
    const auto path = dir_.path() / ("a" + std::to_string(count_++) + ".zip");
    WriteBytes(path, bytes);
    return path;
  }
  // Opens the archive; the error text, or "" when it opened.
  std::string OpenError(const Bytes& bytes) {
    std::string error;
    return reader_.Open(Write(bytes), error) ? std::string() : error;
  }
  std::string ExtractError(size_t index) {
    std::vector<uint8_t> out;
    std::string error;
    return reader_.Extract(reader_.entries().at(index), out, error) ? std::string() : error;
  }
  // Declared before reader_ and so destroyed after it: the reader is gone before the folder that
  // holds its archives.
  TempDir dir_{"zip"};
  ZipReader reader_;
  int count_ = 0;
};

TEST(UpdateCrc, MatchesTheStandardCheckValue) {
  EXPECT_EQ(Crc32("123456789", 9, 0), 0xCBF43926u);
  // The third argument is the CRC so far, so data can be fed in pieces; with no bytes it comes
  // back unchanged.
  EXPECT_EQ(Crc32("6789", 4, Crc32("12345", 5, 0)), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0, 0x1234u), 0x1234u);
}

TEST_F(ZipReaderTest, ExtractsStoredDeflatedAndEmptyEntries) {
  // Random bytes hardly shrink while the run of x shrinks greatly, so deflate is tried with input
  // about as large as its output and with input far smaller.
  const Bytes big = update_test::RandomBytes(300000, 7);
  Bytes text = ToBytes(std::string(100000, 'x') + "end");
  const Bytes zip = MakeZip({
      {.name = "dir/", .data = {}, .method = 0},
      {.name = "dir/big.bin", .data = big, .method = 8},
      {.name = "text.txt", .data = text, .method = 8},
      {.name = "stored.txt", .data = ToBytes("plain"), .method = 0},
      {.name = "empty.txt", .data = {}, .method = 8},
  });
  ASSERT_EQ(OpenError(zip), "");
  ASSERT_EQ(reader_.entries().size(), 5u);
  const Bytes expected[] = {{}, big, text, ToBytes("plain"), {}};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(reader_.entries()[i].name);
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(reader_.Extract(reader_.entries()[i], out, error)) << error;
    EXPECT_EQ(out, expected[i]);
  }
  EXPECT_EQ(reader_.entries()[1].method, 8);
  EXPECT_EQ(reader_.entries()[1].uncompressed_size, big.size());
}

TEST_F(ZipReaderTest, FindsTheEndRecordNearestTheEndWithinTheLongestComment) {
  // The comment length is a 16-bit field, hence 65535.
  const std::string comment(65535, 'c');  // the largest comment
  EXPECT_EQ(OpenError(MakeZip({{.name = "a", .data = ToBytes("1"), .method = 0}}, comment)), "");
  // Signature bytes inside the comment lie nearer to the end, so they are the ones taken (and
  // the record read there names a directory outside the file).
  std::string late(300, 'c');
  // The false signature leaves 50 bytes to the end, enough for a 22-byte record, whose fields are
  // then read from the letters c.
  std::memcpy(late.data() + 250, "PK\x05\x06", 4);
  EXPECT_EQ(OpenError(MakeZip({{.name = "a", .data = ToBytes("1"), .method = 0}}, late)),
            "unsupported zip archive (ZIP64)");

  Bytes tail = MakeZip({{.name = "a", .data = ToBytes("1"), .method = 0}}, comment);
  tail.push_back('x');  // the record now starts 65,558 bytes before the end
  EXPECT_EQ(OpenError(tail), "not a zip archive");
}

TEST_F(ZipReaderTest, OpenFailuresHaveTheirTexts) {
  const Bytes good = MakeZip({{.name = "a.txt", .data = ToBytes("hello"), .method = 0}});
  const size_t end = update_test::EndRecordOffset(good);
  // Each change works on a fresh copy of the good archive, so the offset in end stays right. In
  // the end record, +10 is the entry count, +12 the directory size and +16 its offset; in a
  // central header, +8 holds the flags, +24 the uncompressed size, +28 the name length and +42 the
  // local header's offset. The all-ones values are the ZIP64 marks; a directory that overruns the
  // end record gets the ZIP64 text as well. 21 bytes is one short of the smallest archive.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    const char* error;
  } cases[] = {
      {"21 bytes", [](Bytes& b) { b.assign(21, 0); }, "not a zip archive"},
      {"no end record", [](Bytes& b) { b.assign(400, 'z'); }, "not a zip archive"},
      {"directory offset of ZIP64", [&](Bytes& b) { Set32(b, end + 16, 0xFFFFFFFFu); },
       "unsupported zip archive (ZIP64)"},
      {"entry count of ZIP64", [&](Bytes& b) { Set16(b, end + 10, 0xFFFF); },
       "unsupported zip archive (ZIP64)"},
      {"directory past the end record", [&](Bytes& b) { Set32(b, end + 12, 1000); },
       "unsupported zip archive (ZIP64)"},
      {"one entry more than listed", [&](Bytes& b) { Set16(b, end + 10, 2); },
       "damaged zip archive"},
      {"bad header signature", [&](Bytes& b) { b[Le32At(b, end + 16)] = 'X'; },
       "damaged zip archive"},
      {"name past the end record", [&](Bytes& b) { Set16(b, Le32At(b, end + 16) + 28, 400); },
       "damaged zip archive"},
      {"encrypted", [&](Bytes& b) { b[Le32At(b, end + 16) + 8] |= 1; },
       "unsupported zip entry (encrypted or ZIP64): a.txt"},
      {"size of ZIP64", [&](Bytes& b) { Set32(b, Le32At(b, end + 16) + 24, 0xFFFFFFFFu); },
       "unsupported zip entry (encrypted or ZIP64): a.txt"},
      {"offset of ZIP64", [&](Bytes& b) { Set32(b, Le32At(b, end + 16) + 42, 0xFFFFFFFFu); },
       "unsupported zip entry (encrypted or ZIP64): a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes zip = good;
    c.change(zip);
    EXPECT_EQ(OpenError(zip), c.error);
  }
  std::string error;
  EXPECT_FALSE(reader_.Open(dir_.path() / "missing.zip", error));
  EXPECT_EQ(error, "cannot open the archive");
}

TEST_F(ZipReaderTest, OnlyAnEndRecordOpensWithNoEntries) {
  const Bytes zip = MakeZip({});
  // 22 bytes is the end record alone, without a comment.
  ASSERT_EQ(zip.size(), 22u);
  EXPECT_EQ(OpenError(zip), "");
  EXPECT_TRUE(reader_.entries().empty());
}

TEST_F(ZipReaderTest, ExtractFailuresHaveTheirTexts) {
  const Bytes data = ToBytes(std::string(5000, 'q') + "tail");
  // The entry is damaged through its spec, through a change to the finished bytes, or both. f.bin
  // comes first, so its data starts at 30 + 5, after the fixed local header and the name. Its data
  // is 5004 bytes, so announcing 5003 or 5005 is off by one either way. Setting the local extra
  // length at 28 to 60000 pushes the data past the file's end; in the last row that range fault is
  // reported before the unknown method.
  struct Case {
    const char* what;
    ZipEntrySpec entry;
    std::function<void(Bytes&)> change;
    const char* error;
  } cases[] = {
      {"flipped data byte",
       {.name = "f.bin", .data = data, .method = 0},
       [](Bytes& b) { b[30 + 5 + 100] ^= 1; },
       "damaged zip archive (CRC): f.bin"},
      {"wrong CRC",
       {.name = "f.bin", .data = data, .override_crc = true, .crc = 1},
       nullptr,
       "damaged zip archive (CRC): f.bin"},
      {"stored sizes differ",
       {.name = "f.bin",
        .data = data,
        .method = 0,
        .override_sizes = true,
        .compressed_size = 5004,
        .uncompressed_size = 5003},
       nullptr,
       "damaged zip archive: f.bin"},
      {"deflate gives more than announced",
       {.name = "f.bin", .data = data, .override_sizes = true, .uncompressed_size = 5003},
       [&](Bytes& b) { Set32(b, CentralOf(b) + 20, DeflatedSize(data)); },
       "damaged zip archive: f.bin"},
      {"deflate gives less than announced",
       {.name = "f.bin", .data = data, .override_sizes = true, .uncompressed_size = 5005},
       [&](Bytes& b) { Set32(b, CentralOf(b) + 20, DeflatedSize(data)); },
       "damaged zip archive: f.bin"},
      {"damaged deflate stream",
       {.name = "f.bin", .data = data},
       [](Bytes& b) { b[30 + 5] = 0xFF; },
       "damaged zip archive: f.bin"},
      {"bad local signature",
       {.name = "f.bin", .data = data},
       [](Bytes& b) { b[0] = 'X'; },
       "damaged zip archive: f.bin"},
      {"local header outside the file",
       {.name = "f.bin", .data = data},
       [&](Bytes& b) { Set32(b, CentralOf(b) + 42, static_cast<uint32_t>(b.size()) - 10); },
       "damaged zip archive: f.bin"},
      {"data past the end of the file",
       {.name = "f.bin", .data = data, .method = 0},
       [&](Bytes& b) { Set16(b, 28, 60000); },
       "damaged zip archive: f.bin"},
      {"size of 2^31",
       {.name = "f.bin", .data = data, .method = 0},
       [&](Bytes& b) { Set32(b, CentralOf(b) + 24, 0x80000000u); },
       "damaged zip archive: f.bin"},
      {"bzip2",
       {.name = "f.bin", .data = data, .method = 12},
       nullptr,
       "unsupported compression in f.bin"},
      {"LZMA",
       {.name = "f.bin", .data = data, .method = 14},
       nullptr,
       "unsupported compression in f.bin"},
      {"out of range and unknown method",
       {.name = "f.bin", .data = data, .method = 14},
       [&](Bytes& b) { Set16(b, 28, 60000); },
       "damaged zip archive: f.bin"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes zip = MakeZip({c.entry, {.name = "other.txt", .data = ToBytes("fine"), .method = 8}});
    // Rows whose spec already holds the fault have no change, and calling an empty std::function
    // would throw.
    if (c.change) c.change(zip);
    // Opening reads the directory without noticing these faults; they come to light when the entry
    // is extracted.
    ASSERT_EQ(OpenError(zip), "");
    EXPECT_EQ(ExtractError(0), c.error);
    EXPECT_EQ(ExtractError(1), "") << "the other entry still extracts";
  }
}

TEST_F(ZipReaderTest, ReadsDataFromTheLocalLengthsAndDescriptorEntries) {
  // The first entry's extra fields differ in length: its data starts at 30 + 14 + 300 = 344, while
  // the central length of 4 would give 48. The second sets flag bit 3, which puts CRC and sizes
  // after the data, so the reader has to rely on the central directory for them.
  const Bytes data = update_test::RandomBytes(70000, 3);
  const Bytes zip = MakeZip({
      {.name = "long-extra.bin",
       .data = data,
       .local_extra = Bytes(300, 0xEE),
       .central_extra = Bytes(4, 0x11)},
      {.name = "descriptor.bin", .data = data, .flags = 8},
  });
  ASSERT_EQ(OpenError(zip), "");
  for (size_t i = 0; i < 2; ++i) {
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(reader_.Extract(reader_.entries()[i], out, error)) << error;
    EXPECT_EQ(out, data);
  }
}

#if !defined(_WIN32)
// Info-ZIP writing to a pipe, so its entries carry data descriptors (flag bit 3).
TEST_F(ZipReaderTest, ExtractsAnInfoZipArchiveWrittenToAPipe) {
  const auto source = dir_.path() / "src";
  const Bytes binary = update_test::RandomBytes(200000, 11);
  const Bytes text = ToBytes(std::string(50000, 'l') + "\nlast line\n");
  WriteBytes(source / "bin" / "program.bin", binary);
  WriteBytes(source / "notes.txt", text);
  const auto fifo = dir_.path() / "zip.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Bytes archive;
  // Opening a fifo blocks until the other end is opened too, and a pipe holds little data, so a
  // thread must read while zip writes; waiting for zip first would hang.
  std::thread reader([&] { archive = update_test::ReadBytes(fifo); });
  larkmoor::os::ChildProcessOptions options;
  options.working_folder = source;
  options.output_file = fifo;
  const std::vector<std::string> args = {"-q", "-r", "-", "bin", "notes.txt"};
  std::string error;
  auto zip = larkmoor::os::ChildProcess::Start("/usr/bin/zip", args, options, &error);
  ASSERT_NE(zip, nullptr) << error;
  // Starts as a failure, so an exit code that is not filled in cannot pass for success.
  uint32_t code = 1;
  ASSERT_TRUE(zip->Wait(std::nullopt, &code));
  // Joining makes the archive complete and visible to this thread before it is read.
  reader.join();
  ASSERT_EQ(code, 0u);
  ASSERT_GT(archive.size(), 30u);
  ASSERT_EQ(OpenError(archive), "");
  int with_descriptor = 0;
  for (const auto& entry : reader_.entries()) {
    // The flags are at +6 in a local header. The comparison adds 1 for an entry with bit 3 set;
    // the folder entry has no data and is not among the two expected.
    with_descriptor += (archive.at(entry.local_header_offset + 6) & 8) != 0;
  }
  EXPECT_EQ(with_descriptor, 2) << "both files written with data descriptors";
  std::map<std::string, Bytes> files;
  for (const auto& entry : reader_.entries()) {
    std::vector<uint8_t> out;
    std::string extract_error;
    ASSERT_TRUE(reader_.Extract(entry, out, extract_error)) << extract_error;
    files[entry.name] = out;
  }
  // The size is checked before the look-ups below, because operator[] would add an empty entry for
  // a missing name.
  EXPECT_EQ(files.size(), 3u);  // the folder entry and both files
  EXPECT_EQ(files["bin/program.bin"], binary);
  EXPECT_EQ(files["notes.txt"], text);
  EXPECT_TRUE(files.count("bin/"));
}
#endif

}  // namespace
}  // namespace launcher
