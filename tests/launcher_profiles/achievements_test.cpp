// The achievement reader over list and unlock files the tests write: number and text rules,
// unlock entries, icons inside and outside the folder, the Documents fallback, date texts.
#include <functional>
#include <optional>

#include "launcher/app/text_format.h"
#include "launcher/profiles/achievements.h"
#include "launcher/profiles/bounded_text.h"
#include "profile_store/profile_store.h"
#include "tests/launcher_profiles/profiles_fixture.h"

namespace launcher_profiles_test {
namespace {

namespace fs = std::filesystem;
using launcher::Achievement;
using launcher::AchievementList;

// Writes achievement lists, unlock files, icons and packages into the test's folders and checks
// what the launcher reads back from them. Most list tests go through one helper that stores both
// files and reads them at once, while the later tests build a whole installation folder and call
// the readers that look up the files themselves. The tests of the art and of the game run depend
// on their order of steps, since each step changes files that the next read sees. The last test
// needs no files and checks byte limits on UTF-8 text.
class ReaderTest : public ProfilesTest {
 protected:
  void SetUp() override {
    ProfilesTest::SetUp();
    folder_ = base_ / "achievements";
    fs::create_directories(folder_);
  }
  // A null `unlocks` writes no unlock file but does not remove an earlier one, so a caller that
  // reads more than once in a test has to delete it first. The list file is written anew on each
  // call.
  std::optional<AchievementList> Read(const std::string& list, const std::string* unlocks,
                                      int language) {
    Put(folder_ / "5A3C17E2.info.toml", list);
    const fs::path unlock_file = folder_ / "5A3C17E2.toml";
    if (unlocks) Put(unlock_file, *unlocks);
    return launcher::ReadAchievements(folder_, 0x5A3C17E2, unlock_file, language);
  }
  fs::path folder_;
  // A content package of the installation's game data that carries `png` as its title thumbnail.
  static void WritePackage(const fs::path& path, const std::vector<std::uint8_t>& png) {
    // The picture starts at 0x571A, which leaves 16384 bytes up to the end; a larger picture would
    // make the file grow.
    std::string bytes(38682, '\0');
    bytes.replace(0, 4, "LIVE");
    const std::uint32_t size = static_cast<std::uint32_t>(png.size());
    // The picture's length is stored big-endian, highest byte first: 300 bytes (0x12C) become 00
    // 00 01 2C.
    for (int i = 0; i < 4; ++i) bytes[0x1716 + i] = static_cast<char>(size >> (24 - 8 * i));
    bytes.replace(0x571A, png.size(), reinterpret_cast<const char*>(png.data()), png.size());
    Put(path, bytes);
  }
};

// One list file with its optional unlock file. An empty `unlocks` means that there is no such
// file, which is a different case from a file without the expected table.
struct ListCase {
  const char* name;
  std::string list;
  std::optional<std::string> unlocks;
  int language;
  // Null: no list is expected.
  std::function<void(const AchievementList&)> check;
};

TEST_F(ReaderTest, ListFilesAsTheTableSays) {
  const std::vector<ListCase> cases = {
      {"no achievements array", "default_language = 'en'\n", std::nullopt, 1, nullptr},
      {"achievements not an array", "achievements = 3\n", std::nullopt, 1, nullptr},
      {"not TOML", "achievements = [\n", std::nullopt, 1, nullptr},
      {"empty array", "achievements = []\n", std::nullopt, 1,
       [](const AchievementList& list) {
         EXPECT_TRUE(list.achievements.empty());
         EXPECT_EQ(list.unlocked_count, 0);
         EXPECT_EQ(list.unlocked_gamerscore, 0);
         EXPECT_EQ(list.total_gamerscore, 0);
       }},
      {"number conversions and skipped elements",
       "achievements = [ {id = 7.0, gamerscore = true, flags = 8}, 5, 'text',\n"
       "  {id = 7.5, gamerscore = 10}, {id = '7', flags = 1.5}, {gamerscore = -20},\n"
       "  {id = 4294967298, gamerscore = inf} ]\n",
       std::nullopt, 1,
       [](const AchievementList& list) {
         // Seven elements go in and five come out: the bare 5 and 'text' are skipped for not being
         // tables. A table without a usable id stays in the list with id 0.
         ASSERT_EQ(list.achievements.size(), 5u);
         EXPECT_EQ(list.achievements[0].id, 7u);
         EXPECT_EQ(list.achievements[0].gamerscore, 1);
         EXPECT_EQ(list.achievements[0].flags, 8u);
         // 7.0 converts to 7 because it is whole; 7.5 is not rounded but gives 0, as does the
         // string '7' in the next element.
         EXPECT_EQ(list.achievements[1].id, 0u);
         EXPECT_EQ(list.achievements[1].gamerscore, 10);
         EXPECT_EQ(list.achievements[2].id, 0u);
         EXPECT_EQ(list.achievements[2].flags, 0u);
         EXPECT_EQ(list.achievements[3].id, 0u);
         EXPECT_EQ(list.achievements[3].gamerscore, -20);
         EXPECT_EQ(list.achievements[4].id, 2u);  // the low 32 bits
         // Infinity has no integer value and counts as 0, so it leaves the total alone.
         EXPECT_EQ(list.achievements[4].gamerscore, 0);
         // The sum is 1 + 10 + 0 - 20 + 0: a negative score is kept and not raised to zero.
         EXPECT_EQ(list.total_gamerscore, -9);
         EXPECT_EQ(list.unlocked_count, 0);
       }},
      {"German text for German", "achievements = [ {id = 1, label = {de = 'D', en = 'E'}} ]\n",
       std::nullopt, 3,
       [](const AchievementList& list) { EXPECT_EQ(list.achievements[0].label, "D"); }},
      {"English fallback without a default language",
       "achievements = [ {id = 1, label = {de = 'D', en = 'E'}} ]\n", std::nullopt, 4,
       [](const AchievementList& list) { EXPECT_EQ(list.achievements[0].label, "E"); }},
      {"the list's default language before English",
       "default_language = 'de'\nachievements = [ {id = 1, label = {de = 'D', en = 'E'}} ]\n",
       std::nullopt, 4,
       [](const AchievementList& list) { EXPECT_EQ(list.achievements[0].label, "D"); }},
      {"texts: unknown code, plain string, empty string, byte order, non-strings",
       "achievements = [\n"
       "  {id = 1, label = {xx = 'X'}, description = 'plain', unachieved_description = {fr = '', "
       "en = 'E'}},\n"
       "  {id = 2, label = {zz = 'Z', mm = 'M', aa = 5}, description = {en = 3, zh-Hans = 'H'}} "
       "]\n",
       std::nullopt, 4,
       [](const AchievementList& list) {
         // Neither the requested language nor English is there, so the only text is taken even
         // though its code is unknown.
         EXPECT_EQ(list.achievements[0].label, "X");
         // Texts must be a table by language; a plain string in its place gives an empty text.
         EXPECT_EQ(list.achievements[0].description, "");
         EXPECT_EQ(list.achievements[0].unachieved_description, "");  // no fallback
         // With no known code left, the first string in byte order of the codes wins: "aa" comes
         // first but holds a number, so "mm" is used before "zz", although "zz" is written first.
         EXPECT_EQ(list.achievements[1].label, "M");
         // The English entry is a number and is passed over, which leaves the zh-Hans string.
         EXPECT_EQ(list.achievements[1].description, "H");
       }},
      {"unlock entries",
       "achievements = [ {id = 12, gamerscore = 10}, {id = 13, gamerscore = 20},\n"
       "  {id = 14, gamerscore = 30}, {id = 15, gamerscore = 40}, {id = 16, gamerscore = 50},\n"
       "  {id = 17, gamerscore = 60} ]\n",
       "[unlocked]\n12 = {filetime = 0}\n13 = {}\n14 = {filetime = 'x'}\n15 = 5\n"
       "012 = {filetime = 5}\n016 = {filetime = 5}\n17 = {filetime = 133540000000000000}\n",
       1,
       [](const AchievementList& list) {
         ASSERT_EQ(list.achievements.size(), 6u);
         // A table under the id unlocks the achievement even when its time is 0, absent or not a
         // number. The time then becomes 1, because 0 would read as locked. The key "012" does not
         // match id 12 either, or its 5 could show up here.
         EXPECT_EQ(list.achievements[0].unlock_time, 1u);
         EXPECT_EQ(list.achievements[1].unlock_time, 1u);
         EXPECT_EQ(list.achievements[2].unlock_time, 1u);
         EXPECT_EQ(list.achievements[3].unlock_time, 0u);  // not a table
         EXPECT_EQ(list.achievements[4].unlock_time, 0u);  // "016" is not 16
         EXPECT_EQ(list.achievements[5].unlock_time, 133540000000000000u);
         EXPECT_EQ(list.unlocked_count, 4);
         // Id 15 (40 points) and id 16 (50 points) stay locked, so 120 of the 210 points count.
         EXPECT_EQ(list.unlocked_gamerscore, 10 + 20 + 30 + 60);
         EXPECT_EQ(list.total_gamerscore, 210);
       }},
      {"unlock file without an unlocked table", "achievements = [ {id = 1, gamerscore = 10} ]\n",
       "unlocks = {1 = {filetime = 9}}\n", 1,
       [](const AchievementList& list) {
         EXPECT_EQ(list.achievements[0].unlock_time, 0u);
         EXPECT_EQ(list.unlocked_count, 0);
       }},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, and a case without unlocks would otherwise read the file of the
    // case before it.
    fs::remove(folder_ / "5A3C17E2.toml");
    const std::optional<AchievementList> list =
        Read(c.list, c.unlocks ? &*c.unlocks : nullptr, c.language);
    // A case without a check expects no list at all; going on would dereference an empty optional.
    if (!c.check) {
      EXPECT_FALSE(list.has_value());
      continue;
    }
    ASSERT_TRUE(list.has_value());
    c.check(*list);
  }
}

TEST_F(ReaderTest, WithoutAnUnlockFileEverythingIsLocked) {
  const std::optional<AchievementList> list =
      Read("achievements = [ {id = 1, gamerscore = 10}, {id = 2, gamerscore = 5} ]\n", nullptr, 1);
  ASSERT_TRUE(list);
  for (const Achievement& a : list->achievements) EXPECT_EQ(a.unlock_time, 0u);
  EXPECT_EQ(list->unlocked_count, 0);
  EXPECT_EQ(list->unlocked_gamerscore, 0);
  EXPECT_EQ(list->total_gamerscore, 15);
}

TEST_F(ReaderTest, IconsOnlyFromInsideTheFolderAndUpTo1024) {
  // The seed 9 ends up in the blue channel, where the pixel check below finds it.
  WritePng(folder_ / "a.png", 3, 2, 9);
  WritePng(folder_ / "big.png", 1024, 1024);
  WritePng(folder_ / "wide.png", 1025, 1);
  WritePng(base_ / "a.png", 3, 2);  // beside the folder: reachable only by climbing out
  Put(folder_ / "broken.png", "not a picture");
  const std::string outside = profile_store::ToUtf8(base_ / "a.png").value();
  std::string list = "achievements = [\n";
  const std::vector<std::string> icons = {"sub/../a.png", "../a.png",   outside,       "big.png",
                                          "wide.png",     "broken.png", "missing.png", ""};
  // The icon names go through the TOML quoting because the absolute path may hold characters, such
  // as backslashes, that need escaping.
  for (const std::string& icon : icons) {
    list += "  {id = 1, icon = " + profile_store::TomlString(icon) + "},\n";
  }
  list += "  {id = 2, icon = 5} ]\n";
  const std::optional<AchievementList> read = Read(list, nullptr, 1);
  ASSERT_TRUE(read);
  // Eight icon names plus the element whose icon is a number: an unusable icon costs only the
  // picture, never the achievement.
  ASSERT_EQ(read->achievements.size(), 9u);
  const Achievement& inside = read->achievements[0];
  ASSERT_EQ(inside.icon_width, 3);
  ASSERT_EQ(inside.icon_height, 2);
  ASSERT_EQ(inside.icon_rgba.size(), 3u * 2u * 4u);
  // Pixel (2, 1): red = x, green = y, blue = the seed.
  EXPECT_EQ(inside.icon_rgba[(1 * 3 + 2) * 4 + 0], 2);
  // The pixel has index 1 * 3 + 2 = 5 in row order, so its four bytes are 20 to 23 of the 24.
  EXPECT_EQ(inside.icon_rgba[(1 * 3 + 2) * 4 + 1], 1);
  EXPECT_EQ(inside.icon_rgba[(1 * 3 + 2) * 4 + 2], 9);
  EXPECT_EQ(inside.icon_rgba[(1 * 3 + 2) * 4 + 3], 255);
  EXPECT_TRUE(read->achievements[1].icon_rgba.empty()) << "climbs out of the folder";
  EXPECT_TRUE(read->achievements[2].icon_rgba.empty()) << "absolute path outside";
  // 1024 on a side is still accepted; wide.png, one pixel wider, is among the refused icons below.
  EXPECT_EQ(read->achievements[3].icon_width, 1024);
  EXPECT_EQ(read->achievements[3].icon_rgba.size(), 1024u * 1024u * 4u);
  // In order: too wide, not a picture, missing, an empty name and the number 5.
  for (std::size_t i = 4; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(read->achievements[i].icon_rgba.empty());
    EXPECT_EQ(read->achievements[i].icon_width, 0);
  }
}

TEST_F(ReaderTest, TheDocumentsFolderOnlyWhenItAloneHoldsTheList) {
  const fs::path documents = base_ / "Documents";
  const fs::path beside = installation_ / "userdata" / "achievements";
  const fs::path in_documents = documents / "larkmoor" / "achievements";
  // The folder beside the installation is the default, even while it does not exist. It also wins
  // as soon as it holds a list of its own, whatever Documents holds.
  EXPECT_EQ(launcher::AchievementsFolder(installation_, documents), beside) << "neither";
  Put(in_documents / "5A3C17E2.info.toml", "achievements = []\n");
  EXPECT_EQ(launcher::AchievementsFolder(installation_, documents), in_documents);
  EXPECT_EQ(launcher::AchievementsFolder(installation_, fs::path()), beside) << "no Documents";
  Put(beside / "5A3C17E2.info.toml", "achievements = []\n");
  EXPECT_EQ(launcher::AchievementsFolder(installation_, documents), beside) << "both";
}

TEST_F(ReaderTest, DateTextsByLanguage) {
  // Noon of 5 March 2024 in the test's zone, as a FILETIME.
  const std::uint64_t march5 =
      static_cast<std::uint64_t>(Local(2024, 3, 5, 12, 0, 0)) * 10000000ull + 116444736000000000ull;
  // Language 1 puts the month first, 3 uses dots, and 4 and 12 put the day first with slashes. The
  // 5th of March tells these orders apart, which a day equal to the month would not.
  EXPECT_EQ(launcher::DateText(march5, 1), "03/05/2024");
  EXPECT_EQ(launcher::DateText(march5, 3), "05.03.2024");
  EXPECT_EQ(launcher::DateText(march5, 4), "05/03/2024");
  EXPECT_EQ(launcher::DateText(march5, 12), "05/03/2024");
  // 1 marks an unlock without a known time and 0 a locked achievement; neither has a date to show.
  EXPECT_EQ(launcher::DateText(1, 1), "");
  EXPECT_EQ(launcher::DateText(0, 3), "");
  EXPECT_EQ(launcher::DateText(116444735999999999ull, 1), "") << "just before 1970";
  // 1970-01-01 00:00 UTC is 01:00 of the same day in the zone.
  EXPECT_EQ(launcher::DateText(116444736000000000ull, 1), "01/01/1970");
}

TEST_F(ReaderTest, InstallationUnlocksComeFromItsProfileOnceItHasOne) {
  const fs::path user_data = installation_ / "userdata";
  const fs::path folder = user_data / "achievements";
  Put(folder / "5A3C17E2.info.toml", "achievements = [ {id = 1, gamerscore = 10} ]\n");
  Put(folder / "5A3C17E2.toml", "[unlocked]\n1 = {filetime = 5}\n");
  // Saves of its own and no profile: the installation's unlocks.
  std::optional<AchievementList> list =
      launcher::ReadAchievementsForUserData(installation_, user_data, 1);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->achievements[0].unlock_time, 5u);

  profile_store::Store store = profile_store::Load();
  const profile_store::Profile* profile = store.CreateProfile("Ada", "fox", 0, "3.14.0");
  ASSERT_NE(profile, nullptr);
  // The profile's time 77 differs from the installation's 5, so the value read shows which file it
  // came from. The installation's own unlock file stays in place throughout.
  Put(profile_store::UnlocksPath(*profile, 0x5A3C17E2), "[unlocked]\n1 = {filetime = 77}\n");
  // This file in the user data ties the installation to the profile by its id.
  Put(user_data / "profile_migration.toml", "profile = \"" + profile->id + "\"\n");
  list = launcher::ReadAchievementsForUserData(installation_, user_data, 1);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->achievements[0].unlock_time, 77u);
}

TEST_F(ReaderTest, TitleArtFromThePackageElseTheListFolder) {
  Put(installation_ / "assets" / "default.xex", "XEX2");
  const fs::path title_png = installation_ / "userdata" / "achievements" / "5A3C17E2" / "title.png";
  EXPECT_FALSE(launcher::ReadTitleArt(installation_)) << "no picture anywhere";

  WritePng(title_png, 5, 4);
  std::optional<launcher::TitleArt> art = launcher::ReadTitleArt(installation_);
  ASSERT_TRUE(art);
  EXPECT_EQ(art->width, 5);
  EXPECT_EQ(art->height, 4);
  EXPECT_EQ(std::string(art->png.begin(), art->png.end()), Get(title_png)) << "bytes as read";

  // The package picture is 6 by 3 and title.png 5 by 4, so the width alone tells which source was
  // used.
  const std::vector<std::uint8_t> package_png = PngBytes(6, 3);
  WritePackage(installation_ / "assets" / "nxeart", package_png);
  art = launcher::ReadTitleArt(installation_);
  ASSERT_TRUE(art);
  EXPECT_EQ(art->width, 6);
  EXPECT_EQ(art->png, package_png);
  EXPECT_EQ(art->rgba.size(), 6u * 3u * 4u);

  // A package picture that does not decode is not replaced by title.png.
  std::vector<std::uint8_t> broken(package_png.begin(), package_png.begin() + 40);
  // The first 40 bytes still hold the PNG signature and the whole header chunk (33 bytes
  // together), but not the complete image data. The title.png from above is still there, so a
  // fallback would have returned a picture.
  WritePackage(installation_ / "assets" / "nxeart", broken);
  EXPECT_FALSE(launcher::ReadTitleArt(installation_));
}

TEST_F(ReaderTest, TheReadRunsTheGameOnlyForAMissingListOrTheFirstMissingArt) {
  const fs::path folder = installation_ / "userdata" / "achievements";
  int runs = 0;
  // The stand-in for the main program writes the list and the picture when it runs.
  const auto cache = [&](const fs::path& installation) {
    // The callback gets the installation folder itself, not the folder of the list.
    EXPECT_EQ(installation, installation_);
    ++runs;
    Put(folder / "5A3C17E2.info.toml", "achievements = [ {id = 1} ]\n");
    WritePng(folder / "5A3C17E2" / "title.png", 2, 2);
    return true;
  };
  // The third argument says whether this is the first read. A missing list runs the game even when
  // it is false; missing art alone runs it only when it is true.
  launcher::AchievementsRead read =
      launcher::ReadAchievementsAndArt(installation_, 1, false, cache);
  EXPECT_EQ(runs, 1) << "no list";
  EXPECT_TRUE(read.list);
  EXPECT_TRUE(read.art);

  fs::remove(folder / "5A3C17E2" / "title.png");
  read = launcher::ReadAchievementsAndArt(installation_, 1, false, cache);
  EXPECT_EQ(runs, 1) << "a list and no art, but not the first read";
  EXPECT_TRUE(read.list);
  EXPECT_FALSE(read.art);
  // Same files as in the read before, and only the flag differs, so the second run comes from the
  // flag.
  read = launcher::ReadAchievementsAndArt(installation_, 1, true, cache);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(read.art);

  // A run that could not start keeps the first results.
  fs::remove(folder / "5A3C17E2.info.toml");
  // This callback writes a list and still reports failure. The read must then return no list,
  // which shows that the files are not read again after a failed run.
  read = launcher::ReadAchievementsAndArt(installation_, 1, false, [&](const fs::path&) {
    ++runs;
    Put(folder / "5A3C17E2.info.toml", "achievements = []\n");
    return false;
  });
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(read.list);
}

TEST(BoundedTextTest, CutsEndOnCharacterBoundaries) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // The limits count bytes, not characters. Two euro signs take six bytes, so a limit of 5 keeps
  // only the first, and a four-byte character under a limit of 3 leaves nothing.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"a\xC3\xA9", 2, "a"},  // é would be cut in half
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},  // €€
      {"\xF0\x9F\x8E\xB8x", 3, ""},                     // a four-byte guitar
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(launcher::CutAtCodePoint(c.text, c.max), c.expected);
  }
  // The size includes the terminating null: 4 leaves room for three bytes, and the two-byte é
  // after "ab" would need a fourth.
  EXPECT_EQ(launcher::FormatBounded(4, "%s", "ab\xC3\xA9"), "ab");
  EXPECT_EQ(launcher::FormatBounded(32, "%02d/%02d", 3, 5), "03/05");
  // Here the limit counts text bytes alone: "x" and three two-byte characters make exactly 7, and
  // the closing "y" is dropped.
  EXPECT_EQ(launcher::FormatText("x%sy", {"\xC3\xA9\xC3\xA9\xC3\xA9"}, 7),
            "x\xC3\xA9\xC3\xA9\xC3\xA9");
  // With 6 bytes the third é would end at byte 7, so the cut falls back to 5 bytes.
  EXPECT_EQ(launcher::FormatText("x%sy", {"\xC3\xA9\xC3\xA9\xC3\xA9"}, 6), "x\xC3\xA9\xC3\xA9");
  EXPECT_EQ(launcher::FormatText("100%% of %s", {"%d"}, 63), "100% of %d")
      << "the value is no format";
  EXPECT_EQ(launcher::FormatText("%d days", {3}, 63), "3 days");
}

}  // namespace
}  // namespace launcher_profiles_test
