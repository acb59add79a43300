#pragma once
// Writes XDVDFS disc images for the tests: raw directory entries for the odd trees, or a tree of
// folders and files for the usual ones, at any partition offset. Regions never written stay
// holes, so far partition offsets and huge files cost no disk space.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace install_test {

// One directory entry as stored; `left` and `right` name other entries of the same directory by
// index (-1: none). A filler entry has both fields 0xFFFF.
struct RawEntry {
  std::string name;  // raw bytes, one per character
  uint32_t sector = 0;
  uint32_t size = 0;
  bool directory = false;
  int left = -1;
  int right = -1;
  bool filler = false;
};

// Byte offset of entry `index` when the entries are laid out in order at 4-byte boundaries.
uint32_t EntryOffset(const std::vector<RawEntry>& entries, size_t index);
// The directory's bytes, sized to a whole number of sectors unless `exact` is set.
std::vector<uint8_t> DirectoryBytes(const std::vector<RawEntry>& entries, bool exact = false);

class XdvdfsImage {
 public:
  explicit XdvdfsImage(uint64_t partition = 0) : partition_(partition) {}

  // The first sector of `bytes` worth of fresh sectors after everything allocated so far.
  uint32_t Allocate(uint64_t bytes);
  // Bytes to store at a sector of the partition.
  void Place(uint32_t sector, std::vector<uint8_t> bytes);
  // The root directory the volume descriptor names; `tail_magic` false spoils its closing
  // magic.
  void SetRoot(uint32_t sector, uint32_t size, bool tail_magic = true);
  // A directory from raw entries, allocated and placed; returns its first sector.
  uint32_t AddDirectory(const std::vector<RawEntry>& entries);
  // The image file ends here at the least (holes count).
  void ExtendTo(uint64_t size) { minimum_size_ = std::max(minimum_size_, size); }
  uint64_t partition() const { return partition_; }
  uint64_t End() const;  // the end of the last allocated sector

  // Writes the image file; with `cut_at` non-zero the file is cut to that many bytes.
  void Write(const std::filesystem::path& path, uint64_t cut_at = 0) const;

 private:
  uint64_t partition_;
  uint32_t next_sector_ = 33;  // after the volume descriptor at sector 32
  std::map<uint32_t, std::vector<uint8_t>> regions_;
  uint64_t minimum_size_ = 0;
};

// A folder or file of a tree image.
struct Node {
  std::string name;
  bool directory = false;
  std::string data;    // a file's bytes
  uint64_t zeros = 0;  // or a file of that many zero bytes, left as a hole
  std::vector<Node> children;
};
inline Node File(std::string name, std::string data) {
  return Node{std::move(name), false, std::move(data), 0, {}};
}
inline Node Zeros(std::string name, uint64_t size) {
  return Node{std::move(name), false, {}, size, {}};
}
inline Node Dir(std::string name, std::vector<Node> children) {
  return Node{std::move(name), true, {}, 0, std::move(children)};
}

// Adds the tree under the volume root, each directory's entries chained through their right
// fields in the given order (so the walk lists them in that order); data follows in tree order.
void AddTree(XdvdfsImage& image, const std::vector<Node>& root);
void WriteTreeImage(const std::filesystem::path& path, const std::vector<Node>& root,
                    uint64_t partition = 0);

// The files of a tree as path -> bytes ("/" between names), for comparing an extraction.
std::map<std::string, std::string> TreeFiles(const std::vector<Node>& root);

// The files under `folder` as nodes of a disc image, in a fixed order (names in UTF-8).
std::vector<Node> TreeOfFolder(const std::filesystem::path& folder);

}  // namespace install_test
