// Content packages: header texts, the package test, the search of a tree, the installed listing,
// folder sizes and the title picture, on packages the tests write.
#include "launcher/install/content_package.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/install/user_data.h"
#include "stfs_writer.h"
#include "test_support.h"

namespace {

using install_test::PackageSpec;
using install_test::TempFolder;
using install_test::WritePackage;

// Writes the high byte of each code unit first and adds no terminator, so U+00E9 becomes 00 E9 and
// a character above U+FFFF becomes the four bytes of its surrogate pair. A zero unit appears only
// where a test's literal holds one.
std::vector<uint8_t> Utf16Be(const std::u16string& text) {
  std::vector<uint8_t> out;
  for (const char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

// Keeps the order of the search result, so comparing with a literal list checks the sorting as
// well as the names.
std::vector<std::string> Names(const std::vector<launcher::DlcPackage>& found) {
  std::vector<std::string> out;
  for (const auto& package : found) out.push_back(package.display_name);
  return out;
}

TEST(HeaderText, Decoding) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Utf16Be(u"Song Pack"), "Song Pack"},
      {Utf16Be(u"  Pad  "), "  Pad"},                 // leading blanks stay
      {Utf16Be(u"Tab\t"), "Tab\t"},                   // only U+0020 is trimmed
      {Utf16Be(std::u16string(u"ab\0cd", 5)), "ab"},  // the first 0 ends the text
      {Utf16Be(u"\u00e9\u4e2d"), "\xC3\xA9\xE4\xB8\xAD"},
      {Utf16Be(u"\U0001F3B8"), "\xF0\x9F\x8E\xB8"},                            // a surrogate pair
      {Utf16Be(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx"},  // lone high
      {Utf16Be(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD"},          // lone low
      {Utf16Be(u"   "), ""},
      {{0x00, 'A', 0x00}, "A"},  // an odd last byte is ignored
      {{}, ""},
  };
  for (const Case& c : cases) {
    // The second argument counts bytes, not characters. For the empty case data() may be null, so
    // a size of 0 has to be enough to stop any read.
    EXPECT_EQ(launcher::HeaderText(c.bytes.data(), c.bytes.size()), c.text);
  }
}

TEST(DlcPackage, TheTestReadsTheHeader) {
  TempFolder temp;
  struct Case {
    std::string magic;
    size_t size;
    bool package;
  };
  // The 5905 and 5904 rows pin the smallest accepted size to the byte. The magic is compared over
  // four characters: "CON " passes with its blank, while "CONX" and "CON" fail at the same size.
  const std::vector<Case> cases = {
      {"LIVE", 5905, true},  {"LIVE", 5904, false}, {"PIRS", 5905, true},  {"CON ", 6000, true},
      {"CONX", 6000, false}, {"CON", 6000, false},  {"XEX2", 6000, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic + " " + std::to_string(c.size));
    PackageSpec spec;
    spec.magic = c.magic;
    spec.file_size = c.size;
    // A new file name for each case keeps the bytes of an earlier, longer package from mattering
    // to a shorter one.
    const auto path = temp.path() / ("p" + std::to_string(n++));
    WritePackage(path, spec);
    launcher::DlcPackage package;
    EXPECT_EQ(launcher::IsDlcPackage(path, package), c.package);
  }
  launcher::DlcPackage package;
  EXPECT_FALSE(launcher::IsDlcPackage(temp.path(), package));  // a folder
  EXPECT_FALSE(launcher::IsDlcPackage(temp.path() / "missing", package));

  PackageSpec spec;
  spec.content_type = 0x00000002;
  // Needs more than 32 bits: a reader that dropped the upper half would report 0x23456789.
  spec.content_size = 0x123456789ull;
  spec.title_id = 0x41560817;
  // The first two slots are empty, so the third supplies the name and "Fourth" is passed over. Its
  // three closing blanks are trimmed, which gives "Third Slot".
  spec.display_names = {u"", u"", u"Third Slot   ", u"Fourth"};
  spec.title_name = u"Brennick: Larkmoor";
  const auto path = temp.path() / "pack one.bin";
  WritePackage(path, spec);
  package.installed = true;
  ASSERT_TRUE(launcher::IsDlcPackage(path, package));
  EXPECT_EQ(package.path, path);
  EXPECT_EQ(package.file_name, "pack one.bin");
  EXPECT_EQ(package.display_name, "Third Slot");
  EXPECT_EQ(package.title_name, "Brennick: Larkmoor");
  EXPECT_EQ(package.title_id, 0x41560817u);
  EXPECT_EQ(package.content_type, 2u);
  EXPECT_EQ(package.content_size, 0x123456789ull);
  EXPECT_TRUE(package.installed);  // not touched by the test

  // With all 18 slots empty the display name falls back to the file name, extension included.
  spec.display_names.assign(18, u"");
  WritePackage(path, spec);
  ASSERT_TRUE(launcher::IsDlcPackage(path, package));
  EXPECT_EQ(package.display_name, "pack one.bin");
  spec.display_names.assign(18, u"");
  // Index 17 is the last of the 18 slots. Finding "Last" there shows that the scan runs to the end
  // before the file name is used.
  spec.display_names[17] = u"Last";
  WritePackage(path, spec);
  ASSERT_TRUE(launcher::IsDlcPackage(path, package));
  EXPECT_EQ(package.display_name, "Last");
}

TEST(DlcSearch, ChosenFileOrTree) {
  TempFolder temp;
  const auto game = temp.path() / "game";
  const auto chosen = temp.path() / "chosen";
  // Fills only the first name slot and leaves the other fields at their defaults, so the packages
  // differ in display name alone.
  auto named = [](std::u16string name) {
    PackageSpec spec;
    spec.display_names = {std::move(name)};
    return spec;
  };
  WritePackage(chosen / "b.pkg", named(u"Song Pack 2"));
  WritePackage(chosen / "sub" / "a.pkg", named(u"Song Pack 10"));
  WritePackage(chosen / "sub" / "c.pkg", named(u"song pack"));
  WritePackage(chosen / "sub" / "d.pkg", named(u"Song"));
  install_test::WriteFile(chosen / "readme.txt", "not a package");
  // Five folders down is examined; six is not entered.
  WritePackage(chosen / "1" / "2" / "3" / "4" / "5" / "deep5.pkg", named(u"Deep 5"));
  WritePackage(chosen / "1" / "2" / "3" / "4" / "5" / "6" / "deep6.pkg", named(u"Deep 6"));

  // Names sort by byte value, not by number or without regard to case: "Song Pack 10" precedes
  // "Song Pack 2" because '1' is below '2', and "song pack" comes last because 's' (0x73) is above
  // 'S' (0x53). "Song" precedes the longer names it begins.
  EXPECT_EQ(
      Names(launcher::FindDlcPackages(chosen, game)),
      (std::vector<std::string>{"Deep 5", "Song", "Song Pack 10", "Song Pack 2", "song pack"}));
  // A chosen file is examined by itself; the packages in the folders around it are not added.
  const auto one = launcher::FindDlcPackages(chosen / "b.pkg", game);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].path, chosen / "b.pkg");
  EXPECT_TRUE(launcher::FindDlcPackages(chosen / "readme.txt", game).empty());
  EXPECT_TRUE(launcher::FindDlcPackages(temp.path() / "missing", game).empty());
}

TEST(DlcSearch, InstalledFlagNeedsAFolder) {
  TempFolder temp;
  const auto game = temp.path() / "game";
  const auto chosen = temp.path() / "chosen";
  // The three packages have the same contents, so the flag can depend only on what stands under
  // each file name in the installed folder: a folder, a plain file or nothing.
  WritePackage(chosen / "in.pkg", PackageSpec{});
  WritePackage(chosen / "file.pkg", PackageSpec{});
  WritePackage(chosen / "out.pkg", PackageSpec{});
  const auto installed = launcher::InstalledContentFolder(game);
  std::filesystem::create_directories(installed / "in.pkg");
  install_test::WriteFile(installed / "file.pkg", "a plain file");
  for (const auto& package : launcher::FindDlcPackages(chosen, game)) {
    EXPECT_EQ(package.installed, package.file_name == "in.pkg") << package.file_name;
  }
}

TEST(DlcSearch, StopsAfter20000Entries) {
  TempFolder temp;
  const auto chosen = temp.path() / "chosen";
  // One folder holding 200 folders of 99 packages (hard links to one file): 20,001 entries.
  // Each folder with its packages is a run of 100 entries in any listing order, so the last
  // entry is always a package, and the cap leaves exactly that one untested.
  WritePackage(temp.path() / "package", PackageSpec{});
  for (int folder = 0; folder < 200; ++folder) {
    const auto dir = chosen / "top" / ("d" + std::to_string(folder));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 99; ++i) {
      // Links give 19,800 directory entries without 19,800 copies of the data. The source lies
      // outside the chosen folder, so it is not counted itself.
      std::filesystem::create_hard_link(temp.path() / "package", dir / ("p" + std::to_string(i)));
    }
  }
  // The entries are 1 + 200 * (1 + 99) = 20,001, of which 200 * 99 = 19,800 are packages. Reaching
  // the cap of 20,000 leaves one package out, hence 19,799.
  EXPECT_EQ(launcher::FindDlcPackages(chosen, temp.path() / "game").size(), 19799u);
}

TEST(InstalledDlc, ListingAndSizes) {
  TempFolder temp;
  const auto game = temp.path();
  const auto installed = launcher::InstalledContentFolder(game);
  EXPECT_TRUE(launcher::ListInstalledDlc(game).empty());  // no folder yet

  install_test::WriteFile(installed / "named" / "a.bin", std::string(100, 'a'));
  // Lies one folder deeper, so the expected size of 100 + 23 = 123 holds only if subfolders are
  // summed too.
  install_test::WriteFile(installed / "named" / "sub" / "b.bin", std::string(23, 'b'));
  install_test::WriteInstalledHeader(launcher::InstalledHeaderFile(game, "named"), u"Zed Pack  ");
  // This folder gets no header file, so its folder name has to serve as its display name.
  install_test::WriteFile(installed / "bare" / "c.bin", std::string(7, 'c'));
  std::filesystem::create_directories(installed / "short");
  // With 263 the header is not usable: the listing is expected to show the folder name "short",
  // not the header's "Short".
  install_test::WriteInstalledHeader(launcher::InstalledHeaderFile(game, "short"), u"Short", 263);
  std::filesystem::create_directories(installed / "blank");
  install_test::WriteInstalledHeader(launcher::InstalledHeaderFile(game, "blank"), u"");
  install_test::WriteFile(installed / "stray.bin", "a file, not a package folder");

  const auto listed = launcher::ListInstalledDlc(game);
  ASSERT_EQ(listed.size(), 4u);
  // The order follows the display name, in byte order: 'Z' (0x5A) sorts before 'b' (0x62). Sorted
  // by folder name, "named" would have come third.
  EXPECT_EQ(listed[0].display_name, "Zed Pack");
  EXPECT_EQ(listed[0].folder_name, "named");
  EXPECT_EQ(listed[0].size, 123u);
  EXPECT_EQ(listed[1].display_name, "bare");
  EXPECT_EQ(listed[1].size, 7u);
  EXPECT_EQ(listed[2].display_name, "blank");
  EXPECT_EQ(listed[3].display_name, "short");
  EXPECT_EQ(listed[3].size, 0u);

  EXPECT_EQ(launcher::FolderSize(installed / "named"), 123u);
  // A missing folder counts as 0 bytes and is not reported as an error.
  EXPECT_EQ(launcher::FolderSize(temp.path() / "missing"), 0u);
}

TEST(PackageTitleImage, PicksAUsablePicture) {
  TempFolder temp;
  const auto path = temp.path() / "pack";
  struct Case {
    uint32_t title_size;
    bool title_png;
    uint32_t thumb_size;
    bool thumb_png;
    char expected;  // 'T' title thumbnail, 't' thumbnail, '-' none
    size_t expected_size;
  };
  // A picture is usable with a size from 9 to 16384 and an intact PNG signature. The title
  // thumbnail is tried first, then the thumbnail; if both fail the result is empty. The sizes 8,
  // 9, 16384 and 16385 test both ends of the range.
  const std::vector<Case> cases = {
      {100, true, 50, true, 'T', 100},  {16384, true, 50, true, 'T', 16384},
      {9, true, 50, true, 'T', 9},      {8, true, 50, true, 't', 50},
      {16385, true, 50, true, 't', 50}, {100, false, 50, true, 't', 50},
      {8, true, 16385, true, '-', 0},   {0, true, 50, false, '-', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.title_size << " " << c.thumb_size);
    PackageSpec spec;
    spec.title_thumbnail_size = c.title_size;
    spec.title_thumbnail = install_test::FakePng(16384, 'T');
    // Spoils the signature's first byte and leaves the size valid, so the signature alone decides
    // this case.
    if (!c.title_png) spec.title_thumbnail[0] = 0;
    spec.thumbnail_size = c.thumb_size;
    spec.thumbnail = install_test::FakePng(16384, 't');
    if (!c.thumb_png) spec.thumbnail[0] = 0;
    WritePackage(path, spec);
    const auto image = launcher::ReadPackageTitleImage(path);
    ASSERT_EQ(image.size(), c.expected_size);
    if (!image.empty()) {
      EXPECT_EQ(image[0], 0x89);
      // The two pictures carry different fill letters, so the last byte tells which one was
      // returned.
      EXPECT_EQ(image.back(), static_cast<uint8_t>(c.expected));
    }
  }
  PackageSpec spec;
  spec.title_thumbnail_size = 100;
  // The picture itself is only 100 bytes long, yet one byte missing at the end of its slot is
  // enough for an empty result.
  spec.title_thumbnail = install_test::FakePng(100);
  spec.file_size = 0x971A - 1;  // a header cut before the end of the title thumbnail
  WritePackage(path, spec);
  EXPECT_TRUE(launcher::ReadPackageTitleImage(path).empty());
  // The full length is restored, which leaves the wrong magic as the reason for the second
  // refusal.
  spec.file_size = 0x971A;
  spec.magic = "XEX2";
  WritePackage(path, spec);
  EXPECT_TRUE(launcher::ReadPackageTitleImage(path).empty());
}

}  // namespace
