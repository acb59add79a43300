/*
 * Builds XDVDFS disc images for the tests from a tree of nodes or from hand-made directory
 * entries. Directory tables and file data are kept as regions by sector number, and Write puts
 * them into a file behind the partition offset. Space is allocated before it is filled, and the
 * volume descriptor in sector 32 is set once the root directory's place and size are known. The
 * same tree can also be flattened into a map of paths and contents, or be read from a folder on
 * disk.
 */
#include "xdvdfs_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace install_test {
namespace {

constexpr uint64_t kSector = 2048;

void Put16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  // Low byte first: 0x1234 is stored as 34 12.
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// An entry has 14 fixed bytes and its name, rounded up to a multiple of 4 because links count in
// units of 4 bytes. A name of 5 letters needs 19 bytes and takes 20.
size_t EntrySize(const RawEntry& entry) { return (14 + entry.name.size() + 3) & ~size_t{3}; }

// Lays a directory out: its own sectors first, then each entry's subdirectory or data in order.
uint32_t AddDirectoryTree(XdvdfsImage& image, const std::vector<Node>& nodes, uint32_t& size_out) {
  std::vector<RawEntry> entries(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    entries[i].name = nodes[i].name;
    entries[i].directory = nodes[i].directory;
    // Each entry links to the next one on its right, so the directory is a plain chain in the
    // order of the nodes. The last gets -1, which is written as no link.
    entries[i].right = i + 1 < nodes.size() ? static_cast<int>(i + 1) : -1;
  }
  // Reserve the directory's sectors first so that its entries can point at later sectors.
  const std::vector<uint8_t> sized = DirectoryBytes(entries);
  // The table's length depends only on the names, so it is already right although the sectors and
  // sizes in it are still unset.
  const uint32_t sector = image.Allocate(sized.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].directory) {
      uint32_t child_size = 0;
      // The subdirectory lays out its whole content before the next entry gets its sectors.
      entries[i].sector = AddDirectoryTree(image, nodes[i].children, child_size);
      entries[i].size = child_size;
    } else {
      // A `zeros` count other than 0 takes precedence over the length of the data. The size field
      // has 32 bits, so a file must stay below 4 GiB.
      const uint64_t size = nodes[i].zeros ? nodes[i].zeros : nodes[i].data.size();
      entries[i].size = static_cast<uint32_t>(size);
      entries[i].sector = image.Allocate(size);
      // A node of zeros without data gets sectors but no region. Write leaves a gap there that
      // reads as zeros, so large files cost no memory.
      if (!nodes[i].data.empty()) {
        image.Place(entries[i].sector,
                    std::vector<uint8_t>(nodes[i].data.begin(), nodes[i].data.end()));
      }
    }
  }
  // Now the sectors are known and the table is built again, this time without padding. The size
  // passed up is therefore the exact one: entries of 20 and 24 bytes give 44, although a whole
  // sector is reserved. An empty directory reports 0.
  std::vector<uint8_t> bytes = DirectoryBytes(entries, true);
  size_out = static_cast<uint32_t>(bytes.size());
  image.Place(sector, std::move(bytes));
  return sector;
}

void CollectFiles(const std::vector<Node>& nodes, const std::string& prefix,
                  std::map<std::string, std::string>& out) {
  for (const Node& node : nodes) {
    if (node.directory) {
      // Directories only add to the prefix, so an empty one leaves no trace in the map.
      CollectFiles(node.children, prefix + node.name + "/", out);
    } else {
      out[prefix + node.name] = node.zeros ? std::string(node.zeros, '\0') : node.data;
    }
  }
}

}  // namespace

uint32_t EntryOffset(const std::vector<RawEntry>& entries, size_t index) {
  size_t offset = 0;
  // An index equal to the number of entries gives the length of the whole table.
  for (size_t i = 0; i < index; ++i) offset += EntrySize(entries[i]);
  return static_cast<uint32_t>(offset);
}

std::vector<uint8_t> DirectoryBytes(const std::vector<RawEntry>& entries, bool exact) {
  // The extra last element holds the total: entries of 20 and 24 bytes give 0, 20 and 44.
  std::vector<uint32_t> offsets(entries.size() + 1, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    offsets[i + 1] = offsets[i] + static_cast<uint32_t>(EntrySize(entries[i]));
  }
  const size_t total = offsets.back();
  // Rounds up to whole sectors, with at least one: 2049 bytes take two, and an empty table still
  // takes one.
  const size_t sectors = std::max<size_t>((total + kSector - 1) / kSector, 1);
  std::vector<uint8_t> out(exact ? total : sectors * kSector, 0);
  auto link = [&](int other) -> uint16_t {
    // Zero means no link, so the first entry, at offset 0, cannot be the target of one. An entry
    // at byte 20 is linked as 5.
    if (other < 0) return 0;
    const uint32_t offset = offsets[static_cast<size_t>(other)];
    // Links have 16 bits, so they reach up to byte 262140. An entry beyond that throws, because
    // the cast would otherwise wrap and point at a wrong one.
    if (offset / 4 > 0xFFFF) throw std::runtime_error("directory too large for its links");
    return static_cast<uint16_t>(offset / 4);
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const RawEntry& entry = entries[i];
    const size_t at = offsets[i];
    // A filler takes the room of a normal entry, but only its two link fields are written, both as
    // 0xFFFF.
    if (entry.filler) {
      Put16(out, at, 0xFFFF);
      Put16(out, at + 2, 0xFFFF);
      continue;
    }
    Put16(out, at, link(entry.left));
    Put16(out, at + 2, link(entry.right));
    Put32(out, at + 4, entry.sector);
    Put32(out, at + 8, entry.size);
    out[at + 12] = entry.directory ? 0x10 : 0x00;
    // The length has one byte, so a name may have at most 255.
    out[at + 13] = static_cast<uint8_t>(entry.name.size());
    std::memcpy(out.data() + at + 14, entry.name.data(), entry.name.size());
  }
  return out;
}

uint32_t XdvdfsImage::Allocate(uint64_t bytes) {
  const uint32_t sector = next_sector_;
  // Even 0 bytes take a sector, so no two allocations start at the same place.
  next_sector_ += static_cast<uint32_t>(std::max<uint64_t>((bytes + kSector - 1) / kSector, 1));
  return sector;
}

void XdvdfsImage::Place(uint32_t sector, std::vector<uint8_t> bytes) {
  // Placing bytes at a sector again replaces the earlier ones. The sector is not compared with
  // what was allocated, so a test can put regions anywhere.
  regions_[sector] = std::move(bytes);
}

void XdvdfsImage::SetRoot(uint32_t sector, uint32_t size, bool tail_magic) {
  std::vector<uint8_t> descriptor(kSector, 0);
  std::memcpy(descriptor.data(), "MICROSOFT*XBOX*MEDIA", 20);
  Put32(descriptor, 20, sector);
  Put32(descriptor, 24, size);
  // The marker is repeated in the last 20 bytes of the sector. Without `tail_magic` its final
  // letter differs, which gives a descriptor with a good start and a bad end.
  std::memcpy(descriptor.data() + kSector - 20,
              tail_magic ? "MICROSOFT*XBOX*MEDIA" : "MICROSOFT*XBOX*MEDIX", 20);
  regions_[32] = std::move(descriptor);
}

uint32_t XdvdfsImage::AddDirectory(const std::vector<RawEntry>& entries) {
  // The table is padded to whole sectors here, unlike the tables of AddTree.
  std::vector<uint8_t> bytes = DirectoryBytes(entries);
  const uint32_t sector = Allocate(bytes.size());
  Place(sector, std::move(bytes));
  return sector;
}

// Counts allocated sectors only; a region placed beyond them does not move the end.
uint64_t XdvdfsImage::End() const { return partition_ + uint64_t{next_sector_} * kSector; }

void XdvdfsImage::Write(const std::filesystem::path& path, uint64_t cut_at) const {
  {
    // The inner block closes the stream, so that buffered bytes reach the file before resize_file
    // sets its length.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [sector, bytes] : regions_) {
      out.seekp(static_cast<std::streamoff>(partition_ + uint64_t{sector} * kSector));
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  // A `cut_at` of 0 means no cut; any other value becomes the exact length, even in the middle of
  // a region. Without a cut the file grows to its full extent, which also covers zeros at the end
  // that were not written.
  std::filesystem::resize_file(path, cut_at ? cut_at : std::max(End(), minimum_size_));
}

void AddTree(XdvdfsImage& image, const std::vector<Node>& root) {
  uint32_t size = 0;
  const uint32_t sector = AddDirectoryTree(image, root, size);
  image.SetRoot(sector, size);
}

void WriteTreeImage(const std::filesystem::path& path, const std::vector<Node>& root,
                    uint64_t partition) {
  XdvdfsImage image(partition);
  AddTree(image, root);
  image.Write(path);
}

std::map<std::string, std::string> TreeFiles(const std::vector<Node>& root) {
  std::map<std::string, std::string> out;
  CollectFiles(root, "", out);
  return out;
}

std::vector<Node> TreeOfFolder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    entries.push_back(entry.path());
  }
  // The order of a directory iterator is unspecified; sorting gives the same tree each time.
  std::sort(entries.begin(), entries.end());
  std::vector<Node> nodes;
  for (const std::filesystem::path& path : entries) {
    // u8string gives UTF-8 whatever the platform's narrow encoding is.
    const std::u8string utf8 = path.filename().u8string();
    std::string name(reinterpret_cast<const char*>(utf8.data()), utf8.size());
    if (std::filesystem::is_directory(path)) {
      nodes.push_back(Dir(std::move(name), TreeOfFolder(path)));
    } else {
      std::ifstream file(path, std::ios::binary);
      nodes.push_back(File(std::move(name), std::string(std::istreambuf_iterator<char>(file),
                                                        std::istreambuf_iterator<char>())));
    }
  }
  return nodes;
}

}  // namespace install_test
