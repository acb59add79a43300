/*
 * Builds what the update tests feed to the code under test: uniquely named folders, files and
 * their digests, addresses on the fixture server, and zip archives put together field by field. A
 * ServedDir writes its files through WriteBytes below the server's root and forms its addresses
 * from the ports that Server::Get reads from the running server's state folder. MakeZip takes
 * packed data from RawDeflate and lays out local entries, then the directory, then the end record,
 * which EndRecordOffset finds again. Overrides in an entry's specification go into the headers
 * unchecked, so a test can build an archive that contradicts itself.
 */
#include "support/update_test_support.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "launcher/install/disc_image.h"
#include "platform/os/sha256.h"

#if defined(LARKMOOR_TEST_ZLIB)
#include <zlib.h>
#else
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#endif

namespace fs = std::filesystem;

namespace update_test {
namespace {

// The counter tells apart calls within one process even when the clock has not moved; the random
// word and the low 24 bits of the clock tell apart test processes that run at once below the same
// root.
std::string UniqueName(std::string_view tag) {
  static std::atomic<uint32_t> counter{0};
  std::random_device device;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::ostringstream name;
  name << tag << "-" << std::hex << device() << "-" << (now & 0xFFFFFF) << "-" << counter++;
  return name.str();
}

void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, and each half low byte first, as zip stores its numbers: 0x04034B50 goes out as
// 50 4B 03 04.
void Put32(Bytes& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void Append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  // An output stream makes no folders, so a name such as sub/dir/data.bin needs its parents first.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // This catches a failed open too, since a write to a stream that did not open leaves it failed.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The char8_t text makes the path read its input as UTF-8; from plain char, Windows would read it
// in the system's code page.
fs::path Utf8Path(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string Sha256Hex(const Bytes& bytes) {
  larkmoor::os::Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  std::array<uint8_t, 32> digest{};
  hash.Finish(digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  // The standard fixes this generator's sequence, so a seed gives the same bytes with each
  // standard library.
  for (auto& b : out) b = static_cast<uint8_t>(random() >> 13);
  return out;
}

TempDir::TempDir(std::string_view tag)
    : path_(fs::temp_directory_path() / ("larkmoor-update-" + UniqueName(tag))) {
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code form does not throw for a file that cannot be removed; an exception leaving a
  // destructor would end the test program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

const Server& Server::Get() {
  // The ports are read at the first call and kept. If the lambda throws, the static stays unset
  // and the next call tries again.
  static const Server server = [] {
    Server s;
    const fs::path state = LARKMOOR_UPDATE_SERVER_STATE;
    std::ifstream in(state / "ports.txt");
    if (!in) throw std::runtime_error("the update test server is not running");
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      // "http=8080" gives the key "http" and the port 8080. The number is parsed before the key is
      // looked at, so a line with an unknown key must hold a number too.
      const int port = std::stoi(line.substr(eq + 1));
      if (key == "http") s.http = port;
      if (key == "https") s.https = port;
      if (key == "self") s.self_signed = port;
      if (key == "wrong") s.wrong_name = port;
    }
    s.ca_file = (state / "ca.pem").string();
    return s;
  }();
  return server;
}

std::string Server::Http(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(http) + std::string(path);
}

std::string Server::Https(std::string_view path) const {
  return "https://localhost:" + std::to_string(https) + std::string(path);
}

ServedDir::ServedDir(std::string_view tag)
    : name_(UniqueName(tag)), path_(fs::path(LARKMOOR_UPDATE_SERVER_ROOT) / name_) {
  fs::create_directories(path_);
}

ServedDir::~ServedDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void ServedDir::Put(std::string_view name, const Bytes& bytes) const {
  WriteBytes(path_ / Utf8Path(name), bytes);
}

std::string ServedDir::Path(std::string_view name) const {
  return "/files/" + name_ + "/" + std::string(name);
}

std::string ServedDir::Url(std::string_view name) const { return Server::Get().Http(Path(name)); }

Bytes RawDeflate(const Bytes& data) {
#if defined(LARKMOOR_TEST_ZLIB)
  z_stream stream{};
  // Negative window bits ask zlib for bare deflate data, without the zlib header and trailer,
  // which is what a zip entry holds.
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // Room for the largest possible result lets the single deflate call below finish the stream.
  Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
#else
  // stb_image_write's zlib stream without its two header bytes and its Adler-32. For no data it
  // writes no block at all, so the empty stream (one final fixed block holding only its end code)
  // is written here.
  if (data.empty()) return Bytes{0x03, 0x00};
  int length = 0;
  unsigned char* zlib = stbi_zlib_compress(const_cast<unsigned char*>(data.data()),
                                           static_cast<int>(data.size()), &length, 8);
  Bytes out(zlib + 2, zlib + length - 4);
  STBIW_FREE(zlib);
  return out;
#endif
}

Bytes MakeZip(const std::vector<ZipEntrySpec>& entries, std::string_view comment) {
  Bytes zip;
  Bytes central;
  for (const ZipEntrySpec& e : entries) {
    const Bytes stored = e.method == 8 ? RawDeflate(e.data) : e.data;
    // The CRC covers the unpacked data, also when the entry is deflated.
    const uint32_t crc = e.override_crc ? e.crc : launcher::Crc32(e.data.data(), e.data.size(), 0);
    const uint32_t csize =
        e.override_sizes ? e.compressed_size : static_cast<uint32_t>(stored.size());
    const uint32_t usize =
        e.override_sizes ? e.uncompressed_size : static_cast<uint32_t>(e.data.size());
    // Taken before the local header is appended, because the directory must point at that header's
    // first byte.
    const uint32_t offset = static_cast<uint32_t>(zip.size());
    // Flag bit 3 says that the CRC and sizes follow the data in a descriptor. The local header
    // then holds zeros for them, while the directory holds the values either way.
    const bool descriptor = (e.flags & 8) != 0;
    Put32(zip, 0x04034B50);
    Put16(zip, 20);
    Put16(zip, e.flags);
    Put16(zip, e.method);
    Put32(zip, 0);  // time and date
    Put32(zip, descriptor ? 0 : crc);
    Put32(zip, descriptor ? 0 : csize);
    Put32(zip, descriptor ? 0 : usize);
    Put16(zip, static_cast<uint32_t>(e.name.size()));
    Put16(zip, static_cast<uint32_t>(e.local_extra.size()));
    Append(zip, e.name);
    Append(zip, e.local_extra);
    Append(zip, stored);
    if (descriptor) {
      Put32(zip, 0x08074B50);
      Put32(zip, crc);
      Put32(zip, csize);
      Put32(zip, usize);
    }
    Put32(central, 0x02014B50);
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, e.flags);
    Put16(central, e.method);
    Put32(central, 0);
    Put32(central, crc);
    Put32(central, csize);
    Put32(central, usize);
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, static_cast<uint32_t>(e.central_extra.size()));
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, offset);
    Append(central, e.name);
    Append(central, e.central_extra);
  }
  const uint32_t directory_offset = static_cast<uint32_t>(zip.size());
  Append(zip, central);
  Put32(zip, 0x06054B50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, static_cast<uint32_t>(entries.size()));
  Put16(zip, static_cast<uint32_t>(entries.size()));
  Put32(zip, static_cast<uint32_t>(central.size()));
  Put32(zip, directory_offset);
  Put16(zip, static_cast<uint32_t>(comment.size()));
  Append(zip, comment);
  return zip;
}

// Searches backwards from 22 bytes before the end, the record's size without a comment; a comment
// of 5 bytes is passed after five more steps, at 27. The match nearest the end wins. The result is
// 0 when there is no record, but also for an archive without entries, whose record starts at 0.
size_t EndRecordOffset(const Bytes& zip) {
  for (size_t d = 22; d <= zip.size(); ++d) {
    const uint8_t* p = zip.data() + zip.size() - d;
    if (p[0] == 0x50 && p[1] == 0x4B && p[2] == 0x05 && p[3] == 0x06) return zip.size() - d;
  }
  return 0;
}

}  // namespace update_test
