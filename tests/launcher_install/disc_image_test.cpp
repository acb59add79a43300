// The disc image reader on images the tests write: the volume search at each partition offset,
// the walk's order, names and limits, file reads, CRC-32 and the XEX2 title id.
#include "launcher/install/disc_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "generated/default/tools/xex_builder.h"
#include "test_support.h"
#include "xdvdfs_writer.h"

namespace {

using install_test::Dir;
using install_test::File;
using install_test::RawEntry;
using install_test::TempFolder;
using install_test::XdvdfsImage;
using install_test::Zeros;
using launcher::FindXdvdfsVolume;
using launcher::IsoListing;

std::vector<std::string> Paths(const IsoListing& listing) {
  std::vector<std::string> out;
  for (const auto& file : listing.files) out.push_back(file.path);
  return out;
}

TEST(DiscImage, ListsAndReadsAtEveryPartitionOffset) {
  TempFolder temp;
  for (const uint64_t partition : launcher::kXdvdfsPartitions) {
    SCOPED_TRACE(partition);
    const auto image = temp.path() / "image.iso";
    install_test::WriteTreeImage(
        image, {File("default.xex", "exe"), Dir("media", {File("a.bin", "aaaa"), Zeros("z", 0)})},
        partition);
    IsoListing listing;
    ASSERT_EQ(FindXdvdfsVolume(image, listing), 0);
    EXPECT_EQ(listing.partition, partition);
    EXPECT_EQ(listing.directories, std::vector<std::string>{"media"});
    EXPECT_EQ(Paths(listing), (std::vector<std::string>{"default.xex", "media/a.bin", "media/z"}));
    EXPECT_EQ(listing.total_size, 7u);
    for (const auto& file : listing.files) {
      EXPECT_GE(file.offset, partition + 0x10800);
      EXPECT_EQ((file.offset - partition) % 2048, 0u);
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(launcher::ReadImageFile(image, listing.files[1], bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "aaaa");
    ASSERT_TRUE(launcher::ReadImageFile(image, listing.files[2], bytes));
    EXPECT_TRUE(bytes.empty());
    // Far partitions are holes on disk; the sparse image costs a few sectors, not 400 MB.
  }
}

TEST(DiscImage, DescriptorSearch) {
  TempFolder temp;
  const auto path = temp.path() / "image.iso";
  // Too small for a descriptor at offset 0.
  install_test::WriteFile(path, std::string(67583, '\0'));
  IsoListing listing;
  EXPECT_EQ(FindXdvdfsVolume(path, listing), 2);
  EXPECT_EQ(FindXdvdfsVolume(temp.path() / "missing.iso", listing), 1);
  EXPECT_TRUE(listing.files.empty());

  // A good volume at 0xFD90000, then the head of another image written over its start.
  const auto good = [&] {
    XdvdfsImage image(0xFD90000);
    install_test::AddTree(image, {File("x", "1")});
    image.Write(path);
  };
  const auto overlay = [&](XdvdfsImage& head) {
    head.Write(temp.path() / "head.iso");
    install_test::PatchFile(path, 0, install_test::ReadFile(temp.path() / "head.iso"));
  };
  // A spoiled closing magic at 0 sends the search on to 0xFD90000.
  {
    good();
    XdvdfsImage spoiled(0);
    spoiled.SetRoot(40, 2048, /*tail_magic=*/false);
    overlay(spoiled);
    ASSERT_EQ(FindXdvdfsVolume(path, listing), 0);
    EXPECT_EQ(listing.partition, 0xFD90000u);
  }
  // A valid descriptor at 0 whose walk fails wins over the good volume at 0xFD90000.
  {
    good();
    XdvdfsImage first(0);
    first.SetRoot(first.AddDirectory({RawEntry{"bad?"}}), 2048);
    overlay(first);
    EXPECT_EQ(FindXdvdfsVolume(path, listing), 3);
    EXPECT_EQ(listing.partition, 0u);
  }
}

TEST(DiscImage, WalkTakesEntryThenRightThenLeft) {
  TempFolder temp;
  XdvdfsImage image;
  // Tree: top "m" with left "d" (whose right is "f") and right "s" (whose left is "p").
  std::vector<RawEntry> entries(5);
  entries[0] = RawEntry{"m"};
  entries[1] = RawEntry{"d"};
  entries[2] = RawEntry{"s"};
  entries[3] = RawEntry{"f"};
  entries[4] = RawEntry{"p"};
  entries[0].left = 1;
  entries[0].right = 2;
  entries[1].right = 3;
  entries[2].left = 4;
  // "s" is a folder with one file: its contents come right after it.
  const uint32_t sub = image.AddDirectory({RawEntry{"in"}});
  entries[2].directory = true;
  entries[2].sector = sub;
  entries[2].size = 2048;
  for (RawEntry& entry : entries) {
    if (!entry.directory) entry.sector = 40;
  }
  image.SetRoot(image.AddDirectory(entries), 2048);
  image.ExtendTo(64 * 2048);
  image.Write(temp.path() / "image.iso");
  IsoListing listing;
  ASSERT_EQ(FindXdvdfsVolume(temp.path() / "image.iso", listing), 0);
  EXPECT_EQ(Paths(listing), (std::vector<std::string>{"m", "s/in", "p", "d", "f"}));
  EXPECT_EQ(listing.directories, std::vector<std::string>{"s"});
}

TEST(DiscImage, Latin1NamesBecomeUtf8) {
  TempFolder temp;
  const auto image = temp.path() / "image.iso";
  install_test::WriteTreeImage(image, {Dir("caf\xE9", {File("\xFF\x41", "x")})});
  IsoListing listing;
  ASSERT_EQ(FindXdvdfsVolume(image, listing), 0);
  EXPECT_EQ(listing.directories, std::vector<std::string>{"caf\xC3\xA9"});
  EXPECT_EQ(Paths(listing), std::vector<std::string>{"caf\xC3\xA9/\xC3\xBF" "A"});
}

TEST(DiscImage, RefusedNamesFailTheWalk) {
  TempFolder temp;
  const auto image = temp.path() / "image.iso";
  const std::string refused[] = {"", ".", "..", "a/b", "a\\b", "a:b", "x?", "x ", "x.",
                                 std::string("a\x1F"), "<", ">", "\"", "|", "*"};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    install_test::WriteTreeImage(image, {File("ok", "1"), File(name, "2")});
    IsoListing listing;
    EXPECT_EQ(FindXdvdfsVolume(image, listing), 3);
    EXPECT_EQ(Paths(listing), std::vector<std::string>{"ok"});  // what came before stays
  }
  // Names that look odd but are allowed.
  install_test::WriteTreeImage(image, {File(" lead", "1"), File("a..b", "2"), File("~!", "3")});
  IsoListing listing;
  EXPECT_EQ(FindXdvdfsVolume(image, listing), 0);
}

TEST(DiscImage, EntriesReachedTwiceAreListedOnce) {
  TempFolder temp;
  XdvdfsImage image;
  std::vector<RawEntry> entries(3);
  entries[0] = RawEntry{"a", 40, 1};
  entries[1] = RawEntry{"b", 40, 1};
  entries[2] = RawEntry{"c", 40, 1};
  entries[0].left = 1;
  entries[0].right = 2;
  entries[1].right = 2;  // "c" reachable twice
  entries[2].left = 2;   // and from itself
  entries[2].right = 0;  // and back to the top
  image.SetRoot(image.AddDirectory(entries), 2048);
  image.ExtendTo(64 * 2048);
  image.Write(temp.path() / "image.iso");
  IsoListing listing;
  ASSERT_EQ(FindXdvdfsVolume(temp.path() / "image.iso", listing), 0);
  EXPECT_EQ(Paths(listing), (std::vector<std::string>{"a", "c", "b"}));
}

TEST(DiscImage, FillerAndEmptyRootsListNothing) {
  TempFolder temp;
  const auto path = temp.path() / "image.iso";
  IsoListing listing;
  {
    XdvdfsImage image;
    RawEntry filler;
    filler.filler = true;
    image.SetRoot(image.AddDirectory({filler}), 2048);
    image.Write(path);
    EXPECT_EQ(FindXdvdfsVolume(path, listing), 3);
  }
  {
    XdvdfsImage image;
    image.SetRoot(40, 0);
    image.ExtendTo(64 * 2048);
    image.Write(path);
    EXPECT_EQ(FindXdvdfsVolume(path, listing), 3);
  }
}

TEST(DiscImage, SubdirectoryOnItsParentFailsAtOnce) {
  TempFolder temp;
  XdvdfsImage image;
  // The root's only entry is a folder standing on the root's own sector and size.
  const uint32_t root = image.Allocate(2048);
  RawEntry loop{"loop", root, 2048, true};
  image.Place(root, install_test::DirectoryBytes({loop}));
  image.SetRoot(root, 2048);
  image.Write(temp.path() / "image.iso");
  IsoListing listing;
  EXPECT_EQ(FindXdvdfsVolume(temp.path() / "image.iso", listing), 3);
  // Refused when it is first met, not 32 levels down.
  EXPECT_EQ(listing.directories, std::vector<std::string>{"loop"});
}

TEST(DiscImage, DeepTreesStopAtDepth32) {
  TempFolder temp;
  // 32 nested folders are read; a 33rd level (depth 33) is too deep.
  for (const int levels : {32, 33}) {
    SCOPED_TRACE(levels);
    std::vector<install_test::Node> tree = {File("leaf", "x")};
    for (int i = 0; i < levels; ++i) tree = {Dir("d" + std::to_string(i), tree)};
    install_test::WriteTreeImage(temp.path() / "image.iso", tree);
    IsoListing listing;
    EXPECT_EQ(FindXdvdfsVolume(temp.path() / "image.iso", listing), levels == 32 ? 0 : 3);
  }
}

TEST(DiscImage, DirectoryBytesHeldAtOnceAreCapped) {
  TempFolder temp;
  // Nested 64 MiB folders, each holding the next as its first entry: four (256 MiB held at
  // once) are read, a fifth is refused. Their unused bytes are holes.
  constexpr uint32_t kBig = 64u << 20;
  for (const int levels : {4, 5}) {
    SCOPED_TRACE(levels);
    XdvdfsImage image;
    std::vector<uint32_t> sectors;
    for (int i = 0; i < levels; ++i) sectors.push_back(image.Allocate(kBig));
    const uint32_t leaf = image.Allocate(2048);
    for (int i = 0; i < levels; ++i) {
      const bool last = i + 1 == levels;
      RawEntry entry = last ? RawEntry{"leaf", leaf, 1} : RawEntry{"d", sectors[i + 1], kBig, true};
      image.Place(sectors[i], install_test::DirectoryBytes({entry}));
    }
    image.SetRoot(sectors[0], kBig);
    image.Write(temp.path() / "image.iso");
    IsoListing listing;
    EXPECT_EQ(FindXdvdfsVolume(temp.path() / "image.iso", listing), levels == 4 ? 0 : 3);
  }
}

TEST(DiscImage, MoreThan100000EntriesFail) {
  TempFolder temp;
  // Ten folders of 10,000 files, with 9 files more in the last: 100,009 entries at its end,
  // so entry 100,002 is refused; one file fewer per folder stays under the limit.
  for (const int per_folder : {9990, 10000}) {
    SCOPED_TRACE(per_folder);
    std::vector<install_test::Node> tree;
    for (int d = 0; d < 10; ++d) {
      std::vector<install_test::Node> files;
      for (int f = 0; f < per_folder; ++f) files.push_back(Zeros("f" + std::to_string(f), 0));
      tree.push_back(Dir("d" + std::to_string(d), std::move(files)));
    }
    install_test::WriteTreeImage(temp.path() / "image.iso", tree);
    IsoListing listing;
    EXPECT_EQ(FindXdvdfsVolume(temp.path() / "image.iso", listing), per_folder == 10000 ? 3 : 0);
    if (per_folder == 10000) {
      EXPECT_EQ(listing.directories.size() + listing.files.size(), 100001u);
    }
  }
}

TEST(DiscImage, DataPastTheEndFails) {
  TempFolder temp;
  const auto path = temp.path() / "image.iso";
  IsoListing listing;
  // A file ending exactly at the end of the image is listed; one byte further fails.
  for (const uint32_t extra : {0u, 1u}) {
    XdvdfsImage image;
    const uint32_t root = image.Allocate(2048);
    const uint32_t data = image.Allocate(2048);  // the last sector of the image
    image.Place(root, install_test::DirectoryBytes({RawEntry{"f", data, 2048 + extra}}));
    image.SetRoot(root, 2048);
    image.Write(path);
    ASSERT_EQ(std::filesystem::file_size(path), image.End());
    EXPECT_EQ(FindXdvdfsVolume(path, listing), extra ? 3 : 0) << extra;
  }
  // A folder past the end.
  {
    XdvdfsImage image;
    image.SetRoot(image.AddDirectory({RawEntry{"d", 4000, 2048, true}}), 2048);
    image.Write(path);
    EXPECT_EQ(FindXdvdfsVolume(path, listing), 3);
  }
  // An image cut inside a directory.
  {
    XdvdfsImage image;
    std::vector<RawEntry> many;
    for (int i = 0; i < 400; ++i) many.push_back(RawEntry{"file" + std::to_string(i), 33, 0});
    for (size_t i = 0; i + 1 < many.size(); ++i) many[i].right = static_cast<int>(i + 1);
    const std::vector<uint8_t> bytes = install_test::DirectoryBytes(many, true);
    const uint32_t root = image.AddDirectory(many);
    image.SetRoot(root, static_cast<uint32_t>(bytes.size()));
    image.Write(path, image.partition() + uint64_t{root} * 2048 + bytes.size() / 2);
    EXPECT_EQ(FindXdvdfsVolume(path, listing), 3);
  }
}

TEST(DiscImage, ReadImageFileLimits) {
  TempFolder temp;
  const auto path = temp.path() / "image.iso";
  install_test::WriteTreeImage(path, {Zeros("big", 268435457), Zeros("fits", 268435456)});
  IsoListing listing;
  ASSERT_EQ(FindXdvdfsVolume(path, listing), 0);
  std::vector<uint8_t> bytes = {1, 2, 3};
  EXPECT_FALSE(launcher::ReadImageFile(path, listing.files[0], bytes));
  EXPECT_EQ(bytes.size(), 3u);  // refused before anything was read or sized
  launcher::IsoFile past = listing.files[1];
  past.offset = std::filesystem::file_size(path) - past.size + 1;
  EXPECT_FALSE(launcher::ReadImageFile(path, past, bytes));
  EXPECT_FALSE(launcher::ReadImageFile(temp.path() / "missing", listing.files[1], bytes));
}

TEST(Crc32, MatchesTheStandardAndChains) {
  const std::string check = "123456789";
  EXPECT_EQ(launcher::Crc32(check.data(), check.size(), 0), 0xCBF43926u);
  EXPECT_EQ(launcher::Crc32(check.data(), 0, 0x12345678u), 0x12345678u);
  std::vector<uint8_t> bytes(100003);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
  const uint32_t whole = launcher::Crc32(bytes.data(), bytes.size(), 0);
  for (const size_t cut : {size_t{1}, size_t{7}, size_t{4096}, bytes.size() - 3}) {
    const uint32_t first = launcher::Crc32(bytes.data(), cut, 0);
    EXPECT_EQ(launcher::Crc32(bytes.data() + cut, bytes.size() - cut, first), whole) << cut;
  }
}

TEST(XexTitleId, Cases) {
  larkmoor::xex::XexLayout layout;
  std::vector<uint8_t> xex = larkmoor::xex::BuildXex({}, &layout);
  EXPECT_EQ(launcher::ReadXexTitleId(xex), 0x5A3C17E2u);
  larkmoor::xex::XexSpec other;
  other.title_id = 0x4D5307E6;
  EXPECT_EQ(launcher::ReadXexTitleId(larkmoor::xex::BuildXex(other)), 0x4D5307E6u);

  EXPECT_EQ(launcher::ReadXexTitleId(std::vector<uint8_t>(xex.begin(), xex.begin() + 23)), 0u);
  std::vector<uint8_t> wrong_magic = xex;
  wrong_magic[3] = '1';
  EXPECT_EQ(launcher::ReadXexTitleId(wrong_magic), 0u);
  std::vector<uint8_t> no_headers = xex;
  larkmoor::xex::PutBig32(no_headers, 20, 0);
  EXPECT_EQ(launcher::ReadXexTitleId(no_headers), 0u);
  // No execution-info key, and a count that runs the table past the data.
  std::vector<uint8_t> no_info = xex;
  larkmoor::xex::PutBig32(no_info, 20, 0x10000000);
  for (uint32_t at = layout.optional_table_offset; at < layout.execution_info_offset; at += 8) {
    if (xex[at + 2] == 0x00 && xex[at + 1] == 0x04 && xex[at + 3] == 0x06) {
      larkmoor::xex::PutBig32(no_info, at, 0x12345678);
    }
  }
  EXPECT_EQ(launcher::ReadXexTitleId(no_info), 0u);
  // The execution info record ends exactly at the data's end, or one byte after it.
  std::vector<uint8_t> exact(xex.begin(), xex.begin() + layout.execution_info_offset + 16);
  EXPECT_EQ(launcher::ReadXexTitleId(exact), 0x5A3C17E2u);
  exact.pop_back();
  EXPECT_EQ(launcher::ReadXexTitleId(exact), 0u);
}

}  // namespace
