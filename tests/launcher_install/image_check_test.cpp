// The image check's verdicts on images the tests write, and where the game data root is.
#include "launcher/install/image_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/default/tools/xex_builder.h"
#include "test_support.h"
#include "xdvdfs_writer.h"

namespace {

using install_test::Dir;
using install_test::File;
using install_test::TempFolder;
using launcher::IsoCheck;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string SampleXex() {
  return install_test::ReadFile(std::filesystem::path(LARKMOOR_SAMPLE_ASSETS_DIR) / "default.xex");
}

TEST(ImageCheck, TheBuildExpectsTheSampleExecutable) {
  const std::string sample = SampleXex();
  // An empty sample ends the test here, since the CRC below would then be taken over no bytes and
  // say nothing about the executable.
  ASSERT_FALSE(sample.empty());
  EXPECT_EQ(launcher::ExpectedXexCrc32(), launcher::Crc32(sample.data(), sample.size(), 0));
  EXPECT_EQ(launcher::DevelopmentGameDataFolder(),
            std::filesystem::path(LARKMOOR_SAMPLE_ASSETS_DIR));
}

TEST(ImageCheck, Verdicts) {
  TempFolder temp;
  larkmoor::xex::XexSpec other_title;
  other_title.title_id = 0x41560817;
  larkmoor::xex::XexSpec other_version;
  // Only the data differs and the title ID keeps its default, so the CRC no longer matches the
  // expected one while the title does. That pair tells an unsupported version from a wrong game.
  other_version.data = {1, 2, 3};
  std::vector<uint8_t> no_info = larkmoor::xex::BuildXex({});
  larkmoor::xex::PutBig32(no_info, 20, 1);  // only the entry point header is left

  struct Case {
    const char* name;
    std::vector<install_test::Node> tree;
    int verdict;
    uint32_t title_id;
    // Whether the check is expected to get as far as reading default.xex. Where it is false, the
    // CRC must stay 0.
    bool crc_read;
  };
  // A default.xex counts only in the root folder, and its name may be in capitals. A refused name
  // makes the whole image unreadable even beside a good default.xex, with no title ID or CRC
  // reported.
  const std::vector<Case> cases = {
      {"sample", {File("default.xex", SampleXex()), File("data.arc", "x")}, IsoCheck::Valid,
       0x5A3C17E2, true},
      {"capitals", {File("DEFAULT.XEX", SampleXex())}, IsoCheck::Valid, 0x5A3C17E2, true},
      {"deep only", {Dir("sub", {File("default.xex", SampleXex())})}, IsoCheck::NoDefaultXex, 0,
       false},
      {"other title", {File("default.xex", Text(larkmoor::xex::BuildXex(other_title)))},
       IsoCheck::WrongGame, 0x41560817, true},
      {"no execution info", {File("default.xex", Text(no_info))}, IsoCheck::WrongGame, 0, true},
      {"other version", {File("default.xex", Text(larkmoor::xex::BuildXex(other_version)))},
       IsoCheck::UnsupportedVersion, 0x5A3C17E2, true},
      {"refused name", {File("default.xex", SampleXex()), File("bad?", "")}, IsoCheck::Unreadable,
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = temp.path() / "image.iso";
    install_test::WriteTreeImage(image, c.tree);
    const IsoCheck check = launcher::CheckIso(image);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.path, image);
    EXPECT_EQ(check.size, static_cast<int64_t>(std::filesystem::file_size(image)));
    EXPECT_EQ(check.title_id, c.title_id);
    if (c.crc_read) {
      // Takes the first node as default.xex, so a case with crc_read set must list that file
      // first.
      const std::string& xex = c.tree[0].data;
      EXPECT_EQ(check.crc, launcher::Crc32(xex.data(), xex.size(), 0));
    } else {
      EXPECT_EQ(check.crc, 0u);
    }
  }

  // No disc image, and no file at all.
  install_test::WriteFile(temp.path() / "notes.txt", std::string(100000, 'n'));
  EXPECT_EQ(launcher::CheckIso(temp.path() / "notes.txt").verdict, IsoCheck::NotXbox360Disc);
  const IsoCheck missing = launcher::CheckIso(temp.path() / "missing.iso");
  EXPECT_EQ(missing.verdict, IsoCheck::Unreadable);
  // -1 marks a size that could not be read, which keeps a missing file apart from an empty one.
  EXPECT_EQ(missing.size, -1);
  EXPECT_TRUE(missing.listing.files.empty());
}

TEST(ImageCheck, DefaultXexThatCannotBeReadIsUnreadable) {
  TempFolder temp;
  const auto image = temp.path() / "image.iso";
  install_test::XdvdfsImage writer;
  const uint32_t root = writer.Allocate(2048);
  // Allocate hands out numbers of 2048-byte sectors, as the offset sum below shows. Only 1 MiB
  // (512 sectors) is set aside here, while the directory entry claims 300,000,000 bytes.
  const uint32_t data = writer.Allocate(1 << 20);
  // 300 MB claimed, ending inside a long hole: listed, but over the 256 MiB read limit.
  writer.Place(root, install_test::DirectoryBytes({{"default.xex", data, 300000000}}));
  writer.SetRoot(root, 2048);
  // The image has to reach the claimed end of the file, so that the entry is not out of range and
  // the read limit of 268,435,456 bytes is what decides.
  writer.ExtendTo(uint64_t{data} * 2048 + 300000000);
  writer.Write(image);
  const IsoCheck check = launcher::CheckIso(image);
  EXPECT_EQ(check.verdict, IsoCheck::Unreadable);
  EXPECT_EQ(check.listing.files.size(), 1u);
}

TEST(GameDataRoot, AssetsBesideTheLauncherComeFirst) {
  TempFolder temp;
  const auto launcher_folder = temp.path() / "dev" / "bin";
  const auto development = temp.path() / "dev" / "assets";
  // One byte will do: the lookup goes by the presence of default.xex and does not judge its
  // content.
  install_test::WriteFile(development / "default.xex", "x");
  std::filesystem::create_directories(launcher_folder);

  // Inside the development folder's parent: the development folder.
  EXPECT_EQ(launcher::GameDataRoot(launcher_folder, development), development);
  // Through a path spelled another way (a "." and a ".." part) the key still matches.
  EXPECT_EQ(launcher::GameDataRoot(temp.path() / "dev" / "." / "bin" / ".." / "bin", development),
            development);
  // Outside it: nothing.
  const auto elsewhere = temp.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  EXPECT_TRUE(launcher::GameDataRoot(elsewhere, development).empty());
  // A development folder without default.xex: nothing.
  EXPECT_TRUE(launcher::GameDataRoot(launcher_folder, temp.path() / "dev" / "none").empty());
  // Installed assets win, returned as joined.
  install_test::WriteFile(launcher_folder / "assets" / "default.xex", "y");
  // The order matters: once the file above exists it wins over the development folder, so the
  // development cases have to run before it is written.
  EXPECT_EQ(launcher::GameDataRoot(launcher_folder, development), launcher_folder / "assets");
  // Paths compare part by part without resolving "..", so this holds only if the folder comes back
  // as it was given, with "assets" joined on.
  EXPECT_EQ(launcher::GameDataRoot(elsewhere / ".." / "dev" / "bin", development),
            elsewhere / ".." / "dev" / "bin" / "assets");
}

TEST(GameDataRoot, FolderKey) {
  TempFolder temp;
  // The folder does not exist and a key is still expected, in lower case and with forward slashes.
  // The closing slash makes a prefix test stop at a whole folder name: "/dev/" does not begin
  // "/development/".
  const std::wstring key = launcher::FolderKey(temp.path() / "Not" / "There");
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(key.back(), L'/');
  EXPECT_EQ(key.find(L'\\'), std::wstring::npos);
  EXPECT_NE(key.find(L"/not/there/"), std::wstring::npos);
  // Joining an empty part adds a trailing separator, so neither that separator nor letter case may
  // change the key.
  EXPECT_EQ(launcher::FolderKey(temp.path() / "x" / ""), launcher::FolderKey(temp.path() / "X"));
}

TEST(GameDataInstalled, CommandLineNamesAGameDataRoot) {
  TempFolder temp;
  struct Case {
    const wchar_t* command_line;
    bool installed;
  };
  const Case cases[] = {
      {L"launcher --game_data_root=D:\\game", true},
      {L"x --old--game_data_roots", true},  // a plain substring test: inside a longer word too
      {L"\"--game_data_root\"", true},
      {L"--game_data_root", true},        // exactly 16 characters
      {L"-game_data_root", false},        // 15
      {L"--GAME_DATA_ROOT=D:\\game", false},
      {L"launcher --user_data_root=x", false},
      {L"", false},
  };
  // The temporary folder has no assets yet, so each result here comes from the command line alone.
  for (const Case& c : cases) {
    EXPECT_EQ(launcher::GameDataInstalled(temp.path(), c.command_line), c.installed)
        << std::filesystem::path(c.command_line).string();
  }
  install_test::WriteFile(temp.path() / "assets" / "default.xex", "x");
  EXPECT_TRUE(launcher::GameDataInstalled(temp.path(), L""));
}

}  // namespace
