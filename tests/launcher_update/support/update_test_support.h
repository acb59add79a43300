#pragma once
// Helpers of the update tests: temporary folders, the fixture server's addresses, files it
// serves, a small zip writer and byte helpers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace update_test {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(std::string_view text);
Bytes ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
std::filesystem::path Utf8Path(std::string_view text);
std::string Sha256Hex(const Bytes& bytes);
// Pseudo-random bytes, the same for the same seed.
Bytes RandomBytes(size_t size, uint32_t seed);

// A fresh folder of its own, removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view tag);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The fixture server: its ports and the test CA's file.
struct Server {
  int http = 0;
  int https = 0;
  int self_signed = 0;
  int wrong_name = 0;
  std::string ca_file;
  static const Server& Get();
  std::string Http(std::string_view path) const;   // "http://127.0.0.1:<port>" + path
  std::string Https(std::string_view path) const;  // "https://localhost:<port>" + path
};

// A folder below the server's root that the test fills; its files are served under Url().
class ServedDir {
 public:
  explicit ServedDir(std::string_view tag);
  ~ServedDir();
  ServedDir(const ServedDir&) = delete;
  ServedDir& operator=(const ServedDir&) = delete;
  void Put(std::string_view name, const Bytes& bytes) const;
  std::string Url(std::string_view name) const;   // over plain http on loopback
  std::string Path(std::string_view name) const;  // "/files/<folder>/<name>"

 private:
  std::string name_;
  std::filesystem::path path_;
};

// Writes zip archives entry by entry.
struct ZipEntrySpec {
  std::string name;
  Bytes data;
  uint16_t method = 8;  // 0 stored, 8 deflated, anything else written as stored bytes
  uint32_t flags = 0;
  Bytes local_extra;
  Bytes central_extra;
  // Overrides of what the central directory says (for damaged archives).
  bool override_crc = false;
  uint32_t crc = 0;
  bool override_sizes = false;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
};
Bytes RawDeflate(const Bytes& data);
Bytes MakeZip(const std::vector<ZipEntrySpec>& entries, std::string_view comment = {});
// The offsets of the parts written by MakeZip (for patching tests).
size_t EndRecordOffset(const Bytes& zip);

}  // namespace update_test
